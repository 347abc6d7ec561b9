// gzip, lz4 and xz streams decoded by the engine itself, on a thread of
// their own, for libarchive to read as if the file were not compressed.
//
// libarchive's own readers check neither a gzip member's CRC-32 and length
// nor, in a tar, an lz4 frame's content checksum (the tar ends before the
// frame does), so a damaged .tar.gz could unpack as if whole. Decoding here
// checks every member and frame to its end, and runs beside the unpacking;
// xz written in several blocks (xz -T) decodes on every core.
#ifndef QUARVEL_ENGINE_STREAMDECODER_H
#define QUARVEL_ENGINE_STREAMDECODER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <wx/arrstr.h>
#include <wx/string.h>

class StreamDecoder
{
public:
    enum Kind
    {
        Gzip,
        Lz4,
        Xz  // on several threads when its blocks allow
    };
    // Whether `first` starts a stream this class decodes, and which.
    static bool recognise(const wxString& first, Kind& kind);

    // Starts decoding `sources`, joined, as one stream.
    StreamDecoder(Kind kind, const wxArrayString& sources);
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
    void run(Kind kind, wxArrayString sources);
    // Hands a full block to the reader; false when decoding is to stop.
    bool deliver(std::vector<unsigned char>& block);
    void decodeGzip(class JoinedFiles& input);
    void decodeLz4(class JoinedFiles& input);
    void decodeXz(class JoinedFiles& input);
    void fail(const wxString& why);

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<unsigned char>> ready;
    std::vector<unsigned char> current;  // the block the reader holds
    bool ended = false;      // decoding is over (whole, damaged, or stopped)
    bool discarding = false; // the reader is done: decode on only to check
    bool stopping = false;   // the extraction stopped: end now
    wxString found;
    std::atomic<uint64_t> inputRead{0};
    std::thread worker;
};

#endif
