// The main window's behaviour and the worker thread that runs one extraction job.
#include "QuarvelDlg.h"

#include <wx/busyinfo.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/utils.h>

#include "PrintableLine.h"
#include "ProgramIcon.h"
#include "QuestionDlgs.h"
#include "VoskSettingsDlg.h"
#include "quarvel.h"

// ---------------------------------------------------------------- worker thread

wxMorvantaThread::wxMorvantaThread(QuarvelDlg* dialog, wxMorvantaCfg* settings)
    : wxThread(wxTHREAD_DETACHED), dialog(dialog), settings(settings), relayLink(std::make_shared<Relay>())
{
    // The thread is detached and deletes itself, so the window reaches it through this shared
    // record, whose pointer Entry clears under the lock.
    relayLink->thread = this;
    Bind(wxEVT_COMMAND_MYTHREAD_CANCEL, &wxMorvantaThread::OnThreadCancel, this);
}

wxMorvantaThread::~wxMorvantaThread() = default;

// Runs the job on the worker: builds the engine, extracts the files, posts the closing lines, then
// takes the engine and the relay down in an order that lets a cancel arrive at any step.
wxThread::ExitCode wxMorvantaThread::Entry()
{
    {
        // The lock covers the pointer because OnThreadCancel reads it from the window's thread.
        wxMutexLocker lock(engineLock);
        if (!engine)
            engine = std::make_unique<wxMorvanta>(settings, dialog);
    }
    wxArrayString files;
    dialog->getSelectedFiles(&files);
    // Runs without engineLock; holding it here would block a cancel request until the job was
    // over.
    engine->extractFiles(files, wxEmptyString, 0, 100);

    const wxString counts = engine->archiveCountLine();
    if (!counts.empty())
    {
        // wxQueueEvent takes ownership of the event, so it is allocated here and not deleted.
        auto* line = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
        line->SetString(counts);
        line->SetInt(JOB_SUMMARY);
        wxQueueEvent(dialog, line);
    }
    auto* summary = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    summary->SetString(wxMorvanta::summaryLine(engine->beingCancelled(), engine->getErrorCount()));
    summary->SetInt(JOB_LOG_LINE);  // the gauge returns to 0 at the completion
    wxQueueEvent(dialog, summary);
    {
        // Released before the relay's lock is taken. requestCancel holds the relay's lock while
        // OnThreadCancel takes this one, so nesting them here in the other order could deadlock.
        wxMutexLocker lock(engineLock);
        engine.reset();
    }
    // Held to the end of the function, so requestCancel sees either a live thread or null. The
    // completion is queued before finished is set: once waitForJobToEnd returns, the worker posts
    // nothing more to the window.
    wxMutexLocker lock(relayLink->lock);
    relayLink->thread = nullptr;
    wxQueueEvent(dialog, new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_COMPLETED));
    relayLink->finished = true;
    relayLink->ended.Broadcast();
    return 0;
}

// Runs on the thread that calls ProcessEvent, which is the window's. engineLock stays held during
// the call, so Entry cannot delete the engine meanwhile.
void wxMorvantaThread::OnThreadCancel(wxThreadEvent&)
{
    wxMutexLocker lock(engineLock);
    if (!engine)
        return;
    // Handled at once rather than queued: a queued event could still be
    // waiting when the worker deletes the engine.
    wxThreadEvent request(wxEVT_COMMAND_MYTHREAD_CANCEL);
    engine->ProcessEvent(request);
}

// ---------------------------------------------------------------- main window

QuarvelDlg::QuarvelDlg(wxWindow* parent)
    : QuarvelDlgWFB(parent, wxID_ANY, _("Quarvel"), wxDefaultPosition, wxSize(900, 600),
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX),
      jobThread(nullptr),
      settings(nullptr),
      jobRunning(false),
      closeWhenJobEnds(false)
{
    selectedFiles.clear();
    recentDirs.clear();
    const wxIconBundle icons = programIcons();
    if (!icons.IsEmpty())
        SetIcons(icons);
    auto* app = dynamic_cast<MyApp*>(wxApp::GetInstance());
    if (!app || !app->getCfg())
    {
        // Without the settings record nothing here can work: leave the window inert.
        wxLogMessage(_("The application hasn't be initialized properly!"));
        for (wxWindow* child : GetChildren())
            child->Disable();
        // settings stays null and the handlers below are not bound; the button update handlers,
        // OnSizeDialog and close test for that null.
        return;
    }
    settings = app->getCfg();

    dirTreeCheck->SetValue(settings->ShowDirBrowser);
    dirTree->SetPath(settings->DefaultSourceDirectory);
    dirTree->Show(settings->ShowDirBrowser);

    // Must come before initializeDestDir, which fills the combo from this list.
    recentDirs = settings->RecentDirectories;
    initializeDestDir();

    fileList->DragAcceptFiles(true);
    fileList->Bind(wxEVT_DROP_FILES, &QuarvelDlg::OnDropFiles, this);
    addFileColumn();

    // The worker queues these events and the event loop delivers them on the window's thread, so
    // the handlers may touch controls.
    Bind(wxEVT_COMMAND_MYTHREAD_COMPLETED, &QuarvelDlg::OnThreadCompletion, this);
    Bind(wxEVT_COMMAND_MYTHREAD_UPDATE, &QuarvelDlg::OnThreadUpdate, this);
    Bind(wxEVT_CLOSE_WINDOW, &QuarvelDlg::OnCloseDialog, this);
    Bind(wxEVT_IDLE, &QuarvelDlg::OnIdle, this);
}

QuarvelDlg::~QuarvelDlg() = default;

void QuarvelDlg::addFileColumn()
{
    fileList->InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, fileList->GetClientSize().GetWidth());
}

void QuarvelDlg::initializeDestDir()
{
    // The combo must already hold its fixed entries, the default directory first and "Browse ..."
    // last. Inserting at the last index pushes "Browse ..." down: with two entries, two
    // directories land at 1 and 2 and "Browse ..." ends at 3.
    unsigned int index = destCombo->GetCount() - 1;
    for (const wxString& dir : recentDirs)
        destCombo->Insert(dir, index++);
    const int found = destCombo->FindString(settings->DefaultDirectory, false);
    // Entry 0 stands for the default directory, so it is the choice when no default is set or the
    // list does not hold it.
    destCombo->SetSelection(found == wxNOT_FOUND || settings->DefaultDirectory.empty() ? 0 : found);
}

void QuarvelDlg::addFile(const wxString& path)
{
    const long count = fileList->GetItemCount();
    fileList->InsertItem(count > 0 ? count - 1 : 0, path);
}

// Takes a snapshot of the list control on the window's thread, for the worker to read through
// getSelectedFiles.
void QuarvelDlg::updateSelectedFiles()
{
    selectedFiles.clear();
    for (long i = 0; i < fileList->GetItemCount(); ++i)
        selectedFiles.Add(fileList->GetItemText(i, 0));
}

// Called from the worker, which must not touch the list control. The snapshot does not change
// during a job, because extractFiles turns into a cancel before it would take a new one.
void QuarvelDlg::getSelectedFiles(wxArrayString* files) const
{
    *files = selectedFiles;
}

void QuarvelDlg::OnDropFiles(wxDropFilesEvent& event)
{
    if (event.GetNumberOfFiles() <= 0)
        return;
    wxBusyCursor busy;
    wxWindowDisabler disableAll;
    wxBusyInfo info(_("Adding files, wait please..."));
    // The array of names belongs to the event; wxArrayString makes its own copies.
    addPaths(wxArrayString(event.GetNumberOfFiles(), event.GetFiles()));
}

// Appends the paths that exist and returns the others for the caller to report. A path that is
// already listed is added again.
wxArrayString QuarvelDlg::addPaths(const wxArrayString& paths)
{
    wxArrayString missing;
    for (const wxString& path : paths)
    {
        if (wxFileExists(path) || wxDirExists(path))
            fileList->InsertItem(fileList->GetItemCount(), path);
        else
            missing.Add(path);
    }
    return missing;
}

void QuarvelDlg::addGivenPaths(const wxArrayString& paths)
{
    for (const wxString& path : addPaths(paths))
        appendLog(wxString::Format(_("'%s' is not added: there is no such file or folder."), printableLine(path)) +
                  "\n");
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
        // The parent of the last path wins: /data/in/a.zip gives /data/in.
        lastDirectory = wxFileName(path).GetPath(wxPATH_GET_VOLUME);
    }
    wxDropSource source(data, fileList);
    // Copy only, so a drop cannot move the originals. The call returns when the drag is over,
    // which is why data can be a local.
    source.DoDragDrop(wxDrag_CopyOnly);
    settings->DefaultSourceDirectory = lastDirectory;
}

void QuarvelDlg::OnListKeyDown(wxListEvent& event)
{
    if (event.GetKeyCode() == WXK_DELETE)
    {
        long item;
        // Deleting an item shifts the indexes after it, so each search starts again from the top.
        while ((item = fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1)
            fileList->DeleteItem(item);
    }
    event.Skip();
}

void QuarvelDlg::onClearFiles(wxCommandEvent&)
{
    // ClearAll removes the columns along with the items, so the single column has to be put back.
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

void QuarvelDlg::OnUpdateUIExtract(wxUpdateUIEvent& event)
{
    if (!settings)
        return;
    // Entry 0 is a usable destination only when a default directory is set. A running job is not
    // tested for, because the same button then serves as Cancel.
    event.Enable(fileList->GetItemCount() > 0 &&
                 (destCombo->GetSelection() != 0 || !settings->DefaultDirectory.empty()));
}

void QuarvelDlg::onUpdateDefaultButton(wxUpdateUIEvent& event)
{
    if (!settings)
        return;
    const int selection = destCombo->GetSelection();
    // Cast before subtracting, as GetCount is unsigned and selection can be negative.
    const int browse = static_cast<int>(destCombo->GetCount()) - 1;
    // "Browse ..." is a command, not a directory: it never becomes the default.
    event.Enable(destCombo->GetCount() > 2 && selection > 0 && selection != browse && !jobRunning &&
                 destCombo->GetString(selection) != settings->DefaultDirectory);
}

void QuarvelDlg::onSetDefault(wxCommandEvent&)
{
    // onUpdateDefaultButton enables the button only for a real directory, so the selection is
    // neither entry 0 nor "Browse ...".
    settings->setDefaultOutputDir(destCombo->GetString(destCombo->GetSelection()));
}

void QuarvelDlg::onDestDirSelected(wxCommandEvent&)
{
    const int browse = static_cast<int>(destCombo->GetCount()) - 1;
    // Picking a listed directory needs no action here; extractFiles reads the selection when a job
    // starts.
    if (destCombo->GetSelection() != browse)
        return;
    wxDirDialog chooser(this, _("Choose or create a directory for output"), wxEmptyString, wxDD_DEFAULT_STYLE);
    if (chooser.ShowModal() != wxID_OK)
        return;
    wxString dir = chooser.GetPath();
    // One spelling with a trailing separator, so that the search below finds a directory added
    // earlier: /tmp/out becomes /tmp/out/.
    if (!dir.EndsWith(wxFILE_SEP_PATH))
        dir += wxFILE_SEP_PATH;
    settings->currentOutputDir = dir;
    const int found = destCombo->FindString(dir, false);
    if (found != wxNOT_FOUND)
    {
        destCombo->SetSelection(found);
        return;
    }
    recentDirs.Add(dir);
    settings->RecentDirectories = recentDirs;
    // The new entry takes the index "Browse ..." had and pushes it one down. With "Browse ..." at
    // 3, the directory is now at 3, which is the index selected next.
    destCombo->Insert(dir, browse);
    destCombo->SetSelection(browse);
}

// Asks the running job to stop and returns without waiting; the window learns of the end from the
// completion event.
void QuarvelDlg::requestCancel()
{
    if (!jobRelay)
        return;
    extractButton->SetLabel(_("Cancelling ..."));
    // Entry needs this lock to clear the pointer and finish, so the thread cannot delete itself
    // during the call. A null pointer means the job is already ending.
    wxMutexLocker lock(jobRelay->lock);
    if (jobRelay->thread)
    {
        wxThreadEvent request(wxEVT_COMMAND_MYTHREAD_CANCEL);
        jobRelay->thread->ProcessEvent(request);
    }
}

// Blocks the window's thread, so no queued event is handled until the worker is done.
void QuarvelDlg::waitForJobToEnd()
{
    if (!jobRelay)
        return;
    wxMutexLocker lock(jobRelay->lock);
    // The flag is tested in a loop because the worker may have finished before the wait began, and
    // a wait can wake without a signal. Wait releases the lock, which lets Entry take it.
    while (!jobRelay->finished)
        jobRelay->ended.Wait();
}

void QuarvelDlg::extractFiles(wxCommandEvent&)
{
    // One button starts and cancels, so a click during a job is a cancel request.
    if (jobRunning)
    {
        requestCancel();
        return;
    }
    // Must precede the start of the thread, which reads the snapshot instead of the control.
    updateSelectedFiles();
    const wxString dest = destCombo->GetSelection() == 0 ? settings->DefaultDirectory
                                                         : destCombo->GetString(destCombo->GetSelection());
    if (!wxDirExists(dest))
    {
        // The text goes in as an argument, so a percent sign in a directory name is not taken for
        // a format.
        wxLogMessage("%s", _("The selected output directory ") + dest + _(" doesn't exist!"));
        afterThreadFinished();
        return;
    }
    settings->currentOutputDir = dest;
    // Kept apart from the combo, whose selection may change after the job while the folder button
    // still has to open this one.
    jobDestination = dest;
    // Each job's log and status start afresh.
    logText->Clear();
    pendingLog.clear();
    jobSummary.clear();
    statusText->SetLabel(wxEmptyString);
    openFolderButton->Hide();
    Layout();
    jobStarted = wxGetLocalTimeMillis();
    beforeThreadStarted();
    progressGauge->SetRange(100);

    jobThread = new wxMorvantaThread(this, settings);  // detached: deletes itself when its job ends
    // Taken before Run: once started, the thread may delete itself at any moment, so jobThread is
    // not dereferenced after a successful start.
    jobRelay = jobThread->relay();
    if (jobThread->Run() != wxTHREAD_NO_ERROR)
    {
        wxLogError(_("Can't create the thread!"));
        delete jobThread;  // a detached thread that never ran does not delete itself
        jobThread = nullptr;
        jobRelay.reset();
        afterThreadFinished();
        return;
    }
    // Setting this after Run is early enough, since the completion event is handled only when this
    // function has returned to the event loop.
    jobRunning = true;
}

// Locks the controls for the length of a job. The extract button is left enabled because it
// becomes Cancel.
void QuarvelDlg::beforeThreadStarted()
{
    dirTreeCheck->Disable();
    fileList->Disable();
    destCombo->Disable();
    preferencesButton->Disable();
    closeButton->Disable();
    progressGauge->Enable();
    progressGauge->SetValue(0);
    extractButton->SetLabel(_("Cancel"));
    aboutButton->Disable();
    clearButton->Disable();
}

// The counterpart of beforeThreadStarted. It also runs when a job could not start, so it must work
// without a thread.
void QuarvelDlg::afterThreadFinished()
{
    dirTreeCheck->Enable();
    fileList->Enable();
    destCombo->Enable();
    preferencesButton->Enable();
    closeButton->Enable();
    progressGauge->Disable();
    extractButton->SetLabel(_("Extract"));
    aboutButton->Enable();
    clearButton->Enable();
    jobRunning = false;
}

// Only collects the text; flushLog puts it in the control in one step, which spares a control
// update for each line when a job reports many.
void QuarvelDlg::appendLog(const wxString& text)
{
    pendingLog += text;
}

void QuarvelDlg::flushLog()
{
    if (pendingLog.empty())
        return;
    logText->AppendText(pendingLog);
    pendingLog.clear();
}

void QuarvelDlg::OnIdle(wxIdleEvent& event)
{
    // Lines gathered while events were being handled appear as soon as the queue is empty.
    flushLog();
    event.Skip();
}

void QuarvelDlg::OnThreadUpdate(wxThreadEvent& event)
{
    // What the job sends holds names from archives: shown escaped, used as sent.
    const wxString text = printableLine(event.GetString());
    // Zero and above is a percentage, and the JOB_ codes must therefore be negative. Codes without
    // a branch here, such as JOB_LOG_LINE, just add a line to the log.
    const int value = event.GetInt();
    if (value >= 0)
    {
        // The log has its own lines for what the job did (JOB_FILE_LINE).
        showPercent(value);
    }
    else if (value == JOB_STATUS)
    {
        const JobStatus status = event.GetPayload<JobStatus>();
        showPercent(status.percent);
        statusText->SetLabel(printableLine(describeStatus(status)));
    }
    else if (value == JOB_SUMMARY)
    {
        jobSummary = text;
        appendLog(text + "\n");
    }
    else if (value == JOB_ASK_OVERWRITE)
    {
        appendLog(text + "\n");
        // The question opens a modal dialog, so the lines that led up to it are shown first.
        flushLog();
        fileExistsWarning(event.GetPayload<OverwriteQuestion>());
    }
    else if (value == JOB_ASK_PASSWORD)
    {
        appendLog(text + "\n");
        flushLog();
        fileNeedPassword(event.GetPayload<PasswordQuestion>());
    }
    else
        appendLog(text + "\n");
}

// During a job, a report of 35 with the gauge at 40 is dropped, title included.
void QuarvelDlg::showPercent(int percent)
{
    // Archives report in shares of their own, the driver after each: never backwards within a job.
    if (jobRunning && percent < progressGauge->GetValue())
        return;
    progressGauge->SetValue(percent);
    if (jobRunning)
        SetTitle(wxString::Format("%d%% - %s", percent, _("Quarvel")));
}

// The limit is exclusive: with the window inactive, 10000 ms gives no notice and 10001 ms does.
bool QuarvelDlg::worthNotifying(wxLongLong jobMilliseconds, bool windowActive)
{
    // A short job is seen ending; a window in front shows its own end.
    return jobMilliseconds > 10000 && !windowActive;
}

void QuarvelDlg::OnThreadCompletion(wxThreadEvent&)
{
    // The closing line is read back from the control, so buffered lines must be there first. Text
    // ending in "a\nb\n" loses its last newline and then yields "b".
    flushLog();
    // Only forgotten, not deleted: the detached thread frees itself.
    jobThread = nullptr;
    jobRelay.reset();
    afterThreadFinished();
    progressGauge->SetValue(0);
    SetTitle(_("Quarvel"));
    // The last line of the log says how it ended; the counts say it better when there are any.
    const wxString ending = logText->GetValue().BeforeLast('\n').AfterLast('\n');
    statusText->SetLabel(jobSummary.empty() ? ending : jobSummary);
    // Offered only if the destination still exists now that the job is over.
    openFolderButton->Show(wxDirExists(jobDestination));
    Layout();
    if (worthNotifying(wxGetLocalTimeMillis() - jobStarted, IsActive()))
    {
        wxNotificationMessage notice(_("Quarvel"), statusText->GetLabel() + "\n" + ending, this);
        notice.Show();
    }
    // Left to the end because close destroys the window. afterThreadFinished has already cleared
    // jobRunning.
    if (closeWhenJobEnds)
    {
        wxCommandEvent none;
        close(none);
    }
}

int QuarvelDlg::fileExistsWarning(const OverwriteQuestion& question)
{
    OverwriteDlg dialog(this, question);
    const int answer = dialog.ShowModal();
    // The answer holds for this job at most; Cancel job stops the job in the engine.
    settings->overwriteAnswer = OverwriteDlg::answerFor(answer);
    settings->answerForRestOfJob = dialog.appliesToAll();
    // Comes after both answers are stored, so that the job does not go on with earlier ones.
    settings->setStillWaitForUser(false);
    return answer;
}

int QuarvelDlg::fileNeedPassword(const PasswordQuestion& question)
{
    PasswordDlg dialog(this, question);
    const int answer = dialog.ShowModal();
    // Without OK no password is stored, but the wait below is ended all the same, so the job is
    // not left waiting for an answer.
    if (answer == wxID_OK)
        settings->setPassword(question.archive, dialog.password());
    settings->setStillWaitForUser(false);
    return answer;
}

void QuarvelDlg::onOpenFolder(wxCommandEvent&)
{
    // xdg-open, run directly: the desktop's choice of file manager, no shell.
    if (!wxLaunchDefaultApplication(jobDestination))
        wxLogError(_("Could not open the folder %s."), jobDestination);
}

void QuarvelDlg::showDirectoryTree(wxCommandEvent& event)
{
    const bool show = dirTreeCheck->IsChecked();
    dirTree->Show(show);
    // Written to the settings record at once, so the choice is there the next time the window is
    // built from it.
    settings->ShowDirBrowser = show;
    Layout();
    event.Skip();
}

void QuarvelDlg::restoreGeometry(const wxSize& size, const wxPoint& position)
{
    // A file without a stored size reads as 0 x 0: below the minimum, the default size.
    const wxSize minimum = GetMinSize();
    wxSize chosen(wxMorvantaCfg::DefaultWindowWidth, wxMorvantaCfg::DefaultWindowHeight);
    // Both dimensions must reach the minimum. With a minimum of 600 x 400, a stored 800 x 300 is
    // dropped as a whole, not just its height.
    if (size.x >= minimum.x && size.y >= minimum.y)
        chosen = size;
    // The default size may itself be below the minimum, which depends on the layout.
    chosen.IncTo(minimum);
    // Set before the position is judged, because the test uses half the actual width. With x =
    // -300 and a width of 900 the tested point is at 150, so a window partly off the left edge can
    // keep its place.
    SetSize(chosen);
    // Where the title bar is grabbed must be on a display attached now (a
    // screen unplugged since would hide the window); else the toolkit's place.
    if (wxDisplay::GetFromPoint(wxPoint(position.x + GetSize().x / 2, position.y)) != wxNOT_FOUND)
        Move(position);
    else
        Centre(wxBOTH);
}

// Needs settings to be non-null, which close checks before calling.
void QuarvelDlg::storeGeometry()
{
    const wxSize size = GetSize();
    const wxPoint position = GetPosition();
    settings->windowWidth = size.GetWidth();
    settings->windowHeight = size.GetHeight();
    settings->windowX = position.x;
    settings->windowY = position.y;
}

void QuarvelDlg::OnSizeDialog(wxSizeEvent& event)
{
    Layout();
    // Size events can also reach a window whose constructor stopped early and left settings null.
    if (settings)
    {
        settings->windowWidth = event.GetSize().GetWidth();
        settings->windowHeight = event.GetSize().GetHeight();
        settings->windowX = GetPosition().x;
        settings->windowY = GetPosition().y;
        // The column is missing between ClearAll and addFileColumn, and before the constructor
        // adds it.
        if (fileList->GetColumnCount() > 0)
            fileList->SetColumnWidth(0, fileList->GetClientSize().GetWidth());
    }
    event.Skip();
}

void QuarvelDlg::close(wxCommandEvent&)
{
    if (settings)
        storeGeometry();
    // The toolkit puts off the deletion of a top-level window, so handlers still on the stack can
    // return.
    Destroy();
}

// With no job the window closes at once. With one, a close that can be vetoed is put off until the
// completion event, and one that cannot waits here for the worker.
void QuarvelDlg::OnCloseDialog(wxCloseEvent& event)
{
    if (jobRunning && event.CanVeto())
    {
        // The worker still reports to this window and reads the settings:
        // stop the job and close once its completion arrives.
        event.Veto();
        // A second attempt to close while the first is pending does not ask again.
        if (closeWhenJobEnds ||
            wxMessageBox(_("A job is running. Stop it and quit?"), _("Quarvel"), wxYES_NO | wxICON_QUESTION, this) != wxYES)
            return;
        closeWhenJobEnds = true;
        requestCancel();
        return;
    }
    if (jobRunning)
    {
        // No veto (the session ends): the window and then the settings go
        // right after this, so the worker must be gone first.
        requestCancel();
        // The request has to come first; waiting alone would last for the rest of the job.
        waitForJobToEnd();
    }
    wxCommandEvent none;
    close(none);
}

void QuarvelDlg::onPreferencesButton(wxCommandEvent&)
{
    VoskSettingsDlg preferences(this);
    if (preferences.ShowModal() != wxID_OK)
        return;
    // Saved before the assignment overwrites the record. That assignment goes through the pointer,
    // so the application's own record changes, not a copy.
    const wxString previousLanguage = settings->Language;
    *settings = preferences.getSettings();
    dirTreeCheck->SetValue(settings->ShowDirBrowser);
    dirTree->Show(settings->ShowDirBrowser);
    Layout();
    if (settings->Language != previousLanguage)
        wxLogMessage(_("The selected language has changed. \nYou need to re-start the application to take effect "
                       "of the new selection."));
}

// Builds the dialog's content from the given path alone, without touching the settings.
wxAboutDialogInfo QuarvelDlg::aboutInfo(const wxString& configFilePath)
{
    wxAboutDialogInfo info;
    info.SetName(_("Quarvel"));
    info.SetVersion(QUARVEL_VERSION);
    info.SetDescription(
        _("Quarvel is a file decompression utility for Linux. It unpacks ZIP, RAR, 7z, tar, gzip, xz, bzip2, zstd, "
          "lz4, cpio, ISO and CAB archives, and then the archives that came out of them. It takes files and folders, "
          "and is set up in its Preferences dialog.") +
        "\n\n" + _("RAR archives are read by the UnRAR library, the work of Alexander Roshal.") + "\n" +
        _("7z, tar, gzip, xz, bzip2, zstd, lz4, cpio, ISO and CAB archives are read by libarchive, the work of Tim "
          "Kientzle and the libarchive project.") +
        "\n" + _("ZIP archives are read by the wxWidgets toolkit, and by libarchive where the toolkit cannot.") +
        "\n\n" + wxString::Format(_("The configuration file is %s"), configFilePath));
    info.SetCopyright(_("(C) 2026 The Quarvel developers"));
    info.SetWebSite(QUARVEL_WEB_SITE);
    const wxIconBundle icons = programIcons();
    // With an empty bundle the icon is left unset instead of being set to an invalid one.
    if (!icons.IsEmpty())
        info.SetIcon(icons.GetIcon(wxSize(128, 128)));
    return info;
}

void QuarvelDlg::onBottonAbout(wxCommandEvent&)
{
    wxAboutBox(aboutInfo(settings->configFilePath));
}
