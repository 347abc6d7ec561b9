// Where a job is: the status shown while its archives are read, and the
// counts that sum it up at its end.
#ifndef QUARVEL_JOB_JOBPROGRESS_H
#define QUARVEL_JOB_JOBPROGRESS_H

#include <chrono>
#include <cstdint>
#include <functional>

#include <wx/string.h>
#include <wx/thread.h>

#include "engine/BackEnd.h"
#include "job/JobFrontEnd.h"

// "a.zip - photos/1.jpg - 12.5 MiB/s - 3 s left", leaving out what is not known.
wxString describeStatus(const JobStatus& status);
// "41 s", "2 min 5 s", "1 h 3 min".
wxString describeDuration(long seconds);

// The status is a share of the job's range 0..100: each archive fills the
// part the driver gives it, as its back end reports the bytes it read.
class JobProgress
{
public:
    // Called with each status to show, under the progress lock.
    explicit JobProgress(std::function<void(const JobStatus&)> show);

    // The archive the status is about (as the log names it), and the part of the range it fills.
    void beginArchive(const wxString& shownName, double from, double to);
    // The status stays where the archive's part of the range ends.
    void endArchive();
    // From any thread: `done` of the archive's `total` bytes are read, `entry`
    // (as stored; empty for the one named before) is in hand.
    void entry(const wxString& entry, uint64_t done, uint64_t total);

    // The first pass of a level fills the range up to `end` until an entry
    // named like an archive shows that a second pass follows; from then on the
    // first pass keeps half of what is left, the second pass the rest.
    void beginFirstPass(double end);
    // The part of the first pass's range that the next of `itemsLeft` items fills, from `at`.
    double shareOfFirstPass(double at, size_t itemsLeft);
    // Where the last archive, or the last share given, ended.
    double reached();
    // Where the first pass leaves the status for the second.
    double endFirstPass();

    void countArchive(const ArchiveReport& report);
    void countFiles(long files, uint64_t bytes);
    // "12 archives extracted, 1 failed, 2,341 files, 3.2 GiB in 41 s", with
    // ", 2 skipped" after the failed ones when archives had every file there
    // already; empty when the job met no archive.
    wxString countLine() const;

private:
    // An entry named like an archive: a second pass will follow (lock held).
    void makeRoomForSecondPass(uint64_t total);
    void post(const wxString& entry, uint64_t done, uint64_t total);

    std::function<void(const JobStatus&)> show;
    // A back end may report from threads of its own.
    wxMutex lock;
    std::chrono::steady_clock::time_point jobStart;
    std::chrono::steady_clock::time_point lastStatus;
    wxString archive;
    wxString entryInHand;
    double from = 0;
    double to = 0;
    bool inFirstPass = false;
    bool secondPassAhead = false;
    double firstPassEnd = 0;
    double archiveEnd = 0;  // where the status of the last archive ended
    uint64_t archiveDone = 0;
    uint64_t bytesReadBefore = 0;  // by the archives done before the one in hand
    int archivesExtracted = 0;
    int archivesFailed = 0;
    int archivesSkipped = 0;  // read whole, every entry kept as it stood
    long filesWritten = 0;
    uint64_t bytesWritten = 0;
};

#endif
