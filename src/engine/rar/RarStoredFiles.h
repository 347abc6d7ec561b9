// Finds the data of files stored without compression in RAR archives (RAR 4
// and 5), so that the engine copies it straight from the volumes: the library
// copies stored data through a checksum several times slower than ours. The
// library still reads every header; a part is used only when the block found
// here says exactly what the library's header says.
#ifndef QUARVEL_ENGINE_RARSTOREDFILES_H
#define QUARVEL_ENGINE_RARSTOREDFILES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <unrar/dll.hpp>

#include <wx/string.h>

namespace rarchannel
{
struct StoredEntry;
}

// A RAR 5 variable-length number at `data`; `used` is 0 when none ends within `length` bytes.
uint64_t readVint(const unsigned char* data, size_t length, size_t& used);

// Where one part of a stored file lies in its volume.
struct StoredPart
{
    uint64_t offset = 0;  // of its data
    uint64_t size = 0;
    // The file's modification time in nanoseconds, where the block has it
    // more precisely than the library's header; -1 where it does not.
    int64_t modifiedNs = -1;
};

// Checks the parts of a stored file in turn: each part but the last carries
// the CRC of its own data, the last one that of the whole file, whose size
// the parts must make up.
class StoredFileCheck
{
public:
    // `header` is the library's for the part, `crc` and `size` those of the
    // part's data; false when they disagree. A part that does not continue a
    // file begins a new one.
    bool partSound(const RARHeaderDataEx& header, uint32_t crc, uint64_t size);

private:
    uint32_t fileCrc = 0;
    uint64_t fileSize = 0;
};

class RarStoredParts
{
public:
    RarStoredParts() = default;
    ~RarStoredParts();
    RarStoredParts(const RarStoredParts&) = delete;
    RarStoredParts& operator=(const RarStoredParts&) = delete;

    // Takes the file block the library read as `header` in `volume`: the next
    // one after the block the last call took there (the volume's first when
    // it is another volume than last time). Called for every header the
    // library reads, in order, so that a part is only ever the block of its
    // own header. The block must agree with the header on its split flags,
    // sizes and name (a RAR 4 name that is not plain text: its time); when it
    // does not, or cannot be read, the search is over in that volume. True
    // when the block's data may be copied (see mayBeCopied; its CRC,
    // attributes and time agree too).
    bool find(const wxString& volume, const RARHeaderDataEx& header, StoredPart& part);
    // The stored files in one piece whose blocks follow, in `volume`, the
    // block the last search took: `most` at most, each whole, copyable as
    // find() would have it, and followed by another file's block in the same
    // volume, so that the library reads the header after it there. What the
    // library's header of each must say goes to `expected`. Nothing is taken
    // here: passOver() takes the parts found here from `first` to `last` once
    // the library has passed over them; their data is read after.
    void lookAhead(const wxString& volume, size_t most, std::vector<StoredPart>& parts,
                   std::vector<rarchannel::StoredEntry>& expected);
    void passOver(const StoredPart& first, const StoredPart& last);
    enum class PartRead
    {
        Whole,
        ReadFailed,
        Stopped
    };
    // Reads the data of a part found by the last search, a MiB at most at a
    // time into `buffer` (or straight from the headers read, where they hold
    // it), and hands each block to `take`, which returns false to stop.
    PartRead readPart(const StoredPart& part, std::vector<char>& buffer,
                      const std::function<bool(const char*, size_t)>& take);
    // Whether the blocks of `volume`, each whole and checked by its CRC, lead
    // one after the other from its signature to its end-of-archive block, or,
    // in an archive of RAR 1.5 to 2.x (which wrote no end block), exactly to
    // the end of the file. The library takes a block it cannot read for the
    // archive's end; this is the second reading. True for a volume in which
    // no signature of RAR 1.5 or later is found: the library alone reads it.
    bool reachesEndBlock(const wxString& volume);

private:
    // A block's header read from `next`; false at the volume's end or when it is not sound.
    struct Block;
    bool open(const wxString& path);
    bool readBlock(Block& block);
    // From `got` bytes of the volume at `next`.
    bool readRar5Block(Block& block, const unsigned char* head, size_t got);
    bool readRar4Block(Block& block, const unsigned char* head, size_t got);
    // The records of a RAR 5 file block's extra area, `size` bytes at `area`.
    static bool readRar5Extra(Block& block, const unsigned char* area, size_t size);
    // The header of `size` bytes at `next`: in the `got` bytes read already, or read whole into `larger`.
    const unsigned char* wholeHeader(const unsigned char* read, size_t got, uint64_t size,
                                     std::vector<unsigned char>& larger);
    void close();

    wxString volume;
    int fd = -1;
    bool rar5 = false;
    uint64_t volumeSize = 0;
    uint64_t next = 0;  // where the next block starts; volumeSize once the search there is over
    bool firstFileInVolume = true;  // no file block taken or passed over in this volume yet
    bool signatureFound = false;    // a RAR 1.5 or 5 signature where the library finds one
    // What one read of headers takes: the blocks of small files follow each
    // other closely, and one read serves many; a walk over headers alone reads less.
    size_t readAhead = 0;
    // The bytes of the volume read last, from windowStart.
    std::vector<unsigned char> window;
    uint64_t windowStart = 0;
    uint64_t keepFrom = UINT64_MAX;  // the data of parts passed over but not read yet, from here on
};

#endif
