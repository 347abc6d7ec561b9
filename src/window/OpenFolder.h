// Shows a folder in the desktop's file manager.
#ifndef QUARVEL_OPENFOLDER_H
#define QUARVEL_OPENFOLDER_H

#include <wx/string.h>

// Hands the folder to the desktop's standard opener (xdg-open), never to a
// shell; tells the user and returns false when that cannot be done.
bool openFolder(const wxString& folder);

#endif
