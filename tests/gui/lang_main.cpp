// Language test entry point: runs the program's real start-up in the language named on the command line.
//
//   language_tests CANONICAL [gtest flags]          e.g. language_tests fr_FR
//   language_tests CANONICAL session [gtest flags]  a first start, in the session's language
//
// The language is applied once per process, so each language is its own run.
// A first start has no configuration file and no language directory: the
// language comes from the locale the run is given (LC_ALL), the catalogs from
// the build's po/ beside the test program.
// Exits 77 when every test was skipped (the machine lacks what the case needs).
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filename.h>

#include "../support.h"
#include "language_support.h"
#include "window/quarvel.h"

namespace
{
const LanguageCase* chosen = nullptr;
bool firstStart = false;
std::vector<LoggedLine> logged;
std::string languageDir;

// Keeps every message as logged (without the time stamp a formatter would add),
// so that none opens a message box nobody would close.
class KeepLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        logged.push_back({level, msg});
    }
};

// The program's application class, started from a configuration file that
// names the chosen language and the language directory, or on a first start from none.
class LanguageTestApp : public MyApp
{
public:
    bool OnInit() override
    {
        SetAppName("quarvel");
        delete wxLog::SetActiveTarget(new KeepLog);
        if (!firstStart)
        {
            wxMorvantaCfg stored;
            stored.LanguageDirectory = wxString::FromUTF8(languageDir);
            stored.Language = wxString::FromUTF8(chosen->label);
            const wxString path = wxMorvantaCfg::standardConfigFilePath();
            wxFileName::Mkdir(wxFileName(path).GetPath(), 0777, wxPATH_MKDIR_FULL);
            if (!stored.save(path))
                return false;
        }
        if (!initSettings())
            return false;
        initLanguageSupport();
        createMainDialog();
        return true;
    }
};

wxAppConsole* createTestApp()
{
    return new LanguageTestApp;
}
wxAppInitializer testAppInitializer(createTestApp);
} // namespace

MyApp& wxGetApp()
{
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

const LanguageCase& currentCase()
{
    return *chosen;
}

const std::vector<LoggedLine>& programLog()
{
    return logged;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    firstStart = argc == 3 && std::string(argv[2]) == "session";
    chosen = argc == 2 || firstStart ? findLanguageCase(argv[1]) : nullptr;
    if (!chosen)
    {
        std::fprintf(stderr, "usage: %s CANONICAL [session] [gtest flags]  (fr_FR, de_DE or ja_JP)\n", argv[0]);
        return 2;
    }

    TempDir home;
    TempDir scratchLanguages;
    languageDir = QUARVEL_LANGUAGE_DIR;
    if (chosen->catalogOf)
    {
        languageDir = scratchLanguages.path();
        writeFile(scratchLanguages / (std::string(chosen->canonical) + "/quarvel.mo"),
                  readFile(std::string(QUARVEL_LANGUAGE_DIR) + "/" + chosen->catalogOf + "/quarvel.mo"));
    }
    const std::string homeDir = home.path().substr(0, home.path().size() - 1);
    setenv("HOME", homeDir.c_str(), 1);

    if (!wxEntryStart(argc, argv))
        return 2;
    int result = 2;
    if (wxTheApp->CallOnInit())
    {
        result = RUN_ALL_TESTS();
        if (QuarvelDlg* window = wxGetApp().getMainDialog())
            window->Destroy();
        wxTheApp->OnExit();
    }
    else
        std::fprintf(stderr, "the program's start-up failed\n");
    wxEntryCleanup();

    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return 77;
    return result;
}
