// Raw deflate streams decoded with ISA-L's igzip, and with zlib where igzip refuses a stream.
#ifndef QUARVEL_ENGINE_RAWINFLATE_H
#define QUARVEL_ENGINE_RAWINFLATE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include <wx/string.h>

struct inflate_state;
struct z_stream_s;

// igzip is several times faster than zlib, but its errors are not zlib's: a
// stream igzip refuses is decoded again from its start by zlib, which then
// has the last word, as it had before igzip. The bytes igzip produced before
// it stopped are not produced again; the caller's CRC-32 of all the bytes
// tells whether the two agree. The caller checks size and CRC-32 itself:
// neither decoder's success is taken as proof of whole data.
class RawInflate
{
public:
    enum Status
    {
        NeedInput,  // all input given is used
        Output,     // call again: there may be more
        End,        // the stream's last block ended
        Damaged,    // problem() says how
        Rewind      // give the stream again from its first byte
    };

    RawInflate();
    ~RawInflate();
    RawInflate(const RawInflate&) = delete;
    RawInflate& operator=(const RawInflate&) = delete;

    // Starts a new stream, with igzip.
    void start();
    void give(const unsigned char* data, size_t size);
    // Decodes into `out` (room for `room` bytes); `produced` says how many came.
    Status decode(unsigned char* out, size_t room, size_t& produced);
    // Bytes given and not used: after End, those that follow the stream.
    // igzip may hold the first of them (at most 8), the others are in the
    // last input given, from rest() on, restSize() of them.
    size_t unused() const { return keptCount + restSize(); }
    size_t kept(const unsigned char*& bytes) const
    {
        bytes = keptBytes;
        return keptCount;
    }
    const unsigned char* rest() const;
    size_t restSize() const;
    const wxString& problem() const { return why; }

private:
    Status decodeIsal(unsigned char* out, size_t room, size_t& produced);
    Status decodeZlib(unsigned char* out, size_t room, size_t& produced);
    Status toZlib();

    std::unique_ptr<inflate_state> isal;
    std::unique_ptr<z_stream_s> zlib;
    bool zlibReady = false;  // inflateInit2 done
    bool withZlib = false;   // this stream is zlib's
    bool filled = false;     // the last step filled its output
    uint64_t delivered = 0;  // bytes of this stream handed out
    uint64_t skip = 0;       // bytes zlib produces again, not to hand out twice
    unsigned char keptBytes[8] = {};
    size_t keptCount = 0;
    wxString why;
};

#endif
