// The blocks of an xz file, found through its indexes, and a decoder of one
// block at a time: blocks decode apart, so several threads can take them.
#ifndef QUARVEL_ENGINE_XZBLOCKS_H
#define QUARVEL_ENGINE_XZBLOCKS_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <sys/types.h>

#include <lzma.h>
#include <wx/string.h>

class SourceFiles;

// One block, as the index of its stream gives it.
struct XzBlock
{
    uint64_t offset;      // of its header, in the joined files
    uint64_t size;        // header, data, padding and check
    lzma_vli unpadded;    // the size the index states: all but the padding
    uint64_t unpacked;    // its decoded size
    uint64_t unpackedAt;  // where its bytes start in the decoded stream
    lzma_check check;     // its stream's
};

struct XzLayout
{
    std::vector<XzBlock> blocks;
    uint64_t decoderMemory = 0;  // the most that the decoder of any one of them holds
    uint64_t framing = 0;        // bytes outside the blocks: stream headers and footers, indexes, padding
};

// The blocks of `files` read as xz streams one after the other, every stream
// header, footer and index checked, and every block header read and found to
// agree with its index. False for anything else: not xz, damaged or cut short
// anywhere outside the blocks' data, more than `maxBlocks` blocks, an index
// larger than a few MiB, a filter this liblzma does not know.
bool readXzLayout(const SourceFiles& files, size_t maxBlocks, XzLayout& layout);

// Decodes blocks one after another, reusing its decoder's memory.
class XzBlockDecoder
{
public:
    // Adds the bytes it reads to `readSoFar`.
    XzBlockDecoder(const SourceFiles& files, std::atomic<uint64_t>& readSoFar);
    ~XzBlockDecoder();
    XzBlockDecoder(const XzBlockDecoder&) = delete;
    XzBlockDecoder& operator=(const XzBlockDecoder&) = delete;
    // Reads the header of `block` and starts decoding it; false (and why) when
    // it is damaged, cannot be read, or needs more than `memory`.
    bool start(const XzBlock& block, uint64_t memory, wxString& why);
    // Up to `size` decoded bytes into `out`: how many. `done` once the block
    // ended whole, its size and check as stated; `why` when it is damaged or
    // cannot be read (the bytes decoded before that still count).
    size_t decode(unsigned char* out, size_t size, bool& done, wxString& why);

private:
    const SourceFiles& files;
    std::atomic<uint64_t>& readSoFar;
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_block block;
    std::vector<unsigned char> in;
    uint64_t at = 0;    // where the block's next bytes are read
    uint64_t left = 0;  // bytes of the block not read yet
};

// The line for what liblzma's decoder returned.
wxString xzFailure(lzma_ret result);

#endif
