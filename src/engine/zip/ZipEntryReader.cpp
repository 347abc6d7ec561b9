// The data of ZIP entries, read by position from the archive file.
#include "engine/zip/ZipEntryReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <wx/intl.h>

#include "engine/RawInflate.h"
#include "engine/zip/Inflate64.h"
#include "engine/zip/ZipDirectory.h"
#include "sfv/wxSFV.h"

// A decompressor as the reading loop drives it: input in pieces, output in pieces.
class ZipDecompressor
{
public:
    enum Step
    {
        NeedInput,  // all input given is used
        Output,     // call again: there is more
        End,
        Damaged,    // `problem` says how
        Rewind      // give the input again from the stream's start
    };
    virtual ~ZipDecompressor() = default;
    virtual void give(const unsigned char* data, size_t size) = 0;
    // What this step produced is at `out`, valid until the next step.
    virtual Step next(const char*& out, size_t& produced, wxString& problem) = 0;
    // Input given that lies after the end of the stream.
    virtual size_t unused() const = 0;
};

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

// Deflate, through igzip (zlib where igzip refuses the stream).
class Inflater : public ZipDecompressor
{
public:
    Inflater(RawInflate& decoder, std::vector<char>& output) : decoder(decoder), output(output) {}
    void give(const unsigned char* data, size_t size) override { decoder.give(data, size); }
    Step next(const char*& out, size_t& produced, wxString& problem) override
    {
        const RawInflate::Status status =
            decoder.decode(reinterpret_cast<unsigned char*>(output.data()), output.size(), produced);
        out = output.data();
        switch (status)
        {
        case RawInflate::NeedInput:
            return NeedInput;
        case RawInflate::Output:
            return Output;
        case RawInflate::End:
            return End;
        case RawInflate::Rewind:
            return Rewind;
        case RawInflate::Damaged:
            break;
        }
        problem = decoder.problem();
        return Damaged;
    }
    size_t unused() const override { return decoder.unused(); }

private:
    RawInflate& decoder;
    std::vector<char>& output;
};

// Deflate64, through our own decoder.
class Inflater64 : public ZipDecompressor
{
public:
    explicit Inflater64(Inflate64& decoder) : decoder(decoder) {}
    void give(const unsigned char* data, size_t size) override { decoder.input(data, size); }
    Step next(const char*& out, size_t& produced, wxString& problem) override
    {
        const unsigned char* data;
        const Inflate64::Status status = decoder.decode(data, produced);
        out = reinterpret_cast<const char*>(data);
        switch (status)
        {
        case Inflate64::NeedInput:
            return NeedInput;
        case Inflate64::HaveOutput:
            return Output;
        case Inflate64::End:
            return End;
        case Inflate64::Damaged:
            break;
        }
        problem = wxString::Format(_("the compressed data is damaged (%s)"), damageText(decoder.damage()));
        return Damaged;
    }
    size_t unused() const override { return decoder.unusedInput(); }

private:
    static wxString damageText(Inflate64::Damage damage)
    {
        switch (damage)
        {
        case Inflate64::UnknownBlockType:
            return _("a block of an unknown type");
        case Inflate64::StoredLengthMismatch:
            return _("the length of a stored block fails its check");
        case Inflate64::BadCodeLengths:
            return _("a block's Huffman code is invalid");
        case Inflate64::BadCode:
            return _("a code that stands for nothing");
        case Inflate64::DistanceTooFar:
            return _("a match reaches back before the start of the data");
        case Inflate64::NoDamage:
            break;
        }
        return wxString();
    }

    Inflate64& decoder;
};
} // namespace

ZipEntryReader::ZipEntryReader(const wxString& archive)
    : fd(::open(archive.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), cache(CacheSize), output(OutputSize)
{
}

ZipEntryReader::~ZipEntryReader()
{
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
    if (entry.method == 8 || entry.method == 9)
    {
        const Result decompressed =
            entry.method == 8 ? inflateData(entry, at, take, crc, problem) : inflate64Data(entry, at, take, crc, problem);
        if (decompressed != Read)
            return decompressed;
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
    if (!inflater)
        inflater = std::make_unique<RawInflate>();
    inflater->start();
    Inflater decompressor(*inflater, output);
    return decompressData(entry, at, decompressor, take, crc, problem);
}

ZipEntryReader::Result ZipEntryReader::inflate64Data(const ZipDirectoryEntry& entry, uint64_t at, const Taker& take,
                                                     uint32_t& crc, wxString& problem)
{
    if (!inflater64)
        inflater64 = std::make_unique<Inflate64>();
    else
        inflater64->reset();
    Inflater64 decompressor(*inflater64);
    return decompressData(entry, at, decompressor, take, crc, problem);
}

ZipEntryReader::Result ZipEntryReader::decompressData(const ZipDirectoryEntry& entry, uint64_t at,
                                                      ZipDecompressor& decompressor, const Taker& take, uint32_t& crc,
                                                      wxString& problem)
{
    const uint64_t start = at;
    uint64_t inputLeft = entry.compressedSize, produced = 0;
    // Old tools wrote entries of 4 GiB and more without 64-bit sizes: the
    // list's sizes are then the true ones less a multiple of 4 GiB. unzip and
    // libarchive read on to the end of the stream; so does this reader.
    const uint64_t Wrap = uint64_t(1) << 32;
    const bool mayWrap = entry.compressedSize < Wrap && entry.size < Wrap;
    bool wrapped = false;
    for (;;)
    {
        const char* data = nullptr;
        size_t n = 0;
        const ZipDecompressor::Step step = decompressor.next(data, n, problem);
        if (step == ZipDecompressor::Damaged)
            return Damaged;
        if (step == ZipDecompressor::Rewind)
        {
            at = start;
            inputLeft = entry.compressedSize;
            wrapped = false;
            continue;
        }
        produced += n;
        // More than the list says is no data of this entry (and no reason to write on).
        if (produced > entry.size && !mayWrap)
        {
            problem = _("the compressed data does not have the size the entry list gives");
            return Damaged;
        }
        if (n)
        {
            crc = crc32_fast(data, n, crc);
            if (!take(data, n))
                return Stopped;
        }
        if (step == ZipDecompressor::End)
            break;
        if (step != ZipDecompressor::NeedInput)
            continue;
        if (inputLeft == 0 && mayWrap)
        {
            inputLeft = Wrap;
            wrapped = true;
        }
        const unsigned char* input;
        const size_t got = inputLeft ? view(at, static_cast<size_t>(std::min<uint64_t>(inputLeft, CacheSize)), input) : 0;
        if (got == 0)
        {
            problem = _("the compressed data is cut short");
            return Damaged;
        }
        decompressor.give(input, got);
        at += got;
        inputLeft -= got;
        readTo = at;
    }
    // Bytes of the entry after the end of its stream: damage, as 7z and bsdtar find it.
    if (!wrapped && inputLeft + decompressor.unused() > 0)
    {
        problem = _("the compressed data goes on after its end");
        return Damaged;
    }
    if (produced == entry.size || (mayWrap && produced % Wrap == entry.size))
        return Read;
    problem = _("the compressed data does not have the size the entry list gives");
    return Damaged;
}
