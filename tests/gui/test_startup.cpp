// Start-up and shutdown: the configuration file, the stored window geometry, arguments.
#include <cstdlib>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/time.h>

#include "../support.h"
#include "QuarvelDlg.h"
#include "gui_support.h"
#include "pmxmlconfig.h"
#include "quarvel.h"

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
    EXPECT_EQ(countOf(written, "<value "), 17u);
    EXPECT_NE(written.find("<value name=\"WindowSize\" type=\"string\">(800,600)</value>"), std::string::npos);
    EXPECT_NE(written.find("<value name=\"WarnIfFileExists\" type=\"bool\">TRUE</value>"), std::string::npos);
    EXPECT_EQ(wxGetApp().getCfg()->configFilePath, wxString(configFile()));
}

TEST_F(StartupTest, StoredGeometryIsAppliedAndSettingsSurviveARestart)
{
    ASSERT_TRUE(wxGetApp().initSettings());
    wxMorvantaCfg* settings = wxGetApp().getCfg();
    settings->windowWidth = 700;
    settings->windowHeight = 500;
    settings->windowX = 40;
    settings->windowY = 30;
    settings->RecentDirectories.Add("/downloads/");
    settings->WarnIfFileExists = false;
    wxGetApp().OnExit();  // the record saves itself, then the store is flushed

    ASSERT_TRUE(wxGetApp().initSettings());
    settings = wxGetApp().getCfg();
    ASSERT_EQ(settings->RecentDirectories.size(), 1u);
    EXPECT_EQ(settings->RecentDirectories[0], "/downloads/");
    EXPECT_FALSE(settings->WarnIfFileExists);
    wxGetApp().createMainDialog();
    QuarvelDlg* dialog = wxGetApp().getMainDialog();
    EXPECT_EQ(dialog->GetSize(), wxSize(700, 500));
    ASSERT_TRUE(pumpUntil([&] { return dialog->IsShownOnScreen(); }));
    EXPECT_EQ(dialog->GetPosition(), wxPoint(40, 30));
    EXPECT_EQ(dialog->getDestCombo()->GetString(1), "/downloads/");
}

TEST_F(StartupTest, AConfigurationDirectoryThatCannotBeMadeEndsTheStart)
{
    writeFile(home / ".quarvel", "a file where the directory should be");
    LogCapture messages;
    EXPECT_FALSE(wxGetApp().initSettings());
    EXPECT_TRUE(messages.text.Contains("Failed to create configuration file " + wxString(configFile())));
}

TEST_F(StartupTest, TheProgramIgnoresItsArguments)
{
    // The real program, given arguments its toolkit would otherwise parse,
    // must start normally: write its configuration and open its window.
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
