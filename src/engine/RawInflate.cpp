// Raw deflate streams decoded with ISA-L's igzip, and with zlib where igzip refuses a stream.
#include "engine/RawInflate.h"

#include <algorithm>
#include <cstring>

#include <isa-l/igzip_lib.h>
#include <wx/intl.h>
#include <zlib.h>

RawInflate::RawInflate() : isal(new inflate_state), zlib(new z_stream_s{}) {}

RawInflate::~RawInflate()
{
    if (zlibReady)
        inflateEnd(zlib.get());
}

void RawInflate::start()
{
    isal_inflate_init(isal.get());
    isal->crc_flag = ISAL_DEFLATE;
    isal->hist_bits = 0;  // the whole 32 KiB window
    withZlib = false;
    filled = false;
    delivered = 0;
    skip = 0;
    keptCount = 0;
    why.clear();
}

void RawInflate::give(const unsigned char* data, size_t size)
{
    if (withZlib)
    {
        zlib->next_in = const_cast<unsigned char*>(data);
        zlib->avail_in = static_cast<uInt>(size);
    }
    else
    {
        isal->next_in = const_cast<unsigned char*>(data);
        isal->avail_in = static_cast<uint32_t>(size);
    }
}

size_t RawInflate::restSize() const
{
    return withZlib ? zlib->avail_in : isal->avail_in;
}

const unsigned char* RawInflate::rest() const
{
    return withZlib ? zlib->next_in : isal->next_in;
}

RawInflate::Status RawInflate::decode(unsigned char* out, size_t room, size_t& produced)
{
    produced = 0;
    // A full output may leave more to come without more input.
    if (restSize() == 0 && !filled)
        return NeedInput;
    return withZlib ? decodeZlib(out, room, produced) : decodeIsal(out, room, produced);
}

RawInflate::Status RawInflate::decodeIsal(unsigned char* out, size_t room, size_t& produced)
{
    isal->next_out = out;
    isal->avail_out = static_cast<uint32_t>(room);
    const int status = isal_inflate(isal.get());
    if (status < 0)
        return toZlib();  // what igzip produced in this step, zlib produces again
    produced = room - isal->avail_out;
    delivered += produced;
    filled = isal->avail_out == 0;
    if (isal->block_state != ISAL_BLOCK_FINISH)
        return Output;
    // igzip keeps the bytes it read past the end in its bit buffer, and
    // input it has copied aside in a buffer of its own: those are handed back
    // in their order; the latter never seen, so zlib ends such a stream.
    if (isal->tmp_in_size != 0 || isal->read_in_length < 0 || isal->read_in_length > 64)
    {
        delivered -= produced;
        produced = 0;
        return toZlib();
    }
    const int spare = isal->read_in_length % 8;
    keptCount = static_cast<size_t>(isal->read_in_length / 8);
    for (size_t i = 0; i < keptCount; ++i)
        keptBytes[i] = static_cast<unsigned char>(isal->read_in >> (spare + 8 * i));
    return End;
}

RawInflate::Status RawInflate::toZlib()
{
    if (!zlibReady)
    {
        if (inflateInit2(zlib.get(), -MAX_WBITS) != Z_OK)
        {
            why = _("the compressed data cannot be decoded");
            return Damaged;
        }
        zlibReady = true;
    }
    else
        inflateReset(zlib.get());
    zlib->avail_in = 0;
    withZlib = true;
    filled = false;
    skip = delivered;
    keptCount = 0;
    return Rewind;
}

RawInflate::Status RawInflate::decodeZlib(unsigned char* out, size_t room, size_t& produced)
{
    zlib->next_out = out;
    zlib->avail_out = static_cast<uInt>(room);
    const int status = inflate(zlib.get(), Z_NO_FLUSH);
    produced = room - zlib->avail_out;
    filled = zlib->avail_out == 0;
    if (status != Z_STREAM_END && status != Z_OK && status != Z_BUF_ERROR)
    {
        why = wxString::Format(_("the compressed data is damaged (%s)"),
                               zlib->msg ? wxString(zlib->msg) : wxString::Format("%d", status));
        return Damaged;
    }
    // The bytes igzip handed out already are dropped from the front.
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip, produced));
    if (dropped)
    {
        std::memmove(out, out + dropped, produced - dropped);
        produced -= dropped;
        skip -= dropped;
    }
    if (status != Z_STREAM_END)
        return Output;
    if (skip > 0)
    {
        // Shorter than what igzip already handed out: the two disagree.
        why = _("the compressed data is damaged");
        return Damaged;
    }
    return End;
}
