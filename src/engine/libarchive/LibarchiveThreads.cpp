// The files of a 7z compressed each on its own, written on several threads, each with a reader of its own.
#include "engine/libarchive/LibarchiveBackEnd.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <archive.h>
#include <archive_entry.h>

#include "engine/EntryQueue.h"
#include "engine/libarchive/LibarchiveHandles.h"

namespace
{
// The job as a thread of the pool sees it: what it tells goes to the entry in
// hand, to be told in its turn; only Cancel and progress reach the job.
class EntryLines : public JobServices
{
public:
    explicit EntryLines(JobServices& job) : job(job) {}
    void into(PendingEntry& entry) { current = &entry; }
    // Each thread reads only its share: the job is shown how far into the archive it is.
    void showReached(const LibarchiveInput& input) { reading = &input; }
    void tell(const wxString& line) override { current->lines.emplace_back(line, false); }
    void fail(const wxString& line) override { current->lines.emplace_back(line, true); }
    // Questions are the job thread's: a thread of the pool never asks.
    bool keepExisting(const wxString&, const EntryFacts&) override { return true; }
    bool password(const wxString&, bool, wxString&) override { return false; }
    bool isPendingSource(const wxString&) override { return true; }
    void enterDirectory(const wxString&) override {}
    bool cancelled() override { return job.cancelled(); }
    void progress(const wxString& entry, uint64_t done, uint64_t total) override
    {
        job.progress(entry, reading ? reading->reached() : done, total);
    }

private:
    JobServices& job;
    PendingEntry* current = nullptr;
    const LibarchiveInput* reading = nullptr;
};

// The entries of a 7z whose files are compressed each on its own, by number,
// going forward. libarchive passes over a file's data with a seek only until
// it has decompressed some data; after that it would decompress all it passes
// over, so the cursor starts again from the archive's header instead.
class SevenZipCursor
{
public:
    explicit SevenZipCursor(LibarchiveInput& input) : input(input) {}
    bool start()
    {
        reader = std::make_unique<ArchiveReader>();
        reader->input = &input;
        next = 0;
        decoding = unread = false;
        archive_read_support_format_7zip(reader->a);
        return input.open(reader->a) == ARCHIVE_OK;
    }
    // Reads the header of entry `index`, after the one in hand; the library's status.
    int moveTo(size_t index, struct archive_entry*& header)
    {
        int r = reader || start() ? ARCHIVE_OK : ARCHIVE_FATAL;
        while (r == ARCHIVE_OK || r == ARCHIVE_WARN)
        {
            if (next > index)
                return r;
            if (decoding && unread && !start())
                return ARCHIVE_FATAL;
            r = archive_read_next_header(reader->a, &header);
            ++next;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return r;
            // A link's target is read with its header.
            const bool link = archive_entry_filetype(header) == AE_IFLNK;
            decoding = decoding || link;
            unread = !link && (!archive_entry_size_is_set(header) || archive_entry_size(header) > 0);
        }
        return r;
    }
    // The data of the entry in hand was read to its end, or (`whole` false) perhaps only in part.
    void read(bool whole)
    {
        decoding = true;
        unread = unread && !whole;
    }
    struct archive* handle() const { return reader->a; }
    // No entry is a link: the reader reads a link's target with its header,
    // and after that decompresses what it passes over, from wherever it starts.
    bool holdsNoLinks()
    {
        struct archive_entry* header = nullptr;
        for (size_t index = 0;; ++index)
        {
            const int r = moveTo(index, header);
            if (r == ARCHIVE_EOF)
                return true;
            if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || archive_entry_filetype(header) == AE_IFLNK)
                return false;
        }
    }

private:
    LibarchiveInput& input;
    std::unique_ptr<ArchiveReader> reader;
    size_t next = 0;        // the number of the entry whose header comes next
    bool decoding = false;  // some data was decompressed
    bool unread = false;    // the entry in hand has data that was not read
};
} // namespace

// Writes the files handed to one thread of the pool, with a reader of its own.
class LibarchiveEntryWriter : public EntryWriter
{
public:
    LibarchiveEntryWriter(JobServices& job, const LibarchiveBackEnd& like)
        : lines(job), backEnd(lines, like), input(lines, like.sources), cursor(input)
    {
        backEnd.input = &input;
        lines.showReached(input);
    }
    bool open() { return cursor.start(); }
    void write(PendingEntry& entry, const std::function<bool()>& stopping) override;

private:
    EntryLines lines;
    LibarchiveBackEnd backEnd;
    LibarchiveInput input;
    SevenZipCursor cursor;
    DiskWriter disk;
};

void LibarchiveEntryWriter::write(PendingEntry& entry, const std::function<bool()>& stopping)
{
    lines.into(entry);
    struct archive_entry* header = nullptr;
    const int r = cursor.moveTo(entry.index, header);
    if (stopping() || input.stopped() == LibarchiveInput::Stop::Cancelled)
    {
        entry.result = EntryResult::Cancelled;
        return;
    }
    // The job's reader found a file here; anything else from the same bytes is damage.
    const bool read = r == ARCHIVE_OK || r == ARCHIVE_WARN;
    if (read)
        settleFileType(cursor.handle(), header);
    if (!read || !writtenThroughPartial(header))
    {
        backEnd.readerFailed(cursor.handle(), entry.place.relative);
        entry.result = EntryResult::Failed;
        return;
    }
    entry.result = backEnd.writeAndNote(cursor.handle(), disk.a, header, entry.place, entry.part);
    cursor.read(entry.result == EntryResult::Done);
    if (entry.result == EntryResult::Failed && input.stopped() == LibarchiveInput::Stop::Cancelled)
        entry.result = EntryResult::Cancelled;
}

LibarchiveBackEnd::LibarchiveBackEnd(JobServices& job, const LibarchiveBackEnd& like)
    : job(job), threads(like.threads), archive(like.archive), destDir(like.destDir), diskDir(like.diskDir),
      sources(like.sources), input(like.input)
{
}

bool LibarchiveBackEnd::extractOnThreads(struct archive* writer, ArchiveReport& report, unsigned count,
                                         uint64_t unpacked)
{
    LibarchiveEntryWriter own(job, *this);
    // Each thread takes a few long runs of files: its reader starts again
    // from the header wherever it passes over files of another thread.
    EntryQueue queue(
        job, report, own, count,
        [this]() -> std::unique_ptr<EntryWriter> {
            auto writer = std::make_unique<LibarchiveEntryWriter>(job, *this);
            return writer->open() ? std::move(writer) : nullptr;
        },
        std::max<uint64_t>(1 << 20, unpacked / (4 * count)));
    // The job's reader reads the headers and the links; it passes over the files' data.
    SevenZipCursor cursor(*input);
    LibarchiveBackEnd placing(queue, *this);
    EntryPlacer placer(queue, archive, destDir);
    bool ok = true;
    struct archive_entry* entry = nullptr;
    for (size_t index = 0; index <= queue.stopsAfter(); ++index)
    {
        const int r = cursor.moveTo(index, entry);
        if (r == ARCHIVE_EOF)
            break;
        struct archive* reader = cursor.handle();
        queue.tellFinished();
        if (r < ARCHIVE_WARN || input->mustStop())
        {
            // Told after everything before it.
            queue.drain();
            if (queue.stoppedBy() == EntryResult::Done)
                readerFailed(reader, wxString());
            ok = false;
            break;
        }
        PendingEntry& pending = queue.open(index, archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0);
        if (r == ARCHIVE_WARN)
            tellWarning(reader, queue);
        nameNameless(reader, entry);
        // What stands at the entry's place, and its directories, are known
        // only once the files on the way there are written.
        wxString relative;
        if (relativeEntryPath(entryName(entry), relative) == EntryPath::Ok && queue.writing(relative))
            queue.drain();
        if (!placing.placeEntry(reader, entry, placer, pending.part, pending.place, pending.result))
        {
            if (pending.place.taken)
                cursor.read(false);  // compared with the file that stays
            queue.finishHere(pending);
        }
        else if (writtenThroughPartial(entry))
            queue.handOn(pending);
        else
        {
            pending.result = placing.writeAndNote(reader, writer, entry, pending.place, pending.part);
            cursor.read(pending.result == EntryResult::Done);
            queue.finishHere(pending);
        }
    }
    queue.drain();
    entryInHand = placing.entryInHand;
    return ok && queue.stoppedBy() == EntryResult::Done;
}

bool LibarchiveBackEnd::holdsNoLinks()
{
    LibarchiveInput walkInput(job, sources);
    return SevenZipCursor(walkInput).holdsNoLinks();
}
