// Deflate64 decoding, after RFC 1951 with the window, lengths and distances of Deflate64.
#include "engine/zip/Inflate64.h"

#include <algorithm>
#include <cstring>

#include <endian.h>

namespace
{
// The history a match may reach back into. The farthest distance is the last distance code's base
// 49153 plus 14 extra bits, 49153 + 16383 = 65536, so exactly this much must survive each move of
// the window.
const size_t Window = 64 << 10;
// The longest match: base 3 plus the largest 16-bit extra value, 3 + 65535.
const unsigned MaxMatch = 65538;
// Output handed out per call, at most; the window is moved back once per piece.
const size_t Room = 256 << 10;

// What a table entry means, kept in the top three bits of its `op`. The low five bits hold the
// number of extra bits after the code or, for a Link, how many bits index its subtable, so there
// is room for eight kinds at most.
enum Kind
{
    Literal,     // also a symbol of the code-length code
    Length,
    EndOfBlock,
    DistanceKind,
    Link,
    Invalid
};

// Where the lengths of the code-length code come in a block's header.
const uint8_t LengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Tables of the widths we look codes up by, with room for the subtables of every longer code.
const unsigned LiteralRoot = 10, DistanceRoot = 8, LengthLengthRoot = 7;
// An upper bound, so that build() never has to grow a table. Each subtable belongs to at least one
// symbol and has at most 2^(15 - rootLimit) entries; for the literals that gives 1024 + 288 * 32 =
// 10240 entries, which also fits the 16-bit `value` of a Link.
size_t capacity(unsigned rootLimit, unsigned symbols)
{
    return (size_t(1) << rootLimit) + (size_t(symbols) << (15 - rootLimit));
}

// Turns a code of `length` bits end for end: 110 becomes 011. Canonical codes are numbered from
// their first bit down, while the bit buffer holds the first bit lowest.
unsigned reversed(unsigned code, unsigned length)
{
    unsigned result = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        result = (result << 1) | (code & 1);
    return result;
}
} // namespace

// What each symbol of the three codes stands for.
struct Inflate64::Meanings
{
    Code literals[288];
    Code distances[32];
    Code lengthLengths[19];

    Meanings()
    {
        for (unsigned s = 0; s < 256; ++s)
            literals[s] = {uint16_t(s), 0, Literal << 5};
        literals[256] = {0, 0, EndOfBlock << 5};
        // Bases follow from the widths before them: symbols 257 to 264 are lengths 3 to 10 with no
        // extra bits, 265 has base 11 and one extra bit (11 or 12), so 266 starts at 13.
        unsigned base = 3;
        for (unsigned i = 0; i < 28; ++i)
        {
            const unsigned extra = i < 8 ? 0 : (i - 4) / 4;
            literals[257 + i] = {uint16_t(base), 0, uint8_t(Length << 5 | extra)};
            base += 1u << extra;
        }
        // Deflate64's last length code: 3 and 16 bits more, up to 65538.
        literals[285] = {3, 0, Length << 5 | 16};
        // These two have places in the fixed code, which needs all 288 symbols to be complete, but
        // no meaning, so meeting one in the data is damage.
        literals[286] = literals[287] = {0, 0, Invalid << 5};
        base = 1;
        // All 32 distance codes are in use here; the last has base 49153, which still fits 16
        // bits.
        for (unsigned i = 0; i < 32; ++i)
        {
            const unsigned extra = i < 4 ? 0 : (i - 2) / 2;
            distances[i] = {uint16_t(base), 0, uint8_t(DistanceKind << 5 | extra)};
            base += 1u << extra;
        }
        for (unsigned s = 0; s < 19; ++s)
            lengthLengths[s] = {uint16_t(s), 0, Literal << 5};
    }
};

const Inflate64::Meanings& Inflate64::meanings()
{
    // Built on first use and only read afterwards, so all decoders share it; the language makes
    // that first initialization safe across threads.
    static const Meanings all;
    return all;
}

// Sizes every table for its worst case once and builds the fixed codes, which stay the same for
// the object's life; reset() leaves them alone.
Inflate64::Inflate64() : window(Window + Room + MaxMatch)
{
    lengthLengths.codes.resize(capacity(LengthLengthRoot, 19));
    literals.codes.resize(capacity(LiteralRoot, 288));
    distances.codes.resize(capacity(DistanceRoot, 32));
    fixedLiterals.codes.resize(capacity(LiteralRoot, 288));
    fixedDistances.codes.resize(capacity(DistanceRoot, 32));
    uint8_t fixed[288];
    std::fill(fixed, fixed + 144, 8);
    std::fill(fixed + 144, fixed + 256, 9);
    std::fill(fixed + 256, fixed + 280, 7);
    std::fill(fixed + 280, fixed + 288, 8);
    build(fixedLiterals, fixed, 288, meanings().literals, LiteralRoot, false);
    std::fill(fixed, fixed + 32, 5);
    build(fixedDistances, fixed, 32, meanings().distances, DistanceRoot, false);
    reset();
}

// Makes the object ready for a new stream. The window's old bytes stay, but with `pos` at 0 no
// match can reach them, since a distance beyond `pos` is refused.
void Inflate64::reset()
{
    state = Header;
    damaged = NoDamage;
    last = false;
    in = inEnd = nullptr;
    bits = 0;
    count = 0;
    pos = 0;
    storedLeft = 0;
    matchLength = 0;
}

void Inflate64::input(const unsigned char* data, size_t size)
{
    in = data;
    // Only the pointers are kept, so the data must stay in place while it is being decoded. Bits
    // already taken into the buffer are kept and come before these bytes.
    inEnd = data + size;
}

// Fills `table` for the canonical code given by one length (0 to 15, 0 for unused) per symbol.
// Codes up to the root's width are found in one step, longer ones through a Link to a subtable.
// False when the lengths oversubscribe the code space or leave some unused, except that `lenient`
// accepts no code at all or a single one of one bit.
bool Inflate64::build(Table& table, const uint8_t* lengths, unsigned symbols, const Code* symbolMeanings,
                      unsigned rootLimit, bool lenient)
{
    unsigned counts[16] = {};
    for (unsigned s = 0; s < symbols; ++s)
        ++counts[lengths[s]];
    counts[0] = 0;
    unsigned longest = 15;
    while (longest > 0 && counts[longest] == 0)
        --longest;
    // What is left of the code space after each length: below zero, more codes than fit.
    int left = 1;
    for (unsigned length = 1; length <= 15; ++length)
    {
        left = 2 * left - int(counts[length]);
        if (left < 0)
            return false;
    }
    const bool empty = longest == 0, single = longest == 1 && counts[1] == 1;
    if (left > 0 && !(lenient && (empty || single)))
        return false;

    // At least one bit, so that an empty code still gets a table, with both entries Invalid.
    table.rootBits = std::max(1u, std::min(rootLimit, longest));
    const unsigned rootSize = 1u << table.rootBits;
    const unsigned subBits = longest > table.rootBits ? longest - table.rootBits : 0;
    // Bits no code begins with: damage, once that many bits are there.
    std::fill(table.codes.begin(), table.codes.begin() + rootSize, Code{0, uint8_t(table.rootBits), Invalid << 5});
    unsigned next[16] = {};
    // The first code of each length. Lengths 2, 1, 3, 3 give 0 for one bit, 2 (10) for two and 6
    // (110) for three; symbols of equal length then take consecutive codes in symbol order.
    for (unsigned length = 1, code = 0; length <= 15; ++length)
        next[length] = code = (code + counts[length - 1]) << 1;
    size_t used = rootSize;
    for (unsigned s = 0; s < symbols; ++s)
    {
        const unsigned length = lengths[s];
        if (length == 0)
            continue;
        // Codes come first bit first: the table is indexed by the code reversed.
        const unsigned code = reversed(next[length]++, length);
        Code entry = symbolMeanings[s];
        entry.bits = uint8_t(length);
        if (length <= table.rootBits)
        {
            // The bits above a short code belong to whatever follows it, so every index that ends
            // in the code gets the entry: with a 10-bit root, a 3-bit code fills 128 places.
            for (unsigned i = code; i < rootSize; i += 1u << length)
                table.codes[i] = entry;
            continue;
        }
        Code& link = table.codes[code & (rootSize - 1)];
        // The first long code with these root bits opens the subtable; later ones share it. All
        // subtables are as wide as the longest code needs.
        if (link.op >> 5 != Link)
        {
            link = {uint16_t(used), uint8_t(table.rootBits), uint8_t(Link << 5 | subBits)};
            std::fill(table.codes.begin() + used, table.codes.begin() + used + (size_t(1) << subBits),
                      Code{0, uint8_t(table.rootBits + subBits), Invalid << 5});
            used += size_t(1) << subBits;
        }
        // `entry.bits` holds the whole length, root bits included, so the caller drops the code in
        // one go.
        for (unsigned i = code >> table.rootBits; i < (1u << subBits); i += 1u << (length - table.rootBits))
            table.codes[link.value + i] = entry;
    }
    return true;
}

Inflate64::Status Inflate64::fail(Damage what)
{
    // Broken is kept until reset(), so later calls report the damage again instead of decoding on.
    state = Broken;
    damaged = what;
    return Damaged;
}

inline void Inflate64::refill(uint64_t& bits, unsigned& count, const unsigned char*& in, const unsigned char* end)
{
    if (end - in >= 8)
    {
        // Whole bytes up to 56 bits and more, with nothing above them.
        uint64_t word;
        std::memcpy(&word, in, 8);
        // Takes as many whole bytes as fit below 64 bits: with 10 bits held, (63 - 10) >> 3 = 6
        // bytes, making 58. The rest of the word is masked off because the next refill ORs its
        // bytes in above `count`, where the bits must be zero.
        const unsigned bytes = (63 - count) >> 3;
        bits |= (le64toh(word) & ((uint64_t(1) << (8 * bytes)) - 1)) << count;
        in += bytes;
        count += 8 * bytes;
        return;
    }
    while (count <= 56 && in < end)
    {
        bits |= uint64_t(*in++) << count;
        count += 8;
    }
}

// Makes `n` bits available, or returns false with nothing consumed, so that a step can be tried
// again once there is more input.
bool Inflate64::need(unsigned n)
{
    if (count < n)
        refill(bits, count, in, inEnd);
    return count >= n;
}

inline Inflate64::Code Inflate64::lookup(const Code* codes, unsigned rootBits, uint64_t bits)
{
    // May be called with fewer bits than a code needs; the missing ones read as zero. The caller
    // must compare the entry's `bits` with what it holds before trusting it.
    const Code root = codes[bits & ((1u << rootBits) - 1)];
    if (root.op >> 5 != Link)
        return root;
    return codes[root.value + ((bits >> rootBits) & ((1u << (root.op & 31)) - 1))];
}

Inflate64::Status Inflate64::decode(const unsigned char*& out, size_t& produced)
{
    // Too little room for the longest match: keep the window, move it to the front.
    if (window.size() - pos < MaxMatch)
    {
        // `pos` is past Window + Room here, so source and target cannot overlap and memcpy's rule
        // would hold too.
        std::memmove(window.data(), window.data() + pos - Window, Window);
        pos = Window;
    }
    const size_t start = pos;
    const Status status = run();
    // The output is a piece of the window itself, valid until the next call, which may move or
    // overwrite it. Bytes decoded before damage or a lack of input are handed out as well.
    out = window.data() + start;
    produced = pos - start;
    return status;
}

// Runs the state machine until a step must stop. A step returns true once it has set the next
// state, or false with the reason in `stop`; what it needs to resume is in the members.
Inflate64::Status Inflate64::run()
{
    Status stop = NeedInput;
    for (;;)
    {
        switch (state)
        {
        case Header:
            if (!blockHeader(stop))
                return stop;
            break;
        case StoredLengths:
        {
            if (!need(32))
                return NeedInput;
            const unsigned length = bits & 0xFFFF, complement = (bits >> 16) & 0xFFFF;
            if (length != (~complement & 0xFFFF))
                return fail(StoredLengthMismatch);
            drop(32);
            storedLeft = length;
            state = Stored;
            break;
        }
        case Stored:
            if (!storedData(stop))
                return stop;
            break;
        case Counts:
            if (!need(14))
                return NeedInput;
            lengthCodes = 257 + (bits & 31);
            distanceCodes = 1 + ((bits >> 5) & 31);
            codeLengthCodes = 4 + ((bits >> 10) & 15);
            drop(14);
            // Five bits can state up to 288 codes, but 286 and 287 have no meaning. Any distance
            // count, 1 to 32, is allowed.
            if (lengthCodes > 286)
                return fail(BadCodeLengths);
            lengthsRead = 0;
            state = CodeLengthLengths;
            break;
        case CodeLengthLengths:
            if (!codeLengthLengths(stop))
                return stop;
            break;
        case CodeLengths:
            if (!codeLengths(stop))
                return stop;
            break;
        case Literals:
        case Distance:
            if (!compressedData(stop))
                return stop;
            break;
        case Finished:
            return End;
        case Broken:
            return Damaged;
        }
    }
}

bool Inflate64::blockHeader(Status& stop)
{
    if (!need(3))
    {
        stop = NeedInput;
        return false;
    }
    last = bits & 1;
    const unsigned type = (bits >> 1) & 3;
    drop(3);
    if (type == 0)
    {
        // The stored lengths start on a byte boundary. Since the buffer is filled by whole bytes,
        // `count % 8` is what remains of the current one: 53 bits left after the header means
        // dropping 5.
        drop(count % 8);
        state = StoredLengths;
    }
    else if (type == 1)
    {
        literalTable = &fixedLiterals;
        distanceTable = &fixedDistances;
        state = Literals;
    }
    else if (type == 2)
        state = Counts;
    else
    {
        stop = fail(UnknownBlockType);
        return false;
    }
    return true;
}

bool Inflate64::codeLengthLengths(Status& stop)
{
    for (; lengthsRead < codeLengthCodes; ++lengthsRead)
    {
        if (!need(3))
        {
            stop = NeedInput;
            return false;
        }
        lengths[LengthOrder[lengthsRead]] = bits & 7;
        drop(3);
    }
    // `lengths` still holds values from an earlier block, so the places not sent must be cleared.
    for (unsigned i = codeLengthCodes; i < 19; ++i)
        lengths[LengthOrder[i]] = 0;
    if (!build(lengthLengths, lengths, 19, meanings().lengthLengths, LengthLengthRoot, false))
    {
        stop = fail(BadCodeLengths);
        return false;
    }
    lengthsRead = 0;
    state = CodeLengths;
    return true;
}

bool Inflate64::codeLengths(Status& stop)
{
    // Literal and distance lengths are one run, and a repeat may cross from the first into the
    // second; only the end of the total is a limit.
    const unsigned total = lengthCodes + distanceCodes;
    while (lengthsRead < total)
    {
        // Seven bits at most, and seven more for a repeat.
        need(14);
        const Code code = lookup(lengthLengths.codes.data(), lengthLengths.rootBits, bits);
        const unsigned symbol = code.value;
        const unsigned extra = symbol < 16 ? 0 : symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        // Code and repeat bits are consumed together or not at all, so a resumed call starts at
        // the same symbol.
        if (code.bits + extra > count)
        {
            stop = NeedInput;
            return false;
        }
        if (symbol < 16)
        {
            lengths[lengthsRead++] = uint8_t(symbol);
            drop(code.bits);
            continue;
        }
        // Symbol 16 repeats the last length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11
        // to 138.
        const unsigned repeat = (symbol == 18 ? 11 : 3) + ((bits >> code.bits) & ((1u << extra) - 1));
        if ((symbol == 16 && lengthsRead == 0) || lengthsRead + repeat > total)
        {
            stop = fail(BadCodeLengths);
            return false;
        }
        const uint8_t value = symbol == 16 ? lengths[lengthsRead - 1] : 0;
        drop(code.bits + extra);
        std::memset(lengths + lengthsRead, value, repeat);
        lengthsRead += repeat;
    }
    // A block must be able to end; literals and distances get codes of their own.
    if (lengths[256] == 0 ||
        !build(literals, lengths, lengthCodes, meanings().literals, LiteralRoot, true) ||
        !build(distances, lengths + lengthCodes, distanceCodes, meanings().distances, DistanceRoot, true))
    {
        stop = fail(BadCodeLengths);
        return false;
    }
    literalTable = &literals;
    distanceTable = &distances;
    state = Literals;
    return true;
}

bool Inflate64::storedData(Status& stop)
{
    while (storedLeft > 0)
    {
        const size_t room = window.size() - pos;
        if (room == 0)
        {
            stop = HaveOutput;
            return false;
        }
        // Whole bytes already taken into the bit buffer come first.
        if (count >= 8)
        {
            window[pos++] = uint8_t(bits);
            drop(8);
            --storedLeft;
            continue;
        }
        // The buffer is empty by now, as it held whole bytes only, so the rest can be copied
        // straight from the input.
        const size_t n = std::min({storedLeft, room, size_t(inEnd - in)});
        if (n == 0)
        {
            stop = NeedInput;
            return false;
        }
        std::memcpy(window.data() + pos, in, n);
        pos += n;
        in += n;
        storedLeft -= n;
    }
    state = last ? Finished : Header;
    return true;
}

// Consumes a code with its extra bits and returns their value, 0 when it has none. Both must
// already be in the buffer.
inline unsigned Inflate64::takeExtra(const Code& code, uint64_t& bits, unsigned& count)
{
    const unsigned extra = code.op & 31, value = unsigned(bits >> code.bits) & ((1u << extra) - 1);
    bits >>= code.bits + extra;
    count -= code.bits + extra;
    return value;
}

inline void Inflate64::copyMatch(unsigned char* to, size_t distance, size_t length)
{
    const unsigned char* from = to - distance;
    if (distance >= length)
        std::memcpy(to, from, length);
    else if (distance == 1)
        std::memset(to, *from, length);
    else
    {
        // The match repeats its first `distance` bytes: copy them, then ever longer runs of them.
        for (size_t left = length, span = distance; left > 0; span = size_t(to - from))
        {
            // `from` stays put while `to` advances, so the span doubles and the pieces never
            // overlap: distance 3 and length 10 copy 3, 6 and 1 bytes.
            const size_t n = std::min(left, span);
            std::memcpy(to, from, n);
            to += n;
            left -= n;
        }
    }
}

// Decodes symbols until the block ends, the room runs out or the input does. It can resume between
// a length and its distance, because `state` and `matchLength` are members and are set at once.
bool Inflate64::compressedData(Status& stop)
{
    // The state in locals: the output's writes could otherwise change any member, and
    // each would be read again after every byte.
    unsigned char* const output = window.data();
    // At or below this a match of any length still fits. decode() moves the window under the same
    // condition, so a stop for HaveOutput always finds room on the next call.
    const size_t roomEnd = window.size() - MaxMatch;
    const Code* const literalCodes = literalTable->codes.data();
    const Code* const distanceCodes = distanceTable->codes.data();
    const unsigned literalRoot = literalTable->rootBits, distanceRoot = distanceTable->rootBits;
    uint64_t buffer = bits;
    unsigned have = count;
    const unsigned char* next = in;
    const unsigned char* const end = inEnd;
    size_t at = pos;
    // Must run on every way out, or the members would disagree with what was consumed and written.
    const auto save = [&] {
        bits = buffer;
        count = have;
        in = next;
        pos = at;
    };
    const auto stopWith = [&](Status why) {
        save();
        stop = why;
        return false;
    };
    // The next code of `codes`, whose bits and extra bits are all there (false: the input ends first).
    const auto nextCode = [&](const Code* codes, unsigned rootBits, unsigned longest, Code& code) {
        if (have < longest)
            refill(buffer, have, next, end);
        code = lookup(codes, rootBits, buffer);
        // On a lack of input nothing of the code has been consumed, so it is looked up afresh next
        // time.
        return code.bits + (code.op & 31u) <= have || stopWith(NeedInput);
    };
    Code code;
    for (;;)
    {
        if (state == Literals)
        {
            if (at > roomEnd)
                return stopWith(HaveOutput);
            // 15 bits of code and 16 extra bits at most.
            if (!nextCode(literalCodes, literalRoot, 31, code))
                return false;
            switch (code.op >> 5)
            {
            case Literal:
                output[at++] = uint8_t(code.value);
                takeExtra(code, buffer, have);
                continue;
            case Length:
                matchLength = code.value + takeExtra(code, buffer, have);
                state = Distance;
                break;
            case EndOfBlock:
                takeExtra(code, buffer, have);
                state = last ? Finished : Header;
                save();
                return true;
            default:
                return stopWith(fail(BadCode));
            }
        }
        // 15 bits of code and 14 extra bits at most.
        if (!nextCode(distanceCodes, distanceRoot, 29, code))
            return false;
        if (code.op >> 5 != DistanceKind)
            return stopWith(fail(BadCode));
        const size_t distance = code.value + takeExtra(code, buffer, have);
        // Only early in a stream can this happen: once the window has been moved, `at` is never
        // below 65536, the farthest distance there is.
        if (distance > at)
            return stopWith(fail(DistanceTooFar));
        const size_t length = matchLength;
        copyMatch(output + at, distance, length);
        at += length;
        state = Literals;
    }
}
