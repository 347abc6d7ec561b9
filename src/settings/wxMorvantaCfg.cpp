// The settings record: defaults, copying, persistence, languages, passwords, file-type sets.
#include "settings/wxMorvantaCfg.h"

#include "settings/pmxmlconfig.h"

#include <cstdlib>

#include <wx/confbase.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>

namespace
{
// Both group paths begin with a slash, so SetPath reaches them from whatever group the store was
// left in.
const wxString GeneralGroup = "/MorvantaSettings/General/";
const wxString DecompressionGroup = "/MorvantaSettings/Decompression/";
// English is both a stored value and a choice, and it carries no code in parentheses.
// setLangSelection recognises it by that, so a label of any other language must have one.
const wxString EnglishLabel = "English";
// The stored words of the own-folder rule.
const wxString OwnFolderNever = "Never";
const wxString OwnFolderWhenSeveral = "WhenSeveralTopLevelEntries";
const wxString CatalogFile = "quarvel.mo";

// Extension of the last path component, upper-cased; a leading dot starts no extension.
wxString upperExtension(const wxString& path)
{
    wxString ext;
    // The Unix path rules are fixed here so that the split is the same on each platform. Only the
    // part after the last dot counts: "set/a.tar.gz" gives "GZ".
    wxFileName::SplitPath(path, nullptr, nullptr, &ext, wxPATH_UNIX);
    return ext.Upper();
}

// Turns patterns into keys for needKeep and needDeleteWithSources: "*.nfo" is stored as "NFO". A
// pattern needs its dot, since a bare "nfo" gives the empty key, which matches paths without an
// extension. The stored index is not used by those lookups, which ask only whether the key is
// present.
void fillExtensionSet(wxStringToIntHashMap& set, const wxArrayString& patterns)
{
    set.clear();
    for (size_t i = 0; i < patterns.size(); ++i)
        set[upperExtension(patterns[i])] = static_cast<int>(i);
}

// Reads one window coordinate pair "(a,b)" the way strtol would read each number.
void parsePair(const wxString& stored, int& first, int& second)
{
    // "(800,600)" is cut to "800,600" and then split at the comma. Text without an opening
    // parenthesis leaves nothing to parse, and strtol makes 0 of each half; a sign is accepted, so
    // "(-1,-1)" comes back as written.
    wxString inner = stored.AfterFirst('(').BeforeFirst(')');
    wxString a = inner.BeforeFirst(',');
    wxString b = inner.AfterFirst(',');
    first = static_cast<int>(std::strtol(a.mb_str(wxConvLibc), nullptr, 10));
    second = static_cast<int>(std::strtol(b.mb_str(wxConvLibc), nullptr, 10));
}
} // namespace

// These values are what remains for a setting whose key the store lacks, because readFrom leaves
// such members mostly untouched. Nothing is loaded here: the owner calls load and then update.
wxMorvantaCfg::wxMorvantaCfg()
{
    DeleteTemp = false;
    KeepOverWritten = true;
    DeleteSrcAfterUnpacking = false;
    KeepSrcIfNoSfv = true;
    CheckCrc = false;
    DefaultDirectory.clear();
    FileToKeep.clear();
    RecentDirectories.clear();
    listSeparator = '|';
    languageId = wxLANGUAGE_ENGLISH;
    Language = EnglishLabel;
    // The language tables have to exist before findLangFiles runs, since addLanguage accepts only
    // folder names it finds in them.
    createLangMaps();
    languageChoices.clear();
    languageSelection = 0;
    configFilePath.clear();
    ShowDirBrowser = true;
    AdditionalSrcFileToDelete.clear();
    keepExtensions.clear();
    deleteExtensions.clear();
    PreserveSubDirectory = true;
    OwnFolder = OwnFolderRule::Never;
    WarnIfFileExists = true;
    windowWidth = DefaultWindowWidth;
    windowHeight = DefaultWindowHeight;
    windowX = -1;
    windowY = -1;
    DefaultSourceDirectory = wxStandardPaths::Get().GetDocumentsDir();
    LastDirectory.clear();
}

// Copies are full records too, so each one writes its own values to the global store when it is
// destroyed. Without a global store, save does nothing.
wxMorvantaCfg::~wxMorvantaCfg()
{
    save();
}

// Rebuilds what is derived from the loaded settings: the language choices from Language and
// LanguageDirectory, and the extension sets from the two file lists. load does not do this, so
// call it afterwards; until then needKeep and needDeleteWithSources answer from the old sets.
void wxMorvantaCfg::update()
{
    findLangFiles();
    createFileTypeMaps();
}

void wxMorvantaCfg::setDefaultOutputDir(const wxString& dir)
{
    DefaultDirectory = dir;
    save();
}

// ---------------------------------------------------------------- persistence

bool wxMorvantaCfg::save()
{
    // Passing false keeps the toolkit from creating a default store when none was set.
    wxConfigBase* store = wxConfigBase::Get(false);
    if (!store)
        return false;
    writeTo(*store);
    // writeTo leaves the store in the decompression group. The global store is shared, so it is
    // put back at the root for whoever uses a relative key next.
    store->SetPath("/");
    store->Flush();
    return true;
}

bool wxMorvantaCfg::load()
{
    wxConfigBase* store = wxConfigBase::Get(false);
    if (!store)
        return false;
    readFrom(*store);
    return true;
}

wxString wxMorvantaCfg::standardConfigFilePath()
{
    return wxStandardPaths::Get().GetUserLocalDataDir() + wxFILE_SEP_PATH + "quarvel.xml";
}

bool wxMorvantaCfg::save(const wxString& path)
{
    pmXMLConfig store(wxEmptyString, wxEmptyString, path, wxEmptyString);
    writeTo(store);
    store.SetPath("/");
    return store.Flush();
}

bool wxMorvantaCfg::load(const wxString& path)
{
    pmXMLConfig store(wxEmptyString, wxEmptyString, path, wxEmptyString);
    readFrom(store);
    return true;
}

void wxMorvantaCfg::writeTo(wxConfigBase& store) const
{
    wxString text;
    store.SetPath(GeneralGroup);
    store.Write("DefaultDirectory", DefaultDirectory);
    writeListToString(RecentDirectories, text);
    store.Write("RecentDirectories", text);
    store.Write("LanguageDirectory", LanguageDirectory);
    store.Write("Language", Language);
    store.Write("ShowDirBrowser", ShowDirBrowser);
    store.Write("PreserveSubDirectory", PreserveSubDirectory);
    writeWndSize(text);
    store.Write("WindowSize", text);
    writeWndPosition(text);
    store.Write("WindowPosition", text);
    store.Write("DefaultSourceDirectory", DefaultSourceDirectory);
    store.Write("LastDirectory", LastDirectory);

    store.SetPath(DecompressionGroup);
    store.Write("DeleteTemp", DeleteTemp);
    store.Write("KeepOverWritten", KeepOverWritten);
    store.Write("DeleteSrcAfterUnpacking", DeleteSrcAfterUnpacking);
    store.Write("KeepSrcIfNoSfv", KeepSrcIfNoSfv);
    store.Write("CheckCrc", CheckCrc);
    store.Write("WarnIfFileExists", WarnIfFileExists);
    store.Write("OwnFolder", OwnFolder == OwnFolderRule::Never ? OwnFolderNever : OwnFolderWhenSeveral);
    // writeListToString leaves its output alone for an empty list, so without this an empty
    // FileToKeep would be stored as the window position still held in text.
    text.clear();
    writeListToString(FileToKeep, text);
    store.Write("FileToKeep", text);
    text.clear();
    writeListToString(AdditionalSrcFileToDelete, text);
    store.Write("AdditionalSrcFileToDelete", text);
}

void wxMorvantaCfg::readFrom(wxConfigBase& store)
{
    store.SetPath(GeneralGroup);
    store.Read("DefaultDirectory", &DefaultDirectory);
    wxString text;
    store.Read("RecentDirectories", &text);
    readListFromString(RecentDirectories, text);
    text.clear();
    // An empty stored directory counts as not set, so a value already in the record survives.
    // Language below follows the same rule.
    if (store.Read("LanguageDirectory", &text) && !text.empty())
        LanguageDirectory = text;
    wxString language;
    if (store.Read("Language", &language) && !language.empty())
        Language = language;
    store.Read("ShowDirBrowser", &ShowDirBrowser);
    store.Read("PreserveSubDirectory", &PreserveSubDirectory);
    text.clear();
    store.Read("WindowSize", &text);
    parseWndSize(text);
    // Read leaves text unchanged when the key is missing. Without clearing it, a store lacking
    // WindowPosition would have the size, say "(800,600)", parsed as the position.
    text.clear();
    store.Read("WindowPosition", &text);
    parseWndPosition(text);
    store.Read("DefaultSourceDirectory", &DefaultSourceDirectory);
    store.Read("LastDirectory", &LastDirectory);

    store.SetPath(DecompressionGroup);
    store.Read("DeleteTemp", &DeleteTemp);
    store.Read("KeepOverWritten", &KeepOverWritten);
    store.Read("DeleteSrcAfterUnpacking", &DeleteSrcAfterUnpacking);
    store.Read("KeepSrcIfNoSfv", &KeepSrcIfNoSfv);
    store.Read("CheckCrc", &CheckCrc);
    store.Read("WarnIfFileExists", &WarnIfFileExists);
    // Any word but the one for a folder means none: no folder is made unasked.
    wxString ownFolder;
    if (store.Read("OwnFolder", &ownFolder))
        OwnFolder = ownFolder == OwnFolderWhenSeveral ? OwnFolderRule::WhenSeveralTopLevelEntries : OwnFolderRule::Never;
    text.clear();
    store.Read("FileToKeep", &text);
    readListFromString(FileToKeep, text);
    // Clearing matters most here: otherwise a missing key would turn the list of files to keep
    // into the list of files to delete.
    text.clear();
    store.Read("AdditionalSrcFileToDelete", &text);
    readListFromString(AdditionalSrcFileToDelete, text);
}

// Joins the items as "a | b | c"; readListFromString trims the blanks around the separator again.
// An item must not contain the separator, or it is read back as two, and blanks at its own ends
// are lost.
void wxMorvantaCfg::writeListToString(const wxArrayString& list, wxString& out) const
{
    if (list.empty())
        return;
    out = list[0];
    for (size_t i = 1; i < list.size(); ++i)
        out << ' ' << listSeparator << ' ' << list[i];
}

void wxMorvantaCfg::readListFromString(wxArrayString& list, const wxString& stored) const
{
    wxString rest = stored;
    while (!rest.empty())
    {
        wxString piece = rest.BeforeFirst(listSeparator);
        // An empty piece ends the reading, so "a||b" yields only "a". A piece of blanks alone is
        // not empty at this point and becomes an empty item.
        if (piece.empty())
            return;
        piece.Trim(true).Trim(false);
        list.Add(piece);
        rest = rest.AfterFirst(listSeparator);
    }
}

void wxMorvantaCfg::parseWndSize(const wxString& stored)
{
    parsePair(stored, windowWidth, windowHeight);
}

void wxMorvantaCfg::parseWndPosition(const wxString& stored)
{
    parsePair(stored, windowX, windowY);
}

void wxMorvantaCfg::writeWndSize(wxString& out) const
{
    out.Printf("(%d,%d)", windowWidth, windowHeight);
}

void wxMorvantaCfg::writeWndPosition(wxString& out) const
{
    out.Printf("(%d,%d)", windowX, windowY);
}

// ---------------------------------------------------------------- languages

void wxMorvantaCfg::createLangMaps()
{
    // Starting after wxLANGUAGE_UNKNOWN also passes over wxLANGUAGE_DEFAULT, which stands for the
    // system's language and is none of its own.
    for (int id = wxLANGUAGE_UNKNOWN + 1; id < wxLANGUAGE_USER_DEFINED; ++id)
    {
        const wxLanguageInfo* info = wxLocale::GetLanguageInfo(id);
        if (!info || info->CanonicalName.empty())
            continue;
        // Where several ids share a code, the last one visited stays.
        languageIds[info->CanonicalName] = id;
        // Each language named in itself, as a person looking for theirs reads it: "Français", "Deutsch".
        const wxLanguageInfo* base = wxLocale::FindLanguageInfo(info->CanonicalName.BeforeFirst('_'));
        // The name comes from the language without its region, so "fr_CA" is looked up as "fr" and
        // regional variants differ only by the code in their label. The entry's own native name
        // and then its English description serve as fallbacks.
        wxString name = base && !base->DescriptionNative.empty() ? base->DescriptionNative : info->DescriptionNative;
        if (name.empty())
            name = info->Description;
        languageNames[info->CanonicalName] = name.Left(1).Upper() + name.Mid(1);
    }
}

wxArrayString wxMorvantaCfg::catalogDirectories()
{
    // Found from the program's own place, so that an installation and a
    // build tree each find their catalogs: <prefix>/share/locale beside
    // <prefix>/bin, and the build's po/ beside its program folder.
    const wxString above = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + "/..";
    wxArrayString dirs;
    for (const wxString& dir : {above + "/share/locale", above + "/po"})
    {
        wxFileName name = wxFileName::DirName(dir);
        // Resolves the "..", so that "/usr/bin/../share/locale" becomes "/usr/share/locale".
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        if (name.DirExists())
            dirs.Add(name.GetPath());
    }
    return dirs;
}

void wxMorvantaCfg::findLangFiles()
{
    languageChoices.clear();
    languageChoices.Add(EnglishLabel);
    // Only English is selected here, as it needs no catalog. For another language the selection
    // changes when addLanguage meets its code; if no catalog turns up, Language keeps its text and
    // the choice is not lost at the next save.
    if (Language == EnglishLabel)
    {
        languageSelection = 0;
        languageId = wxLANGUAGE_ENGLISH;
    }
    wxArrayString dirs = catalogDirectories();
    // The user's directory goes first because addLanguage ignores a label that is already listed.
    if (!LanguageDirectory.empty())
        dirs.Insert(LanguageDirectory, 0);
    for (const wxString& path : dirs)
    {
        if (!wxDirExists(path))
            continue;
        wxDir dir(path);
        if (!dir.IsOpened())
            continue;
        wxString name;
        for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name))
            addLanguage(path, name);
    }
}

void wxMorvantaCfg::addLanguage(const wxString& dir, const wxString& name)
{
    // Folders not named by a known language code are passed over, so other directories beside the
    // catalogs do no harm.
    auto id = languageIds.find(name);
    if (id == languageIds.end())
        return;
    // A language directory's layout, or the system's.
    if (!wxFileExists(dir + "/" + name + "/" + CatalogFile) &&
        !wxFileExists(dir + "/" + name + "/LC_MESSAGES/" + CatalogFile))
        return;
    const wxString label = languageNames[name] + " (" + name + ")";
    if (languageChoices.Index(label) != wxNOT_FOUND)
        return;
    languageChoices.Add(label);
    // Matched by its code: a label stored before the names were given in their own language still counts.
    if (Language.AfterLast('(').BeforeLast(')') == name)
    {
        languageSelection = static_cast<long>(languageChoices.size()) - 1;
        languageId = id->second;
    }
}

// The index must lie within languageChoices as findLangFiles last filled it. Only the record
// changes; the choice reaches the store at the next save.
void wxMorvantaCfg::setLangSelection(long index)
{
    languageSelection = index;
    const wxString label = languageChoices[index];
    if (!label.Contains("("))
    {
        languageId = wxLANGUAGE_ENGLISH;
        Language = EnglishLabel;
        return;
    }
    wxString name = label.AfterLast('(').BeforeLast(')');
    // The code was in the tables when addLanguage built the label, so this lookup finds an entry
    // and does not insert an empty one.
    languageId = languageIds[name];
    Language = languageNames[name] + " (" + name + ")";
}

// ---------------------------------------------------------------- file-type sets

void wxMorvantaCfg::createFileTypeMaps()
{
    fillExtensionSet(keepExtensions, FileToKeep);
    fillExtensionSet(deleteExtensions, AdditionalSrcFileToDelete);
}

bool wxMorvantaCfg::needKeep(const wxString& path) const
{
    // Both sides are upper-cased, so "readme.nfo" is matched by "*.NFO".
    return keepExtensions.find(upperExtension(path)) != keepExtensions.end();
}

// The keep set is not consulted, so an extension in both lists is true here and in needKeep;
// precedence is the caller's to decide.
bool wxMorvantaCfg::needDeleteWithSources(const wxString& path) const
{
    return deleteExtensions.find(upperExtension(path)) != deleteExtensions.end();
}
