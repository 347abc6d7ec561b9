// The central directory of a ZIP archive, read by libzip and cross-examined.
#include "ZipDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <wx/intl.h>

#include "Placement.h"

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

// What the engine's own walk of the directory finds of one entry: enough to
// know it for libzip's record of the same entry, and where its local header lies.
struct OwnRecord
{
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t headerOffset = 0;
    std::string storedName;
    bool falseUtf8Flag = false;  // flagged as UTF-8, and none
};

struct OwnDirectory
{
    std::vector<OwnRecord> records;
    // Where a record's byte with the "name in UTF-8" flag lies, in the file,
    // for names so flagged that are no UTF-8: libzip refuses the whole archive
    // for one, and is shown the byte without the flag (see WindowSource).
    std::vector<uint64_t> falseUtf8Flags;
    // Data put before the archive (a self-extractor) whose offsets count from the archive's own start.
    uint64_t shift = 0;
    bool holdsData = false;  // something lies before the directory
};

// One central directory record at the start of `fields`; false when it is not one.
bool readOwnRecord(Fields& fields, const unsigned char* base, OwnRecord& record)
{
    if (!fields.has(CentralSize) || fields.read(4) != CentralSignature)
        return false;
    fields.skip(4);  // versions
    const uint16_t flags = static_cast<uint16_t>(fields.read(2));
    record.method = static_cast<uint16_t>(fields.read(2));
    fields.skip(4);  // time, date
    record.crc = static_cast<uint32_t>(fields.read(4));
    record.compressedSize = fields.read(4);
    record.size = fields.read(4);
    const size_t nameLength = fields.read(2), extraLength = fields.read(2), commentLength = fields.read(2);
    fields.skip(8);  // disk number, internal and external attributes
    record.headerOffset = fields.read(4);
    if (!fields.has(nameLength + extraLength + commentLength))
        return false;
    record.storedName.assign(reinterpret_cast<const char*>(base + fields.position()), nameLength);
    record.falseUtf8Flag = (flags & 0x800) && nameLength > 0 &&
                           wxString::FromUTF8(record.storedName.data(), record.storedName.size()).empty();
    fields.skip(nameLength);
    // 64-bit sizes and offset: only the fields whose 32-bit form is full, in this order.
    Fields extra(base + fields.position(), extraLength);
    while (extra.has(4))
    {
        const uint16_t id = static_cast<uint16_t>(extra.read(2));
        const uint16_t size = static_cast<uint16_t>(extra.read(2));
        if (!extra.has(size))
            break;
        const size_t end = extra.position() + size;
        if (id == 0x0001)
            for (uint64_t* field : {&record.size, &record.compressedSize, &record.headerOffset})
                if (*field == 0xffffffff && extra.position() + 8 <= end)
                    *field = extra.read(8);
        extra.skip(end - extra.position());
    }
    fields.skip(extraLength + commentLength);
    return true;
}

ZipDirectoryRead walkDirectory(const ArchiveFile& file, OwnDirectory& own, wxString& problem)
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
    uint64_t count = record.read(2), directorySize = record.read(4), directoryOffset = record.read(4);
    uint64_t directoryEnd = tailStart + end;
    // ZIP64: the locator just before the end record leads to the larger one.
    const bool zip64 = end >= 20 && Fields(tail.data() + end - 20, 4).read(4) == End64LocatorSignature;
    if (zip64)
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
        count = fields.read(8);
        directorySize = fields.read(8);
        directoryOffset = fields.read(8);
        directoryEnd = at;
    }
    // Measured back from its end, so that data put before the archive does not matter.
    if (directorySize > directoryEnd || directorySize > DirectoryLimit || directoryOffset > directoryEnd - directorySize)
    {
        problem = _("its end record gives a list of entries that is not in the file");
        return ZipDirectoryRead::Damaged;
    }
    std::vector<unsigned char> directory;
    if (!file.readAll(directoryEnd - directorySize, static_cast<size_t>(directorySize), directory))
        return ZipDirectoryRead::Unreadable;
    own.shift = directoryEnd - directorySize - directoryOffset;
    own.holdsData = directoryEnd - directorySize > 0;
    // No more than the directory can hold, whatever the count says.
    own.records.reserve(static_cast<size_t>(std::min<uint64_t>(count, directorySize / CentralSize)));
    Fields fields(directory.data(), directory.size());
    // Old tools wrote more than 65,535 entries without ZIP64, with the count
    // cut to 16 bits: the directory's records go on past it, as libzip reads them.
    for (uint64_t i = 0; i < count || (!zip64 && count < 0x10000 && fields.position() < directory.size()); ++i)
    {
        OwnRecord entry;
        const size_t start = fields.position();
        Fields rest(directory.data() + start, directory.size() - start);
        if (!readOwnRecord(rest, directory.data() + start, entry))
        {
            problem = _("its end record and its list of entries do not agree");
            return ZipDirectoryRead::Damaged;
        }
        fields.skip(rest.position());
        if (entry.falseUtf8Flag)
            own.falseUtf8Flags.push_back(directoryEnd - directorySize + start + 9);
        entry.headerOffset += own.shift;
        own.records.push_back(std::move(entry));
    }
    if (fields.position() != directory.size() || own.records.size() % 0x10000 != count % 0x10000)
    {
        problem = _("its end record and its list of entries do not agree");
        return ZipDirectoryRead::Damaged;
    }
    return ZipDirectoryRead::Read;
}

// libzip's view of the archive file from `start` (past data put before it) to its end.
class WindowSource
{
public:
    WindowSource(const ArchiveFile& file, uint64_t start, const std::vector<uint64_t>& falseUtf8Flags)
        : file(file), start(start), length(file.size() - start), falseUtf8Flags(falseUtf8Flags)
    {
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
            const uint64_t want = std::min<uint64_t>(size, length - std::min(at, length));
            const ssize_t got = file.readAt(start + at, data, static_cast<size_t>(want));
            if (got < 0)
            {
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            // In order: the records follow one another.
            const uint64_t from = start + at, to = from + static_cast<uint64_t>(got);
            for (auto flag = std::lower_bound(falseUtf8Flags.begin(), falseUtf8Flags.end(), from);
                 flag != falseUtf8Flags.end() && *flag < to; ++flag)
                static_cast<unsigned char*>(data)[*flag - from] &= ~0x08;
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

    const ArchiveFile& file;
    const uint64_t start;
    const uint64_t length;
    const std::vector<uint64_t>& falseUtf8Flags;
    uint64_t at = 0;
    zip_error_t error;
};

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

// ZIP names carry no reliable encoding: Info-ZIP on Linux writes UTF-8
// without marking it, DOS and Windows tools write code page 437. A name that
// is UTF-8 (or comes with a Unicode path field made for it, which libzip
// takes) is used as it is, control characters too; any other is code page
// 437, which libzip converts. A name it cannot give as UTF-8 keeps its bytes.
wxString nameOf(zip_t* archive, zip_uint64_t index, const std::string& storedName)
{
    for (const zip_flags_t encoding : {ZIP_FL_ENC_RAW, ZIP_FL_ENC_GUESS})
    {
        const char* name = zip_get_name(archive, index, encoding);
        const wxString utf8 = name ? wxString::FromUTF8(name) : wxString();
        if (!utf8.empty())
            return utf8;
    }
    return fileNameText(storedName.data(), storedName.size());
}

// The modification time in UTC from the extended timestamp, where the entry has one.
bool unixTime(zip_t* archive, zip_uint64_t index, time_t& modified)
{
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(archive, index, 0x5455, 0, &length, ZIP_FL_CENTRAL);
    if (!field || length < 5 || !(field[0] & 1))
        return false;
    modified = static_cast<time_t>(static_cast<int32_t>(field[1] | field[2] << 8 | field[3] << 16 |
                                                        static_cast<uint32_t>(field[4]) << 24));
    return true;
}

// libzip's record of entry `index`, when it agrees with the engine's own.
bool entryOf(zip_t* archive, zip_uint64_t index, const OwnRecord& own, ZipDirectoryEntry& entry)
{
    zip_stat_t st;
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
    if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & needed) != needed || st.size != own.size)
        return false;
    entry.encrypted = st.encryption_method != ZIP_EM_NONE;
    // Of an encrypted entry libzip tells the real method (from the encryption's
    // own field) and no CRC: it goes to libarchive, which reads them itself.
    const zip_uint64_t checked = ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    if (!entry.encrypted && ((st.valid & checked) != checked || st.comp_size != own.compressedSize ||
                             st.crc != own.crc || st.comp_method != own.method))
        return false;
    entry.method = static_cast<uint16_t>(st.comp_method);
    entry.crc = own.crc;
    entry.size = own.size;
    entry.compressedSize = own.compressedSize;
    entry.headerOffset = own.headerOffset;
    if (!unixTime(archive, index, entry.modified))
        entry.modified = st.mtime;

    wxString name = nameOf(archive, index, own.storedName);
    name.Replace("\\", "/");  // written so by some Windows tools
    entry.utf8Name = name.utf8_string();
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    // Unix tools put the file's mode in the upper half; the rest the MS-DOS attributes in the lower.
    const mode_t unixMode = attributes >> 16;
    const bool hasUnixMode = (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) && unixMode != 0;
    const bool directoryAttribute = hasUnixMode ? S_ISDIR(unixMode) : (attributes & 0x10) != 0;
    // A folder by its attributes only, that holds data, is a file: unzip writes it so.
    if (name.EndsWith("/") || (directoryAttribute && entry.size == 0))
        entry.kind = ZipDirectoryEntry::Directory;
    else if (hasUnixMode && S_ISLNK(unixMode))
        entry.kind = ZipDirectoryEntry::Symlink;
    return true;
}
} // namespace

ZipDirectoryRead readZipDirectory(const wxString& path, std::vector<ZipDirectoryEntry>& entries, wxString& problem)
{
    entries.clear();
    problem.clear();
    const ArchiveFile file(path);
    if (!file.isOpen())
        return ZipDirectoryRead::Unreadable;
    OwnDirectory own;
    const ZipDirectoryRead walked = walkDirectory(file, own, problem);
    if (walked != ZipDirectoryRead::Read)
        return walked;
    if (own.records.empty() && own.holdsData)
    {
        problem = _("it holds data but no entry");
        return ZipDirectoryRead::Damaged;
    }
    // libzip reads the archive from its own start, past whatever was put before it.
    WindowSource source(file, own.shift, own.falseUtf8Flags);
    OpenArchive archive = openWithLibzip(source, problem);
    if (!archive)
        return ZipDirectoryRead::Damaged;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<uint64_t>(count) != own.records.size())
    {
        problem = _("its list of entries can be read in two ways");
        return ZipDirectoryRead::Damaged;
    }
    entries.resize(own.records.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entryOf(archive.get(), i, own.records[i], entries[i]))
        {
            entries.clear();
            problem = _("its list of entries can be read in two ways");
            return ZipDirectoryRead::Damaged;
        }
    return ZipDirectoryRead::Read;
}

bool needsAnotherReader(const ZipDirectoryEntry& entry)
{
    return entry.encrypted || (entry.method != 0 && entry.method != 8);
}
