// libFuzzer target for the RAR back end (the UnRAR library): nothing lands outside the destination.
// sources: src/wxMorvanta.cpp src/engine/BackEnd.cpp src/engine/EntryQueue.cpp src/engine/Questions.cpp src/engine/Placement.cpp src/engine/StreamDecoder.cpp src/engine/XzBlocks.cpp src/engine/ZipDirectory.cpp src/engine/ZipEntryReader.cpp src/engine/Inflate64.cpp src/engine/SafeWrite.cpp src/engine/SevenZipFolders.cpp src/engine/Volumes.cpp src/engine/ZipBackEnd.cpp src/engine/RarBackEnd.cpp src/engine/RarStoredFiles.cpp src/engine/LibarchiveBackEnd.cpp src/engine/LibarchiveInput.cpp src/engine/rarChild.cpp src/wxMorvantaCfg.cpp src/wxSFV.cpp src/pmxmlconfig.cpp src/PrintableLine.cpp
// wx: base,xml
// libs: -larchive -lexpat -lz -llz4 -llzma -lzip -lisal
// helper: src/quarvel-unrar.cpp -lunrar
// options: -max_len=65536 -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=5000 -handle_xfsz=0
#include <cstddef>
#include <cstdint>

#include "fuzz_backend.h"

// -malloc_limit_mb: the library reserves the dictionary a header declares (up to 4 GiB) at
// once, but touches only what the data needs; -rss_limit_mb still catches real memory use.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzbackend::initialise("rar");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzbackend::runBackEnd(&wxMorvanta::unrarFile, data, size, "rar");
    return 0;
}
