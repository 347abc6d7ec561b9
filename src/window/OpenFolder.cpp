// Shows a folder in the desktop's file manager.
#include "window/OpenFolder.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

bool openFolder(const wxString& folder)
{
    // The opener only starts: whether a file manager then shows the folder is the desktop's business.
    if (wxDirExists(folder) && wxLaunchDefaultApplication(folder))
        return true;
    wxLogError(_("Could not open the folder %s."), folder);
    return false;
}
