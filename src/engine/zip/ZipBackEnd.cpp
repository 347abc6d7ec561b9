// ZIP archives, read by the engine itself with their entries written on all
// cores; encrypted ones and other methods go to libarchive.
//
// The job's thread goes through the entry list in order: it places each
// entry, makes its directories, asks the questions and writes directories and
// links. File entries go, in batches, to a pool of threads that read their
// data by position (each with its own file handle) and write them safely.
// What became of each entry waits until every entry before it is told: the
// log and the report keep the archive's order, whatever finishes first.
#include "engine/zip/ZipBackEnd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "engine/EntryQueue.h"
#include "engine/libarchive/LibarchiveBackEnd.h"
#include "engine/SafeWrite.h"
#include "engine/zip/ZipDirectory.h"
#include "engine/zip/ZipEntryReader.h"

namespace
{
// Sets the modification time of what stands at `path` (a link itself, not what it leads to).
void setModified(const wxString& path, time_t modified)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.fn_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A line for an entry whose data could not be read, with what was wrong.
wxString entryFailure(const wxString& archive, const wxString& name, const wxString& problem)
{
    return libraryFailure(archive, name, withDetail(_("Can not read zip entry '") + name + _("'."), problem));
}
} // namespace

// Writes file entries read by position with a reader of its own.
class ZipEntryWriter : public EntryWriter
{
public:
    ZipEntryWriter(JobServices& job, const wxString& archive, uint64_t archiveSize,
                   const ZipDirectory& directory)
        : reader(archive), job(job), archive(archive), archiveSize(archiveSize), directory(directory)
    {
    }
    void write(PendingEntry& entry, const std::function<bool()>& stopping) override;

    ZipEntryReader reader;

private:
    // Tells why the entry's file could not be made (errno `error`).
    void writeFailed(PendingEntry& entry, const wxString& name, const wxString& line, int error);

    JobServices& job;
    const wxString archive;
    const uint64_t archiveSize;
    const ZipDirectory& directory;
};

void ZipEntryWriter::write(PendingEntry& entry, const std::function<bool()>& stopping)
{
    const ZipDirectoryEntry& stored = directory[entry.index];
    const wxString name = directory.name(stored);
    const wxString& path = entry.place.path;
    EntryFile output;
    if (!output.open(path, entry.place.taken))
    {
        const int error = errno;
        writeFailed(entry, name, withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(error)), error);
        return;
    }
    bool writeOk = true, stopped = false;
    wxString problem;
    const ZipEntryReader::Result read = reader.read(
        stored,
        [&](const char* data, size_t size) {
            // Entries finish out of order: the job shows the furthest point.
            job.progress(wxString(), reader.reached(), archiveSize);
            if (stopping())
                return !(stopped = true);
            return writeOk = writeAll(output.descriptor(), data, size);
        },
        problem);
    if (stopped)
    {
        entry.result = EntryResult::Cancelled;  // the partial file goes with `output`
        return;
    }
    if (read == ZipEntryReader::Damaged || read == ZipEntryReader::CrcMismatch)
    {
        // Nothing of it is written; the entries after it go on.
        entry.lines.emplace_back(read == ZipEntryReader::CrcMismatch ? libraryFailure(archive, name, crcErrorIn(name))
                                                                     : entryFailure(archive, name, problem),
                                 true);
        entry.part.skipped.push_back({name, SkippedEntry::Damaged});
        entry.result = EntryResult::Skipped;
        return;
    }
    // Through the open file: no second walk down its path. Scripts and
    // programs keep their execute bits; no file is made set-id.
    if (stored.unixMode != 0)
        ::fchmod(output.descriptor(), stored.unixMode & ~(S_ISUID | S_ISGID));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {stored.modified, 0}};
    ::futimens(output.descriptor(), times);
    wxString failure;
    if (!output.finish(writeOk, failure))
    {
        writeFailed(entry, name, failure, errno);
        return;
    }
    entry.part.noteFile(path, stored.size);
}

void ZipEntryWriter::writeFailed(PendingEntry& entry, const wxString& name, const wxString& line, int error)
{
    entry.lines.emplace_back(line, true);
    // A name the file system refuses spoils only its entry; a full or failing disk ends the archive.
    if (spoilsOnlyTheEntry(error))
    {
        entry.part.skipped.push_back({name, SkippedEntry::Refused});
        entry.result = EntryResult::Skipped;
    }
    else
        entry.result = EntryResult::Failed;
}

ArchiveReport ZipBackEnd::extract(const ArchiveTask& task)
{
    ArchiveReport report;
    ZipEntryReader reader(task.archive);
    if (!reader.isOpen())
    {
        job.fail(_("Can not open file '") + task.archive + _("'."));
        return report;
    }
    archive = task.archive;
    // An archive cut short has lost its list of entries, and one whose list
    // and end record disagree may hide entries: libarchive reads what it can
    // of either, and the archive counts as failed. Entries this reader does
    // not unpack (encrypted, other methods) go to libarchive.
    ZipDirectory directory;
    ZipLayout layout;
    wxString problem;
    switch (readZipDirectory(task.archive, directory, layout, problem))
    {
    case ZipDirectoryRead::Read:
        break;
    case ZipDirectoryRead::NoEnd:
        return salvage(task, _("its list of entries is missing"));
    case ZipDirectoryRead::Damaged:
        return salvage(task, problem);
    case ZipDirectoryRead::Unreadable:
        job.fail(withDetail(_("Can not open file '") + task.archive + _("'."), wxSysErrorMsgStr(errno)));
        return report;
    }
    // libzip reads the list a second time while the entries are written: the
    // archive is out only when both readings agree.
    ZipDirectoryCheck check(task.archive, directory, std::move(layout));
    if (std::any_of(directory.begin(), directory.end(), needsAnotherReader))
        return extractWithLibarchive(task, directory.size(), check);
    report.consumed.Add(task.archive);
    report.written.reserve(directory.size());
    writeEntries(task, directory, check, reader, report);
    return report;
}

void ZipBackEnd::writeEntries(const ArchiveTask& task, const ZipDirectory& directory,
                              ZipDirectoryCheck& check, ZipEntryReader& reader, ArchiveReport& report)
{
    const size_t files = static_cast<size_t>(std::count_if(directory.begin(), directory.end(), [](const auto& entry) {
        return entry.kind == ZipDirectoryEntry::File;
    }));
    const unsigned cores = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    struct stat archiveStat;
    const uint64_t archiveSize = ::stat(task.archive.fn_str(), &archiveStat) == 0 ? archiveStat.st_size : 0;
    ZipEntryWriter own(job, task.archive, archiveSize, directory);
    EntryQueue queue(job, report, own, files > 1 ? cores : 1, [&]() -> std::unique_ptr<EntryWriter> {
        auto writer = std::make_unique<ZipEntryWriter>(job, task.archive, archiveSize, directory);
        return writer->reader.isOpen() ? std::move(writer) : nullptr;
    });
    EntryPlacer placer(queue, task.archive, task.destDir);
    bool cancelled = false;
    for (size_t index = 0; index < directory.size() && index <= queue.stopsAfter(); ++index)
    {
        if (job.cancelled())
        {
            cancelled = true;
            break;
        }
        queue.tellFinished();
        const wxString name = directory.name(directory[index]);
        job.progress(name, directory[index].headerOffset, archiveSize);
        PendingEntry& entry = queue.open(index, directory[index].compressedSize);
        // What stands at the entry's place, and its directories, are known
        // only once the files on the way there are written.
        wxString relative;
        if (relativeEntryPath(name, relative) == EntryPath::Ok && queue.writing(relative))
            queue.drain();
        if (prepare(entry, directory[index], name, placer, queue, reader))
            queue.handOn(entry);
        else
            queue.finishHere(entry);
    }
    queue.drain();
    const EntryResult stop = queue.stoppedBy();
    if (stop == EntryResult::Cancelled || (stop == EntryResult::Done && cancelled))
        report.outcome = ArchiveOutcome::Cancelled;
    if (stop != EntryResult::Done || cancelled)
        return;
    // Directories last: writing into them changed their times.
    for (auto it = directoryTimes.rbegin(); it != directoryTimes.rend(); ++it)
        setModified(it->first, it->second);
    const bool allOut = std::none_of(report.skipped.begin(), report.skipped.end(), [](const SkippedEntry& entry) {
        return entry.reason == SkippedEntry::Refused || entry.reason == SkippedEntry::Damaged;
    });
    report.outcome = allOut && readingsAgree(task, check) ? ArchiveOutcome::Extracted : ArchiveOutcome::Failed;
}

bool ZipBackEnd::readingsAgree(const ArchiveTask& task, ZipDirectoryCheck& check)
{
    const wxString disagreement = check.verdict();
    if (disagreement.empty())
        return true;
    job.fail(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), task.archive),
                        disagreement));
    return false;
}

ArchiveReport ZipBackEnd::salvage(const ArchiveTask& task, const wxString& why)
{
    ArchiveReport report = LibarchiveBackEnd(job).extract(task);
    if (report.outcome == ArchiveOutcome::Extracted)
    {
        job.fail(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), task.archive), why));
        report.outcome = ArchiveOutcome::Failed;
    }
    return report;
}

ArchiveReport ZipBackEnd::extractWithLibarchive(const ArchiveTask& task, size_t entries, ZipDirectoryCheck& check)
{
    ArchiveReport report = LibarchiveBackEnd(job).extract(task);
    if (report.outcome != ArchiveOutcome::Extracted)
        return report;
    // Its reader must have met entries where the list gives some: nothing read is no success.
    if (entries > 0 && report.written.empty() && report.skipped.empty())
    {
        job.fail(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), task.archive),
                            _("none of its entries could be read")));
        report.outcome = ArchiveOutcome::Failed;
    }
    else if (!readingsAgree(task, check))
        report.outcome = ArchiveOutcome::Failed;
    return report;
}

bool ZipBackEnd::prepare(PendingEntry& pending, const ZipDirectoryEntry& entry, const wxString& name,
                         EntryPlacer& placer, EntryQueue& queue, ZipEntryReader& reader)
{
    EntryPlacer::Place& place = pending.place;
    if (!placer.placeOrNote(name, archive, place, pending.part))
    {
        pending.result = EntryResult::Skipped;
        return false;
    }
    // Its directories may not lead through a link, not even one this archive made.
    if (placer.passesThroughLink(place.relative))
    {
        placer.refuse(name);
        pending.part.skipped.push_back({name, SkippedEntry::Refused});
        pending.result = EntryResult::Skipped;
        return false;
    }
    if (entry.kind == ZipDirectoryEntry::Directory && entry.size > 0)
    {
        // Named as a folder, with data: neither can be written without losing the other.
        queue.fail(libraryFailure(archive, name, _("it is a folder that holds data")));
        pending.part.skipped.push_back({name, SkippedEntry::Damaged});
        pending.result = EntryResult::Skipped;
        return false;
    }
    if (entry.kind == ZipDirectoryEntry::Directory)
    {
        if (!placer.makeDirs(place.relative))
        {
            pending.result = directoryFailed(pending, name, queue);
            return false;
        }
        directoryTimes.emplace_back(place.path, entry.modified);
        pending.part.noteDirectory(place.path);
        return false;
    }
    std::string target;
    if (entry.kind == ZipDirectoryEntry::Symlink)
    {
        if (!readLinkTarget(pending, entry, name, queue, reader, target))
            return false;
        if (!linkTargetStaysInside(place.relative, fileNameText(target.data(), target.size())))
        {
            placer.refuse(name);
            pending.part.skipped.push_back({name, SkippedEntry::Refused});
            pending.result = EntryResult::Skipped;
            return false;
        }
    }
    if (place.taken && queue.keepExisting(place.path, EntryFacts{static_cast<int64_t>(entry.size), entry.modified}))
    {
        const bool identical = entry.kind == ZipDirectoryEntry::Symlink
                                   ? symlinkTarget(place.path) == fileNameText(target.data(), target.size())
                                   : fileHasCrc(place.path, entry.size, entry.crc, [&] { return queue.cancelled(); });
        pending.part.skipped.push_back(
            {name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting, place.path});
        pending.result = EntryResult::Skipped;
        return false;
    }
    if (!placer.makeDirs(place.relative.Contains("/") ? place.relative.BeforeLast('/') : wxString()))
    {
        pending.result = directoryFailed(pending, name, queue);
        return false;
    }
    if (entry.kind == ZipDirectoryEntry::File)
        return true;
    pending.result = writeLink(target, place, queue);
    if (pending.result == EntryResult::Done)
    {
        setModified(place.path, entry.modified);
        pending.part.noteLink(place.path);
    }
    return false;
}

EntryResult ZipBackEnd::directoryFailed(PendingEntry& pending, const wxString& name, EntryQueue& queue)
{
    const int error = errno;
    queue.fail(withDetail(_("Can not create file '") + pending.place.path + _("'."), wxSysErrorMsgStr(error)));
    if (!spoilsOnlyTheEntry(error))
        return EntryResult::Failed;
    pending.part.skipped.push_back({name, SkippedEntry::Refused});
    return EntryResult::Skipped;
}

bool ZipBackEnd::readLinkTarget(PendingEntry& pending, const ZipDirectoryEntry& entry, const wxString& name,
                                EntryQueue& queue, ZipEntryReader& reader, std::string& target)
{
    if (entry.size == 0 || entry.size >= PATH_MAX)
    {
        queue.fail(libraryFailure(archive, name, _("the target of the link is empty or too long")));
        pending.result = EntryResult::Failed;
        return false;
    }
    wxString problem;
    const ZipEntryReader::Result read = reader.read(
        entry,
        [&](const char* data, size_t size) {
            target.append(data, size);
            return true;
        },
        problem);
    if (read == ZipEntryReader::Read)
        return true;
    // Like a file whose data is damaged: nothing of it is written, the entries after it go on.
    queue.fail(read == ZipEntryReader::CrcMismatch ? libraryFailure(archive, name, crcErrorIn(name))
                                                   : entryFailure(archive, name, problem));
    pending.part.skipped.push_back({name, SkippedEntry::Damaged});
    pending.result = EntryResult::Skipped;
    return false;
}

EntryResult ZipBackEnd::writeLink(const std::string& target, const EntryPlacer::Place& place, JobServices& ordered)
{
    AsideFile previous;
    if (!previous.moveAside(place.path, place.taken) || ::symlink(target.c_str(), place.path.fn_str()) != 0)
    {
        ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        previous.restoreOld();
        return EntryResult::Failed;
    }
    return EntryResult::Done;
}
