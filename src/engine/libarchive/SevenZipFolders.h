// How a 7z archive's data is laid out: whether each file is compressed on its
// own, so that readers of their own can take different files side by side,
// and whether what its header declares fits in memory.
#ifndef QUARVEL_ENGINE_SEVENZIPFOLDERS_H
#define QUARVEL_ENGINE_SEVENZIPFOLDERS_H

#include <cstdint>
#include <functional>

class SourceFiles;

// What reading such an archive takes.
struct SevenZipLayout
{
    uint64_t unpacked = 0;       // the size of all its files together
    uint64_t largestWindow = 0;  // the largest window (dictionary) a decoder of one of its folders holds
};

// True when the files are a 7z archive of two or more independently
// compressed folders, none holding more than one file, each compressed with
// a method known to decode on a reader of its own (nothing encrypted):
// skipping a file then costs a seek, not its decompression.
// False for anything else, and on any doubt (a header that does not read as
// expected, a size beyond reason).
bool sevenZipFilesStandAlone(const SourceFiles& files, SevenZipLayout& layout);

enum class SevenZipHeader
{
    Fits,
    TooLarge,
    Stopped
};

// Whether the records a 7z's header declares (files, folders, streams, and
// the header itself) fit in `memory` bytes of libarchive's, which takes them
// all before the first entry, where neither Cancel nor the memory bound
// reaches it. Files that are no 7z, or whose header does not read as
// expected, fit: libarchive tells what is wrong with them. `stopping` is
// asked while a packed header is unpacked.
SevenZipHeader sevenZipHeaderFits(const SourceFiles& files, uint64_t memory, const std::function<bool()>& stopping);

#endif
