// libFuzzer target: the engine's own decoding of gzip, lz4 and xz streams
// against libarchive's on the same bytes. The engine may refuse what
// libarchive reads (it checks more); a different success is the bug: a stream
// the engine decodes whole must be one libarchive decodes, to the same bytes.
// sources: src/engine/RawInflate.cpp src/engine/streams/StreamDecoder.cpp src/engine/streams/XzBlocks.cpp src/engine/libarchive/LibarchiveInput.cpp src/engine/BackEnd.cpp src/engine/NameMarks.cpp src/engine/Placement.cpp src/engine/SafeWrite.cpp src/engine/Questions.cpp src/sfv/wxSFV.cpp
// wx: base
// libs: -larchive -lz -llz4 -llzma -lisal
// options: -max_len=65536 -timeout=30 -rss_limit_mb=4096
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <wx/arrstr.h>

#include "engine/streams/StreamDecoder.h"

#include "fuzz_differential.h"

using differential::ScratchFile;
using differential::violated;

namespace
{
// Decoded streams larger than this are passed over: a bomb is no difference.
const size_t LargestStream = 64 << 20;

// The bytes after the skippable frames an lz4 file may open with: libarchive
// takes a file that opens so for zstd, whose skippable frames are the same.
// They hold no data; what follows them is the stream.
const uint8_t* pastSkippableFrames(const uint8_t* data, size_t& size)
{
    const auto word = [](const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; };
    while (size >= 8 && (word(data) & 0xFFFFFFF0) == 0x184D2A50 && size - 8 >= word(data + 4))
    {
        const size_t frame = 8 + size_t(word(data + 4));
        data += frame;
        size -= frame;
    }
    return data;
}

// libarchive's decoding of the bytes as one compressed stream; false when it
// fails. A stream of empty members, which libarchive reads as an empty
// archive when it leaves no error behind, decodes to nothing.
bool libarchiveData(const uint8_t* data, size_t size, std::string& decoded)
{
    data = pastSkippableFrames(data, size);
    // The legacy lz4 magic alone is an empty stream to lz4 -d; libarchive's
    // bidder wants a block after it and passes the four bytes through raw.
    static const uint8_t legacyMagic[] = {0x02, 0x21, 0x4C, 0x18};
    if (size == sizeof legacyMagic && std::equal(data, data + size, legacyMagic))
        return true;
    struct archive* reader = archive_read_new();
    archive_read_support_filter_all(reader);
    archive_read_support_format_raw(reader);
    archive_read_support_format_empty(reader);
    struct archive_entry* entry = nullptr;
    const int first = archive_read_open_memory(reader, data, size) == ARCHIVE_OK
                          ? archive_read_next_header(reader, &entry)
                          : ARCHIVE_FATAL;
    const bool empty = first == ARCHIVE_EOF && archive_format(reader) == ARCHIVE_FORMAT_EMPTY &&
                       archive_error_string(reader) == nullptr;
    bool ok = first == ARCHIVE_OK;
    char buffer[65536];
    la_ssize_t got = 0;
    while (ok && (got = archive_read_data(reader, buffer, sizeof buffer)) > 0 && decoded.size() <= LargestStream)
        decoded.append(buffer, static_cast<size_t>(got));
    ok = (ok && got == 0) || empty;
    archive_read_free(reader);
    return ok;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    differential::startToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ScratchFile input(data, size, "stream-differential");
    const wxString path = wxString::FromUTF8(input.path.c_str());
    StreamDecoder::Kind kind;
    if (!StreamDecoder::recognise(path, kind))
        return 0;
    std::string own;
    {
        wxArrayString sources;
        sources.Add(path);
        StreamDecoder decoder(kind, sources, 2);
        const void* block = nullptr;
        ssize_t got;
        while ((got = decoder.next(&block)) > 0 && own.size() <= LargestStream)
            own.append(static_cast<const char*>(block), static_cast<size_t>(got));
        if (got != 0)
            return 0;  // refused, or too large to compare
    }
    std::string theirs;
    if (!libarchiveData(data, size, theirs))
        violated("the engine decoded the stream whole, libarchive cannot");
    if (own != theirs)
        violated("other bytes");
    return 0;
}
