// GUI test entry point: the toolkit runs with the test application, without its start-up window.
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/time.h>
#include <wx/timer.h>

#include "gui_support.h"
#include "window/quarvel.h"

namespace
{
// The program's application class, with a fresh settings record instead of
// the configuration file and no window of its own.
class TestApp : public MyApp
{
public:
    bool OnInit() override
    {
        SetAppName("quarvel");  // the program's configuration directory, not the test binary's
        setSettings(std::make_unique<wxMorvantaCfg>());
        return true;
    }
};
} // namespace

// What wxIMPLEMENT_APP_NO_MAIN does, but with wxGetApp() keeping the program's type.
namespace
{
wxAppConsole* createTestApp()
{
    return new TestApp;
}
wxAppInitializer testAppInitializer(createTestApp);
} // namespace

MyApp& wxGetApp()
{
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

void click(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void refreshUpdateUI(wxWindow* window)
{
    window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
}

bool pumpUntil(const std::function<bool()>& done)
{
    const wxLongLong deadline = wxGetLocalTimeMillis() + 60000;
    while (!done())
    {
        if (wxGetLocalTimeMillis() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        wxMilliSleep(1);
    }
    return true;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
        return 2;
    if (!wxTheApp->CallOnInit())
        return 2;
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

int showModalThen(wxDialog& dialog, const std::function<void()>& then)
{
    wxTimer giveUp;
    giveUp.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (dialog.IsModal())
            dialog.EndModal(wxID_NONE);
    });
    giveUp.StartOnce(10000);
    dialog.CallAfter([&] {
        dialog.Raise();
        dialog.SetFocus();
        then();
    });
    return dialog.ShowModal();
}
