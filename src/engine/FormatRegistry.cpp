// Which files a job reads as archives, and which back end reads each.
#include "engine/FormatRegistry.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <wx/filename.h>

#include "engine/libarchive/LibarchiveBackEnd.h"
#include "engine/rar/RarBackEnd.h"
#include "engine/zip/ZipBackEnd.h"

namespace
{
wxString upperExtension(const wxString& path)
{
    wxString ext;
    wxFileName::SplitPath(path, nullptr, nullptr, &ext, wxPATH_UNIX);
    return ext.Upper();
}

const std::set<wxString> libarchiveTypes = {"7Z",  "XZ",  "TAR", "GZ",   "TGZ",  "TBZ",  "TBZ2", "TXZ",
                                            "BZ2", "ZST", "LZ4", "LZMA", "CPIO", "ISO",  "CAB",  "TZST", "TLZ",
                                            "LZ",  "Z",   "TAZ", "TZ"};

// The extension (upper case) of a file that a job reads as an archive.
bool archiveType(const wxString& type)
{
    return libarchiveTypes.count(type) || type == "ZIP" || type == "RAR" || type == "001";
}

struct Signature
{
    size_t offset;
    const char* bytes;
    size_t length;
    ReaderKind reader;
};

// The first bytes of each format; a self-extracting module (an executable
// with the archive after it) matches none and goes by its name.
const Signature signatures[] = {
    {0, "PK\x03\x04", 4, ReaderKind::Zip},
    {0, "PK\x05\x06", 4, ReaderKind::Zip},  // no entries
    {0, "PK\x07\x08", 4, ReaderKind::Zip},  // the first piece of a split archive, joined
    {0, "Rar!\x1a\x07", 6, ReaderKind::Rar},
    {0, "7z\xbc\xaf\x27\x1c", 6, ReaderKind::Libarchive},
    {0, "\x1f\x8b", 2, ReaderKind::Libarchive},  // gzip
    {0, "\x1f\x9d", 2, ReaderKind::Libarchive},  // compress
    {0, "BZh", 3, ReaderKind::Libarchive},
    {0, "\xfd" "7zXZ\x00", 6, ReaderKind::Libarchive},
    {0, "\x28\xb5\x2f\xfd", 4, ReaderKind::Libarchive},  // zstd
    {0, "\x04\x22\x4d\x18", 4, ReaderKind::Libarchive},  // lz4
    {0, "\x02\x21\x4c\x18", 4, ReaderKind::Libarchive},  // lz4, legacy frames
    {0, "LZIP", 4, ReaderKind::Libarchive},
    {0, "MSCF", 4, ReaderKind::Libarchive},
    {0, "0707", 4, ReaderKind::Libarchive},  // cpio, portable formats
    {257, "ustar", 5, ReaderKind::Libarchive},
    {32769, "CD001", 5, ReaderKind::Libarchive},  // ISO 9660
};

bool byContent(const wxString& path, ReaderKind& reader)
{
    // Non-blocking: a FIFO named like an archive is not waited for here.
    const int fd = ::open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool found = false;
    for (const Signature& signature : signatures)
    {
        char head[8];
        if (::pread(fd, head, signature.length, static_cast<off_t>(signature.offset)) ==
                static_cast<ssize_t>(signature.length) &&
            std::memcmp(head, signature.bytes, signature.length) == 0)
        {
            reader = signature.reader;
            found = true;
            break;
        }
    }
    ::close(fd);
    return found;
}

bool byName(const wxString& path, ReaderKind& reader)
{
    wxString type = upperExtension(path);
    // name.001 starts a set cut in pieces: a RAR set (its content says so first),
    // or a 7z, ZIP or tar cut in pieces, read joined by libarchive.
    if (type == "001")
        type = upperExtension(path.BeforeLast('.')) == "RAR" ? "RAR" : "7Z";
    if (type == "RAR")
        reader = ReaderKind::Rar;
    else if (type == "ZIP")
        reader = ReaderKind::Zip;
    else if (libarchiveTypes.count(type))
        reader = ReaderKind::Libarchive;
    else
        return false;
    return true;
}
} // namespace

bool FormatRegistry::readsByName(const wxString& path)
{
    return archiveType(upperExtension(path));
}

bool FormatRegistry::namedLikeAnArchive(const wxString& name)
{
    const int dot = name.Find('.', true);
    if (dot == wxNOT_FOUND)
        return false;
    const wxString type = name.Mid(static_cast<size_t>(dot) + 1).Upper();
    const bool numbered = type.length() == 3 && (type[0] == 'R' || wxIsdigit(type[0])) && wxIsdigit(type[1]) &&
                          wxIsdigit(type[2]);
    return numbered || archiveType(type);
}

std::vector<ReaderKind> FormatRegistry::readersFor(const wxString& path)
{
    std::vector<ReaderKind> readers;
    if (!readsByName(path))
        return readers;
    ReaderKind reader;
    // A signature is sure: damage inside an archive is told by its own reader.
    // Pieces of a ZIP cut with split or 7-Zip are read joined, by libarchive.
    if (byContent(path, reader))
        return {reader == ReaderKind::Zip && upperExtension(path) == "001" ? ReaderKind::Libarchive : reader};
    if (byName(path, reader))
        readers.push_back(reader);
    if (std::find(readers.begin(), readers.end(), ReaderKind::Libarchive) == readers.end())
        readers.push_back(ReaderKind::Libarchive);
    return readers;
}

std::unique_ptr<ArchiveBackEnd> FormatRegistry::make(ReaderKind reader, JobServices& job, unsigned threads)
{
    switch (reader)
    {
    case ReaderKind::Zip:
        return std::make_unique<ZipBackEnd>(job, threads);
    case ReaderKind::Rar:
        return std::make_unique<RarBackEnd>(job, threads);
    case ReaderKind::Libarchive:
        break;
    }
    return std::make_unique<LibarchiveBackEnd>(job, threads);
}

wxArrayString FormatRegistry::archivePatterns()
{
    wxArrayString patterns;
    std::set<wxString> types = libarchiveTypes;
    types.insert({"ZIP", "RAR", "001"});
    // Both cases: the file chooser matches them as they are written.
    for (const wxString& type : types)
    {
        patterns.Add("*." + type.Lower());
        patterns.Add("*." + type);
    }
    return patterns;
}

wxString FormatRegistry::ownFolderName(const wxString& archive)
{
    wxString name = archive.AfterLast('/');
    while (name.Contains("."))
    {
        const wxString type = name.AfterLast('.').Upper();
        const wxString number = type.Mid(4);
        const bool volumeNumber = type.StartsWith("PART") && !number.empty() && number.IsNumber();
        if (!archiveType(type) && !volumeNumber)
            break;
        // Never "", "." or "..": the folder must be a new name inside the destination.
        const wxString rest = name.BeforeLast('.');
        if (rest.empty() || rest == "." || rest == "..")
            break;
        name = rest;
    }
    return name;
}
