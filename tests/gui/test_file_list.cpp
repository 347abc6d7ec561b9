// The main window's file list: dropping anywhere, no duplicates, keys, the context menu and the Add chooser.
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "main_window_fixture.h"

namespace
{
// Puts a stand-in for the desktop's opener first on the search path; it
// writes what it was given to a file.
class FakeOpener
{
public:
    FakeOpener()
    {
        // The script prints each argument on a line of its own, so a path wrongly split at a blank
        // would show up as two lines.
        writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + bin / "opened" + "'\n");
        run(bin.path(), "chmod +x xdg-open");
        // The value is copied at once, since getenv may return null and its pointer need not stay
        // valid after setenv.
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        // The old search path stays behind the new folder, so the shell and other tools are still
        // found.
        setenv("PATH", (bin.path() + ":" + savedPath).c_str(), 1);
    }
    // This body runs before the members are destroyed, so the search path has stopped naming bin
    // by the time bin goes.
    ~FakeOpener() { setenv("PATH", savedPath.c_str(), 1); }
    // What the opener received, once it ran.
    std::string opened()
    {
        // The opener is a process of its own and may finish later, hence the wait. If the file
        // never appears, the empty result fails the caller's comparison.
        pumpUntil([this] { return exists(bin / "opened"); });
        return exists(bin / "opened") ? readFile(bin / "opened") : "";
    }

private:
    TempDir bin;
    std::string savedPath;
};

// Deselects every row before selecting the given ones, so an empty list of items leaves nothing
// selected. The mask limits each change to the selected state.
void selectOnly(wxListCtrl* list, std::initializer_list<long> items)
{
    for (long i = 0; i < list->GetItemCount(); ++i)
        list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    for (long item : items)
        list->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// The search starts after the row it is given, so -1 includes row 0, and -1 coming back ends it.
// The rows come out in ascending order.
std::vector<long> selected(wxListCtrl* list)
{
    std::vector<long> items;
    for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        items.push_back(i);
    return items;
}
} // namespace

TEST_F(MainWindowTest, DroppedPathsAreListedOnceAndDeleteRemovesTheSelection)
{
    writeFile(src / "a.zip", "x");
    writeFile(src / "b.rar", "x");
    run(src.path(), "mkdir folder");
    // Four paths make two rows: gone.zip was never created, the second a.zip is a repeat, and the
    // folder loses its trailing slash.
    drop({src / "a.zip", src / "folder/", src / "gone.zip", src / "a.zip"});
    EXPECT_EQ(listed(), (std::vector<wxString>{src / "a.zip", src / "folder"}))
        << "missing paths are left out, a folder is one item, and a path dropped twice is listed once";

    // The same file under another spelling is still the same file; what was
    // listed already is shown selected.
    drop({src / "folder/../a.zip", src / "b.rar"});
    EXPECT_EQ(listed(), (std::vector<wxString>{src / "a.zip", src / "folder", src / "b.rar"}));
    // Only row 0, the a.zip named again, is selected; the newly added b.rar is not.
    EXPECT_EQ(selected(dialog->getFileList()), std::vector<long>{0});

    wxListCtrl* list = dialog->getFileList();
    selectOnly(list, {0, 1});
    for (int key : {int('A'), int(WXK_DELETE)})
    {
        // The event is built by hand and handled before ProcessEvent returns, so the list needs no
        // keyboard focus and can be checked right away.
        wxListEvent event(wxEVT_LIST_KEY_DOWN, list->GetId());
        event.m_code = key;
        list->GetEventHandler()->ProcessEvent(event);
    }
    EXPECT_EQ(listed(), std::vector<wxString>{src / "b.rar"}) << "Delete removes the selection, other keys nothing";

    click(dialog->getClearButton());
    EXPECT_EQ(list->GetItemCount(), 0);
    // Clearing must take the rows but keep the column; wxListCtrl's ClearAll would remove both.
    // The drop below shows that the list still works.
    EXPECT_EQ(list->GetColumnCount(), 1);
    drop({src / "a.zip"});
    EXPECT_EQ(listed(), std::vector<wxString>{src / "a.zip"});
}

// The window, the log and the destination field all take dropped files into
// the list: none of them takes them as text, and the list lights up meanwhile.
TEST_F(MainWindowTest, DropsAnywhereGoToTheListWithAHighlight)
{
    writeFile(src / "a.zip", "x");
    wxListCtrl* list = dialog->getFileList();
    const wxColour normal = list->GetBackgroundColour();
    dialog->getLogText()->ChangeValue("earlier lines\n");
    dialog->getDestCombo()->SetValue(out.path());  // set: no archive's folder is offered over it
    const wxString destinationText = dialog->getDestCombo()->GetValue();
    for (wxWindow* onto : {static_cast<wxWindow*>(dialog.get()), static_cast<wxWindow*>(dialog->getLogText()),
                           static_cast<wxWindow*>(dialog->getDestCombo())})
    {
        SCOPED_TRACE(onto->GetClassInfo()->GetClassName());
        // A control with another kind of drop target, or none, gives null here, and the assertion
        // ends the test before it is used.
        auto* target = dynamic_cast<FileDropTarget*>(onto->GetDropTarget());
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->OnEnter(10, 10, wxDragMove), wxDragCopy) << "a drop never moves the user's files";
        EXPECT_NE(list->GetBackgroundColour(), normal);
        target->OnLeave();
        EXPECT_EQ(list->GetBackgroundColour(), normal);

        // The first entry ended by leaving; this one ends in a drop, after which the colour must
        // be back to normal as well.
        target->OnEnter(10, 10, wxDragCopy);
        drop({src / "a.zip"}, onto);
        EXPECT_EQ(list->GetBackgroundColour(), normal);
        EXPECT_EQ(listed(), std::vector<wxString>{src / "a.zip"});
        EXPECT_EQ(dialog->getLogText()->GetValue(), "earlier lines\n");
        EXPECT_EQ(dialog->getDestCombo()->GetValue(), destinationText);
        // Each round drops the same file. Were it still listed, the next round would pass even if
        // its drop never arrived.
        click(dialog->getClearButton());
    }
}

TEST_F(MainWindowTest, DropsAreRefusedWhileAJobRuns)
{
    // The archive is this large so that the job is still running during the checks below.
    const std::string archive = archiveOfZeros("zip", src.path(), "big.bin", "300M");
    writeFile(src / "b.zip", "x");
    settings->DefaultDirectory = out.path();
    drop({archive});
    click(dialog->getExtractButton());
    ASSERT_TRUE(dialog->isJobRunning());
    auto* target = dynamic_cast<FileDropTarget*>(dialog->GetDropTarget());
    EXPECT_EQ(target->OnEnter(10, 10, wxDragCopy), wxDragNone);
    EXPECT_EQ(dialog->getFileList()->GetBackgroundColour(), dialog->getFileList()->GetDefaultAttributes().colBg);
    wxArrayString more;
    more.Add(src / "b.zip");
    // The drop is delivered although OnEnter refused it, so OnDropFiles has to refuse by itself.
    EXPECT_FALSE(target->OnDropFiles(0, 0, more));
    EXPECT_EQ(listed(), std::vector<wxString>{archive});
    // During a job this button cancels it; the test then waits until the job has ended.
    click(dialog->getExtractButton());
    ASSERT_TRUE(pumpUntil([this] { return !dialog->isJobRunning(); }));
}

TEST_F(MainWindowTest, ContextMenuRemovesClearsAndOpensTheContainingFolder)
{
    run(src.path(), "mkdir -p 'with space/inner'");
    writeFile(src / "with space/a.zip", "x");
    writeFile(src / "b.zip", "x");
    drop({src / "with space/a.zip", src / "b.zip", src / "with space/inner"});
    wxListCtrl* list = dialog->getFileList();
    // Sends the command straight to the window without showing a menu, so whether the item is
    // enabled has to be checked separately.
    auto choose = [&](int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        dialog->GetEventHandler()->ProcessEvent(event);
    };
    // The menu is requested anew on each call, so the answer reflects the selection at that
    // moment.
    auto enabled = [&](int id) { return dialog->makeFileListMenu()->IsEnabled(id); };

    selectOnly(list, {});
    EXPECT_FALSE(enabled(QuarvelDlg::ID_REMOVE_FILES));
    EXPECT_FALSE(enabled(QuarvelDlg::ID_OPEN_CONTAINING_FOLDER));
    // Clearing depends on there being rows, not on a selection.
    EXPECT_TRUE(enabled(QuarvelDlg::ID_CLEAR_FILES));

    {
        FakeOpener opener;
        selectOnly(list, {0});
        ASSERT_TRUE(enabled(QuarvelDlg::ID_OPEN_CONTAINING_FOLDER));
        choose(QuarvelDlg::ID_OPEN_CONTAINING_FOLDER);
        // The line break comes from the script's printf and is not part of the folder's name.
        EXPECT_EQ(opener.opened(), src / "with space\n") << "the file's folder, as one argument";
    }
    {
        FakeOpener opener;
        selectOnly(list, {2});
        choose(QuarvelDlg::ID_OPEN_CONTAINING_FOLDER);
        // Row 2 is "with space/inner", so its parent is the same folder as for row 0.
        EXPECT_EQ(opener.opened(), src / "with space\n") << "a listed folder opens its parent";
    }
    {
        // No opener on the search path: the user is told.
        const std::string savedPath = std::getenv("PATH");
        setenv("PATH", "/nonexistent", 1);
        LogCapture messages;
        selectOnly(list, {1});
        choose(QuarvelDlg::ID_OPEN_CONTAINING_FOLDER);
        // Restored before the check, so that later steps find their programs whatever its outcome.
        setenv("PATH", savedPath.c_str(), 1);
        // The temporary folder's path ends in a slash, which the message leaves out, so the last
        // character is cut off.
        EXPECT_TRUE(messages.text.Contains("Could not open the folder " + wxString(src.path().substr(0, src.path().size() - 1))))
            << messages.text;
    }

    // Two rows that are not neighbours: once row 0 is gone, the old row 2 is row 1, so removal
    // must allow for the shift.
    selectOnly(list, {0, 2});
    ASSERT_TRUE(enabled(QuarvelDlg::ID_REMOVE_FILES));
    choose(QuarvelDlg::ID_REMOVE_FILES);
    EXPECT_EQ(listed(), std::vector<wxString>{src / "b.zip"});
    choose(QuarvelDlg::ID_CLEAR_FILES);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_FALSE(enabled(QuarvelDlg::ID_CLEAR_FILES));
}

// The desktop's own chooser, driven from the keyboard: the location field
// (Ctrl+L) takes the file's path, Enter picks it.
TEST_F(MainWindowTest, AddButtonAndCtrlOOpenAChooserForArchives)
{
    run(src.path(), "mkdir more");
    writeFile(src / "a.zip", "x");
    writeFile(src / "more/b.rar", "x");
    settings->DefaultSourceDirectory = src / "more";
    wxUIActionSimulator keyboard;
    // A modal chooser does not return until it is closed, so the keys come from a timer that fires
    // inside its event loop. The timer has to be started before open() is called.
    auto pick = [&](const std::string& path, const std::function<void()>& open) {
        wxTimer type;
        type.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            keyboard.Char('l', wxMOD_CONTROL);
            keyboard.Text(path.c_str());
            wxMilliSleep(200);
            keyboard.Char(WXK_RETURN);
        });
        // The delay gives the chooser time to appear and take the keyboard.
        type.StartOnce(1000);
        open();
    };
    pick(src / "a.zip", [&] { click(dialog->getAddButton()); });
    EXPECT_EQ(listed(), std::vector<wxString>{src / "a.zip"});
    // It began as the "more" folder, so this value can only come from the pick. BeforeLast drops
    // the trailing slash.
    EXPECT_EQ(settings->DefaultSourceDirectory, wxString(src.path()).BeforeLast('/')) << "the next chooser starts there";

    dialog->Raise();
    dialog->getFileList()->SetFocus();
    pick(src / "more/b.rar", [&] {
        keyboard.Char('o', wxMOD_CONTROL);
        // The key press returns before the chooser opens. Pumping events here lets it open and
        // keeps pick's local timer alive until the file is listed.
        pumpUntil([&] { return listed().size() == 2; });
    });
    EXPECT_EQ(listed(), (std::vector<wxString>{src / "a.zip", src / "more/b.rar"}));
}

// A row names a file on disk: F2 does not turn it into an editor.
TEST_F(MainWindowTest, RowsAreNotEditableInPlace)
{
    writeFile(src / "a.zip", "x");
    drop({src / "a.zip"});
    wxListCtrl* list = dialog->getFileList();
    selectOnly(list, {0});
    list->SetFocus();
    // The focus may be nowhere for a moment, or on a child window of the list, so both cases are
    // allowed for.
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() && list->IsDescendant(wxWindow::FindFocus()); }));
    wxUIActionSimulator keys;
    keys.Char(WXK_F2);
    // That no editor opens cannot be waited for, so events are handled for 300 ms to give F2 its
    // chance.
    const wxLongLong until = wxGetLocalTimeMillis() + 300;
    pumpUntil([&] { return wxGetLocalTimeMillis() > until; });
    EXPECT_EQ(list->GetEditControl(), nullptr);
}
