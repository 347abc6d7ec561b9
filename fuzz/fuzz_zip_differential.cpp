// libFuzzer target: the engine's own reading of a ZIP archive (its list of
// entries, and each entry's data inflated and checked by the engine) against
// libzip's on the same bytes. The engine may refuse what libzip reads; a
// different success is the bug: an entry the engine reads whole must be one
// libzip reads whole too, with the same name and the same bytes.
// sources: src/engine/RawInflate.cpp src/engine/zip/ZipDirectory.cpp src/engine/zip/ZipEntryReader.cpp src/engine/zip/Inflate64.cpp src/sfv/wxSFV.cpp
// wx: base
// libs: -lzip -lz -lisal
// options: -max_len=65536 -timeout=30 -rss_limit_mb=4096
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>
#include <zip.h>


#include "engine/zip/ZipDirectory.h"
#include "engine/zip/ZipEntryReader.h"

#include "fuzz_differential.h"

using differential::ScratchFile;
using differential::violated;

namespace
{
// Entries larger than this are passed over: a bomb is no difference.
const uint64_t LargestEntry = 16 << 20;

// libzip's data of entry `index`, decompressed and checked against its CRC; false when libzip cannot give it.
bool libzipData(zip_t* archive, zip_uint64_t index, std::string& data)
{
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return false;
    char buffer[65536];
    zip_int64_t got;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0 && data.size() <= LargestEntry)
        data.append(buffer, static_cast<size_t>(got));
    zip_fclose(file);
    return got == 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    differential::startToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ScratchFile input(data, size, "zip-differential");
    ZipDirectory entries;
    ZipLayout layout;
    wxString problem;
    if (readZipDirectory(input.path, entries, layout, problem) != ZipDirectoryRead::Read)
        return 0;
    // The engine counts an archive out only when libzip's reading agrees with its own.
    if (!ZipDirectoryCheck(input.path, entries, layout).verdict().empty())
        return 0;
    // Data put before the archive, and names wrongly flagged as UTF-8, libzip reads only through the engine's view.
    if (layout.shift != 0 || !layout.falseUtf8Flags.empty())
        return 0;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive)
        violated("libzip refuses an archive whose list the engine read");
    if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(entries.size()))
        violated("the number of entries");
    ZipEntryReader reader(wxString::FromUTF8(input.path.c_str()));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const ZipDirectoryEntry& entry = entries[i];
        // libzip has no Deflate64: its decoder has a target of its own.
        if (needsAnotherReader(entry) || entry.method == 9 || entry.size > LargestEntry ||
            entry.kind == ZipDirectoryEntry::Directory)
            continue;
        std::string own;
        wxString why;
        const ZipEntryReader::Result read = reader.read(
            entry,
            [&](const char* block, size_t length) {
                own.append(block, length);
                return true;
            },
            why);
        if (read != ZipEntryReader::Read)
            continue;
        std::string theirs;
        if (!libzipData(archive, i, theirs))
            violated("entry " + std::string(entries.utf8Name(entry)) + ": the engine read it whole, libzip cannot");
        if (own != theirs)
            violated("entry " + std::string(entries.utf8Name(entry)) + ": other bytes");
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        const wxString libzipName = name ? wxString::FromUTF8(name) : wxString();
        if (!libzipName.empty() && !libzipName.Contains("\\") && libzipName.utf8_string() != entries.utf8Name(entry))
            violated("entry " + std::string(entries.utf8Name(entry)) + ": another name");
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return 0;
}
