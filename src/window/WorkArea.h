// Keeps windows inside the part of the screen that panels leave free.
#ifndef QUARVEL_WORKAREA_H
#define QUARVEL_WORKAREA_H

#include <wx/gdicmn.h>
#include <wx/toplevel.h>

// The work area of the display the window is on.
wxRect workAreaOf(const wxWindow* window);
// Shrinks the window and its minimum size to the area where they are larger,
// and brings it inside; a window smaller than the area keeps its size.
void fitToWorkArea(wxTopLevelWindow* window, const wxRect& area);

#endif
