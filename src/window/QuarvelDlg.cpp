// The main window's behaviour: the destination, the job, the log and the window itself.
#include "window/QuarvelDlg.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/notifmsg.h>
#include <wx/utils.h>

#include "window/OpenFolder.h"
#include "job/PrintableLine.h"
#include "window/ProgramIcon.h"
#include "window/QuestionDlgs.h"
#include "window/VoskSettingsDlg.h"
#include "window/WorkArea.h"

// ---------------------------------------------------------------- main window

namespace
{
// A directory as typed or pasted: "~" and "file://" understood, a relative
// path taken from the home folder, and the trailing separator the job expects.
wxString typedDirectory(const wxString& text)
{
    wxString path = wxString(text).Trim(true).Trim(false);
    if (path.empty())
        return path;
    if (path.StartsWith("file://"))
        path = wxFileName::URLToFileName(path).GetFullPath();
    wxFileName name = wxFileName::DirName(path);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE, wxGetHomeDir());
    return name.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

// The nearest folder that exists, going up from `dir`.
wxString existingFolderAtOrAbove(const wxString& dir)
{
    wxFileName name = wxFileName::DirName(dir);
    while (name.GetDirCount() > 0 && !name.DirExists())
        name.RemoveLastDir();
    return name.DirExists() ? name.GetPath() : wxGetHomeDir();
}
} // namespace

QuarvelDlg::QuarvelDlg(wxWindow* parent, wxMorvantaCfg* settings, PasswordBook* passwords)
    : QuarvelDlgWFB(parent, wxID_ANY, _("Quarvel"), wxDefaultPosition, wxSize(900, 600),
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX),
      jobThread(nullptr),
      settings(settings),
      passwords(passwords),
      jobRunning(false),
      closeWhenJobEnds(false)
{
    selectedFiles.clear();
    recentDirs.clear();
    const wxIconBundle icons = programIcons();
    if (!icons.IsEmpty())
        SetIcons(icons);
    if (!settings || !passwords)
    {
        // Without the settings record nothing here can work: leave the window inert.
        wxLogMessage(_("The application hasn't be initialized properly!"));
        for (wxWindow* child : GetChildren())
            child->Disable();
        return;
    }

    dirTreeCheck->SetValue(settings->ShowDirBrowser);
    dirTree->SetPath(settings->DefaultSourceDirectory);
    dirTree->Show(settings->ShowDirBrowser);

    recentDirs = settings->RecentDirectories;
    initializeDestDir();

    // The window and the controls that would take a drop as text of their own.
    SetDropTarget(new FileDropTarget(this));
    logText->SetDropTarget(new FileDropTarget(this));
    destCombo->SetDropTarget(new FileDropTarget(this));
    listBackground = fileList->GetBackgroundColour();
    addFileColumn();

    // Extract becomes Cancel during a job: as wide as its widest label, so that no button moves.
    wxSize widest;
    for (const wxString& label : {_("&Cancel"), _("Cancelling ..."), _("&Extract")})
    {
        extractButton->SetLabel(label);
        extractButton->InvalidateBestSize();
        widest.IncTo(extractButton->GetBestSize());
    }
    extractButton->SetMinSize(widest);
    SetMinClientSize(GetSizer()->GetMinSize());
    Layout();

    Bind(wxEVT_MENU, &QuarvelDlg::onRemoveFiles, this, ID_REMOVE_FILES);
    Bind(wxEVT_MENU, &QuarvelDlg::onClearFiles, this, ID_CLEAR_FILES);
    Bind(wxEVT_MENU, &QuarvelDlg::onOpenContainingFolder, this, ID_OPEN_CONTAINING_FOLDER);

    Bind(wxEVT_COMMAND_MYTHREAD_COMPLETED, &QuarvelDlg::OnThreadCompletion, this);
    Bind(wxEVT_COMMAND_MYTHREAD_UPDATE, &QuarvelDlg::OnThreadUpdate, this);
    Bind(wxEVT_CLOSE_WINDOW, &QuarvelDlg::OnCloseDialog, this);
    Bind(wxEVT_IDLE, &QuarvelDlg::OnIdle, this);
}

QuarvelDlg::~QuarvelDlg() = default;

void QuarvelDlg::initializeDestDir()
{
    // Folders deleted since they were used are no longer offered.
    wxArrayString existing;
    for (const wxString& dir : recentDirs)
        if (wxDirExists(dir))
            existing.Add(dir);
    recentDirs = existing;
    settings->RecentDirectories = recentDirs;

    unsigned int index = destCombo->GetCount() - 1;
    for (const wxString& dir : recentDirs)
        destCombo->Insert(dir, index++);
    // The default when there is one, else where the last job went.
    wxString start = settings->DefaultDirectory;
    if (start.empty() && wxDirExists(settings->LastDirectory))
        start = settings->LastDirectory;
    // Nothing to start with: the field shows its hint until an archive is listed.
    const int found = start.empty() ? wxNOT_FOUND : destCombo->FindString(start, true);
    if (found != wxNOT_FOUND)
        destCombo->SetSelection(found);
    else
        destCombo->SetValue(start);
    destinationBeforeBrowse = destCombo->GetValue();
}

void QuarvelDlg::offerArchiveFolder()
{
    if (!settings || fileList->GetItemCount() == 0 || !destination().empty())
        return;
    // Next to the first archive, or inside the first folder listed: where a person would look first.
    const wxString first = fileList->GetItemText(0);
    destCombo->SetValue(typedDirectory(wxDirExists(first) ? first : wxFileName(first).GetPath()));
}

wxString QuarvelDlg::destination() const
{
    const wxString text = wxString(destCombo->GetValue()).Trim(true).Trim(false);
    // An empty field stands for the default folder; "Browse ..." is a command, not a folder.
    if (text.empty())
        return typedDirectory(settings->DefaultDirectory);
    if (text == destCombo->GetString(destCombo->GetCount() - 1))
        return wxEmptyString;
    return typedDirectory(text);
}

bool QuarvelDlg::canExtract() const
{
    return settings && fileList->GetItemCount() > 0 && !destination().empty();
}

wxString QuarvelDlg::whyExtractIsOff() const
{
    if (fileList->GetItemCount() == 0)
        return _("Add archives to the list to extract them.");
    if (destination().empty())
        return _("Choose a destination folder to extract into.");
    return wxString();
}

void QuarvelDlg::OnUpdateUIExtract(wxUpdateUIEvent& event)
{
    if (!settings)
        return;
    event.Enable(jobRunning || canExtract());
    const wxString why = jobRunning ? wxString() : whyExtractIsOff();
    const wxString tip = jobRunning      ? _("Stop the job")
                         : why.empty() ? _("Extract the listed archives into the destination folder")
                                       : why;
    if (extractButton->GetToolTipText() != tip)
        extractButton->SetToolTip(tip);
    // The status line says it too, unless it tells how the last job went.
    const wxString status = statusText->GetLabel();
    if ((status.empty() || status == extractHint) && status != why)
        statusText->SetLabel(why);
    extractHint = why;
}

void QuarvelDlg::onUpdateDefaultButton(wxUpdateUIEvent& event)
{
    if (!settings)
        return;
    const wxString dir = destination();
    event.Enable(!jobRunning && !dir.empty() && dir != typedDirectory(settings->DefaultDirectory));
}

void QuarvelDlg::onSetDefault(wxCommandEvent&)
{
    const wxString dir = destination();
    rememberDestination(dir);
    settings->setDefaultOutputDir(dir);
}

void QuarvelDlg::rememberDestination(const wxString& dir)
{
    // Folders are told apart by case, as the file system does.
    if (recentDirs.Index(dir, true) != wxNOT_FOUND)
        return;
    recentDirs.Add(dir);
    settings->RecentDirectories = recentDirs;
    destCombo->Insert(dir, destCombo->GetCount() - 1);
}

void QuarvelDlg::onDestDirText(wxCommandEvent& event)
{
    if (event.GetString() != destCombo->GetString(destCombo->GetCount() - 1))
        destinationBeforeBrowse = event.GetString();
    event.Skip();
}

void QuarvelDlg::onDestDirSelected(wxCommandEvent&)
{
    const int browse = static_cast<int>(destCombo->GetCount()) - 1;
    if (destCombo->GetSelection() != browse)
        return;
    const wxString before = destinationBeforeBrowse;
    destCombo->SetValue(before);
    const wxString current = destination();
    wxDirDialog chooser(this, _("Choose or create a folder to extract into"),
                        existingFolderAtOrAbove(current.empty() ? wxGetHomeDir() : current), wxDD_DEFAULT_STYLE);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString dir = typedDirectory(chooser.GetPath());
    rememberDestination(dir);
    destCombo->SetValue(dir);
}

bool QuarvelDlg::ensureDestination(const wxString& dir)
{
    if (wxDirExists(dir))
        return true;
    if (wxFileName::Exists(dir))
    {
        wxMessageDialog told(this,
                             wxString::Format(_("%s is a file, not a folder. Choose a folder to extract into."),
                                              wxString(dir).RemoveLast()),
                             _("Quarvel"), wxOK | wxICON_ERROR);
        told.ShowModal();
        return false;
    }
    wxMessageDialog offer(this, wxString::Format(_("The destination folder %s does not exist. Create it?"), dir),
                          _("Quarvel"), wxOK | wxCANCEL | wxICON_QUESTION);
    offer.SetOKCancelLabels(_("C&reate"), wxID_CANCEL);
    if (offer.ShowModal() != wxID_OK)
        return false;
    bool made;
    {
        wxLogNull quiet;  // the toolkit's own words are replaced by ours
        made = wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    if (!made)
        wxLogError(_("Could not create the folder %s: %s"), dir, wxSysErrorMsgStr());
    return made;
}

void QuarvelDlg::requestCancel()
{
    if (!jobRelay)
        return;
    extractButton->SetLabel(_("Cancelling ..."));
    cancelRequested = true;
    wxMutexLocker lock(jobRelay->lock);
    if (jobRelay->thread)
        jobRelay->thread->cancel();
}

void QuarvelDlg::waitForJobToEnd()
{
    if (!jobRelay)
        return;
    wxMutexLocker lock(jobRelay->lock);
    while (!jobRelay->finished)
        jobRelay->ended.Wait();
}

void QuarvelDlg::extractFiles(wxCommandEvent&)
{
    if (jobRunning)
    {
        requestCancel();
        return;
    }
    if (!canExtract())
        return;
    updateSelectedFiles();
    const wxString dest = destination();
    if (!ensureDestination(dest))
    {
        afterThreadFinished();
        return;
    }
    settings->LastDirectory = dest;
    rememberDestination(dest);
    jobDestination = dest;
    // Each job's log and status start afresh.
    logText->Clear();
    pendingLog.clear();
    lastLogLine.clear();
    jobSummary.clear();
    statusText->SetLabel(wxEmptyString);
    openFolderButton->Disable();
    cancelRequested = false;
    jobStarted = wxGetLocalTimeMillis();
    beforeThreadStarted();
    progressGauge->SetRange(100);

    JobRequest request;
    request.destination = dest;
    jobFrontEnd = std::make_shared<WindowFrontEnd>(this);
    // Detached: deletes itself when its job ends.
    jobThread = new wxMorvantaThread(this, settings, request, jobFrontEnd, passwords);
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
    jobRunning = true;
}

void QuarvelDlg::beforeThreadStarted()
{
    dirTreeCheck->Disable();
    fileList->Disable();
    destCombo->Disable();
    preferencesButton->Disable();
    closeButton->Disable();
    progressGauge->Enable();
    progressGauge->SetValue(0);
    extractButton->SetLabel(_("&Cancel"));
    clearButton->Disable();
}

void QuarvelDlg::afterThreadFinished()
{
    dirTreeCheck->Enable();
    fileList->Enable();
    destCombo->Enable();
    preferencesButton->Enable();
    closeButton->Enable();
    // Left enabled: a disabled bar is drawn empty, whatever its value.
    extractButton->SetLabel(_("&Extract"));
    clearButton->Enable();
    jobRunning = false;
}

void QuarvelDlg::appendLog(const wxString& text)
{
    pendingLog += text;
    if (text.EndsWith("\n"))
        lastLogLine = text.Left(text.length() - 1).AfterLast('\n');
}

void QuarvelDlg::appendLogLine(const wxString& line)
{
    pendingLog += line;
    pendingLog += '\n';
    lastLogLine = line;
}

void QuarvelDlg::flushLog(size_t most)
{
    if (pendingLog.length() <= most)
    {
        if (!pendingLog.empty())
            logText->AppendText(pendingLog);
        pendingLog.clear();
        return;
    }
    const size_t lineEnd = pendingLog.rfind('\n', most);
    const size_t taken = lineEnd == wxString::npos ? most : lineEnd + 1;
    logText->AppendText(pendingLog.Left(taken));
    pendingLog.erase(0, taken);
}

void QuarvelDlg::keepKeyboardFocus()
{
    // A control disabled or hidden while it had the focus (Clear, the list
    // during a job, a drag from the tree) keeps it or leaves the window
    // without one, and then no key reaches the window, not even its shortcuts.
    const wxWindow* focus = FindFocus();
    if (!IsActive() || (focus && focus->IsEnabled() && focus->IsShownOnScreen()))
        return;
    for (wxWindow* control : {static_cast<wxWindow*>(fileList), static_cast<wxWindow*>(extractButton),
                              static_cast<wxWindow*>(closeButton)})
        if (control->IsShownOnScreen() && control->IsEnabled())
        {
            control->SetFocus();
            return;
        }
}

void QuarvelDlg::OnIdle(wxIdleEvent& event)
{
    keepKeyboardFocus();
    // The log control takes some 50 ms a megabyte: an archive of 100,000
    // files is shown a part at a time, and the window answers meanwhile.
    flushLog(256 * 1024);
    if (!pendingLog.empty())
        event.RequestMore();
    event.Skip();
}

void QuarvelDlg::OnThreadUpdate(wxThreadEvent& event)
{
    // What the job sends holds names from archives: shown escaped, used as sent.
    const wxString text = printableLine(event.GetString());
    const int value = event.GetInt();
    if (value >= 0)
    {
        // The log has its own lines for what the job did (JOB_FILE_LINES).
        showPercent(value);
    }
    else if (value == JOB_STATUS)
    {
        const JobStatus status = event.GetPayload<JobStatus>();
        showPercent(status.percent);
        statusText->SetLabel(fittedStatus(status));
    }
    else if (value == JOB_FILE_LINES)
    {
        for (const wxString& line : event.GetPayload<FileLines>())
            appendLogLine(printableLine(line));
    }
    else if (value == JOB_SUMMARY)
    {
        jobSummary = text;
        appendLog(text + "\n");
    }
    else if (value == JOB_ASK_OVERWRITE)
    {
        appendLog(text + "\n");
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

wxString QuarvelDlg::fittedStatus(JobStatus status) const
{
    status.archive = printableLine(status.archive);
    status.entry = printableLine(status.entry);
    const wxString line = describeStatus(status);
    const int room = statusText->GetClientSize().x;
    if (room <= 0 || statusText->GetTextExtent(line).x <= room)
        return line;
    // The names give way, in their middle, so that the speed and the time left stay in view.
    JobStatus unnamed = status;
    unnamed.archive.clear();
    unnamed.entry.clear();
    const int forNames = std::max(0, room - statusText->GetTextExtent(describeStatus(unnamed)).x);
    wxClientDC dc(const_cast<wxStaticText*>(statusText));
    dc.SetFont(statusText->GetFont());
    const int forArchive = status.entry.empty() ? forNames : forNames * 2 / 5;
    status.archive = wxControl::Ellipsize(status.archive, dc, wxELLIPSIZE_MIDDLE, forArchive);
    if (!status.entry.empty())
        status.entry = wxControl::Ellipsize(status.entry, dc, wxELLIPSIZE_MIDDLE,
                                            forNames - dc.GetTextExtent(status.archive).x);
    return describeStatus(status);
}

void QuarvelDlg::showPercent(int percent)
{
    // Archives report in shares of their own, the driver after each: never backwards within a job.
    if (jobRunning && percent < progressGauge->GetValue())
        return;
    progressGauge->SetValue(percent);
    if (jobRunning)
        SetTitle(wxString::Format("%d%% - %s", percent, _("Quarvel")));
}

bool QuarvelDlg::worthNotifying(wxLongLong jobMilliseconds, bool windowActive)
{
    // A short job is seen ending; a window in front shows its own end.
    return jobMilliseconds > 10000 && !windowActive;
}

void QuarvelDlg::OnThreadCompletion(wxThreadEvent&)
{
    flushLog();
    jobThread = nullptr;
    jobRelay.reset();
    jobFrontEnd.reset();
    afterThreadFinished();
    // A job that ran to its end shows it whole; a cancelled one where it stopped.
    if (!cancelRequested)
        progressGauge->SetValue(progressGauge->GetRange());
    SetTitle(_("Quarvel"));
    // The last line of the log says how it ended; the counts say it better when there are any.
    const wxString& ending = lastLogLine;
    statusText->SetLabel(jobSummary.empty() ? ending : jobSummary);
    openFolderButton->Enable(wxDirExists(jobDestination));
    if (worthNotifying(wxGetLocalTimeMillis() - jobStarted, IsActive()))
    {
        wxNotificationMessage notice(_("Quarvel"), statusText->GetLabel() + "\n" + ending, this);
        notice.Show();
    }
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
    if (jobFrontEnd)
        jobFrontEnd->answerOverwrite(OverwriteReply{OverwriteDlg::answerFor(answer), dialog.appliesToAll()});
    return answer;
}

int QuarvelDlg::fileNeedPassword(const PasswordQuestion& question)
{
    PasswordDlg dialog(this, question);
    const int answer = dialog.ShowModal();
    if (jobFrontEnd)
        jobFrontEnd->answerPassword(answer == wxID_OK, dialog.password());
    return answer;
}

void QuarvelDlg::onOpenFolder(wxCommandEvent&)
{
    openFolder(jobDestination);
}

void QuarvelDlg::showDirectoryTree(wxCommandEvent& event)
{
    const bool show = dirTreeCheck->IsChecked();
    dirTree->Show(show);
    settings->ShowDirBrowser = show;
    Layout();
    event.Skip();
}

void QuarvelDlg::restoreGeometry(const wxSize& size, const wxPoint& position)
{
    // A file without a stored size reads as 0 x 0: below the minimum, the default size.
    const wxSize minimum = GetMinSize();
    wxSize chosen(wxMorvantaCfg::DefaultWindowWidth, wxMorvantaCfg::DefaultWindowHeight);
    if (size.x >= minimum.x && size.y >= minimum.y)
        chosen = size;
    chosen.IncTo(minimum);
    SetSize(chosen);
    // Where the title bar is grabbed must be on a display attached now (a
    // screen unplugged since would hide the window); else the toolkit's place.
    if (wxDisplay::GetFromPoint(wxPoint(position.x + GetSize().x / 2, position.y)) != wxNOT_FOUND)
        Move(position);
    else
        Centre(wxBOTH);
    fitToWorkArea(this, workAreaOf(this));
}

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
    if (settings)
    {
        settings->windowWidth = event.GetSize().GetWidth();
        settings->windowHeight = event.GetSize().GetHeight();
        settings->windowX = GetPosition().x;
        settings->windowY = GetPosition().y;
        if (fileList->GetColumnCount() > 0)
            fileList->SetColumnWidth(0, fileList->GetClientSize().GetWidth());
    }
    event.Skip();
}

void QuarvelDlg::close(wxCommandEvent&)
{
    if (settings)
        storeGeometry();
    Destroy();
}

void QuarvelDlg::OnCloseDialog(wxCloseEvent& event)
{
    if (jobRunning && event.CanVeto())
    {
        // The worker still reports to this window and reads the settings:
        // stop the job and close once its completion arrives.
        event.Veto();
        if (closeWhenJobEnds ||
            wxMessageBox(_("A job is running. Stop it and quit?"), _("Quarvel"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION,
                         this) != wxYES)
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
        waitForJobToEnd();
    }
    wxCommandEvent none;
    close(none);
}

void QuarvelDlg::onPreferencesButton(wxCommandEvent&)
{
    VoskSettingsDlg preferences(this, settings);
    if (preferences.ShowModal() != wxID_OK)
        return;
    const wxString previousLanguage = settings->Language;
    *settings = preferences.getSettings();
    dirTreeCheck->SetValue(settings->ShowDirBrowser);
    dirTree->Show(settings->ShowDirBrowser);
    Layout();
    if (settings->Language != previousLanguage)
        wxMessageBox(_("Quarvel will use the new language from its next start."), _("Quarvel"),
                     wxOK | wxICON_INFORMATION, this);
}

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
        "\n" + _("ZIP archives are read by Quarvel itself with zlib, the work of Jean-loup Gailly and Mark Adler, and "
          "by libarchive where they are encrypted or packed another way.") +
        "\n\n" + wxString::Format(_("The configuration file is %s"), configFilePath));
    info.SetCopyright(_("(C) 2026 The Quarvel developers"));
    // Our own credits: without them the toolkit fills the translators' place with a placeholder of its own.
    const wxString translators = wxGetTranslation(wxTRANSLATE("translator-credits"), "quarvel");
    if (translators != "translator-credits")
        info.AddTranslator(translators);
    info.SetWebSite(QUARVEL_WEB_SITE);
    const wxIconBundle icons = programIcons();
    if (!icons.IsEmpty())
        info.SetIcon(icons.GetIcon(wxSize(128, 128)));
    return info;
}

void QuarvelDlg::onBottonAbout(wxCommandEvent&)
{
    if (settings)
        wxAboutBox(aboutInfo(settings->configFilePath), this);
}

void QuarvelDlg::OnCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER)
    {
        event.Skip();
        return;
    }
    // Enter never closes the window nor stops a job. A focused button takes
    // it as a click, as the desktop's buttons do, and the list's label editor
    // to end the edit; everywhere else it means Extract, when that can run.
    wxWindow* focus = FindFocus();
    if (focus == closeButton || (jobRunning && focus == extractButton))
        return;
    if (focus && (focus->IsKindOf(wxCLASSINFO(wxButton)) ||
                  (focus->IsKindOf(wxCLASSINFO(wxTextCtrl)) && focus != logText)))
    {
        event.Skip();
        return;
    }
    if (!jobRunning && canExtract())
    {
        wxCommandEvent press(wxEVT_BUTTON, extractButton->GetId());
        press.SetEventObject(extractButton);
        extractButton->GetEventHandler()->ProcessEvent(press);
    }
}

void QuarvelDlg::onCloseKey(wxCommandEvent&)
{
    Close();
}
