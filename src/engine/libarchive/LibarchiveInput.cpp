// What libarchive reads an archive through.
#include "engine/libarchive/LibarchiveInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <archive.h>

#include <wx/intl.h>

#include "engine/BackEnd.h"

namespace
{
// Small enough that the library cannot take much memory between two looks:
// 16 KiB of the most compressible LZMA data come out as about 110 MiB.
const size_t BlockSize = 16 << 10;
} // namespace

// statm is declared before start, so the descriptor is open when resident() takes the baseline
// through it; swapping the two members would break this.
MemoryGrowth::MemoryGrowth() : statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC)), start(resident())
{
}

MemoryGrowth::~MemoryGrowth()
{
    if (statm >= 0)
        ::close(statm);
}

uint64_t MemoryGrowth::resident() const
{
    char text[128];
    // The descriptor stays open and pread always starts at offset 0, so each look gets fresh
    // figures without reopening. One byte of text is kept back for the terminator.
    const ssize_t got = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (got <= 0)
        return 0;
    text[got] = '\0';
    unsigned long long size = 0, pages = 0;
    // The second field counts resident pages; the first is parsed only to get past it.
    if (std::sscanf(text, "%llu %llu", &size, &pages) != 2)
        return 0;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

uint64_t MemoryGrowth::gained() const
{
    const uint64_t now = resident();
    // A process that has shrunk below its baseline gives 0; the unsigned subtraction would
    // otherwise wrap to a huge gain.
    return now > start ? now - start : 0;
}

SourceFiles::SourceFiles(const wxArrayString& paths)
{
    for (const wxString& path : paths)
    {
        // Never waits for a FIFO's writer: such a source has no size, and fails.
        const int fd = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        const off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
        if (size < 0)
        {
            if (fd >= 0)
                ::close(fd);
            opened = false;
            return;
        }
        // Pieces lie end to end: sizes 100 and 50 give starts 0 and 100 and a total of 150.
        pieces.push_back({fd, total, size});
        total += size;
    }
}

SourceFiles::~SourceFiles()
{
    for (const Piece& piece : pieces)
        ::close(piece.fd);
}

ssize_t SourceFiles::readAt(int64_t at, char* out, size_t size) const
{
    for (const Piece& piece : pieces)
    {
        if (at < piece.start || at >= piece.start + piece.size)
            continue;
        // A read stops at its piece's edge. With pieces of 100 and 50 bytes, 20 bytes asked at 90
        // yield 10, and the caller's next read at 100 opens the second piece. A short count is
        // therefore not the end; only 0 is.
        const size_t room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), piece.start + piece.size - at));
        ssize_t got;
        while ((got = ::pread(piece.fd, out, room, at - piece.start)) < 0 && errno == EINTR)
            ;
        return got;
    }
    return 0;
}

int LibarchiveInput::open(struct archive* reader)
{
    if (!files.isOpen())
    {
        archive_set_error(reader, errno, "%s", std::strerror(errno));
        return ARCHIVE_FATAL;
    }
    archive_read_set_open_callback(reader, &LibarchiveInput::onOpen);
    archive_read_set_read_callback(reader, &LibarchiveInput::onRead);
    archive_read_set_seek_callback(reader, &LibarchiveInput::onSeek);
    archive_read_set_skip_callback(reader, &LibarchiveInput::onSkip);
    archive_read_set_close_callback(reader, &LibarchiveInput::onClose);
    // The callbacks get this object back as their data, so it must stay in place for as long as
    // the reader uses it.
    archive_read_set_callback_data(reader, this);
    return archive_read_open1(reader);
}

void LibarchiveInput::noteRead(uint64_t bytes)
{
    // An absolute count replaces the old one, unlike onRead, which adds. The change is also what
    // makes mustStop() look at the memory again.
    read = bytes;
    job.progress(wxString(), read, totalSize());
}

bool LibarchiveInput::mustStop()
{
    // The first reason found sticks, and Cancel is asked before memory, so it wins when both hold.
    if (stop == Stop::None && job.cancelled())
        stop = Stop::Cancelled;
    // The library can take no more between two blocks read than one block
    // makes (see BlockSize): a look per block bounds it as well as a look per
    // call, which would cost a read of the process's status at every entry.
    if (stop == Stop::None && read != readAtLastLook)
    {
        readAtLastLook = read;
        if (memory.gained() > MemoryLimit)
            stop = Stop::TooMuchMemory;
    }
    return stop != Stop::None;
}

int LibarchiveInput::onOpen(struct archive*, void* data)
{
    // A reader opened again over the same files starts from their beginning.
    static_cast<LibarchiveInput*>(data)->position = 0;
    return ARCHIVE_OK;
}

ssize_t LibarchiveInput::onRead(struct archive* reader, void* data, const void** buffer)
{
    auto* self = static_cast<LibarchiveInput*>(data);
    if (self->mustStop())
    {
        // The library passes this on as its own error; the back end tells the reason.
        archive_set_error(reader, self->stop == Stop::Cancelled ? ECANCELED : ENOMEM, "stopped");
        return -1;
    }
    self->block.resize(BlockSize);
    const ssize_t got = self->files.readAt(self->position, self->block.data(), self->block.size());
    if (got < 0)
    {
        archive_set_error(reader, errno, "%s", std::strerror(errno));
        return -1;
    }
    self->position += got;
    // Seeking back, as to a header, does not lower this mark, and seeking or skipping ahead does
    // not raise it until something is read there.
    self->furthest = std::max(self->furthest, self->position);
    self->read += static_cast<uint64_t>(got);
    self->job.progress(wxString(), self->read, self->totalSize());
    *buffer = self->block.data();
    return got;
}

int64_t LibarchiveInput::onSeek(struct archive*, void* data, int64_t offset, int whence)
{
    auto* self = static_cast<LibarchiveInput*>(data);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->position : self->files.size();
    if (base + offset < 0)
        return ARCHIVE_FATAL;
    self->position = base + offset;
    return self->position;
}

int64_t LibarchiveInput::onSkip(struct archive*, void* data, int64_t request)
{
    auto* self = static_cast<LibarchiveInput*>(data);
    // Clamped to what is left: at 90 of 100 bytes, a request for 50 skips 10. After a seek beyond
    // the end the difference is negative, and 0 is returned.
    const int64_t skipped = std::max<int64_t>(0, std::min(request, self->files.size() - self->position));
    self->position += skipped;
    self->read += static_cast<uint64_t>(skipped);
    return skipped;
}

int LibarchiveInput::onClose(struct archive*, void*)
{
    // The files stay open for the next reader; SourceFiles closes them.
    return ARCHIVE_OK;
}

// ---------------------------------------------------------------- ISO 9660

namespace
{
const int64_t IsoSystemArea = 16 * 2048;

uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Walks the directory tree with a stack of its own instead of recursion, following the
// continuation chain of every record it parses. Sizes and addresses come from the image, so each
// is bounded before use.
class IsoWalk
{
public:
    IsoWalk(const SourceFiles& files, uint32_t blockSize) : files(files), blockSize(blockSize) {}

    // Every directory below the root, each read once; true at the first loop.
    bool loopsBelow(uint32_t rootExtent, uint32_t rootSize)
    {
        std::vector<std::pair<uint32_t, uint32_t>> directories{{rootExtent, rootSize}};
        std::set<uint32_t> seen{rootExtent};
        while (!directories.empty() && seen.size() < MaxDirectories)
        {
            // A copy, since pop_back destroys the element.
            const auto [extent, size] = directories.back();
            directories.pop_back();
            std::vector<unsigned char> data(std::min<uint32_t>(size, MaxDirectorySize));
            if (!read(static_cast<int64_t>(extent) * blockSize, data))
                continue;
            for (size_t at = 0; at < data.size();)
            {
                const size_t length = data[at];
                if (length == 0)
                {
                    // At 2000 with 2048-byte blocks this moves to 2048. It always advances, so
                    // zero padding cannot hold the loop.
                    at = (at / blockSize + 1) * blockSize;  // records do not cross a block
                    continue;
                }
                // 33 fixed bytes and at least one of name; this also keeps the reads of record[32]
                // and record[33] inside the data.
                if (length < 34 || at + length > data.size())
                    break;
                const unsigned char* record = &data[at];
                const size_t nameLength = record[32];
                // An even name length is followed by a pad byte: lengths 4 and 5 both put the area
                // at 38.
                const size_t systemUse = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
                if (systemUse < length && areaLoops(record + systemUse, record + length))
                    return true;
                const bool self = nameLength == 1 && record[33] <= 1;  // "." and ".."
                // An extent enters seen when queued, so a directory pointing back to an ancestor
                // is not walked again.
                if ((record[25] & 0x02) && !self && seen.insert(le32(record + 2)).second)
                    directories.emplace_back(le32(record + 2), le32(record + 10));
                at += length;
            }
        }
        return false;
    }

private:
    static constexpr size_t MaxDirectories = 100000;
    static constexpr uint32_t MaxDirectorySize = 16 << 20;
    static constexpr int MaxChain = 10000;

    bool read(int64_t at, std::vector<unsigned char>& out) const
    {
        size_t done = 0;
        // readAt may return less than asked at a piece's edge, hence the loop; an end before out
        // is full counts as failure.
        while (done < out.size())
        {
            const ssize_t got = files.readAt(at + static_cast<int64_t>(done), reinterpret_cast<char*>(&out[done]),
                                             out.size() - done);
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

    // Follows the continuation entries of one system use area; true when
    // an area comes round again.
    bool areaLoops(const unsigned char* begin, const unsigned char* end)
    {
        std::set<int64_t> visited;
        std::vector<unsigned char> area(begin, end);
        for (int chain = 0; chain < MaxChain; ++chain)
        {
            int64_t next = -1;
            uint32_t nextLength = 0;
            for (size_t at = 0; at + 4 <= area.size();)
            {
                const size_t length = area[at + 2];
                // A length below 4 cannot cover the entry's own header, and 0 would never advance.
                if (length < 4 || at + length > area.size())
                    break;
                if (area[at] == 'C' && area[at + 1] == 'E' && length >= 28)
                {
                    // Block 20 with offset 100 and 2048-byte blocks gives byte 41060. If an area
                    // holds several such entries, the last one counts.
                    next = static_cast<int64_t>(le32(&area[at + 4])) * blockSize + le32(&area[at + 12]);
                    nextLength = le32(&area[at + 20]);
                }
                if (area[at] == 'S' && area[at + 1] == 'T')
                    break;
                at += length;
            }
            if (next < 0)
                return false;
            // Areas are told apart by their byte address alone.
            if (!visited.insert(next).second)
                return true;
            area.assign(std::min<uint32_t>(nextLength, blockSize), 0);
            if (!read(next, area))
                return false;
        }
        // A chain of MaxChain areas without a repeat is treated as a loop as well.
        return true;
    }

    const SourceFiles& files;
    const uint32_t blockSize;
};
} // namespace

bool isoContinuationLoops(const SourceFiles& files)
{
    unsigned char descriptor[2048];
    if (files.readAt(IsoSystemArea, reinterpret_cast<char*>(descriptor), sizeof descriptor) !=
            static_cast<ssize_t>(sizeof descriptor) ||
        descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0)
        return false;
    const uint32_t blockSize = descriptor[128] | descriptor[129] << 8;
    // Also keeps zero out of the division by blockSize in the walk.
    if (blockSize < 512 || blockSize > 2048)
        return false;
    // The root's directory record sits inside the descriptor, with extent and size at the same
    // offsets as in any other record.
    const unsigned char* root = descriptor + 156;
    return IsoWalk(files, blockSize).loopsBelow(le32(root + 2), le32(root + 10));
}
