// The messages between the engine and quarvel-unrar, the process that runs the UnRAR library for it.
//
// A message is a kind and a payload size (both 32-bit, host order: both ends
// are built together) followed by the payload. Each side checks every size it
// reads, since a process whose library went wrong may send anything.
//
// A header goes as the library's result, the record (putHeader) and the link
// target. After a processed or passed-over entry the helper reads the next
// header at once and sends it with its reply, which saves a turn per entry.
// Stored files are copied by the engine while the library passes over them:
// PassOver names the files the engine found in the volume from the entry in
// hand on, and the helper passes over each in turn as long as the library's
// header says what the engine found, so that one turn serves a run of small
// files and an entry the engine cannot copy is still in the library's hands.
#ifndef QUARVEL_RARCHANNEL_H
#define QUARVEL_RARCHANNEL_H

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unrar/dll.hpp>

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
    PassOver,    // how many entries (LongestPassOver at most), then a StoredEntry for each, the one in hand first
    // helper -> engine
    Opened,     // handle made, open result, archive flags
    Header,     // result, the header record, link target
    Processed,  // result, and after a success the next header as in Header (for Skip too)
    Callback,   // message, second parameter, text (the volume asked for)
    Unpacked,   // bytes of the entry in hand unpacked so far; not answered
    PassedOver  // how many entries were passed over, the header of each, then as in Processed (after the last)
};

// Larger than any message either side sends: the headers of a PassOver at most, with their longest names.
const uint32_t LargestPayload = 1 << 20;
const uint32_t LongestPassOver = 128;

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
    // What `other` holds so far, as it is: a part written before its count was known.
    Writer& putWriter(const Writer& other)
    {
        payload.insert(payload.end(), other.payload.begin() + HeadSize, other.payload.end());
        return *this;
    }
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
    // Reads from byte `from` on.
    explicit Reader(const std::vector<char>& payload, size_t from = 0) : payload(payload), at(from) {}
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
    bool sound() const { return good; }
    size_t position() const { return at; }
    // What is read is not what was expected: nothing more is read.
    Reader& fail()
    {
        good = false;
        return *this;
    }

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
    size_t at;
    bool good = true;
};

// What the engine found of a stored file in a volume, the block of the entry
// it expects the library to read next.
struct StoredEntry
{
    std::wstring name;
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    uint32_t crc = 0;
    uint32_t attributes = 0;
    uint32_t dosTime = 0;
    uint8_t hasDosTime = 0;  // RAR 4 blocks carry the time the library's header gives
};

inline Writer& putEntry(Writer& message, const StoredEntry& entry)
{
    return message.put(entry.packed).put(entry.unpacked).put(entry.crc).put(entry.attributes).put(entry.dosTime)
        .put(entry.hasDosTime).putWide(entry.name.c_str());
}

inline Reader& getEntry(Reader& message, StoredEntry& entry)
{
    return message.get(entry.packed).get(entry.unpacked).get(entry.crc).get(entry.attributes).get(entry.dosTime)
        .get(entry.hasDosTime).getWide(entry.name);
}

// Whether the library's header is of a file whose data the engine may copy:
// stored in one piece or several, not encrypted, not solid, checked by CRC-32,
// a plain file from a host whose attributes the library turns into modes as
// the engine does (Windows and Unix).
inline bool storedCopyable(const RARHeaderDataEx& header)
{
    const bool knownHost = header.HostOS == 2 || header.HostOS == 3;
    return header.Method == 0x30 && knownHost && header.HashType == RAR_HASH_CRC32 &&
           !(header.Flags & (RHDF_ENCRYPTED | RHDF_SOLID | RHDF_DIRECTORY)) && header.RedirType == 0;
}

// Whether the library's header is of the stored file in one piece that the engine found.
inline bool agrees(const StoredEntry& entry, const RARHeaderDataEx& header)
{
    const uint64_t packed = static_cast<uint64_t>(header.PackSizeHigh) << 32 | header.PackSize;
    const uint64_t unpacked = static_cast<uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
    return storedCopyable(header) && !(header.Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) &&
           packed == entry.packed && unpacked == entry.unpacked && header.FileCRC == entry.crc &&
           header.FileAttr == entry.attributes && (!entry.hasDosTime || header.FileTime == entry.dosTime) &&
           entry.name == header.FileNameW;
}

// A header's record: its names as far as they go, then its fields up to the
// times. The archive's names, the pointers' targets and the reserved room stay
// with the helper; the engine knows which archive it opened.
inline Writer& putHeader(Writer& message, const RARHeaderDataEx& header)
{
    const char* const first = reinterpret_cast<const char*>(&header.Flags);
    const char* const end = reinterpret_cast<const char*>(&header.Reserved);
    message.putBytes(header.FileName, strnlen(header.FileName, sizeof header.FileName - 1));
    message.putBytes(header.FileNameW, wcsnlen(header.FileNameW, std::size(header.FileNameW) - 1) * sizeof(wchar_t));
    return message.putBytes(first, static_cast<size_t>(end - first));
}

// Fills `header` from a record, leaving its comment and link-target pointers
// as they were; the names end inside their arrays.
inline Reader& getHeader(Reader& message, RARHeaderDataEx& header)
{
    std::string name, fields;
    std::wstring wide;
    message.getText(name).getWide(wide).getText(fields);
    char* const first = reinterpret_cast<char*>(&header.Flags);
    const size_t fieldsSize = static_cast<size_t>(reinterpret_cast<char*>(&header.Reserved) - first);
    if (name.size() >= sizeof header.FileName || wide.size() >= std::size(header.FileNameW) ||
        fields.size() != fieldsSize)
        return message.fail();
    char* const comment = header.CmtBuf;
    const unsigned int commentSize = header.CmtBufSize;
    wchar_t* const redirName = header.RedirName;
    const unsigned int redirNameSize = header.RedirNameSize;
    std::memcpy(header.FileName, name.c_str(), name.size() + 1);
    std::wmemcpy(header.FileNameW, wide.c_str(), wide.size() + 1);
    std::memcpy(first, fields.data(), fieldsSize);
    header.CmtBuf = comment;
    header.CmtBufSize = commentSize;
    header.RedirName = redirName;
    header.RedirNameSize = redirNameSize;
    return message;
}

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
