// Window tests of layout in any language: every control gets the room it asks for, and a picture of the window.
#ifndef QUARVEL_TESTS_LAYOUT_CHECK_H
#define QUARVEL_TESTS_LAYOUT_CHECK_H

#include <string>

#include <wx/toplevel.h>

// Fails the current test for every shown control, at any depth, that was given
// less than its best size (a clipped label, a button shrunk to an empty box) or
// that overlaps a sibling. Controls whose contents scroll are checked for
// overlap only.
void expectEveryControlFits(wxWindow* window);
// The main window and the Preferences dialog, each photographed into the
// build's screenshot directory as NAME-LANGUAGE.png and checked at the size it
// opens with and at its minimum size.
void expectBothWindowsFit(wxTopLevelWindow* mainWindow, const std::string& language);

#endif
