// Stored files of RAR archives, found block by block in their volumes.
#include "engine/rar/RarStoredFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "engine/rar/rarChannel.h"
#include "sfv/wxSFV.h"

uint64_t readVint(const unsigned char* data, size_t length, size_t& used)
{
    uint64_t value = 0;
    for (used = 0; used < length && used < 10; ++used)
    {
        value |= static_cast<uint64_t>(data[used] & 0x7F) << (7 * used);
        if (!(data[used] & 0x80))
            return ++used, value;
    }
    used = 0;
    return 0;
}

namespace
{
const unsigned char Rar5Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
const unsigned char Rar4Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
// What one read of headers takes while files are copied, and while only
// headers are walked; a larger header is read whole after. While files are
// copied, the data of small ones is taken from the same read: it spans the
// run of files being written and the run looked at beyond it.
const size_t ReadAhead = 256 << 10;
const size_t HeaderWalkAhead = 4 << 10;
// How far into a volume the library looks for the signature, past a self-extracting module.
const uint64_t LongestSelfExtractor = 0x200000;
const unsigned char Rar14Signature[] = {'R', 'E', '~', '^'};
const unsigned char SelfExtractorMark[] = {'R', 'S', 'F', 'X'};

enum class SignatureKind
{
    None,
    Rar14,
    Rar4,
    Rar5
};

// The signature at `at` in the first bytes of a volume, as the library takes
// it: a RAR 1.4 one after a module only where the module says so at byte 28.
SignatureKind signatureAt(const std::vector<unsigned char>& head, size_t at)
{
    const auto is = [&](const unsigned char* signature, size_t length, size_t where) {
        return head.size() >= where + length && std::memcmp(&head[where], signature, length) == 0;
    };
    if (is(Rar5Signature, sizeof Rar5Signature, at))
        return SignatureKind::Rar5;
    if (is(Rar4Signature, sizeof Rar4Signature, at))
        return SignatureKind::Rar4;
    if (is(Rar14Signature, sizeof Rar14Signature, at) && (at == 0 || is(SelfExtractorMark, sizeof SelfExtractorMark, 28)))
        return SignatureKind::Rar14;
    return SignatureKind::None;
}

// What one read of stored data takes.
const size_t DataBlock = 1 << 20;
// RAR 5 headers are at most 2 MiB long.
const uint64_t LargestRar5Header = 2 << 20;

uint32_t le16(const unsigned char* p)
{
    return p[0] | p[1] << 8;
}

uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads the fields of a header in turn; once one does not fit, every later one is 0 and `sound` false.
class Fields
{
public:
    Fields(const unsigned char* at, size_t length) : at(at), left(length) {}
    uint64_t vint()
    {
        size_t used = 0;
        const uint64_t value = sound ? readVint(at, left, used) : 0;
        take(used ? used : left + 1);
        return sound ? value : 0;
    }
    uint32_t u32()
    {
        const uint32_t value = left >= 4 && sound ? le32(at) : 0;
        take(4);
        return value;
    }
    const unsigned char* bytes(uint64_t length)
    {
        const unsigned char* start = at;
        take(length);
        return sound ? start : nullptr;
    }
    size_t remaining() const { return sound ? left : 0; }
    bool ok() const { return sound; }

private:
    void take(uint64_t length)
    {
        if (!sound || length > left)
        {
            sound = false;
            return;
        }
        at += length;
        left -= static_cast<size_t>(length);
    }
    const unsigned char* at;
    size_t left;
    bool sound = true;
};
// A RAR 4 name as the library gives it, where that is sure from its bytes
// alone: ASCII, or UTF-8 where the header says it is Unicode without the
// compressed form (an OEM name, then a zero byte, then the Unicode name
// encoded against it). Empty otherwise. RAR 4 separates folders with '\\'.
std::string rar4Name(const unsigned char* bytes, size_t length, bool unicode)
{
    std::string name(reinterpret_cast<const char*>(bytes), length);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return c > 0; });
    if (name.find('\0') != std::string::npos || (!unicode && !ascii))
        return std::string();
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}
} // namespace

struct RarStoredParts::Block
{
    enum class Kind
    {
        File,
        End,
        Other
    } kind = Kind::Other;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;
    // A file's: whether it is one this class copies, and what it must agree on with the library.
    bool copyable = false;
    bool splitBefore = false;
    bool splitAfter = false;
    uint64_t unpacked = 0;
    uint32_t crc = 0;
    uint32_t attributes = 0;
    uint32_t dosTime = 0;  // RAR 4
    std::string name;      // in UTF-8, '/'-separated; empty for a RAR 4 name that is not text as stored
    int64_t modifiedNs = -1;
    // Written by RAR 3 or later, which end every archive with an end block (RAR 1.5 to 2.x wrote none).
    bool byRar3OrLater = false;
};

bool StoredFileCheck::partSound(const RARHeaderDataEx& header, uint32_t crc, uint64_t size)
{
    if (!(header.Flags & RHDF_SPLITBEFORE))
    {
        fileCrc = 0;
        fileSize = 0;
    }
    fileCrc = static_cast<uint32_t>(crc32_combine64(fileCrc, crc, static_cast<z_off64_t>(size)));
    fileSize += size;
    if (header.Flags & RHDF_SPLITAFTER)
        return crc == header.FileCRC;
    return fileCrc == header.FileCRC && fileSize == (static_cast<uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize);
}

RarStoredParts::~RarStoredParts()
{
    close();
}

void RarStoredParts::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool RarStoredParts::open(const wxString& path)
{
    close();
    volume = path;
    next = volumeSize = 0;
    firstFileInVolume = true;
    signatureFound = false;
    readAhead = ReadAhead;
    window.clear();
    windowStart = 0;
    keepFrom = UINT64_MAX;
    // Without blocking: whatever stands under the volume's name now, only a regular file is read.
    fd = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close();
        return false;
    }
    volumeSize = static_cast<uint64_t>(st.st_size);
    next = volumeSize;
    // Where the library finds the archive: at the start, or after a
    // self-extracting module, at the first signature past the first 7 bytes
    // within the next 2 MiB.
    std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(sizeof Rar5Signature, volumeSize)));
    if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return false;
    size_t from = 0, to = 1;
    if (signatureAt(head, 0) == SignatureKind::None)
    {
        head.resize(static_cast<size_t>(std::min<uint64_t>(sizeof Rar4Signature + LongestSelfExtractor, volumeSize)));
        const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
        head.resize(got > 0 ? static_cast<size_t>(got) : 0);
        from = sizeof Rar4Signature;
        to = head.size();
    }
    for (size_t at = from; at < to; ++at)
    {
        const SignatureKind kind = signatureAt(head, at);
        if (kind == SignatureKind::None)
            continue;
        // A RAR 1.4 archive, whose blocks are not read here, is left to the library.
        signatureFound = kind != SignatureKind::Rar14;
        rar5 = kind == SignatureKind::Rar5;
        if (signatureFound)
            next = at + (rar5 ? sizeof Rar5Signature : sizeof Rar4Signature);
        break;
    }
    return next < volumeSize;
}

bool RarStoredParts::readBlock(Block& block)
{
    if (fd < 0 || next >= volumeSize)
        return false;
    if (next < windowStart || next - windowStart >= window.size() ||
        window.size() - (next - windowStart) < readAhead / 16)
    {
        // The data still to be copied stays in the window when it is near.
        const uint64_t from = keepFrom <= next && next - keepFrom < readAhead / 2 ? keepFrom : next;
        window.resize(static_cast<size_t>(std::min<uint64_t>(readAhead, volumeSize - from)));
        const ssize_t got = ::pread(fd, window.data(), window.size(), static_cast<off_t>(from));
        window.resize(got > 0 ? static_cast<size_t>(got) : 0);
        windowStart = from;
    }
    // A read cut short may end before `next`.
    if (next - windowStart >= window.size())
        return false;
    const unsigned char* head = window.data() + (next - windowStart);
    const size_t got = window.size() - static_cast<size_t>(next - windowStart);
    block = Block();
    const bool read = rar5 ? readRar5Block(block, head, got) : readRar4Block(block, head, got);
    // The block's data must lie inside the volume.
    return read && block.dataOffset <= volumeSize && block.dataSize <= volumeSize - block.dataOffset;
}

const unsigned char* RarStoredParts::wholeHeader(const unsigned char* read, size_t got, uint64_t size,
                                                std::vector<unsigned char>& larger)
{
    if (size <= got)
        return read;
    if (size > volumeSize - next)
        return nullptr;
    larger.resize(static_cast<size_t>(size));
    if (::pread(fd, larger.data(), larger.size(), static_cast<off_t>(next)) != static_cast<ssize_t>(size))
        return nullptr;
    return larger.data();
}

bool RarStoredParts::readRar5Block(Block& block, const unsigned char* firstRead, size_t got)
{
    if (got < 5)
        return false;
    size_t sizeLength = 0;
    const uint64_t headerSize = readVint(&firstRead[4], got - 4, sizeLength);
    if (!sizeLength || headerSize == 0 || headerSize > LargestRar5Header)
        return false;
    const uint64_t whole = 4 + sizeLength + headerSize;
    std::vector<unsigned char> larger;
    const unsigned char* head = wholeHeader(firstRead, got, whole, larger);
    if (!head)
        return false;
    if (crc32_fast(head + 4, static_cast<size_t>(whole - 4)) != le32(head))
        return false;
    Fields fields(head + 4 + sizeLength, static_cast<size_t>(headerSize));
    const uint64_t type = fields.vint();
    const uint64_t flags = fields.vint();
    const uint64_t extraSize = flags & 0x01 ? fields.vint() : 0;
    block.dataSize = flags & 0x02 ? fields.vint() : 0;
    block.dataOffset = next + whole;
    if (!fields.ok() || extraSize > fields.remaining())
        return false;
    if (type == 4)
        return false;  // the headers after it are encrypted
    if (type == 5)
        block.kind = Block::Kind::End;
    if (type != 2)
        return true;
    block.kind = Block::Kind::File;
    block.splitBefore = flags & 0x08;
    block.splitAfter = flags & 0x10;
    const uint64_t fileFlags = fields.vint();
    block.unpacked = fields.vint();
    block.attributes = static_cast<uint32_t>(fields.vint());
    if (fileFlags & 0x02)
        fields.u32();  // the modification time in seconds; the library's header has it too
    if (fileFlags & 0x04)
        block.crc = fields.u32();
    const uint64_t compression = fields.vint();
    fields.vint();  // host system
    const uint64_t nameLength = fields.vint();
    const unsigned char* name = fields.bytes(nameLength);
    if (!fields.ok() || fields.remaining() != extraSize)
        return false;
    block.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(nameLength));
    const bool stored = ((compression >> 7) & 0x07) == 0 && !(compression & 0x40);
    const bool crcKnown = (fileFlags & 0x04) && !(fileFlags & 0x08) && !(fileFlags & 0x01);
    block.copyable = stored && crcKnown;
    return readRar5Extra(block, fields.bytes(extraSize), static_cast<size_t>(extraSize));
}

bool RarStoredParts::readRar5Extra(Block& block, const unsigned char* area, size_t size)
{
    // Encryption, another hash and links make a file one for the library; a
    // time record may hold the time in nanoseconds.
    Fields extra(area, size);
    while (extra.remaining() > 0)
    {
        const uint64_t recordSize = extra.vint();
        const unsigned char* recordData = extra.bytes(recordSize);
        if (!recordData)
            return false;
        Fields record(recordData, static_cast<size_t>(recordSize));
        const uint64_t recordType = record.vint();
        if (!record.ok())
            return false;
        if (recordType == 1 || recordType == 2 || recordType == 5)
            block.copyable = false;
        if (recordType != 3)
            continue;
        const uint64_t timeFlags = record.vint();
        const bool unixTimes = timeFlags & 0x01;
        if (!(timeFlags & 0x02) || !unixTimes || !(timeFlags & 0x10))
            continue;  // no time in nanoseconds: the library's header has the time
        const uint32_t seconds = record.u32();
        if (timeFlags & 0x04)
            record.u32();
        if (timeFlags & 0x08)
            record.u32();
        const uint32_t nanoseconds = record.u32();
        if (record.ok() && nanoseconds < 1000000000u)
            block.modifiedNs = static_cast<int64_t>(seconds) * 1000000000 + nanoseconds;
    }
    return true;
}

bool RarStoredParts::readRar4Block(Block& block, const unsigned char* firstRead, size_t got)
{
    if (got < 7)
        return false;
    const size_t size = le16(&firstRead[5]);
    std::vector<unsigned char> larger;
    const unsigned char* head = size < 7 ? nullptr : wholeHeader(firstRead, got, size, larger);
    if (!head || (crc32_fast(&head[2], size - 2) & 0xFFFF) != le16(&head[0]))
        return false;
    const unsigned int type = head[2];
    const uint32_t flags = le16(&head[3]);
    block.dataOffset = next + size;
    const bool fileLayout = type == 0x74 || type == 0x7A;  // a file, or a service header laid out as one
    if (fileLayout)
    {
        if (size < 32 || ((flags & 0x100) && size < 40))
            return false;
        block.dataSize = le32(&head[7]) | (flags & 0x100 ? static_cast<uint64_t>(le32(&head[32])) << 32 : 0);
    }
    else if (flags & 0x8000)
    {
        if (size < 11)
            return false;
        block.dataSize = le32(&head[7]);
    }
    if (type == 0x73 && (flags & 0x80))
        return false;  // the headers after it are encrypted
    // Marks RAR 2 never wrote: new volume names, encrypted headers, a first
    // volume's flag, service blocks, extended times, RAR 3 compression.
    const unsigned int version = fileLayout && size >= 25 ? head[24] : 0;
    block.byRar3OrLater = (type == 0x73 && (flags & 0x390)) || type == 0x7A ||
                          (type == 0x74 && ((flags & 0x1000) || version >= 29));
    if (type == 0x7B)
        block.kind = Block::Kind::End;
    if (type != 0x74)
        return true;
    block.kind = Block::Kind::File;
    block.splitBefore = flags & 0x01;
    block.splitAfter = flags & 0x02;
    block.unpacked = le32(&head[11]) | (flags & 0x100 ? static_cast<uint64_t>(le32(&head[36])) << 32 : 0);
    block.crc = le32(&head[16]);
    block.dosTime = le32(&head[20]);
    block.attributes = le32(&head[28]);
    const size_t nameAt = flags & 0x100 ? 40 : 32;
    const size_t nameLength = le16(&head[26]);
    if (nameAt + nameLength > size)
        return false;
    block.name = rar4Name(&head[nameAt], nameLength, flags & 0x200);
    const unsigned int method = head[25];
    // Before RAR 2.0 the CRC of a part was not that of its own data.
    const bool directory = (flags & 0xE0) == 0xE0;
    block.copyable = method == 0x30 && version >= 20 && !(flags & (0x04 | 0x10)) && !directory;
    return true;
}

bool RarStoredParts::find(const wxString& path, const RARHeaderDataEx& header, StoredPart& part)
{
    if (path != volume && !open(path))
        return false;
    const uint64_t packed = static_cast<uint64_t>(header.PackSizeHigh) << 32 | header.PackSize;
    const uint64_t unpacked = static_cast<uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
    const std::string name(wxString(header.FileNameW).utf8_str());
    const bool continued = header.Flags & RHDF_SPLITBEFORE;
    Block block;
    while (readBlock(block) && block.kind != Block::Kind::End)
    {
        next = block.dataOffset + block.dataSize;
        if (block.kind != Block::Kind::File)
            continue;
        // A volume may begin with the rest of a file the library unpacked itself.
        const bool firstInVolume = firstFileInVolume;
        firstFileInVolume = false;
        if (firstInVolume && block.splitBefore && !continued)
            continue;
        // The library reads the blocks in order: this one is the header's, or
        // the search has lost its step and is over in this volume.
        const bool nameAgrees = block.name.empty() ? !rar5 && block.dosTime == header.FileTime : block.name == name;
        const bool same = block.splitBefore == continued && block.splitAfter == bool(header.Flags & RHDF_SPLITAFTER) &&
                          block.dataSize == packed && block.unpacked == unpacked && nameAgrees;
        if (!same)
            break;
        const bool copyable = block.copyable && rarchannel::storedCopyable(header) && !block.name.empty() &&
                              block.crc == header.FileCRC && block.attributes == header.FileAttr &&
                              (rar5 || block.dosTime == header.FileTime);
        if (!copyable)
            return false;
        part.offset = block.dataOffset;
        part.size = block.dataSize;
        part.modifiedNs = block.modifiedNs;
        return true;
    }
    next = volumeSize;
    return false;
}

void RarStoredParts::lookAhead(const wxString& path, size_t most, std::vector<StoredPart>& parts,
                               std::vector<rarchannel::StoredEntry>& expected)
{
    parts.clear();
    expected.clear();
    if (path != volume && !open(path))
        return;
    const uint64_t from = next;
    bool lastFollowed = false;
    Block block;
    while (readBlock(block) && block.kind != Block::Kind::End)
    {
        next = block.dataOffset + block.dataSize;
        if (block.kind != Block::Kind::File)
            continue;
        lastFollowed = true;
        if (parts.size() == most || !block.copyable || block.name.empty() || block.splitBefore || block.splitAfter)
            break;
        lastFollowed = false;
        parts.push_back({block.dataOffset, block.dataSize, block.modifiedNs});
        rarchannel::StoredEntry entry;
        entry.name = wxString::FromUTF8(block.name).ToStdWstring();
        entry.packed = block.dataSize;
        entry.unpacked = block.unpacked;
        entry.crc = block.crc;
        entry.attributes = block.attributes;
        entry.dosTime = block.dosTime;
        entry.hasDosTime = !rar5;
        expected.push_back(std::move(entry));
    }
    if (!lastFollowed && !parts.empty())
    {
        parts.pop_back();
        expected.pop_back();
    }
    next = from;
}

void RarStoredParts::passOver(const StoredPart& first, const StoredPart& last)
{
    next = last.offset + last.size;
    keepFrom = first.offset;
    firstFileInVolume = false;
}

RarStoredParts::PartRead RarStoredParts::readPart(const StoredPart& part, std::vector<char>& buffer,
                                                  const std::function<bool(const char*, size_t)>& take)
{
    // A small file's data was read with the headers around it.
    if (part.size > 0 && part.offset >= windowStart && part.size <= window.size() && part.offset - windowStart <= window.size() - part.size)
        return take(reinterpret_cast<const char*>(window.data() + (part.offset - windowStart)), static_cast<size_t>(part.size))
                   ? PartRead::Whole
                   : PartRead::Stopped;

    if (buffer.size() < std::min<uint64_t>(part.size, DataBlock))
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(part.size, DataBlock)));
    for (uint64_t done = 0; done < part.size;)
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), part.size - done));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(part.offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return PartRead::ReadFailed;
        if (!take(buffer.data(), static_cast<size_t>(got)))
            return PartRead::Stopped;
        done += static_cast<uint64_t>(got);
    }
    return PartRead::Whole;
}

bool RarStoredParts::reachesEndBlock(const wxString& path)
{
    if (!open(path))
        return fd >= 0 && !signatureFound;
    readAhead = HeaderWalkAhead;
    // The search for stored parts starts over in a volume walked here.
    volume.clear();
    Block block;
    bool byRar3OrLater = rar5;
    while (readBlock(block))
    {
        if (block.kind == Block::Kind::End)
            return true;
        byRar3OrLater = byRar3OrLater || block.byRar3OrLater;
        next = block.dataOffset + block.dataSize;
    }
    return next == volumeSize && !byRar3OrLater;
}
