// Window tests of layout in any language: every control gets the room it asks for, and a picture of the window.
#include "layout_check.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dirctrl.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/time.h>
#include <wx/treectrl.h>

#include "window/VoskSettingsDlg.h"
#include "window/quarvel.h"
#include "screenshot.h"

namespace
{
// Names a control in a failure message by its class and label, such as wxButton 'Close', since the
// checks visit the controls without knowing them by name.
std::string describe(wxWindow* control)
{
    return (control->GetClassInfo()->GetClassName() + (" '" + control->GetLabel() + "'")).utf8_string();
}

// Lists, trees and multi-line texts show what does not fit through their scroll bars.
bool scrolls(wxWindow* control)
{
    // A best size says little about these, so the caller skips only their size check; their
    // overlap with siblings still counts. A single-line text control is not among them and must
    // fit.
    return control->IsKindOf(wxCLASSINFO(wxListCtrl)) || control->IsKindOf(wxCLASSINFO(wxTreeCtrl)) ||
           control->IsKindOf(wxCLASSINFO(wxGenericDirCtrl)) ||
           (control->IsKindOf(wxCLASSINFO(wxTextCtrl)) && control->HasFlag(wxTE_MULTILINE));
}
} // namespace

// Works on one level of children and calls itself for each panel, so a failure deep in the window
// is reported with the control's own label. It uses EXPECT only, so one clipped label does not
// hide the others.
void expectEveryControlFits(wxWindow* window)
{
    // Hidden children may have no laid-out size yet, and a dialog is a child of its parent window
    // without lying inside it, so both are left out.
    std::vector<wxWindow*> controls;
    for (wxWindow* child : window->GetChildren())
        if (child->IsShown() && !child->IsTopLevel())
            controls.push_back(child);
    for (size_t i = 0; i < controls.size(); ++i)
    {
        wxWindow* control = controls[i];
        const wxSize given = control->GetSize();
        const wxSize best = control->GetBestSize();
        // A panel's own need is that of what it holds, which is checked below.
        const bool panel = !control->IsKindOf(wxCLASSINFO(wxControl));
        if (!scrolls(control) && !panel)
        {
            EXPECT_GE(given.x, best.x) << describe(control) << " is " << given.x << " wide, needs " << best.x;
            EXPECT_GE(given.y, best.y) << describe(control) << " is " << given.y << " high, needs " << best.y;
        }
        // A group box holds its members by design.
        if (control->IsKindOf(wxCLASSINFO(wxStaticBox)))
            continue;
        // Starting after i compares each pair once and never a control with itself.
        for (size_t j = i + 1; j < controls.size(); ++j)
        {
            if (controls[j]->IsKindOf(wxCLASSINFO(wxStaticBox)))
                continue;
            EXPECT_FALSE(control->GetRect().Intersects(controls[j]->GetRect()))
                << describe(control) << " overlaps " << describe(controls[j]);
        }
        if (panel)
            expectEveryControlFits(control);
    }
}

void expectBothWindowsFit(wxTopLevelWindow* mainWindow, const std::string& language)
{
    // The pictures are written by an external command into this directory, so it has to exist
    // first.
    wxFileName::Mkdir(QUARVEL_SCREENSHOT_DIR, 0777, wxPATH_MKDIR_FULL);
    // The dialog is not run modally, so InitDialog is called by hand to fill its controls before
    // they are measured.
    VoskSettingsDlg preferences(mainWindow, wxGetApp().getCfg());
    preferences.InitDialog();
    const struct
    {
        wxTopLevelWindow* window;
        const char* name;
    } windows[] = {{mainWindow, "main-window"}, {&preferences, "preferences"}};
    for (const auto& [window, name] : windows)
    {
        SCOPED_TRACE(std::string(name) + " in " + language);
        const std::string picture = std::string(QUARVEL_SCREENSHOT_DIR) + "/" + name + "-" + language + ".png";
        EXPECT_TRUE(saveScreenshot(window, picture)) << picture;
        expectEveryControlFits(window);
        const wxSize opened = window->GetSize();
        // Asks for less than the window may have, so that it ends up at its minimum. The change
        // may arrive later through the event loop, hence the wait, which is bounded to ten seconds
        // so that the comparison below reports a window that stays at 1x1.
        window->SetSize(1, 1);
        const wxLongLong deadline = wxGetLocalTimeMillis() + 10000;
        while (window->GetSize() == wxSize(1, 1) && wxGetLocalTimeMillis() < deadline)
            wxTheApp->Yield(true);
        EXPECT_EQ(window->GetSize(), window->GetMinSize());
        // Places the controls for the new size now, before they are measured again.
        window->Layout();
        {
            SCOPED_TRACE("at its minimum size");
            expectEveryControlFits(window);
        }
        window->SetSize(opened);
        if (window == &preferences)
            window->Hide();
    }
}
