// The central directory of a ZIP archive, read by the engine itself: what the
// toolkit's ZIP stream hides or gets wrong about an entry (the name's bytes
// and their encoding, the system that made it, file types in the attributes,
// precise times, the features an entry needs).
#ifndef QUARVEL_ENGINE_ZIPDIRECTORY_H
#define QUARVEL_ENGINE_ZIPDIRECTORY_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <wx/string.h>

struct ZipDirectoryEntry
{
    enum Kind
    {
        File,
        Directory,
        Symlink
    };
    std::string utf8Name;  // decoded, '/'-separated; in UTF-8, a quarter of the room of a wxString
    wxString name() const { return wxString::FromUTF8Unchecked(utf8Name.data(), utf8Name.size()); }
    Kind kind = File;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t versionNeeded = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    time_t modified = 0;
    uint64_t headerOffset = 0;  // where its local header starts in the file
};

enum class ZipDirectoryRead
{
    Read,
    NoEnd,      // no end record: the archive is cut short, or no ZIP archive
    Unreadable  // an end record, but a directory this reader does not follow
};

// Reads the central directory of the ZIP file at `path`, in its order.
ZipDirectoryRead readZipDirectory(const wxString& path, std::vector<ZipDirectoryEntry>& entries);

// An entry the toolkit's ZIP stream cannot unpack: encrypted, compressed with
// another method than stored or deflate, or streamed with 64-bit sizes.
bool needsAnotherReader(const ZipDirectoryEntry& entry);

#endif
