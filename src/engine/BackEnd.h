// The contract between the job driver and the archive back ends: read this first.
//
// The driver hands a back end one archive as the user listed it (ArchiveTask)
// and gets back one record of what really happened (ArchiveReport). Every
// decision after that (delete the source, delete a set's volumes, clean up
// temporary output, sum up the job) is taken by the driver from that record
// alone, never from a file name or a side flag.
//
// A back end object lives for one archive: state of that archive (the RAR
// run, the libarchive passphrase) is its own. It reaches the job only through
// JobServices: log lines, counted failures, questions, cancellation.
//
// Failures: a back end tells every failure itself, through fail() (one line,
// counted once), before it returns. A Failed outcome is never silent, with two
// exceptions: a failure that comes from the password (refused, or none given)
// is only noted in the report, and the driver asks again or tells it; and
// when another reader follows (engine/FormatRegistry.h), a back end that finds
// the file is no archive of its format at all, before it wrote anything, says
// so in the report alone, and the next reader tries.
//
// Cancel: a back end asks cancelled() at least once per block of data it
// copies and before every entry. Once it says yes, the back end stops within
// about a second, removes what it had written of the entry in hand (an old
// file it was to replace stays as it was) and returns Cancelled, telling nothing.
//
// Threads: a back end may write entries on threads of its own. Those threads
// ask cancelled() and report progress() and nothing else; everything else the
// back end asks of the job, in entry order, from the thread that called extract().
#ifndef QUARVEL_ENGINE_BACKEND_H
#define QUARVEL_ENGINE_BACKEND_H

#include <cstdint>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "engine/PathList.h"
#include "engine/Questions.h"

// What the job allows for one archive.
struct ArchiveTask
{
    wxString archive;  // the path as listed
    wxString destDir;  // where its entries go; ends with '/'
    // A RAR set may be deleted volume by volume while it is unpacked (first
    // pass, the deletion rule holds, the set did not fail a test this job,
    // and its entries are written at their places, not in a staging folder).
    bool deleteSetAsItGoes = false;
    // A passing SFV file of this job vouched for the archive (no test needed before deleting).
    bool vouchedFor = false;
    // Another back end will try the archive if this one does not know its format.
    bool anotherReaderFollows = false;
};

enum class ArchiveOutcome
{
    Extracted,   // read to its end; see `skipped` for entries that are not out
    PassedOver,  // not unpacked on its own: a later volume, unpacked through its first volume
    Failed,      // told and counted by the back end
    Cancelled    // stopped by the user part way: not all out, nothing told
};

struct SkippedEntry
{
    enum Reason
    {
        KeptIdentical,  // an existing file stayed, and it holds exactly the entry's content
        KeptExisting,   // an existing file stayed, and it differs (or could not be compared)
        Refused,        // unsafe or unwritable here (told and counted)
        Damaged,        // its data is damaged: nothing of it is written (told and counted)
        Unusable        // a kind of file that is not written, or one the library passed over (told)
    };
    wxString name;  // as stored in the archive
    Reason reason;
    wxString keptPath = wxString();  // the full path of the file that stayed (Kept...)
};

struct ArchiveReport
{
    ArchiveOutcome outcome = ArchiveOutcome::Failed;
    PathList written;                    // full paths of files, directories and links written
    wxArrayString symlinksWritten;       // those of them that are symbolic links
    wxArrayString directoriesWritten;    // those of them that are directories
    uint64_t fileBytes = 0;              // the sizes of the regular files among them
    std::vector<SkippedEntry> skipped;   // entries that are not out, and why
    wxArrayString consumed;              // source files read as part of this archive (every volume opened)
    wxArrayString deleted;               // sources the back end removed itself (a set deleted as it goes)
    bool setFailedItsTest = false;       // its volumes must stay for the rest of the job
    // Set with a Failed outcome that was not told: the archive stopped for its password.
    enum class PasswordTrouble
    {
        None,
        Refused,  // the password offered was wrong
        Declined  // none was given
    } password = PasswordTrouble::None;
    // Failed, untold, nothing written: the file is no archive of this back
    // end's format, and another reader follows (ArchiveTask::anotherReaderFollows).
    bool notItsFormat = false;
    wxString stoppedAt;  // the full path of the entry in hand when it stopped there, if any

    ArchiveReport() = default;
    ArchiveReport(const ArchiveReport&) = default;
    ArchiveReport& operator=(const ArchiveReport&) = default;
    // The toolkit's string arrays copy where they are moved, which held the
    // paths of an archive of 100,000 entries twice over: moves swap them.
    // Every member must be moved here.
    ArchiveReport(ArchiveReport&& other) noexcept { *this = std::move(other); }
    ArchiveReport& operator=(ArchiveReport&& other) noexcept
    {
        outcome = other.outcome;
        written.swap(other.written);
        symlinksWritten.swap(other.symlinksWritten);
        directoriesWritten.swap(other.directoriesWritten);
        fileBytes = other.fileBytes;
        skipped = std::move(other.skipped);
        consumed.swap(other.consumed);
        deleted.swap(other.deleted);
        setFailedItsTest = other.setFailedItsTest;
        password = other.password;
        notItsFormat = other.notItsFormat;
        stoppedAt = std::move(other.stoppedAt);
        return *this;
    }

    // What was written, as it was written: the driver counts and sorts the
    // paths without looking at them again.
    void noteFile(const wxString& path, uint64_t bytes)
    {
        written.add(path);
        fileBytes += bytes;
    }
    void noteDirectory(const wxString& path)
    {
        written.add(path);
        directoriesWritten.Add(path);
    }
    void noteLink(const wxString& path)
    {
        written.add(path);
        symlinksWritten.Add(path);
    }

    // Moves what `part` wrote and passed over to the end of this report.
    void takeWritten(ArchiveReport& part);

    // Everything in the archive is out: its source may go.
    bool complete() const
    {
        return outcome == ArchiveOutcome::Extracted && !setFailedItsTest && !firstEntryNotOut();
    }
    bool hasRefusedEntries() const
    {
        for (const SkippedEntry& entry : skipped)
            if (entry.reason == SkippedEntry::Refused)
                return true;
        return false;
    }
    // The first entry that keeps the source, or nullptr.
    const SkippedEntry* firstEntryNotOut() const
    {
        for (const SkippedEntry& entry : skipped)
            if (entry.reason != SkippedEntry::KeptIdentical)
                return &entry;
        return nullptr;
    }
};

// What a back end may ask of the job it runs in.
class JobServices
{
public:
    virtual ~JobServices() = default;
    virtual void tell(const wxString& line) = 0;  // a line on the job log
    virtual void fail(const wxString& line) = 0;  // a line on the job log, counted as a failure
    // Something stands at `path`, where an entry goes: asks the user when the
    // job asks; true when the existing file stays.
    virtual bool keepExisting(const wxString& path, const EntryFacts& incoming) = 0;
    // The remembered password of `archive`, else (when `mayAsk`) the user's
    // answer; false when there is none (nobody to ask, or no answer).
    virtual bool password(const wxString& archive, bool mayAsk, wxString& password) = 0;
    // `path` is a source of this job that is still to be unpacked: nothing may be written over it.
    virtual bool isPendingSource(const wxString& path) = 0;
    // An entry is about to be written into `dir` (with trailing '/'): first
    // time in the job, leftovers of a killed run there are cleared.
    virtual void enterDirectory(const wxString& dir) = 0;
    // The user asked the job to stop (see Cancel above). With progress(), the
    // one service a back end may ask from a thread of its own (the test of a
    // RAR set, the threads that write ZIP and 7z entries).
    virtual bool cancelled() = 0;
    // How far the back end is, to show it: `done` bytes of the archive's
    // `total` (all its volumes together) are read, `entry` (as stored) is in
    // hand; an empty `entry` leaves the one named before. Called at each entry
    // and each block of data, from any thread; the job never shows less than
    // the furthest point reported for the archive.
    virtual void progress(const wxString& entry, uint64_t done, uint64_t total) = 0;
};

// A failure line with the library's or the system's explanation under it.
// A line with the reason after it, still one line: every log line stands alone.
wxString withDetail(const wxString& line, const wxString& detail);
// A line for a failure a library met while reading `archive`, naming the
// entry where it is known.
wxString libraryFailure(const wxString& archive, const wxString& entry, const wxString& what);
// What to say of an entry whose data does not match its checksum.
wxString crcErrorIn(const wxString& entry);

class ArchiveBackEnd
{
public:
    virtual ~ArchiveBackEnd() = default;
    virtual ArchiveReport extract(const ArchiveTask& task) = 0;
};

#endif
