// The data of ZIP entries, read by position from the archive file.
#include "ZipEntryReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <wx/intl.h>

#include "ZipDirectory.h"
#include "wxSFV.h"

namespace
{
const uint32_t LocalSignature = 0x04034b50;
const size_t LocalSize = 30;
// Small enough that a reader per core stays cheap, large enough that small
// entries lying one after another come with one read.
const size_t CacheSize = 256 << 10;
const size_t OutputSize = 256 << 10;

uint32_t little(const unsigned char* at, size_t n)
{
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return value;
}
} // namespace

ZipEntryReader::ZipEntryReader(const wxString& archive)
    : fd(::open(archive.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), cache(CacheSize), output(OutputSize)
{
}

ZipEntryReader::~ZipEntryReader()
{
    if (inflaterReady)
        inflateEnd(&inflater);
    if (fd >= 0)
        ::close(fd);
}

size_t ZipEntryReader::view(uint64_t offset, size_t length, const unsigned char*& data)
{
    length = std::min(length, cache.size());
    if (offset < cacheStart || offset + length > cacheStart + cacheFilled)
    {
        cacheStart = offset;
        cacheFilled = 0;
        while (cacheFilled < cache.size())
        {
            const ssize_t n = ::pread(fd, cache.data() + cacheFilled, cache.size() - cacheFilled,
                                      static_cast<off_t>(offset + cacheFilled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            cacheFilled += static_cast<size_t>(n);
        }
    }
    data = cache.data() + (offset - cacheStart);
    return static_cast<size_t>(std::min<uint64_t>(length, cacheStart + cacheFilled - offset));
}

ZipEntryReader::Result ZipEntryReader::read(const ZipDirectoryEntry& entry, const Taker& take, wxString& problem)
{
    problem.clear();
    const unsigned char* header;
    if (view(entry.headerOffset, LocalSize, header) < LocalSize || little(header, 4) != LocalSignature)
    {
        problem = _("the archive is damaged or truncated");
        return Damaged;
    }
    // The local header's name and extra field may differ in length from those of the list.
    const uint64_t at = entry.headerOffset + LocalSize + little(header + 26, 2) + little(header + 28, 2);
    uint32_t crc = 0;
    if (entry.method == 8)
    {
        const Result inflated = inflateData(entry, at, take, crc, problem);
        if (inflated != Read)
            return inflated;
    }
    else
    {
        if (entry.compressedSize != entry.size)
            return Damaged;
        for (uint64_t done = 0; done < entry.size;)
        {
            const unsigned char* data;
            const size_t n = view(at + done, static_cast<size_t>(std::min<uint64_t>(entry.size - done, CacheSize)), data);
            if (n == 0)
            {
                problem = _("the archive is damaged or truncated");
                return Damaged;
            }
            crc = crc32_fast(data, n, crc);
            done += n;
            readTo = at + done;
            if (!take(reinterpret_cast<const char*>(data), n))
                return Stopped;
        }
    }
    return crc == entry.crc ? Read : CrcMismatch;
}

ZipEntryReader::Result ZipEntryReader::inflateData(const ZipDirectoryEntry& entry, uint64_t at, const Taker& take,
                                                   uint32_t& crc, wxString& problem)
{
    if (!inflaterReady)
    {
        if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
        {
            problem = _("the compressed data cannot be read");
            return Damaged;
        }
        inflaterReady = true;
    }
    else
        inflateReset(&inflater);
    inflater.avail_in = 0;
    uint64_t inputLeft = entry.compressedSize, produced = 0;
    // Old tools wrote entries of 4 GiB and more without 64-bit sizes: the
    // list's sizes are then the true ones less a multiple of 4 GiB. unzip and
    // libarchive read on to the end of the stream; so does this reader.
    const uint64_t Wrap = uint64_t(1) << 32;
    const bool mayWrap = entry.compressedSize < Wrap && entry.size < Wrap;
    int status = Z_OK;
    while (status != Z_STREAM_END)
    {
        if (inflater.avail_in == 0 && inputLeft == 0 && mayWrap)
            inputLeft = Wrap;
        if (inflater.avail_in == 0)
        {
            const unsigned char* data;
            const size_t n = inputLeft ? view(at, static_cast<size_t>(std::min<uint64_t>(inputLeft, CacheSize)), data) : 0;
            if (n == 0)
            {
                problem = _("the compressed data is cut short");
                return Damaged;
            }
            inflater.next_in = const_cast<unsigned char*>(data);
            inflater.avail_in = static_cast<uInt>(n);
            at += n;
            inputLeft -= n;
            readTo = at;
        }
        inflater.next_out = reinterpret_cast<unsigned char*>(output.data());
        inflater.avail_out = static_cast<uInt>(output.size());
        status = inflate(&inflater, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        {
            problem = wxString::Format(_("the compressed data is damaged (%s)"),
                                       inflater.msg ? wxString(inflater.msg) : wxString::Format("%d", status));
            return Damaged;
        }
        const size_t n = output.size() - inflater.avail_out;
        produced += n;
        // More than the list says is no data of this entry (and no reason to write on).
        if (produced > entry.size && !mayWrap)
            return Damaged;
        crc = crc32_fast(output.data(), n, crc);
        if (n && !take(output.data(), n))
            return Stopped;
    }
    if (produced == entry.size || (mayWrap && produced % Wrap == entry.size))
        return Read;
    problem = _("the compressed data does not have the size the entry list gives");
    return Damaged;
}
