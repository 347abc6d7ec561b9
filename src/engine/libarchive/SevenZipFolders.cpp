// How a 7z archive's data is laid out, read from its header with every count
// and size checked against what is left of it.
#include "engine/libarchive/SevenZipFolders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <lzma.h>
#include <zlib.h>

#include "engine/libarchive/LibarchiveInput.h"

namespace
{
// Each reader holds the whole header: beyond these (packed or not) an archive
// keeps its one reader, and so does a header that says more than it holds.
const uint64_t HeaderLimit = 2 << 20;
const uint64_t FolderLimit = 1 << 16;
const size_t SignatureSize = 32;
// About what libarchive holds for each record a header declares, in bytes,
// and how many copies of the header itself (its buffer, and the names it keeps).
const uint64_t FileCost = 160, FolderCost = 256, CoderCost = 64, StreamCost = 32, HeaderCopies = 2;

// The header's property numbers, in the format's own names.
enum Property : uint8_t
{
    End = 0x00, Header = 0x01, ArchiveProperties = 0x02, MainStreamsInfo = 0x04, FilesInfo = 0x05, PackInfo = 0x06,
    UnpackInfo = 0x07, SubStreamsInfo = 0x08, Size = 0x09, Crc = 0x0A, Folder = 0x0B,
    CodersUnpackSize = 0x0C, NumUnpackStream = 0x0D, EncodedHeader = 0x17
};

// The bytes of a header, read forward; any read past the end spoils the reading for good.
class HeaderBytes
{
public:
    // `room`: the memory libarchive may take for the records the header declares.
    HeaderBytes(const unsigned char* data, size_t size, uint64_t room = UINT64_MAX)
        : at(data), end(data + size), room(room)
    {
    }
    bool ok() const { return good; }
    // Takes room for `count` records of `each` bytes; false, and spoiled, when there is not enough.
    bool afford(uint64_t count, uint64_t each)
    {
        if (count > room / each)
        {
            beyond = true;
            spoil();
            return false;
        }
        room -= count * each;
        return true;
    }
    bool beyondRoom() const { return beyond; }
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
    uint64_t room;
    bool good = true;
    bool beyond = false;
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
    // False: the streams are only counted, however many, and their room taken.
    bool keep = true;
    uint64_t packPos = 0;
    std::vector<uint64_t> packSizes;
    std::vector<FolderInfo> folders;
    uint64_t folderCount = 0;
    std::vector<bool> folderCrc;          // the folder's CRC is given
    std::vector<uint64_t> filesInFolder;  // one by default
};

// A bit field of `count` bits, or "all defined"; then a CRC-32 for each one
// set. Which are set goes to `defined` when given.
void skipDigests(HeaderBytes& in, uint64_t count, std::vector<bool>* defined = nullptr)
{
    const bool all = in.byte() != 0;
    if (defined)
        defined->assign(count, all);
    uint64_t set = all ? count : 0;
    for (uint64_t i = 0; !all && i < (count + 7) / 8 && in.ok(); ++i)
    {
        const uint8_t bits = in.byte();
        set += __builtin_popcount(bits);
        for (uint64_t bit = 0; defined && bit < 8 && i * 8 + bit < count; ++bit)
            (*defined)[i * 8 + bit] = bits & (0x80 >> bit);
    }
    in.skip(set * 4);
}

bool readPackInfo(HeaderBytes& in, StreamsInfo& info)
{
    info.packPos = in.number();
    const uint64_t streams = in.count();
    if (!in.afford(streams, StreamCost))
        return false;
    for (uint8_t type = in.byte(); in.ok() && type != End; type = in.byte())
        if (type == Size)
        {
            info.packSizes.clear();
            for (uint64_t i = 0; i < streams && in.ok(); ++i)
            {
                const uint64_t size = in.number();
                if (info.keep)
                    info.packSizes.push_back(size);
            }
        }
        else if (type == Crc)
            skipDigests(in, streams);
        else
            return false;
    return in.ok() && (!info.keep || info.packSizes.size() == streams);
}

bool readFolder(HeaderBytes& in, FolderInfo& folder)
{
    const uint64_t coders = in.count();
    if (coders == 0 || coders > 64 || !in.afford(coders, CoderCost))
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
    info.folderCount = in.count();
    if (in.byte() != 0 || (info.keep && info.folderCount > FolderLimit) || !in.afford(info.folderCount, FolderCost))
        return false;  // folders kept elsewhere: never written
    uint64_t outStreams = 0;
    for (uint64_t i = 0; i < info.folderCount; ++i)
    {
        FolderInfo folder;
        if (!readFolder(in, folder))
            return false;
        outStreams += folder.outStreams;
        if (info.keep)
            info.folders.push_back(std::move(folder));
    }
    if (in.byte() != CodersUnpackSize)
        return false;
    if (info.keep)
        for (FolderInfo& folder : info.folders)
            for (uint64_t i = 0; i < folder.outStreams && in.ok(); ++i)
                folder.unpackSize = in.number();
    else
        for (uint64_t i = 0; i < outStreams && in.ok(); ++i)
            in.number();
    info.folderCrc.assign(info.folderCount, false);
    for (uint8_t type = in.byte(); in.ok() && type != End; type = in.byte())
        if (type == Crc)
            skipDigests(in, info.folderCount, &info.folderCrc);
        else
            return false;
    return in.ok();
}

// The count of files in each folder; their sizes and CRCs are passed over.
bool readSubStreamsInfo(HeaderBytes& in, StreamsInfo& info)
{
    info.filesInFolder.assign(info.folderCount, 1);
    uint8_t type = in.byte();
    if (type == NumUnpackStream)
    {
        for (uint64_t& files : info.filesInFolder)
            files = in.number();
        type = in.byte();
    }
    uint64_t sizes = 0, digests = 0;
    for (uint64_t i = 0; i < info.folderCount && in.ok(); ++i)
    {
        const uint64_t files = info.filesInFolder[i];
        if (!in.afford(files, StreamCost))
            return false;
        sizes += files > 0 ? files - 1 : 0;
        digests += files == 1 && info.folderCrc[i] ? 0 : files;
    }
    if (type == Size)
    {
        for (uint64_t i = 0; i < sizes && in.ok(); ++i)
            in.number();
        type = in.byte();
    }
    if (type == Crc)
    {
        skipDigests(in, digests);
        type = in.byte();
    }
    return in.ok() && type == End;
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
    {
        if (!readSubStreamsInfo(in, info))
            return false;
        type = in.byte();
    }
    else
        info.filesInFolder.assign(info.folderCount, 1);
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

enum class HeaderRead
{
    Read,
    NotRead,   // no 7z, or not as expected
    TooLarge,  // beyond the limit asked for
    Stopped
};

// The header packed with LZMA, as 7-Zip writes it by default, packed and
// unpacked within `limit` bytes; anything else is not unpacked here.
HeaderRead unpackHeader(const SourceFiles& files, const StreamsInfo& info, uint64_t limit,
                        const std::function<bool()>& stopping, std::vector<unsigned char>& header)
{
    static const uint8_t lzma[] = {0x03, 0x01, 0x01};
    if (info.folders.size() != 1 || info.packSizes.size() != 1 || info.folders[0].coders.size() != 1)
        return HeaderRead::NotRead;
    const FolderInfo& folder = info.folders[0];
    const CoderInfo& coder = folder.coders[0];
    const uint64_t packed = info.packSizes[0];
    if (coder.id.size() != sizeof lzma || std::memcmp(coder.id.data(), lzma, sizeof lzma) != 0 || packed == 0 ||
        folder.unpackSize == 0 || info.packPos > uint64_t(files.size()) - SignatureSize ||
        packed > uint64_t(files.size()) - SignatureSize - info.packPos)
        return HeaderRead::NotRead;
    if (packed > limit || folder.unpackSize > limit)
        return HeaderRead::TooLarge;
    std::vector<unsigned char> input(packed);
    if (files.readAt(SignatureSize + info.packPos, reinterpret_cast<char*>(input.data()), packed) !=
        static_cast<ssize_t>(packed))
        return HeaderRead::NotRead;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK)
        return HeaderRead::NotRead;
    std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
        static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
    // Decoding never looks further back than the output: a dictionary as large as that is enough.
    options->dict_size = static_cast<uint32_t>(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(options->dict_size, folder.unpackSize)));
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return HeaderRead::NotRead;
    header.resize(folder.unpackSize);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = header.data();
    lzma_ret result = LZMA_OK;
    // A step at a time, asking whether to stop in between.
    while (result == LZMA_OK && stream.next_out < header.data() + header.size() && stream.avail_in > 0)
    {
        if (stopping())
        {
            lzma_end(&stream);
            return HeaderRead::Stopped;
        }
        stream.avail_out = std::min<size_t>(HeaderLimit, header.data() + header.size() - stream.next_out);
        result = lzma_code(&stream, LZMA_RUN);
    }
    lzma_end(&stream);
    return (result == LZMA_OK || result == LZMA_STREAM_END) && stream.next_out == header.data() + header.size()
               ? HeaderRead::Read
               : HeaderRead::NotRead;
}

// The archive's header, unpacked, when it takes at most `limit` bytes, packed and unpacked.
HeaderRead readHeader(const SourceFiles& files, uint64_t limit, const std::function<bool()>& stopping,
                      std::vector<unsigned char>& header)
{
    static const unsigned char signature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    unsigned char start[SignatureSize];
    if (!files.isOpen() || files.readAt(0, reinterpret_cast<char*>(start), sizeof start) != sizeof start ||
        std::memcmp(start, signature, sizeof signature) != 0)
        return HeaderRead::NotRead;
    uint64_t offset = 0, size = 0;
    uint32_t crc = 0;
    std::memcpy(&offset, start + 12, 8);
    std::memcpy(&size, start + 20, 8);
    std::memcpy(&crc, start + 28, 4);
    const uint64_t total = static_cast<uint64_t>(files.size());
    if (size == 0 || offset > total - SignatureSize || size > total - SignatureSize - offset)
        return HeaderRead::NotRead;
    if (size > limit)
        return HeaderRead::TooLarge;
    header.resize(size);
    if (files.readAt(SignatureSize + offset, reinterpret_cast<char*>(header.data()), size) !=
            static_cast<ssize_t>(size) ||
        crc32(0, header.data(), static_cast<uInt>(size)) != crc)
        return HeaderRead::NotRead;
    if (header[0] != EncodedHeader)
        return HeaderRead::Read;
    HeaderBytes in(header.data() + 1, header.size() - 1);
    StreamsInfo packedHeader;
    std::vector<unsigned char> unpacked;
    if (!readStreamsInfo(in, packedHeader))
        return HeaderRead::NotRead;
    const HeaderRead read = unpackHeader(files, packedHeader, limit, stopping, unpacked);
    header.swap(unpacked);
    return read;
}

// The header's first property after the archive's own properties, which are passed over.
uint8_t afterArchiveProperties(HeaderBytes& in)
{
    uint8_t type = in.byte();
    if (type == ArchiveProperties)
    {
        for (uint8_t property = in.byte(); in.ok() && property != End; property = in.byte())
            in.skip(in.number());
        type = in.byte();
    }
    return type;
}
} // namespace

bool sevenZipFilesStandAlone(const SourceFiles& files, SevenZipLayout& layout)
{
    std::vector<unsigned char> header;
    if (readHeader(files, HeaderLimit, [] { return false; }, header) != HeaderRead::Read)
        return false;
    HeaderBytes in(header.data(), header.size());
    if (in.byte() != Header)
        return false;
    StreamsInfo main;
    if (afterArchiveProperties(in) != MainStreamsInfo || !readStreamsInfo(in, main) || main.folders.size() < 2)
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

SevenZipHeader sevenZipHeaderFits(const SourceFiles& files, uint64_t memory, const std::function<bool()>& stopping)
{
    std::vector<unsigned char> header;
    switch (readHeader(files, memory / HeaderCopies, stopping, header))
    {
    case HeaderRead::Read:
        break;
    case HeaderRead::NotRead:
        return SevenZipHeader::Fits;
    case HeaderRead::TooLarge:
        return SevenZipHeader::TooLarge;
    case HeaderRead::Stopped:
        return SevenZipHeader::Stopped;
    }
    HeaderBytes in(header.data(), header.size(), memory - HeaderCopies * header.size());
    if (in.byte() != Header)
        return SevenZipHeader::Fits;
    uint8_t type = afterArchiveProperties(in);
    StreamsInfo main;
    main.keep = false;
    if (type == MainStreamsInfo && readStreamsInfo(in, main))
        type = in.byte();
    if (type == FilesInfo)
        in.afford(in.number(), FileCost);
    return in.beyondRoom() ? SevenZipHeader::TooLarge : SevenZipHeader::Fits;
}
