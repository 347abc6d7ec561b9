// What libarchive reads an archive through: the archive's files as one
// stream, with the job's Cancel and a bound on the memory the library takes
// asked at every block, and a look for the damage the library would loop on.
#ifndef QUARVEL_ENGINE_LIBARCHIVEINPUT_H
#define QUARVEL_ENGINE_LIBARCHIVEINPUT_H

#include <cstdint>
#include <vector>

#include <sys/types.h>

#include <wx/arrstr.h>

struct archive;
class JobServices;

// The memory the process holds beyond what it held when this was made.
class MemoryGrowth
{
public:
    MemoryGrowth();
    ~MemoryGrowth();
    MemoryGrowth(const MemoryGrowth&) = delete;
    MemoryGrowth& operator=(const MemoryGrowth&) = delete;
    // Resident bytes gained since then (0 where the system does not tell).
    uint64_t gained() const;

private:
    uint64_t resident() const;
    int statm;
    uint64_t start;
};

// The pieces of a split archive (or the one file) read as one file.
class SourceFiles
{
public:
    explicit SourceFiles(const wxArrayString& paths);
    ~SourceFiles();
    SourceFiles(const SourceFiles&) = delete;
    SourceFiles& operator=(const SourceFiles&) = delete;
    bool isOpen() const { return opened; }
    int64_t size() const { return total; }
    // Up to `size` bytes from `at`; 0 at the end, -1 on a read error.
    ssize_t readAt(int64_t at, char* out, size_t size) const;

private:
    struct Piece
    {
        int fd;
        int64_t start;
        int64_t size;
    };
    std::vector<Piece> pieces;
    int64_t total = 0;
    bool opened = true;
};

// Opens `reader` over the files, reading block by block; every block asks the
// job's Cancel and the memory bound first. Readers opened one after another
// over the same input each start at the beginning.
class LibarchiveInput
{
public:
    enum class Stop
    {
        None,
        Cancelled,
        TooMuchMemory
    };
    // The memory one archive may make the library take.
    static constexpr uint64_t MemoryLimit = uint64_t(1) << 30;

    LibarchiveInput(JobServices& job, const wxArrayString& paths) : job(job), files(paths) {}
    int open(struct archive* reader);
    // Asked between blocks of entry data too; sets why the reading stops.
    bool mustStop();
    Stop stopped() const { return stop; }
    // Bytes read or skipped so far (a header read twice counts twice), of the files' size.
    uint64_t bytesRead() const { return read; }
    uint64_t totalSize() const { return static_cast<uint64_t>(files.size()); }
    // How far into the files the reading reaches.
    uint64_t reached() const { return static_cast<uint64_t>(furthest); }
    // The sources are read by someone else (a stream decoder): `bytes` of them so far.
    void noteRead(uint64_t bytes);

private:
    static int onOpen(struct archive* reader, void* data);
    static ssize_t onRead(struct archive* reader, void* self, const void** buffer);
    static int64_t onSeek(struct archive* reader, void* self, int64_t offset, int whence);
    static int64_t onSkip(struct archive* reader, void* self, int64_t request);
    static int onClose(struct archive* reader, void* self);

    JobServices& job;
    SourceFiles files;
    MemoryGrowth memory;
    int64_t position = 0;
    int64_t furthest = 0;
    uint64_t read = 0;
    uint64_t readAtLastLook = 0;  // `read` when the memory was last looked at
    std::vector<char> block;
    Stop stop = Stop::None;
};

// An ISO 9660 image whose Rock Ridge continuation areas lead back into
// themselves, on which libarchive would loop for ever; false for anything else.
bool isoContinuationLoops(const SourceFiles& files);

#endif
