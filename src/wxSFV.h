// SFV checksum files and the CRC-32 routines that verify them.
#ifndef QUARVEL_WXSFV_H
#define QUARVEL_WXSFV_H

#include <cstddef>
#include <cstdint>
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

extern const uint32_t Crc32Lookup[8][256];
extern const uint32_t Crc32Lookup16[16];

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

    wxSFV() = default;
    explicit wxSFV(const wxString& path);

    bool load(const wxString& path);
    bool verify();
    bool verify(const wxString& path);
    bool save(const wxString& path);

    wxArrayString names;
    wxArrayString crcs;
    std::vector<uint32_t> computedCrcs;
    wxString directory;
    // Filled by verify(): one record per entry that failed, in file order.
    std::vector<Failure> failures;
};

#endif
