// gzip, lz4 and xz streams decoded on threads of their own, checked to their end.
#include "engine/streams/StreamDecoder.h"
#include "engine/RawInflate.h"
#include "engine/libarchive/LibarchiveInput.h"
#include "engine/streams/XzBlocks.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>

#include <wx/intl.h>

#include "sfv/wxSFV.h"

namespace
{
const size_t ChunkSize = 1 << 20;
const size_t ReadSize = 256 << 10;
// Decoded chunks waiting for the reader: enough to keep both threads busy, little memory.
const size_t ChunksAhead = 4;
// No xz stream decoded as one may need more than this, whatever it claims.
const uint64_t XzMemoryLimit = uint64_t(1) << 30;
// xz blocks decoded side by side: their decoders, buffers included, hold at
// most `DecoderMemory` together (two for xz's usual 8 MiB window); one ahead
// of the reader's block hands on a chunk only while all blocks together hold
// less than `BufferedAhead`; at most `PartsAhead` blocks are taken before the
// reader reaches them. Blocks needing more memory are decoded as one stream.
// The decoders start their blocks one after another, so that the younger of
// two has about half its block decoded when the older ends: half of the
// 24 MiB blocks xz -T writes at its usual level, and room for the chunks the
// reader has not taken yet.
const uint64_t DecoderMemory = 20 << 20;
const size_t BufferedAhead = 16 << 20;
const uint64_t PartsAhead = 64;
const size_t MaxBlocks = 1 << 16;
const uint64_t NoPart = UINT64_MAX;
} // namespace

// The sources read one after the other as one stream of bytes.
class JoinedFiles
{
public:
    JoinedFiles(const wxArrayString& paths, std::atomic<uint64_t>& readSoFar) : files(paths), readSoFar(readSoFar) {}
    const SourceFiles& sources() const { return files; }
    // Bytes read, 0 at the end of the last file, -1 on a read error.
    ssize_t read(unsigned char* buffer, size_t size)
    {
        if (!files.isOpen())
            return -1;
        const ssize_t got = files.readAt(at, reinterpret_cast<char*>(buffer), size);
        if (got > 0)
        {
            at += got;
            readSoFar += static_cast<uint64_t>(got);
        }
        return got;
    }
    int64_t offset() const { return at; }
    // Reads again from `to`, an offset read before.
    void rewind(int64_t to)
    {
        readSoFar -= static_cast<uint64_t>(at - to);
        at = to;
    }

private:
    SourceFiles files;
    std::atomic<uint64_t>& readSoFar;
    int64_t at = 0;
};

namespace
{
// The magic numbers that start lz4 frames, as little-endian words.
const uint32_t Lz4FrameMagic = 0x184D2204;
const uint32_t Lz4LegacyMagic = 0x184C2102;
const uint32_t Lz4SkippableMask = 0xFFFFFFF0, Lz4SkippableMagic = 0x184D2A50;
// A legacy frame's blocks each hold this much, the last one less.
const int Lz4LegacyBlock = 8 << 20;
// Skippable frames looked past for the frame that tells what a file is.
const int SkippableFramesLookedPast = 16;

uint32_t littleEndian32(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

bool startsLz4Frame(uint32_t magic)
{
    return magic == Lz4FrameMagic || magic == Lz4LegacyMagic || (magic & Lz4SkippableMask) == Lz4SkippableMagic;
}
} // namespace

bool StreamDecoder::recognise(const wxString& first, Kind& kind)
{
    unsigned char head[8] = {};
    const int fd = ::open(first.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    // Skippable frames hold no data, and zstd uses the same ones: the frame after them tells.
    off_t at = 0;
    for (int skipped = 0; got == sizeof head && skipped < SkippableFramesLookedPast &&
                          (littleEndian32(head) & Lz4SkippableMask) == Lz4SkippableMagic;
         ++skipped)
    {
        at += 8 + off_t(littleEndian32(head + 4));
        got = ::pread(fd, head, sizeof head, at);
    }
    ::close(fd);
    static const unsigned char xzMagic[] = {0xfd, '7', 'z', 'X'};
    if (at == 0 && got >= 3 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 8)  // deflate, the only gzip method
        kind = Gzip;
    else if (got >= 4 && (littleEndian32(head) == Lz4FrameMagic || littleEndian32(head) == Lz4LegacyMagic))
        kind = Lz4;
    else if (at == 0 && got >= 4 && std::memcmp(head, xzMagic, 4) == 0)
        kind = Xz;
    else
        return false;
    return true;
}

StreamDecoder::StreamDecoder(Kind kind, const wxArrayString& sources, unsigned threads)
    : worker(&StreamDecoder::run, this, kind, sources, threads)
{
}

StreamDecoder::~StreamDecoder()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

ssize_t StreamDecoder::next(const void** block)
{
    std::unique_lock<std::mutex> guard(lock);
    if (current.bytes)
        spare.push_back(std::move(current));
    // A block's last piece that ends inside a chunk of the stream waits for
    // the pieces that complete it: the reader gets the chunks of the stream
    // decoded as one, and none of them when the block after is damaged.
    Chunk joined;
    for (;;)
    {
        dropReadParts();
        if (!parts.empty() && !parts.front().chunks.empty())
        {
            Chunk piece = std::move(parts.front().chunks.front());
            parts.front().chunks.pop_front();
            buffered -= piece.size;
            changed.notify_all();
            if (!joined.bytes && !piece.open)
            {
                current = std::move(piece);
                break;
            }
            if (!joined.bytes)
                joined = spareChunk();
            std::memcpy(joined.bytes.get() + joined.size, piece.bytes.get(), piece.size);
            joined.size += piece.size;
            const bool complete = !piece.open;
            spare.push_back(std::move(piece));
            if (complete)
            {
                current = std::move(joined);
                break;
            }
            continue;
        }
        if (oldest == failedPart)
            return -1;
        if (oldest >= partCount && joined.bytes)
        {
            current = std::move(joined);
            break;
        }
        if (oldest >= partCount)
            return 0;
        if (ended)  // stopped before the end
            return found.empty() ? 0 : -1;
        changed.wait(guard);
    }
    *block = current.bytes.get();
    return static_cast<ssize_t>(current.size);
}

wxString StreamDecoder::finish()
{
    std::unique_lock<std::mutex> guard(lock);
    discarding = true;
    for (Part& part : parts)
        for (Chunk& chunk : part.chunks)
            spare.push_back(std::move(chunk));
    for (Part& part : parts)
        part.chunks.clear();
    buffered = 0;
    dropReadParts();
    changed.notify_all();
    changed.wait(guard, [this] { return ended; });
    return found;
}

wxString StreamDecoder::problem()
{
    std::lock_guard<std::mutex> guard(lock);
    return found;
}

void StreamDecoder::dropReadParts()
{
    while (!parts.empty() && parts.front().whole && parts.front().chunks.empty())
    {
        parts.pop_front();
        ++oldest;
        changed.notify_all();
    }
}

StreamDecoder::Chunk StreamDecoder::emptyChunk()
{
    return Chunk{std::unique_ptr<unsigned char[]>(new unsigned char[ChunkSize]), 0};
}

StreamDecoder::Chunk StreamDecoder::spareChunk()
{
    if (spare.empty())
        return emptyChunk();
    Chunk chunk = std::move(spare.back());
    spare.pop_back();
    chunk.size = 0;
    chunk.open = false;
    return chunk;
}

bool StreamDecoder::claim(uint64_t& part)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] {
        return stopping || claimed >= partCount || failedPart != NoPart || claimed < oldest + PartsAhead;
    });
    if (stopping || claimed >= partCount || failedPart != NoPart)
        return false;
    part = claimed++;
    parts.emplace_back();
    return true;
}

void StreamDecoder::fail(uint64_t part, const wxString& why)
{
    std::lock_guard<std::mutex> guard(lock);
    if (part < failedPart)
    {
        failedPart = part;
        found = why;
        changed.notify_all();
    }
}

void StreamDecoder::finished(uint64_t part)
{
    std::lock_guard<std::mutex> guard(lock);
    if (part != failedPart && part >= oldest)
    {
        parts[part - oldest].whole = true;
        dropReadParts();
        changed.notify_all();
    }
}

bool StreamDecoder::deliver(uint64_t part, Chunk& chunk)
{
    std::unique_lock<std::mutex> guard(lock);
    // The part being read waits only for the reader; the ones after it, for
    // the room the buffered bytes leave. The reader takes from the first, so
    // that room always comes back.
    changed.wait(guard, [&] {
        return stopping || discarding || failedPart < part ||
               (part == oldest ? parts.front().chunks.size() < ChunksAhead : buffered < BufferedAhead);
    });
    if (stopping || failedPart < part)
        return false;
    if (!discarding && chunk.size > 0)
    {
        buffered += chunk.size;
        parts[part - oldest].chunks.push_back(std::move(chunk));
        changed.notify_all();
        chunk = spareChunk();
    }
    chunk.size = 0;
    chunk.open = false;
    return true;
}

void StreamDecoder::run(Kind kind, wxArrayString sources, unsigned threads)
{
    JoinedFiles input(sources, inputRead);
    if (kind != Xz || !decodeBlocks(input.sources(), threads))
    {
        uint64_t part = 0;
        if (claim(part))
        {
            if (kind == Gzip)
                decodeGzip(input);
            else if (kind == Lz4)
                decodeLz4(input);
            else
                decodeXz(input);
            finished(part);
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    ended = true;
    changed.notify_all();
}

namespace
{
enum class AfterMember
{
    Member,      // another member starts at `next`
    End,         // nothing follows but zeros (padding some writers add)
    Damaged,     // anything else: a member whose header is damaged, or garbage
    Unreadable
};

// What follows a gzip member; `next` and `left` are what is read of the
// input and not decoded yet, refilled from `input` as needed.
AfterMember afterMember(JoinedFiles& input, std::vector<unsigned char>& in, Bytef*& next, uInt& left, bool& atEnd)
{
    // A member's first two bytes may lie in two reads.
    if (left == 1 && !atEnd)
    {
        in[0] = next[0];
        const ssize_t got = input.read(in.data() + 1, in.size() - 1);
        if (got < 0)
            return AfterMember::Unreadable;
        atEnd = got == 0;
        next = in.data();
        left = static_cast<uInt>(got + 1);
    }
    bool atMember = true;  // no padding seen yet
    for (;;)
    {
        if (left == 0 && !atEnd)
        {
            const ssize_t got = input.read(in.data(), in.size());
            if (got < 0)
                return AfterMember::Unreadable;
            atEnd = got == 0;
            next = in.data();
            left = static_cast<uInt>(got);
            continue;
        }
        if (atMember && left >= 2 && next[0] == 0x1f && next[1] == 0x8b)
            return AfterMember::Member;
        atMember = false;
        // Not a member: what is left must be zeros, to the end.
        while (left > 0 && *next == 0)
            ++next, --left;
        if (left > 0)
            return AfterMember::Damaged;
        if (atEnd)
            return AfterMember::End;
    }
}
} // namespace

// The input of the gzip decoder: what is read and not decoded yet.
class GzipInput
{
public:
    explicit GzipInput(JoinedFiles& files) : files(files), in(ReadSize) {}
    // Reads on once all is used; false on a read error.
    bool refill()
    {
        if (left > 0 || atEnd)
            return true;
        const ssize_t got = files.read(in.data(), in.size());
        if (got < 0)
            return false;
        atEnd = got == 0;
        next = in.data();
        left = static_cast<uInt>(got);
        return true;
    }
    bool exhausted() const { return left == 0 && atEnd; }

    JoinedFiles& files;
    std::vector<unsigned char> in;
    Bytef* next = nullptr;
    uInt left = 0;
    bool atEnd = false;
};

void StreamDecoder::decodeGzip(JoinedFiles& files)
{
    GzipInput input(files);
    Chunk chunk = emptyChunk();
    // zlib reads each member's header (and checks it, as it did the whole
    // member before igzip); igzip and the checks below do the rest.
    z_stream header = {};
    if (inflateInit2(&header, 15 + 16) != Z_OK)
        return fail(0, _("the compressed data cannot be decoded"));
    RawInflate body;
    for (;;)
    {
        uint32_t crc = 0;
        uint64_t size = 0;
        if (!gzipHeader(input, header) || !gzipBody(input, body, chunk, crc, size) ||
            !gzipTrailer(input, body, crc, size))
            break;
        const AfterMember after = afterMember(files, input.in, input.next, input.left, input.atEnd);
        if (after == AfterMember::End)
            break;
        if (after != AfterMember::Member)
        {
            fail(0, after == AfterMember::Unreadable ? _("the compressed data cannot be read")
                                                     : _("the data after the last member is damaged"));
            break;
        }
        inflateReset(&header);
    }
    inflateEnd(&header);
}

bool StreamDecoder::gzipHeader(GzipInput& input, z_stream_s& z)
{
    for (;;)
    {
        if (!input.refill())
            return fail(0, _("the compressed data cannot be read")), false;
        if (input.exhausted())
            return fail(0, _("the compressed data is cut short")), false;
        unsigned char none[1];
        z.next_in = input.next;
        z.avail_in = input.left;
        z.next_out = none;
        z.avail_out = sizeof none;
        // Z_BLOCK stops right after the header, at the first byte of the deflate data.
        const int result = inflate(&z, Z_BLOCK);
        input.next = z.next_in;
        input.left = z.avail_in;
        if (result == Z_DATA_ERROR)
            return fail(0, wxString::Format(_("the compressed data is damaged (%s)"), z.msg ? z.msg : "")), false;
        if (result != Z_OK && result != Z_BUF_ERROR)
            return fail(0, _("the compressed data cannot be decoded")), false;
        if (z.data_type & 128)
            return true;
    }
}

bool StreamDecoder::gzipBody(GzipInput& input, RawInflate& body, Chunk& chunk, uint32_t& crc, uint64_t& size)
{
    const int64_t start = input.files.offset() - input.left;
    body.start();
    body.give(input.next, input.left);
    for (;;)
    {
        size_t produced = 0;
        const RawInflate::Status status =
            body.decode(chunk.bytes.get() + chunk.size, ChunkSize - chunk.size, produced);
        crc = crc32_fast(chunk.bytes.get() + chunk.size, produced, crc);
        chunk.size += produced;
        size += produced;
        if ((chunk.size == ChunkSize || status == RawInflate::End) && !deliver(0, chunk))
            return false;
        if (status == RawInflate::Damaged)
            return fail(0, body.problem()), false;
        if (status == RawInflate::End)
        {
            input.next = const_cast<Bytef*>(body.rest());
            input.left = static_cast<uInt>(body.restSize());
            return true;
        }
        if (status == RawInflate::Output)
            continue;
        if (status == RawInflate::Rewind)
        {
            input.files.rewind(start);
            input.atEnd = false;
        }
        input.left = 0;
        if (!input.refill())
            return fail(0, _("the compressed data cannot be read")), false;
        if (input.exhausted())
            return fail(0, _("the compressed data is cut short")), false;
        body.give(input.next, input.left);
    }
}

bool StreamDecoder::gzipTrailer(GzipInput& input, const RawInflate& body, uint32_t crc, uint64_t size)
{
    // The CRC-32 and the length (modulo 2^32) of the member's data.
    unsigned char trailer[8];
    const unsigned char* kept;
    size_t got = std::min(body.kept(kept), sizeof trailer);
    std::memcpy(trailer, kept, got);
    while (got < sizeof trailer)
    {
        if (!input.refill())
            return fail(0, _("the compressed data cannot be read")), false;
        if (input.exhausted())
            return fail(0, _("the compressed data is cut short")), false;
        const size_t piece = std::min<size_t>(sizeof trailer - got, input.left);
        std::memcpy(trailer + got, input.next, piece);
        got += piece;
        input.next += piece;
        input.left -= static_cast<uInt>(piece);
    }
    if (littleEndian32(trailer) != crc)
        return fail(0, wxString::Format(_("the compressed data is damaged (%s)"), "incorrect data check")), false;
    if (littleEndian32(trailer + 4) != static_cast<uint32_t>(size))
        return fail(0, wxString::Format(_("the compressed data is damaged (%s)"), "incorrect length check")), false;
    return true;
}

// The input of the lz4 decoder: read in pieces, with what is not used yet kept in front.
class Lz4Input
{
public:
    explicit Lz4Input(JoinedFiles& files) : files(files), buffer(ReadSize) {}
    // At least `wanted` bytes at hand, fewer only at the end of the input; false on a read error.
    bool fill(size_t wanted)
    {
        if (end - at >= wanted)
            return true;
        std::memmove(buffer.data(), buffer.data() + at, end - at);
        end -= at;
        at = 0;
        if (buffer.size() < wanted)
            buffer.resize(wanted);
        while (end < wanted && !atEnd)
        {
            const ssize_t got = files.read(buffer.data() + end, buffer.size() - end);
            if (got < 0)
                return false;
            atEnd = got == 0;
            end += static_cast<size_t>(got);
        }
        return true;
    }
    const unsigned char* data() const { return buffer.data() + at; }
    size_t available() const { return end - at; }
    void use(size_t size) { at += size; }

private:
    JoinedFiles& files;
    std::vector<unsigned char> buffer;
    size_t at = 0, end = 0;
    bool atEnd = false;
};

void StreamDecoder::decodeLz4(JoinedFiles& files)
{
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
        return fail(0, _("the compressed data cannot be decoded"));
    Lz4Input input(files);
    Chunk chunk = emptyChunk();
    std::vector<char> legacyBlock;
    bool going = true;
    bool inFrame = false;  // the library holds part of a frame
    while (going)
    {
        // Between frames a magic number is read whole, to tell a legacy frame.
        if (!input.fill(inFrame ? 1 : 4))
        {
            fail(0, _("the compressed data cannot be read"));
            going = false;
        }
        else if (input.available() == 0)
        {
            if (inFrame)
                fail(0, _("the compressed data is cut short"));
            break;
        }
        else if (!inFrame && input.available() >= 4 && littleEndian32(input.data()) == Lz4LegacyMagic)
        {
            input.use(4);
            legacyBlock.resize(Lz4LegacyBlock);
            going = decodeLz4Legacy(input, legacyBlock, chunk);
        }
        else
        {
            // Standard and skippable frames are the library's.
            size_t inSize = input.available(), outSize = ChunkSize - chunk.size;
            const size_t expected =
                LZ4F_decompress(context, chunk.bytes.get() + chunk.size, &outSize, input.data(), &inSize, nullptr);
            input.use(inSize);
            chunk.size += outSize;
            inFrame = expected != 0;
            if (LZ4F_isError(expected))
            {
                fail(0, wxString::Format(_("the compressed data is damaged (%s)"), LZ4F_getErrorName(expected)));
                going = false;
            }
            else if (chunk.size == ChunkSize)
                going = deliver(0, chunk);
        }
    }
    if (going)
        deliver(0, chunk);
    LZ4F_freeDecompressionContext(context);
}

bool StreamDecoder::decodeLz4Legacy(Lz4Input& input, std::vector<char>& block, Chunk& chunk)
{
    // No end mark: the frame ends with the input, or where another frame starts.
    for (;;)
    {
        if (!input.fill(4))
            return fail(0, _("the compressed data cannot be read")), false;
        if (input.available() == 0 || (input.available() >= 4 && startsLz4Frame(littleEndian32(input.data()))))
            return true;
        if (input.available() < 4)
            return fail(0, _("the compressed data is cut short")), false;
        const uint32_t packed = littleEndian32(input.data());
        if (packed == 0 || packed > static_cast<uint32_t>(LZ4_compressBound(Lz4LegacyBlock)))
            return fail(0, _("the data after the last frame is damaged")), false;
        input.use(4);
        if (!input.fill(packed))
            return fail(0, _("the compressed data cannot be read")), false;
        if (input.available() < packed)
            return fail(0, _("the compressed data is cut short")), false;
        const int size = LZ4_decompress_safe(reinterpret_cast<const char*>(input.data()), block.data(),
                                             static_cast<int>(packed), Lz4LegacyBlock);
        input.use(packed);
        if (size < 0)
            return fail(0, _("the compressed data is damaged")), false;
        for (int done = 0; done < size;)
        {
            const size_t piece = std::min<size_t>(ChunkSize - chunk.size, static_cast<size_t>(size - done));
            std::memcpy(chunk.bytes.get() + chunk.size, block.data() + done, piece);
            chunk.size += piece;
            done += static_cast<int>(piece);
            if (chunk.size == ChunkSize && !deliver(0, chunk))
                return false;
        }
    }
}

void StreamDecoder::decodeXz(JoinedFiles& input)
{
    std::vector<unsigned char> in(ReadSize);
    Chunk chunk = emptyChunk();
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, XzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
        return fail(0, _("the compressed data cannot be decoded"));
    lzma_action action = LZMA_RUN;
    for (;;)
    {
        if (z.avail_in == 0 && action == LZMA_RUN)
        {
            const ssize_t got = input.read(in.data(), in.size());
            if (got < 0)
            {
                fail(0, _("the compressed data cannot be read"));
                break;
            }
            action = got == 0 ? LZMA_FINISH : LZMA_RUN;
            z.next_in = in.data();
            z.avail_in = static_cast<size_t>(got);
        }
        z.next_out = chunk.bytes.get() + chunk.size;
        z.avail_out = ChunkSize - chunk.size;
        const lzma_ret result = lzma_code(&z, action);
        chunk.size = ChunkSize - z.avail_out;
        if ((chunk.size == ChunkSize || result == LZMA_STREAM_END) && !deliver(0, chunk))
            break;
        if (result == LZMA_STREAM_END)
            break;
        if (result != LZMA_OK)
        {
            fail(0, xzFailure(result));
            break;
        }
    }
    lzma_end(&z);
}

bool StreamDecoder::decodeBlocks(const SourceFiles& files, unsigned threads)
{
    const unsigned cores = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    XzLayout layout;
    if (cores < 2 || !readXzLayout(files, MaxBlocks, layout) || layout.blocks.size() < 2)
        return false;
    const uint64_t each = layout.decoderMemory + ReadSize + ChunkSize;
    const unsigned count =
        static_cast<unsigned>(std::min<uint64_t>({cores, DecoderMemory / each, layout.blocks.size()}));
    if (count < 2)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        partCount = layout.blocks.size();
    }
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < count; ++i)
        helpers.emplace_back(&StreamDecoder::decodeBlocksInTurn, this, std::cref(layout), std::cref(files));
    decodeBlocksInTurn(layout, files);
    for (std::thread& helper : helpers)
        helper.join();
    inputRead += layout.framing;
    return true;
}

void StreamDecoder::decodeBlocksInTurn(const XzLayout& layout, const SourceFiles& files)
{
    XzBlockDecoder decoder(files, inputRead);
    Chunk chunk = emptyChunk();
    uint64_t part = 0;
    while (claim(part))
    {
        const XzBlock& block = layout.blocks[part];
        wxString why;
        bool done = false, going = decoder.start(block, layout.decoderMemory, why);
        // Chunks end where the stream decoded as one would end them, a whole
        // number of chunks from its start; the block's last piece short of
        // such an end is completed by the next block's first.
        size_t end = ChunkSize - static_cast<size_t>(block.unpackedAt % ChunkSize);
        while (going && !done)
        {
            chunk.size += decoder.decode(chunk.bytes.get() + chunk.size, end - chunk.size, done, why);
            // A full chunk goes on even when the block fails right after it;
            // a damaged block's last piece is dropped, as the stream decoded
            // as one drops it.
            if (chunk.size == end || done)
            {
                chunk.open = chunk.size < end && part + 1 < layout.blocks.size();
                going = deliver(part, chunk);
                end = ChunkSize;
            }
            going = going && why.empty();
        }
        chunk.size = 0;
        if (done && going)
            finished(part);
        else if (!why.empty())
            fail(part, why);
    }
}
