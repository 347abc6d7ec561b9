// libFuzzer target for the libarchive back end (7z, tar, cpio, CAB, streams): nothing lands outside the destination.
// sources: src/job/wxMorvanta.cpp src/job/PasswordBook.cpp src/job/JobProgress.cpp src/job/SourceLedger.cpp src/job/SfvGate.cpp src/engine/BackEnd.cpp src/engine/EntryQueue.cpp src/engine/Questions.cpp src/engine/NameMarks.cpp src/engine/Placement.cpp src/engine/Staging.cpp src/engine/RawInflate.cpp src/engine/streams/StreamDecoder.cpp src/engine/streams/XzBlocks.cpp src/engine/zip/ZipDirectory.cpp src/engine/zip/ZipEntryReader.cpp src/engine/zip/Inflate64.cpp src/engine/SafeWrite.cpp src/engine/libarchive/SevenZipFolders.cpp src/engine/Volumes.cpp src/engine/FormatRegistry.cpp src/engine/zip/ZipBackEnd.cpp src/engine/rar/RarBackEnd.cpp src/engine/rar/RarSetTest.cpp src/engine/rar/RarStoredCopy.cpp src/engine/rar/RarThreads.cpp src/engine/rar/RarVolumeCleaner.cpp src/engine/rar/rarLibrary.cpp src/engine/rar/RarStoredFiles.cpp src/engine/libarchive/LibarchiveBackEnd.cpp src/engine/libarchive/LibarchiveThreads.cpp src/engine/libarchive/LibarchiveInput.cpp src/engine/rar/rarChild.cpp src/settings/wxMorvantaCfg.cpp src/sfv/wxSFV.cpp src/settings/pmxmlconfig.cpp src/job/PrintableLine.cpp
// wx: base,xml
// libs: -larchive -lexpat -lz -llz4 -llzma -lzip -lisal
// options: -max_len=65536 -timeout=30 -rss_limit_mb=4096 -handle_xfsz=0
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_backend.h"

namespace
{
// The extension a user's file of this kind would carry; a plain compressed stream
// unpacks to the archive's name without it.
std::string extensionFor(const uint8_t* data, size_t size)
{
    struct Magic
    {
        const char* bytes;
        size_t length;
        const char* extension;
    };
    static const Magic magics[] = {
        {"7z\xBC\xAF\x27\x1C", 6, "7z"}, {"\xFD" "7zXZ", 5, "xz"},  {"\x1F\x8B", 2, "gz"},
        {"BZh", 3, "bz2"},              {"\x28\xB5\x2F\xFD", 4, "zst"}, {"\x04\x22\x4D\x18", 4, "lz4"},
        {"070707", 6, "cpio"},          {"070701", 6, "cpio"},      {"MSCF", 4, "cab"},
        {"\x5D\x00\x00", 3, "lzma"},
    };
    for (const Magic& magic : magics)
        if (size >= magic.length && std::memcmp(data, magic.bytes, magic.length) == 0)
            return magic.extension;
    return "tar";
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzbackend::initialise("libarchive");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzbackend::runBackEnd(&wxMorvanta::un7zipFile, data, size, extensionFor(data, size));
    return 0;
}
