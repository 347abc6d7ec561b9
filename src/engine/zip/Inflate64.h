// Deflate64 streams (ZIP method 9): deflate with a 64 KiB window, lengths up
// to 65538 and distances up to 65536, decoded from input given in pieces into
// output handed out in pieces.
#ifndef QUARVEL_ENGINE_INFLATE64_H
#define QUARVEL_ENGINE_INFLATE64_H

#include <cstddef>
#include <cstdint>
#include <vector>

class Inflate64
{
public:
    enum Status
    {
        NeedInput,  // every byte given is used: give the next piece
        HaveOutput, // the output room is full: call again for more
        End,        // the last block ended
        Damaged     // the stream cannot be decoded (see `damage`)
    };
    enum Damage
    {
        NoDamage,
        UnknownBlockType,
        StoredLengthMismatch,  // a stored block's length and its complement disagree
        BadCodeLengths,        // a code too long or too short for its symbols, or repeats that run over
        BadCode,               // bits that stand for no symbol of the block
        DistanceTooFar         // a match that reaches before the first byte of output
    };

    Inflate64();
    // Makes it ready for a new stream.
    void reset();
    // The next piece of the stream, to be used up before the next is given; it must stay until then.
    void input(const unsigned char* data, size_t size);
    // Decodes on; the bytes produced by this call are at `out`, valid until the next call.
    Status decode(const unsigned char*& out, size_t& produced);
    Damage damage() const { return damaged; }
    // Once it ended: the bytes given that lie after the end of the stream.
    size_t unusedInput() const { return static_cast<size_t>(inEnd - in) + count / 8; }

private:
    // A table entry: what a code stands for and how many bits it takes.
    struct Code
    {
        uint16_t value;  // the literal, the base of a length or distance, or where a subtable starts
        uint8_t bits;    // the code's length (the root's width for a link to a subtable)
        uint8_t op;      // kind << 5 | extra bits (a subtable's width for a link)
    };
    // Codes are looked up by their first `rootBits` bits, longer ones through a subtable.
    struct Table
    {
        std::vector<Code> codes;
        unsigned rootBits = 0;
    };
    struct Meanings;
    static const Meanings& meanings();
    enum State
    {
        Header,
        StoredLengths,
        Stored,
        Counts,
        CodeLengthLengths,
        CodeLengths,
        Literals,
        Distance,
        Finished,
        Broken
    };

    // The canonical code of `lengths`; false when they make no usable code. `lenient`
    // lets a code be empty or a single one-bit code, as encoders write for blocks without matches.
    static bool build(Table& table, const uint8_t* lengths, unsigned symbols, const Code* symbolMeanings,
                      unsigned rootLimit, bool lenient);
    Status fail(Damage what);
    // Takes input into `bits` up to 56 bits and more, while there is input.
    static void refill(uint64_t& bits, unsigned& count, const unsigned char*& in, const unsigned char* end);
    bool need(unsigned n);
    void drop(unsigned n)
    {
        bits >>= n;
        count -= n;
    }
    // The entry of the code that `bits` begin with.
    static Code lookup(const Code* codes, unsigned rootBits, uint64_t bits);
    // The code's extra bits, taken from `bits` with it.
    static unsigned takeExtra(const Code& code, uint64_t& bits, unsigned& count);
    // Writes a match of `length` bytes at `to`, from `distance` bytes before it.
    static void copyMatch(unsigned char* to, size_t distance, size_t length);
    // Each goes on until its part of the block is done (true) or it must stop with `stop`.
    bool blockHeader(Status& stop);
    bool codeLengthLengths(Status& stop);
    bool codeLengths(Status& stop);
    bool storedData(Status& stop);
    bool compressedData(Status& stop);
    Status run();

    State state = Header;
    Damage damaged = NoDamage;
    bool last = false;
    const unsigned char* in = nullptr;
    const unsigned char* inEnd = nullptr;
    uint64_t bits = 0;   // bits taken from the input and not yet decoded, first bit lowest; none above `count`
    unsigned count = 0;
    // The window of the last 64 KiB before `pos`, then the room for what comes.
    std::vector<unsigned char> window;
    size_t pos = 0;
    size_t storedLeft = 0;
    unsigned matchLength = 0;
    unsigned lengthCodes = 0, distanceCodes = 0, codeLengthCodes = 0, lengthsRead = 0;
    uint8_t lengths[288 + 32];
    Table lengthLengths, literals, distances, fixedLiterals, fixedDistances;
    const Table* literalTable = nullptr;
    const Table* distanceTable = nullptr;
};

#endif
