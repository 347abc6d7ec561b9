// libFuzzer target for the ZIP back end (the engine's own reader, libzip's check beside it): nothing lands outside the destination.
// sources: src/job/wxMorvanta.cpp src/job/PasswordBook.cpp src/job/JobProgress.cpp src/job/SourceLedger.cpp src/job/SfvGate.cpp src/engine/BackEnd.cpp src/engine/EntryQueue.cpp src/engine/Questions.cpp src/engine/NameMarks.cpp src/engine/Placement.cpp src/engine/Staging.cpp src/engine/RawInflate.cpp src/engine/streams/StreamDecoder.cpp src/engine/streams/XzBlocks.cpp src/engine/zip/ZipDirectory.cpp src/engine/zip/ZipEntryReader.cpp src/engine/zip/Inflate64.cpp src/engine/SafeWrite.cpp src/engine/libarchive/SevenZipFolders.cpp src/engine/Volumes.cpp src/engine/FormatRegistry.cpp src/engine/zip/ZipBackEnd.cpp src/engine/rar/RarBackEnd.cpp src/engine/rar/RarSetTest.cpp src/engine/rar/RarStoredCopy.cpp src/engine/rar/RarThreads.cpp src/engine/rar/RarVolumeCleaner.cpp src/engine/rar/rarLibrary.cpp src/engine/rar/RarStoredFiles.cpp src/engine/libarchive/LibarchiveBackEnd.cpp src/engine/libarchive/LibarchiveThreads.cpp src/engine/libarchive/LibarchiveInput.cpp src/engine/rar/rarChild.cpp src/settings/wxMorvantaCfg.cpp src/sfv/wxSFV.cpp src/settings/pmxmlconfig.cpp src/job/PrintableLine.cpp
// wx: base,xml
// libs: -larchive -lexpat -lz -llz4 -llzma -lzip -lisal
// options: -max_len=65536 -timeout=30 -rss_limit_mb=4096 -handle_xfsz=0
#include <cstddef>
#include <cstdint>

#include "fuzz_backend.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzbackend::initialise("zip");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Encrypted archives go on to the libarchive back end, which needs the same guarantees.
    fuzzbackend::runBackEnd(&wxMorvanta::unzipFile, data, size, "zip");
    return 0;
}
