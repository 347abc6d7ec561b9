// What a job tells and asks whoever shows it: the window, the terminal, a test.
//
// Threads: the job's own thread makes every call but two. status() also comes
// from the threads that write an archive's entries; the job makes one call at
// a time (it holds a lock around each), so an implementation that prints or
// records at once needs no lock of its own. stopAsking() comes from whichever
// thread cancels the job, at any moment, and must not wait for the others.
//
// Questions block the job's thread until the user answers, and return false
// when no answer comes (the job was cancelled, nobody is there to ask).
#ifndef QUARVEL_JOB_JOBFRONTEND_H
#define QUARVEL_JOB_JOBFRONTEND_H

#include <vector>

#include <wx/string.h>

#include "engine/Questions.h"

// Lines naming an archive or what became of its files (Extracted, Replaced,
// Skipped, Failed), with paths below the destination relative to it; handed
// on in batches, so that an archive of many files costs a few calls.
using FileLines = std::vector<wxString>;

// Where a job is, while it runs.
struct JobStatus
{
    wxString archive;  // as the log names it
    wxString entry;    // as stored in the archive; empty between entries
    int percent = 0;   // of the whole job
    double bytesPerSecond = 0;  // archive data read, over the job so far; 0 when not known yet
    long secondsLeft = -1;      // for the archive in hand; -1 when not known yet
};

// The user's answer to an overwrite question.
struct OverwriteReply
{
    OverwriteAnswer answer = OverwriteAnswer::Skip;
    bool forRestOfJob = false;  // never beyond this job
};

class JobFrontEnd
{
public:
    virtual ~JobFrontEnd() = default;

    // A line of the job's log.
    virtual void line(const wxString& text) = 0;
    virtual void fileLines(FileLines lines) = 0;
    // The item the job is at (a listed file or one the first pass wrote) and
    // how far the whole job is, 0 to 100.
    virtual void progress(const wxString& item, int percent) = 0;
    virtual void status(const JobStatus& status) = 0;

    // `line` says in a sentence what is asked, for a log.
    virtual bool askOverwrite(const wxString& line, const OverwriteQuestion& question, OverwriteReply& reply) = 0;
    // An empty password counts as no answer.
    virtual bool askPassword(const wxString& line, const PasswordQuestion& question, wxString& password) = 0;
    // The job was cancelled: a question being asked, or asked from now on, returns unanswered.
    virtual void stopAsking() {}

    // The last call of a job: its counts ("12 archives extracted, ..."; empty
    // when it met no archive) and the line that ends it ("Done.", with the errors).
    virtual void finished(const wxString& counts, const wxString& summary) = 0;
};

// Shows nothing and answers nothing, for a job that runs without anybody to
// ask; a tool overrides what it wants to see.
class SilentFrontEnd : public JobFrontEnd
{
public:
    void line(const wxString&) override {}
    void fileLines(FileLines) override {}
    void progress(const wxString&, int) override {}
    void status(const JobStatus&) override {}
    bool askOverwrite(const wxString&, const OverwriteQuestion&, OverwriteReply&) override { return false; }
    bool askPassword(const wxString&, const PasswordQuestion&, wxString&) override { return false; }
    void finished(const wxString&, const wxString&) override {}
};

#endif
