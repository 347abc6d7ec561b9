// gzip, lz4 and xz streams decoded on threads of their own, checked to their end.
#include "StreamDecoder.h"
#include "LibarchiveInput.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>

#include <wx/intl.h>

namespace
{
// Decoded data is handed over in pieces of 1 MiB, and input is read 256 KiB at a time. With
// BlocksAhead, at most 4 MiB wait in the queue.
const size_t BlockSize = 1 << 20;
const size_t ReadSize = 256 << 10;
// Decoded blocks waiting for the reader: enough to keep both threads busy, little memory.
const size_t BlocksAhead = 4;
// Blocks decoded side by side each hold their whole input and output: xz
// decodes them so only while two of them fit in this, which keeps the job
// below 64 MiB. Bigger blocks (xz -T at its usual levels writes 24 MiB ones)
// are decoded one after the other, in a few MiB.
const uint64_t XzThreadingMemory = 40 << 20;
// No xz stream may need more than this, whatever it claims.
const uint64_t XzMemoryLimit = uint64_t(1) << 30;
// What decoding the first block on a thread of its own takes, as its header
// states (an encoder writing blocks side by side states their sizes), each
// part counted up to `cap`; 0 when it is not stated.
uint64_t xzFirstBlockNeeds(const unsigned char* head, size_t size, uint64_t cap)
{
    lzma_stream_flags flags;
    // More than the stream header is needed, because the byte after it is read next.
    if (size <= LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&flags, head) != LZMA_OK)
        return 0;
    const unsigned char* header = head + LZMA_STREAM_HEADER_SIZE;
    if (header[0] == 0)  // the index: no block at all
        return 0;
    // One more than the most filters a block can have, for the entry that ends the list.
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block = {};
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    // The first byte states the header's length in units of four, less one: a 2 stands for 12
    // bytes. The decoder wants this length, the check and the filter array set before it is
    // called.
    block.header_size = lzma_block_header_size_decode(header[0]);
    // The whole block header must lie within the bytes read before it is decoded, or the decoder
    // would read past them.
    if (LZMA_STREAM_HEADER_SIZE + block.header_size > size || lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
        return 0;
    // Worked out before the filters are freed, as it reads their options, which the header decoder
    // allocated.
    const uint64_t coder = lzma_raw_decoder_memusage(filters);
    lzma_filters_free(filters, nullptr);
    if (block.compressed_size == LZMA_VLI_UNKNOWN || block.uncompressed_size == LZMA_VLI_UNKNOWN ||
        coder == UINT64_MAX)
        return 0;
    // Capping each part keeps the sum from overflowing however large the stated sizes are. A
    // capped part alone is above the caller's limit of half the cap, so the answer stays right. In
    // MiB, 8 for the coder, 3 in and 8 out make 19, within 20; a 24 MiB block is over it by its
    // output alone.
    return std::min(coder, cap) + std::min<uint64_t>(block.compressed_size, cap) +
           std::min<uint64_t>(block.uncompressed_size, cap);
}

// The memory limit and cut short input have texts of their own in decodeXz and do not get here.
const char* xzError(lzma_ret result)
{
    switch (result)
    {
    case LZMA_DATA_ERROR:
        return "corrupt data";
    case LZMA_FORMAT_ERROR:
        return "not xz data";
    case LZMA_OPTIONS_ERROR:
        return "unsupported options";
    default:
        return "error";
    }
}
} // namespace

// The sources read one after the other as one stream of bytes.
class JoinedFiles
{
public:
    JoinedFiles(const wxArrayString& paths, std::atomic<uint64_t>& readSoFar) : files(paths), readSoFar(readSoFar) {}
    // Bytes read, 0 at the end of the last file, -1 on a read error.
    ssize_t read(unsigned char* buffer, size_t size)
    {
        if (!files.isOpen())
            return -1;
        const ssize_t got = files.readAt(at, reinterpret_cast<char*>(buffer), size);
        if (got > 0)
        {
            // The position and the shared count move only when bytes came, so an end or an error
            // leaves both as they were.
            at += got;
            readSoFar += static_cast<uint64_t>(got);
        }
        return got;
    }

private:
    SourceFiles files;
    std::atomic<uint64_t>& readSoFar;
    int64_t at = 0;
};

// `kind` is set only when the answer is true.
bool StreamDecoder::recognise(const wxString& first, Kind& kind)
{
    unsigned char head[4] = {};
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(first.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    static const unsigned char lz4Magic[] = {0x04, 0x22, 0x4d, 0x18};
    static const unsigned char xzMagic[] = {0xfd, '7', 'z', 'X'};
    // A short read is enough here with three bytes; the other two kinds need all four.
    if (got >= 3 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 8)  // deflate, the only gzip method
        kind = Gzip;
    else if (got == 4 && std::memcmp(head, lz4Magic, 4) == 0)
        kind = Lz4;
    else if (got == 4 && std::memcmp(head, xzMagic, 4) == 0)
        kind = Xz;
    else
        return false;
    return true;
}

// The thread may run before the constructor's body is reached, so whatever run uses must be
// initialised before `worker`, which means declared before it in the class.
StreamDecoder::StreamDecoder(Kind kind, const wxArrayString& sources)
    : worker(&StreamDecoder::run, this, kind, sources)
{
}

StreamDecoder::~StreamDecoder()
{
    {
        // Set under the lock, so a deliver that has just tested its condition can not miss the
        // wake-up and wait for ever, with the join below waiting for it.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

// Gives the next block's size, 0 at the end or -1 after a failure. `*block` stays valid until the
// next call, which replaces `current`.
ssize_t StreamDecoder::next(const void** block)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return !ready.empty() || ended; });
    // Blocks decoded before a failure are still handed out; the failure is told once the queue is
    // empty.
    if (ready.empty())
        return found.empty() ? 0 : -1;
    current = std::move(ready.front());
    ready.pop_front();
    // Taking a block made room, which a waiting deliver needs to hear of.
    changed.notify_all();
    *block = current.data();
    return static_cast<ssize_t>(current.size());
}

wxString StreamDecoder::finish()
{
    std::unique_lock<std::mutex> guard(lock);
    // The rest is still decoded but thrown away, so the checksums at the end of the stream are
    // checked even when the reader stopped early. Clearing the queue and waking the worker frees a
    // deliver that waits for room.
    discarding = true;
    ready.clear();
    changed.notify_all();
    changed.wait(guard, [this] { return ended; });
    return found;
}

// Does not wait: while decoding goes on, an empty text only means that nothing has been found so
// far.
wxString StreamDecoder::problem()
{
    std::lock_guard<std::mutex> guard(lock);
    return found;
}

void StreamDecoder::fail(const wxString& why)
{
    std::lock_guard<std::mutex> guard(lock);
    // The first reason is kept, later ones are dropped.
    if (found.empty())
        found = why;
}

// Waits while the queue is full, which keeps decoding from running ahead of the reader. False
// means the decoder is being destroyed and the caller must stop; after true, `block` is empty and
// can be filled again.
bool StreamDecoder::deliver(std::vector<unsigned char>& block)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return ready.size() < BlocksAhead || discarding || stopping; });
    if (stopping)
        return false;
    // An empty block is not queued, since next would return its size, 0, which the reader takes
    // for the end.
    if (!discarding && !block.empty())
    {
        ready.push_back(std::move(block));
        changed.notify_all();
    }
    // A moved-from vector has no promised content, and a discarded block still has its bytes; both
    // must start again from empty.
    block.clear();
    return true;
}

void StreamDecoder::run(Kind kind, wxArrayString sources)
{
    JoinedFiles input(sources, inputRead);
    if (kind == Gzip)
        decodeGzip(input);
    else if (kind == Lz4)
        decodeLz4(input);
    else
        decodeXz(input);
    std::lock_guard<std::mutex> guard(lock);
    // Set after the decoder has returned, so by then the last block is queued and any failure is
    // noted. Both next and finish rely on this to stop waiting.
    ended = true;
    changed.notify_all();
}

void StreamDecoder::decodeGzip(JoinedFiles& input)
{
    std::vector<unsigned char> in(ReadSize), block;
    z_stream z = {};
    // 15 is the largest window, and adding 16 makes zlib take gzip data only and check each
    // member's CRC-32 and length itself; a mismatch comes back as Z_DATA_ERROR.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return fail(_("the compressed data cannot be decoded"));
    bool atEnd = false;
    for (;;)
    {
        if (z.avail_in == 0 && !atEnd)
        {
            const ssize_t got = input.read(in.data(), in.size());
            if (got < 0)
                return inflateEnd(&z), fail(_("the compressed data cannot be read"));
            atEnd = got == 0;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        // Output is added to what the block already holds. With 300000 bytes in it, 748576 are
        // offered; if inflate leaves 48576 of them unused, the block is cut to 1000000 and filled
        // further in the next round.
        const size_t before = block.size();
        block.resize(BlockSize);
        z.next_out = block.data() + before;
        z.avail_out = static_cast<uInt>(BlockSize - before);
        const int result = inflate(&z, Z_NO_FLUSH);
        block.resize(BlockSize - z.avail_out);
        // A block goes out when it is full or its member ends, so the last part of a member is not
        // held back.
        if ((block.size() == BlockSize || result == Z_STREAM_END) && !deliver(block))
            break;
        if (result == Z_STREAM_END)
        {
            // Members may follow one another; anything else after a member is ignored, as gzip does.
            if (z.avail_in == 0 && !atEnd)
            {
                const ssize_t got = input.read(in.data(), in.size());
                atEnd = got <= 0;
                z.next_in = in.data();
                z.avail_in = got > 0 ? static_cast<uInt>(got) : 0;
            }
            if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b)
                break;
            // Starts the next member with fresh checksums, keeping the window settings and the
            // input not yet used.
            inflateReset(&z);
        }
        else if (result == Z_DATA_ERROR)
        {
            fail(wxString::Format(_("the compressed data is damaged (%s)"), z.msg ? z.msg : ""));
            break;
        }
        else if (result == Z_BUF_ERROR && z.avail_in == 0 && atEnd)
        {
            // No progress is possible and no input is left, yet the member has not ended. The same
            // result with input still to come is no failure, and the loop goes on.
            fail(_("the compressed data is cut short"));
            break;
        }
        else if (result != Z_OK && result != Z_BUF_ERROR)
        {
            fail(_("the compressed data cannot be decoded"));
            break;
        }
    }
    inflateEnd(&z);
}

void StreamDecoder::decodeLz4(JoinedFiles& input)
{
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
        return fail(_("the compressed data cannot be decoded"));
    std::vector<unsigned char> in(ReadSize), block;
    // Starting at 1 makes a source without any bytes count as cut short.
    size_t expected = 1;  // bytes the decoder still wants: 0 at the end of a frame
    bool going = true;
    ssize_t got = 0;
    while (going && (got = input.read(in.data(), in.size())) > 0)
    {
        size_t used = 0;
        while (going && used < static_cast<size_t>(got))
        {
            const size_t before = block.size();
            block.resize(BlockSize);
            size_t inSize = static_cast<size_t>(got) - used, outSize = BlockSize - before;
            // On return inSize holds the bytes used and outSize the bytes written, so the rest of
            // the input is offered again in the next round.
            expected = LZ4F_decompress(context, block.data() + before, &outSize, in.data() + used, &inSize, nullptr);
            block.resize(before + outSize);
            used += inSize;
            if (LZ4F_isError(expected))
            {
                fail(wxString::Format(_("the compressed data is damaged (%s)"), LZ4F_getErrorName(expected)));
                going = false;
            }
            else if (block.size() == BlockSize)
                going = deliver(block);
        }
    }
    // When `going` is false, the failure is already noted or the decoder is being destroyed, and
    // nothing more is to be told or delivered. Otherwise the last block, usually not full, still
    // has to go out.
    if (going && got < 0)
        fail(_("the compressed data cannot be read"));
    else if (going && expected != 0)
        fail(_("the compressed data is cut short"));
    else if (going)
        deliver(block);
    LZ4F_freeDecompressionContext(context);
}

void StreamDecoder::decodeXz(JoinedFiles& input)
{
    std::vector<unsigned char> in(ReadSize), block;
    // Read before a decoder is chosen, because the choice depends on the first block's header. The
    // same bytes are then given to the decoder as its first input.
    const ssize_t first = input.read(in.data(), in.size());
    if (first < 0)
        return fail(_("the compressed data cannot be read"));
    const uint64_t blockNeeds = xzFirstBlockNeeds(in.data(), static_cast<size_t>(first), XzThreadingMemory);
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_ret started;
    // Half the limit, 20 MiB, is the most one block may need if two are to fit. A 0, for sizes not
    // stated, also takes the decoder that works block after block.
    if (blockNeeds > 0 && blockNeeds <= XzThreadingMemory / 2)
    {
        lzma_mt options = {};
        // Streams may follow one another. With this flag the decoder reports the end only after it
        // is given LZMA_FINISH, so `action` must change when the input ends.
        options.flags = LZMA_CONCATENATED;
        // hardware_concurrency may return 0 when it can not tell, and the decoder needs at least
        // one thread.
        options.threads = std::max(1u, std::thread::hardware_concurrency());
        // Going over the first limit makes the decoder use fewer threads or none; going over the
        // second makes it fail with LZMA_MEMLIMIT_ERROR.
        options.memlimit_threading = XzThreadingMemory;
        options.memlimit_stop = XzMemoryLimit;
        started = lzma_stream_decoder_mt(&z, &options);
    }
    else
        started = lzma_stream_decoder(&z, XzMemoryLimit, LZMA_CONCATENATED);
    if (started != LZMA_OK)
        return fail(_("the compressed data cannot be decoded"));
    z.next_in = in.data();
    z.avail_in = static_cast<size_t>(first);
    lzma_action action = first == 0 ? LZMA_FINISH : LZMA_RUN;
    for (;;)
    {
        if (z.avail_in == 0 && action == LZMA_RUN)
        {
            const ssize_t got = input.read(in.data(), in.size());
            if (got < 0)
            {
                fail(_("the compressed data cannot be read"));
                break;
            }
            // Once the input has ended, `action` stays LZMA_FINISH, and the test above keeps the
            // source from being read again.
            action = got == 0 ? LZMA_FINISH : LZMA_RUN;
            z.next_in = in.data();
            z.avail_in = static_cast<size_t>(got);
        }
        const size_t before = block.size();
        block.resize(BlockSize);
        z.next_out = block.data() + before;
        z.avail_out = BlockSize - before;
        const lzma_ret result = lzma_code(&z, action);
        block.resize(BlockSize - z.avail_out);
        if ((block.size() == BlockSize || result == LZMA_STREAM_END) && !deliver(block))
            break;
        if (result == LZMA_STREAM_END)
            break;
        if (result == LZMA_MEMLIMIT_ERROR)
        {
            fail(_("the compressed data needs more memory than it may have"));
            break;
        }
        // lzma_code gives this when repeated calls get nowhere. Each round offers free output and
        // new input while there is some, so what is missing is the rest of the stream.
        if (result == LZMA_BUF_ERROR)
        {
            fail(_("the compressed data is cut short"));
            break;
        }
        if (result != LZMA_OK)
        {
            fail(wxString::Format(_("the compressed data is damaged (%s)"), xzError(result)));
            break;
        }
    }
    // Every way out of the loop comes here, so the decoder's memory and any threads it started are
    // released after a failure too.
    lzma_end(&z);
}
