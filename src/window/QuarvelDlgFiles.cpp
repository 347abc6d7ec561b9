// The main window's list of archives: adding, dropping, dragging from the folder tree, removing.
#include "window/QuarvelDlg.h"

#include <algorithm>

#include <wx/busyinfo.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include "job/PrintableLine.h"
#include "window/OpenFolder.h"

namespace
{
// A path as the list shows it: absolute, without "." or "..", and without a
// trailing separator, so that one file is listed once however it was named.
wxString listedPath(const wxString& path)
{
    // Only dots and relative paths are resolved, the latter against the current directory.
    // Symbolic links are not followed, so a file reached through a link is listed apart from its
    // target.
    wxFileName name(path);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    wxString full = name.GetFullPath();
    // The length test keeps the root: "/data/in/" becomes "/data/in", but "/" stays as it is.
    if (full.length() > 1 && full.EndsWith(wxFILE_SEP_PATH))
        full.RemoveLast();
    return full;
}
} // namespace

wxDragResult FileDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult suggested)
{
    // The highlight is set once, on entry, from the same test that OnDragOver answers with, so
    // colour and cursor agree.
    dialog->showDropHighlight(dialog->acceptsDrops());
    return OnDragOver(x, y, suggested);
}

wxDragResult FileDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult)
{
    // Always a copy: a file manager told "moved" may remove what was dropped.
    return dialog->acceptsDrops() ? wxDragCopy : wxDragNone;
}

void FileDropTarget::OnLeave()
{
    dialog->showDropHighlight(false);
}

bool FileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths)
{
    // A drop need not be preceded by OnLeave, so the highlight is taken away here too, before a
    // refusal can return.
    dialog->showDropHighlight(false);
    if (!dialog->acceptsDrops())
        return false;
    dialog->dropFiles(paths);
    return true;
}

void QuarvelDlg::addFileColumn()
{
    // In report mode no row shows without a column. This one is as wide as the list is at the
    // moment of the call.
    fileList->InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, fileList->GetClientSize().GetWidth());
}

// Compares the text exactly, so the path must already have been through listedPath. Returns the
// row, or -1.
long QuarvelDlg::findFile(const wxString& path) const
{
    for (long i = 0; i < fileList->GetItemCount(); ++i)
        if (fileList->GetItemText(i) == path)
            return i;
    return -1;
}

// False means that the path was already listed. Whether it exists is for the caller to test first.
bool QuarvelDlg::addFile(const wxString& path)
{
    const wxString listed = listedPath(path);
    if (findFile(listed) != -1)
        return false;
    fileList->InsertItem(fileList->GetItemCount(), listed);
    return true;
}

void QuarvelDlg::dropFiles(const wxArrayString& paths)
{
    if (paths.empty())
        return;
    wxBusyCursor busy;
    // Rows of paths that were listed before. New rows go to the end, so these numbers stay right
    // during the loop. With a.zip and b.zip listed, dropping b.zip and c.zip puts c.zip in row 2
    // and leaves {1} here, so b.zip alone gets selected.
    std::vector<long> alreadyListed;
    {
        // Destroyed in reverse order at the end of this block: the notice closes, then the windows
        // are enabled again, both before offerArchiveFolder runs.
        wxWindowDisabler disableAll;
        wxBusyInfo info(_("Adding files, wait please..."));
        for (const wxString& path : paths)
            if ((wxFileExists(path) || wxDirExists(path)) && !addFile(path))
                alreadyListed.push_back(findFile(listedPath(path)));
    }
    offerArchiveFolder();
    if (alreadyListed.empty())
        return;
    // Listed once only: what was there already is shown instead.
    for (long i = 0; i < fileList->GetItemCount(); ++i)
        fileList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    for (long item : alreadyListed)
        fileList->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The first in the order of the drop, which need not be the topmost row.
    fileList->EnsureVisible(alreadyListed.front());
}

void QuarvelDlg::showDropHighlight(bool on)
{
    if (on)
    {
        // The selection colour, lightened so that the paths stay readable.
        const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        // Each channel is the mean of both colours: 255 and 55 give 155. Mixing starts from
        // listBackground, not from the current colour, so repeated calls do not drift.
        fileList->SetBackgroundColour(wxColour((listBackground.Red() + mark.Red()) / 2,
                                               (listBackground.Green() + mark.Green()) / 2,
                                               (listBackground.Blue() + mark.Blue()) / 2));
    }
    else
        fileList->SetBackgroundColour(listBackground);
    fileList->Refresh();
}

// Copies every row, selected or not. getSelectedFiles hands out this copy, so later changes to the
// list show there only after another call.
void QuarvelDlg::updateSelectedFiles()
{
    selectedFiles.clear();
    for (long i = 0; i < fileList->GetItemCount(); ++i)
        selectedFiles.Add(fileList->GetItemText(i, 0));
}

void QuarvelDlg::getSelectedFiles(wxArrayString* files) const
{
    *files = selectedFiles;
}

void QuarvelDlg::addGivenPaths(const wxArrayString& paths)
{
    for (const wxString& path : paths)
    {
        // Unlike dropFiles, this logs a missing path and passes over one already listed without
        // selecting it.
        if (wxFileExists(path) || wxDirExists(path))
            addFile(path);
        else
            appendLog(wxString::Format(_("'%s' is not added: there is no such file or folder."), printableLine(path)) +
                      "\n");
    }
    offerArchiveFolder();
}

void QuarvelDlg::onTreeBeginDrag(wxTreeEvent&)
{
    wxArrayString paths;
    dirTree->GetPaths(paths);
    wxFileDataObject data;
    wxString lastDirectory;
    for (const wxString& path : paths)
    {
        data.AddFile(path);
        // The parent folder of the path, also when the path is a folder. With several paths the
        // last one decides.
        lastDirectory = wxFileName(path).GetPath(wxPATH_GET_VOLUME);
    }
    wxDropSource source(data, fileList);
    // Returns only when the drag is over, so the local data object lives long enough. The result
    // is not looked at.
    source.DoDragDrop(wxDrag_CopyOnly);
    settings->DefaultSourceDirectory = lastDirectory;
}

void QuarvelDlg::removeSelectedFiles()
{
    long item;
    // The search starts from the top each time because deleting moves the later rows up: with rows
    // 1 and 3 selected, the old row 3 is row 2 after the first pass.
    while ((item = fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1)
        fileList->DeleteItem(item);
}

void QuarvelDlg::OnListKeyDown(wxListEvent& event)
{
    if (event.GetKeyCode() == WXK_DELETE)
        removeSelectedFiles();
    event.Skip();
}

// What is enabled is settled while the menu is built, so the selection must be final before this
// call.
std::unique_ptr<wxMenu> QuarvelDlg::makeFileListMenu() const
{
    auto menu = std::make_unique<wxMenu>();
    const bool selection = fileList->GetSelectedItemCount() > 0;
    menu->Append(ID_REMOVE_FILES, _("&Remove"))->Enable(selection);
    menu->Append(ID_CLEAR_FILES, _("C&lear"))->Enable(fileList->GetItemCount() > 0);
    menu->AppendSeparator();
    menu->Append(ID_OPEN_CONTAINING_FOLDER, _("&Open containing folder"))->Enable(selection);
    return menu;
}

void QuarvelDlg::onFileListMenu(wxContextMenuEvent& event)
{
    if (!settings || jobRunning)
        return;
    wxPoint where = event.GetPosition();
    // A menu opened from the keyboard has no position; the default is then passed on to PopupMenu
    // unchanged.
    if (where != wxDefaultPosition)
    {
        // A right click on an item that is not selected acts on that item alone.
        int flags = 0;
        // The event gives screen coordinates. HitTest wants them relative to the list, PopupMenu
        // relative to the dialog, hence two conversions.
        const long item = fileList->HitTest(fileList->ScreenToClient(where), flags);
        if (item != wxNOT_FOUND && !fileList->GetItemState(item, wxLIST_STATE_SELECTED))
        {
            for (long i = 0; i < fileList->GetItemCount(); ++i)
                fileList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
            fileList->SetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        }
        where = ScreenToClient(where);
    }
    std::unique_ptr<wxMenu> menu = makeFileListMenu();
    // Returns once the menu is closed and does not take ownership, so the menu may be freed at the
    // end of this method.
    PopupMenu(menu.get(), where);
}

void QuarvelDlg::onRemoveFiles(wxCommandEvent&)
{
    removeSelectedFiles();
}

void QuarvelDlg::onOpenContainingFolder(wxCommandEvent&)
{
    // Only the topmost selected row counts. For a listed folder such as "/data/in" this opens its
    // parent, "/data".
    const long item = fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (item != -1)
        openFolder(wxFileName(fileList->GetItemText(item)).GetPath());
}

void QuarvelDlg::onAddFiles(wxCommandEvent&)
{
    // Ctrl+O comes here without passing through the button, so disabling the button is not enough.
    if (!settings || jobRunning)
        return;
    // Pairs of description and patterns, split by "|". The '\0' turns off escaping in wxJoin, and
    // wxALL_FILES brings its own "|".
    const wxString wildcard = _("Archives") + "|" + wxJoin(FormatRegistry::archivePatterns(), ';', '\0') + "|" +
                              wxGetTranslation(wxALL_FILES);
    wxFileDialog chooser(this, _("Add archives"), settings->DefaultSourceDirectory, wxEmptyString, wildcard,
                         wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return;
    wxArrayString paths;
    chooser.GetPaths(paths);
    dropFiles(paths);
    if (!paths.empty())
        settings->DefaultSourceDirectory = wxFileName(paths[0]).GetPath();
}

void QuarvelDlg::onUpdateAddButton(wxUpdateUIEvent& event)
{
    event.Enable(settings && !jobRunning);
}

void QuarvelDlg::onClearFiles(wxCommandEvent&)
{
    // ClearAll removes the column along with the rows, so it has to be made anew.
    fileList->ClearAll();
    addFileColumn();
}

void QuarvelDlg::onUpdateClearButton(wxUpdateUIEvent& event)
{
    if (!settings)
        return;
    event.Enable(fileList->GetItemCount() > 0 && !jobRunning);
}

void QuarvelDlg::OnUpdateUIListFiles(wxUpdateUIEvent& event)
{
    event.Skip();
}
