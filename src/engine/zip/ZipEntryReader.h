// The data of ZIP entries, read by position from the archive file: stored,
// deflated or Deflate64, checked against the size and CRC-32 that the entry list gives.
#ifndef QUARVEL_ENGINE_ZIPENTRYREADER_H
#define QUARVEL_ENGINE_ZIPENTRYREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wx/string.h>

class Inflate64;
class RawInflate;
struct ZipDirectoryEntry;
class ZipDecompressor;

// One reader per thread: each has its own file handle (and so its own read-ahead) and buffers.
class ZipEntryReader
{
public:
    enum Result
    {
        Read,         // all of it, with the size and CRC-32 the list gives
        Damaged,      // the data cannot be read as the list describes it (see `problem`)
        CrcMismatch,  // all the data came, and its CRC-32 differs
        Stopped       // the taker said stop
    };
    // Takes the next block of an entry's data; false stops the read.
    using Taker = std::function<bool(const char* data, size_t size)>;

    explicit ZipEntryReader(const wxString& archive);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;
    bool isOpen() const { return fd >= 0; }
    // Hands the entry's data to `take` block by block; only stored, deflate and
    // Deflate64 entries come here. `problem` says what was wrong when it is Damaged.
    Result read(const ZipDirectoryEntry& entry, const Taker& take, wxString& problem);
    // How far into the archive the data read so far reaches.
    uint64_t reached() const { return readTo; }

private:
    // `length` bytes of the archive from `offset`, through a cache that serves
    // the small entries that lie one after another with one read. Fewer when the file ends.
    size_t view(uint64_t offset, size_t length, const unsigned char*& data);
    Result inflateData(const ZipDirectoryEntry& entry, uint64_t at, const Taker& take, uint32_t& crc,
                       wxString& problem);
    Result inflate64Data(const ZipDirectoryEntry& entry, uint64_t at, const Taker& take, uint32_t& crc,
                         wxString& problem);
    // Runs the entry's compressed data from `at` through `decompressor`.
    Result decompressData(const ZipDirectoryEntry& entry, uint64_t at, ZipDecompressor& decompressor,
                          const Taker& take, uint32_t& crc, wxString& problem);

    int fd = -1;
    std::vector<unsigned char> cache;
    uint64_t cacheStart = 0;
    size_t cacheFilled = 0;
    uint64_t readTo = 0;
    std::vector<char> output;
    std::unique_ptr<RawInflate> inflater;   // made for the first deflate entry
    std::unique_ptr<Inflate64> inflater64;  // made for the first Deflate64 entry
};

#endif
