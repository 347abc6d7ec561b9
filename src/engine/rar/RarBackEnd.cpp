// RAR archives and sets, read by the UnRAR library in its helper process.
#include "engine/rar/RarBackEnd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <climits>
#include <cwchar>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "engine/EntryQueue.h"
#include "engine/rar/RarStoredFiles.h"
#include "engine/SafeWrite.h"
#include "engine/Volumes.h"
#include "engine/rar/rarChild.h"
#include "sfv/wxSFV.h"

namespace
{
// The library's names are wide text in which a byte that is no UTF-8 (a name
// in the OEM or ANSI character set of the machine that packed it) stands as
// U+E000 plus the byte, with U+FFFE somewhere in the name to say so. The
// library writes such a name with its bytes as they were.
const wchar_t MappedNameMark = 0xFFFE;

bool isMappedByte(wchar_t c)
{
    return c >= 0xE080 && c <= 0xE0FF;
}

// A name as the library gives it, as this program's text of the same bytes.
wxString fromLibraryName(const wchar_t* wide)
{
    const std::wstring name(wide);
    if (name.find(MappedNameMark) == std::wstring::npos)
        return wxString(name);
    std::string bytes;
    for (wchar_t c : name)
        if (isMappedByte(c))
            bytes += static_cast<char>(c - 0xE000);
        else if (c != MappedNameMark)
            bytes += wxString(c).utf8_string();
    return fileNameText(bytes.data(), bytes.size());
}

// A path as the library takes it: the bytes of this program's own, in the library's form.
std::wstring toLibraryName(const wxString& path)
{
    const wxCharBuffer buffer = path.fn_str();
    const std::string bytes(buffer.data() ? buffer.data() : "");
    // Most paths are UTF-8 throughout: text as it is.
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (!text.empty() || bytes.empty())
        return text.ToStdWstring();
    std::wstring wide(1, MappedNameMark);
    for (size_t at = 0; at < bytes.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(bytes[at]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        const wxString sequence = length && at + length <= bytes.size() ? wxString::FromUTF8(&bytes[at], length) : wxString();
        if (length && sequence.length() == 1)
        {
            wide += sequence.ToStdWstring();
            at += length;
            continue;
        }
        wide += static_cast<wchar_t>(0xE000 + lead);
        ++at;
    }
    return wide;
}
} // namespace

template <typename Reader> int CALLBACK RarBackEnd::CallbackProc(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2)
{
    auto* self = reinterpret_cast<Reader*>(userData);
    switch (msg)
    {
    case UCM_CHANGEVOLUMEW:
        return self->onVolumeChange(fromLibraryName(reinterpret_cast<const wchar_t*>(p1)), p2 == RAR_VOL_NOTIFY);
    case UCM_NEEDPASSWORDW:
        return self->onPasswordNeeded(reinterpret_cast<wchar_t*>(p1), static_cast<long>(p2));
    default:
        return 0;
    }
}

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

// Set-user-id and set-group-id bits from an archive are never kept.
void dropSetIdBits(const wxString& path)
{
    struct stat st;
    if (::lstat(path.fn_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)))
        ::chmod(path.fn_str(), st.st_mode & ~(S_ISUID | S_ISGID) & 07777);
}

// The library turns the path it writes into bytes itself, with the C library's
// conversion for the current locale, and keeps what converts: in a C locale
// "caf\u00e9" becomes "caf" and "..\u00e9" becomes "..". A path is handed over only
// when those bytes are the engine's own, the ones its checks looked at.
bool libraryWritesSamePath(const wxString& path)
{
    const std::wstring wide = toLibraryName(path);
    const bool mapped = !wide.empty() && wide[0] == MappedNameMark;
    std::string bytes;
    std::mbstate_t state{};
    char one[MB_LEN_MAX];
    for (size_t at = mapped ? 1 : 0; at < wide.size(); ++at)
    {
        if (mapped && isMappedByte(wide[at]))
        {
            bytes += static_cast<char>(wide[at] - 0xE000);
            continue;
        }
        const size_t length = std::wcrtomb(one, wide[at], &state);
        if (length == static_cast<size_t>(-1))
            return false;
        bytes.append(one, length);
    }
    const auto own = path.fn_str();
    return own.data() && bytes == own.data();
}

// A link stored in a RAR archive may only point somewhere below the destination.
// RAR 4 archives keep a Unix link's target in the entry's data: the library
// gives no name for it, and it is known only once the link is made.
bool linkTargetInData(const RARHeaderDataEx& header)
{
    return header.RedirType == 1 && header.RedirName[0] == 0;
}

bool rarLinkStaysInside(const RARHeaderDataEx& header, const wxString& relative, EntryPlacer& placer)
{
    if (header.RedirType == 0 || linkTargetInData(header))
        return true;
    // Windows links use '\\' and drive letters; none of them may lead out either.
    wxString target = fromLibraryName(header.RedirName);
    target.Replace("\\", "/");
    if (target.Contains(":"))
        return false;
    if (header.RedirType == 4 || header.RedirType == 5)  // a hard link or a file copy
        return placer.hardLinkTargetStaysInside(target);
    return linkTargetStaysInside(relative, target);
}

uint64_t unpackedSize(const RARHeaderDataEx& header)
{
    return static_cast<uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
}

uint64_t packedSize(const RARHeaderDataEx& header)
{
    return static_cast<uint64_t>(header.PackSizeHigh) << 32 | header.PackSize;
}

// Reads the next header into `header`, with `redirName` for its link target; the library's result.
int readHeaderInto(RarChild& rar, RARHeaderDataEx& header, std::vector<wchar_t>& redirName)
{
    std::memset(&header, 0, sizeof header);
    header.RedirName = redirName.data();
    header.RedirNameSize = static_cast<unsigned int>(redirName.size());
    return rar.readHeader(header);
}

bool isDirectory(const RARHeaderDataEx& header)
{
    return header.Flags & RHDF_DIRECTORY;
}

// File data, which goes to a partial file first; links and directories are made in place.
bool isPlainFile(const RARHeaderDataEx& header)
{
    return !isDirectory(header) && header.RedirType == 0;
}

// The callback is installed at opening already, so that archives with encrypted names can ask for their password.
template <typename Reader>
void fillOpenRecord(RAROpenArchiveDataEx& data, std::vector<wchar_t>& name, const wxString& path, Reader* reader,
                    unsigned int mode = RAR_OM_EXTRACT)
{
    std::memset(&data, 0, sizeof data);
    const std::wstring wide = toLibraryName(path);
    name.assign(wide.c_str(), wide.c_str() + wide.size() + 1);
    data.ArcNameW = name.data();
    data.OpenMode = mode;
    data.Callback = &RarBackEnd::CallbackProc<Reader>;
    data.UserData = reinterpret_cast<LPARAM>(reader);
}

EntryFacts factsOf(const RARHeaderDataEx& header)
{
    EntryFacts facts;
    if (!isDirectory(header))
        facts.size = static_cast<int64_t>(unpackedSize(header));
    // A Windows file time: 100 ns steps since 1601; zero where the library does not give it.
    const uint64_t fileTime = (static_cast<uint64_t>(header.MtimeHigh) << 32) | header.MtimeLow;
    if (fileTime != 0)
        facts.modified = static_cast<time_t>(fileTime / 10000000 - 11644473600ULL);
    return facts;
}

wxString entryName(const RARHeaderDataEx& header)
{
    return header.FileNameW[0] ? fromLibraryName(header.FileNameW) : wxString::FromUTF8(header.FileName);
}

// A crash of the library ends only its helper process: a line says so after the library's own error.
wxString helperStopLine(const RarChild& rar, const wxString& archive)
{
    return rar.failure().empty() ? wxString()
                                 : wxString::Format(_("The RAR library failed on '%s': %s."), archive, rar.failure());
}

void reportHelperStop(JobServices& job, const RarChild& rar, const wxString& archive)
{
    const wxString line = helperStopLine(rar, archive);
    if (!line.empty())
        job.tell(line);
}

// The library's failure `code` on `archive` as one line, naming the entry and the volume where known.
wxString rarFailureLine(const wxString& archive, const wxString& volume, int code, const wxString& entry)
{
    const wxString what = code == ERAR_BAD_DATA && !entry.empty() ? crcErrorIn(entry) : rarProcessText(code);
    wxString line = libraryFailure(archive, entry, what);
    if (!volume.empty() && volume != archive)
        line += ". " + wxString::Format(_("The error was met in the volume '%s'."), volume);
    return line;
}

void copyPassword(const wxString& password, wchar_t* buffer, long size)
{
    const size_t room = static_cast<size_t>(std::min<long>(size, 128)) - 1;
    const std::wstring text = password.ToStdWstring().substr(0, room);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
}

// Puts the file the library unpacked to `partial` at `path`, looked at first:
// the library may report success for an entry it passed over or wrote short.
// False with the line that says why not; the partial file is then gone.
bool placeUnpackedFile(const wxString& partial, const wxString& path, uint64_t size, unsigned int attributes,
                       wxString& failure)
{
    struct stat st;
    if (::lstat(partial.fn_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size)
    {
        ::unlink(partial.fn_str());
        failure = wxString::Format(_("Can not write file '%s'."), path);
        return false;
    }
    if (::rename(partial.fn_str(), path.fn_str()) != 0)
    {
        failure = withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno));
        ::unlink(partial.fn_str());
        return false;
    }
    // The library sets the mode the header carries; only one with these bits needs a look.
    if (attributes & (S_ISUID | S_ISGID))
        dropSetIdBits(path);
    return true;
}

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

// The library's test of a whole set, in a helper process of its own, driven
// from a thread of its own while the set is unpacked: the page cache serves
// both reads, and two cores do the work. Stored files it checks itself. It reaches the job only to ask
// whether it was cancelled; what it has to say waits for the unpacking's
// thread, and its password is the one the unpacking was given.
class RarBackEnd::SetTest
{
public:
    enum class Verdict
    {
        Running,
        Passed,
        Failed,
        Stopped  // cancelled: it says nothing of the set
    };

    SetTest(RarBackEnd& owner, const wxString& path) : owner(owner), path(path) {}
    ~SetTest()
    {
        stopRequested = true;
        if (thread.joinable())
            thread.join();
    }
    SetTest(const SetTest&) = delete;
    SetTest& operator=(const SetTest&) = delete;

    // False when no thread could be started.
    bool start()
    {
        try
        {
            thread = std::thread([this] { run(); });
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }

    bool passed() const { return verdict == Verdict::Passed; }

    // How many volumes the test has read past: all once it passed, none once it failed.
    size_t volumesPassed() const
    {
        switch (verdict)
        {
        case Verdict::Running:
            return openedPast;
        case Verdict::Passed:
            return SIZE_MAX;
        default:
            return 0;
        }
    }

    // What the unpacking was given when the library asked it.
    void answerPassword(bool given, const wxString& password)
    {
        std::lock_guard<std::mutex> hold(lock);
        this->password = password;
        passwordState = given ? PasswordState::Given : PasswordState::Declined;
        changed.notify_all();
    }

    using PasswordQuestion = std::function<bool(wxString&)>;

    // Waits for the verdict. A password the test needs and the unpacking never
    // did is asked here, on the unpacking's thread, like every question;
    // without `askPassword` such a test is stopped instead.
    Verdict await(const PasswordQuestion& askPassword)
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;)
        {
            changed.wait(hold, [this] {
                return done || (wantsPassword && passwordState == PasswordState::Unknown && !stopRequested);
            });
            if (done)
                break;
            if (!askPassword)
            {
                stopRequested = true;
                continue;
            }
            hold.unlock();
            wxString answer;
            const bool given = askPassword(answer);
            hold.lock();
            if (passwordState == PasswordState::Unknown)
            {
                password = answer;
                passwordState = given ? PasswordState::Given : PasswordState::Declined;
            }
            changed.notify_all();
        }
        hold.unlock();
        if (thread.joinable())
            thread.join();
        return verdict;
    }

    // Ends the test at once; its verdict is then Stopped.
    void stop()
    {
        stopRequested = true;
        {
            std::lock_guard<std::mutex> hold(lock);
            changed.notify_all();
        }
        if (thread.joinable())
            thread.join();
    }

    // What the test would have told, once it is over.
    const std::vector<wxString>& lines() const { return told; }

private:
    friend class RarBackEnd;  // its callback reaches onVolumeChange and onPasswordNeeded

    enum class PasswordState
    {
        Unknown,
        Given,
        Declined
    };

    bool stopping() { return stopRequested || owner.job.cancelled(); }

    void run()
    {
        RAROpenArchiveDataEx data;
        std::vector<wchar_t> name;
        fillOpenRecord(data, name, path, this);
        RarChild rar([this] { return stopping(); });
        rar.open(data);
        int result = static_cast<int>(data.OpenResult);
        wxString testedEntry;
        if (result == ERAR_SUCCESS)
        {
            RARHeaderDataEx header;
            for (;;)
            {
                std::memset(&header, 0, sizeof header);
                if ((result = rar.readHeader(header)) != ERAR_SUCCESS)
                    break;
                testedEntry = entryName(header);
                if ((result = testEntry(rar, header)) != ERAR_SUCCESS)
                    break;
            }
        }
        rar.close();
        Verdict outcome = Verdict::Failed;
        if (stopping())
            outcome = Verdict::Stopped;
        else if (result == ERAR_END_ARCHIVE && !volumeMissing)
            outcome = Verdict::Passed;
        else if (!volumeMissing)
        {
            told.push_back(rarFailureLine(owner.archive, volumeInUse, result, testedEntry));
            const wxString stopLine = helperStopLine(rar, owner.archive);
            if (!stopLine.empty())
                told.push_back(stopLine);
        }
        std::lock_guard<std::mutex> hold(lock);
        verdict = outcome;
        done = true;
        changed.notify_all();
    }

    // Tests the entry in hand. A stored file's parts are checked here, each
    // against its CRC, while the library passes over them, as the unpacking
    // copies them; anything else is tested by the library.
    int testEntry(RarChild& rar, const RARHeaderDataEx& header)
    {
        const bool continued = header.Flags & RHDF_SPLITBEFORE;
        StoredPart part;
        const bool found = stored.find(lastOpened, header, part);
        if (!found && !(continued && inStoredFile))
            return rar.process(RAR_TEST, nullptr);
        if (!found)
            return ERAR_BAD_ARCHIVE;  // the rest of a file begun here is not where its header says
        uint32_t partCrc = 0;
        const RarStoredParts::PartRead read = stored.readPart(part, buffer, [&](const char* data, size_t size) {
            partCrc = crc32_fast(data, size, partCrc);
            return !stopping();
        });
        if (read != RarStoredParts::PartRead::Whole)
            return read == RarStoredParts::PartRead::ReadFailed ? ERAR_EREAD : ERAR_UNKNOWN;
        if (!check.partSound(header, partCrc, part.size))
            return ERAR_BAD_DATA;
        inStoredFile = header.Flags & RHDF_SPLITAFTER;
        return rar.process(RAR_SKIP, nullptr);
    }

    int onVolumeChange(const wxString& asked, bool libraryOpenedIt)
    {
        if (libraryOpenedIt)
        {
            volumeInUse = owner.marked ? unmarkedPath(asked) : asked;
            if (asked != lastOpened)
            {
                lastOpened = asked;
                ++openedPast;
            }
            return 0;
        }
        wxString why;
        const int answer = owner.findVolume(asked, lastAskedVolume, volumeMissing, why);
        if (!why.empty())
            told.push_back(why);
        return answer;
    }

    int onPasswordNeeded(wchar_t* buffer, long size)
    {
        if (size <= 0)
            return -1;
        std::unique_lock<std::mutex> hold(lock);
        wantsPassword = true;
        changed.notify_all();
        // Cancel is looked at now and then: nobody notifies for it.
        while (passwordState == PasswordState::Unknown && !stopping())
            changed.wait_for(hold, std::chrono::milliseconds(20));
        if (passwordState != PasswordState::Given)
            return -1;
        copyPassword(password, buffer, size);
        return 0;
    }

    RarBackEnd& owner;
    const wxString path;  // the first volume, by its marked name when the set is marked
    std::thread thread;
    std::atomic<Verdict> verdict{Verdict::Running};
    std::atomic<bool> stopRequested{false};
    // The test's own, until it is over.
    wxString volumeInUse;
    wxString lastAskedVolume;
    bool volumeMissing = false;
    std::vector<wxString> told;
    wxString lastOpened = path;
    std::atomic<size_t> openedPast{0};  // read by the unpacking's thread
    // Stored files checked here: where they lie, and the file in hand so far.
    RarStoredParts stored;
    std::vector<char> buffer;
    bool inStoredFile = false;
    StoredFileCheck check;
    // Between the two threads.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool wantsPassword = false;
    PasswordState passwordState = PasswordState::Unknown;
    wxString password;
};

// Deleting a volume waits for the file system to free its blocks and its
// pages in the page cache: some 25 ms for 64 MiB. A thread of its own does
// it while the unpacking goes on. A set that ends in one large entry can
// only go at its end, so its volumes leave the page cache as soon as both
// readers are past them, and deleting them then frees less.
class RarBackEnd::VolumeCleaner
{
public:
    VolumeCleaner() = default;
    ~VolumeCleaner()
    {
        settle();
        {
            std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }
    VolumeCleaner(const VolumeCleaner&) = delete;
    VolumeCleaner& operator=(const VolumeCleaner&) = delete;

    // Takes the volume out of the page cache, when there is time.
    void drop(const wxString& path) { add(path, wxString()); }
    // Deletes the volume; `shown` is its name in what settle() returns.
    void remove(const wxString& path, const wxString& shown) { add(path, shown); }
    // Waits for every deletion asked for; returns the volumes deleted, in order.
    wxArrayString settle()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return removalsWaiting == 0; });
        wxArrayString done;
        done.swap(removed);
        return done;
    }

private:
    struct Chore
    {
        wxString path;
        wxString shown;  // empty for a drop
    };

    void add(const wxString& path, const wxString& shown)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!thread.joinable())
        {
            try
            {
                thread = std::thread([this] { run(); });
            }
            catch (const std::system_error&)
            {
                // Without a thread, a deletion is done here, and a drop left to it.
                hold.unlock();
                if (!shown.empty() && removeFile(path))
                {
                    hold.lock();
                    removed.Add(shown);
                }
                return;
            }
        }
        chores.push_back(Chore{path, shown});
        removalsWaiting += shown.empty() ? 0 : 1;
        changed.notify_all();
    }

    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;)
        {
            changed.wait(hold, [this] { return ending || !chores.empty(); });
            if (chores.empty())
                return;
            const Chore chore = std::move(chores.front());
            chores.pop_front();
            hold.unlock();
            if (!chore.shown.empty())
            {
                const bool gone = removeFile(chore.path);
                hold.lock();
                if (gone)
                    removed.Add(chore.shown);
                --removalsWaiting;
                changed.notify_all();
                continue;
            }
            // Never blocks on what may have been put in the volume's place.
            const int fd = ::open(chore.path.fn_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
            {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
            hold.lock();
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Chore> chores;
    size_t removalsWaiting = 0;
    wxArrayString removed;
    bool ending = false;
    std::thread thread;
};

RarBackEnd::RarBackEnd(JobServices& job, unsigned threads) : job(job), threads(threads) {}

RarBackEnd::~RarBackEnd() = default;

int RarBackEnd::onVolumeChange(const wxString& asked, bool libraryOpenedIt)
{
    if (libraryOpenedIt)
    {
        volumeInUse = marked ? unmarkedPath(asked) : asked;
        report.consumed.Add(volumeInUse);
        // The finished volume is removed only once every entry with data in it
        // was written (removeFinishedVolumes), so a damaged later volume never
        // costs an entry that was not unpacked.
        if (marked && asked != currentArchive)
        {
            finishedVolumes.Add(currentArchive);
            passedVolumes.Add(currentArchive);
            currentArchive = asked;
            dropPassedVolumes();
        }
        return 0;
    }
    wxString why;
    const int answer = findVolume(asked, lastAskedVolume, volumeMissing, why);
    if (!why.empty())
        job.tell(why);
    return answer;
}

int RarBackEnd::findVolume(const wxString& asked, wxString& lastAsked, bool& missing, wxString& why)
{
    // The library asks again and again for a volume it cannot use.
    const bool askedBefore = asked == lastAsked;
    lastAsked = asked;
    const wxString onDisk = marked ? unmarkedPath(asked) : asked;
    if (!wxFileExists(onDisk) && !(marked && wxFileExists(asked)))
    {
        missing = true;
        // A FIFO put in a volume's place is not waited for: the helper refuses to open it.
        why = wxFileName::Exists(onDisk) ? wxString::Format(_("'%s' is not read: it is not a regular file."), onDisk)
                                         : onDisk + _(" is not found!");
        return -1;
    }
    if (askedBefore)
    {
        missing = true;
        why = wxString::Format(_("Volume '%s' can not be opened."), onDisk);
        return -1;
    }
    return !marked || bringUnderMark(asked) ? 0 : -1;
}

bool RarBackEnd::bringUnderMark(const wxString& asked)
{
    std::lock_guard<std::mutex> hold(marksLock);
    if (markedVolumes.Index(asked) != wxNOT_FOUND)
        return true;  // the other reader came first
    // Nothing is renamed over a file.
    if (!wxRenameFile(unmarkedPath(asked), asked, false))
        return false;
    markedVolumes.Add(asked);
    return true;
}

int RarBackEnd::onPasswordNeeded(wchar_t* buffer, long size)
{
    // One question per archive: a refused prompt is not asked again for every entry.
    if (passwordDeclined || size <= 0)
        return -1;
    wxString password;
    if (!job.password(archive, true, password))
    {
        passwordDeclined = true;
        if (test)
            test->answerPassword(false, wxString());
        return -1;
    }
    passwordOffered = true;
    offeredPassword = password;
    if (test)
        test->answerPassword(true, password);
    copyPassword(password, buffer, size);
    return 0;
}

void RarBackEnd::removeFinishedVolumes()
{
    // Once an entry is not out, the volumes holding it stay, and so does the
    // rest of the set; none goes before the set passed its test.
    if (report.firstEntryNotOut() || (test && !test->passed()))
        return;
    if (!finishedVolumes.IsEmpty() && !cleaner)
        cleaner = std::make_unique<VolumeCleaner>();
    for (const wxString& volume : finishedVolumes)
        cleaner->remove(volume, unmarkedPath(volume));
    finishedVolumes.clear();
}

void RarBackEnd::settleRemovals()
{
    if (cleaner)
        for (const wxString& volume : cleaner->settle())
            report.deleted.Add(volume);
}

void RarBackEnd::dropPassedVolumes()
{
    // The test reads the same volumes: what it has still to read stays cached.
    const size_t passedByBoth = test ? std::min(passedVolumes.size(), test->volumesPassed()) : passedVolumes.size();
    if (passedByBoth <= volumesDropped)
        return;
    if (!cleaner)
        cleaner = std::make_unique<VolumeCleaner>();
    for (; volumesDropped < passedByBoth; ++volumesDropped)
        cleaner->drop(passedVolumes[volumesDropped]);
}

void RarBackEnd::restoreMarkedVolumes()
{
    // Called once the test is over: no reader renames anything any more.
    settleRemovals();
    for (const wxString& volume : markedVolumes)
        if (wxFileExists(volume))
            wxRenameFile(volume, unmarkedPath(volume), false);
    markedVolumes.clear();
    finishedVolumes.clear();
}

wxString RarBackEnd::failureLine(int code, const wxString& entry) const
{
    return rarFailureLine(archive, volumeInUse, code, entry);
}

void RarBackEnd::startTest(const wxString& path)
{
    test = std::make_unique<SetTest>(*this, path);
    // What the unpacking was told already (a set with encrypted names asks at opening).
    if (passwordOffered || passwordDeclined)
        test->answerPassword(passwordOffered, offeredPassword);
    // Untested, the set is kept as one that failed.
    if (!test->start())
    {
        test.reset();
        report.setFailedItsTest = true;
        job.tell(wxString::Format(_("The set '%s' did not pass its test: its volumes are kept."), archive));
    }
}

bool RarBackEnd::awaitTest(bool unpacked, bool& stopped)
{
    stopped = false;
    if (report.setFailedItsTest)
        return false;
    if (!test)
        return true;
    if (job.cancelled())
        test->stop();
    // A password the test still needs is asked only for a set that may go:
    // after a failed unpacking the set stays anyway.
    SetTest::PasswordQuestion ask;
    if (unpacked)
        ask = [this](wxString& password) { return !passwordDeclined && job.password(archive, true, password); };
    const SetTest::Verdict verdict = test->await(ask);
    stopped = verdict == SetTest::Verdict::Stopped && job.cancelled();
    if (verdict != SetTest::Verdict::Failed)
        return verdict == SetTest::Verdict::Passed;
    // Damaged data fails the unpacking too, which counts it. A test that
    // fails where the unpacking did not (its helper crashed, or the damage
    // lies in an entry kept from before) is counted here, once.
    const std::vector<wxString>& lines = test->lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (unpacked && i + 1 == lines.size())
            job.fail(lines[i]);
        else
            job.tell(lines[i]);
    report.setFailedItsTest = true;
    job.tell(wxString::Format(_("The set '%s' did not pass its test: its volumes are kept."), archive));
    return false;
}

bool RarBackEnd::open(RarChild& rar, const wxString& path, RAROpenArchiveDataEx& data, unsigned int mode)
{
    std::vector<wchar_t> name;
    fillOpenRecord(data, name, path, this, mode);
    return rar.open(data) && data.OpenResult == ERAR_SUCCESS;
}

bool RarBackEnd::topLevelNames(const wxString& path, size_t enough, std::set<wxString>& names)
{
    report = ArchiveReport();
    archive = currentArchive = volumeInUse = path;
    RAROpenArchiveDataEx data;
    RarChild rar([this] { return job.cancelled(); });
    if (!open(rar, archive, data, RAR_OM_LIST))
        return false;
    if ((data.Flags & ROADF_VOLUME) && (data.Flags & ROADF_NEWNUMBERING) && !(data.Flags & ROADF_FIRSTVOLUME))
        return true;  // unpacked through its first volume, not from here
    RARHeaderDataEx header;
    for (;;)
    {
        std::memset(&header, 0, sizeof header);
        const int result = rar.readHeader(header);
        if (result != ERAR_SUCCESS)
            return result == ERAR_END_ARCHIVE && !volumeMissing;
        if (noteTopLevelName(entryName(header), enough, names))
            return true;
        if (rar.process(RAR_SKIP, nullptr) != ERAR_SUCCESS)
            return false;
    }
}

void RarBackEnd::openFailure(RarChild& rar, unsigned int code)
{
    if (job.cancelled())
        return;
    if (code == ERAR_SUCCESS)
        code = ERAR_EOPEN;
    // The library asks for the password at opening only when the names are encrypted.
    if (passwordTrouble(static_cast<int>(code), passwordOffered, wxString()))
        return;
    reportHelperStop(job, rar, archive);
    job.fail(_("Failed to open ") + archive + ". " + _("Error: ") + rarOpenDetail(code, archive));
}

ArchiveReport RarBackEnd::extract(const ArchiveTask& task)
{
    report = ArchiveReport();
    archive = currentArchive = volumeInUse = task.archive;
    destDir = task.destDir;
    RAROpenArchiveDataEx data;
    RarChild rar([this] { return job.cancelled(); });
    rar.setUnpackedListener([this](uint64_t unpacked) { unpackedSoFar(unpacked); });
    if (!open(rar, archive, data))
    {
        openFailure(rar, data.OpenResult);
        if (job.cancelled())
            report.outcome = ArchiveOutcome::Cancelled;
        return report;
    }
    const bool isVolume = data.Flags & ROADF_VOLUME;
    headersEncrypted = data.Flags & ROADF_ENCHEADERS;  // its end-of-archive mark is encrypted too
    if (isVolume && (data.Flags & ROADF_NEWNUMBERING) && !(data.Flags & ROADF_FIRSTVOLUME))
    {
        report.outcome = ArchiveOutcome::PassedOver;  // extracted through its first volume
        return report;
    }
    report.consumed.Add(archive);
    archiveSize = 0;
    for (const wxString& volume : isVolume ? volumesOfSet(archive) : wxArrayString(1, &archive))
    {
        struct stat st;
        if (::stat(volume.fn_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
        {
            // The library would wait there for a writer that never comes.
            job.fail(wxString::Format(_("'%s' is not read: it is not a regular file."), volume));
            return report;
        }
        archiveSize += static_cast<uint64_t>(st.st_size);
    }
    if (task.deleteSetAsItGoes)
        markForDeletion(rar, data, isVolume, task);
    if (!rar.isOpen())
    {
        if (job.cancelled())
            report.outcome = ArchiveOutcome::Cancelled;
        return report;  // told
    }
    // Entries of a solid archive depend on the ones before them, and a set's volumes go one by one.
    const unsigned cores = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    bool ok = isVolume || (data.Flags & ROADF_SOLID) || headersEncrypted || cores < 2
                  ? extractEntries(rar)
                  : extractEntriesOnThreads(rar, cores);
    rar.close();
    reportHelperStop(job, rar, archive);
    ok = finish(ok);
    if (!ok && job.cancelled())
        report.outcome = ArchiveOutcome::Cancelled;
    return report;
}

void RarBackEnd::markForDeletion(RarChild& rar, RAROpenArchiveDataEx& data, bool isVolume, const ArchiveTask& task)
{
    // A set is deleted volume by volume only when it is known to be whole and
    // sound: checked by a passing SFV file, or else by the library's test of
    // the whole set, which runs beside the unpacking. No volume goes before it passed.
    const bool needsTest = isVolume && !task.vouchedFor;
    // A file already under a marked name is someone's: the set is kept rather than write over it.
    const wxString markedAlready = markedVolumeOf(archive);
    if (!markedAlready.empty())
    {
        job.tell(wxString::Format(_("The set '%s' is deleted only after it is unpacked: a file named '%s' exists already."),
                                  archive, markedAlready));
        if (needsTest)
            startTest(archive);
        return;
    }
    rar.close();
    if (!wxRenameFile(archive, markedPath(archive), false))
        job.tell(wxString::Format(_("Can not rename '%s' for deletion; it is kept."), archive));
    else
    {
        marked = true;
        currentArchive = markedPath(archive);
        markedVolumes.Add(currentArchive);
    }
    if (!open(rar, currentArchive, data))
    {
        restoreMarkedVolumes();
        openFailure(rar, data.OpenResult);
        rar.close();
        return;
    }
    // Both readers open the set by the same name, so that each finds the volumes the other renamed.
    if (needsTest)
        startTest(currentArchive);
}

int RarBackEnd::nextHeader(RarChild& rar, RARHeaderDataEx& header)
{
    const int read = readHeaderInto(rar, header, redirName);
    storedPartFound = read == ERAR_SUCCESS && storedParts && storedParts->find(volumeOpenNow(), header, storedPart);
    if (read == ERAR_SUCCESS)
    {
        entryPacked = packedSize(header);
        entryUnpacked = unpackedSize(header);
        job.progress(entryName(header), packedBefore, archiveSize);
    }
    return read;
}

bool RarBackEnd::endedWhole(int read, size_t entriesRead)
{
    // The library also calls a cut after the archive's own header the end;
    // rar never writes an archive without entries.
    if (read == ERAR_END_ARCHIVE && entriesRead == 0)
    {
        job.fail(wxString::Format(_("No entry could be read from '%s': it is empty or damaged."), archive));
        return false;
    }
    // A RAR archive cut between two entries, or with a block the library
    // cannot read, ends for the library as if it were whole. RAR 4 archives
    // made without an end block (with -en) count as cut short: the safe
    // mistake. A volume gone since the library read it is told where the
    // archive was to be deleted.
    const wxString lastVolume = volumeOpenNow();
    if (read == ERAR_END_ARCHIVE && !headersEncrypted && wxFileExists(lastVolume) &&
        !RarStoredParts().reachesEndBlock(lastVolume))
    {
        job.fail(wxString::Format(_("The RAR archive '%s' is damaged or truncated: its blocks do not lead to its end-of-archive mark."),
                                  marked ? unmarkedPath(currentArchive) : volumeInUse));
        return false;
    }
    if (read == ERAR_END_ARCHIVE)
        return true;
    processingFailure(read, wxString(), headersEncrypted, wxString(), job);
    return false;
}

bool RarBackEnd::extractEntries(RarChild& rar)
{
    if (!headersEncrypted)
        storedParts = std::make_unique<RarStoredParts>();
    EntryPlacer placer(job, archive, destDir);
    RARHeaderDataEx header;
    for (size_t entriesRead = 0;; ++entriesRead)
    {
        if (job.cancelled())
            return false;
        const int read = nextHeader(rar, header);
        if (read != ERAR_SUCCESS)
            return endedWhole(read, entriesRead);
        if (extractEntry(rar, header, placer, job) == EntryResult::Failed)
            return false;
        packedBefore += entryPacked;
    }
}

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
            pending.part.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting});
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

void RarBackEnd::unpackedSoFar(uint64_t unpacked)
{
    // The entry's packed bytes taken in step with what came out of them.
    const double share = entryUnpacked > 0 ? std::min(1.0, static_cast<double>(unpacked) / static_cast<double>(entryUnpacked)) : 0.0;
    job.progress(wxString(), packedBefore + static_cast<uint64_t>(share * static_cast<double>(entryPacked)), archiveSize);
}

bool RarBackEnd::passwordTrouble(int code, bool encrypted, const wxString& path)
{
    // Without a password check in the archive (RAR 4) a wrong one shows as damaged data.
    if (passwordDeclined)
        report.password = ArchiveReport::PasswordTrouble::Declined;
    else if (code == ERAR_BAD_PASSWORD || (code == ERAR_BAD_DATA && encrypted && passwordOffered))
        report.password = ArchiveReport::PasswordTrouble::Refused;
    else
        return false;
    report.stoppedAt = path;
    return true;
}

void RarBackEnd::processingFailure(int code, const wxString& entry, bool encrypted, const wxString& path,
                                   JobServices& ordered)
{
    if (job.cancelled())
        return;  // the helper was ended for it
    if (!passwordTrouble(code, encrypted, path))
        ordered.fail(failureLine(code, entry));
}

bool RarBackEnd::makeParentDirs(const EntryPlacer::Place& place, EntryPlacer& placer, JobServices& ordered,
                                ArchiveReport& part)
{
    if (placer.makeDirs(place.relative.Contains("/") ? place.relative.BeforeLast('/') : wxString()))
        return true;
    const int error = errno;
    ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(error)));
    part.skipped.push_back({place.relative, SkippedEntry::Refused});
    errno = error;
    return false;
}

bool RarBackEnd::mayWrite(const RARHeaderDataEx& header, const EntryPlacer::Place& place, EntryPlacer& placer)
{
    // Where the library would write must be where the checks looked, and lead nowhere outside.
    if (rarLinkStaysInside(header, place.relative, placer) && !placer.passesThroughLink(place.relative) &&
        libraryWritesSamePath(place.path) &&
        (header.RedirType == 0 || libraryWritesSamePath(fromLibraryName(header.RedirName))))
        return true;
    placer.refuse(entryName(header));
    return false;
}

EntryResult RarBackEnd::extractEntry(RarChild& rar, const RARHeaderDataEx& header, EntryPlacer& placer,
                                     JobServices& ordered)
{
    const wxString name = entryName(header);
    EntryPlacer::Place place;
    bool toWrite = placer.placeOrNote(name, currentArchive, place, report);
    if (toWrite && !mayWrite(header, place, placer))
    {
        report.skipped.push_back({name, SkippedEntry::Refused});
        toWrite = false;
    }
    bool processed = false;
    if (toWrite && place.taken && ordered.keepExisting(place.path, factsOf(header)))
    {
        const bool identical = keptFileIsIdentical(rar, header, place.path, processed);
        report.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting});
    }
    else if (toWrite && !makeParentDirs(place, placer, ordered, report))
    {
        rar.process(RAR_SKIP, nullptr);
        return spoilsOnlyTheEntry(errno) ? EntryResult::Skipped : EntryResult::Failed;
    }
    else if (toWrite)
        return writeEntry(rar, header, place, placer, ordered);
    if (processed || rar.process(RAR_SKIP, nullptr) == ERAR_SUCCESS)
        removeFinishedVolumes();
    return EntryResult::Skipped;
}

bool RarBackEnd::keptFileIsIdentical(RarChild& rar, const RARHeaderDataEx& header, const wxString& path,
                                     bool& processed)
{
    if (!isPlainFile(header))
        return false;
    const StopRequest stop = [this] { return job.cancelled(); };
    // The CRC of an entry split over volumes is that of the piece in hand, not of the file.
    if (header.HashType == RAR_HASH_CRC32 && !(header.Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)))
        return fileHasCrc(path, unpackedSize(header), header.FileCRC, stop);
    // No CRC of the whole file to compare with: unpack it beside and compare the bytes.
    processed = true;
    const wxString partial = partialName(path);
    const bool same =
        rar.process(RAR_EXTRACT, nullptr, toLibraryName(partial).c_str()) == ERAR_SUCCESS && sameContent(partial, path, stop);
    ::unlink(partial.fn_str());
    return same;
}

EntryResult RarBackEnd::writeEntry(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                                   EntryPlacer& placer, JobServices& ordered)
{
    // File data goes to a partial file, renamed into place when whole. A link
    // or a directory is made in place: an old file or link there is moved
    // aside first (over a link, the library would set the mode and times of
    // whatever the link leads to).
    const bool plain = isPlainFile(header);
    if (plain && nothingToDecrypt(header))
        return writeEmptyFile(rar, header, place, ordered);
    EntryResult copied = EntryResult::Done;
    if (plain && copyStoredFile(rar, header, place, ordered, copied))
        return copied;
    const wxString partial = plain ? partialName(place.path) : wxString();
    AsideFile previous;
    if (!plain && !previous.moveAside(place.path, place.taken))
    {
        rar.process(RAR_SKIP, nullptr);
        ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    const std::wstring destPath = toLibraryName(destDir);
    const int processed = plain ? rar.process(RAR_EXTRACT, nullptr, toLibraryName(partial).c_str())
                                : rar.process(RAR_EXTRACT, destPath.c_str());
    if (processed != ERAR_SUCCESS)
    {
        if (plain)
            ::unlink(partial.fn_str());
        previous.restoreOld();
        processingFailure(processed, place.relative, header.Flags & RHDF_ENCRYPTED, place.path, ordered);
        return EntryResult::Failed;
    }
    if (plain)
    {
        wxString failure;
        if (!placeUnpackedFile(partial, place.path, unpackedSize(header), header.FileAttr, failure))
        {
            ordered.fail(failure);
            return EntryResult::Failed;
        }
        report.noteFile(place.path, unpackedSize(header));
        removeFinishedVolumes();
        return EntryResult::Done;
    }
    struct stat st;
    if (linkTargetInData(header) && ::lstat(place.path.fn_str(), &st) == 0 &&
        (!S_ISLNK(st.st_mode) || !linkTargetStaysInside(place.relative, symlinkTarget(place.path))))
    {
        ::unlink(place.path.fn_str());
        previous.restoreOld();
        placer.refuse(place.relative);
        report.skipped.push_back({place.relative, SkippedEntry::Refused});
        removeFinishedVolumes();
        return EntryResult::Skipped;
    }
    // The library may report success for an entry it passed over.
    if (::lstat(place.path.fn_str(), &st) != 0)
    {
        previous.restoreOld();
        ordered.fail(wxString::Format(_("The RAR library passed over the entry '%s' in '%s'."), place.relative, archive));
        report.skipped.push_back({place.relative, SkippedEntry::Unusable});
        removeFinishedVolumes();
        return EntryResult::Skipped;
    }
    previous.keepNew();
    if (header.FileAttr & (S_ISUID | S_ISGID))
        dropSetIdBits(place.path);
    if (header.RedirType >= 1 && header.RedirType <= 3)  // a Unix or Windows symbolic link, a junction
        report.noteLink(place.path);
    else if (S_ISDIR(st.st_mode))
        report.noteDirectory(place.path);
    else
        report.noteFile(place.path, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0);
    removeFinishedVolumes();
    return EntryResult::Done;
}

bool RarBackEnd::finish(bool ok)
{
    bool stopped = false;
    const bool setMayGo = awaitTest(ok, stopped);
    const bool refused = report.hasRefusedEntries();
    if (ok && marked && setMayGo && !report.firstEntryNotOut())
    {
        removeFinishedVolumes();
        settleRemovals();  // the deleted volumes are told in order
        if (removeFile(currentArchive))
            report.deleted.Add(unmarkedPath(currentArchive));
        else
        {
            job.fail(wxString::Format(_("The archive '%s' disappeared while it was unpacked."), archive));
            ok = false;
        }
    }
    // Whatever did not go gets its own name back, a volume only the test reached too.
    restoreMarkedVolumes();
    // Cancelled while the test was still running: not all of the job's work is done.
    ok = ok && !stopped;
    if (ok)
        report.outcome = refused ? ArchiveOutcome::Failed : ArchiveOutcome::Extracted;
    return ok;
}

const wxString& RarBackEnd::volumeOpenNow() const
{
    return marked ? currentArchive : volumeInUse;
}

namespace
{
// The modification time the library would give the file, through its open descriptor.
void setStoredFileTime(int fd, const RARHeaderDataEx& header, const StoredPart& part)
{
    const uint64_t filetime = static_cast<uint64_t>(header.MtimeHigh) << 32 | header.MtimeLow;
    if (part.modifiedNs < 0 && filetime == 0)
        return;
    // Windows time counts 100 ns from 1601.
    const int64_t ns = part.modifiedNs >= 0 ? part.modifiedNs
                                            : (static_cast<int64_t>(filetime) - 116444736000000000LL) * 100;
    const int64_t seconds = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(ns - seconds * 1000000000)}};
    ::futimens(fd, times);
}

// The mode the library would give the file: a Unix one's own, less the
// set-id bits; a Windows one's is the default, without write permission when read-only.
void setStoredFileMode(int fd, const RARHeaderDataEx& header)
{
    struct stat st;
    if (header.HostOS == 3)
        ::fchmod(fd, header.FileAttr & 07777 & ~(S_ISUID | S_ISGID));
    else if ((header.FileAttr & 0x01) && ::fstat(fd, &st) == 0)
        ::fchmod(fd, st.st_mode & 0777 & ~0222);
}
} // namespace

RarBackEnd::StoredCopy RarBackEnd::copyStoredPart(const StoredPart& part, int to, uint32_t& crc, uint64_t& copied)
{
    crc = 0;
    bool writeFailed = false;
    const RarStoredParts::PartRead read =
        storedParts->readPart(part, storedCopyBuffer, [&](const char* data, size_t size) {
            if (job.cancelled())
                return false;
            crc = crc32_fast(data, size, crc);
            if (!writeAll(to, data, size))
                return !(writeFailed = true);
            copied += size;
            job.progress(wxString(), packedBefore + copied, archiveSize);
            return true;
        });
    if (read == RarStoredParts::PartRead::Whole)
        return StoredCopy::Copied;
    if (read == RarStoredParts::PartRead::ReadFailed)
        return StoredCopy::ReadFailed;
    return writeFailed ? StoredCopy::WriteFailed : StoredCopy::Cancelled;
}

bool RarBackEnd::nothingToDecrypt(const RARHeaderDataEx& header)
{
    // RAR 5 files carry a check of the password, which unrar asks for even here.
    return (header.Flags & RHDF_ENCRYPTED) && header.UnpVer < 50 && unpackedSize(header) == 0;
}

EntryResult RarBackEnd::writeEmptyFile(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                                       JobServices& ordered)
{
    EntryFile output;
    if (!output.open(place.path, place.taken))
    {
        rar.process(RAR_SKIP, nullptr);
        ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    setStoredFileMode(output.descriptor(), header);
    setStoredFileTime(output.descriptor(), header, StoredPart());
    const int skipped = rar.process(RAR_SKIP, nullptr);
    if (skipped != ERAR_SUCCESS)
    {
        processingFailure(skipped, place.relative, true, place.path, ordered);
        return EntryResult::Failed;
    }
    if (!output.finish(true, ordered))
        return EntryResult::Failed;
    report.noteFile(place.path, 0);
    removeFinishedVolumes();
    return EntryResult::Done;
}

bool RarBackEnd::copyStoredFile(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                                JobServices& ordered, EntryResult& result)
{
    if (!storedPartFound)
        return false;
    StoredPart part = storedPart;
    EntryFile output;
    if (!output.open(place.path, place.taken))
        return false;  // the library tries, and tells what stands in the way
    // A file in one piece is passed over by the library while it is copied
    // here (a turn of the helper per file counts where files are small); a
    // fault in it is then told here, as the library would tell it.
    bool skipPending = !(header.Flags & RHDF_SPLITAFTER);
    if (skipPending && !rar.beginSkip())
        return false;
    const StoredPart first = part;
    RARHeaderDataEx later;  // the header of the part in hand, after the first
    const RARHeaderDataEx* inHand = &header;
    StoredFileCheck check;
    uint64_t copied = 0;
    int failure = ERAR_SUCCESS;
    for (;;)
    {
        uint32_t partCrc = 0;
        const StoredCopy copy = copyStoredPart(part, output.descriptor(), partCrc, copied);
        const bool last = !(inHand->Flags & RHDF_SPLITAFTER);
        const bool sound = copy == StoredCopy::Copied && check.partSound(*inHand, partCrc, part.size);
        if (copy == StoredCopy::Cancelled)
        {
            if (skipPending)
                rar.skipped();
            result = EntryResult::Failed;
            return true;  // nothing to tell; the partial file goes with `output`
        }
        if (!sound && inHand == &header && !skipPending)
        {
            // Nothing passed over yet: the library unpacks the file, and tells what is wrong with it.
            return false;
        }
        if (!sound)
        {
            failure = copy == StoredCopy::WriteFailed ? ERAR_EWRITE
                      : copy == StoredCopy::ReadFailed ? ERAR_EREAD
                                                        : ERAR_BAD_DATA;
            break;
        }
        // The library passes over the part, to the next volume if the file goes on.
        const int skipped = skipPending ? rar.skipped() : rar.process(RAR_SKIP, nullptr);
        skipPending = false;
        if (skipped != ERAR_SUCCESS || last)
        {
            failure = skipped;
            break;
        }
        const int read = readHeaderInto(rar, later, redirName);
        inHand = &later;
        const bool goesOn = read == ERAR_SUCCESS && (later.Flags & RHDF_SPLITBEFORE) &&
                            std::wcscmp(later.FileNameW, header.FileNameW) == 0 &&
                            unpackedSize(later) == unpackedSize(header);
        if (!goesOn || !storedParts->find(volumeOpenNow(), later, part))
        {
            failure = read == ERAR_SUCCESS ? ERAR_BAD_ARCHIVE : read;
            break;
        }
    }
    entryPacked = copied;
    if (failure != ERAR_SUCCESS)
    {
        // Told before the library's pass is taken in: it may have moved to the next volume meanwhile.
        processingFailure(failure, place.relative, false, place.path, ordered);
        if (skipPending)
            rar.skipped();
        result = EntryResult::Failed;
        return true;
    }
    setStoredFileMode(output.descriptor(), header);
    setStoredFileTime(output.descriptor(), header, first);
    if (!output.finish(true, ordered))
    {
        result = EntryResult::Failed;
        return true;
    }
    report.noteFile(place.path, copied);
    removeFinishedVolumes();
    result = EntryResult::Done;
    return true;
}
