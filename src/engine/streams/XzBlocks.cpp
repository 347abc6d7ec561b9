// The blocks of an xz file from its indexes, each decoded on its own and
// checked against what the index says of it.
#include "engine/streams/XzBlocks.h"
#include "engine/libarchive/LibarchiveInput.h"

#include <algorithm>

#include <wx/intl.h>

namespace
{
const size_t ReadSize = 256 << 10;
// The indexes of all streams together; a file with more blocks than fit is
// decoded as one stream.
const uint64_t IndexMemory = 4 << 20;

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

// `size` bytes from `at` unless the files end first or cannot be read: how many, or -1.
ssize_t readFully(const SourceFiles& files, uint64_t at, unsigned char* out, size_t size)
{
    size_t got = 0;
    while (got < size)
    {
        const ssize_t step =
            files.readAt(static_cast<int64_t>(at + got), reinterpret_cast<char*>(out) + got, size - got);
        if (step < 0)
            return -1;
        if (step == 0)
            break;
        got += static_cast<size_t>(step);
    }
    return static_cast<ssize_t>(got);
}

// The header of `block` read into `options`, its filters into `filters`
// (to be freed with lzma_filters_free): LZMA_OK when it agrees with the index;
// LZMA_BUF_ERROR when the files end before it does, LZMA_PROG_ERROR when they
// cannot be read, LZMA_DATA_ERROR or LZMA_OPTIONS_ERROR when it is damaged.
lzma_ret readHeader(const SourceFiles& files, const XzBlock& block, lzma_block& options, lzma_filter* filters)
{
    unsigned char header[LZMA_BLOCK_HEADER_SIZE_MAX];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size, sizeof header));
    const ssize_t got = readFully(files, block.offset, header, want);
    if (got < 0)
        return LZMA_PROG_ERROR;
    if (got < 1 || header[0] == 0)  // the index's first byte: no block here
        return got < 1 ? LZMA_BUF_ERROR : LZMA_DATA_ERROR;
    options = lzma_block{};
    options.version = 1;
    options.check = block.check;
    options.filters = filters;
    options.header_size = lzma_block_header_size_decode(header[0]);
    if (options.header_size > static_cast<size_t>(got))
        return static_cast<size_t>(got) < want ? LZMA_BUF_ERROR : LZMA_DATA_ERROR;
    const lzma_ret decoded = lzma_block_header_decode(&options, nullptr, header);
    if (decoded != LZMA_OK)
        return decoded;
    // A size the header states must be the index's; one it leaves out is taken from there.
    if (lzma_block_compressed_size(&options, block.unpadded) != LZMA_OK ||
        (options.uncompressed_size != LZMA_VLI_UNKNOWN && options.uncompressed_size != block.unpacked))
    {
        lzma_filters_free(filters, nullptr);
        return LZMA_DATA_ERROR;
    }
    options.uncompressed_size = block.unpacked;
    return LZMA_OK;
}
} // namespace

wxString xzFailure(lzma_ret result)
{
    if (result == LZMA_MEMLIMIT_ERROR)
        return _("the compressed data needs more memory than it may have");
    if (result == LZMA_BUF_ERROR)
        return _("the compressed data is cut short");
    return wxString::Format(_("the compressed data is damaged (%s)"), xzError(result));
}

bool readXzLayout(const SourceFiles& files, size_t maxBlocks, XzLayout& layout)
{
    if (!files.isOpen() || files.size() <= 0)
        return false;
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    if (lzma_file_info_decoder(&z, &index, IndexMemory, static_cast<uint64_t>(files.size())) != LZMA_OK)
        return false;
    std::vector<unsigned char> in(ReadSize);
    uint64_t at = 0;
    lzma_ret result = LZMA_OK;
    for (;;)
    {
        if (z.avail_in == 0)
        {
            const ssize_t got = files.readAt(static_cast<int64_t>(at), reinterpret_cast<char*>(in.data()), in.size());
            if (got < 0)
                break;
            z.next_in = in.data();
            z.avail_in = static_cast<size_t>(got);
            at += static_cast<uint64_t>(got);
        }
        result = lzma_code(&z, z.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        if (result == LZMA_SEEK_NEEDED)
        {
            at = z.seek_pos;
            z.avail_in = 0;
        }
        else if (result != LZMA_OK)
            break;
    }
    lzma_end(&z);
    if (result != LZMA_STREAM_END)
        return false;

    bool whole = lzma_index_block_count(index) <= maxBlocks;
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    uint64_t inBlocks = 0;
    while (whole && !lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK))
    {
        whole = iter.stream.flags != nullptr;
        if (whole)
            layout.blocks.push_back({iter.block.compressed_file_offset, iter.block.total_size, iter.block.unpadded_size,
                                     iter.block.uncompressed_size, iter.block.uncompressed_file_offset,
                                     iter.stream.flags->check});
        inBlocks += iter.block.total_size;
    }
    lzma_index_end(index, nullptr);
    layout.framing = static_cast<uint64_t>(files.size()) - std::min(inBlocks, static_cast<uint64_t>(files.size()));

    // What each block's decoder takes, from its header: one small read each.
    for (size_t i = 0; whole && i < layout.blocks.size(); ++i)
    {
        lzma_block options;
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        whole = readHeader(files, layout.blocks[i], options, filters) == LZMA_OK;
        if (whole)
        {
            const uint64_t need = lzma_raw_decoder_memusage(filters);
            lzma_filters_free(filters, nullptr);
            whole = need != UINT64_MAX;
            layout.decoderMemory = std::max(layout.decoderMemory, need);
        }
    }
    return whole;
}

XzBlockDecoder::XzBlockDecoder(const SourceFiles& files, std::atomic<uint64_t>& readSoFar)
    : files(files), readSoFar(readSoFar), in(ReadSize)
{
}

XzBlockDecoder::~XzBlockDecoder()
{
    lzma_end(&z);
}

bool XzBlockDecoder::start(const XzBlock& from, uint64_t memory, wxString& why)
{
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    const lzma_ret header = readHeader(files, from, block, filters);
    if (header == LZMA_PROG_ERROR)
        why = _("the compressed data cannot be read");
    else if (header != LZMA_OK)
        why = xzFailure(header);
    if (header != LZMA_OK)
        return false;
    // The file changed since its headers were read: the memory is bounded by what they needed then.
    const bool fits = lzma_raw_decoder_memusage(filters) <= memory;
    const lzma_ret started = fits ? lzma_block_decoder(&z, &block) : LZMA_DATA_ERROR;
    lzma_filters_free(filters, nullptr);
    if (started != LZMA_OK)
    {
        why = xzFailure(started);
        return false;
    }
    at = from.offset + block.header_size;
    left = from.size - block.header_size;
    readSoFar += block.header_size;
    z.avail_in = 0;
    return true;
}

size_t XzBlockDecoder::decode(unsigned char* out, size_t size, bool& done, wxString& why)
{
    z.next_out = out;
    z.avail_out = size;
    done = false;
    while (z.avail_out > 0 && !done && why.empty())
    {
        if (z.avail_in == 0 && left > 0)
        {
            const ssize_t got = files.readAt(static_cast<int64_t>(at), reinterpret_cast<char*>(in.data()),
                                             static_cast<size_t>(std::min<uint64_t>(in.size(), left)));
            if (got <= 0)
            {
                why = got < 0 ? _("the compressed data cannot be read") : _("the compressed data is cut short");
                break;
            }
            at += static_cast<uint64_t>(got);
            left -= static_cast<uint64_t>(got);
            readSoFar += static_cast<uint64_t>(got);
            z.next_in = in.data();
            z.avail_in = static_cast<size_t>(got);
        }
        const lzma_ret result = lzma_code(&z, left == 0 ? LZMA_FINISH : LZMA_RUN);
        // The block decoder reads exactly the size the index gives: anything left means they disagree.
        if (result == LZMA_STREAM_END && (z.avail_in != 0 || left != 0))
            why = xzFailure(LZMA_DATA_ERROR);
        else if (result == LZMA_STREAM_END)
            done = true;
        else if (result != LZMA_OK)
            why = xzFailure(result);
    }
    return size - z.avail_out;
}
