// The job as the main window shows it: each call of the job becomes an event
// queued on the window, and a question waits for the window's answer.
#ifndef QUARVEL_WINDOW_WINDOWFRONTEND_H
#define QUARVEL_WINDOW_WINDOWFRONTEND_H

#include <condition_variable>
#include <mutex>

#include <wx/event.h>

#include "job/JobFrontEnd.h"

// UPDATE carries what the job tells (its int says what, below); the worker
// ends each job with one COMPLETED, once it no longer touches the window.
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_COMPLETED, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_UPDATE, wxThreadEvent);

// The int of an UPDATE event: 0..100 is progress (the string names the item), these are the rest.
enum JobEventCode
{
    JOB_LOG_LINE = -1,
    JOB_FILE_LINES = -2,  // payload: FileLines
    // Questions: the string is a line for the log, the payload the question.
    JOB_ASK_OVERWRITE = -999,
    JOB_ASK_PASSWORD = -888,
    JOB_STATUS = -777,  // payload: JobStatus
    JOB_SUMMARY = -555  // the counts of a finished job
};

class WindowFrontEnd : public JobFrontEnd
{
public:
    explicit WindowFrontEnd(wxEvtHandler* window) : window(window) {}

    void line(const wxString& text) override;
    void fileLines(FileLines lines) override;
    void progress(const wxString& item, int percent) override;
    void status(const JobStatus& status) override;
    bool askOverwrite(const wxString& line, const OverwriteQuestion& question, OverwriteReply& reply) override;
    bool askPassword(const wxString& line, const PasswordQuestion& question, wxString& password) override;
    void stopAsking() override;
    void finished(const wxString& counts, const wxString& summary) override;

    // From the window's thread: the answer to the question the job waits on.
    void answerOverwrite(const OverwriteReply& reply);
    // `given` false: the user closed the question without a password.
    void answerPassword(bool given, const wxString& password);

private:
    void post(int code, const wxString& text);
    // Posts the question and waits until the window answers or the job stops asking.
    template <typename Question> bool ask(int code, const wxString& line, const Question& question);
    void answered(bool given);

    wxEvtHandler* window;
    std::mutex lock;
    std::condition_variable answerCame;
    bool waiting = false;
    bool given = false;
    bool stopped = false;
    OverwriteReply overwriteReply;
    wxString passwordGiven;
};

#endif
