// SFV checksum files and the CRC-32 routines that verify them.
#ifndef QUARVEL_WXSFV_H
#define QUARVEL_WXSFV_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

// Standard CRC-32 (reflected polynomial 0xEDB88320). Each routine takes the running
// value (0 before the first chunk) and returns the new one, so chunks can be chained.
uint32_t crc32_bitwise(const void* data, size_t length, uint32_t previousCrc32 = 0);
uint32_t crc32_halfbyte(const void* data, size_t length, uint32_t previousCrc32 = 0);
uint32_t crc32_1byte(const void* data, size_t length, uint32_t previousCrc32 = 0);
uint32_t crc32_4bytes(const void* data, size_t length, uint32_t previousCrc32 = 0);
uint32_t crc32_8bytes(const void* data, size_t length, uint32_t previousCrc32 = 0);
// The same CRC by the fastest means this processor has: carry-less multiplication
// (PCLMULQDQ) folding on x86 processors that have it, crc32_8bytes elsewhere.
uint32_t crc32_fast(const void* data, size_t length, uint32_t previousCrc32 = 0);
// The same CRC by Intel's ISA-L, which folds 64 bytes at a time with the
// processor's widest carry-less multiplication (AVX-512 where it is), on x86
// processors that have PCLMULQDQ; crc32_8bytes elsewhere, since ISA-L's own
// fallback goes a byte at a time. The routine that verify uses.
uint32_t crc32_isal(const void* data, size_t length, uint32_t previousCrc32 = 0);

extern const uint32_t Crc32Lookup[8][256];
extern const uint32_t Crc32Lookup16[16];

struct stat;

class wxSFV
{
public:
    // Why one listed entry did not match.
    enum Problem
    {
        UnsafeName,   // absolute, leads out of the SFV file's directory, or holds a NUL
        Missing,      // cannot be opened
        ReadFailed,   // opened, but reading failed part way
        Mismatch      // read fully, checksum differs (or is missing)
    };
    struct Failure
    {
        wxString name;
        Problem problem;
        wxString expected;
        uint32_t computed;
    };

    // Why load() failed.
    enum LoadFailure
    {
        NoLoadFailure,
        CannotRead,   // missing, unreadable, or reading failed part way
        NotAFile,     // a FIFO, a device, a directory: never read
        TooLarge      // larger than LargestFile
    };

    // The CRC-32 of every file read so far, by device and inode, with the
    // size and times the file had then: a file changed since is read again.
    // One per job, so that a file listed many times is read once.
    class ChecksumCache
    {
    public:
        const uint32_t* find(const struct stat& info) const;
        void store(const struct stat& info, uint32_t crc);

    private:
        struct Known
        {
            long long size, modifiedSec, modifiedNsec, changedSec, changedNsec;
            uint32_t crc;
        };
        std::map<std::pair<unsigned long long, unsigned long long>, Known> known;
    };

    // An SFV file lists names and checksums: 16 MiB holds hundreds of
    // thousands of them. Larger ones are refused, so that a hostile one
    // cannot take the memory.
    static constexpr long long LargestFile = 16 << 20;

    wxSFV() = default;
    explicit wxSFV(const wxString& path);

    bool load(const wxString& path);
    // Asked once per block of every file read; once it says yes, verify()
    // stops within a block and returns false with `stopped` set.
    std::function<bool()> stopRequested;
    bool stopped = false;
    bool verify();
    bool verify(ChecksumCache& cache);
    bool verify(const wxString& path);
    bool save(const wxString& path);

    wxArrayString names;
    wxArrayString crcs;
    std::vector<uint32_t> computedCrcs;
    wxString directory;
    // Set by load().
    LoadFailure loadFailure = NoLoadFailure;
    // Filled by verify(): one record per entry that failed, in file order.
    std::vector<Failure> failures;
};

#endif
