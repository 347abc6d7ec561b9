// Keeps windows inside the part of the screen that panels leave free.
#include "window/WorkArea.h"

#include <algorithm>

#include <wx/display.h>

wxRect workAreaOf(const wxWindow* window)
{
    const int index = wxDisplay::GetFromWindow(window);
    return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

void fitToWorkArea(wxTopLevelWindow* window, const wxRect& area)
{
    // A large font or scale asks for more than the screen has: the window
    // takes what there is and its contents squeeze or scroll.
    wxSize minimum = window->GetMinSize();
    minimum.DecToIfSpecified(area.GetSize());
    window->SetMinSize(minimum);
    wxSize size = window->GetSize();
    size.DecTo(area.GetSize());
    window->SetSize(size);
    wxPoint place = window->GetPosition();
    place.x = std::max(area.x, std::min(place.x, area.GetRight() + 1 - size.x));
    place.y = std::max(area.y, std::min(place.y, area.GetBottom() + 1 - size.y));
    window->Move(place);
}
