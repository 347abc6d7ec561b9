// Shared test helpers: scratch directories, real archive tools, a recording front end.
#ifndef QUARVEL_TESTS_SUPPORT_H
#define QUARVEL_TESTS_SUPPORT_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "job/wxMorvanta.h"

// A directory below the system's temporary directory, removed with its contents.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Path with a trailing slash, as the engine expects directories.
    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + name; }

private:
    std::string dir;
};

// Runs a shell command in dir; fails the current test when it exits non-zero.
void run(const std::string& dir, const std::string& command);
bool toolAvailable(const std::string& tool);

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Bytes this process has read through read() and its kin so far; -1 when unknown.
long long bytesReadByThisProcess();
// Every path below root (files and directories), relative, sorted.
std::vector<std::string> treeOf(const std::string& root);
// Every path below root, one line each: its type, size, modification time,
// link target and a hash of its content. The times of links themselves only
// with `linkTimes` (tools differ there). Sorted.
std::vector<std::string> describeTree(const std::string& root, bool linkTimes = true);
// What the engine leaves below root while it writes or deletes: partial files
// (".quarvel-...") and volumes under their marked names ("xxx...").
std::vector<std::string> leftovers(const std::string& root);
// The size of the largest partial file (".quarvel-...part") directly in dir; -1 when there is none.
long long partialSize(const std::string& dir);
// An archive of kind zip, deflate64.zip (7z, Deflate64), rar or tar.gz in dir holding one file `name` of `size` zero bytes,
// quick to make and to unpack; returns its path.
std::string archiveOfZeros(const std::string& kind, const std::string& dir, const std::string& name,
                           const std::string& size);

// What a job told its front end: progress values are 0..100, the rest these.
namespace Told
{
enum : int
{
    Line = -1,
    FileLine = -2,  // one of the lines handed on together
    AskOverwrite = -999,
    AskPassword = -888,
    Status = -777,
    Summary = -555  // the counts of a finished job
};
} // namespace Told

struct RecordedEvent
{
    wxString text;
    int value;
    JobStatus status;  // with Told::Status
};

// Stands in for the main window: records everything the job tells, in order,
// and answers every question at once.
class RecordingSink : public JobFrontEnd
{
public:
    void line(const wxString& text) override { record({text, Told::Line, JobStatus()}); }
    void fileLines(FileLines lines) override;
    void progress(const wxString& item, int percent) override { record({item, percent, JobStatus()}); }
    void status(const JobStatus& status) override { record({wxString(), Told::Status, status}); }
    bool askOverwrite(const wxString& line, const OverwriteQuestion& question, OverwriteReply& reply) override;
    bool askPassword(const wxString& line, const PasswordQuestion& question, wxString& password) override;
    void finished(const wxString& counts, const wxString& summary) override;

    std::vector<RecordedEvent> events;
    // Answers to the overwrite question; applyToAll holds it for the rest of the job.
    OverwriteAnswer overwriteAnswer = OverwriteAnswer::Replace;
    bool applyToAll = false;
    // Answers to password questions: the queued ones in turn (an empty one
    // cancels the question), then passwordAnswer when confirmed.
    std::deque<wxString> passwordAnswers;
    wxString passwordAnswer;
    bool passwordConfirmed = true;
    std::vector<OverwriteQuestion> overwriteQuestions;
    std::vector<PasswordQuestion> passwordQuestions;
    // Called after each recorded event (a question's once it is answered), e.g. to cancel the job at a chosen moment.
    std::function<void(const RecordedEvent&)> onEvent;

    std::vector<int> progressValues() const;
    std::vector<wxString> logLines() const;
    int count(int value) const;

private:
    void record(const RecordedEvent& event);
};

// Cancels the job as the window's Cancel button does.
inline void cancel(wxMorvanta& engine)
{
    engine.cancel();
}

#endif
