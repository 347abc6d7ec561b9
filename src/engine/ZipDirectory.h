// The central directory of a ZIP archive, read by libzip with its checks of
// the end record against the directory, and cross-examined by the engine's
// own walk of the same records, which gives where each entry's local header
// lies (libzip keeps that to itself).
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
    bool encrypted = false;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    time_t modified = 0;
    uint64_t headerOffset = 0;  // where its local header starts in the file
};

enum class ZipDirectoryRead
{
    Read,
    NoEnd,       // no end record: the archive is cut short, or no ZIP archive
    Damaged,     // the end record, the directory and the file do not agree (`problem` says how)
    Unreadable   // the file cannot be opened or read
};

// Reads the central directory of the ZIP file at `path`, in its order.
ZipDirectoryRead readZipDirectory(const wxString& path, std::vector<ZipDirectoryEntry>& entries, wxString& problem);

// An entry the engine's own reader does not unpack: encrypted, or compressed
// with another method than stored or deflate.
bool needsAnotherReader(const ZipDirectoryEntry& entry);

#endif
