// The extraction engine: job events, the job driver and the archive back ends.
#include "wxMorvanta.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "rarChild.h"
#include "wxSFV.h"

#include <unrar/dll.hpp>

// Created in this order during static initialisation.
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_COMPLETED, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_UPDATE, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_CANCEL, wxThreadEvent);

namespace
{
const size_t CopyBufferSize = 1 << 20;

wxString upperExtension(const wxString& path)
{
    wxString ext;
    wxFileName::SplitPath(path, nullptr, nullptr, &ext, wxPATH_UNIX);
    return ext.Upper();
}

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
    // Everything collected since the last call, one message per line.
    wxString take()
    {
        wxString text = wxJoin(messages, '\n', '\0');
        messages.clear();
        return text;
    }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { messages.Add(msg); }

private:
    wxLog* previous;
    wxArrayString messages;
};

wxString withDetail(const wxString& line, const wxString& detail)
{
    return detail.empty() ? line : line + "\n" + detail;
}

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

enum class EntryPath
{
    Ok,
    Empty,   // nothing left to write to: "", ".", "./"
    Unsafe   // absolute, or climbs out with ".."
};

// Turns an archive entry's name ('/'-separated) into a path relative to the
// destination, or says why it cannot be one.
EntryPath relativeEntryPath(const wxString& name, wxString& relative)
{
    relative.clear();
    if (name.StartsWith("/"))
        return EntryPath::Unsafe;
    wxArrayString parts = wxSplit(name, '/', '\0');
    for (const wxString& part : parts)
    {
        if (part == "..")
            return EntryPath::Unsafe;
        if (part.empty() || part == ".")
            continue;
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    return relative.empty() ? EntryPath::Empty : EntryPath::Ok;
}

std::pair<unsigned long long, unsigned long long> realDirectoryId(const wxString& path)
{
    struct stat st;
    if (::stat(path.fn_str(), &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

// Whether anything (a link too) stands at path. Most entries land where nothing
// does yet, and then the other looks at their place (is it the archive itself?
// the overwrite question, the move aside) are not needed.
bool pathTaken(const wxString& path)
{
    struct stat st;
    return ::lstat(path.fn_str(), &st) == 0;
}

// Both paths name one file that exists now (an inode number alone may have
// been handed on from a file deleted meanwhile).
bool sameFile(const wxString& one, const wxString& other)
{
    struct stat a, b;
    return ::stat(one.fn_str(), &a) == 0 && ::stat(other.fn_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Creates the directories of `relative` below `base` one by one, never
// following a symbolic link, so that nothing lands outside `base`.
// `known` remembers directories already checked during this archive.
bool makeDirsBelow(const wxString& base, const wxString& relative, int lastMode,
                   std::unordered_set<std::wstring>& known)
{
    if (relative.empty() || known.count(relative.ToStdWstring()))
        return true;
    wxArrayString parts = wxSplit(relative, '/', '\0');
    wxString sofar;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        sofar += (sofar.empty() ? "" : "/") + parts[i];
        if (known.count(sofar.ToStdWstring()))
            continue;
        wxString full = base + sofar;
        struct stat st;
        if (::lstat(full.fn_str(), &st) == 0)
        {
            if (!S_ISDIR(st.st_mode))
                return false;
        }
        else if (::mkdir(full.fn_str(), i + 1 == parts.size() ? lastMode : 0777) != 0 && errno != EEXIST)
            return false;
        known.insert(sofar.ToStdWstring());
    }
    return true;
}

// The process's file-creation mask, read without changing it (umask() would,
// for a moment, for every thread).
mode_t currentUmask()
{
    static const mode_t mask = [] {
        FILE* status = std::fopen("/proc/self/status", "r");
        unsigned value = 022;
        char line[256];
        while (status && std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &value) == 1)
                break;
        if (status)
            std::fclose(status);
        return static_cast<mode_t>(value);
    }();
    return mask;
}

// A unique name beside `path`, for a file that is about to take its place.
wxString siblingTempName(const wxString& path, int& fd)
{
    wxString dir, name;
    wxFileName::SplitPath(path, &dir, nullptr, nullptr, wxPATH_UNIX);
    std::string pattern = std::string((dir.empty() ? wxString(".") : dir).fn_str()) + "/.quarvel-XXXXXX";
    fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    return fd >= 0 ? wxString(pattern.c_str(), wxConvFile) : wxString();
}

// Where an entry's data is written. A new file is written in place; an
// existing one (or a link) is replaced only by a complete file, written
// beside it first, so that a failed entry never destroys a good file.
// A partial file is removed unless commit() succeeded.
class EntryFile
{
public:
    ~EntryFile() { discard(); }

    bool open(const wxString& target)
    {
        path = target;
        fd = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd >= 0;
        // Something stands there (a link too): the entry goes to a temporary name first.
        struct stat st;
        if (::lstat(path.fn_str(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            errno = EISDIR;
            return false;
        }
        temp = siblingTempName(path, fd);
        if (fd >= 0)
            ::fchmod(fd, 0666 & ~currentUmask());
        return fd >= 0;
    }
    int descriptor() const { return fd; }

    bool commit()
    {
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0 || (!temp.empty() && ::rename(temp.fn_str(), path.fn_str()) != 0))
            return false;
        committed = true;
        return true;
    }

    void discard()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!committed && !path.empty())
            ::unlink((temp.empty() ? path : temp).fn_str());
        path.clear();
    }

private:
    wxString path;
    wxString temp;
    int fd = -1;
    bool committed = false;
};

// The RAR library writes an entry in place, so an existing file (or link)
// is moved aside first and put back if the entry fails.
class AsideFile
{
public:
    ~AsideFile() { keepNew(); }

    // `taken` false: the caller saw nothing at target, so there is nothing to move.
    bool moveAside(const wxString& target, bool taken)
    {
        path = target;
        struct stat st;
        if (!taken || ::lstat(path.fn_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return true;
        int fd;
        aside = siblingTempName(path, fd);
        if (fd < 0)
            return false;
        ::close(fd);
        if (::rename(path.fn_str(), aside.fn_str()) != 0)
        {
            ::unlink(aside.fn_str());
            aside.clear();
            return false;
        }
        return true;
    }

    // The entry was written: the old file goes.
    void keepNew()
    {
        if (!aside.empty())
            ::unlink(aside.fn_str());
        aside.clear();
    }

    // The entry failed: its partial file goes and the old file comes back.
    void restoreOld()
    {
        struct stat st;
        if (::lstat(path.fn_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            ::unlink(path.fn_str());
        else if (!aside.empty())
            ::rmdir(path.fn_str());  // made by the failed entry where the old file stood
        if (!aside.empty())
            ::rename(aside.fn_str(), path.fn_str());
        aside.clear();
    }

private:
    wxString path;
    wxString aside;
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        ssize_t n = ::write(fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------- volumes

VolumeName VolumeName::classify(const wxString& path)
{
    static const wxRegEx partN("^(.*)\\.part0*([0-9]+)$", wxRE_ADVANCED | wxRE_ICASE);
    static const wxRegEx oldStyle("^[R-Z][0-9][0-9]$", wxRE_ADVANCED);
    static const wxRegEx numbered("^[0-9][0-9][0-9]$", wxRE_ADVANCED);

    wxString dir, name, ext;
    wxFileName::SplitPath(path, &dir, &name, &ext, wxPATH_UNIX);
    const wxString upper = ext.Upper();
    VolumeName volume;
    if (upper == "RAR")
    {
        if (partN.Matches(name))
        {
            volume.setKey = dir + "/" + partN.GetMatch(name, 1) + "\x01part";
            volume.kind = partN.GetMatch(name, 2) == "1" ? FirstVolume : LaterVolume;
        }
        else
        {
            volume.setKey = dir + "/" + name + "\x01old";
            volume.kind = FirstVolume;
        }
    }
    else if (oldStyle.Matches(upper))
    {
        volume.setKey = dir + "/" + name + "\x01old";
        volume.kind = LaterVolume;
    }
    else if (numbered.Matches(upper))
    {
        volume.setKey = dir + "/" + name + "\x01split";
        volume.kind = upper == "001" ? FirstVolume : LaterVolume;
    }
    return volume;
}

// ---------------------------------------------------------------- engine

wxMorvanta::wxMorvanta(wxMorvantaCfg* cfg, wxEvtHandler* eventSink)
    : cfg(cfg),
      outputDir(cfg->currentOutputDir),
      eventSink(eventSink),
      deleteSources(cfg->DeleteSrcAfterUnpacking),
      sfvPresent(false),
      keepSourcesWithoutSfv(cfg->KeepSrcIfNoSfv),
      cancelLock(wxMUTEX_RECURSIVE),
      cancelled(false),
      errorCount(0),
      pass(0),
      archivePrefixed(false),
      archivePassedOver(false),
      volumeMissing(false),
      passwordAsked(false),
      passphraseOffered(false)
{
    Bind(wxEVT_COMMAND_MYTHREAD_CANCEL, &wxMorvanta::OnThreadCancel, this);
}

wxMorvanta::~wxMorvanta() = default;

wxString wxMorvanta::summaryLine(bool cancelled, int errors)
{
    wxString line = cancelled ? _("Job cancelled!") : _("Done.");
    if (errors == 1)
        line += _(" There was an error!");
    else if (errors > 1)
        line += wxString::Format(_(" There were %d errors!"), errors);
    return line;
}

void wxMorvanta::OnThreadCancel(wxThreadEvent&)
{
    wxMutexLocker lock(cancelLock);
    cancelled = true;
}

bool wxMorvanta::beingCancelled()
{
    wxMutexLocker lock(cancelLock);
    return cancelled;
}

void wxMorvanta::postUpdate(const wxString& text, int value)
{
    if (!eventSink)
        return;
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetString(text);
    event->SetInt(value);
    eventSink->QueueEvent(event);
}

bool wxMorvanta::reportProgress(const wxString& text, int value)
{
    if (beingCancelled())
        return false;
    postUpdate(text, value);
    return true;
}

void wxMorvanta::reportError(const wxString& text)
{
    postUpdate(text, JOB_LOG_LINE);
}

void wxMorvanta::fileExistsWarning(const wxString& path)
{
    if (!eventSink)
        return;  // nobody could answer; keep the last answer
    cfg->setStillWaitForUser(true);
    postUpdate(_("File ") + path + _(" already exists! Over-write it?"), JOB_ASK_OVERWRITE);
    cfg->waitUntilAnswered();
}

bool wxMorvanta::keepExistingFile(const wxString& path)
{
    if (!wxFileExists(path))
        return false;
    if (cfg->WarnIfFileExists)
        fileExistsWarning(path);
    return cfg->skipExistingFiles;
}

void wxMorvanta::refuseEntry(const wxString& name, const wxString& archive)
{
    reportError(wxString::Format(_("Refused entry '%s' in '%s': its path leads outside the destination."), name, archive));
    ++errorCount;
}

wxMorvanta::Placement wxMorvanta::placeEntry(const wxString& name, const wxString& archive, const wxString& reading,
                                             const wxString& destDir, wxString& relative, wxString& path,
                                             bool& taken)
{
    taken = false;
    switch (relativeEntryPath(name, relative))
    {
    case EntryPath::Empty:
        // "." and "./" name the destination itself: nothing to say about them.
        if (name.empty() || name.find_first_not_of("./") != wxString::npos)
            reportError(wxString::Format(_("Skipped entry '%s' in '%s': it has no usable name."), name, archive));
        return Placement::Skip;
    case EntryPath::Unsafe:
        refuseEntry(name, archive);
        return Placement::Refuse;
    case EntryPath::Ok:
        break;
    }
    path = destDir + relative;
    taken = pathTaken(path);
    if (taken && sameFile(reading, path))
    {
        reportError(wxString::Format(_("Skipped entry '%s': it would overwrite the archive '%s' being read."), name,
                                     archive));
        ++errorCount;
        return Placement::Refuse;
    }
    return Placement::Write;
}

wxString wxMorvanta::askPassword(const wxString& archivePath)
{
    if (eventSink)
    {
        cfg->setStillWaitForUser(true);
        postUpdate(archivePath, JOB_ASK_PASSWORD);
        cfg->waitUntilAnswered();
    }
    return cfg->getPassword(archivePath);
}

bool wxMorvanta::sourceDeletionRuleHolds() const
{
    return deleteSources && (sfvPresent || !keepSourcesWithoutSfv);
}

wxMorvanta::BackEnd wxMorvanta::backEndFor(const wxString& path)
{
    static const std::set<wxString> libarchiveTypes = {"7Z",  "XZ",  "TAR", "GZ",   "TGZ",  "TBZ",  "TBZ2", "TXZ",
                                                       "BZ2", "ZST", "LZ4", "LZMA", "CPIO", "ISO",  "CAB",  "TZST"};
    const wxString type = upperExtension(path);
    if (type == "RAR" || type == "001")
        return &wxMorvanta::unrarFile;
    if (type == "ZIP")
        return &wxMorvanta::unzipFile;
    if (libarchiveTypes.count(type))
        return &wxMorvanta::un7zipFile;
    return nullptr;
}

void wxMorvanta::getDirectoryName(const wxString& path, wxString* name)
{
    wxString trimmed = path;
    while (trimmed.length() > 1 && trimmed.EndsWith(wxFILE_SEP_PATH))
        trimmed.RemoveLast();
    wxString base, ext;
    wxFileName::SplitPath(trimmed, nullptr, &base, &ext);
    *name = ext.empty() ? base : base + "." + ext;
    *name += wxFILE_SEP_PATH;
}

void wxMorvanta::removeOverWrittenFromList(wxArrayString& list)
{
    std::set<wxString> unique(list.begin(), list.end());
    list.clear();
    for (const wxString& path : unique)
        list.Add(path);
}

void wxMorvanta::removeOverWrittenFromList(wxArrayString& list, const wxArrayString& other)
{
    std::set<wxString> unique(list.begin(), list.end());
    for (const wxString& path : other)
        unique.erase(path);
    list.clear();
    for (const wxString& path : unique)
        list.Add(path);
}

void settleTimeZone()
{
    // Without TZ the C library checks the zone file again on every conversion;
    // with TZ naming that same file it reads it once. A TZ of the user's own stays.
    ::setenv("TZ", ":/etc/localtime", 0);
}

// ---------------------------------------------------------------- job driver

void wxMorvanta::extractFiles(const wxArrayString& list, const wxString& dir, int lo, int hi)
{
    const float step = list.size() <= 1 ? static_cast<float>(hi - lo)
                                        : static_cast<float>(hi - lo) / static_cast<float>(list.size());
    int cur = lo;
    wxArrayString files, sfvFiles;

    for (const wxString& item : list)
    {
        if (wxDirExists(item))
        {
            wxString name;
            getDirectoryName(item, &name);
            wxArrayString subList;
            wxDir listing(item);
            if (listing.IsOpened())
            {
                wxString entry;
                for (bool more = listing.GetFirst(&entry, wxEmptyString, wxDIR_DIRS); more; more = listing.GetNext(&entry))
                    subList.Add(item + wxFILE_SEP_PATH + entry);
                for (bool more = listing.GetFirst(&entry, wxEmptyString, wxDIR_FILES); more; more = listing.GetNext(&entry))
                    subList.Add(item + wxFILE_SEP_PATH + entry);
            }
            else
            {
                reportError(wxString::Format(_("Can not read directory '%s'."), item));
                ++errorCount;
            }
            const wxString subDir = dir.empty() ? name : dir + name;
            if (cfg->PreserveSubDirectory && !wxDirExists(outputDir + subDir))
                wxFileName::Mkdir(outputDir + subDir, 0777);
            if (beingCancelled())
                return;
            const int subHi = static_cast<int>(static_cast<float>(cur) + step);
            if (!visitedDirectories.insert(realDirectoryId(item)).second)
                reportError(wxString::Format(_("Skipped directory '%s': it was already visited (a link loop?)."), item));
            else
                extractFiles(subList, subDir, cur, subHi);
            cur = subHi;
        }
        else
        {
            files.Add(item);
            if (item.Upper().Contains(".SFV"))
                sfvFiles.Add(item);
        }
    }

    if (list.empty())
        return;
    wxString path;
    wxFileName::SplitPath(list[0], &path, nullptr, nullptr);
    sfvPresent = !sfvFiles.empty();
    if (cfg->CheckCrc && !sfvFiles.empty())
    {
        bool ok = true;
        for (const wxString& sfv : sfvFiles)
            ok = verifySFV(sfv) && ok;
        if (!ok && cfg->DeleteSrcAfterUnpacking)
        {
            postUpdate(_("Quarvel is configured to delete source archives one by one during decompression. ") +
                           _("But the SFV verification failed in directory ") + path + _("By-pass these files."),
                       hi);
            return;
        }
    }
    if (!beingCancelled())
        unpackFiles(files, dir, cur, hi);
}

void wxMorvanta::unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi)
{
    const wxString dest = cfg->PreserveSubDirectory ? outputDir + dir : outputDir;
    const int mid = (lo + hi) / 2;
    wxArrayString extracted, extractedAgain;

    // Sources whose deletion waits for the end of the level: later volumes of
    // a set (their first volume may come later in the list) and the extra file
    // types the user asked to delete along with the archives.
    wxArrayString laterVolumes, extraFiles;
    std::set<wxString> extractedSets;
    bool levelFailed = false;
    auto finishLevel = [&]() {
        if (!sourceDeletionRuleHolds())
            return;
        for (const wxString& volume : laterVolumes)
            if (extractedSets.count(VolumeName::classify(volume).setKey) && wxFileExists(volume))
                wxRemoveFile(volume);
        if (!levelFailed && !beingCancelled())
            for (const wxString& file : extraFiles)
                if (wxFileExists(file))
                    wxRemoveFile(file);
    };

    pass = 1;
    const float step1 = files.size() <= 1 ? static_cast<float>(mid - lo)
                                          : static_cast<float>(mid - lo) / static_cast<float>(files.size() - 1);
    for (size_t i = 0; i < files.size(); ++i)
    {
        const wxString& item = files[i];
        const VolumeName volume = VolumeName::classify(item);
        // A later volume that its set's extraction already removed is done with.
        const bool goneWithItsSet = volume.kind == VolumeName::LaterVolume && extractedSets.count(volume.setKey) &&
                                    !wxFileExists(item);
        const BackEnd backEnd = goneWithItsSet ? nullptr : backEndFor(item);
        archivePassedOver = goneWithItsSet;
        if (backEnd && !(this->*backEnd)(item, dest, extracted))
        {
            levelFailed = true;
            finishLevel();
            return;
        }
        const int value = std::min(lo + static_cast<int>(static_cast<float>(i) * step1), hi);
        if (!reportProgress(item, value))
        {
            finishLevel();
            return;
        }
        if (backEnd && !archivePassedOver && volume.kind == VolumeName::FirstVolume)
            extractedSets.insert(volume.setKey);
        if (!sourceDeletionRuleHolds())
            continue;
        if (volume.kind == VolumeName::LaterVolume || archivePassedOver)
            laterVolumes.Add(item);
        else if (backEnd)
        {
            if (wxFileExists(item))
                wxRemoveFile(item);
        }
        else if (cfg->needDeleteWithSources(item))
            extraFiles.Add(item);
    }

    if (extracted.empty())
    {
        finishLevel();
        postUpdate(wxEmptyString, hi);
        return;
    }

    pass = 2;
    const float step2 = extracted.size() == 1 ? static_cast<float>(hi - mid)
                                              : static_cast<float>(hi - mid) / static_cast<float>(extracted.size() - 1);
    for (size_t j = 0; j < extracted.size(); ++j)
    {
        const wxString item = extracted[j];
        if (wxDirExists(item))
            continue;
        const int value = std::min(mid + static_cast<int>(static_cast<float>(j) * step2), hi);
        if (!reportProgress(item, value))
        {
            finishLevel();
            return;
        }
        const BackEnd backEnd = backEndFor(item);
        if (backEnd && !(this->*backEnd)(item, dest, extractedAgain))
        {
            levelFailed = true;
            finishLevel();
            return;
        }
    }
    finishLevel();

    if (cfg->DeleteTemp)
    {
        removeOverWrittenFromList(extracted);
        if (cfg->KeepOverWritten)
            removeOverWrittenFromList(extracted, extractedAgain);
        for (const wxString& path : extracted)
            if (!cfg->needKeep(path) && wxFileExists(path))
                wxRemoveFile(path);
    }
}

// ---------------------------------------------------------------- SFV

bool wxMorvanta::verifySFV(const wxString& path)
{
    wxSFV sfv;
    const bool loaded = sfv.load(path);
    postUpdate(_("Verify ") + path + _(" ... "), JOB_LOG_LINE);
    const bool ok = loaded && sfv.verify();
    postUpdate(ok ? _("Done.\n") : _("Failed!\n"), JOB_LOG_LINE);
    if (ok)
        for (const wxString& name : sfv.names)
            sfvVerifiedFiles.insert(sfv.directory + name);
    if (ok)
        return true;
    if (!loaded)
        reportError(wxString::Format(_("Can not read SFV file '%s'."), path));
    for (const wxSFV::Failure& failure : sfv.failures)
    {
        switch (failure.problem)
        {
        case wxSFV::UnsafeName:
            reportError(wxString::Format(_("%s: not checked, the name leads outside the SFV file's directory."), failure.name));
            break;
        case wxSFV::Missing:
            reportError(wxString::Format(_("%s: file not found."), failure.name));
            break;
        case wxSFV::ReadFailed:
            reportError(wxString::Format(_("%s: read error."), failure.name));
            break;
        case wxSFV::Mismatch:
            reportError(wxString::Format(_("%s: CRC mismatch (expected '%s', computed %08X)."), failure.name,
                                         failure.expected, failure.computed));
            break;
        }
    }
    ++errorCount;
    return false;
}

bool wxMorvanta::verifySFV(const wxArrayString& paths)
{
    bool ok = true;
    for (const wxString& path : paths)
        ok = verifySFV(path) && ok;
    return ok;
}

// ---------------------------------------------------------------- ZIP

bool wxMorvanta::unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    LogCollector toolkitLog;
    wxFileInputStream file(archive);
    if (!file.IsOk())
    {
        toolkitLog.take();
        reportError(_("Can not open file '") + archive + _("'."));
        ++errorCount;
        return false;
    }

    BlockCacheInputStream cached(file, 64 << 10);
    if (zipHasEncryptedEntries(cached))
        return un7zipFile(archive, destDir, written);  // the toolkit's stream cannot decrypt

    ZipNameConv nameConv;
    wxZipInputStream zip(cached, nameConv);
    std::vector<char> buffer(CopyBufferSize);
    std::unordered_set<std::wstring> knownDirs;
    bool refusedEntry = false;

    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        const wxString name = zipEntryName(*entry, nameConv);
        wxString relative, path;
        bool taken;
        const Placement placement = placeEntry(name, archive, archive, destDir, relative, path, taken);
        if (placement == Placement::Refuse)
            refusedEntry = true;
        if (placement != Placement::Write || (taken && keepExistingFile(path)))
            continue;
        written.Add(path);

        if (entry->IsDir())
        {
            makeDirsBelow(destDir, relative, entry->GetMode() & 0777, knownDirs);
            continue;
        }
        if (!zip.OpenEntry(*entry) || zip.GetLastError() == wxSTREAM_READ_ERROR)
        {
            reportError(withDetail(_("Can not read zip entry '") + name + _("'."), toolkitLog.take()));
            ++errorCount;
            return false;
        }
        const wxString parent = relative.BeforeLast('/');
        EntryFile output;
        if (!makeDirsBelow(destDir, parent, 0777, knownDirs) || !output.open(path))
        {
            reportError(withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno)));
            ++errorCount;
            return false;
        }
        // The stream clears the whole buffer it is given before each read, so
        // a small entry is read with a buffer of its own size (one more byte
        // lets the first read also see the entry's end).
        const wxFileOffset entrySize = entry->GetSize();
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
        if (zip.GetLastError() != wxSTREAM_EOF || (entrySize >= 0 && copied != entrySize))
        {
            reportError(withDetail(_("Can not read zip entry '") + name + _("'."), toolkitLog.take()));
            ++errorCount;
            return false;
        }
        if (!writeOk || !output.commit())
        {
            reportError(withDetail(wxString::Format(_("Can not write file '%s'."), path), wxSysErrorMsgStr(errno)));
            ++errorCount;
            return false;
        }
    }
    // The entry list ends at the end of the archive, or early at damage.
    if (zip.GetLastError() != wxSTREAM_EOF)
    {
        reportError(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), archive),
                               toolkitLog.take()));
        ++errorCount;
        return false;
    }
    return !refusedEntry;
}

// ---------------------------------------------------------------- RAR

namespace
{
wxString rarOpenDetail(unsigned int code, const wxString& archive)
{
    switch (code)
    {
    case ERAR_NO_MEMORY:
        return _("Not enough memory");
    case ERAR_BAD_DATA:
        return archive + _(": archive header broken");
    case ERAR_BAD_ARCHIVE:
        return archive + _(" is not RAR archive");
    case ERAR_EOPEN:
        return _("Cannot open") + archive;
    case ERAR_UNKNOWN:
        return _("Unknown error");
    case ERAR_MISSING_PASSWORD:
        return _("Password required");
    case ERAR_BAD_PASSWORD:
        return _("Wrong password");
    default:
        return wxString();
    }
}

wxString rarProcessText(int code)
{
    switch (code)
    {
    case ERAR_BAD_DATA:
        return _("CRC error");
    case ERAR_BAD_ARCHIVE:
        return _("Bad volume");
    case ERAR_UNKNOWN_FORMAT:
        return _("Unknown archive format");
    case ERAR_EOPEN:
        return _("Volume open error");
    case ERAR_ECREATE:
        return _("File create error");
    case ERAR_ECLOSE:
        return _("File close error");
    case ERAR_EREAD:
        return _("Read error");
    case ERAR_EWRITE:
        return _("Write error");
    case ERAR_MISSING_PASSWORD:
        return _("Password required");
    case ERAR_BAD_PASSWORD:
        return _("Wrong password");
    default:
        return _("Unknown error");
    }
}

// The archive's path with "xxx" put before its file name.
wxString prefixedPath(const wxString& path)
{
    wxString dir, name, ext;
    wxFileName::SplitPath(path, &dir, &name, &ext, wxPATH_UNIX);
    return dir + "/xxx" + name + (ext.empty() ? "" : "." + ext);
}

wxString unprefixedPath(const wxString& path)
{
    wxString dir, name, ext;
    wxFileName::SplitPath(path, &dir, &name, &ext, wxPATH_UNIX);
    return dir + "/" + name.Mid(3) + (ext.empty() ? "" : "." + ext);
}

// True when some existing directory on the way from base to relative's parent
// is a symbolic link, through which the library would write elsewhere.
// Set-user-id and set-group-id bits from an archive are never kept.
void dropSetIdBits(const wxString& path)
{
    struct stat st;
    if (::lstat(path.fn_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)))
        ::chmod(path.fn_str(), st.st_mode & ~(S_ISUID | S_ISGID) & 07777);
}

bool passesThroughLink(const wxString& base, const wxString& relative)
{
    wxArrayString parts = wxSplit(relative, '/', '\0');
    wxString sofar = base;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        sofar += parts[i];
        struct stat st;
        if (::lstat(sofar.fn_str(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode))
            return true;
        sofar += "/";
    }
    return false;
}

// True when `relative` below base is a symbolic link or lies below one. A hard
// link to it, or a copy of it, would be that link again in another place, or
// would reach what it leads to.
bool reachesThroughLink(const wxString& base, const wxString& relative)
{
    struct stat st;
    return passesThroughLink(base, relative) ||
           (::lstat((base + relative).fn_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

// A link entry is safe when its target, taken from the link's own directory,
// stays below the destination.
bool linkTargetStaysInside(const wxString& linkRelative, const wxString& target)
{
    if (target.empty() || target.StartsWith("/"))
        return false;
    int depth = static_cast<int>(wxSplit(linkRelative, '/', '\0').size()) - 1;
    for (const wxString& part : wxSplit(target, '/', '\0'))
    {
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

// The library turns the path it writes into bytes itself, with the C library's
// conversion for the current locale, and keeps what converts: in a C locale
// "caf\u00e9" becomes "caf" and "..\u00e9" becomes "..". A path is handed over only
// when those bytes are the engine's own, the ones its checks looked at.
bool libraryWritesSamePath(const wxString& path)
{
    const std::wstring wide = path.ToStdWstring();
    for (wchar_t c : wide)
        if (c >= 0xE080 && c <= 0xE0FF)  // the library's stand-ins for bytes that were no UTF-8
            return false;
    std::mbstate_t state{};
    const wchar_t* source = wide.c_str();
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return false;
    std::string bytes(length + 1, '\0');
    state = std::mbstate_t{};
    source = wide.c_str();
    std::wcsrtombs(&bytes[0], &source, bytes.size(), &state);
    bytes.resize(length);
    const auto own = path.fn_str();
    return own.data() && bytes == own.data();
}

// A link stored in a RAR archive may only point somewhere below the destination.
bool rarLinkStaysInside(const RARHeaderDataEx& header, const wxString& relative, const wxString& destDir)
{
    if (header.RedirType == 0)
        return true;
    // Windows links use '\\' and drive letters; none of them may lead out either.
    wxString target(header.RedirName);
    target.Replace("\\", "/");
    if (target.Contains(":"))
        return false;
    const bool hardLink = header.RedirType == 4 || header.RedirType == 5;  // a hard link or a file copy
    wxString inside;
    if (hardLink)
        return relativeEntryPath(target, inside) == EntryPath::Ok && !reachesThroughLink(destDir, inside);
    return linkTargetStaysInside(relative, target);
}

void fillOpenRecord(RAROpenArchiveDataEx& data, std::vector<wchar_t>& name, const wxString& path,
                    unsigned int mode, wxMorvanta* engine)
{
    std::memset(&data, 0, sizeof data);
    const std::wstring wide = path.ToStdWstring();
    name.assign(wide.c_str(), wide.c_str() + wide.size() + 1);
    data.ArcNameW = name.data();
    data.OpenMode = mode;
    // Installed at opening already, so that archives with encrypted names can ask for their password.
    data.Callback = &wxMorvanta::CallbackProc;
    data.UserData = reinterpret_cast<LPARAM>(engine);
}

// A crash of the library ends only its helper process: say so after the library's own error.
void reportHelperStop(wxMorvanta& engine, const RarChild& rar, const wxString& archive)
{
    if (!rar.failure().empty())
        engine.reportError(wxString::Format(_("The RAR library failed on '%s': %s."), archive, rar.failure()));
}
} // namespace

int wxMorvanta::CallbackProc(unsigned int msg, long userData, long p1, long p2)
{
    auto* engine = reinterpret_cast<wxMorvanta*>(userData);
    switch (msg)
    {
    case UCM_CHANGEVOLUMEW:
        return engine->onVolumeChange(wxString(reinterpret_cast<const wchar_t*>(p1)), p2 == RAR_VOL_NOTIFY);
    case UCM_NEEDPASSWORDW:
        return engine->onPasswordNeeded(reinterpret_cast<wchar_t*>(p1), p2);
    default:
        return 0;
    }
}

int wxMorvanta::onVolumeChange(const wxString& asked, bool libraryOpenedIt)
{
    if (libraryOpenedIt)
    {
        volumeInUse = archivePrefixed ? unprefixedPath(asked) : asked;
        return 0;
    }
    // The library asks again and again for a volume it cannot use.
    const bool askedBefore = asked == lastAskedVolume;
    lastAskedVolume = asked;
    const wxString onDisk = archivePrefixed ? unprefixedPath(asked) : asked;
    if (!wxFileExists(onDisk) && !(archivePrefixed && wxFileExists(asked)))
    {
        volumeMissing = true;
        reportError(onDisk + _(" is not found!"));
        return -1;
    }
    if (askedBefore)
    {
        volumeMissing = true;
        reportError(wxString::Format(_("Volume '%s' can not be opened."), onDisk));
        return -1;
    }
    if (!archivePrefixed)
        return 0;
    // The finished volume is removed only once every entry with data in it
    // was written (removeFinishedVolumes), so a damaged later volume never
    // costs an entry that was not unpacked.
    if (!wxRenameFile(onDisk, asked, true))
        return -1;
    finishedVolumes.Add(currentArchive);
    currentArchive = asked;
    return 0;
}

void wxMorvanta::removeFinishedVolumes()
{
    for (const wxString& volume : finishedVolumes)
        wxRemoveFile(volume);
    finishedVolumes.clear();
}

int wxMorvanta::onPasswordNeeded(wchar_t* buffer, long size)
{
    wxString password = cfg->getPassword(archiveAsListed);
    if (password.empty())
    {
        // One question per archive: a refused prompt is not asked again for every entry.
        if (passwordAsked)
            return -1;
        passwordAsked = true;
        password = askPassword(archiveAsListed);
    }
    if (size <= 0)
        return -1;
    const size_t room = static_cast<size_t>(std::min<long>(size, 128)) - 1;
    const std::wstring text = password.ToStdWstring().substr(0, room);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

bool wxMorvanta::setPassesTest(const wxString& archive)
{
    RAROpenArchiveDataEx data;
    std::vector<wchar_t> name;
    fillOpenRecord(data, name, archive, RAR_OM_EXTRACT, this);
    volumeMissing = false;
    lastAskedVolume.clear();
    volumeInUse = archive;
    RarChild rar;
    rar.open(data);
    int result = static_cast<int>(data.OpenResult);
    if (result == ERAR_SUCCESS)
    {
        RARHeaderDataEx header;
        do
            std::memset(&header, 0, sizeof header);
        while ((result = rar.readHeader(header)) == ERAR_SUCCESS &&
               (result = rar.process(RAR_TEST, nullptr)) == ERAR_SUCCESS);
    }
    rar.close();
    lastAskedVolume.clear();
    if (result == ERAR_END_ARCHIVE && !volumeMissing)
        return true;
    if (result != ERAR_END_ARCHIVE && !volumeMissing)
    {
        reportError(_("Error when dealing with ") + archive + "\n" + rarProcessText(result));
        reportVolumeInUse(archive);
        reportHelperStop(*this, rar, archive);
    }
    return false;
}

void wxMorvanta::reportVolumeInUse(const wxString& archive)
{
    if (!volumeInUse.empty() && volumeInUse != archive)
        reportError(wxString::Format(_("The error was met in the volume '%s'."), volumeInUse));
}

void wxMorvanta::restorePrefixedVolumes()
{
    if (!archivePrefixed)
        return;
    finishedVolumes.Add(currentArchive);
    for (const wxString& volume : finishedVolumes)
        if (wxFileExists(volume))
            wxRenameFile(volume, unprefixedPath(volume), false);
    finishedVolumes.clear();
}

bool wxMorvanta::unrarFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    archiveAsListed = archive;
    lastAskedVolume.clear();
    volumeMissing = false;
    passwordAsked = false;
    archivePrefixed = false;
    currentArchive = archive;
    finishedVolumes.clear();

    RAROpenArchiveDataEx data;
    std::vector<wchar_t> name;
    fillOpenRecord(data, name, archive, RAR_OM_EXTRACT, this);
    RarChild rar;
    const bool opened = rar.open(data);
    auto openFailure = [&](unsigned int code) {
        if (code == ERAR_BAD_PASSWORD)
            cfg->forgetPassword(archive);
        reportError(_("Failed to open ") + archive + _("Error: ") + rarOpenDetail(code, archive));
        reportHelperStop(*this, rar, archive);
        ++errorCount;
        return false;
    };
    if (!opened || data.OpenResult != ERAR_SUCCESS)
        return openFailure(data.OpenResult ? data.OpenResult : ERAR_EOPEN);

    const bool isVolume = data.Flags & ROADF_VOLUME;
    if (isVolume && (data.Flags & ROADF_NEWNUMBERING) && !(data.Flags & ROADF_FIRSTVOLUME))
    {
        archivePassedOver = true;  // extracted through its first volume
        return true;
    }

    // A set is deleted volume by volume only when it is known to be whole and
    // sound: checked by a passing SFV file, or else by the library's test.
    bool deleting = pass == 1 && sourceDeletionRuleHolds();
    if (deleting && isVolume && !sfvVerifiedFiles.count(archive) && !setPassesTest(archive))
    {
        reportError(wxString::Format(_("The set '%s' did not pass its test: its volumes are kept."), archive));
        deleting = false;
    }
    volumeInUse = archive;
    if (deleting)
    {
        rar.close();
        const wxString prefixed = prefixedPath(archive);
        if (!wxRenameFile(archive, prefixed, true))
        {
            reportError(wxString::Format(_("Can not rename '%s' for deletion; it is kept."), archive));
            deleting = false;
        }
        else
        {
            archivePrefixed = true;
            currentArchive = prefixed;
        }
        fillOpenRecord(data, name, currentArchive, RAR_OM_EXTRACT, this);
        if (!rar.open(data) || data.OpenResult != ERAR_SUCCESS)
        {
            restorePrefixedVolumes();
            return openFailure(data.OpenResult ? data.OpenResult : ERAR_EOPEN);
        }
    }

    std::vector<wchar_t> redirName(4096);
    std::vector<wchar_t> destPath(destDir.wc_str(), destDir.wc_str() + destDir.length() + 1);
    RARHeaderDataEx header;
    bool result = true;
    bool refusedEntry = false;
    size_t entriesRead = 0;
    for (;;)
    {
        std::memset(&header, 0, sizeof header);
        header.RedirName = redirName.data();
        header.RedirNameSize = static_cast<unsigned int>(redirName.size());
        const int read = rar.readHeader(header);
        // The library also calls a cut after the archive's own header the end;
        // rar never writes an archive without entries.
        if (read == ERAR_END_ARCHIVE && entriesRead == 0)
        {
            reportError(wxString::Format(_("No entry could be read from '%s': it is empty or damaged."), archive));
            ++errorCount;
            result = false;
            break;
        }
        if (read == ERAR_END_ARCHIVE)
            break;
        if (read != ERAR_SUCCESS)
        {
            if (read == ERAR_BAD_PASSWORD)
                cfg->forgetPassword(archive);
            reportError(_("Error when dealing with ") + archive + "\n" + rarProcessText(read));
            reportVolumeInUse(archive);
            ++errorCount;
            result = false;
            break;
        }
        ++entriesRead;
        const wxString entryName = header.FileNameW[0] ? wxString(header.FileNameW) : wxString::FromUTF8(header.FileName);
        wxString relative, path;
        bool taken;
        Placement placement = placeEntry(entryName, archive, currentArchive, destDir, relative, path, taken);
        if (placement == Placement::Write && (!rarLinkStaysInside(header, relative, destDir) || passesThroughLink(destDir, relative)))
        {
            refuseEntry(entryName, archive);
            placement = Placement::Refuse;
        }
        if (placement == Placement::Write &&
            (!libraryWritesSamePath(path) || (header.RedirType != 0 && !libraryWritesSamePath(header.RedirName))))
        {
            // Where the library would write is not where the checks looked: maybe outside.
            refuseEntry(entryName, archive);
            placement = Placement::Refuse;
        }
        if (placement == Placement::Refuse)
            refusedEntry = true;
        if (placement != Placement::Write || (taken && keepExistingFile(path)))
        {
            if (rar.process(RAR_SKIP, nullptr) == ERAR_SUCCESS)
                removeFinishedVolumes();
            continue;
        }
        AsideFile previous;
        // A directory entry too: over a link, the library would set the mode and
        // times of whatever the link leads to.
        if (!previous.moveAside(path, taken))
        {
            rar.process(RAR_SKIP, nullptr);
            reportError(withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno)));
            ++errorCount;
            result = false;
            break;
        }
        const int processed = rar.process(RAR_EXTRACT, destPath.data());
        if (processed != ERAR_SUCCESS)
        {
            previous.restoreOld();
            if (processed == ERAR_BAD_PASSWORD)
                cfg->forgetPassword(archive);
            reportError(_("Error when dealing with ") + archive + "\n" + rarProcessText(processed));
            reportVolumeInUse(archive);
            ++errorCount;
            result = false;
            break;
        }
        previous.keepNew();
        // The library sets the mode the header carries; only one with these bits needs a look.
        if (header.FileAttr & (S_ISUID | S_ISGID))
            dropSetIdBits(path);
        written.Add(path);
        removeFinishedVolumes();
    }
    rar.close();
    reportHelperStop(*this, rar, archive);

    if (result && !refusedEntry && archivePrefixed)
    {
        removeFinishedVolumes();
        if (wxFileExists(currentArchive))
            wxRemoveFile(currentArchive);
        else
        {
            reportError(wxString::Format(_("The archive '%s' disappeared while it was unpacked."), archive));
            ++errorCount;
            result = false;
        }
    }
    if (!result || refusedEntry)
        restorePrefixedVolumes();
    return result && !refusedEntry;
}

// ---------------------------------------------------------------- libarchive

namespace
{
struct ArchiveReader
{
    struct archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

struct DiskWriter
{
    struct archive* a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

// A link entry may only point somewhere below the destination.
bool linkStaysInside(struct archive_entry* entry, const wxString& relative, const wxString& destDir)
{
    if (const char* hardLink = archive_entry_hardlink(entry))
    {
        wxString inside;
        return relativeEntryPath(wxString::FromUTF8(hardLink), inside) == EntryPath::Ok &&
               !reachesThroughLink(destDir, inside);
    }
    if (archive_entry_filetype(entry) == AE_IFLNK)
    {
        const char* target = archive_entry_symlink(entry);
        return target && linkTargetStaysInside(relative, wxString::FromUTF8(target));
    }
    return true;
}

// A hard link to the entry's own name: the writer passes over it with a mere
// warning and then takes no data for it (cpio writes them for a file listed twice).
bool isHardLinkToItself(struct archive_entry* entry, const wxString& relative)
{
    const char* hardLink = archive_entry_hardlink(entry);
    wxString target;
    return hardLink && relativeEntryPath(wxString::FromUTF8(hardLink), target) == EntryPath::Ok && target == relative;
}

wxString archiveError(struct archive* a)
{
    const char* text = archive_error_string(a);
    return text ? wxString::FromUTF8(text) : _("Unknown error");
}

// Name of the file a compressed stream unpacks to: its own name without the last extension.
wxString streamOutputName(const wxString& archive)
{
    wxString name;
    wxFileName::SplitPath(archive, nullptr, &name, nullptr, wxPATH_UNIX);
    return name;
}
} // namespace

const char* wxMorvanta::passphraseCallback(struct archive*, void* clientData)
{
    auto* engine = static_cast<wxMorvanta*>(clientData);
    // Called until it gives up: the remembered or asked password is offered once.
    if (engine->passphraseOffered)
        return nullptr;
    engine->passphraseOffered = true;
    wxString password = engine->cfg->getPassword(engine->archiveAsListed);
    if (password.empty() && !engine->passwordAsked)
    {
        engine->passwordAsked = true;
        password = engine->askPassword(engine->archiveAsListed);
    }
    const wxCharBuffer converted = password.mb_str(wxConvLibc);
    engine->passphrase = converted.data() ? converted.data() : "";
    return engine->passphrase.empty() ? nullptr : engine->passphrase.c_str();
}

wxMorvanta::StreamResult wxMorvanta::extractSingleStream(const wxString& archive, const wxString& destDir,
                                                         wxArrayString& written)
{
    ArchiveReader reader;
    archive_read_support_filter_all(reader.a);
    archive_read_support_format_raw(reader.a);
    struct archive_entry* entry = nullptr;
    if (archive_read_open_filename_w(reader.a, archive.wc_str(), 10240) != ARCHIVE_OK ||
        archive_read_next_header(reader.a, &entry) != ARCHIVE_OK)
        return StreamResult::NotAStream;
    // Without a compression filter the raw reader would take any file at all.
    if (archive_filter_count(reader.a) < 2 || archive_filter_code(reader.a, 0) == ARCHIVE_FILTER_NONE)
        return StreamResult::NotAStream;
    const wxString name = streamOutputName(archive);
    if (name.empty())
        return StreamResult::NotAStream;

    const wxString path = destDir + name;
    if (keepExistingFile(path))
        return StreamResult::Done;
    EntryFile output;
    if (!output.open(path))
    {
        reportError(withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno)));
        ++errorCount;
        return StreamResult::Failed;
    }
    written.Add(path);
    std::vector<char> buffer(CopyBufferSize);
    bool writeOk = true;
    for (;;)
    {
        const la_ssize_t got = archive_read_data(reader.a, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            reportError(archiveError(reader.a));
            ++errorCount;
            return StreamResult::Failed;
        }
        writeOk = writeAll(output.descriptor(), buffer.data(), static_cast<size_t>(got));
        if (!writeOk)
            break;
    }
    if (!writeOk || !output.commit())
    {
        reportError(withDetail(wxString::Format(_("Can not write file '%s'."), path), wxSysErrorMsgStr(errno)));
        ++errorCount;
        return StreamResult::Failed;
    }
    return StreamResult::Done;
}

bool wxMorvanta::un7zipFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    archiveAsListed = archive;
    passwordAsked = false;
    passphraseOffered = false;
    // The disk writer places entries relative to the working directory.
    {
        wxLogNull quiet;
        if (!wxSetWorkingDirectory(destDir))
        {
            reportError(wxString::Format(_("Can not enter the destination directory '%s'."), destDir));
            ++errorCount;
            return false;
        }
    }

    ArchiveReader reader;
    archive_read_support_filter_all(reader.a);
    archive_read_support_format_all(reader.a);
    archive_read_set_passphrase_callback(reader.a, this, &wxMorvanta::passphraseCallback);
    DiskWriter writer;
    archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_ACL |
                                                 ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.a);

    if (archive_read_open_filename_w(reader.a, archive.wc_str(), 10240) != ARCHIVE_OK)
    {
        const wxString detail = archiveError(reader.a);
        switch (extractSingleStream(archive, destDir, written))
        {
        case StreamResult::Done:
            return true;
        case StreamResult::Failed:
            return false;
        case StreamResult::NotAStream:
            break;
        }
        reportError(withDetail(_("Fail to open ") + archive, detail));
        ++errorCount;
        return false;
    }
    if (archive_read_has_encrypted_entries(reader.a) == 1)
    {
        // Known before the first entry: hand the password over at once.
        passwordAsked = true;
        wxString password = cfg->getPassword(archive);
        if (password.empty())
            password = askPassword(archive);
        const wxCharBuffer converted = password.mb_str(wxConvLibc);
        archive_read_add_passphrase(reader.a, converted.data() ? converted.data() : "");
    }

    bool ok = true;
    bool refusedEntry = false;
    AsideFile previous;
    wxString entryInHand;  // written, but not yet known to be whole
    auto fail = [&](const wxString& text) {
        reportError(text);
        ++errorCount;
        ok = false;
    };
    for (;;)
    {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
        {
            fail(archiveError(reader.a));
            break;
        }
        if (r == ARCHIVE_WARN)
            reportError(archiveError(reader.a));

        const wchar_t* wideName = archive_entry_pathname_w(entry);
        const wxString name = wideName ? wxString(wideName) : wxString::FromUTF8(archive_entry_pathname(entry));
        wxString relative, path;
        bool taken;
        const Placement placement = placeEntry(name, archive, archive, destDir, relative, path, taken);
        if (placement == Placement::Refuse)
            refusedEntry = true;
        if (placement != Placement::Write)
            continue;
        const mode_t type = archive_entry_filetype(entry);
        // A tar hard link has no file type of its own: it is the file it names.
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && !archive_entry_hardlink(entry))
        {
            reportError(wxString::Format(_("Skipped special file '%s' in '%s'."), name, archive));
            continue;
        }
        // Checked before anything is moved aside: that would already act through the link.
        if (!linkStaysInside(entry, relative, destDir) || passesThroughLink(destDir, relative))
        {
            refuseEntry(name, archive);
            refusedEntry = true;
            continue;
        }
        if (taken && keepExistingFile(path))
            continue;
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));

        // The writer finishes an entry even after its data failed, so the
        // old file is kept aside until the new one is known to be whole.
        if (!previous.moveAside(path, taken))
        {
            fail(withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno)));
            break;
        }
        entryInHand = path;
        r = archive_write_header(writer.a, entry);
        if (r == ARCHIVE_WARN)
            reportError(archiveError(writer.a));
        else if (r < ARCHIVE_WARN)
        {
            // A refused entry (a link leading out, for one) spoils only itself.
            reportError(archiveError(writer.a));
            ++errorCount;
            refusedEntry = true;
            if (r == ARCHIVE_FATAL)
            {
                ok = false;
                break;
            }
            previous.restoreOld();
            entryInHand.clear();
            continue;
        }
        if (r == ARCHIVE_WARN && isHardLinkToItself(entry, relative))
        {
            previous.restoreOld();  // the file the link names is the one set aside
            entryInHand.clear();
            continue;
        }
        written.Add(path);
        // Streamed entries may not know their size, so copy until the data ends.
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) > 0)
        {
            const void* block;
            size_t size;
            la_int64_t offset;
            while ((r = archive_read_data_block(reader.a, &block, &size, &offset)) != ARCHIVE_EOF)
            {
                // A warning here is damaged data (a 7z CRC mismatch, for one), never harmless.
                if (r < ARCHIVE_OK)
                {
                    fail(archiveError(reader.a));
                    break;
                }
                // The writer reports a failed write (a full disk) as a mere warning.
                if (archive_write_data_block(writer.a, block, size, offset) < ARCHIVE_OK)
                {
                    fail(archiveError(writer.a));
                    break;
                }
            }
            if (!ok)
                break;
        }
        if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN)
        {
            fail(archiveError(writer.a));
            break;
        }
        // The writer may report success after a short write; the size on disk tells.
        struct stat st;
        if (type == AE_IFREG && !archive_entry_hardlink(entry) && archive_entry_size_is_set(entry) &&
            (::lstat(path.fn_str(), &st) != 0 || st.st_size != archive_entry_size(entry)))
        {
            fail(wxString::Format(_("Can not write file '%s'."), path));
            break;
        }
        previous.keepNew();
        entryInHand.clear();
    }
    archive_read_close(reader.a);
    if (archive_write_close(writer.a) < ARCHIVE_WARN && ok)
        fail(archiveError(writer.a));
    if (!entryInHand.empty())
        previous.restoreOld();  // the failed entry's partial file goes, the old file comes back
    if (!ok && passphraseOffered)
        cfg->forgetPassword(archive);
    return ok && !refusedEntry;
}
