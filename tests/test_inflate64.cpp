// The Deflate64 decoder on streams written bit by bit: what only Deflate64 has, and damage of each kind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zip/Inflate64.h"

namespace
{
// Writes a stream first bit first, Huffman codes first bit of the code first.
class Bits
{
public:
    Bits& put(unsigned value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i, ++used)
        {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= ((value >> i) & 1) << (used % 8);
        }
        return *this;
    }
    Bits& code(unsigned value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;)
            put(value >> i, 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    Bits& fixed(unsigned symbol)
    {
        if (symbol < 144)
            return code(0x30 + symbol, 8);
        if (symbol < 256)
            return code(0x190 + symbol - 144, 9);
        if (symbol < 280)
            return code(symbol - 256, 7);
        return code(0xC0 + symbol - 280, 8);
    }
    Bits& distance(unsigned symbol) { return code(symbol, 5); }
    std::string bytes;

private:
    unsigned used = 0;
};

struct Decoded
{
    Inflate64::Status status;
    Inflate64::Damage damage;
    std::string output;
    size_t unused;
};

// Decodes `stream` given in pieces of `piece` bytes, until it ends, is found damaged or is used up.
Decoded decode(const std::string& stream, size_t piece)
{
    Inflate64 decoder;
    Decoded result{Inflate64::NeedInput, Inflate64::NoDamage, {}, 0};
    size_t given = 0;
    for (;;)
    {
        const unsigned char* out;
        size_t produced;
        result.status = decoder.decode(out, produced);
        result.output.append(reinterpret_cast<const char*>(out), produced);
        if (result.status == Inflate64::NeedInput && given < stream.size())
        {
            const size_t n = std::min(piece, stream.size() - given);
            decoder.input(reinterpret_cast<const unsigned char*>(stream.data()) + given, n);
            given += n;
        }
        else if (result.status != Inflate64::HaveOutput)
            break;
    }
    result.damage = decoder.damage();
    result.unused = result.status == Inflate64::End ? decoder.unusedInput() + stream.size() - given : 0;
    return result;
}

struct Case
{
    const char* what;
    std::string stream;
    Inflate64::Status status;
    Inflate64::Damage damage;
    std::string output;  // for a stream that ends
    size_t unused;
};
} // namespace

TEST(Inflate64, DeflateWithItsOwnLengthsAndDistances)
{
    const std::string ab = "ab";
    std::string far(65536, '\0');
    for (size_t i = 0; i < far.size(); ++i)
        far[i] = char(i * 131 >> 5);
    const Case cases[] = {
        // Length code 285: 3 and 16 bits more (in deflate, 258 and none).
        {"longest match", Bits().put(1, 1).put(1, 2).fixed('a').fixed('b').fixed(285).put(0xFFFF, 16).distance(0)
                              .fixed(256).bytes,
         Inflate64::End, Inflate64::NoDamage, ab + std::string(65538, 'b'), 0},
        {"shortest length of code 285", Bits().put(1, 1).put(1, 2).fixed('a').fixed('b').fixed(285).put(0, 16)
                                            .distance(0).fixed(256).bytes,
         Inflate64::End, Inflate64::NoDamage, ab + "bbb", 0},
        // Distance codes 30 and 31, 14 bits more: back 32769 + 1 and the whole window, 65536.
        {"far matches", [&] {
             Bits bits;
             bits.put(0, 1).put(0, 2);  // a stored block first, then a fixed one
             bits.put(0, 5).put(0xFFFF, 16).put(0, 16);
             for (char c : far.substr(0, 65535))
                 bits.put(uint8_t(c), 8);
             bits.put(1, 1).put(1, 2).fixed(uint8_t(far.back()));
             bits.fixed(257).distance(30).put(1, 14).fixed(258).distance(31).put(0x3FFF, 14).fixed(256);
             return bits.bytes;
         }(),
         Inflate64::End, Inflate64::NoDamage, far + far.substr(65536 - 32770, 3) + far.substr(3, 4), 0},
        {"bytes after the end", Bits().put(1, 1).put(1, 2).fixed('x').fixed(256).put(0, 6).put(0xABCD, 16).bytes,
         Inflate64::End, Inflate64::NoDamage, "x", 2},
        {"cut short", Bits().put(1, 1).put(1, 2).fixed('x').fixed('y').bytes, Inflate64::NeedInput,
         Inflate64::NoDamage, "", 0},
        {"block type 3", Bits().put(1, 1).put(3, 2).bytes, Inflate64::Damaged, Inflate64::UnknownBlockType, "", 0},
        {"stored length and complement disagree", Bits().put(1, 1).put(0, 2).put(0, 5).put(5, 16).put(0, 16).bytes,
         Inflate64::Damaged, Inflate64::StoredLengthMismatch, "", 0},
        {"distance before the start", Bits().put(1, 1).put(1, 2).fixed('a').fixed(257).distance(1).bytes,  // 2 back
         Inflate64::Damaged, Inflate64::DistanceTooFar, "", 0},
        {"literal/length symbol 286", Bits().put(1, 1).put(1, 2).fixed(286).bytes, Inflate64::Damaged,
         Inflate64::BadCode, "", 0},
        // 19 code-length codes of one bit: more codes than one bit has.
        {"over-subscribed code", [] {
             Bits bits;
             bits.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(15, 4);
             for (int i = 0; i < 19; ++i)
                 bits.put(1, 3);
             return bits.bytes;
         }(),
         Inflate64::Damaged, Inflate64::BadCodeLengths, "", 0},
        // Code-length code of lengths 1 and 2 only: half of the code space unused.
        {"incomplete code", Bits().put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(1, 3).put(2, 3).put(0, 3)
                                .put(0, 3).put(0, 8).bytes,
         Inflate64::Damaged, Inflate64::BadCodeLengths, "", 0},
        // A dynamic block whose first code length repeats the one before it (16 and 17 have one bit each).
        {"repeat with nothing before", Bits().put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(1, 3).put(1, 3)
                                           .put(0, 3).put(0, 3).code(0, 1).put(0, 2).put(0, 8).bytes,
         Inflate64::Damaged, Inflate64::BadCodeLengths, "", 0},
    };
    for (const Case& c : cases)
        for (size_t piece : {size_t(1), size_t(7), c.stream.size()})
        {
            SCOPED_TRACE(std::string(c.what) + ", in pieces of " + std::to_string(piece));
            const Decoded got = decode(c.stream, piece);
            EXPECT_EQ(got.status, c.status);
            EXPECT_EQ(got.damage, c.damage);
            if (c.status == Inflate64::End)
            {
                EXPECT_TRUE(got.output == c.output) << got.output.size() << " bytes, not " << c.output.size();
                EXPECT_EQ(got.unused, c.unused);
            }
        }
}
