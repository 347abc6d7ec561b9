// A picture of one window as the X server shows it, for tests and for the documentation.
#include "screenshot.h"

#include <cstdlib>

#include <wx/app.h>
#include <wx/time.h>

bool saveScreenshot(wxTopLevelWindow* window, const std::string& path)
{
    window->Show();
    window->Raise();
    const wxLongLong deadline = wxGetLocalTimeMillis() + 10000;
    while (!window->IsShownOnScreen() && wxGetLocalTimeMillis() < deadline)
    {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    window->Update();
    // A few rounds for the window manager's and the toolkit's drawing to settle.
    for (int i = 0; i < 20; ++i)
    {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        wxMilliSleep(10);
    }
    // GTK 3 cannot read a window back through a device context: the X server's picture is taken.
    const wxRect rect = window->GetScreenRect();
    const std::string command = wxString::Format("import -window root -crop %dx%d+%d+%d '%s'", rect.width, rect.height,
                                                 rect.x, rect.y, wxString::FromUTF8(path))
                                    .utf8_string();
    return std::system(command.c_str()) == 0;
}
