// The questions a job asks the user while it runs (may an existing file be
// replaced, what is an archive's password), as the window and the terminal
// show them.
#ifndef QUARVEL_ENGINE_QUESTIONS_H
#define QUARVEL_ENGINE_QUESTIONS_H

#include <cstdint>
#include <ctime>

#include <wx/string.h>

// What a back end knows of an entry before it writes it; -1 where it cannot know.
struct EntryFacts
{
    int64_t size = -1;
    time_t modified = -1;
};

// An entry would replace what stands at `path` (a file, a link, ...).
struct OverwriteQuestion
{
    wxString path;      // full path
    wxString relative;  // below the job's destination, as the user knows it
    EntryFacts existing;
    EntryFacts incoming;

    // Takes the existing file's size and date from the disk.
    OverwriteQuestion(const wxString& path, const wxString& destination, const EntryFacts& incoming);
    OverwriteQuestion() = default;
};

enum class OverwriteAnswer
{
    Replace,
    Skip,
    CancelJob  // the existing file stays, and the job stops as its Cancel button stops it
};

struct PasswordQuestion
{
    wxString archive;
    bool afterWrongOne = false;  // the password given before was refused
};

// "1.2 MB (1,234,567 bytes)", or "unknown".
wxString describeSize(int64_t size);
// The local date and time, or "unknown".
wxString describeTime(time_t when);

#endif
