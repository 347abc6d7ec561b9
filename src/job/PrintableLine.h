// How a line of a job's log is shown: on the terminal by quarvel-cli, in the window's log.
#ifndef QUARVEL_PRINTABLELINE_H
#define QUARVEL_PRINTABLELINE_H

#include <wx/string.h>

// The line with every character escaped that would act instead of show:
// control characters (\n, \e, \x7f, C1 controls such as \u009b), line and
// paragraph separators, direction overrides, code points no UTF-8 can carry,
// and a file name's bytes that are no UTF-8 (\xff). Names in a line come from
// archives and file systems, so they may hold any of these; shown raw they
// could retitle or clear a terminal or forge lines of the log. The result is
// always one line.
wxString printableLine(const wxString& line);

#endif
