// A picture of one window as the X server shows it, for tests and for the documentation.
#ifndef QUARVEL_TESTS_SCREENSHOT_H
#define QUARVEL_TESTS_SCREENSHOT_H

#include <string>

#include <wx/toplevel.h>

// Shows the window, waits until it is drawn and saves it as a PNG file
// (with imagemagick's import); false when that failed.
bool saveScreenshot(wxTopLevelWindow* window, const std::string& path);

#endif
