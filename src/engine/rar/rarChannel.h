// The messages between the engine and quarvel-unrar, the process that runs the UnRAR library for it.
//
// A message is a kind and a payload size (both 32-bit, host order: both ends
// are built together) followed by the payload. Each side checks every size it
// reads, since a process whose library went wrong may send anything.
#ifndef QUARVEL_RARCHANNEL_H
#define QUARVEL_RARCHANNEL_H

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace rarchannel
{

enum class Kind : uint32_t
{
    // engine -> helper
    Open = 1,    // mode, locale of the engine's character conversions, archive path
    ReadHeader,  // nothing
    Process,     // operation, destination directory, destination file name (empty: none)
    Answer,      // result of a callback, text (a password)
    Skip,        // how many entries to pass over, the one whose header was read last first
    Polling,     // whether to poll for the next request before sleeping; not answered
    // helper -> engine
    Opened,     // handle made, open result, archive flags
    Header,     // result, the header record, link target
    Processed,  // result, and after a success the next header as in Header (for Skip too)
    Callback,   // message, second parameter, text (the volume asked for)
    Unpacked    // bytes of the entry in hand unpacked so far; not answered
};

// Larger than any message either side sends: a header record and a few paths.
const uint32_t LargestPayload = 1 << 20;

inline bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // A socket, so that a peer that is gone gives an error instead of SIGPIPE.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Sleeps until fd has data, looking at `giveUp` fifty times a second; false once it says so.
inline bool awaitReadable(int fd, const std::function<bool()>& giveUp)
{
    for (;;)
    {
        if (giveUp())
            return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 20);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;  // the read tells what came
    }
}

// Waits for the peer's answer by polling for up to 2 ms before sleeping: the
// two processes take turns once per entry, and waking a sleeping process costs
// more than the wait (on the two-processor virtual machines measured, a compressed
// archive of 3,000 files took 1.2x as long without polling). Between polls it
// yields the processor to the peer, or to whatever else waits for it: on a busy
// machine the two spinning in turn took eight times as long. With `giveUp`, a
// long wait ends as soon as it says so. Without `spin` it sleeps at once: a
// peer busy with a large entry keeps its turn long.
inline bool readAll(int fd, char* data, size_t size, const std::function<bool()>& giveUp = nullptr,
                    bool spin = true)
{
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(2000);
    bool spinning = spin;
    while (size > 0)
    {
        if (!spinning && giveUp && !awaitReadable(fd, giveUp))
            return false;
        const ssize_t got = ::recv(fd, data, size, spinning || giveUp ? MSG_DONTWAIT : 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            spinning = std::chrono::steady_clock::now() < spinUntil;
            // On a busy processor the peer, or anything else, gets it first.
            ::sched_yield();
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

class Writer
{
public:
    Writer() : payload(HeadSize) {}
    template <class T> Writer& put(const T& value)
    {
        const char* bytes = reinterpret_cast<const char*>(&value);
        payload.insert(payload.end(), bytes, bytes + sizeof value);
        return *this;
    }
    Writer& putBytes(const void* data, size_t size)
    {
        put(static_cast<uint32_t>(size));
        const char* bytes = static_cast<const char*>(data);
        payload.insert(payload.end(), bytes, bytes + size);
        return *this;
    }
    Writer& putText(const std::string& text) { return putBytes(text.data(), text.size()); }
    Writer& putWide(const wchar_t* text)
    {
        return putBytes(text, text ? std::wcslen(text) * sizeof(wchar_t) : 0);
    }
    bool send(int fd, Kind kind)
    {
        const uint32_t head[2] = {static_cast<uint32_t>(kind), static_cast<uint32_t>(payload.size() - HeadSize)};
        std::memcpy(payload.data(), head, HeadSize);
        return writeAll(fd, payload.data(), payload.size());
    }

private:
    // Room for the kind and the size, filled in when sent, so that a message goes out in one call.
    static const size_t HeadSize = 2 * sizeof(uint32_t);
    std::vector<char> payload;
};

class Reader
{
public:
    explicit Reader(const std::vector<char>& payload) : payload(payload) {}
    template <class T> Reader& get(T& value)
    {
        take(&value, sizeof value);
        return *this;
    }
    Reader& getText(std::string& text)
    {
        uint32_t size = 0;
        get(size);
        if (size > payload.size() - at)
            good = false;
        if (good)
            text.assign(payload.data() + at, size);
        at += good ? size : 0;
        return *this;
    }
    Reader& getWide(std::wstring& text)
    {
        std::string bytes;
        getText(bytes);
        if (bytes.size() % sizeof(wchar_t) != 0)
            good = false;
        if (good)
            text.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        return *this;
    }
    // True when everything read was there and nothing is left over.
    bool complete() const { return good && at == payload.size(); }

private:
    void take(void* out, size_t size)
    {
        if (!good || size > payload.size() - at)
        {
            good = false;
            return;
        }
        std::memcpy(out, payload.data() + at, size);
        at += size;
    }
    const std::vector<char>& payload;
    size_t at = 0;
    bool good = true;
};

inline bool receive(int fd, Kind& kind, std::vector<char>& payload, const std::function<bool()>& giveUp = nullptr,
                    bool spin = true)
{
    uint32_t head[2];
    if (!readAll(fd, reinterpret_cast<char*>(head), sizeof head, giveUp, spin) || head[1] > LargestPayload)
        return false;
    kind = static_cast<Kind>(head[0]);
    payload.resize(head[1]);
    return readAll(fd, payload.data(), payload.size(), giveUp, spin);
}

} // namespace rarchannel

#endif
