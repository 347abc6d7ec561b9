// gzip, lz4 and xz streams decoded by the engine itself, on a thread of
// their own, for libarchive to read as if the file were not compressed.
//
// libarchive's own readers check neither a gzip member's CRC-32 and length
// nor, in a tar, an lz4 frame's content checksum (the tar ends before the
// frame does), so a damaged .tar.gz could unpack as if whole. Decoding here
// checks every member and frame to its end, and runs beside the unpacking;
// xz written in several blocks (xz -T) decodes on several cores, as many as
// a fixed memory allows.
#ifndef QUARVEL_ENGINE_STREAMDECODER_H
#define QUARVEL_ENGINE_STREAMDECODER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <wx/arrstr.h>
#include <wx/string.h>

class GzipInput;
class JoinedFiles;
class RawInflate;
class Lz4Input;
class SourceFiles;
struct XzLayout;
struct z_stream_s;

class StreamDecoder
{
public:
    enum Kind
    {
        Gzip,
        Lz4,
        Xz  // on several threads when its blocks allow
    };
    // Whether `first` starts a stream this class decodes, and which; an lz4
    // file may open with skippable frames, and hold legacy frames (lz4 -l).
    static bool recognise(const wxString& first, Kind& kind);

    // Starts decoding `sources`, joined, as one stream; xz in several blocks
    // on up to `threads` threads (0: one per core).
    StreamDecoder(Kind kind, const wxArrayString& sources, unsigned threads = 0);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // The next decoded block (valid until the next call): its size, 0 at the
    // end of the stream, -1 when it is damaged or cannot be read (problem() says why).
    ssize_t next(const void** block);
    // The reader needs no more: decodes the rest to check the stream to its
    // end; returns what is wrong with it, or an empty text.
    wxString finish();
    wxString problem();
    // Bytes of the sources read so far.
    uint64_t bytesRead() const { return inputRead; }

private:
    // Decoded bytes on their way to the reader.
    struct Chunk
    {
        std::unique_ptr<unsigned char[]> bytes;
        size_t size = 0;
        bool open = false;  // a block's last piece, ending inside a chunk of the stream
    };
    // A part of the stream decoded on its own (an xz block), or the whole stream.
    struct Part
    {
        std::deque<Chunk> chunks;  // decoded, not taken by the reader yet
        bool whole = false;        // decoded to its end and checked
    };

    void run(Kind kind, wxArrayString sources, unsigned threads);
    // The next part to decode, in the stream's order; false when there is none to take.
    bool claim(uint64_t& part);
    // Hands `chunk` of `part` to the reader (or drops it when the reader is
    // done) and leaves an empty one in its place; false when decoding `part` is to stop.
    bool deliver(uint64_t part, Chunk& chunk);
    void finished(uint64_t part);
    void fail(uint64_t part, const wxString& why);
    static Chunk emptyChunk();
    Chunk spareChunk();       // with `lock` held
    void dropReadParts();     // with `lock` held
    void decodeGzip(JoinedFiles& files);
    // The parts of a gzip member; false when decoding is to stop. The CRC-32
    // and size of the member's data are checked against its trailer here.
    bool gzipHeader(GzipInput& input, z_stream_s& z);
    bool gzipBody(GzipInput& input, RawInflate& body, Chunk& chunk, uint32_t& crc, uint64_t& size);
    bool gzipTrailer(GzipInput& input, const RawInflate& body, uint32_t crc, uint64_t size);
    void decodeLz4(JoinedFiles& files);
    // The blocks of a legacy lz4 frame, its magic number read, each decoded
    // through `block`; false when decoding is to stop.
    bool decodeLz4Legacy(Lz4Input& input, std::vector<char>& block, Chunk& chunk);
    void decodeXz(JoinedFiles& input);
    // Decodes the blocks of an xz file side by side; false when they cannot be.
    bool decodeBlocks(const SourceFiles& files, unsigned threads);
    void decodeBlocksInTurn(const XzLayout& layout, const SourceFiles& files);

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Part> parts;    // from `oldest` on
    uint64_t oldest = 0;       // the part the reader takes from
    uint64_t claimed = 0;      // parts given to a decoder so far
    uint64_t partCount = 1;
    uint64_t failedPart = UINT64_MAX;  // the first part in the stream's order found damaged
    size_t buffered = 0;       // bytes in the parts' chunks
    std::vector<Chunk> spare;  // chunks to reuse
    Chunk current;             // the chunk the reader holds
    bool ended = false;        // decoding is over (whole, damaged, or stopped)
    bool discarding = false;   // the reader is done: decode on only to check
    bool stopping = false;     // the extraction stopped: end now
    wxString found;            // what is wrong with `failedPart`
    std::atomic<uint64_t> inputRead{0};
    std::thread worker;
};

#endif
