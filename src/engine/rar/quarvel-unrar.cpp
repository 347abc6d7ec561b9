// Runs the UnRAR library for the engine, one archive per process, so that an
// archive that crashes the library costs that archive and not the program.
// Talks with the engine over a socket on its standard input; ends when the
// engine closes it.
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdarg>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <unrar/dll.hpp>

#include "engine/rar/rarChannel.h"

// The library sizes its thread pool from the number of processors. Its
// threads cost more than they gain here: the engine waits on every entry,
// and measured with the library's own unrar, one thread unpacks many small
// files 1.27x and one large file 1.13x faster than the pool on two processors.
// Defined in the program, this takes the place of the C library's sysconf for
// the library; every other question goes to the C library.
// Not instrumented: a thread sanitizer's runtime asks it before it is ready.
extern "C" long __sysconf(int name);
extern "C" __attribute__((no_sanitize("thread"))) long sysconf(int name)
{
    if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF)
        return 1;
    return __sysconf(name);
}

namespace
{
// The library opens the volumes of a set by name as it reaches them: one that
// became a FIFO since the engine looked would hold the open until a writer
// comes, for ever. Files are opened for reading without blocking, and only a
// regular file (or a directory) stays open; anything else is "no such device".
int openForTheLibrary(const char* path, int flags, mode_t mode)
{
    const bool reading = (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT);
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, reading ? flags | O_NONBLOCK : flags, mode));
    if (fd < 0 || !reading)
        return fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
} // namespace

// Defined in the program, these take the place of the C library's opens for
// the library (its only ones); see openForTheLibrary.
extern "C" int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return openForTheLibrary(path, flags, mode);
}

extern "C" int __open64_2(const char* path, int flags)
{
    return openForTheLibrary(path, flags, 0);
}

namespace
{
const int Engine = 0;

// What the library unpacked of the entry in hand, and how much of it the engine was told.
uint64_t unpackedInEntry = 0;
uint64_t unpackedTold = 0;

// Tells the engine how far the entry is, every quarter MiB or so: enough to
// move its bar, few enough messages not to cost time.
void tellUnpacked(LPARAM size)
{
    unpackedInEntry += static_cast<uint64_t>(size > 0 ? size : 0);
    if (unpackedInEntry - unpackedTold < (256 << 10))
        return;
    unpackedTold = unpackedInEntry;
    rarchannel::Writer progress;
    progress.put(unpackedInEntry);
    progress.send(Engine, rarchannel::Kind::Unpacked);
}

// Hands the two questions the engine answers to it and waits for the answer.
int CALLBACK forwardToEngine(UINT msg, LPARAM, LPARAM p1, LPARAM p2)
{
    if (msg == UCM_PROCESSDATA)
        tellUnpacked(p2);
    if (msg != UCM_CHANGEVOLUMEW && msg != UCM_NEEDPASSWORDW)
        return 0;
    rarchannel::Writer question;
    question.put(static_cast<uint32_t>(msg)).put(static_cast<int64_t>(p2));
    question.putWide(msg == UCM_CHANGEVOLUMEW ? reinterpret_cast<const wchar_t*>(p1) : nullptr);
    rarchannel::Kind kind;
    std::vector<char> payload;
    if (!question.send(Engine, rarchannel::Kind::Callback) || !rarchannel::receive(Engine, kind, payload) ||
        kind != rarchannel::Kind::Answer)
        return -1;
    int32_t result = -1;
    std::wstring text;
    if (!rarchannel::Reader(payload).get(result).getWide(text).complete())
        return -1;
    if (msg == UCM_NEEDPASSWORDW && result == 0)
    {
        if (p2 <= 0 || text.size() >= static_cast<size_t>(p2))
            return -1;
        std::wmemcpy(reinterpret_cast<wchar_t*>(p1), text.c_str(), text.size() + 1);
    }
    return result;
}

// Whether the last header read is of the entry the library is at (nothing
// was processed since), and the library's result for it.
bool headerInHand = false;
int32_t headerRead = ERAR_UNKNOWN;

// Reads the next header into `header`; the library's result.
int32_t readNext(HANDLE archive, RARHeaderDataEx& header, std::vector<wchar_t>& redirName)
{
    std::memset(&header, 0, sizeof header);
    header.RedirName = redirName.data();
    header.RedirNameSize = static_cast<unsigned int>(redirName.size());
    redirName.front() = L'\0';
    headerRead = RARReadHeaderEx(archive, &header);
    headerInHand = true;
    redirName.back() = L'\0';
    return headerRead;
}

int32_t processEntry(HANDLE archive, int operation, wchar_t* destination, wchar_t* destinationName)
{
    headerInHand = false;
    return RARProcessFileW(archive, operation, destination, destinationName);
}

// Adds the result of reading a header, the record and the link target to the reply.
void addHeader(int32_t result, const RARHeaderDataEx& header, const std::vector<wchar_t>& redirName,
               rarchannel::Writer& reply)
{
    reply.put(result);
    rarchannel::putHeader(reply, header).putWide(redirName.data());
}

// Reads the next header and adds it to the reply.
void readHeader(HANDLE archive, RARHeaderDataEx& header, std::vector<wchar_t>& redirName, rarchannel::Writer& reply)
{
    const int32_t result = readNext(archive, header, redirName);
    addHeader(result, header, redirName, reply);
}

// Each request's answer; false when the request is malformed or the answer cannot be sent.
bool answerOpen(rarchannel::Reader& request, HANDLE& archive)
{
    uint32_t mode = 0;
    std::string locale;
    std::wstring path;
    if (!request.get(mode).getText(locale).getWide(path).complete())
        return false;
    // The library turns wide paths into bytes with the C library's conversion:
    // the same as the engine's, so that its checks hold for what is written.
    std::setlocale(LC_CTYPE, locale.c_str());
    RAROpenArchiveDataEx data;
    std::memset(&data, 0, sizeof data);
    data.ArcNameW = &path[0];
    data.OpenMode = mode;
    data.Callback = forwardToEngine;
    archive = RAROpenArchiveEx(&data);
    rarchannel::Writer reply;
    reply.put(static_cast<uint8_t>(archive != nullptr)).put(data.OpenResult).put(data.Flags);
    return reply.send(Engine, rarchannel::Kind::Opened);
}

bool answerProcess(rarchannel::Reader& request, HANDLE archive, RARHeaderDataEx& header,
                   std::vector<wchar_t>& redirName)
{
    int32_t operation = 0;
    std::wstring destination, destinationName;
    if (!request.get(operation).getWide(destination).getWide(destinationName).complete())
        return false;
    unpackedInEntry = unpackedTold = 0;
    const int32_t result = processEntry(archive, operation, destination.empty() ? nullptr : &destination[0],
                                        destinationName.empty() ? nullptr : &destinationName[0]);
    // After a processed entry the engine always reads the next header:
    // it goes with this reply, which saves the engine a turn per entry.
    rarchannel::Writer reply;
    reply.put(result).put(static_cast<uint8_t>(result == ERAR_SUCCESS));
    if (result == ERAR_SUCCESS)
        readHeader(archive, header, redirName, reply);
    return reply.send(Engine, rarchannel::Kind::Processed);
}

bool answerSkip(rarchannel::Reader& request, HANDLE archive, RARHeaderDataEx& header, std::vector<wchar_t>& redirName)
{
    uint32_t count = 0;
    if (!request.get(count).complete())
        return false;
    // As many turns as entries, in one: each is passed over and the next header read.
    int32_t result = ERAR_SUCCESS;
    int32_t skippedRead = ERAR_SUCCESS;
    for (uint32_t i = 0; i < count && skippedRead == ERAR_SUCCESS; ++i)
    {
        if ((result = processEntry(archive, RAR_SKIP, nullptr, nullptr)) != ERAR_SUCCESS)
            break;
        skippedRead = readNext(archive, header, redirName);
    }
    rarchannel::Writer reply;
    reply.put(result).put(static_cast<uint8_t>(result == ERAR_SUCCESS));
    if (result == ERAR_SUCCESS)
        addHeader(skippedRead, header, redirName, reply);
    return reply.send(Engine, rarchannel::Kind::Processed);
}

// The entry in hand, and each one after it, passed over as long as its header
// agrees with the next of the engine's entries. The header read after the last
// one passed over stays in hand and goes with the reply.
bool answerPassOver(rarchannel::Reader& request, HANDLE archive, RARHeaderDataEx& header,
                    std::vector<wchar_t>& redirName)
{
    uint32_t count = 0;
    request.get(count);
    std::vector<rarchannel::StoredEntry> expected(std::min(count, rarchannel::LongestPassOver));
    for (rarchannel::StoredEntry& entry : expected)
        rarchannel::getEntry(request, entry);
    if (count > expected.size() || !request.complete())
        return false;
    if (!headerInHand)
        readNext(archive, header, redirName);
    rarchannel::Writer passed;
    uint32_t passedCount = 0;
    int32_t result = ERAR_SUCCESS;
    for (const rarchannel::StoredEntry& entry : expected)
    {
        if (headerRead != ERAR_SUCCESS || !rarchannel::agrees(entry, header))
            break;
        if ((result = processEntry(archive, RAR_SKIP, nullptr, nullptr)) != ERAR_SUCCESS)
            break;
        addHeader(headerRead, header, redirName, passed);
        ++passedCount;
        readNext(archive, header, redirName);
    }
    rarchannel::Writer reply;
    reply.put(passedCount).putWriter(passed);
    reply.put(result).put(static_cast<uint8_t>(result == ERAR_SUCCESS));
    if (result == ERAR_SUCCESS)
        addHeader(headerRead, header, redirName, reply);
    return reply.send(Engine, rarchannel::Kind::PassedOver);
}

// Polling asks for no answer.
bool takePolling(rarchannel::Reader& request, bool& spin)
{
    uint8_t polls = 1;
    if (!request.get(polls).complete())
        return false;
    spin = polls != 0;
    return true;
}
} // namespace

int main()
{
    // Ends with the engine's thread, even when the program is killed mid-entry
    // (the socket's end is seen only between entries).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    HANDLE archive = nullptr;
    std::vector<wchar_t> redirName(4096);
    RARHeaderDataEx header;
    rarchannel::Kind kind;
    std::vector<char> payload;
    // Polls for the engine's next request, unless the engine asks it not to,
    // or writes a run of files before it asks again.
    bool spin = true;
    bool passedOver = false;
    while (rarchannel::receive(Engine, kind, payload, nullptr, spin && !passedOver))
    {
        passedOver = kind == rarchannel::Kind::PassOver;
        rarchannel::Reader request(payload);
        bool sent = false;
        if (kind == rarchannel::Kind::Open && !archive)
            sent = answerOpen(request, archive);
        else if (kind == rarchannel::Kind::ReadHeader && archive && request.complete())
        {
            rarchannel::Writer reply;
            readHeader(archive, header, redirName, reply);
            sent = reply.send(Engine, rarchannel::Kind::Header);
        }
        else if (kind == rarchannel::Kind::Process && archive)
            sent = answerProcess(request, archive, header, redirName);
        else if (kind == rarchannel::Kind::Polling)
            sent = takePolling(request, spin);
        else if (kind == rarchannel::Kind::Skip && archive)
            sent = answerSkip(request, archive, header, redirName);
        else if (kind == rarchannel::Kind::PassOver && archive)
            sent = answerPassOver(request, archive, header, redirName);
        if (!sent)
            return 2;
    }
    if (archive)
        RARCloseArchive(archive);
    return 0;
}
