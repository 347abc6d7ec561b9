// Shows the program's windows for scripts/screenshot.sh and photographs them.
//
//   window_shots preferences OUTPUT LANGUAGE_DIR
//   window_shots job [--language LABEL LANGUAGE_DIR] OUTPUT_DIR SUFFIX DESTINATION FILE...
//
// Runs the program's start-up (configuration file under $HOME). The first form
// saves the Preferences dialog, opened over LANGUAGE_DIR, as OUTPUT. The second,
// in the language LABEL ("French (France) (fr_FR)") when given, adds the files, extracts them into DESTINATION and saves, into OUTPUT_DIR:
// main-window-during-jobSUFFIX.png once a tenth of the job or 1.5 s of it went by, main-windowSUFFIX.png
// after the job, and overwrite-questionSUFFIX.png from a second run of the
// same job, which it then cancels. Exits non-zero when a picture is missing.
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "window/QuestionDlgs.h"
#include "window/VoskSettingsDlg.h"
#include "window/quarvel.h"
#include "screenshot.h"

namespace
{
class WindowShotsApp : public MyApp
{
public:
    bool OnInit() override
    {
        SetAppName("quarvel");
        wxArrayString arguments;
        for (int i = 1; i < argc; ++i)
            arguments.Add(argv[i]);
        if (arguments.size() == 3 && arguments[0] == "preferences")
            return shootPreferences(arguments[1], arguments[2]);
        wxString language;
        wxString languageDir;
        if (arguments.size() > 4 && arguments[1] == "--language")
        {
            language = arguments[2];
            languageDir = arguments[3];
            arguments.RemoveAt(1, 3);
        }
        if (arguments.size() < 5 || arguments[0] != "job")
        {
            std::fprintf(stderr, "usage: window_shots preferences OUTPUT LANGUAGE_DIR\n"
                                 "       window_shots job [--language LABEL LANGUAGE_DIR] OUTPUT_DIR SUFFIX "
                                 "DESTINATION FILE...\n");
            return false;
        }
        arguments.RemoveAt(0);
        if (!initSettings())
            return false;
        if (!language.empty())
        {
            getCfg()->Language = language;
            getCfg()->LanguageDirectory = languageDir;
            getCfg()->update();
        }
        initLanguageSupport();
        // Before the window is made, so that its destination field shows the folder.
        getCfg()->DefaultDirectory = arguments[2];
        createMainDialog();
        output = arguments[0];
        suffix = arguments[1];
        arguments.RemoveAt(0, 3);
        getMainDialog()->addGivenPaths(arguments);
        timer.Bind(wxEVT_TIMER, &WindowShotsApp::onTimer, this);
        timer.Start(10);
        return true;
    }

    // The exit status: how many pictures are missing.
    int OnRun() override
    {
        if (!picturesTaken)
            MyApp::OnRun();
        return missing;
    }

private:
    // Takes the picture during the start; the event loop then does not run.
    bool shootPreferences(const wxString& output, const wxString& languageDir)
    {
        if (!initSettings())
            return false;
        getCfg()->LanguageDirectory = languageDir;
        getCfg()->update();
        initLanguageSupport();
        VoskSettingsDlg preferences(nullptr, wxGetApp().getCfg());
        preferences.InitDialog();  // what ShowModal would do first: fill the controls
        if (!saveScreenshot(&preferences, output.utf8_string()))
            ++missing;
        else
            std::printf("%s written\n", static_cast<const char*>(output.utf8_str()));
        picturesTaken = true;
        return true;
    }

    enum class Step
    {
        StartJob,
        DuringJob,
        AfterJob,
        Question,
        Cancelled
    };

    void shoot(wxTopLevelWindow* window, const wxString& name)
    {
        const wxString path = output + "/" + name + suffix + ".png";
        if (saveScreenshot(window, path.utf8_string()))
            std::printf("%s written\n", static_cast<const char*>(path.utf8_str()));
        else
            ++missing;
    }

    void pressExtract()
    {
        wxButton* extract = getMainDialog()->getExtractButton();
        wxCommandEvent click(wxEVT_BUTTON, extract->GetId());
        click.SetEventObject(extract);
        extract->GetEventHandler()->ProcessEvent(click);
    }

    static OverwriteDlg* shownQuestion()
    {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* question = dynamic_cast<OverwriteDlg*>(window); question && question->IsShownOnScreen())
                return question;
        return nullptr;
    }

    void onTimer(wxTimerEvent&)
    {
        if (busy)
            return;  // a picture is being taken, which runs the event loop
        busy = true;
        QuarvelDlg* window = getMainDialog();
        const wxGauge* gauge = window->getProgressGauge();
        switch (step)
        {
        case Step::StartJob:
            pressExtract();
            jobClock.Start();
            step = Step::DuringJob;
            break;
        case Step::DuringJob:
            // A tenth of the job, or a second and a half of it.
            if (window->isJobRunning() && gauge->GetValue() * 10 < gauge->GetRange() &&
                jobClock.Time() < 1500)
                break;
            if (window->isJobRunning())
                shoot(window, "main-window-during-job");
            else
                ++missing;  // the job was over before a picture could be taken
            step = Step::AfterJob;
            break;
        case Step::AfterJob:
            if (window->isJobRunning())
                break;
            shoot(window, "main-window");
            pressExtract();  // the same files again: every one of them exists
            step = Step::Question;
            break;
        case Step::Question:
            if (OverwriteDlg* question = shownQuestion())
            {
                shoot(question, "overwrite-question");
                question->EndModal(OverwriteDlg::ID_CANCEL_JOB);
                step = Step::Cancelled;
            }
            else if (!window->isJobRunning())
            {
                ++missing;  // no question came
                step = Step::Cancelled;
            }
            break;
        case Step::Cancelled:
            if (!window->isJobRunning())
            {
                timer.Stop();
                window->Destroy();
            }
            break;
        }
        busy = false;
    }

    wxTimer timer;
    wxStopWatch jobClock;
    Step step = Step::StartJob;
    bool busy = false;
    int missing = 0;
    bool picturesTaken = false;
    wxString output;
    wxString suffix;
};

wxAppConsole* createApp()
{
    return new WindowShotsApp;
}
wxAppInitializer appInitializer(createApp);
} // namespace

// The program's code finds the application through wxGetApp() as MyApp.
MyApp& wxGetApp()
{
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
