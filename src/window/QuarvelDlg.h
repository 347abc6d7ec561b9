// The main window's behaviour and the worker thread that runs one extraction job.
#ifndef QUARVEL_QUARVELDLG_H
#define QUARVEL_QUARVELDLG_H

#include <cstdint>
#include <memory>

#include <wx/aboutdlg.h>
#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include "window/QuarvelDlgWFB.h"
#include "job/wxMorvanta.h"
#include "window/WindowFrontEnd.h"

class QuarvelDlg;

class wxMorvantaThread : public wxThread
{
public:
    // Shared by the window and the thread: the window reaches the thread only
    // through it, and the thread clears it before it ends, so a cancel request
    // never reaches a thread object that is gone. `ended` is signalled once the
    // thread has sent its last event and touches neither window nor settings.
    struct Relay
    {
        wxMutex lock;
        wxCondition ended{lock};
        wxMorvantaThread* thread = nullptr;
        bool finished = false;
    };

    wxMorvantaThread(QuarvelDlg* dialog, const wxMorvantaCfg* settings, const JobRequest& request,
                     std::shared_ptr<WindowFrontEnd> frontEnd, PasswordBook* passwords);
    ~wxMorvantaThread() override;

    ExitCode Entry() override;
    // From the window's thread: the job stops at its next cancellation point.
    void cancel();
    std::shared_ptr<Relay> relay() const { return relayLink; }

private:
    QuarvelDlg* dialog;
    std::unique_ptr<wxMorvanta> engine;
    const wxMorvantaCfg* settings;
    JobRequest request;
    std::shared_ptr<WindowFrontEnd> frontEnd;
    PasswordBook* passwords;
    // Held by cancel() while it reaches the engine and by Entry while it deletes it.
    wxMutex engineLock;
    std::shared_ptr<Relay> relayLink;
};

// Takes files dropped anywhere on the main window into its list. Set on the
// window and on each control that would otherwise take the drop as text.
class FileDropTarget : public wxFileDropTarget
{
public:
    explicit FileDropTarget(QuarvelDlg* dialog) : dialog(dialog) {}

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult suggested) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override;
    void OnLeave() override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& paths) override;

private:
    QuarvelDlg* dialog;
};

class QuarvelDlg : public QuarvelDlgWFB
{
public:
    // The file list's context menu.
    enum
    {
        ID_REMOVE_FILES = wxID_HIGHEST + 1,
        ID_CLEAR_FILES,
        ID_OPEN_CONTAINING_FOLDER
    };

    // Without settings (nullptr) the window stays inert; the passwords are the session's.
    QuarvelDlg(wxWindow* parent, wxMorvantaCfg* settings, PasswordBook* passwords);
    ~QuarvelDlg() override;

    // Adds existing files and folders not listed yet; those already listed are selected.
    void dropFiles(const wxArrayString& paths);
    bool acceptsDrops() const { return settings && !jobRunning; }
    void showDropHighlight(bool on);
    std::unique_ptr<wxMenu> makeFileListMenu() const;
    // The folder the next job extracts to, as the destination field names it; empty when none.
    wxString destination() const;
    void OnThreadUpdate(wxThreadEvent& event);
    void OnThreadCompletion(wxThreadEvent& event);
    void OnCloseDialog(wxCloseEvent& event);

    int fileExistsWarning(const OverwriteQuestion& question);
    int fileNeedPassword(const PasswordQuestion& question);
    void beforeThreadStarted();
    void afterThreadFinished();
    void initializeDestDir();
    // With no destination yet, fills in the folder of the first archive listed.
    void offerArchiveFolder();
    // Appends a file or folder unless it is listed already; false when it was.
    bool addFile(const wxString& path);
    // Files and folders named at start; a name that is neither gets a line in the log.
    void addGivenPaths(const wxArrayString& paths);
    void updateSelectedFiles();
    void getSelectedFiles(wxArrayString* files) const;
    // Takes the size and place stored in the settings, where they still make sense.
    void restoreGeometry(const wxSize& size, const wxPoint& position);

    bool isJobRunning() const { return jobRunning; }
    // A desktop notice at a job's end: only when it took a while and the user looks elsewhere.
    static bool worthNotifying(wxLongLong jobMilliseconds, bool windowActive);
    static wxAboutDialogInfo aboutInfo(const wxString& configFilePath);

protected:
    void OnSizeDialog(wxSizeEvent& event) override;
    void showDirectoryTree(wxCommandEvent& event) override;
    void onTreeBeginDrag(wxTreeEvent& event) override;
    void onAddFiles(wxCommandEvent& event) override;
    void onUpdateAddButton(wxUpdateUIEvent& event) override;
    void onClearFiles(wxCommandEvent& event) override;
    void onUpdateClearButton(wxUpdateUIEvent& event) override;
    void OnListKeyDown(wxListEvent& event) override;
    void OnUpdateUIListFiles(wxUpdateUIEvent& event) override;
    void onFileListMenu(wxContextMenuEvent& event) override;
    void onSetDefault(wxCommandEvent& event) override;
    void onUpdateDefaultButton(wxUpdateUIEvent& event) override;
    void onDestDirSelected(wxCommandEvent& event) override;
    void onDestDirText(wxCommandEvent& event) override;
    void extractFiles(wxCommandEvent& event) override;
    void OnUpdateUIExtract(wxUpdateUIEvent& event) override;
    void onPreferencesButton(wxCommandEvent& event) override;
    void close(wxCommandEvent& event) override;
    void onBottonAbout(wxCommandEvent& event) override;
    void OnCharHook(wxKeyEvent& event) override;
    void onCloseKey(wxCommandEvent& event) override;
    void onOpenFolder(wxCommandEvent& event) override;

private:
    long findFile(const wxString& path) const;
    void removeSelectedFiles();
    void onRemoveFiles(wxCommandEvent& event);
    void onOpenContainingFolder(wxCommandEvent& event);
    bool canExtract() const;
    // What to do before Extract can run; empty when it can.
    wxString whyExtractIsOff() const;
    // The status line of a running job, its names shortened to leave the rest in view.
    wxString fittedStatus(JobStatus status) const;
    // Gives the focus back to the window when the control that had it lost it.
    void keepKeyboardFocus();
    // Offers to create a missing destination; true when the folder exists now.
    bool ensureDestination(const wxString& dir);
    // Adds a destination to the recent ones unless it is there already.
    void rememberDestination(const wxString& dir);
    void addFileColumn();
    void storeGeometry();
    void requestCancel();
    // Blocks until the job's thread no longer touches this window or the settings.
    void waitForJobToEnd();
    // Log lines are gathered and appended at idle time, so that a job of many
    // small files does not redraw the log once per line.
    void appendLog(const wxString& text);
    void appendLogLine(const wxString& line);  // one line, without its line break
    // Appends at most `most` characters of what was gathered, in whole lines.
    void flushLog(size_t most = SIZE_MAX);
    void OnIdle(wxIdleEvent& event);
    // The gauge, and the title while a job runs.
    void showPercent(int percent);

    wxMorvantaThread* jobThread;
    wxArrayString selectedFiles;
    wxMorvantaCfg* settings;
    PasswordBook* passwords;
    // The job running, as the window answers its questions.
    std::shared_ptr<WindowFrontEnd> jobFrontEnd;
    bool jobRunning;
    wxArrayString recentDirs;
    std::shared_ptr<wxMorvantaThread::Relay> jobRelay;
    wxString pendingLog;
    wxString lastLogLine;  // the status line's text at the end of a job
    bool closeWhenJobEnds;
    // The destination field's text before "Browse ..." was picked, restored when the chooser is cancelled.
    wxString destinationBeforeBrowse;
    wxColour listBackground;
    wxString jobDestination;
    wxString jobSummary;
    wxLongLong jobStarted;
    bool cancelRequested = false;
    wxString extractHint;  // what the status line shows while Extract cannot run
};

#endif
