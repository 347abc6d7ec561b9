// Where a job is: the status while its archives are read, and its counts.
#include "job/JobProgress.h"

#include <algorithm>

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/numformatter.h>

#include "engine/FormatRegistry.h"

namespace
{
wxString humanSize(uint64_t bytes)
{
    return wxFileName::GetHumanReadableSize(wxULongLong(bytes), _("0 B"), 1, wxSIZE_CONV_IEC);
}
} // namespace

wxString describeDuration(long seconds)
{
    if (seconds < 60)
        return wxString::Format(_("%ld s"), seconds);
    if (seconds < 3600)
        return wxString::Format(_("%ld min %ld s"), seconds / 60, seconds % 60);
    // Whole minutes past the hour, with the seconds dropped: 3790 s is 63 min, so 1 h and 63 % 60
    // = 3 min.
    return wxString::Format(_("%ld h %ld min"), seconds / 3600, seconds / 60 % 60);
}

wxString describeStatus(const JobStatus& status)
{
    wxArrayString parts;
    // A source outside the destination by its name alone: its line in the log above gives the whole path.
    parts.Add(status.archive.StartsWith("/") ? status.archive.AfterLast('/') : status.archive);
    if (!status.entry.empty())
        parts.Add(status.entry);
    if (status.bytesPerSecond > 0)
        parts.Add(wxString::Format(_("%s/s"), humanSize(static_cast<uint64_t>(status.bytesPerSecond))));
    if (status.secondsLeft >= 0)
        parts.Add(wxString::Format(_("%s left"), describeDuration(status.secondsLeft)));
    wxString line;
    // The separator goes in only once the line has text, so an empty archive name leaves no dash
    // at the front.
    for (const wxString& part : parts)
        line += (line.empty() ? wxString() : wxString(wxS(" \u2013 "))) + part;
    return line;
}

// The clock starts here, not at the first archive; the average speed and the time in countLine()
// both run from this moment.
JobProgress::JobProgress(std::function<void(const JobStatus&)> show)
    : show(std::move(show)), jobStart(std::chrono::steady_clock::now())
{
}

void JobProgress::beginArchive(const wxString& shownName, double begin, double end)
{
    wxMutexLocker guard(lock);
    archive = shownName;
    entryInHand.clear();
    archiveDone = 0;
    from = begin;
    // A range that would end before it begins becomes empty, so the percentage does not run
    // backwards within an archive.
    to = std::max(begin, end);
    // Goes out at once, past the 100 ms limit in entry(); with a total of 0 the percentage is the
    // start of the range.
    post(wxString(), 0, 0);
}

// Moving archiveDone into bytesReadBefore and clearing it keeps the bytes from counting twice in
// the speed. `to` may by now lie lower than beginArchive() set it, if makeRoomForSecondPass() ran.
void JobProgress::endArchive()
{
    wxMutexLocker guard(lock);
    bytesReadBefore += archiveDone;
    archiveDone = 0;
    archiveEnd = to;
}

void JobProgress::entry(const wxString& entry, uint64_t done, uint64_t total)
{
    wxMutexLocker guard(lock);
    if (!entry.empty())
        entryInHand = entry;
    // Entries may finish out of order: the furthest point stays.
    archiveDone = std::max(archiveDone, std::min(done, total));
    // Happens at most once per first pass, and after archiveDone is updated, since the point
    // reached is worked out from it.
    if (inFirstPass && !secondPassAhead && !entry.empty() && FormatRegistry::namedLikeAnArchive(entry))
        makeRoomForSecondPass(total);
    // Often enough to look alive, seldom enough not to flood the window.
    if (std::chrono::steady_clock::now() - lastStatus >= std::chrono::milliseconds(100))
        post(entryInHand, archiveDone, total);
}

// Halves what is left of the first pass without moving the percentage now shown. With from 0, to
// 40, firstPassEnd 80 and half the archive read, now is 20, firstPassEnd becomes 50 and the
// archive's end 30.
void JobProgress::makeRoomForSecondPass(uint64_t total)
{
    secondPassAhead = true;
    const double reached = total > 0 ? static_cast<double>(archiveDone) / static_cast<double>(total) : 0.0;
    const double now = from + (to - from) * reached;
    firstPassEnd = now + (firstPassEnd - now) / 2;
    // The rest of this archive shrinks alike, going on from the point reached.
    const double end = now + (to - now) / 2;
    // Solves from + (end - from) * reached = now for the new start: (20 - 30 * 0.5) / 0.5 = 10,
    // and halfway from 10 to 30 is again 20. A fully read archive would divide by zero, so its
    // range shrinks to the point itself.
    from = reached < 1 ? (now - end * reached) / (1 - reached) : now;
    to = end;
}

void JobProgress::beginFirstPass(double end)
{
    wxMutexLocker guard(lock);
    inFirstPass = true;
    secondPassAhead = false;
    firstPassEnd = end;
}

// `itemsLeft` includes the item about to start and must not be 0. Dividing what remains afresh
// each time spreads a halved firstPassEnd over the later items: from 30 with an end of 50 and one
// item left, the share ends at 50.
double JobProgress::shareOfFirstPass(double at, size_t itemsLeft)
{
    wxMutexLocker guard(lock);
    archiveEnd = at + (firstPassEnd - at) / static_cast<double>(itemsLeft);
    return archiveEnd;
}

// After endArchive() this is the end the archive really had, which can lie below what
// shareOfFirstPass() returned before the range shrank.
double JobProgress::reached()
{
    wxMutexLocker guard(lock);
    return archiveEnd;
}

double JobProgress::endFirstPass()
{
    wxMutexLocker guard(lock);
    inFirstPass = false;
    return firstPassEnd;
}

// Called with the lock held, and `show` runs under it too, so `show` must not call back into a
// method that takes the lock.
void JobProgress::post(const wxString& entry, uint64_t done, uint64_t total)
{
    const auto now = std::chrono::steady_clock::now();
    lastStatus = now;
    JobStatus status;
    status.archive = archive;
    status.entry = entry;
    double percent = from;
    if (total > 0)
        percent += (to - from) * static_cast<double>(done) / static_cast<double>(total);
    status.percent = static_cast<int>(percent);
    const double elapsed = std::chrono::duration<double>(now - jobStart).count();
    // The first moments say little about the speed.
    if (elapsed >= 0.25 && bytesReadBefore + done > 0)
    {
        // An average over the whole job, earlier archives included; the check for bytes above also
        // keeps the division for secondsLeft from meeting a speed of 0.
        status.bytesPerSecond = static_cast<double>(bytesReadBefore + done) / elapsed;
        if (total > 0)
            status.secondsLeft = static_cast<long>(static_cast<double>(total - done) / status.bytesPerSecond + 0.5);
    }
    show(status);
}

void JobProgress::countArchive(const ArchiveReport& report)
{
    // all_of is true for an empty list, so the check that something was skipped makes an archive
    // without entries count as extracted.
    const bool everyEntryKept =
        report.written.empty() && !report.skipped.empty() &&
        std::all_of(report.skipped.begin(), report.skipped.end(), [](const SkippedEntry& entry) {
            return entry.reason == SkippedEntry::KeptExisting || entry.reason == SkippedEntry::KeptIdentical;
        });
    if (report.outcome == ArchiveOutcome::Extracted)
        ++(everyEntryKept ? archivesSkipped : archivesExtracted);
    else if (report.outcome == ArchiveOutcome::Failed)
        ++archivesFailed;
}

// The counters are changed and read without the lock, so counting and countLine() must not overlap
// between threads.
void JobProgress::countFiles(long files, uint64_t bytes)
{
    filesWritten += files;
    bytesWritten += bytes;
}

wxString JobProgress::countLine() const
{
    if (archivesExtracted == 0 && archivesFailed == 0 && archivesSkipped == 0)
        return wxString();
    const auto elapsed = std::chrono::steady_clock::now() - jobStart;
    const long seconds = static_cast<long>(std::chrono::duration<double>(elapsed).count() + 0.5);
    return wxString::Format(wxPLURAL("%d archive extracted", "%d archives extracted", archivesExtracted),
                            archivesExtracted) +
           wxString::Format(wxPLURAL(", %d failed", ", %d failed", archivesFailed), archivesFailed) +
           (archivesSkipped ? wxString::Format(wxPLURAL(", %d skipped", ", %d skipped", archivesSkipped), archivesSkipped)
                            : wxString()) +
           wxString::Format(wxPLURAL(", %s file", ", %s files", filesWritten), wxNumberFormatter::ToString(filesWritten)) +
           wxString::Format(_(", %s in %s"), humanSize(bytesWritten), describeDuration(seconds));
}
