// The settings record: defaults, copying, file-type sets and persistence; the session's passwords.
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>

#include "support.h"
#include "job/PasswordBook.h"
#include "settings/wxMorvantaCfg.h"

namespace
{
// Builds the array type that the record's list fields use, in the order given, so a test can
// assign or compare a whole list in one expression.
wxArrayString strings(std::initializer_list<const char*> items)
{
    wxArrayString list;
    for (const char* item : items)
        list.Add(item);
    return list;
}

// Installs a file-backed store as the global configuration object for one test.
class InstalledStore
{
public:
    // Only the local-file flag is passed, so no system-wide configuration file is merged in and
    // the values a test reads come from the file at `path`.
    explicit InstalledStore(const std::string& path)
        : store(new wxFileConfig(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE))
    {
        // Set() hands back the object that was installed before without deleting it; it is kept so
        // that the destructor can put it back.
        previous = wxConfigBase::Set(store);
    }
    ~InstalledStore()
    {
        // The old object goes back first, so the global pointer does not refer to a deleted store.
        // Deleting a wxFileConfig also writes out unsaved changes, so the folder of its file has
        // to outlive this object.
        wxConfigBase::Set(previous);
        delete store;
    }
    // Owned by this object and deleted in its destructor, so an InstalledStore must not be copied.
    wxFileConfig* store;

private:
    // Not owned; null when no configuration object was installed before.
    wxConfigBase* previous;
};
} // namespace

// The record is only constructed and load() is not called, so these values come from the
// constructor and not from a stored file.
TEST(SettingsRecord, DefaultsMatchTheDocumentedTable)
{
    wxMorvantaCfg cfg;
    EXPECT_FALSE(cfg.DeleteTemp);
    EXPECT_TRUE(cfg.KeepOverWritten);
    EXPECT_FALSE(cfg.DeleteSrcAfterUnpacking);
    EXPECT_TRUE(cfg.KeepSrcIfNoSfv);
    EXPECT_FALSE(cfg.CheckCrc);
    EXPECT_TRUE(cfg.DefaultDirectory.empty());
    EXPECT_EQ(cfg.listSeparator, '|');
    EXPECT_EQ(cfg.Language, "English");
    EXPECT_EQ(cfg.languageId, wxLANGUAGE_ENGLISH);
    EXPECT_TRUE(cfg.ShowDirBrowser);
    EXPECT_TRUE(cfg.PreserveSubDirectory);
    EXPECT_EQ(cfg.OwnFolder, wxMorvantaCfg::OwnFolderRule::Never);
    EXPECT_TRUE(cfg.WarnIfFileExists);
    EXPECT_EQ(cfg.windowWidth, 800);
    EXPECT_EQ(cfg.windowHeight, 600);
    EXPECT_EQ(cfg.windowX, -1);
    EXPECT_EQ(cfg.windowY, -1);
    // Asked of the system at run time, because the documents folder differs from one user to the
    // next.
    EXPECT_EQ(cfg.DefaultSourceDirectory, wxStandardPaths::Get().GetDocumentsDir());
    EXPECT_FALSE(cfg.languageIds.empty());
    EXPECT_EQ(cfg.languageIds.size(), cfg.languageNames.size());
    // Each language is named in itself, whatever the region.
    EXPECT_EQ(cfg.languageNames["fr_FR"], wxString::FromUTF8("Français"));
    EXPECT_EQ(cfg.languageNames["fr_CA"], wxString::FromUTF8("Français"));
    EXPECT_EQ(cfg.languageNames["de_DE"], "Deutsch");
}

// Copy construction and assignment are separate operations in C++, so both are tried. The sample
// holds a list, an enum and a string; the last two are set away from their defaults, so a copy
// that fell back to defaults would be noticed.
TEST(SettingsRecord, CopyAndAssignmentCarryEverySetting)
{
    wxMorvantaCfg original;
    original.FileToKeep = strings({"*.nfo"});
    original.OwnFolder = wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries;
    original.DefaultDirectory = "/out/";

    const wxMorvantaCfg copy(original);
    EXPECT_EQ(copy.FileToKeep, original.FileToKeep);
    EXPECT_EQ(copy.OwnFolder, original.OwnFolder);
    EXPECT_EQ(copy.DefaultDirectory, "/out/");

    wxMorvantaCfg target;
    target = original;
    EXPECT_EQ(target.FileToKeep, original.FileToKeep);
    EXPECT_EQ(target.DefaultDirectory, "/out/");
}

// needKeep() answers from sets that createFileTypeMaps() builds out of the pattern lists. Changing
// a list therefore has no effect on the answers until that call is made again.
TEST(SettingsRecord, FileTypeSetsUseOnlyTheExtensionAndWaitForUpdate)
{
    wxMorvantaCfg cfg;
    EXPECT_FALSE(cfg.needKeep("/x/readme.txt"));
    cfg.FileToKeep = strings({"*.txt", "*.NFO"});
    EXPECT_FALSE(cfg.needKeep("/x/readme.txt")) << "sets are rebuilt only by update()";
    cfg.createFileTypeMaps();

    // Matching ignores case on both sides: "*.NFO" keeps info.nfo. A leading dot does not start an
    // extension, so "/x/.txt" has none, and a dot in a folder name does not count.
    struct Case
    {
        const char* path;
        bool kept;
    } cases[] = {{"/x/readme.TXT", true}, {"info.nfo", true}, {"data.bin", false},
                 {"/x/README", false}, {"/x/.txt", false}, {"/dir.txt/file", false}};
    for (const Case& c : cases)
        EXPECT_EQ(cfg.needKeep(c.path), c.kept) << c.path;

    cfg.FileToKeep = strings({"txt"});  // no dot: the empty extension
    // Only what follows the dot is used: "a*.SFV" becomes the extension sfv, which is why
    // check.sfv matches below although it does not begin with "a".
    cfg.AdditionalSrcFileToDelete = strings({"a*.SFV"});
    cfg.createFileTypeMaps();
    // With the empty extension in the set, names without an extension and dot files are kept.
    EXPECT_TRUE(cfg.needKeep("/x/README"));
    EXPECT_TRUE(cfg.needKeep("/x/.hidden"));
    // The rebuild replaces the earlier sets, so "*.txt" from the first list no longer counts.
    EXPECT_FALSE(cfg.needKeep("/x/a.txt"));
    EXPECT_TRUE(cfg.needDeleteWithSources("/x/check.sfv"));
    EXPECT_FALSE(cfg.needDeleteWithSources("/x/check.nfo"));
}

TEST(PasswordBook, PasswordsAreKeyedByNameWithoutLastExtension)
{
    PasswordBook book;
    // An unknown name gives an empty string, so a caller cannot tell it from a remembered empty
    // password.
    EXPECT_EQ(book.find("/data/never.rar"), "");
    EXPECT_TRUE(book.empty()) << "a look-up must not add an entry";

    book.remember("/a/film.rar", "one");
    EXPECT_EQ(book.find("/b/film.r01"), "one");
    EXPECT_EQ(book.find("/a/Film.rar"), "");
    book.remember("/a/x.part1.rar", "p1");
    EXPECT_EQ(book.find("/a/x.part2.rar"), "");
    book.remember("/a/film.rar", "two");
    EXPECT_EQ(book.find("/a/film.rar"), "two");
    book.remember("/data/.secret", "hidden");
    EXPECT_EQ(book.find("/elsewhere/.secret"), "hidden");
    // Any volume of the set reaches the same key, so forgetting film.r00 also removes the password
    // of film.rar.
    book.forget("/a/film.r00");
    EXPECT_EQ(book.find("/a/film.rar"), "") << "a refused password is not offered again";
}

TEST(SettingsRecord, ListEncoding)
{
    wxMorvantaCfg cfg;
    wxString out;
    cfg.writeListToString(wxArrayString(), out);
    EXPECT_EQ(out, "");
    cfg.writeListToString(strings({"/a", "/b c", "/d"}), out);
    EXPECT_EQ(out, "/a | /b c | /d");

    // Reading stops at a piece of zero length: "a||b" yields "a" and drops "b". Pieces are trimmed
    // only after that test, so the blanks in "a |  | b" count as an item and come out as an empty
    // string between "a" and "b".
    struct Case
    {
        const char* stored;
        std::vector<wxString> items;
    } cases[] = {
        {"", {}},
        {"/a | /b c | /d", {"/a", "/b c", "/d"}},
        {"a||b", {"a"}},
        {"|a", {}},
        {"a|", {"a"}},
        {"a |  | b", {"a", "", "b"}},
        {"  spaced  ", {"spaced"}},
    };
    for (const Case& c : cases)
    {
        wxArrayString list;
        cfg.readListFromString(list, c.stored);
        EXPECT_EQ(std::vector<wxString>(list.begin(), list.end()), c.items) << c.stored;
    }
}

// Size and position share one format. A number that cannot be read becomes 0: "800x600" lacks the
// opening bracket and gives 0 and 0, while "(1024" gives 1024 and 0.
TEST(SettingsRecord, WindowEncoding)
{
    struct Case
    {
        const char* stored;
        int first, second;
    } cases[] = {{"(800,600)", 800, 600}, {" ( 300 , 200 ) ", 300, 200}, {"(-1,-1)", -1, -1},
                 {"800x600", 0, 0},       {"(1024", 1024, 0},            {"", 0, 0}};
    // One record serves all the cases, so a parse that left a field untouched would show the
    // number of the case before.
    wxMorvantaCfg cfg;
    for (const Case& c : cases)
    {
        cfg.parseWndSize(c.stored);
        cfg.parseWndPosition(c.stored);
        EXPECT_EQ(cfg.windowWidth, c.first) << c.stored;
        EXPECT_EQ(cfg.windowHeight, c.second) << c.stored;
        EXPECT_EQ(cfg.windowX, c.first) << c.stored;
        EXPECT_EQ(cfg.windowY, c.second) << c.stored;
    }
    cfg.windowWidth = 1024;
    cfg.windowHeight = 768;
    // The old text shows that the result replaces the string instead of being appended to it.
    wxString out = "old";
    cfg.writeWndSize(out);
    EXPECT_EQ(out, "(1024,768)");
}

TEST(SettingsRecord, SavesThroughTheInstalledStoreAndLoadsBack)
{
    // Declared outside the block, so the folder is still there when the store is destroyed and may
    // write its file.
    TempDir dir;
    const std::string file = dir / "quarvel.ini";
    {
        InstalledStore installed(file);
        wxMorvantaCfg cfg;
        cfg.DeleteTemp = true;
        cfg.KeepOverWritten = false;
        cfg.WarnIfFileExists = false;
        cfg.RecentDirectories = strings({"/a", "/b c"});
        cfg.FileToKeep = strings({"*.nfo", "*.txt"});
        cfg.windowWidth = 1000;
        cfg.windowX = 12;
        cfg.LastDirectory = "/last/";
        cfg.OwnFolder = wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries;
        // Called after the other fields are set, because this call writes the record and the
        // second record below reads what was stored then.
        cfg.setDefaultOutputDir("/downloads/");
        EXPECT_TRUE(exists(file)) << "setDefaultOutputDir writes the whole record at once";
        EXPECT_NE(readFile(file).find("KeepOverWritten"), std::string::npos);
        EXPECT_EQ(installed.store->GetPath(), "") << "a save leaves the store at the root";

        // A fresh record starts from the defaults, so the changed values can only have come from
        // the store.
        wxMorvantaCfg loaded;
        ASSERT_TRUE(loaded.load());
        EXPECT_TRUE(loaded.DeleteTemp);
        EXPECT_FALSE(loaded.KeepOverWritten);
        EXPECT_FALSE(loaded.WarnIfFileExists);
        EXPECT_EQ(loaded.DefaultDirectory, "/downloads/");
        EXPECT_EQ(loaded.LastDirectory, "/last/");
        EXPECT_EQ(loaded.OwnFolder, wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries);
        EXPECT_EQ(loaded.RecentDirectories, cfg.RecentDirectories);
        EXPECT_EQ(loaded.FileToKeep, cfg.FileToKeep);
        EXPECT_EQ(loaded.windowWidth, 1000);
        // The height was left at its default while the width changed, so each half of the stored
        // pair must keep its own value.
        EXPECT_EQ(loaded.windowHeight, 600);
        EXPECT_EQ(loaded.windowX, 12);
        EXPECT_EQ(loaded.windowY, -1);
        EXPECT_EQ(loaded.Language, "English");
    }
}

TEST(SettingsRecord, LoadExpandsVariablesAndKeepsNonEmptyLanguageFields)
{
    TempDir dir;
    const std::string file = dir / "quarvel.ini";
    // Written before the store is created, because wxFileConfig reads its file when it is
    // constructed.
    writeFile(file,
              "[MorvantaSettings/General]\n"
              "DefaultDirectory=$QUARVEL_TEST_HOME/out\n"
              "DefaultSourceDirectory=\n"
              "LanguageDirectory=\n"
              "Language=\n");
    // Has to be set before load(), which then yields "/home/someone/out" for
    // "$QUARVEL_TEST_HOME/out".
    setenv("QUARVEL_TEST_HOME", "/home/someone", 1);
    InstalledStore installed(file);
    wxMorvantaCfg cfg;
    // Given a value first, so that keeping the field can be told from overwriting it with the
    // empty stored one.
    cfg.LanguageDirectory = "/langs";
    ASSERT_TRUE(cfg.load());
    EXPECT_EQ(cfg.DefaultDirectory, "/home/someone/out");
    EXPECT_EQ(cfg.DefaultSourceDirectory, "") << "an empty stored source directory replaces the field";
    EXPECT_EQ(cfg.LanguageDirectory, "/langs") << "an empty stored language directory does not";
    EXPECT_EQ(cfg.Language, "English");
}
