// The settings record: what the user chose, shared by the window, the command line and the job.
#ifndef QUARVEL_WXMORVANTACFG_H
#define QUARVEL_WXMORVANTACFG_H

#include <wx/arrstr.h>
#include <wx/hashmap.h>
#include <wx/string.h>

class wxConfigBase;

WX_DECLARE_STRING_HASH_MAP(int, wxStringToIntHashMap);

class wxMorvantaCfg
{
public:
    wxMorvantaCfg();
    wxMorvantaCfg(const wxMorvantaCfg& other) = default;
    wxMorvantaCfg& operator=(const wxMorvantaCfg& other) = default;
    ~wxMorvantaCfg();

    void update();
    bool flush() { return save(); }
    void setDefaultOutputDir(const wxString& dir);

    // Persistence through the toolkit's global configuration object.
    bool load();
    bool save();
    // "quarvel.xml" in the user's local data directory of the application.
    static wxString standardConfigFilePath();
    // The same through a store of their own over the given file.
    bool load(const wxString& path);
    bool save(const wxString& path);
    void readListFromString(wxArrayString& list, const wxString& stored) const;
    void writeListToString(const wxArrayString& list, wxString& out) const;
    void parseWndSize(const wxString& stored);
    void parseWndPosition(const wxString& stored);
    void writeWndSize(wxString& out) const;
    void writeWndPosition(wxString& out) const;

    void createLangMaps();
    void addLanguage(const wxString& dir, const wxString& name);
    void findLangFiles();
    // The folders of the catalogs installed with the program, or built with it.
    static wxArrayString catalogDirectories();
    void setLangSelection(long index);

    void createFileTypeMaps();
    bool needKeep(const wxString& path) const;
    // True when the path's extension is among the AdditionalSrcFileToDelete types.
    bool needDeleteWithSources(const wxString& path) const;

    bool DeleteTemp;
    bool KeepOverWritten;
    bool DeleteSrcAfterUnpacking;
    bool KeepSrcIfNoSfv;
    bool CheckCrc;
    wxString DefaultDirectory;
    wxArrayString FileToKeep;
    wxArrayString RecentDirectories;
    wxChar listSeparator;
    wxString Language;
    wxString LanguageDirectory;
    int languageId;
    wxStringToIntHashMap languageIds;
    wxStringToStringHashMap languageNames;
    wxArrayString languageChoices;
    long languageSelection;
    wxString configFilePath;
    bool ShowDirBrowser;
    wxArrayString AdditionalSrcFileToDelete;
    wxStringToIntHashMap keepExtensions;
    wxStringToIntHashMap deleteExtensions;
    bool PreserveSubDirectory;
    // Whether an archive is extracted into a folder of its own, named after it.
    enum class OwnFolderRule
    {
        Never,
        WhenSeveralTopLevelEntries  // only when its entries do not all lie below one name
    };
    OwnFolderRule OwnFolder;
    bool WarnIfFileExists;
    int windowWidth;
    int windowHeight;
    int windowX;
    int windowY;
    static constexpr int DefaultWindowWidth = 800;
    static constexpr int DefaultWindowHeight = 600;
    // Threads that write the entries of an archive that allows it: 0 for one per core, 1 for the job's own alone. Not saved.
    unsigned entryThreads = 0;
    wxString DefaultSourceDirectory;
    // Where the last job extracted to, shown at start when there is no default.
    wxString LastDirectory;

private:
    void writeTo(wxConfigBase& store) const;
    void readFrom(wxConfigBase& store);
};

#endif
