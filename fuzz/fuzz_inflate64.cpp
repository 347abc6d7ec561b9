// libFuzzer target for the Deflate64 decoder: any bytes, given whole and in pieces of random sizes, decode to the same end, the same damage and the same bytes.
// sources: src/engine/zip/Inflate64.cpp
// wx: base
// libs:
// options: -max_len=65536 -timeout=20
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/zip/Inflate64.h"

namespace
{
// A stream of a few KiB can stand for gigabytes: only this much output is compared.
const uint64_t Compared = 64 << 20;

[[noreturn]] void violated(const std::string& what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
    std::abort();
}

struct Outcome
{
    Inflate64::Status status = Inflate64::NeedInput;
    Inflate64::Damage damage = Inflate64::NoDamage;
    uint64_t produced = 0;
    uint64_t hash = 1469598103934665603u;  // FNV-1a of the first `Compared` bytes
    size_t unused = 0;
};

// Decodes `data` in pieces whose sizes come from `seed` (0: all at once).
Outcome decode(Inflate64& decoder, const uint8_t* data, size_t size, uint32_t seed)
{
    decoder.reset();
    Outcome outcome;
    size_t given = 0;
    uint32_t state = seed;
    for (;;)
    {
        const unsigned char* out;
        size_t produced;
        outcome.status = decoder.decode(out, produced);
        if (produced > (size_t(1) << 20))
            violated("a call hands out at most its room");
        for (size_t i = 0; i < produced && outcome.produced + i < Compared; ++i)
            outcome.hash = (outcome.hash ^ out[i]) * 1099511628211u;
        outcome.produced += produced;
        if (outcome.produced >= Compared)
            return outcome;
        if (outcome.status == Inflate64::HaveOutput)
        {
            if (produced == 0)
                violated("a full room came with output");
            continue;
        }
        if (outcome.status != Inflate64::NeedInput || given == size)
            break;
        state = state * 1103515245 + 12345;
        const size_t piece = seed == 0 ? size : 1 + (state >> 16) % (state & 0x8000 ? 7 : 4096);
        const size_t n = std::min(piece, size - given);
        decoder.input(data + given, n);
        given += n;
    }
    outcome.damage = decoder.damage();
    if ((outcome.status == Inflate64::Damaged) != (outcome.damage != Inflate64::NoDamage))
        violated("damage is told exactly when the stream is damaged");
    if (outcome.status == Inflate64::End)
    {
        outcome.unused = decoder.unusedInput() + (size - given);
        if (outcome.unused > size)
            violated("no more bytes are left over than were given");
    }
    // Once ended or damaged, it stays so and gives nothing more.
    if (outcome.status == Inflate64::End || outcome.status == Inflate64::Damaged)
    {
        const unsigned char* out;
        size_t produced;
        if (decoder.decode(out, produced) != outcome.status || produced != 0)
            violated("an ended or damaged stream stays as it is");
    }
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the pieces; the rest is the stream.
    const uint32_t seed = 1 + (uint32_t(data[0]) << 8 | data[1]);
    static Inflate64 decoder;
    const Outcome whole = decode(decoder, data + 2, size - 2, 0);
    const Outcome pieces = decode(decoder, data + 2, size - 2, seed);
    if (whole.hash != pieces.hash)
        violated("the same bytes come out, whatever the pieces");
    if (whole.produced >= Compared || pieces.produced >= Compared)
        return 0;
    if (whole.status != pieces.status || whole.damage != pieces.damage || whole.produced != pieces.produced ||
        whole.unused != pieces.unused)
        violated("the same end, whatever the pieces");
    return 0;
}
