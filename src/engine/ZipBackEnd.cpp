// ZIP archives, read with the toolkit's ZIP stream; encrypted ones go to libarchive.
#include "ZipBackEnd.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "LibarchiveBackEnd.h"
#include "Placement.h"
#include "SafeWrite.h"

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


// ZIP names carry no reliable encoding: Info-ZIP on Linux writes UTF-8 without
// marking it, DOS and Windows tools write code page 437. Take UTF-8 when the
// bytes are valid UTF-8, CP437 otherwise.
// The toolkit strips leading slashes and "./" from the names it decodes, which
// would hide an absolute path; so the conversion remembers what it decoded,
// keyed by the stripped form, for the engine to look at the name as stored.
class ZipNameConv : public wxMBConv
{
public:
    struct Decoded
    {
        wxString asStored;
        bool validUtf8;
    };

    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen = wxNO_LEN) const override
    {
        bool validUtf8 = true;
        size_t length = wxConvUTF8.ToWChar(dst, dstLen, src, srcLen);
        if (length == wxCONV_FAILED)
        {
            validUtf8 = false;
            length = srcLen == wxNO_LEN ? std::strlen(src) + 1 : srcLen;
            if (dst)
            {
                if (dstLen < length)
                    return wxCONV_FAILED;
                for (size_t i = 0; i < length; ++i)
                    dst[i] = cp437(static_cast<unsigned char>(src[i]));
            }
        }
        if (dst)
        {
            size_t chars = length;
            while (chars > 0 && dst[chars - 1] == L'\0')
                --chars;
            wxString decoded(dst, chars);
            decodedNames[strippedForm(decoded)] = Decoded{decoded, validUtf8};
        }
        return length;
    }
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override
    {
        return wxConvUTF8.FromWChar(dst, dstLen, src, srcLen);
    }
    wxMBConv* Clone() const override { return new ZipNameConv; }

    // What was decoded for an entry whose toolkit name is `internalName`; forgets
    // everything decoded so far, so the record stays small.
    Decoded take(const wxString& internalName)
    {
        auto it = decodedNames.find(internalName);
        Decoded found = it != decodedNames.end() ? it->second : Decoded{internalName, true};
        decodedNames.clear();
        return found;
    }

private:
    static wxString strippedForm(wxString name)
    {
        for (;;)
        {
            if (name.StartsWith("/"))
                name.erase(0, 1);
            else if (name.StartsWith("./"))
                name.erase(0, 2);
            else
                return name;
        }
    }

    static wchar_t cp437(unsigned char c)
    {
        static const wchar_t high[128] = {
            0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
            0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
            0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
            0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
            0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
            0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
            0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
            0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
            0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
            0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
            0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
            0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
            0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
            0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
            0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
            0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
        };
        return c < 0x80 ? static_cast<wchar_t>(c) : high[c - 0x80];
    }

    mutable std::map<wxString, Decoded> decodedNames;
};

// The Info-ZIP Unicode path extra field (0x7075) holds the entry's name in UTF-8.
bool unicodePathFromExtra(const char* extra, size_t length, wxString& name)
{
    size_t pos = 0;
    while (extra && pos + 4 <= length)
    {
        unsigned id = static_cast<unsigned char>(extra[pos]) | static_cast<unsigned char>(extra[pos + 1]) << 8;
        size_t size = static_cast<unsigned char>(extra[pos + 2]) | static_cast<unsigned char>(extra[pos + 3]) << 8;
        const char* data = extra + pos + 4;
        if (pos + 4 + size > length)
            return false;
        // version (1), CRC-32 of the header name (4), then the name itself
        if (id == 0x7075 && size > 5 && data[0] == 1)
        {
            name = wxString::FromUTF8(data + 5, size - 5);
            return !name.empty();
        }
        pos += 4 + size;
    }
    return false;
}

// The entry's name as stored (not stripped), or empty when it has none that
// can be read: a name flagged as UTF-8 that is not UTF-8 decodes to nothing.
wxString zipEntryName(const wxZipEntry& entry, ZipNameConv& conv)
{
    const ZipNameConv::Decoded decoded = conv.take(entry.GetInternalName());
    wxString name;
    if (unicodePathFromExtra(entry.GetLocalExtra(), entry.GetLocalExtraLen(), name) ||
        unicodePathFromExtra(entry.GetExtra(), entry.GetExtraLen(), name))
        return name;
    if ((entry.GetFlags() & wxZIP_LANG_ENC_UTF8) && !decoded.validUtf8)
        return wxString();
    return decoded.asStored;
}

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

// Looks through the entry list without reading any data, then rewinds.
bool zipHasEncryptedEntries(wxInputStream& file)
{
    bool encrypted = false;
    {
        ZipNameConv nameConv;
        wxZipInputStream zip(file, nameConv);
        for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry && !encrypted; entry.reset(zip.GetNextEntry()))
            encrypted = entry->GetFlags() & 0x0001;
    }
    file.Reset();
    file.SeekI(0);
    return encrypted;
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
    report.consumed.Add(task.archive);
    archive = task.archive;

    BlockCacheInputStream cached(file, 64 << 10);
    if (zipHasEncryptedEntries(cached))
        return LibarchiveBackEnd(job).extract(task);  // the toolkit's stream cannot decrypt

    ZipNameConv nameConv;
    wxZipInputStream zip(cached, nameConv);
    EntryPlacer placer(job, task.archive, task.destDir);
    buffer.resize(CopyBufferSize);
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        const wxString name = zipEntryName(*entry, nameConv);
        if (extractEntry(zip, *entry, name, placer, toolkitLog, report) == EntryResult::Failed)
            return report;
    }
    // The entry list ends at the end of the archive, or early at damage.
    if (zip.GetLastError() != wxSTREAM_EOF)
    {
        job.fail(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), task.archive),
                            toolkitLog.take()));
        return report;
    }
    report.outcome = report.hasRefusedEntries() ? ArchiveOutcome::Failed : ArchiveOutcome::Extracted;
    return report;
}

EntryResult ZipBackEnd::extractEntry(wxZipInputStream& zip, wxZipEntry& entry, const wxString& name,
                                                 EntryPlacer& placer, LogCollector& toolkitLog, ArchiveReport& report)
{
    EntryPlacer::Place place;
    if (!placer.placeOrNote(name, archive, place, report))
        return EntryResult::Skipped;
    if (place.taken && job.keepExisting(place.path))
    {
        const bool identical = !entry.IsDir() && fileHasCrc(place.path, static_cast<uint64_t>(entry.GetSize()), entry.GetCrc());
        report.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting});
        return EntryResult::Skipped;
    }
    if (entry.IsDir())
    {
        placer.makeDirs(place.relative, entry.GetMode() & 0777);
        report.written.Add(place.path);
        return EntryResult::Done;
    }
    if (!zip.OpenEntry(entry) || zip.GetLastError() == wxSTREAM_READ_ERROR)
    {
        job.fail(entryFailure(name, toolkitLog.take()));
        return EntryResult::Failed;
    }
    if (!placer.makeDirs(place.relative.Contains("/") ? place.relative.BeforeLast('/') : wxString()))
    {
        job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    const EntryResult result = writeFile(zip, entry, name, place, toolkitLog);
    if (result == EntryResult::Done)
        report.written.Add(place.path);
    return result;
}

wxString ZipBackEnd::entryFailure(const wxString& name, const wxString& toolkitMessages) const
{
    return libraryFailure(archive, name, withDetail(_("Can not read zip entry '") + name + _("'."), toolkitMessages));
}

EntryResult ZipBackEnd::writeFile(wxZipInputStream& zip, const wxZipEntry& entry, const wxString& name,
                                              const EntryPlacer::Place& place, LogCollector& toolkitLog)
{
    EntryFile output;
    if (!output.open(place.path, place.taken))
    {
        job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    // The stream clears the whole buffer it is given before each read, so
    // a small entry is read with a buffer of its own size (one more byte
    // lets the first read also see the entry's end).
    const wxFileOffset entrySize = entry.GetSize();
    const size_t readSize = entrySize >= 0 && static_cast<size_t>(entrySize) < buffer.size()
                                ? static_cast<size_t>(entrySize) + 1
                                : buffer.size();
    bool writeOk = true;
    wxFileOffset copied = 0;
    do
    {
        zip.Read(buffer.data(), readSize);
        writeOk = writeAll(output.descriptor(), buffer.data(), zip.LastRead());
        copied += static_cast<wxFileOffset>(zip.LastRead());
    } while (writeOk && zip.IsOk());
    if (writeOk && (zip.GetLastError() != wxSTREAM_EOF || (entrySize >= 0 && copied != entrySize)))
    {
        // All the data came, yet the stream failed at its end: the checksum did not match.
        const bool crcMismatch = zip.GetLastError() == wxSTREAM_READ_ERROR && copied == entrySize;
        const wxString said = toolkitLog.take();
        job.fail(crcMismatch ? libraryFailure(archive, name, crcErrorIn(name)) : entryFailure(name, said));
        return EntryResult::Failed;
    }
    return output.finish(writeOk, job) ? EntryResult::Done : EntryResult::Failed;
}
