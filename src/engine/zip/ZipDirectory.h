// The central directory of a ZIP archive: read by the engine itself (the
// name's bytes and their encoding, the system that made it, file types in the
// attributes, precise times, where each entry's local header lies), checked
// against the end record, and read a second time by libzip, with its own
// checks, beside the unpacking. An archive counts as unpacked only when both
// readings agree.
#ifndef QUARVEL_ENGINE_ZIPDIRECTORY_H
#define QUARVEL_ENGINE_ZIPDIRECTORY_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <wx/string.h>

// An entry as its record gives it. Archives hold millions of them: its name
// is kept by the list, in one buffer with every other name.
struct ZipDirectoryEntry
{
    enum Kind : uint8_t
    {
        File,
        Directory,
        Symlink
    };
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t headerOffset = 0;  // where its local header starts in the file
    time_t modified = 0;
    uint64_t nameAt = 0;  // in the list's names
    uint32_t nameLength = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t unixMode = 0;  // the permission bits a Unix or macOS tool stored; 0 for none
    Kind kind = File;
    bool encrypted = false;
};

// The entries in the directory's order, and their names: decoded,
// '/'-separated, in UTF-8 (a quarter of the room of a wxString).
class ZipDirectory
{
public:
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    const ZipDirectoryEntry& operator[](size_t index) const { return entries[index]; }
    ZipDirectoryEntry& operator[](size_t index) { return entries[index]; }
    std::vector<ZipDirectoryEntry>::const_iterator begin() const { return entries.begin(); }
    std::vector<ZipDirectoryEntry>::const_iterator end() const { return entries.end(); }
    std::string_view utf8Name(const ZipDirectoryEntry& entry) const
    {
        return std::string_view(names).substr(entry.nameAt, entry.nameLength);
    }
    wxString name(const ZipDirectoryEntry& entry) const
    {
        const std::string_view utf8 = utf8Name(entry);
        return wxString::FromUTF8Unchecked(utf8.data(), utf8.size());
    }
    void reserve(size_t count) { entries.reserve(count); }
    void add(ZipDirectoryEntry entry, const std::string& utf8Name)
    {
        entry.nameAt = names.size();
        entry.nameLength = static_cast<uint32_t>(utf8Name.size());
        names += utf8Name;
        entries.push_back(entry);
    }
    void clear()
    {
        entries = std::vector<ZipDirectoryEntry>();
        names = std::string();
    }

private:
    std::vector<ZipDirectoryEntry> entries;
    std::string names;
};

// Where the archive lies in its file, as its own reading found it: what the
// second reading needs to read the same archive.
struct ZipLayout
{
    // Data put before the archive (a self-extractor) whose offsets count from the archive's own start.
    uint64_t shift = 0;
    uint64_t directoryStart = 0;  // in the file
    // The second reading takes the list in slices of this many entries.
    static constexpr size_t SliceEntries = 1 << 16;
    // Where in the file the record of each slice's first entry starts, and where the list ends.
    std::vector<uint64_t> sliceStarts;
    // Where a record's byte with the "name in UTF-8" flag lies, for names so
    // flagged that are no UTF-8: libzip would refuse the whole archive for
    // one, and is shown the byte without the flag.
    std::vector<uint64_t> falseUtf8Flags;
};

enum class ZipDirectoryRead
{
    Read,
    NoEnd,       // no end record: the archive is cut short, or no ZIP archive
    Damaged,     // the end record, the directory and the file do not agree (`problem` says how)
    Unreadable   // the file cannot be opened or read
};

// Reads the central directory of the ZIP file at `path`, in its order.
ZipDirectoryRead readZipDirectory(const wxString& path, ZipDirectory& entries, ZipLayout& layout,
                                  wxString& problem);

// An entry the engine's own reader does not unpack: encrypted, or compressed
// with another method than stored, deflate or Deflate64.
bool needsAnotherReader(const ZipDirectoryEntry& entry);

// libzip's reading of the same directory, on a thread of its own: its checks
// of the end record against the directory, and every entry as the engine read
// it (sizes, CRC, method, encryption, kind, and the name where it is UTF-8).
class ZipDirectoryCheck
{
public:
    // `entries` must stay as they are until verdict() returned.
    ZipDirectoryCheck(const wxString& path, const ZipDirectory& entries, ZipLayout layout);
    ~ZipDirectoryCheck();
    ZipDirectoryCheck(const ZipDirectoryCheck&) = delete;
    ZipDirectoryCheck& operator=(const ZipDirectoryCheck&) = delete;
    // Waits for the check: empty when both readings agree, else what is wrong.
    wxString verdict();

private:
    void run(wxString path, ZipLayout layout);

    const ZipDirectory& entries;
    std::atomic<bool> stopping{false};
    wxString found;
    std::thread worker;
};

#endif
