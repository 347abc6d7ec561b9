// The central directory of a ZIP archive, read by the engine and by libzip.
#include "engine/zip/ZipDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <wx/intl.h>

#include "sfv/wxSFV.h"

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

// The archive file, open without blocking and read by position.
class ArchiveFile
{
public:
    explicit ArchiveFile(const wxString& path) : fd(::open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
        {
            ::close(fd);
            fd = -1;
        }
        else if (fd >= 0)
            length = static_cast<uint64_t>(st.st_size);
    }
    ~ArchiveFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    bool isOpen() const { return fd >= 0; }
    uint64_t size() const { return length; }
    // Up to `size` bytes from `offset`: fewer only at the end of the file; -1 on an error.
    ssize_t readAt(uint64_t offset, void* into, size_t size) const
    {
        size_t done = 0;
        while (done < size)
        {
            const ssize_t n = ::pread(fd, static_cast<char*>(into) + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }
    bool readAll(uint64_t offset, size_t size, std::vector<unsigned char>& out) const
    {
        out.resize(size);
        return readAt(offset, out.data(), size) == static_cast<ssize_t>(size);
    }

private:
    int fd;
    uint64_t length = 0;
};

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

// Unix tools put the file's mode in the upper half of the attributes, the rest the MS-DOS attributes in the lower.
mode_t unixModeOf(uint8_t system, uint32_t attributes)
{
    return system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X ? attributes >> 16 : 0;
}

// What an entry is, by its name and its attributes. A folder by its
// attributes only, that holds data, is a file: unzip writes it so.
ZipDirectoryEntry::Kind kindOf(uint8_t system, uint32_t attributes, const wxString& name, uint64_t size)
{
    const mode_t unixMode = unixModeOf(system, attributes);
    const bool hasUnixMode = unixMode != 0;
    const bool directoryAttribute = hasUnixMode ? S_ISDIR(unixMode) : (attributes & 0x10) != 0;
    if (name.EndsWith("/") || (directoryAttribute && size == 0))
        return ZipDirectoryEntry::Directory;
    if (hasUnixMode && S_ISLNK(unixMode))
        return ZipDirectoryEntry::Symlink;
    return ZipDirectoryEntry::File;
}

// One central directory record at the start of `fields`; false when it is not one.
bool readEntry(Fields& fields, const unsigned char* base, ZipDirectoryEntry& entry, std::string& utf8Name,
               bool& falseUtf8Flag)
{
    if (!fields.has(CentralSize) || fields.read(4) != CentralSignature)
        return false;
    const uint8_t system = static_cast<uint8_t>(fields.read(2) >> 8);
    fields.skip(2);  // version needed
    const uint16_t flags = static_cast<uint16_t>(fields.read(2));
    entry.encrypted = flags & 0x0001;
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

    const wxString storedText = decodeName(stored);
    falseUtf8Flag = (flags & 0x800) && !stored.empty() && wxString::FromUTF8(stored.data(), stored.size()).empty();
    wxString name = !extras.unicodeName.empty() ? extras.unicodeName : storedText;
    name.Replace("\\", "/");  // written so by some Windows tools
    utf8Name = name.utf8_string();
    if (utf8Name.empty() != name.empty())
        return false;
    entry.modified = extras.hasUnixTime ? extras.unixTime : dosTime(time, date);
    entry.kind = kindOf(system, attributes, name, entry.size);
    entry.unixMode = static_cast<uint16_t>(unixModeOf(system, attributes) & 07777);
    return true;
}

// Where the end record says the list of entries lies.
struct DirectoryEnd
{
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // as the archive's own offsets count
    uint64_t end = 0;     // where the list ends in the file
    bool zip64 = false;
};

// Finds the end record, and the ZIP64 one it leads to.
ZipDirectoryRead findDirectoryEnd(const ArchiveFile& file, DirectoryEnd& found, wxString& problem)
{
    const uint64_t length = file.size();
    if (length < EndSize)
        return ZipDirectoryRead::NoEnd;
    // The end record lies within the last 64 KiB and 22 bytes (its comment may be that long).
    const uint64_t tailStart = length - std::min<uint64_t>(length, EndSize + 0xffff);
    std::vector<unsigned char> tail;
    if (!file.readAll(tailStart, static_cast<size_t>(length - tailStart), tail))
        return ZipDirectoryRead::Unreadable;
    size_t end = tail.size() - EndSize + 1;
    do
        --end;
    while (end > 0 && Fields(tail.data() + end, 4).read(4) != EndSignature);
    Fields record(tail.data() + end, EndSize);
    if (record.read(4) != EndSignature)
        return ZipDirectoryRead::NoEnd;
    record.skip(6);
    found.count = record.read(2);
    found.size = record.read(4);
    found.offset = record.read(4);
    found.end = tailStart + end;
    // ZIP64: the locator just before the end record leads to the larger one.
    found.zip64 = end >= 20 && Fields(tail.data() + end - 20, 4).read(4) == End64LocatorSignature;
    if (found.zip64)
    {
        Fields locator(tail.data() + end - 16, 16);
        locator.skip(4);
        std::vector<unsigned char> record64;
        const uint64_t at = locator.read(8);
        if (!file.readAll(at, 56, record64) || Fields(record64.data(), 4).read(4) != End64Signature)
        {
            problem = _("its ZIP64 end record is not where the locator says");
            return ZipDirectoryRead::Damaged;
        }
        Fields fields(record64.data() + 32, 24);
        found.count = fields.read(8);
        found.size = fields.read(8);
        found.offset = fields.read(8);
        found.end = at;
    }
    return ZipDirectoryRead::Read;
}

ZipDirectoryRead walkDirectory(const ArchiveFile& file, ZipDirectory& entries, ZipLayout& layout,
                               wxString& problem)
{
    DirectoryEnd found;
    const ZipDirectoryRead endRead = findDirectoryEnd(file, found, problem);
    if (endRead != ZipDirectoryRead::Read)
        return endRead;
    const uint64_t count = found.count, directorySize = found.size, directoryOffset = found.offset;
    const uint64_t directoryEnd = found.end;
    const bool zip64 = found.zip64;
    // Measured back from its end, so that data put before the archive does not matter.
    if (directorySize > directoryEnd || directorySize > DirectoryLimit || directoryOffset > directoryEnd - directorySize)
    {
        problem = _("its end record gives a list of entries that is not in the file");
        return ZipDirectoryRead::Damaged;
    }
    const uint64_t directoryStart = directoryEnd - directorySize;
    std::vector<unsigned char> directory;
    if (!file.readAll(directoryStart, static_cast<size_t>(directorySize), directory))
        return ZipDirectoryRead::Unreadable;
    layout.shift = directoryStart - directoryOffset;
    // No more than the directory can hold, whatever the count says.
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(count, directorySize / CentralSize)));
    Fields fields(directory.data(), directory.size());
    // Old tools wrote more than 65,535 entries without ZIP64, with the count
    // cut to 16 bits: the directory's records go on past it, as libzip reads them.
    for (uint64_t i = 0; i < count || (!zip64 && count < 0x10000 && fields.position() < directory.size()); ++i)
    {
        ZipDirectoryEntry entry;
        std::string utf8Name;
        bool falseUtf8Flag = false;
        const size_t start = fields.position();
        Fields rest(directory.data() + start, directory.size() - start);
        if (!readEntry(rest, directory.data() + start, entry, utf8Name, falseUtf8Flag))
        {
            problem = _("its end record and its list of entries do not agree");
            return ZipDirectoryRead::Damaged;
        }
        fields.skip(rest.position());
        if (falseUtf8Flag)
            layout.falseUtf8Flags.push_back(directoryStart + start + 9);
        if (entries.size() % ZipLayout::SliceEntries == 0)
            layout.sliceStarts.push_back(directoryStart + start);
        entry.headerOffset += layout.shift;
        entries.add(entry, utf8Name);
    }
    if (fields.position() != directory.size() || entries.size() % 0x10000 != count % 0x10000)
    {
        problem = _("its end record and its list of entries do not agree");
        return ZipDirectoryRead::Damaged;
    }
    if (entries.empty() && directoryStart > 0)
    {
        problem = _("it holds data but no entry");
        return ZipDirectoryRead::Damaged;
    }
    layout.directoryStart = directoryStart;
    layout.sliceStarts.push_back(directoryEnd);
    return ZipDirectoryRead::Read;
}

// What libzip is shown: pieces of the archive file one after another, and
// bytes of the engine's own after them (an end record for a slice of the list).
class WindowSource
{
public:
    struct Piece
    {
        uint64_t from;  // in the file
        uint64_t length;
    };

    WindowSource(const ArchiveFile& file, std::vector<Piece> pieces, std::vector<unsigned char> tail,
                 const std::vector<uint64_t>& falseUtf8Flags, const std::atomic<bool>& stopping)
        : file(file), pieces(std::move(pieces)), tail(std::move(tail)), falseUtf8Flags(falseUtf8Flags),
          stopping(stopping)
    {
        for (const Piece& piece : this->pieces)
            length += piece.length;
        length += this->tail.size();
        zip_error_init(&error);
    }
    ~WindowSource() { zip_error_fini(&error); }
    WindowSource(const WindowSource&) = delete;
    WindowSource& operator=(const WindowSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t size, zip_source_cmd_t command)
    {
        return static_cast<WindowSource*>(state)->answer(data, size, command);
    }

private:
    zip_int64_t answer(void* data, zip_uint64_t size, zip_source_cmd_t command)
    {
        switch (command)
        {
        case ZIP_SOURCE_OPEN:
            at = 0;
            return 0;
        case ZIP_SOURCE_READ:
        {
            if (stopping)
            {
                zip_error_set(&error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            const ssize_t got = readPieces(static_cast<unsigned char*>(data),
                                           static_cast<size_t>(std::min<uint64_t>(size, length - std::min(at, length))));
            if (got < 0)
            {
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            at += static_cast<uint64_t>(got);
            return got;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT:
        {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = length;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof *st;
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, size);
        case ZIP_SOURCE_SEEK:
        {
            const zip_int64_t to = zip_source_seek_compute_offset(at, length, data, size, &error);
            if (to < 0)
                return -1;
            at = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(at);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // `size` bytes from `at`, across pieces; fewer only where the file ends early.
    ssize_t readPieces(unsigned char* into, size_t size)
    {
        size_t done = 0;
        uint64_t pieceStart = 0;
        for (const Piece& piece : pieces)
        {
            const uint64_t here = at + done;
            if (done < size && here < pieceStart + piece.length)
            {
                const uint64_t from = piece.from + (here - pieceStart);
                const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, pieceStart + piece.length - here));
                const ssize_t got = read(from, into + done, want);
                if (got < 0)
                    return -1;
                // In order: the records follow one another.
                for (auto flag = std::lower_bound(falseUtf8Flags.begin(), falseUtf8Flags.end(), from);
                     flag != falseUtf8Flags.end() && *flag < from + static_cast<uint64_t>(got); ++flag)
                    into[done + (*flag - from)] &= ~0x08;
                done += static_cast<size_t>(got);
                if (static_cast<size_t>(got) < want)
                    return static_cast<ssize_t>(done);
            }
            pieceStart += piece.length;
        }
        if (done < size && at + done >= pieceStart)
        {
            const size_t offset = static_cast<size_t>(at + done - pieceStart);
            const size_t want = std::min(size - done, tail.size() - std::min(offset, tail.size()));
            std::memcpy(into + done, tail.data() + offset, want);
            done += want;
        }
        return static_cast<ssize_t>(done);
    }

    // libzip reads the directory a record at a time: the reads come from a
    // window of the file read ahead, and only large ones go to the file itself.
    ssize_t read(uint64_t offset, void* into, size_t size)
    {
        if (size >= ReadAhead / 2)
            return file.readAt(offset, into, size);
        if (offset < windowStart || offset + size > windowStart + window.size())
        {
            window.resize(ReadAhead);
            const ssize_t got = file.readAt(offset, window.data(), window.size());
            window.resize(got > 0 ? static_cast<size_t>(got) : 0);
            windowStart = offset;
            if (got < 0)
                return -1;
        }
        const size_t available = static_cast<size_t>(std::min<uint64_t>(size, windowStart + window.size() - offset));
        std::memcpy(into, window.data() + (offset - windowStart), available);
        return static_cast<ssize_t>(available);
    }

    static const size_t ReadAhead = 256 << 10;
    const ArchiveFile& file;
    const std::vector<Piece> pieces;
    const std::vector<unsigned char> tail;
    uint64_t length = 0;
    const std::vector<uint64_t>& falseUtf8Flags;
    const std::atomic<bool>& stopping;
    std::vector<unsigned char> window;
    uint64_t windowStart = 0;
    uint64_t at = 0;
    zip_error_t error;
};

// The ZIP64 end record, its locator and the end record of a list of `count`
// records, `size` bytes long, `offset` bytes after the archive's start.
std::vector<unsigned char> endRecords(uint64_t count, uint64_t size, uint64_t offset)
{
    std::vector<unsigned char> bytes;
    const auto put = [&bytes](uint64_t value, size_t length) {
        for (size_t i = 0; i < length; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(End64Signature, 4);
    put(44, 8);  // the size of the rest of the record
    put(45, 2);  // made by, and needed: ZIP64
    put(45, 2);
    put(0, 4);  // this disk, and the list's
    put(0, 4);
    put(count, 8);
    put(count, 8);
    put(size, 8);
    put(offset, 8);
    put(End64LocatorSignature, 4);
    put(0, 4);
    put(offset + size, 8);  // where the ZIP64 end record is
    put(1, 4);              // disks
    put(EndSignature, 4);
    put(0, 4);  // disks
    put(0xFFFF, 2);  // the counts, the size and the offset are in the ZIP64 record
    put(0xFFFF, 2);
    put(0xFFFFFFFF, 4);
    put(0xFFFFFFFF, 4);
    put(0, 2);  // no comment
    return bytes;
}

struct ArchiveCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using OpenArchive = std::unique_ptr<zip_t, ArchiveCloser>;

// libzip's reading of the archive, with its checks of the end record against
// the directory; empty when it refuses it (`problem` says why).
OpenArchive openWithLibzip(WindowSource& source, wxString& problem)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zipSource = zip_source_function_create(&WindowSource::callback, &source, &error);
    zip_t* archive = zipSource ? zip_open_from_source(zipSource, ZIP_RDONLY, &error) : nullptr;
    if (!archive)
    {
        problem = wxString::FromUTF8(zip_error_strerror(&error));
        if (zipSource)
            zip_source_free(zipSource);
    }
    zip_error_fini(&error);
    return OpenArchive(archive);
}

// Whether libzip's record of entry `index` is the engine's `entry`. Of an
// encrypted entry libzip gives the real method (from the encryption's own
// field) and no CRC; its name is compared where libzip gives it as UTF-8 (a
// name in code page 437 libzip converts otherwise than unzip does).
bool agrees(zip_t* archive, zip_uint64_t index, const ZipDirectory& entries, const ZipDirectoryEntry& entry)
{
    zip_stat_t st;
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & needed) != needed || st.size != entry.size ||
        (st.encryption_method != ZIP_EM_NONE) != entry.encrypted)
        return false;
    const zip_uint64_t checked = ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if (!entry.encrypted && ((st.valid & checked) != checked || st.comp_size != entry.compressedSize ||
                             st.crc != entry.crc || st.comp_method != entry.method))
        return false;
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    wxString name = raw ? wxString::FromUTF8(raw) : wxString();
    name.Replace("\\", "/");
    if (!name.empty() && name.utf8_string() != entries.utf8Name(entry))
        return false;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    return zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
           kindOf(system, attributes, entries.name(entry), entry.size) == entry.kind;
}
// libzip's reading of `count` entries from entry `first` on, as `source`
// shows them: empty when it agrees with the engine's, else what is wrong.
wxString checkSlice(WindowSource& source, const ZipDirectory& entries, size_t first, size_t count,
                    const std::atomic<bool>& stopping)
{
    wxString problem;
    OpenArchive archive = openWithLibzip(source, problem);
    if (stopping || !archive)
        return stopping ? wxString() : problem;
    const zip_int64_t listed = zip_get_num_entries(archive.get(), 0);
    bool same = listed >= 0 && static_cast<uint64_t>(listed) == count;
    for (size_t i = 0; same && i < count && !stopping; ++i)
        same = agrees(archive.get(), i, entries, entries[first + i]);
    return same || stopping ? wxString() : _("its list of entries can be read in two ways");
}
} // namespace

ZipDirectoryRead readZipDirectory(const wxString& path, ZipDirectory& entries, ZipLayout& layout,
                                  wxString& problem)
{
    entries.clear();
    problem.clear();
    layout = ZipLayout();
    const ArchiveFile file(path);
    if (!file.isOpen())
        return ZipDirectoryRead::Unreadable;
    const ZipDirectoryRead read = walkDirectory(file, entries, layout, problem);
    if (read != ZipDirectoryRead::Read)
        entries.clear();
    return read;
}

bool needsAnotherReader(const ZipDirectoryEntry& entry)
{
    return entry.encrypted || (entry.method != 0 && entry.method != 8 && entry.method != 9);
}

ZipDirectoryCheck::ZipDirectoryCheck(const wxString& path, const ZipDirectory& entries,
                                     ZipLayout layout)
    : entries(entries), worker(&ZipDirectoryCheck::run, this, path, std::move(layout))
{
}

ZipDirectoryCheck::~ZipDirectoryCheck()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
}

wxString ZipDirectoryCheck::verdict()
{
    if (worker.joinable())
        worker.join();
    return found;
}

void ZipDirectoryCheck::run(wxString path, ZipLayout layout)
{
    const ArchiveFile file(path);
    if (!file.isOpen())
    {
        found = _("it cannot be read a second time");
        return;
    }
    // libzip reads the archive from its own start, past whatever was put
    // before it. It holds some 260 bytes for each entry it reads: a long
    // list is shown to it a slice at a time, each under end records of the
    // engine's making (the archive's own were checked by the engine's reading).
    const size_t slices = layout.sliceStarts.empty() ? 0 : layout.sliceStarts.size() - 1;
    const uint64_t directoryOffset = layout.directoryStart - layout.shift;
    for (size_t slice = 0; slice < std::max<size_t>(slices, 1) && found.empty() && !stopping; ++slice)
    {
        const size_t first = slice * ZipLayout::SliceEntries;
        const size_t count = slices > 1 ? std::min(entries.size() - first, ZipLayout::SliceEntries) : entries.size();
        std::vector<WindowSource::Piece> pieces{{layout.shift, file.size() - layout.shift}};
        std::vector<unsigned char> ends;
        if (slices > 1)
        {
            const uint64_t sliceSize = layout.sliceStarts[slice + 1] - layout.sliceStarts[slice];
            pieces = {{layout.shift, directoryOffset}, {layout.sliceStarts[slice], sliceSize}};
            ends = endRecords(count, sliceSize, directoryOffset);
        }
        WindowSource source(file, std::move(pieces), std::move(ends), layout.falseUtf8Flags, stopping);
        found = checkSlice(source, entries, first, count, stopping);
    }
}

