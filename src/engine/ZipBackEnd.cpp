// ZIP archives, read by the engine itself with their entries written on all
// cores; encrypted ones and other methods go to libarchive.
//
// The job's thread goes through the entry list in order: it places each
// entry, makes its directories, asks the questions and writes directories and
// links. File entries go, in batches, to a pool of threads that read their
// data by position (each with its own file handle) and write them safely.
// What became of each entry waits until every entry before it is told: the
// log and the report keep the archive's order, whatever finishes first.
#include "ZipBackEnd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "LibarchiveBackEnd.h"
#include "SafeWrite.h"
#include "ZipDirectory.h"
#include "ZipEntryReader.h"

namespace
{
// Small entries go to a thread together, so that handing them on costs less than writing them.
const uint64_t BatchBytes = 256 << 10;
const size_t BatchEntries = 64;
// Entries placed and not yet told: bounds memory whatever the archive holds.
const size_t WindowEntries = 4096;
const size_t NoIndex = SIZE_MAX;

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

// One entry on its way out: placed on the job's thread, written on a pool
// thread when it is a file, told once every entry before it is.
struct ZipPendingEntry
{
    size_t index = 0;
    const ZipDirectoryEntry* entry = nullptr;
    EntryPlacer::Place place;
    enum class Made
    {
        Nothing,
        File,
        Directory,
        Link
    } made = Made::Nothing;
    ArchiveReport part;                            // what was passed over
    std::vector<std::pair<wxString, bool>> lines;  // to tell; true: counted as a failure
    EntryResult result = EntryResult::Done;        // Failed and Cancelled stop the archive here
    bool handedOn = false;                         // a file for the pool
    bool finished = false;                         // once handed on, under the queue's lock
};

// The entries of one archive between their placing and their telling, and
// the threads that write the files among them. To the placing code it is the
// job: lines wait for their turn, and a question waits until every entry
// before it is told.
class ZipEntryQueue : public JobServices
{
public:
    ZipEntryQueue(JobServices& job, const wxString& archive, uint64_t archiveSize, ArchiveReport& report,
                  ZipEntryReader& ownReader, unsigned threads);
    ~ZipEntryQueue() override;

    ZipPendingEntry& open(size_t index, const ZipDirectoryEntry& entry);
    // The entry in hand is a file to write, now or on a thread.
    void handOn(ZipPendingEntry& pending);
    // The job's thread is done with the entry in hand.
    void finishHere(ZipPendingEntry& pending);
    // Tells the entries that are finished, in order; waits for room when the window is full.
    void tellFinished();
    // Waits until every entry handed on is written, and tells all but the one in hand.
    void drain();
    // A file on its way to `relative` (or to a directory on its way) is still being written.
    bool writing(const wxString& relative) const;
    // The first entry after which nothing more is to be done (a failure or a cancel).
    size_t stopsAfter() const { return stopAfter.load(); }
    // Failed or Cancelled: what the entry that stopped the archive came to; Done when none did.
    EntryResult stoppedBy() const { return stopResult; }

    void tell(const wxString& line) override { current->lines.emplace_back(line, false); }
    void fail(const wxString& line) override { current->lines.emplace_back(line, true); }
    bool keepExisting(const wxString& path, const EntryFacts& incoming) override;
    bool password(const wxString& archive, bool mayAsk, wxString& password) override
    {
        return job.password(archive, mayAsk, password);
    }
    bool isPendingSource(const wxString& path) override { return job.isPendingSource(path); }
    void enterDirectory(const wxString& dir) override { job.enterDirectory(dir); }
    bool cancelled() override { return job.cancelled(); }
    void progress(const wxString& entry, uint64_t done, uint64_t total) override { job.progress(entry, done, total); }

private:
    void work(std::unique_ptr<ZipEntryReader> reader);
    // Writes one file entry; touches only `pending`, the reader and the job's
    // cancellation, so that it runs on any thread.
    void writeFile(ZipPendingEntry& pending, ZipEntryReader& reader);
    void flush();
    void stopAfterEntry(size_t index);
    void tellFront(size_t count);

    JobServices& job;
    const wxString archive;
    const uint64_t archiveSize;
    ArchiveReport& report;
    ZipEntryReader& ownReader;
    std::deque<ZipPendingEntry> pending;  // placed and not yet told, in entry order
    ZipPendingEntry* current = nullptr;
    std::unordered_set<std::wstring> paths;  // relative paths of files handed on and not yet told
    std::vector<ZipPendingEntry*> gathering;
    uint64_t gatheredBytes = 0;
    std::atomic<size_t> stopAfter{NoIndex};
    EntryResult stopResult = EntryResult::Done;  // of the first entry told with Failed or Cancelled

    std::vector<std::thread> workers;
    size_t maxBatches = 0;
    std::mutex lock;
    std::condition_variable workToDo;     // a batch came, or the pool closes
    std::condition_variable workDone;     // a batch was taken or finished
    std::deque<std::vector<ZipPendingEntry*>> batches;
    size_t unfinished = 0;  // entries handed to the pool and not finished
    bool closing = false;
};

ZipEntryQueue::ZipEntryQueue(JobServices& job, const wxString& archive, uint64_t archiveSize, ArchiveReport& report,
                             ZipEntryReader& ownReader, unsigned threads)
    : job(job), archive(archive), archiveSize(archiveSize), report(report), ownReader(ownReader)
{
    // With one thread the job's own thread writes each file as it comes.
    // Readers are opened here: a path's conversion to bytes is no thing to share between threads.
    for (unsigned i = 0; threads > 1 && i < threads; ++i)
    {
        auto reader = std::make_unique<ZipEntryReader>(archive);
        if (!reader->isOpen())
            break;
        try
        {
            workers.emplace_back(&ZipEntryQueue::work, this, std::move(reader));
        }
        catch (const std::system_error&)
        {
            break;  // as many as the system gives; none is fine too
        }
    }
    maxBatches = 2 * workers.size();
}

ZipEntryQueue::~ZipEntryQueue()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        closing = true;
    }
    workToDo.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

ZipPendingEntry& ZipEntryQueue::open(size_t index, const ZipDirectoryEntry& entry)
{
    if (pending.size() >= WindowEntries)
    {
        // The oldest entry holds up the telling: the rest wait for it.
        flush();
        std::unique_lock<std::mutex> hold(lock);
        workDone.wait(hold, [this] { return pending.front().finished; });
        hold.unlock();
        tellFinished();
    }
    pending.emplace_back();
    current = &pending.back();
    current->index = index;
    current->entry = &entry;
    return *current;
}

void ZipEntryQueue::handOn(ZipPendingEntry& entry)
{
    entry.handedOn = true;
    paths.insert(entry.place.relative.ToStdWstring());
    if (workers.empty())
    {
        writeFile(entry, ownReader);
        finishHere(entry);
        return;
    }
    const uint64_t size = entry.entry->compressedSize;
    if (size >= BatchBytes)
        flush();  // a large entry goes on its own
    gathering.push_back(&entry);
    gatheredBytes += size;
    if (gathering.size() >= BatchEntries || gatheredBytes >= BatchBytes)
        flush();
}

void ZipEntryQueue::finishHere(ZipPendingEntry& entry)
{
    if (entry.result == EntryResult::Failed || entry.result == EntryResult::Cancelled)
        stopAfterEntry(entry.index);
    entry.finished = true;  // not shared with the pool
}

void ZipEntryQueue::flush()
{
    if (gathering.empty())
        return;
    std::unique_lock<std::mutex> hold(lock);
    workDone.wait(hold, [this] { return batches.size() < maxBatches; });
    unfinished += gathering.size();
    batches.push_back(std::move(gathering));
    hold.unlock();
    workToDo.notify_one();
    gathering.clear();
    gatheredBytes = 0;
}

void ZipEntryQueue::stopAfterEntry(size_t index)
{
    size_t now = stopAfter.load();
    while (index < now && !stopAfter.compare_exchange_weak(now, index))
    {
    }
}

void ZipEntryQueue::work(std::unique_ptr<ZipEntryReader> reader)
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        workToDo.wait(hold, [this] { return closing || !batches.empty(); });
        if (batches.empty())
            return;
        std::vector<ZipPendingEntry*> batch = std::move(batches.front());
        batches.pop_front();
        hold.unlock();
        workDone.notify_all();
        for (ZipPendingEntry* entry : batch)
        {
            writeFile(*entry, *reader);
            if (entry->result == EntryResult::Failed || entry->result == EntryResult::Cancelled)
                stopAfterEntry(entry->index);
        }
        hold.lock();
        for (ZipPendingEntry* entry : batch)
            entry->finished = true;
        unfinished -= batch.size();
        workDone.notify_all();
    }
}

void ZipEntryQueue::writeFile(ZipPendingEntry& entry, ZipEntryReader& reader)
{
    const wxString& name = entry.entry->name;
    const wxString& path = entry.place.path;
    // After a failure or a cancel the entries behind it are not written.
    const auto stopping = [&] { return entry.index > stopAfter.load() || job.cancelled(); };
    if (stopping())
    {
        entry.result = EntryResult::Cancelled;
        return;
    }
    EntryFile output;
    if (!output.open(path, entry.place.taken))
    {
        entry.lines.emplace_back(withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno)), true);
        entry.result = EntryResult::Failed;
        return;
    }
    bool writeOk = true, stopped = false;
    wxString problem;
    const ZipEntryReader::Result read = reader.read(
        *entry.entry,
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
    // Through the open file: no second walk down its path.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {entry.entry->modified, 0}};
    ::futimens(output.descriptor(), times);
    wxString failure;
    if (!output.finish(writeOk, failure))
    {
        entry.lines.emplace_back(failure, true);
        entry.result = EntryResult::Failed;
        return;
    }
    entry.made = ZipPendingEntry::Made::File;
}

void ZipEntryQueue::tellFinished()
{
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        while (count < pending.size() && pending[count].finished)
            ++count;
    }
    tellFront(count);
}

void ZipEntryQueue::tellFront(size_t count)
{
    for (; count > 0; --count)
    {
        ZipPendingEntry& entry = pending.front();
        // After the entry that stopped the archive nothing more is told; what
        // was written all the same is reported.
        const bool stopped = stopResult != EntryResult::Done;
        if (!stopped)
            for (const auto& [line, counted] : entry.lines)
                counted ? job.fail(line) : job.tell(line);
        switch (entry.made)
        {
        case ZipPendingEntry::Made::Nothing:
            break;
        case ZipPendingEntry::Made::File:
            report.noteFile(entry.place.path, entry.entry->size);
            break;
        case ZipPendingEntry::Made::Directory:
            report.noteDirectory(entry.place.path);
            break;
        case ZipPendingEntry::Made::Link:
            report.noteLink(entry.place.path);
            break;
        }
        report.skipped.insert(report.skipped.end(), entry.part.skipped.begin(), entry.part.skipped.end());
        if (entry.handedOn)
            paths.erase(entry.place.relative.ToStdWstring());
        if (!stopped && (entry.result == EntryResult::Failed || entry.result == EntryResult::Cancelled))
            stopResult = entry.result;
        if (current == &entry)
            current = nullptr;
        pending.pop_front();
    }
}

void ZipEntryQueue::drain()
{
    flush();
    std::unique_lock<std::mutex> hold(lock);
    workDone.wait(hold, [this] { return unfinished == 0; });
    hold.unlock();
    tellFinished();
}

bool ZipEntryQueue::writing(const wxString& relative) const
{
    if (paths.empty())
        return false;
    const std::wstring text = relative.ToStdWstring();
    for (size_t slash = text.find('/'); slash != std::wstring::npos; slash = text.find('/', slash + 1))
        if (paths.count(text.substr(0, slash)))
            return true;
    return paths.count(text) > 0;
}

bool ZipEntryQueue::keepExisting(const wxString& path, const EntryFacts& incoming)
{
    // The question comes after everything told of the entries before it, and
    // after what was said of this one so far.
    drain();
    if (stopResult != EntryResult::Done)
        return true;  // the archive stopped before this entry: nothing more is asked or written
    ZipPendingEntry& asking = *current;
    for (const auto& [line, counted] : asking.lines)
        counted ? job.fail(line) : job.tell(line);
    asking.lines.clear();
    return job.keepExisting(path, incoming);
}

bool ZipBackEnd::topLevelNames(const wxString& path, size_t enough, std::set<wxString>& names)
{
    std::vector<ZipDirectoryEntry> directory;
    const ZipDirectoryRead read = readZipDirectory(path, directory);
    if (read == ZipDirectoryRead::NoEnd)
        return false;
    if (read == ZipDirectoryRead::Unreadable || std::any_of(directory.begin(), directory.end(), needsAnotherReader))
        return LibarchiveBackEnd(job).topLevelNames(path, enough, names);
    for (const ZipDirectoryEntry& entry : directory)
        if (noteTopLevelName(entry.name, enough, names))
            break;
    return true;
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
    // Entries this reader cannot read, or a directory it would misread, go to
    // libarchive. An archive cut short has lost its list of entries: libarchive
    // reads what is left, and the archive still counts as failed.
    std::vector<ZipDirectoryEntry> directory;
    const ZipDirectoryRead read = readZipDirectory(task.archive, directory);
    if (read == ZipDirectoryRead::NoEnd)
        return salvage(task);
    if (read == ZipDirectoryRead::Unreadable || std::any_of(directory.begin(), directory.end(), needsAnotherReader))
        return LibarchiveBackEnd(job).extract(task);
    report.consumed.Add(task.archive);
    report.written.Alloc(directory.size());

    const size_t files = static_cast<size_t>(std::count_if(directory.begin(), directory.end(), [](const auto& entry) {
        return entry.kind == ZipDirectoryEntry::File;
    }));
    const unsigned cores = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    struct stat archiveStat;
    const uint64_t archiveSize = ::stat(task.archive.fn_str(), &archiveStat) == 0 ? archiveStat.st_size : 0;
    ZipEntryQueue queue(job, task.archive, archiveSize, report, reader, files > 1 ? cores : 1);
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
        job.progress(directory[index].name, directory[index].headerOffset, archiveSize);
        ZipPendingEntry& entry = queue.open(index, directory[index]);
        // What stands at the entry's place, and its directories, are known
        // only once the files on the way there are written.
        wxString relative;
        if (relativeEntryPath(directory[index].name, relative) == EntryPath::Ok && queue.writing(relative))
            queue.drain();
        if (prepare(entry, placer, queue, reader))
            queue.handOn(entry);
        else
            queue.finishHere(entry);
    }
    queue.drain();
    const EntryResult stop = queue.stoppedBy();
    if (stop == EntryResult::Cancelled || (stop == EntryResult::Done && cancelled))
        report.outcome = ArchiveOutcome::Cancelled;
    if (stop != EntryResult::Done || cancelled)
        return report;
    // Directories last: writing into them changed their times.
    for (auto it = directoryTimes.rbegin(); it != directoryTimes.rend(); ++it)
        setModified(it->first, it->second);
    const bool allOut = std::none_of(report.skipped.begin(), report.skipped.end(), [](const SkippedEntry& entry) {
        return entry.reason == SkippedEntry::Refused || entry.reason == SkippedEntry::Damaged;
    });
    report.outcome = allOut ? ArchiveOutcome::Extracted : ArchiveOutcome::Failed;
    return report;
}

ArchiveReport ZipBackEnd::salvage(const ArchiveTask& task)
{
    ArchiveReport report = LibarchiveBackEnd(job).extract(task);
    if (report.outcome == ArchiveOutcome::Extracted)
    {
        job.fail(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), task.archive),
                            _("its list of entries is missing")));
        report.outcome = ArchiveOutcome::Failed;
    }
    return report;
}

bool ZipBackEnd::prepare(ZipPendingEntry& pending, EntryPlacer& placer, ZipEntryQueue& queue, ZipEntryReader& reader)
{
    const ZipDirectoryEntry& entry = *pending.entry;
    const wxString& name = entry.name;
    EntryPlacer::Place& place = pending.place;
    if (!placer.placeOrNote(name, archive, place, pending.part))
    {
        pending.result = EntryResult::Skipped;
        return false;
    }
    if (entry.kind == ZipDirectoryEntry::Directory)
    {
        if (!placer.makeDirs(place.relative))
        {
            queue.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
            pending.result = EntryResult::Failed;
            return false;
        }
        directoryTimes.emplace_back(place.path, entry.modified);
        pending.made = ZipPendingEntry::Made::Directory;
        return false;
    }
    std::string target;
    if (entry.kind == ZipDirectoryEntry::Symlink)
    {
        if (!readLinkTarget(pending, queue, reader, target))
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
                                   : fileHasCrc(place.path, entry.size, entry.crc);
        pending.part.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting});
        pending.result = EntryResult::Skipped;
        return false;
    }
    if (!placer.makeDirs(place.relative.Contains("/") ? place.relative.BeforeLast('/') : wxString()))
    {
        queue.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        pending.result = EntryResult::Failed;
        return false;
    }
    if (entry.kind == ZipDirectoryEntry::File)
        return true;
    pending.result = writeLink(target, place, queue);
    if (pending.result == EntryResult::Done)
    {
        setModified(place.path, entry.modified);
        pending.made = ZipPendingEntry::Made::Link;
    }
    return false;
}

bool ZipBackEnd::readLinkTarget(ZipPendingEntry& pending, ZipEntryQueue& queue, ZipEntryReader& reader,
                                std::string& target)
{
    const ZipDirectoryEntry& entry = *pending.entry;
    if (entry.size == 0 || entry.size >= PATH_MAX)
    {
        queue.fail(libraryFailure(archive, entry.name, _("the target of the link is empty or too long")));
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
    queue.fail(read == ZipEntryReader::CrcMismatch ? libraryFailure(archive, entry.name, crcErrorIn(entry.name))
                                                   : entryFailure(archive, entry.name, problem));
    pending.part.skipped.push_back({entry.name, SkippedEntry::Damaged});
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
