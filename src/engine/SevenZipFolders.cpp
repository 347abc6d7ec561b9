// How a 7z archive's data is laid out, read from its header with every count
// and size checked against what is left of it.
#include "SevenZipFolders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <lzma.h>
#include <zlib.h>

#include "LibarchiveInput.h"

namespace
{
// Each reader holds the whole header: beyond these (packed or not) an archive
// keeps its one reader, and so does a header that says more than it holds.
const uint64_t HeaderLimit = 2 << 20;
const uint64_t FolderLimit = 1 << 16;
const size_t SignatureSize = 32;

// The header's property numbers, in the format's own names.
enum Property : uint8_t
{
    End = 0x00, Header = 0x01, ArchiveProperties = 0x02, MainStreamsInfo = 0x04, PackInfo = 0x06,
    UnpackInfo = 0x07, SubStreamsInfo = 0x08, Size = 0x09, Crc = 0x0A, Folder = 0x0B,
    CodersUnpackSize = 0x0C, NumUnpackStream = 0x0D, EncodedHeader = 0x17
};

// The bytes of a header, read forward; any read past the end spoils the reading for good.
class HeaderBytes
{
public:
    HeaderBytes(const unsigned char* data, size_t size) : at(data), end(data + size) {}
    bool ok() const { return good; }
    size_t left() const { return good ? static_cast<size_t>(end - at) : 0; }
    uint8_t byte()
    {
        if (left() < 1)
            return spoil();
        return *at++;
    }
    // The format's variable-length number: the first byte's leading ones count the bytes after it.
    uint64_t number()
    {
        const uint8_t first = byte();
        uint64_t value = 0;
        uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1)
        {
            if ((first & mask) == 0)
                return value | (uint64_t(first & (mask - 1)) << (8 * i));
            value |= uint64_t(byte()) << (8 * i);
        }
        return value;
    }
    // A count of things that take at least a byte each: never more than there are bytes left.
    uint64_t count()
    {
        const uint64_t value = number();
        return value > left() ? spoil() : value;
    }
    void skip(uint64_t size)
    {
        if (size > left())
            spoil();
        else
            at += size;
    }
    const unsigned char* here() const { return at; }
    uint8_t spoil()
    {
        good = false;
        return 0;
    }

private:
    const unsigned char* at;
    const unsigned char* end;
    bool good = true;
};

struct CoderInfo
{
    std::vector<uint8_t> id;
    std::vector<uint8_t> properties;
};

struct FolderInfo
{
    std::vector<CoderInfo> coders;
    uint64_t outStreams = 0;
    uint64_t unpackSize = 0;  // of its last output, which is the folder's
};

struct StreamsInfo
{
    uint64_t packPos = 0;
    std::vector<uint64_t> packSizes;
    std::vector<FolderInfo> folders;
    std::vector<uint64_t> filesInFolder;  // one by default
};

// A bit field of `count` bits, or "all defined"; then a CRC-32 for each one set.
void skipDigests(HeaderBytes& in, uint64_t count)
{
    uint64_t defined = count;
    if (in.byte() == 0)
    {
        defined = 0;
        for (uint64_t i = 0; i < (count + 7) / 8 && in.ok(); ++i)
            defined += __builtin_popcount(in.byte());
    }
    in.skip(defined * 4);
}

bool readPackInfo(HeaderBytes& in, StreamsInfo& info)
{
    info.packPos = in.number();
    const uint64_t streams = in.count();
    for (uint8_t type = in.byte(); in.ok() && type != End; type = in.byte())
        if (type == Size)
        {
            info.packSizes.clear();
            for (uint64_t i = 0; i < streams && in.ok(); ++i)
                info.packSizes.push_back(in.number());
        }
        else if (type == Crc)
            skipDigests(in, streams);
        else
            return false;
    return in.ok() && info.packSizes.size() == streams;
}

bool readFolder(HeaderBytes& in, FolderInfo& folder)
{
    const uint64_t coders = in.count();
    if (coders == 0 || coders > 64)
        return false;
    uint64_t inStreams = 0;
    for (uint64_t i = 0; i < coders && in.ok(); ++i)
    {
        const uint8_t flags = in.byte();
        if (flags & 0xC0)
            return false;  // alternative methods: never written
        CoderInfo coder;
        coder.id.assign(in.here(), in.here() + std::min<size_t>(flags & 0x0F, in.left()));
        in.skip(flags & 0x0F);
        uint64_t coderIn = 1, coderOut = 1;
        if (flags & 0x10)
        {
            coderIn = in.count();
            coderOut = in.count();
        }
        if (coderIn > 64 || coderOut > 64)
            return false;
        inStreams += coderIn;
        folder.outStreams += coderOut;
        if (flags & 0x20)
        {
            const uint64_t size = in.count();
            coder.properties.assign(in.here(), in.here() + std::min<uint64_t>(size, in.left()));
            in.skip(size);
        }
        folder.coders.push_back(std::move(coder));
    }
    if (!in.ok() || folder.outStreams == 0 || inStreams + 1 < folder.outStreams)
        return false;
    const uint64_t bindPairs = folder.outStreams - 1;
    for (uint64_t i = 0; i < bindPairs && in.ok(); ++i)
    {
        in.number();
        in.number();
    }
    const uint64_t packed = inStreams - bindPairs;
    for (uint64_t i = 0; packed > 1 && i < packed && in.ok(); ++i)
        in.number();
    return in.ok();
}

bool readUnpackInfo(HeaderBytes& in, StreamsInfo& info)
{
    if (in.byte() != Folder)
        return false;
    const uint64_t folders = in.count();
    if (in.byte() != 0 || folders > FolderLimit)
        return false;  // folders kept elsewhere: never written
    for (uint64_t i = 0; i < folders; ++i)
    {
        info.folders.emplace_back();
        if (!readFolder(in, info.folders.back()))
            return false;
    }
    if (in.byte() != CodersUnpackSize)
        return false;
    for (FolderInfo& folder : info.folders)
        for (uint64_t i = 0; i < folder.outStreams && in.ok(); ++i)
            folder.unpackSize = in.number();
    for (uint8_t type = in.byte(); in.ok() && type != End; type = in.byte())
        if (type == Crc)
            skipDigests(in, folders);
        else
            return false;
    return in.ok();
}

// Only the count of files in each folder matters here; sizes and CRCs after it are not read.
bool readSubStreamsInfo(HeaderBytes& in, StreamsInfo& info)
{
    info.filesInFolder.assign(info.folders.size(), 1);
    const uint8_t type = in.byte();
    if (type == NumUnpackStream)
        for (uint64_t& files : info.filesInFolder)
            files = in.number();
    return in.ok();
}

bool readStreamsInfo(HeaderBytes& in, StreamsInfo& info)
{
    uint8_t type = in.byte();
    if (type == PackInfo)
    {
        if (!readPackInfo(in, info))
            return false;
        type = in.byte();
    }
    if (type == UnpackInfo)
    {
        if (!readUnpackInfo(in, info))
            return false;
        type = in.byte();
    }
    if (type == SubStreamsInfo)
        return readSubStreamsInfo(in, info);
    info.filesInFolder.assign(info.folders.size(), 1);
    return in.ok() && type == End;
}

// Methods whose decoder in libarchive reads no further than its folder's
// data, checked on several readers: Copy, LZMA, LZMA2, BZip2, Deflate, and
// the x86 and Delta filters. PPMd reads on past the end of its data through
// the reader's buffer, which a reader that came to the folder by seeking
// does not hold; encryption needs the one password question; anything else
// is not known to be safe.
bool readsOnItsOwn(const CoderInfo& coder)
{
    static const std::vector<std::vector<uint8_t>> safe = {
        {0x00}, {0x03, 0x01, 0x01}, {0x21}, {0x04, 0x02, 0x02}, {0x04, 0x01, 0x08}, {0x03, 0x03, 0x01, 0x03}, {0x03}};
    return std::find(safe.begin(), safe.end(), coder.id) != safe.end();
}

// The window a decoder of this method allocates, as its properties give it; 0 where it is small.
uint64_t windowOf(const CoderInfo& coder)
{
    static const uint8_t lzma[] = {0x03, 0x01, 0x01}, lzma2[] = {0x21};
    const auto is = [&](const uint8_t* id, size_t size) {
        return coder.id.size() == size && std::memcmp(coder.id.data(), id, size) == 0;
    };
    const std::vector<uint8_t>& p = coder.properties;
    if (is(lzma, sizeof lzma) && p.size() >= 5)
        return p[1] | p[2] << 8 | p[3] << 16 | uint64_t(p[4]) << 24;
    if (is(lzma2, sizeof lzma2) && !p.empty())
        return p[0] > 40 ? UINT32_MAX : uint64_t(2 | (p[0] & 1)) << (p[0] / 2 + 11);
    return 0;
}

// The header packed with LZMA, as 7-Zip writes it by default; anything else is not unpacked here.
bool unpackHeader(const SourceFiles& files, const StreamsInfo& info, std::vector<unsigned char>& header)
{
    static const uint8_t lzma[] = {0x03, 0x01, 0x01};
    if (info.folders.size() != 1 || info.packSizes.size() != 1 || info.folders[0].coders.size() != 1)
        return false;
    const FolderInfo& folder = info.folders[0];
    const CoderInfo& coder = folder.coders[0];
    const uint64_t packed = info.packSizes[0];
    if (coder.id.size() != sizeof lzma || std::memcmp(coder.id.data(), lzma, sizeof lzma) != 0 ||
        packed == 0 || packed > HeaderLimit || folder.unpackSize == 0 || folder.unpackSize > HeaderLimit ||
        info.packPos > uint64_t(files.size()) - SignatureSize ||
        packed > uint64_t(files.size()) - SignatureSize - info.packPos)
        return false;
    std::vector<unsigned char> input(packed);
    if (files.readAt(SignatureSize + info.packPos, reinterpret_cast<char*>(input.data()), packed) !=
        static_cast<ssize_t>(packed))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK)
        return false;
    std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
        static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
    // Decoding never looks further back than the output: a dictionary as large as that is enough.
    options->dict_size = static_cast<uint32_t>(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(options->dict_size, folder.unpackSize)));
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return false;
    header.resize(folder.unpackSize);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && stream.avail_out > 0 && stream.avail_in > 0)
        result = lzma_code(&stream, LZMA_RUN);
    lzma_end(&stream);
    return (result == LZMA_OK || result == LZMA_STREAM_END) && stream.avail_out == 0;
}
} // namespace

bool sevenZipFilesStandAlone(const SourceFiles& files, SevenZipLayout& layout)
{
    static const unsigned char signature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    unsigned char start[SignatureSize];
    if (!files.isOpen() || files.readAt(0, reinterpret_cast<char*>(start), sizeof start) != sizeof start ||
        std::memcmp(start, signature, sizeof signature) != 0)
        return false;
    uint64_t offset = 0, size = 0;
    uint32_t crc = 0;
    std::memcpy(&offset, start + 12, 8);
    std::memcpy(&size, start + 20, 8);
    std::memcpy(&crc, start + 28, 4);
    const uint64_t total = static_cast<uint64_t>(files.size());
    if (size == 0 || size > HeaderLimit || offset > total - SignatureSize || size > total - SignatureSize - offset)
        return false;
    std::vector<unsigned char> header(size);
    if (files.readAt(SignatureSize + offset, reinterpret_cast<char*>(header.data()), size) !=
            static_cast<ssize_t>(size) ||
        crc32(0, header.data(), static_cast<uInt>(size)) != crc)
        return false;
    if (header[0] == EncodedHeader)
    {
        HeaderBytes in(header.data() + 1, header.size() - 1);
        StreamsInfo packedHeader;
        std::vector<unsigned char> unpacked;
        if (!readStreamsInfo(in, packedHeader) || !unpackHeader(files, packedHeader, unpacked))
            return false;
        header.swap(unpacked);
    }
    HeaderBytes in(header.data(), header.size());
    if (in.byte() != Header)
        return false;
    uint8_t type = in.byte();
    if (type == ArchiveProperties)
    {
        for (uint8_t property = in.byte(); in.ok() && property != End; property = in.byte())
            in.skip(in.number());
        type = in.byte();
    }
    StreamsInfo main;
    if (type != MainStreamsInfo || !readStreamsInfo(in, main) || main.folders.size() < 2)
        return false;
    layout = SevenZipLayout();
    for (size_t i = 0; i < main.folders.size(); ++i)
    {
        layout.unpacked += std::min<uint64_t>(main.folders[i].unpackSize, UINT32_MAX);
        for (const CoderInfo& coder : main.folders[i].coders)
            layout.largestWindow = std::max(layout.largestWindow, windowOf(coder));
        if (main.filesInFolder[i] > 1)
            return false;
        for (const CoderInfo& coder : main.folders[i].coders)
            if (!readsOnItsOwn(coder))
                return false;
    }
    return true;
}
