// The main window's behaviour and the worker thread that runs one extraction job.
#ifndef QUARVEL_QUARVELDLG_H
#define QUARVEL_QUARVELDLG_H

#include <memory>

#include <wx/aboutdlg.h>
#include <wx/thread.h>

#include "QuarvelDlgWFB.h"
#include "wxMorvanta.h"

class QuarvelDlg;

class wxMorvantaThread : public wxThread, public wxEvtHandler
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

    wxMorvantaThread(QuarvelDlg* dialog, wxMorvantaCfg* settings);
    ~wxMorvantaThread() override;

    ExitCode Entry() override;
    void OnThreadCancel(wxThreadEvent& event);
    std::shared_ptr<Relay> relay() const { return relayLink; }

private:
    QuarvelDlg* dialog;
    std::unique_ptr<wxMorvanta> engine;
    wxMorvantaCfg* settings;
    // Held by OnThreadCancel while it reaches the engine and by Entry while it deletes it.
    wxMutex engineLock;
    std::shared_ptr<Relay> relayLink;
};

class QuarvelDlg : public QuarvelDlgWFB
{
public:
    explicit QuarvelDlg(wxWindow* parent);
    ~QuarvelDlg() override;

    void OnDropFiles(wxDropFilesEvent& event);
    void OnThreadUpdate(wxThreadEvent& event);
    void OnThreadCompletion(wxThreadEvent& event);
    void OnCloseDialog(wxCloseEvent& event);

    int fileExistsWarning(const OverwriteQuestion& question);
    int fileNeedPassword(const PasswordQuestion& question);
    void beforeThreadStarted();
    void afterThreadFinished();
    void initializeDestDir();
    void addFile(const wxString& path);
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
    void onClearFiles(wxCommandEvent& event) override;
    void onUpdateClearButton(wxUpdateUIEvent& event) override;
    void OnListKeyDown(wxListEvent& event) override;
    void OnUpdateUIListFiles(wxUpdateUIEvent& event) override;
    void onSetDefault(wxCommandEvent& event) override;
    void onUpdateDefaultButton(wxUpdateUIEvent& event) override;
    void onDestDirSelected(wxCommandEvent& event) override;
    void extractFiles(wxCommandEvent& event) override;
    void OnUpdateUIExtract(wxUpdateUIEvent& event) override;
    void onPreferencesButton(wxCommandEvent& event) override;
    void close(wxCommandEvent& event) override;
    void onBottonAbout(wxCommandEvent& event) override;
    void onOpenFolder(wxCommandEvent& event) override;

private:
    void addFileColumn();
    // Appends the paths that name an existing file or folder; returns the others.
    wxArrayString addPaths(const wxArrayString& paths);
    void storeGeometry();
    void requestCancel();
    // Blocks until the job's thread no longer touches this window or the settings.
    void waitForJobToEnd();
    // Log lines are gathered and appended at idle time, so that a job of many
    // small files does not redraw the log once per line.
    void appendLog(const wxString& text);
    void flushLog();
    void OnIdle(wxIdleEvent& event);
    // The gauge, and the title while a job runs.
    void showPercent(int percent);

    wxMorvantaThread* jobThread;
    wxArrayString selectedFiles;
    wxMorvantaCfg* settings;
    bool jobRunning;
    wxArrayString recentDirs;
    std::shared_ptr<wxMorvantaThread::Relay> jobRelay;
    wxString pendingLog;
    bool closeWhenJobEnds;
    wxString jobDestination;
    wxString jobSummary;
    wxLongLong jobStarted;
};

#endif
