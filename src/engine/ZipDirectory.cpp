// The central directory of a ZIP archive, read by the engine itself.
#include "ZipDirectory.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include <wx/file.h>
#include <wx/log.h>

#include "wxSFV.h"

namespace
{
const uint32_t EndSignature = 0x06054b50;
const uint32_t End64LocatorSignature = 0x07064b50;
const uint32_t End64Signature = 0x06064b50;
const uint32_t CentralSignature = 0x02014b50;
const size_t EndSize = 22;
const size_t CentralSize = 46;
// A directory larger than this is no archive a person made.
const uint64_t DirectoryLimit = uint64_t(256) << 20;

// Little-endian fields of a byte range, reading nothing past its end.
class Fields
{
public:
    Fields(const unsigned char* data, size_t size) : data(data), size(size) {}
    bool has(size_t n) const { return at + n <= size; }
    uint64_t read(size_t n)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < n && has(1); ++i, ++at)
            value |= uint64_t(data[at]) << (8 * i);
        return value;
    }
    void skip(size_t n) { at = std::min(size, at + n); }
    size_t position() const { return at; }

private:
    const unsigned char* data;
    size_t size;
    size_t at = 0;
};

bool readAt(wxFile& file, uint64_t offset, size_t size, std::vector<unsigned char>& out)
{
    out.resize(size);
    return file.Seek(static_cast<wxFileOffset>(offset)) != wxInvalidOffset &&
           file.Read(out.data(), size) == static_cast<ssize_t>(size);
}

// ZIP names carry no reliable encoding: Info-ZIP on Linux writes UTF-8
// without marking it, DOS and Windows tools write code page 437.
wxString decodeName(const std::string& bytes)
{
    wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
    if (!utf8.empty() || bytes.empty())
        return utf8;
    static const wchar_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    wxString cp437;
    for (unsigned char c : bytes)
        cp437 += c < 0x80 ? static_cast<wchar_t>(c) : high[c - 0x80];
    return cp437;
}

time_t dosTime(uint16_t time, uint16_t date)
{
    struct tm local = {};
    local.tm_sec = (time & 0x1f) * 2;
    local.tm_min = (time >> 5) & 0x3f;
    local.tm_hour = time >> 11;
    local.tm_mday = date & 0x1f;
    local.tm_mon = ((date >> 5) & 0x0f) - 1;
    local.tm_year = (date >> 9) + 80;
    local.tm_isdst = -1;
    return mktime(&local);
}

struct Extras
{
    wxString unicodeName;
    bool hasUnixTime = false;
    time_t unixTime = 0;
};

// The fields of an entry's extra data the engine uses: 64-bit sizes, the
// Unicode path (only when it was made for the name stored beside it), the
// modification time in UTC.
void readExtras(Fields extra, const std::string& storedName, ZipDirectoryEntry& entry, uint64_t& offset, Extras& out)
{
    while (extra.has(4))
    {
        const uint16_t id = static_cast<uint16_t>(extra.read(2));
        const uint16_t size = static_cast<uint16_t>(extra.read(2));
        if (!extra.has(size))
            return;
        const size_t end = extra.position() + size;
        if (id == 0x0001)
        {
            // Only the fields whose 32-bit form is full, in this order.
            for (uint64_t* field : {&entry.size, &entry.compressedSize, &offset})
                if (*field == 0xffffffff && extra.position() + 8 <= end)
                    *field = extra.read(8);
        }
        else if (id == 0x7075 && size > 5 && extra.read(1) == 1)
        {
            const uint32_t nameCrc = static_cast<uint32_t>(extra.read(4));
            std::string utf8;
            while (extra.position() < end)
                utf8 += static_cast<char>(extra.read(1));
            if (nameCrc == crc32_fast(storedName.data(), storedName.size()))
                out.unicodeName = wxString::FromUTF8(utf8.data(), utf8.size());
        }
        else if (id == 0x5455 && size >= 5 && (extra.read(1) & 1))
        {
            out.hasUnixTime = true;
            out.unixTime = static_cast<time_t>(static_cast<int32_t>(extra.read(4)));
        }
        extra.skip(end - extra.position());
    }
}

// One central directory record at the start of `fields`; false when it is not one.
bool readEntry(Fields& fields, const unsigned char* base, ZipDirectoryEntry& entry)
{
    if (!fields.has(CentralSize) || fields.read(4) != CentralSignature)
        return false;
    const uint8_t system = static_cast<uint8_t>(fields.read(2) >> 8);
    entry.versionNeeded = static_cast<uint16_t>(fields.read(2));
    entry.flags = static_cast<uint16_t>(fields.read(2));
    entry.method = static_cast<uint16_t>(fields.read(2));
    const uint16_t time = static_cast<uint16_t>(fields.read(2));
    const uint16_t date = static_cast<uint16_t>(fields.read(2));
    entry.crc = static_cast<uint32_t>(fields.read(4));
    entry.compressedSize = fields.read(4);
    entry.size = fields.read(4);
    const size_t nameLength = fields.read(2), extraLength = fields.read(2), commentLength = fields.read(2);
    fields.skip(4);  // disk number, internal attributes
    const uint32_t attributes = static_cast<uint32_t>(fields.read(4));
    uint64_t offset = fields.read(4);
    if (!fields.has(nameLength + extraLength + commentLength))
        return false;
    const std::string stored(reinterpret_cast<const char*>(base + fields.position()), nameLength);
    fields.skip(nameLength);
    Extras extras;
    readExtras(Fields(base + fields.position(), extraLength), stored, entry, offset, extras);
    fields.skip(extraLength + commentLength);
    entry.headerOffset = offset;

    wxString name = !extras.unicodeName.empty() ? extras.unicodeName : decodeName(stored);
    name.Replace("\\", "/");  // written so by some Windows tools
    entry.utf8Name = name.utf8_string();
    if (entry.utf8Name.empty() != name.empty())
        return false;  // no UTF-8 for it: another reader takes the archive
    entry.modified = extras.hasUnixTime ? extras.unixTime : dosTime(time, date);
    // Unix tools put the file's mode in the upper half; the rest the MS-DOS attributes in the lower.
    const mode_t unixMode = attributes >> 16;
    const bool hasUnixMode = (system == 3 || system == 19) && unixMode != 0;  // Unix, OS X
    if (name.EndsWith("/") || (hasUnixMode ? S_ISDIR(unixMode) : (attributes & 0x10) != 0))
        entry.kind = ZipDirectoryEntry::Directory;
    else if (hasUnixMode && S_ISLNK(unixMode))
        entry.kind = ZipDirectoryEntry::Symlink;
    return true;
}
} // namespace

ZipDirectoryRead readZipDirectory(const wxString& path, std::vector<ZipDirectoryEntry>& entries)
{
    wxLogNull quiet;
    wxFile file;
    if (!file.Open(path))
        return ZipDirectoryRead::Unreadable;
    const wxFileOffset length = file.Length();
    if (length < static_cast<wxFileOffset>(EndSize))
        return ZipDirectoryRead::NoEnd;
    // The end record lies within the last 64 KiB and 22 bytes (its comment may be that long).
    const uint64_t tailStart = std::max<wxFileOffset>(0, length - static_cast<wxFileOffset>(EndSize + 0xffff));
    std::vector<unsigned char> tail;
    if (!readAt(file, tailStart, static_cast<size_t>(length - tailStart), tail))
        return ZipDirectoryRead::Unreadable;
    size_t end = tail.size() - EndSize + 1;
    do
        --end;
    while (end > 0 && Fields(tail.data() + end, 4).read(4) != EndSignature);
    Fields record(tail.data() + end, EndSize);
    if (record.read(4) != EndSignature)
        return ZipDirectoryRead::NoEnd;
    record.skip(6);
    uint64_t count = record.read(2), directorySize = record.read(4), directoryOffset = record.read(4);
    uint64_t directoryEnd = tailStart + end;
    // ZIP64: the locator just before the end record leads to the larger one.
    if (end >= 20 && Fields(tail.data() + end - 20, 4).read(4) == End64LocatorSignature)
    {
        Fields locator(tail.data() + end - 16, 16);
        locator.skip(4);
        std::vector<unsigned char> record64;
        const uint64_t at = locator.read(8);
        if (!readAt(file, at, 56, record64) || Fields(record64.data(), 4).read(4) != End64Signature)
            return ZipDirectoryRead::Unreadable;
        Fields fields(record64.data() + 32, 24);
        count = fields.read(8);
        directorySize = fields.read(8);
        directoryOffset = fields.read(8);
        directoryEnd = at;
    }
    // Measured back from its end, so that data put before the archive (a self-extractor) does not matter.
    if (directorySize > directoryEnd || directorySize > DirectoryLimit)
        return ZipDirectoryRead::Unreadable;
    std::vector<unsigned char> directory;
    if (!readAt(file, directoryEnd - directorySize, static_cast<size_t>(directorySize), directory))
        return ZipDirectoryRead::Unreadable;
    entries.clear();
    // No more than the directory can hold, whatever the count says.
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(count, directorySize / CentralSize)));
    // Offsets count from the archive's start: data put before it moves every entry by as much.
    const uint64_t shift = directoryEnd - directorySize - directoryOffset;
    Fields fields(directory.data(), directory.size());
    for (uint64_t i = 0; i < count; ++i)
    {
        ZipDirectoryEntry entry;
        const size_t start = fields.position();
        Fields rest(directory.data() + start, directory.size() - start);
        if (!readEntry(rest, directory.data() + start, entry))
            return ZipDirectoryRead::Unreadable;
        fields.skip(rest.position());
        entry.headerOffset += shift;
        entries.push_back(entry);
    }
    return ZipDirectoryRead::Read;
}

bool needsAnotherReader(const ZipDirectoryEntry& entry)
{
    const bool encrypted = entry.flags & 0x0001;
    const bool streamed = entry.flags & 0x0008;
    return encrypted || (entry.method != 0 && entry.method != 8) || (streamed && entry.versionNeeded >= 45);
}
