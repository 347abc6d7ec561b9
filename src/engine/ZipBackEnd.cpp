// ZIP archives, read with the toolkit's ZIP stream; encrypted ones go to libarchive.
#include "ZipBackEnd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "LibarchiveBackEnd.h"
#include "Placement.h"
#include "SafeWrite.h"
#include "ZipDirectory.h"

// Collects the toolkit's log messages of the current thread while it lives, so
// that a stream's own explanation of a failure can go to the job log instead
// of a message box.
class LogCollector : public wxLog
{
public:
    LogCollector()
    {
        if (wxThread::IsMain())
            previous = wxLog::SetActiveTarget(this);
        else
            previous = wxLog::SetThreadActiveTarget(this);
    }
    ~LogCollector() override
    {
        if (wxThread::IsMain())
            wxLog::SetActiveTarget(previous);
        else
            wxLog::SetThreadActiveTarget(previous);
    }
    // Everything collected since the last call, each message once.
    wxString take()
    {
        wxString text = wxJoin(messages, '\n', '\0');
        messages.clear();
        return text;
    }

protected:
    // The bare message: no time stamp, no level prefix.
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (messages.Index(msg) == wxNOT_FOUND)
            messages.Add(msg);
    }

private:
    wxLog* previous;
    wxArrayString messages;
};

namespace
{
const size_t CopyBufferSize = 1 << 20;


// The ZIP stream jumps between the entry list at the end of the archive and
// each entry's data, in small unbuffered reads and seeks. This keeps one block
// for each of the two places, so that each costs a read only now and then.
class BlockCacheInputStream : public wxInputStream
{
public:
    BlockCacheInputStream(wxInputStream& parent, size_t size)
        : parent(parent), length(parent.GetLength()), seekable(parent.IsSeekable()), parentAt(parent.TellI())
    {
        for (Block& b : blocks)
            b.data.resize(size);
    }
    wxFileOffset GetLength() const override { return length; }
    bool IsSeekable() const override { return seekable; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        char* out = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < size)
        {
            Block* b = blockAt(position);
            if (!b)
            {
                // Least recently used, so both places keep their block.
                b = blocks[0].used < blocks[1].used ? &blocks[0] : &blocks[1];
                b->start = position;
                b->filled = readParent(position, b->data.data(), b->data.size());
                if (b->filled == 0)
                    break;
            }
            b->used = ++clock;
            size_t from = static_cast<size_t>(position - b->start);
            size_t n = std::min(size - done, b->filled - from);
            std::memcpy(out + done, b->data.data() + from, n);
            done += n;
            position += static_cast<wxFileOffset>(n);
        }
        if (done == 0)
            m_lasterror = parent.GetLastError() == wxSTREAM_NO_ERROR ? wxSTREAM_EOF : parent.GetLastError();
        return done;
    }
    wxFileOffset OnSysSeek(wxFileOffset pos, wxSeekMode mode) override
    {
        wxFileOffset target = mode == wxFromStart ? pos : mode == wxFromCurrent ? position + pos : length + pos;
        if (target < 0)
            return wxInvalidOffset;
        position = target;
        return position;
    }
    wxFileOffset OnSysTell() const override { return position; }

private:
    struct Block
    {
        std::vector<char> data;
        wxFileOffset start = 0;
        size_t filled = 0;
        unsigned long used = 0;
    };

    Block* blockAt(wxFileOffset pos)
    {
        for (Block& b : blocks)
            if (b.filled && pos >= b.start && pos < b.start + static_cast<wxFileOffset>(b.filled))
                return &b;
        return nullptr;
    }
    size_t readParent(wxFileOffset at, char* out, size_t size)
    {
        if (parentAt != at && parent.SeekI(at) == wxInvalidOffset)
            return 0;
        size_t n = parent.Read(out, size).LastRead();
        parentAt = at + static_cast<wxFileOffset>(n);
        return n;
    }

    wxInputStream& parent;
    Block blocks[2];
    wxFileOffset length;
    bool seekable;
    wxFileOffset parentAt;
    wxFileOffset position = 0;
    unsigned long clock = 0;
};

// Sets the modification time of what stands at `path` (a link itself, not what it leads to).
void setModified(const wxString& path, time_t modified)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.fn_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

ArchiveReport ZipBackEnd::extract(const ArchiveTask& task)
{
    ArchiveReport report;
    LogCollector toolkitLog;
    wxFileInputStream file(task.archive);
    if (!file.IsOk())
    {
        toolkitLog.take();
        job.fail(_("Can not open file '") + task.archive + _("'."));
        return report;
    }
    archive = task.archive;
    // Entries the toolkit cannot read, or a directory it would misread, go to
    // libarchive. An archive cut short has lost its list of entries: libarchive
    // reads what is left, and the archive still counts as failed.
    std::vector<ZipDirectoryEntry> directory;
    const ZipDirectoryRead read = readZipDirectory(task.archive, directory);
    if (read == ZipDirectoryRead::NoEnd)
        return salvage(task);
    if (read == ZipDirectoryRead::Unreadable || std::any_of(directory.begin(), directory.end(), needsAnotherReader))
        return LibarchiveBackEnd(job).extract(task);
    report.consumed.Add(task.archive);

    BlockCacheInputStream cached(file, 64 << 10);
    source = &cached;
    archiveSize = static_cast<uint64_t>(std::max<wxFileOffset>(file.GetLength(), 0));
    // Names come from the directory read above; this conversion never fails.
    wxZipInputStream zip(cached, wxConvISO8859_1);
    EntryPlacer placer(job, task.archive, task.destDir);
    buffer.resize(CopyBufferSize);
    size_t index = 0;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()), ++index)
    {
        if (index >= directory.size() || directory[index].crc != entry->GetCrc() ||
            directory[index].compressedSize != static_cast<uint64_t>(entry->GetCompressedSize()))
            break;  // not the entry the directory lists: damage
        job.progress(directory[index].name, static_cast<uint64_t>(cached.TellI()), archiveSize);
        const EntryResult result = job.cancelled() ? EntryResult::Cancelled
                                                   : extractEntry(zip, *entry, directory[index], placer, toolkitLog, report);
        if (result == EntryResult::Cancelled)
            report.outcome = ArchiveOutcome::Cancelled;
        if (result == EntryResult::Failed || result == EntryResult::Cancelled)
            return report;
    }
    // The entry list ends at the end of the archive, or early at damage.
    if (zip.GetLastError() != wxSTREAM_EOF || index != directory.size())
    {
        job.fail(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), task.archive),
                            toolkitLog.take()));
        return report;
    }
    // Directories last: writing into them changed their times.
    for (auto it = directoryTimes.rbegin(); it != directoryTimes.rend(); ++it)
        setModified(it->first, it->second);
    report.outcome = report.hasRefusedEntries() ? ArchiveOutcome::Failed : ArchiveOutcome::Extracted;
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

EntryResult ZipBackEnd::extractEntry(wxZipInputStream& zip, wxZipEntry& streamEntry, const ZipDirectoryEntry& entry,
                                     EntryPlacer& placer, LogCollector& toolkitLog, ArchiveReport& report)
{
    const wxString& name = entry.name;
    EntryPlacer::Place place;
    if (!placer.placeOrNote(name, archive, place, report))
        return EntryResult::Skipped;
    if (entry.kind == ZipDirectoryEntry::Directory)
    {
        if (!placer.makeDirs(place.relative))
        {
            job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
            return EntryResult::Failed;
        }
        directoryTimes.emplace_back(place.path, entry.modified);
        report.written.Add(place.path);
        return EntryResult::Done;
    }
    if (!zip.OpenEntry(streamEntry) || zip.GetLastError() == wxSTREAM_READ_ERROR)
    {
        job.fail(entryFailure(name, toolkitLog.take()));
        return EntryResult::Failed;
    }
    std::string target;
    if (entry.kind == ZipDirectoryEntry::Symlink)
    {
        if (!readLinkTarget(zip, entry, toolkitLog, target))
            return EntryResult::Failed;
        if (!linkTargetStaysInside(place.relative, fileNameText(target.data(), target.size())))
        {
            placer.refuse(name);
            report.skipped.push_back({name, SkippedEntry::Refused});
            return EntryResult::Skipped;
        }
    }
    if (place.taken && job.keepExisting(place.path, EntryFacts{static_cast<int64_t>(entry.size), entry.modified}))
    {
        const bool identical = entry.kind == ZipDirectoryEntry::Symlink
                                   ? symlinkTarget(place.path) == fileNameText(target.data(), target.size())
                                   : fileHasCrc(place.path, entry.size, entry.crc);
        report.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting});
        return EntryResult::Skipped;
    }
    if (!placer.makeDirs(place.relative.Contains("/") ? place.relative.BeforeLast('/') : wxString()))
    {
        job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    const EntryResult result = entry.kind == ZipDirectoryEntry::Symlink ? writeLink(target, place)
                                                                        : writeFile(zip, entry, place, toolkitLog);
    if (result != EntryResult::Done)
        return result;
    setModified(place.path, entry.modified);
    report.written.Add(place.path);
    if (entry.kind == ZipDirectoryEntry::Symlink)
        report.symlinksWritten.Add(place.path);
    return result;
}

bool ZipBackEnd::readLinkTarget(wxZipInputStream& zip, const ZipDirectoryEntry& entry, LogCollector& toolkitLog,
                                std::string& target)
{
    if (entry.size == 0 || entry.size >= PATH_MAX)
    {
        job.fail(libraryFailure(archive, entry.name, _("the target of the link is empty or too long")));
        return false;
    }
    // One byte more than the size, so that the read also meets the entry's end.
    target.resize(entry.size + 1);
    zip.Read(&target[0], target.size());
    if (zip.LastRead() != entry.size || zip.GetLastError() != wxSTREAM_EOF)
    {
        job.fail(entryFailure(entry.name, toolkitLog.take()));
        return false;
    }
    target.resize(entry.size);
    return true;
}

EntryResult ZipBackEnd::writeLink(const std::string& target, const EntryPlacer::Place& place)
{
    AsideFile previous;
    if (!previous.moveAside(place.path, place.taken) || ::symlink(target.c_str(), place.path.fn_str()) != 0)
    {
        job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        previous.restoreOld();
        return EntryResult::Failed;
    }
    return EntryResult::Done;
}

wxString ZipBackEnd::entryFailure(const wxString& name, const wxString& toolkitMessages) const
{
    return libraryFailure(archive, name, withDetail(_("Can not read zip entry '") + name + _("'."), toolkitMessages));
}

EntryResult ZipBackEnd::writeFile(wxZipInputStream& zip, const ZipDirectoryEntry& entry,
                                  const EntryPlacer::Place& place, LogCollector& toolkitLog)
{
    const wxString& name = entry.name;
    EntryFile output;
    if (!output.open(place.path, place.taken))
    {
        job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    // The stream clears the whole buffer it is given before each read, so
    // a small entry is read with a buffer of its own size (one more byte
    // lets the first read also see the entry's end).
    const size_t readSize = entry.size < buffer.size() ? static_cast<size_t>(entry.size) + 1 : buffer.size();
    bool writeOk = true;
    uint64_t copied = 0;
    do
    {
        if (job.cancelled())
            return EntryResult::Cancelled;  // the partial file goes with `output`
        zip.Read(buffer.data(), readSize);
        writeOk = writeAll(output.descriptor(), buffer.data(), zip.LastRead());
        copied += zip.LastRead();
        job.progress(wxString(), static_cast<uint64_t>(source->TellI()), archiveSize);
    } while (writeOk && zip.IsOk());
    if (writeOk && (zip.GetLastError() != wxSTREAM_EOF || copied != entry.size))
    {
        // All the data came, yet the stream failed at its end: the checksum did not match.
        const bool crcMismatch = zip.GetLastError() == wxSTREAM_READ_ERROR && copied == entry.size;
        const wxString said = toolkitLog.take();
        job.fail(crcMismatch ? libraryFailure(archive, name, crcErrorIn(name)) : entryFailure(name, said));
        return EntryResult::Failed;
    }
    return output.finish(writeOk, job) ? EntryResult::Done : EntryResult::Failed;
}
