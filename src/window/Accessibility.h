// Names and tooltips for controls whose text does not say what they are, as screen readers read them.
#ifndef QUARVEL_ACCESSIBILITY_H
#define QUARVEL_ACCESSIBILITY_H

#include <wx/string.h>
#include <wx/window.h>

// Gives the control a tooltip and the name assistive technologies read for it.
void describeControl(wxWindow* control, const wxString& name, const wxString& tooltip);
// The name assistive technologies read for the control; empty when it has none.
wxString accessibleName(wxWindow* control);

#endif
