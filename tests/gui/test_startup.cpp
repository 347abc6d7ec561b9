// Start-up and shutdown: the configuration file, the stored window geometry, arguments.
#include <cstdlib>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/time.h>

#include "../support.h"
#include "window/QuarvelDlg.h"
#include "window/VoskSettingsDlg.h"
#include "gui_support.h"
#include "settings/pmxmlconfig.h"
#include "window/quarvel.h"

namespace
{
// Points the home directory, and so the configuration directory, at a scratch directory.
class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("HOME");
        savedHome = previous ? previous : "";
        const std::string withoutSlash = home.path().substr(0, home.path().size() - 1);
        setenv("HOME", withoutSlash.c_str(), 1);
    }
    void TearDown() override
    {
        if (QuarvelDlg* dialog = wxGetApp().getMainDialog())
            dialog->Destroy();
        // Shut down as the program does, then give the other tests a fresh record again.
        wxGetApp().OnExit();
        wxGetApp().OnInit();
        setenv("HOME", savedHome.c_str(), 1);
    }
    std::string configFile() { return home / ".quarvel/quarvel.xml"; }

    TempDir home;
    std::string savedHome;
};

size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}
} // namespace

TEST_F(StartupTest, FirstStartWritesEveryKeyWithItsDefault)
{
    ASSERT_TRUE(wxGetApp().initSettings());
    const std::string written = readFile(configFile());
    EXPECT_EQ(countOf(written, "<value "), 19u);
    EXPECT_NE(written.find("<value name=\"OwnFolder\" type=\"string\">Never</value>"), std::string::npos);
    EXPECT_NE(written.find("<value name=\"WindowSize\" type=\"string\">(800,600)</value>"), std::string::npos);
    EXPECT_NE(written.find("<value name=\"WarnIfFileExists\" type=\"bool\">TRUE</value>"), std::string::npos);
    EXPECT_EQ(wxGetApp().getCfg()->configFilePath, wxString(configFile()));
}

TEST_F(StartupTest, StoredGeometryIsAppliedAndSettingsSurviveARestart)
{
    ASSERT_TRUE(wxGetApp().initSettings());
    wxMorvantaCfg* settings = wxGetApp().getCfg();
    settings->windowWidth = 900;
    settings->windowHeight = 650;
    settings->windowX = 40;
    settings->windowY = 30;
    settings->RecentDirectories.Add(home.path());
    settings->WarnIfFileExists = false;
    wxGetApp().OnExit();  // the record saves itself, then the store is flushed

    ASSERT_TRUE(wxGetApp().initSettings());
    settings = wxGetApp().getCfg();
    ASSERT_EQ(settings->RecentDirectories.size(), 1u);
    EXPECT_EQ(settings->RecentDirectories[0], home.path());
    EXPECT_FALSE(settings->WarnIfFileExists);
    wxGetApp().createMainDialog();
    QuarvelDlg* dialog = wxGetApp().getMainDialog();
    EXPECT_EQ(dialog->GetSize(), wxSize(900, 650));
    ASSERT_TRUE(pumpUntil([&] { return dialog->IsShownOnScreen(); }));
    EXPECT_EQ(dialog->GetPosition(), wxPoint(40, 30));
    EXPECT_EQ(dialog->getDestCombo()->GetString(0), home.path());
}

// Where the last job went is shown at the next start, without "Set as the default".
TEST_F(StartupTest, TheLastDestinationIsRememberedAcrossARestart)
{
    ASSERT_TRUE(wxGetApp().initSettings());
    wxGetApp().createMainDialog();
    QuarvelDlg* dialog = wxGetApp().getMainDialog();
    TempDir src, out;
    writeFile(src / "a.zip", "x");
    dialog->dropFiles(wxArrayString(1, wxString(src / "a.zip")));
    dialog->getDestCombo()->SetValue(out.path());
    click(dialog->getExtractButton());
    ASSERT_TRUE(pumpUntil([&] { return !dialog->isJobRunning(); }));
    dialog->Destroy();
    wxGetApp().OnExit();

    ASSERT_TRUE(wxGetApp().initSettings());
    EXPECT_TRUE(wxGetApp().getCfg()->DefaultDirectory.empty());
    wxGetApp().createMainDialog();
    EXPECT_EQ(wxGetApp().getMainDialog()->getDestCombo()->GetValue(), out.path());
    EXPECT_EQ(wxGetApp().getMainDialog()->destination(), out.path());
}

// A hand-written file without a size, a size below the window's minimum, and a
// place on a screen that is gone: the window opens at the default size, or
// where it was, and always on the display.
TEST_F(StartupTest, StoredGeometryThatMakesNoSenseFallsBackToTheDefaults)
{
    const struct
    {
        const char* label;
        const char* values;  // in the General group
        bool storedSizeKept;
        bool storedPlaceKept;
    } cases[] = {
        {"only the language", R"(<value name="Language" type="string">English</value>)", false, true},
        {"a tiny size", R"(<value name="WindowSize" type="string">(10,10)</value>)", false, true},
        {"narrower than the minimum", R"(<value name="WindowSize" type="string">(300,700)</value>)", false, true},
        {"a screen to the right that is gone",
         R"(<value name="WindowSize" type="string">(900,650)</value><value name="WindowPosition" type="string">(3000,40)</value>)",
         true, false},
        {"a screen above that is gone",
         R"(<value name="WindowSize" type="string">(900,650)</value><value name="WindowPosition" type="string">(40,-2000)</value>)",
         true, false},
        {"a place on the display",
         R"(<value name="WindowSize" type="string">(900,650)</value><value name="WindowPosition" type="string">(60,50)</value>)",
         true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeFile(configFile(), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><path name=\"MorvantaSettings\">"
                                            "<path name=\"General\">") +
                                    c.values + "</path></path></root>\n");
        ASSERT_TRUE(wxGetApp().initSettings());
        wxGetApp().createMainDialog();
        QuarvelDlg* dialog = wxGetApp().getMainDialog();
        ASSERT_TRUE(pumpUntil([&] { return dialog->IsShownOnScreen(); }));
        const wxMorvantaCfg* settings = wxGetApp().getCfg();
        wxSize expected(wxMorvantaCfg::DefaultWindowWidth, wxMorvantaCfg::DefaultWindowHeight);
        if (c.storedSizeKept)
            expected = wxSize(settings->windowWidth, settings->windowHeight);
        EXPECT_EQ(dialog->GetSize(), expected);
        EXPECT_TRUE(wxDisplay(0u).GetGeometry().Contains(dialog->GetRect()))
            << dialog->GetRect().x << "," << dialog->GetRect().y;
        if (c.storedPlaceKept)
        {
            EXPECT_EQ(dialog->GetPosition(), wxPoint(settings->windowX, settings->windowY));
        }
        dialog->Destroy();
        pumpUntil([] { return !wxGetApp().getMainDialog(); });
        wxGetApp().OnExit();
    }
}

TEST_F(StartupTest, AConfigurationDirectoryThatCannotBeMadeEndsTheStart)
{
    writeFile(home / ".quarvel", "a file where the directory should be");
    LogCapture messages;
    EXPECT_FALSE(wxGetApp().initSettings());
    EXPECT_TRUE(messages.text.Contains("Failed to create configuration file " + wxString(configFile())));
}

TEST_F(StartupTest, TheProgramStartsWhateverItsArguments)
{
    // The real program, given names that are no files and options its toolkit
    // would otherwise parse, must start normally: write its configuration and
    // open its window.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        execl(QUARVEL_PROGRAM, QUARVEL_PROGRAM, "--help", "--no-such-option", "some/file.zip", nullptr);
        _exit(127);
    }
    int status = 0;
    const bool started = pumpUntil([&] {
        if (waitpid(child, &status, WNOHANG) == child)
            return true;  // it ended: that is the failure
        return exists(configFile()) &&
               std::system("xwininfo -root -tree 2>/dev/null | grep -q '\"Quarvel\"'") == 0;
    });
    const bool stillRunning = waitpid(child, &status, WNOHANG) == 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    EXPECT_TRUE(started);
    EXPECT_TRUE(stillRunning) << "the program must not stop at its arguments";
    EXPECT_TRUE(exists(configFile()));
}

namespace
{
// Whether every control of the window has room of its own: not empty, inside
// its parent or what its parent scrolls, overlapping no sibling (group boxes
// hold their members by design).
void expectEveryControlHasRoom(wxWindow* window)
{
    std::vector<wxWindow*> controls;
    for (wxWindow* child : window->GetChildren())
        if (child->IsShown() && !child->IsKindOf(wxCLASSINFO(wxStaticBox)))
            controls.push_back(child);
    // What scrolls has the room of its whole contents.
    const wxRect inside(wxPoint(0, 0), window->GetVirtualSize());
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const wxRect rect = controls[i]->GetRect();
        const std::string name = (controls[i]->GetClassInfo()->GetClassName() + (" " + controls[i]->GetLabel())).utf8_string();
        EXPECT_FALSE(rect.IsEmpty()) << name;
        EXPECT_TRUE(inside.Contains(rect)) << name;
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(rect.Intersects(controls[j]->GetRect()))
                << name << " and " << (controls[j]->GetClassInfo()->GetClassName() + (" " + controls[j]->GetLabel())).utf8_string();
        if (!controls[i]->GetChildren().empty() && controls[i]->IsKindOf(wxCLASSINFO(wxPanel)))
            expectEveryControlHasRoom(controls[i]);
    }
}
} // namespace

// Made as small as it goes, each window keeps every control usable; the
// Preferences dialog fits a 1366 x 768 screen with room for a title bar and a panel.
TEST(WindowSizes, MinimumsKeepEveryControlUsable)
{
    auto* main = new QuarvelDlg(nullptr, wxGetApp().getCfg(), &wxGetApp().getPasswords());
    VoskSettingsDlg preferences(main, wxGetApp().getCfg());
    for (wxTopLevelWindow* window : std::initializer_list<wxTopLevelWindow*>{main, &preferences})
    {
        SCOPED_TRACE(window->GetTitle().utf8_string());
        window->Show();
        ASSERT_TRUE(pumpUntil([&] { return window->IsShownOnScreen(); }));
        window->SetSize(1, 1);
        pumpUntil([&] { return window->GetSize() != wxSize(1, 1); });
        EXPECT_EQ(window->GetSize(), window->GetMinSize());
        window->Layout();
        expectEveryControlHasRoom(window);
        window->Hide();
    }
    EXPECT_LE(preferences.GetMinSize().x, 1366);
    EXPECT_LE(preferences.GetMinSize().y, 768 - 80);
    preferences.Destroy();
    main->Destroy();
}

// Started again while its window is open, as a file manager does, the program
// hands its files to that window and ends instead of opening a second one.
TEST_F(StartupTest, ASecondStartHandsItsFilesToTheRunningWindow)
{
    TempDir runtime, src;
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = previous ? previous : "";
    const std::string runtimeDir = runtime.path().substr(0, runtime.path().size() - 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ASSERT_TRUE(wxGetApp().initSettings());
    wxGetApp().createMainDialog();
    QuarvelDlg* dialog = wxGetApp().getMainDialog();
    ASSERT_TRUE(wxGetApp().listenForLaterStarts());

    writeFile(src / "a.zip", "x");
    const std::string zip = src / "a.zip", missing = src / "missing.zip";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        execl(QUARVEL_PROGRAM, QUARVEL_PROGRAM, zip.c_str(), missing.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    const bool ended = pumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended)
    {
        kill(child, SIGKILL);  // it opened a window of its own
        waitpid(child, &status, 0);
    }
    if (savedRuntime.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    ASSERT_TRUE(ended) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(dialog->getFileList()->GetItemCount(), 1);
    EXPECT_EQ(dialog->getFileList()->GetItemText(0), wxString(zip));
    ASSERT_TRUE(pumpUntil([&] { return dialog->getLogText()->GetValue().Contains("missing.zip"); }))
        << "a name that is no file is told, as on a first start";
}
