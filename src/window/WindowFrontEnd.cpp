// The job as the main window shows it, through queued events.
#include "window/WindowFrontEnd.h"

// Created in this order during static initialisation.
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_COMPLETED, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_UPDATE, wxThreadEvent);

// Returns without waiting for the window. wxQueueEvent takes ownership of the event, so it must be
// on the heap and must not be touched or deleted afterwards.
void WindowFrontEnd::post(int code, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetString(text);
    event->SetInt(code);
    wxQueueEvent(window, event);
}

void WindowFrontEnd::line(const wxString& text)
{
    post(JOB_LOG_LINE, text);
}

// The lines travel as a payload, moved rather than copied, so the string of this event stays
// empty.
void WindowFrontEnd::fileLines(FileLines lines)
{
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetInt(JOB_FILE_LINES);
    event->SetPayload(std::move(lines));
    wxQueueEvent(window, event);
}

// The percentage itself is the code: 42 arrives as 42, while other messages are negative. A value
// of -1 would be read as a log line.
void WindowFrontEnd::progress(const wxString& item, int percent)
{
    post(percent, item);
}

void WindowFrontEnd::status(const JobStatus& status)
{
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetInt(JOB_STATUS);
    event->SetPayload(status);
    wxQueueEvent(window, event);
}

// Blocks the calling thread, so it must not be the window's, which has to deliver the answer. The
// lock is held from resetting the flags until the wait releases it, so even an immediate answer
// cannot be missed.
template <typename Question> bool WindowFrontEnd::ask(int code, const wxString& line, const Question& question)
{
    std::unique_lock<std::mutex> guard(lock);
    if (stopped)
        return false;
    waiting = true;
    given = false;
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetString(line);
    event->SetInt(code);
    event->SetPayload(question);
    wxQueueEvent(window, event);
    // The condition is tested again at each wake-up, so a spurious one does not end the wait.
    answerCame.wait(guard, [this] { return !waiting || stopped; });
    waiting = false;
    // A stop wins even over an answer that came just before it.
    return given && !stopped;
}

// On false `reply` is left as it was. The lock is taken anew because ask released it on returning.
bool WindowFrontEnd::askOverwrite(const wxString& line, const OverwriteQuestion& question, OverwriteReply& reply)
{
    if (!ask(JOB_ASK_OVERWRITE, line, question))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    reply = overwriteReply;
    return true;
}

bool WindowFrontEnd::askPassword(const wxString& line, const PasswordQuestion& question, wxString& password)
{
    if (!ask(JOB_ASK_PASSWORD, line, question))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    password = passwordGiven;
    // Once handed over, the password is not kept in this object.
    passwordGiven.clear();
    return true;
}

// `stopped` is never reset: a waiting question ends with false, and later ones return false
// without being queued.
void WindowFrontEnd::stopAsking()
{
    std::lock_guard<std::mutex> guard(lock);
    stopped = true;
    answerCame.notify_all();
}

// The reply is stored before answered() wakes the job, under the same lock, so the job cannot read
// an old one.
void WindowFrontEnd::answerOverwrite(const OverwriteReply& reply)
{
    std::lock_guard<std::mutex> guard(lock);
    overwriteReply = reply;
    answered(true);
}

void WindowFrontEnd::answerPassword(bool given, const wxString& password)
{
    std::lock_guard<std::mutex> guard(lock);
    passwordGiven = given ? password : wxString();
    answered(given);
}

// The caller must already hold the lock, as both answer methods do; taking it here again would
// deadlock.
void WindowFrontEnd::answered(bool withAnswer)
{
    given = withAnswer;
    waiting = false;
    answerCame.notify_all();
}

// Empty counts send no JOB_SUMMARY, but the summary line is logged either way.
void WindowFrontEnd::finished(const wxString& counts, const wxString& summary)
{
    if (!counts.empty())
        post(JOB_SUMMARY, counts);
    post(JOB_LOG_LINE, summary);  // the gauge returns to 0 at the completion
}
