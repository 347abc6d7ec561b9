// The program's own icon, for its windows and its about box.
#ifndef QUARVEL_PROGRAMICON_H
#define QUARVEL_PROGRAMICON_H

#include <wx/iconbndl.h>
#include <wx/string.h>

// Where the scalable icon lies for the running program: below the prefix it
// runs from (an installation, or the build tree, which mirrors that place).
wxString programIconPath();
// The icon drawn at the sizes window managers and the about box ask for;
// empty when the file is missing or unreadable.
wxIconBundle programIcons();

#endif
