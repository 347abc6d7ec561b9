// A RAR archive that is neither solid nor a set, its files unpacked on several threads, each with a helper of its own.
#include "engine/rar/RarBackEnd.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include <unistd.h>

#include <wx/intl.h>

#include "engine/EntryQueue.h"
#include "engine/SafeWrite.h"
#include "engine/rar/rarChild.h"
#include "engine/rar/rarLibrary.h"

namespace
{
// The largest window (in KiB) of a file unpacked on a thread: each helper
// keeps the largest window it needed, and rar sizes it to the file.
const unsigned int LargestWindowOnThreads = 64 << 10;
// Files, or packed bytes left, that repay starting the threads' helpers.
const size_t HelpersRepaidByFiles = 64;
const uint64_t HelpersRepaidByBytes = 4 << 20;

// A file entry as the unpacking's helper read it, handed to a thread whose
// own helper must find the same entry at the same place.
struct HandedOnEntry
{
    std::wstring name;
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    uint64_t packedBefore = 0;  // of the entries before it
    unsigned int crc = 0;
    unsigned int flags = 0;
    unsigned int attributes = 0;
    unsigned int method = 0;

    HandedOnEntry() = default;
    HandedOnEntry(const RARHeaderDataEx& header, uint64_t packedBefore)
        : name(entryName(header).ToStdWstring()),
          packed(packedSize(header)), unpacked(unpackedSize(header)),
          packedBefore(packedBefore), crc(header.FileCRC), flags(header.Flags), attributes(header.FileAttr),
          method(header.Method)
    {
    }
    bool operator==(const HandedOnEntry& other) const
    {
        return name == other.name && packed == other.packed && unpacked == other.unpacked && crc == other.crc &&
               flags == other.flags && attributes == other.attributes && method == other.method;
    }
};

// What the job's thread shares with the threads: the entries handed on, by
// index, until a thread takes its own; whether their helpers are wanted and
// how many are ready; whether the threads are no longer needed.
class HandedOn
{
public:
    std::atomic<unsigned> helpersReady{0};
    std::atomic<bool> closing{false};

    void wantHelpers()
    {
        std::lock_guard<std::mutex> hold(lock);
        helpersWanted = true;
        changed.notify_all();
    }
    // A helper still starting is ended, not waited for.
    void close()
    {
        std::lock_guard<std::mutex> hold(lock);
        closing = true;
        changed.notify_all();
        for (RarChild* helper : helpers)
            helper->interrupt();
    }
    // The helper of a thread, until it is gone.
    void enter(RarChild& helper)
    {
        std::lock_guard<std::mutex> hold(lock);
        helpers.insert(&helper);
    }
    void leave(RarChild& helper)
    {
        std::lock_guard<std::mutex> hold(lock);
        helpers.erase(&helper);
    }
    // Whether the thread's helper is to start.
    bool awaitWanted()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return helpersWanted || closing; });
        return !closing;
    }

    void add(size_t index, HandedOnEntry entry)
    {
        std::lock_guard<std::mutex> hold(lock);
        entries.emplace(index, std::move(entry));
    }
    HandedOnEntry take(size_t index)
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = entries.find(index);
        if (found == entries.end())
            return HandedOnEntry();
        HandedOnEntry entry = std::move(found->second);
        entries.erase(found);
        return entry;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool helpersWanted = false;
    std::set<RarChild*> helpers;
    std::unordered_map<size_t, HandedOnEntry> entries;
};

// Unpacks the file entries handed to one thread with a helper of its own,
// opened in begin(). The helper goes along the archive's
// headers, passing over the entries of others: in an archive that is not
// solid that is a seek, and nothing is unpacked twice.
class RarEntryWriter : public EntryWriter
{
public:
    RarEntryWriter(JobServices& job, const wxString& archive, const wxString& path, uint64_t archiveSize,
                   HandedOn& handedOn)
        : job(job), archive(archive), path(path), archiveSize(archiveSize), handedOn(handedOn)
    {
        handedOn.enter(rar);
    }
    ~RarEntryWriter() override { handedOn.leave(rar); }
    void write(PendingEntry& entry, const std::function<bool()>& stopping) override;
    // Opens the archive in a helper of its own as the thread starts, beside
    // the others: starting a helper costs as much as unpacking a few small
    // files, which the job's thread unpacks itself meanwhile.
    void begin() override;

    // Its entries are in one volume and not encrypted: it is never asked for another volume or a password.
    int onVolumeChange(const wxString&, bool libraryOpenedIt) { return libraryOpenedIt ? 0 : -1; }
    int onPasswordNeeded(wchar_t*, long) { return -1; }

private:
    void open();
    // Goes to the entry `index`: its header is then in `header`. The library's result.
    int reach(size_t index);

    JobServices& job;
    const wxString archive;  // as the caller named it, for lines
    const wxString path;     // as it is opened
    const uint64_t archiveSize;
    HandedOn& handedOn;
    std::function<bool()> stopping;  // of the entry in hand
    RarChild rar{[this] { return stopping && stopping(); }};
    std::vector<wchar_t> redirName = std::vector<wchar_t>(4096);
    RARHeaderDataEx header;
    size_t position = 0;             // the index of the entry whose header was read last
    int headerRead = ERAR_UNKNOWN;  // the library's result for it
    HandedOnEntry inHand;
};

void RarEntryWriter::begin()
{
    if (!handedOn.awaitWanted())
        return;
    stopping = [this] { return handedOn.closing || job.cancelled(); };
    open();
    stopping = nullptr;
    if (headerRead == ERAR_SUCCESS)
        ++handedOn.helpersReady;
}

void RarEntryWriter::open()
{
    RAROpenArchiveDataEx data;
    std::vector<wchar_t> name;
    fillOpenRecord(data, name, path, this);
    if (!rar.open(data) || data.OpenResult != ERAR_SUCCESS)
    {
        headerRead = rar.isOpen() || data.OpenResult == ERAR_SUCCESS ? ERAR_EOPEN : static_cast<int>(data.OpenResult);
        return;
    }
    rar.neverSpin();
    rar.setUnpackedListener([this](uint64_t unpacked) {
        // Entries finish out of order: the job shows the furthest point.
        const double share =
            inHand.unpacked > 0 ? std::min(1.0, static_cast<double>(unpacked) / static_cast<double>(inHand.unpacked)) : 0.0;
        job.progress(wxString(), inHand.packedBefore + static_cast<uint64_t>(share * static_cast<double>(inHand.packed)),
                     archiveSize);
    });
    headerRead = readHeaderInto(rar, header, redirName);
}

int RarEntryWriter::reach(size_t index)
{
    // The threads take their entries in the archive's order.
    if (index < position)
        return ERAR_UNKNOWN;
    if (headerRead == ERAR_SUCCESS && position < index)
    {
        const int skipped = rar.skip(static_cast<uint32_t>(std::min<size_t>(index - position, UINT32_MAX)));
        headerRead = skipped == ERAR_SUCCESS ? readHeaderInto(rar, header, redirName) : skipped;
        position = index;
    }
    return headerRead;
}

void RarEntryWriter::write(PendingEntry& entry, const std::function<bool()>& stopping)
{
    this->stopping = stopping;
    inHand = handedOn.take(entry.index);
    const wxString& relative = entry.place.relative;
    int result = reach(entry.index);
    const bool found = result == ERAR_SUCCESS && isPlainFile(header) && HandedOnEntry(header, 0) == inHand;
    const wxString partial = partialName(entry.place.path);
    if (found)
    {
        result = rar.process(RAR_EXTRACT, nullptr, toLibraryName(partial).c_str());
        // The next header comes with the reply.
        headerRead = result == ERAR_SUCCESS ? readHeaderInto(rar, header, redirName) : result;
        ++position;
    }
    if (stopping())
    {
        ::unlink(partial.fn_str());
        entry.result = EntryResult::Cancelled;
        return;
    }
    wxString failure;
    // An archive that ends before the entry is found again was cut meanwhile.
    if (!found && (result == ERAR_SUCCESS || result == ERAR_END_ARCHIVE))
        failure = wxString::Format(
            _("The entry '%s' of '%s' is no longer where it was read: the archive changed while it was unpacked."),
            relative, archive);
    else if (result != ERAR_SUCCESS)
    {
        ::unlink(partial.fn_str());
        failure = rarFailureLine(archive, wxString(), result, relative);
    }
    if (failure.empty() && placeUnpackedFile(partial, entry.place.path, inHand.unpacked, inHand.attributes, failure))
    {
        entry.part.noteFile(entry.place.path, inHand.unpacked);
        return;
    }
    entry.lines.emplace_back(failure, true);
    const wxString stopLine = helperStopLine(rar, archive);
    if (!stopLine.empty())
        entry.lines.emplace_back(stopLine, false);
    entry.result = EntryResult::Failed;
}
} // namespace

bool RarBackEnd::extractEntriesOnThreads(RarChild& rar, unsigned cores)
{
    // This thread's helper reads the headers and unpacks what is not a plain
    // file; the threads' helpers unpack the files. Nothing is handed on before
    // a thread's helper is ready, so `own` (which writes when the pool has no
    // thread) never writes.
    HandedOn handedOn;
    RarEntryWriter own(job, archive, currentArchive, archiveSize, handedOn);
    EntryQueue queue(job, report, own, cores, [&]() -> std::unique_ptr<EntryWriter> {
        return std::make_unique<RarEntryWriter>(job, archive, currentArchive, archiveSize, handedOn);
    });
    rar.neverSpin();
    EntryPlacer placer(queue, archive, destDir);
    RARHeaderDataEx header;
    int read = ERAR_SUCCESS;
    size_t index = 0;
    size_t filesSeen = 0;
    bool helpersWanted = false;
    for (; index <= queue.stopsAfter() && !job.cancelled(); ++index)
    {
        queue.tellFinished();
        if ((read = nextHeader(rar, header)) != ERAR_SUCCESS)
            break;
        PendingEntry& pending = queue.open(index, entryPacked);
        // What stands at the entry's place, and its directories, are known
        // only once the files on the way there are written.
        wxString relative;
        if (relativeEntryPath(entryName(header), relative) == EntryPath::Ok && queue.writing(relative))
            queue.drain();
        const bool fitsAThread =
            isPlainFile(header) && !(header.Flags & RHDF_ENCRYPTED) && header.DictSize <= LargestWindowOnThreads;
        // Starting the threads' helpers takes some 10 ms of both processors:
        // they start once the files left promise to repay it.
        if (fitsAThread && ++filesSeen >= 2 && !helpersWanted &&
            (filesSeen >= HelpersRepaidByFiles || archiveSize - std::min(archiveSize, packedBefore) >= HelpersRepaidByBytes))
        {
            helpersWanted = true;
            handedOn.wantHelpers();
        }
        if (fitsAThread && handedOn.helpersReady > 0)
        {
            if (prepareHandOn(pending, rar, header, placer, queue))
            {
                handedOn.add(index, HandedOnEntry(header, packedBefore));
                queue.handOn(pending);
                rar.process(RAR_SKIP, nullptr);  // a failure shows in the next header
            }
            else
                queue.finishHere(pending);
        }
        else
        {
            // A link, a directory, an encrypted file, one that needs a large
            // window, or any file while no thread has its helper ready yet is
            // unpacked here, once every file before it is out; its lines wait their turn.
            queue.drain();
            if (queue.stoppedBy() == EntryResult::Done)
                pending.result = extractEntry(rar, header, placer, queue);
            queue.finishHere(pending);
        }
        packedBefore += entryPacked;
    }
    queue.drain();
    handedOn.close();
    if (queue.stoppedBy() != EntryResult::Done || job.cancelled())
        return false;
    return read == ERAR_SUCCESS ? false : endedWhole(read, index);
}

bool RarBackEnd::prepareHandOn(PendingEntry& pending, RarChild& rar, const RARHeaderDataEx& header,
                               EntryPlacer& placer, EntryQueue& queue)
{
    const wxString name = entryName(header);
    EntryPlacer::Place& place = pending.place;
    pending.result = EntryResult::Skipped;
    if (!placer.placeOrNote(name, currentArchive, place, pending.part))
    {
        rar.process(RAR_SKIP, nullptr);
        return false;
    }
    if (!mayWrite(header, place, placer))
    {
        pending.part.skipped.push_back({name, SkippedEntry::Refused});
        rar.process(RAR_SKIP, nullptr);
        return false;
    }
    if (place.taken && queue.keepExisting(place.path, factsOf(header)))
    {
        // Asked once every entry before it was out: nothing is pending.
        bool processed = false;
        if (queue.stoppedBy() == EntryResult::Done)
        {
            const bool identical = keptFileIsIdentical(rar, header, place.path, processed);
            pending.part.skipped.push_back(
                {name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting, place.path});
        }
        if (!processed)
            rar.process(RAR_SKIP, nullptr);
        return false;
    }
    if (!makeParentDirs(place, placer, queue, pending.part))
    {
        rar.process(RAR_SKIP, nullptr);
        pending.result = spoilsOnlyTheEntry(errno) ? EntryResult::Skipped : EntryResult::Failed;
        return false;
    }
    pending.result = EntryResult::Done;
    return true;
}
