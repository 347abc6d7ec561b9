// The program's own icon, for its windows and its about box.
#include "window/ProgramIcon.h"

#include <wx/bmpbndl.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

wxString programIconPath()
{
    wxFileName path(wxStandardPaths::Get().GetExecutablePath());
    path.RemoveLastDir();
    path.AppendDir("share");
    path.AppendDir("icons");
    path.AppendDir("hicolor");
    path.AppendDir("scalable");
    path.AppendDir("apps");
    path.SetFullName("quarvel.svg");
    return path.GetFullPath();
}

wxIconBundle programIcons()
{
    wxIconBundle icons;
    const wxString path = programIconPath();
    if (!wxFileExists(path))
        return icons;
    wxLogNull quiet;  // a window without its icon is not worth a message box
    const wxBitmapBundle drawing = wxBitmapBundle::FromSVGFile(path, wxSize(256, 256));
    if (!drawing.IsOk())
        return icons;
    for (const int size : {16, 32, 48, 64, 128, 256})
    {
        const wxBitmap bitmap = drawing.GetBitmap(wxSize(size, size));
        if (!bitmap.IsOk())
            continue;
        wxIcon icon;
        icon.CopyFromBitmap(bitmap);
        icons.AddIcon(icon);
    }
    return icons;
}
