// The UnRAR library in a helper process: starting it, and the engine's side of their conversation.
#include "engine/rar/rarChild.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "engine/rar/rarChannel.h"

// Runs the UnRAR library in a child process and turns each operation on an archive into messages
// over a socket pair. A request is sent and awaitReply() then blocks until the matching reply
// comes, serving the helper's progress reports and its questions for a volume or password on the
// way. Headers that arrive ahead of need are kept as raw bytes, and readHeader() and nextPassed()
// decode them later. A failed send or a malformed reply ends in lost(), which ends the helper and,
// unless the job was cancelled, records why in `stopped`. The helper serves one archive, so open()
// starts a new one.
extern char** environ;

using rarchannel::Kind;

namespace
{
const char* const HelperName = "quarvel-unrar";
// Longer than any password the library takes (it asks with room for 128).
const int64_t LargestPasswordBuffer = 4096;
} // namespace

// The first executable candidate wins, and an empty string means none was found. For an engine at
// /usr/bin/app the directory keeps its slash, "/usr/bin/", so the first place tried is
// /usr/bin/quarvel-unrar.
std::string RarChild::helperPath()
{
    std::vector<std::string> places;
    char self[PATH_MAX];
    // readlink() writes no terminator, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
    {
        const std::string program(self, static_cast<size_t>(length));
        const std::string directory = program.substr(0, program.rfind('/') + 1);
        places.push_back(directory + HelperName);
        places.push_back(directory + QUARVEL_HELPER_FROM_BIN + "/" + HelperName);
    }
#ifdef QUARVEL_BUILD_HELPER_DIR
    // Tests and benchmarks that run from the build tree.
    places.push_back(std::string(QUARVEL_BUILD_HELPER_DIR) + "/" + HelperName);
#endif
    for (const std::string& place : places)
        if (::access(place.c_str(), X_OK) == 0)
            return place;
    return std::string();
}

bool RarChild::start()
{
    const std::string program = helperPath();
    if (program.empty())
    {
        stopped = wxString::Format(_("its helper program %s is not installed"), HelperName);
        return false;
    }
    int ends[2];
    // Close-on-exec keeps both ends out of other programs the engine starts. A stray copy of the
    // engine's end would keep the helper from ever reading the end of its input, and endHelper()
    // would wait for it forever.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        stopped = wxString::Format(_("its helper program could not be started: %s"), wxSysErrorMsgStr(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The socket carries both directions, so descriptor 0 serves for requests and replies alike.
    // The actions run in the order added: this copy has to be made before everything from 3 up is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: Ctrl-C in a terminal cancels the job, which
    // ends the helper itself once the engine has let go of what it was writing.
    posix_spawnattr_setpgroup(&attributes, 0);
    // A spawned process inherits the signal mask of the calling thread; the empty set leaves
    // nothing blocked in the helper.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    // posix_spawn() returns the error number instead of setting errno, hence `spawned` in the
    // message below. The helper's end is closed here whatever the result, or the engine would hold
    // it open itself and never read an end of file when the helper dies.
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0)
    {
        ::close(ends[0]);
        child = -1;
        stopped = wxString::Format(_("its helper program could not be started: %s"), wxSysErrorMsgStr(spawned));
        return false;
    }
    std::lock_guard<std::mutex> hold(socketLock);
    socket = ends[0];
    return true;
}

// False leaves the reason in one of two places: `stopped` when the helper could not be started or
// its reply was unusable, or data.OpenResult when the helper answered that it has no handle.
bool RarChild::open(RAROpenArchiveDataEx& data)
{
    close();
    stopped.clear();
    callback = data.Callback;
    userData = data.UserData;
    data.Flags = 0;
    data.OpenResult = ERAR_UNKNOWN;
    if (!start())
        return false;
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    rarchannel::Writer request;
    request.put(static_cast<uint32_t>(data.OpenMode)).putText(locale ? locale : "C").putWide(data.ArcNameW);
    std::vector<char> payload;
    uint8_t made = 0;
    uint32_t result = ERAR_UNKNOWN;
    uint32_t flags = 0;
    if (!request.send(socket, Kind::Open) || !awaitReply(Kind::Opened, payload) ||
        !rarchannel::Reader(payload).get(made).get(result).get(flags).complete())
    {
        lost();
        return false;
    }
    // No handle must not read as success: made 0 with result ERAR_SUCCESS becomes ERAR_EOPEN,
    // while any other result passes through as it came.
    data.OpenResult = made || result != ERAR_SUCCESS ? result : ERAR_EOPEN;
    data.Flags = flags;
    if (!made)
        close();
    return made;
}

int RarChild::readHeader(RARHeaderDataEx& header)
{
    if (!waitingHeader.empty())
    {
        // Read ahead by the helper with the last processed entry.
        std::vector<char> payload;
        // Swapping empties waitingHeader, so a header read ahead is given out once and the next
        // call asks the helper.
        payload.swap(waitingHeader);
        return takeWholeHeader(payload, header);
    }
    std::vector<char> payload;
    if (!isOpen() || !rarchannel::Writer().send(socket, Kind::ReadHeader) || !awaitReply(Kind::Header, payload))
    {
        lost();
        return ERAR_UNKNOWN;
    }
    return takeWholeHeader(payload, header);
}

// For a payload that holds one header and nothing else; bytes left over count as a broken reply.
// If takeHeader() has already called lost(), the helper is closed and its ERAR_UNKNOWN is returned
// as it is.
int RarChild::takeWholeHeader(const std::vector<char>& payload, RARHeaderDataEx& header)
{
    rarchannel::Reader reply(payload);
    const int result = takeHeader(reply, header);
    if (reply.complete() || !isOpen())
        return result;
    lost();
    return ERAR_UNKNOWN;
}

// Decodes one result, header and link target from wherever `reply` stands, and does not ask that
// the payload end there, since nextPassed() reads several in a row.
int RarChild::takeHeader(rarchannel::Reader& reply, RARHeaderDataEx& header)
{
    int32_t result = ERAR_UNKNOWN;
    std::wstring target;
    wchar_t* const redirName = header.RedirName;
    const unsigned int redirNameSize = header.RedirNameSize;
    // Clears everything left from the previous entry, comment pointers included. Only the caller's
    // link-target buffer and its size are put back, and getHeader() leaves those alone.
    std::memset(&header, 0, sizeof header);
    header.RedirName = redirName;
    header.RedirNameSize = redirNameSize;
    if (!rarchannel::getHeader(reply.get(result), header).getWide(target).sound())
    {
        lost();
        return ERAR_UNKNOWN;
    }
    if (redirName && redirNameSize > 0)
    {
        // A target too long for the buffer is cut: with 10 characters and room for 8, 7 are kept
        // and the terminator goes to index 7.
        const size_t kept = std::min<size_t>(target.size(), redirNameSize - 1);
        std::wmemcpy(redirName, target.data(), kept);
        redirName[kept] = L'\0';
    }
    return result;
}

namespace
{
rarchannel::Writer processRequest(int operation, const wchar_t* destPath, const wchar_t* destName)
{
    rarchannel::Writer request;
    request.put(static_cast<int32_t>(operation)).putWide(destPath).putWide(destName);
    return request;
}
} // namespace

int RarChild::process(int operation, const wchar_t* destPath, const wchar_t* destName)
{
    rarchannel::Writer request = processRequest(operation, destPath, destName);
    return processedReply(request, Kind::Process);
}

void RarChild::neverSpin()
{
    spins = false;
    rarchannel::Writer request;
    request.put(static_cast<uint8_t>(0));
    if (isOpen() && !request.send(socket, Kind::Polling))
        lost();
}

int RarChild::skip(uint32_t count)
{
    rarchannel::Writer request;
    request.put(count);
    return processedReply(request, Kind::Skip);
}

int RarChild::processedReply(rarchannel::Writer& request, Kind kind)
{
    return sendProcessRequest(request, kind) ? takeProcessedReply() : ERAR_UNKNOWN;
}

// First half of a skip, which lets the caller work while the library passes over the entry.
// skipped() must collect the reply before another request is made, or that request would meet a
// Processed reply it does not expect and lose the helper.
bool RarChild::beginSkip()
{
    rarchannel::Writer request = processRequest(RAR_SKIP, nullptr, nullptr);
    return sendProcessRequest(request, Kind::Process);
}

int RarChild::skipped()
{
    return takeProcessedReply();
}

bool RarChild::sendProcessRequest(rarchannel::Writer& request, Kind kind)
{
    // A header read ahead belongs to the position before this request; kept, it would be handed
    // out by readHeader() as the next entry.
    waitingHeader.clear();
    if (isOpen() && request.send(socket, kind))
        return true;
    lost();
    return false;
}

int RarChild::takeProcessedReply()
{
    std::vector<char> payload;
    if (!isOpen() || !awaitReply(Kind::Processed, payload))
    {
        lost();
        return ERAR_UNKNOWN;
    }
    return takeProcessed(payload, 0);
}

// `at` is where the result starts: 0 in a Processed reply, behind the passed headers in a
// PassedOver one. A header that follows is stored undecoded and checked when readHeader() takes
// it; without one the payload must end here.
int RarChild::takeProcessed(const std::vector<char>& payload, size_t at)
{
    int32_t result = ERAR_UNKNOWN;
    uint8_t headerFollows = 0;
    rarchannel::Reader reply(payload, at);
    reply.get(result).get(headerFollows);
    if (reply.sound() && headerFollows)
        waitingHeader.assign(payload.begin() + static_cast<std::ptrdiff_t>(reply.position()), payload.end());
    else if (!reply.complete())
    {
        lost();
        return ERAR_UNKNOWN;
    }
    return result;
}

// The entry in hand comes first in `expected`, which may hold at most LongestPassOver entries.
// passedOver() must collect the reply before the next request.
bool RarChild::beginPassOver(const std::vector<rarchannel::StoredEntry>& expected)
{
    rarchannel::Writer request;
    request.put(static_cast<uint32_t>(expected.size()));
    for (const rarchannel::StoredEntry& entry : expected)
        rarchannel::putEntry(request, entry);
    return sendProcessRequest(request, Kind::PassOver);
}

// The result returned is that of the step after the last entry passed over; the headers of the
// entries themselves wait for nextPassed(). On failure `passed` stays 0.
int RarChild::passedOver(size_t& passed)
{
    passed = 0;
    passedHeaders.clear();
    passedAt = 0;
    std::vector<char> payload;
    uint32_t count = 0;
    if (!isOpen() || !awaitReply(Kind::PassedOver, payload))
    {
        lost();
        return ERAR_UNKNOWN;
    }
    // Each header is looked at now, so that the reply is known whole before any entry is used.
    rarchannel::Reader reply(payload);
    if (reply.get(count).sound() && count > rarchannel::LongestPassOver)
        reply.fail();
    RARHeaderDataEx header;
    for (uint32_t i = 0; i < count && reply.sound(); ++i)
    {
        int32_t result = ERAR_UNKNOWN;
        std::wstring target;
        rarchannel::getHeader(reply.get(result), header).getWide(target);
    }
    if (!reply.sound())
    {
        lost();
        return ERAR_UNKNOWN;
    }
    // Only the headers are kept, without the count before them or the result behind them. If they
    // end at byte 1000, bytes 4 to 999 are stored and takeProcessed() goes on from 1000.
    passedHeaders.assign(payload.begin() + sizeof count, payload.begin() + static_cast<std::ptrdiff_t>(reply.position()));
    passed = count;
    return takeProcessed(payload, reply.position());
}

// Gives the headers in the order passed over, one per call, until none is left. A header whose own
// result is not ERAR_SUCCESS also gives false.
bool RarChild::nextPassed(RARHeaderDataEx& header)
{
    if (passedAt >= passedHeaders.size())
        return false;
    rarchannel::Reader reply(passedHeaders, passedAt);
    const int result = takeHeader(reply, header);
    passedAt = reply.position();
    return result == ERAR_SUCCESS && reply.sound();
}

// Callbacks run here, on the waiting thread. False means a closed socket, a cancelled wait or a
// message that does not fit; the callers then call lost().
bool RarChild::awaitReply(Kind expected, std::vector<char>& payload)
{
    Kind kind;
    // Once the helper tells how far a large entry is, the answer is far off:
    // spinning for it would take a core from the helper and from a set's test.
    bool entryUnderWay = false;
    while (rarchannel::receive(socket, kind, payload, cancelled, spins && !entryUnderWay))
    {
        if (kind == expected)
            return true;
        uint64_t unpacked = 0;
        if (kind == Kind::Unpacked && rarchannel::Reader(payload).get(unpacked).complete())
        {
            entryUnderWay = true;
            if (onUnpacked)
                onUnpacked(unpacked);
            continue;
        }
        uint32_t message = 0;
        int64_t size = 0;
        std::wstring volume;
        if (kind != Kind::Callback || !rarchannel::Reader(payload).get(message).get(size).getWide(volume).complete())
            return false;
        // Stays -1, which the library takes as a cancel, when there is no callback, the message is
        // another one or the password size is outside 1 to 4096.
        int32_t result = -1;
        std::vector<wchar_t> password(1, L'\0');
        if (message == UCM_CHANGEVOLUMEW && callback)
            result = callback(message, userData, reinterpret_cast<LPARAM>(volume.c_str()), static_cast<LPARAM>(size));
        else if (message == UCM_NEEDPASSWORDW && callback && size > 0 && size <= LargestPasswordBuffer)
        {
            password.assign(static_cast<size_t>(size), L'\0');
            result = callback(message, userData, reinterpret_cast<LPARAM>(password.data()), static_cast<LPARAM>(size));
            // Ends the text inside the buffer even if the callback filled it all, because
            // putWide() measures it with wcslen(). Room for 128 thus gives 127 characters at most.
            password.back() = L'\0';
        }
        rarchannel::Writer answer;
        answer.put(result).putWide(password.data());
        std::fill(password.begin(), password.end(), L'\0');
        if (!answer.send(socket, Kind::Answer))
            return false;
    }
    return false;
}

// Needs a running helper. The socket is closed before the wait, as the helper would otherwise sit
// waiting for a request. The lock is let go first too, so that interrupt() is not held up
// meanwhile.
int RarChild::endHelper()
{
    // The helper closes the archive and ends when it reads the end of its input.
    {
        std::lock_guard<std::mutex> hold(socketLock);
        ::close(socket);
        socket = -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        ;
    child = -1;
    return status;
}

// Wakes a thread blocked in awaitReply(), whose read then finds the end of the stream. The
// descriptor is shut down but not closed: endHelper() does that under the same lock, so a number
// already reused is not hit here.
void RarChild::interrupt()
{
    std::lock_guard<std::mutex> hold(socketLock);
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

// May be called again for the same failure: once the helper is closed it returns early, and the
// first reason in `stopped` stands. A cancelled job sets no reason.
void RarChild::lost()
{
    waitingHeader.clear();
    passedHeaders.clear();
    if (!isOpen())
        return;
    if (cancelled && cancelled())
    {
        // Mid-entry: the library would finish the entry first.
        ::kill(child, SIGKILL);
        endHelper();
        return;
    }
    const int status = endHelper();
    if (WIFSIGNALED(status))
        stopped = wxString::Format(_("it ended with signal %d, %s"), WTERMSIG(status), sigdescr_np(WTERMSIG(status)));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        stopped = wxString::Format(_("it ended with exit status %d"), WEXITSTATUS(status));
    else
        stopped = _("it ended without an answer");
}

void RarChild::close()
{
    waitingHeader.clear();
    passedHeaders.clear();
    if (isOpen())
        endHelper();
}
