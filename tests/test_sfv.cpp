// Tests of the CRC-32 routines and of reading and verifying SFV files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/strconv.h>

#include "support.h"
#include "sfv/wxSFV.h"

namespace
{
using CrcRoutine = uint32_t (*)(const void*, size_t, uint32_t);

// Pairs a routine with a label, so a failure inside a loop over several routines says which one
// disagreed.
struct NamedRoutine
{
    const char* name;
    CrcRoutine routine;
};

// The tests that loop over this table cover each routine in it, so a new implementation with the
// same signature is tested once it is added here. The bitwise one is listed too, although other
// tests use it as the reference.
const NamedRoutine Routines[] = {
    {"bitwise", crc32_bitwise}, {"halfbyte", crc32_halfbyte}, {"1byte", crc32_1byte},
    {"4bytes", crc32_4bytes},   {"8bytes", crc32_8bytes},     {"fast", crc32_fast},
    {"isal", crc32_isal},
};

// The generator is seeded with a fixed number and std::mt19937 is fully specified by the standard,
// so the same seed gives the same bytes on each run. Only the low eight bits of each output are
// kept.
std::vector<unsigned char> randomBytes(size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(length);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// Uses the routine that needs no table, so the sums the SFV tests expect do not depend on the
// lookup tables.
uint32_t crcOf(const std::string& text)
{
    return crc32_bitwise(text.data(), text.size(), 0);
}

// Eight digits and the terminator fill the nine characters. Leading zeros are kept, so 0xBB1949
// becomes "00BB1949", the form in which the checker compares sums.
std::string hex(uint32_t crc)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

// UTF-8 text in another encoding, after its byte-order mark.
std::string encoded(const std::string& utf8, const wxMBConv& conv, const std::string& bom)
{
    // The length is taken from the buffer and not by looking for a terminator, because UTF-16 and
    // UTF-32 text contains zero bytes.
    const wxCharBuffer bytes = wxString::FromUTF8(utf8).mb_str(conv);
    return bom + std::string(bytes.data(), bytes.length());
}

// Converted to UTF-8 strings so that whole lists can be compared with literals and printed when
// they differ.
std::vector<std::string> toStrings(const wxArrayString& list)
{
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.utf8_string());
    return out;
}
}

// Each routine takes the CRC so far, 0 for a new sum, and returns a finished CRC. Over no bytes it
// must return 0, and "123456789" is the customary check input of CRC-32.
TEST(Crc32, KnownVectorsForEveryRoutine)
{
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    // Lengths chosen to reach the word loops, the unrolled loop and the byte tails.
    const struct
    {
        // A std::string carries its own length, which the inputs containing zero bytes need.
        std::string data;
        uint32_t crc;
    } vectors[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
        {std::string(32, '\xFF'), 0xFF6CAB0B},
        {allBytes, 0x29058C73},
    };
    for (const auto& r : Routines)
        for (const auto& v : vectors)
            EXPECT_EQ(r.routine(v.data.data(), v.data.size(), 0), v.crc)
                << r.name << " over " << v.data.size() << " bytes";
}

// A returned CRC is passed as the start value for the next piece. Splits at 0 and at the full
// length are included, so an empty piece must hand the running value back unchanged.
TEST(Crc32, ChunkedMatchesOnePieceAtEverySplit)
{
    // Starting one byte in leaves every word load unaligned.
    const auto bytes = randomBytes(48, 7);
    // The longest run starts at byte 1 and takes 41 bytes, which stays within the 48 generated.
    // Each length is tried with length + 1 splits, 903 in all for each routine.
    for (const auto& r : Routines)
        for (size_t length = 0; length <= 41; ++length)
        {
            const unsigned char* data = bytes.data() + 1;
            const uint32_t whole = crc32_bitwise(data, length, 0);
            ASSERT_EQ(r.routine(data, length, 0), whole) << r.name << " length " << length;
            for (size_t split = 0; split <= length; ++split)
            {
                uint32_t crc = r.routine(data, split, 0);
                crc = r.routine(data + split, length - split, crc);
                ASSERT_EQ(crc, whole) << r.name << " length " << length << " split " << split;
            }
        }
}

TEST(Crc32, FoldingRoutinesAgreeAroundTheirBlockSizesAndAlignments)
{
    // Folding takes 64 bytes at least (ISA-L's widest, 256), then 16 at a time; the rest goes byte-wise.
    const auto bytes = randomBytes(800, 13);
    // Every start position within a 16-byte block is tried, as folding may treat bytes before a
    // boundary differently. The sum of offset and length is held to 700, inside the 800 bytes
    // available.
    for (const NamedRoutine& r : {NamedRoutine{"fast", crc32_fast}, NamedRoutine{"isal", crc32_isal}})
        for (size_t offset = 0; offset < 16; ++offset)
            for (size_t length = 0; length + offset <= 700; ++length)
            {
                const unsigned char* data = bytes.data() + offset;
                const uint32_t whole = crc32_bitwise(data, length, 0);
                ASSERT_EQ(r.routine(data, length, 0), whole) << r.name << " offset " << offset << " length " << length;
                // The second half continues from the CRC of the first, and mostly begins at
                // another alignment. An odd length splits unevenly: 257 bytes become 128 and 129.
                const size_t half = length / 2;
                ASSERT_EQ(r.routine(data + half, length - half, r.routine(data, half, 0)), whole)
                    << r.name << " offset " << offset << " length " << length << " split in halves";
            }
}

TEST(Crc32, LargeBufferAgreesAcrossRoutinesAndChunkSizes)
{
    // The extra 13 bytes leave a tail after the large blocks: chunks of 65536 give 16 full pieces
    // and a last one of 13.
    const auto bytes = randomBytes((1 << 20) + 13, 11);
    const uint32_t reference = crc32_bitwise(bytes.data(), bytes.size(), 0);
    for (const auto& r : Routines)
    {
        EXPECT_EQ(r.routine(bytes.data(), bytes.size(), 0), reference) << r.name;
        // Seven bytes are less than one 8-byte word, 4093 makes the start of each chunk drift
        // through the alignments, and 65536 keeps the pieces long.
        for (size_t chunk : {size_t{7}, size_t{4093}, size_t{65536}})
        {
            uint32_t crc = 0;
            for (size_t at = 0; at < bytes.size(); at += chunk)
                crc = r.routine(bytes.data() + at, std::min(chunk, bytes.size() - at), crc);
            EXPECT_EQ(crc, reference) << r.name << " in chunks of " << chunk;
        }
    }
}

TEST(Crc32, TablesHoldTheStandardValues)
{
    EXPECT_EQ(Crc32Lookup[0][0], 0x00000000u);
    EXPECT_EQ(Crc32Lookup[0][1], 0x77073096u);
    EXPECT_EQ(Crc32Lookup[0][2], 0xEE0E612Cu);
    EXPECT_EQ(Crc32Lookup[0][255], 0x2D02EF8Du);
    EXPECT_EQ(Crc32Lookup16[1], 0x1DB71064u);
    EXPECT_EQ(Crc32Lookup16[15], 0xBDBDF21Cu);

    // Slice k, entry i: the raw remainder of byte i followed by k zero bytes, which the
    // table-free routine gives when started from an all-ones register.
    for (int slice = 0; slice < 8; ++slice)
        for (int i = 0; i < 256; ++i)
        {
            // The rest of the array is zero-filled, which supplies the zero bytes after byte i;
            // the highest slice, 7, uses all eight.
            unsigned char message[8] = {static_cast<unsigned char>(i)};
            // The routine inverts its start value on entry and the result on exit. Passing all
            // ones therefore begins with a zero register, and the `~` undoes the final inversion
            // to leave the raw remainder that the table stores.
            ASSERT_EQ(Crc32Lookup[slice][i], ~crc32_bitwise(message, slice + 1, 0xFFFFFFFF))
                << "slice " << slice << " entry " << i;
        }
    // A nibble entry is the byte entry whose low four bits are zero.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Crc32Lookup16[i], Crc32Lookup[0][i << 4]) << "entry " << i;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder
// and sees no files from another. Tests write files and a list there, then compare the verdict,
// the computed sums and the failures of wxSFV with what they wrote.
class SfvTest : public ::testing::Test
{
protected:
    TempDir dir;

    // Writes name with content and returns the line an SFV file lists it with.
    std::string addFile(const std::string& name, const std::string& content)
    {
        writeFile(dir / name, content);
        return name + " " + hex(crcOf(content));
    }

    wxString sfvPath(const std::string& name = "list.sfv") const { return wxString::FromUTF8(dir / name); }
};

TEST_F(SfvTest, LeadingZeroChecksumComparesAllEightDigitsIgnoringCase)
{
    // This content's CRC-32 is 00BB1949.
    writeFile(dir / "zero.txt", "quarvel-41");
    // The listed sum is compared as text of exactly eight digits, not as a number: "0BB1949" and
    // "000BB1949" have the right value but fail. A line without a sum fails as a mismatch with an
    // empty expected text, since the file itself exists.
    const struct
    {
        const char* line;
        bool passes;
        const char* expected;
    } cases[] = {
        {"zero.txt 00BB1949", true, ""},
        {"zero.txt 00bb1949", true, ""},
        {"zero.txt 0BB1949", false, "0BB1949"},
        {"zero.txt BB1949", false, "BB1949"},
        {"zero.txt 000BB1949", false, "000BB1949"},
        {"zero.txt 00BB194A", false, "00BB194A"},
        {"zero.txt", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        writeFile(dir / "list.sfv", std::string(c.line) + "\n");
        wxSFV sfv;
        EXPECT_EQ(sfv.verify(sfvPath()), c.passes);
        // The file is read and its sum recorded in each case, even when the listed text could not
        // match for its length alone.
        ASSERT_EQ(sfv.computedCrcs, std::vector<uint32_t>{0x00BB1949});
        if (c.passes)
        {
            EXPECT_TRUE(sfv.failures.empty());
            continue;
        }
        ASSERT_EQ(sfv.failures.size(), 1u);
        EXPECT_EQ(sfv.failures[0].name, "zero.txt");
        EXPECT_EQ(sfv.failures[0].problem, wxSFV::Mismatch);
        EXPECT_EQ(sfv.failures[0].expected, c.expected);
        EXPECT_EQ(sfv.failures[0].computed, 0x00BB1949u);
    }
}

// A list with no entries passes, since nothing contradicts it. A caller that needs something to
// have been checked has to look at `names` or `computedCrcs`.
TEST_F(SfvTest, FilesWithoutEntriesPass)
{
    for (const char* content : {"", "\n\n\r\n", "   \n\t\n", "; comment only\n  ;indented\n;\n"})
    {
        SCOPED_TRACE(testing::PrintToString(content));
        writeFile(dir / "list.sfv", content);
        wxSFV sfv;
        EXPECT_TRUE(sfv.verify(sfvPath()));
        EXPECT_TRUE(sfv.names.empty());
        EXPECT_TRUE(sfv.computedCrcs.empty());
    }
}

TEST_F(SfvTest, ParsesCommentsSpacesAndTabs)
{
    const std::string sum = hex(crcOf("x"));
    // After trimming, the last run of blanks separates the name from the sum, so blanks inside a
    // name survive. A semicolon starts a comment only as the first character that is not blank,
    // and a line with one word is a name with an empty sum.
    writeFile(dir / "list.sfv",
              "; Generated by a checksum tool\n"
              "\t ; indented comment\n"
              "plain.txt " + sum + "\n"
              "  two  spaces inside.txt    " + sum + "   \n"
              "\ttabbed.txt\t " + sum + "\n"
              "tab\tin name.txt " + sum + "\n"
              "semi;colon.txt " + sum + "\n"
              "   lonely.txt  \n");
    for (const char* name : {"plain.txt", "two  spaces inside.txt", "tabbed.txt", "tab\tin name.txt", "semi;colon.txt"})
        writeFile(dir / name, "x");

    // The constructor loads the list; verify() without a path then checks the entries already
    // held.
    wxSFV sfv(sfvPath());
    EXPECT_EQ(sfv.directory, wxString::FromUTF8(dir.path()));
    EXPECT_EQ(toStrings(sfv.names), (std::vector<std::string>{"plain.txt", "two  spaces inside.txt", "tabbed.txt",
                                                              "tab\tin name.txt", "semi;colon.txt", "lonely.txt"}));
    EXPECT_EQ(toStrings(sfv.crcs), (std::vector<std::string>{sum, sum, sum, sum, sum, ""}));

    EXPECT_FALSE(sfv.verify());
    ASSERT_EQ(sfv.failures.size(), 1u);
    EXPECT_EQ(sfv.failures[0].name, "lonely.txt");
    // This file was not created, and that decides the verdict: a file that exists but has no
    // listed sum is a mismatch instead.
    EXPECT_EQ(sfv.failures[0].problem, wxSFV::Missing);
    // Five sums for six entries, because an entry that could not be read adds none.
    EXPECT_EQ(sfv.computedCrcs.size(), 5u);
}

TEST_F(SfvTest, AcceptsEveryLineEnding)
{
    const std::string a = addFile("a.txt", "alpha");
    const std::string b = addFile("b c.txt", "beta");
    for (const char* end : {"\n", "\r\n", "\r"})
    {
        // A lone carriage return must end a line just as the other two do; otherwise the comment
        // would swallow both entries after it.
        SCOPED_TRACE(testing::PrintToString(end));
        // The last line has no line end at all.
        writeFile(dir / "list.sfv", "; header" + std::string(end) + a + end + end + b);
        wxSFV sfv;
        EXPECT_TRUE(sfv.verify(sfvPath()));
        EXPECT_EQ(toStrings(sfv.names), (std::vector<std::string>{"a.txt", "b c.txt"}));
        EXPECT_EQ(sfv.computedCrcs, (std::vector<uint32_t>{crcOf("alpha"), crcOf("beta")}));
    }
}

TEST_F(SfvTest, DecodesUtf8WithBomAndFallsBackForOtherText)
{
    const std::string name = "h\xC3\xA9llo w\xC3\xB6rld.txt";
    const std::string line = addFile(name, "content");
    const std::string sum = hex(crcOf("content"));
    // The Latin-1 line is not valid UTF-8: 0xE9 would begin a three-byte sequence, but "l" follows
    // it. The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so the longer one has
    // to be recognised first.
    const struct
    {
        const char* label;
        std::string sfv;
    } cases[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + line + "\n"},
        {"UTF-8", line + "\n"},
        {"Latin-1", "h\xE9llo w\xF6rld.txt " + sum + "\n"},
        {"UTF-16LE with BOM", encoded(line + "\r\n", wxMBConvUTF16LE(), "\xFF\xFE")},
        {"UTF-16BE with BOM", encoded(line + "\n", wxMBConvUTF16BE(), "\xFE\xFF")},
        {"UTF-32LE with BOM", encoded(line + "\r", wxMBConvUTF32LE(), std::string("\xFF\xFE\0\0", 4))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeFile(dir / "list.sfv", c.sfv);
        wxSFV sfv;
        EXPECT_TRUE(sfv.verify(sfvPath()));
        ASSERT_EQ(sfv.names.size(), 1u);
        // Each encoding must lead to the same name, and the successful check above shows that this
        // name also finds the file on disk.
        EXPECT_EQ(sfv.names[0].utf8_string(), name);
    }
}

TEST_F(SfvTest, FilesListedByRealToolsPassUntilOneChanges)
{
    const struct
    {
        const char* tool;
        const char* command;
    } tools[] = {
        {"cksfv", "cksfv one.bin 'two words.txt' sub/three.dat > list.sfv"},
        {"rhash", "rhash --sfv one.bin 'two words.txt' sub/three.dat > list.sfv"},
    };
    const auto big = randomBytes(300000, 3);
    writeFile(dir / "one.bin", std::string(big.begin(), big.end()));
    writeFile(dir / "two words.txt", "some text\n");
    writeFile(dir / "sub/three.dat", std::string(1000, '\0'));

    for (const auto& t : tools)
    {
        SCOPED_TRACE(t.tool);
        if (!toolAvailable(t.tool))
        {
            // A missing tool fails the test instead of silently shortening it, and the loop still
            // goes on to the other tool.
            ADD_FAILURE() << t.tool << " is not installed";
            continue;
        }
        // The previous round left this file changed, so the original text is put back before the
        // tool lists it.
        writeFile(dir / "two words.txt", "some text\n");
        run(dir.path(), t.command);
        wxSFV sfv;
        EXPECT_TRUE(sfv.verify(sfvPath()));
        EXPECT_EQ(toStrings(sfv.names), (std::vector<std::string>{"one.bin", "two words.txt", "sub/three.dat"}));
        EXPECT_TRUE(sfv.failures.empty());

        // The new text is ten bytes long like the old one, so only the checksum can reveal the
        // change. verify() is then called without loading the list again and must read the files
        // afresh.
        writeFile(dir / "two words.txt", "some text!");
        EXPECT_FALSE(sfv.verify());
        ASSERT_EQ(sfv.failures.size(), 1u);
        EXPECT_EQ(sfv.failures[0].name, "two words.txt");
        EXPECT_EQ(sfv.failures[0].problem, wxSFV::Mismatch);
        // Index 1 because the changed file is second in the list.
        EXPECT_EQ(sfv.failures[0].expected, sfv.crcs[1]);
        EXPECT_EQ(sfv.failures[0].computed, crcOf("some text!"));
        EXPECT_EQ(sfv.computedCrcs.size(), 3u);
    }
}

TEST_F(SfvTest, EntriesThatCannotBeOpenedFailAsMissingWithoutStopping)
{
    const std::string first = addFile("first.txt", "1");
    const std::string last = addFile("last.txt", "3");
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    // Opening a FIFO for reading would wait for a writer forever.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

    for (const char* absent : {"absent.txt", "folder", "pipe"})
    {
        SCOPED_TRACE(absent);
        // The entry that cannot be opened stands between two good ones, so stopping at it would
        // lose the sum of the last file.
        writeFile(dir / "list.sfv", first + "\n" + absent + " 12345678\n" + last + "\n");
        wxSFV sfv(sfvPath());
        // Twice, so results from the first run must not pile up.
        for (int round = 0; round < 2; ++round)
        {
            EXPECT_FALSE(sfv.verify());
            // Holds sums only for files that were read, so its positions do not match those in
            // `names`: the second sum here belongs to the third entry.
            EXPECT_EQ(sfv.computedCrcs, (std::vector<uint32_t>{crcOf("1"), crcOf("3")}));
            ASSERT_EQ(sfv.failures.size(), 1u);
            EXPECT_EQ(sfv.failures[0].name, absent);
            EXPECT_EQ(sfv.failures[0].problem, wxSFV::Missing);
            EXPECT_EQ(sfv.failures[0].expected, "12345678");
        }
    }
}

TEST_F(SfvTest, NamesLeavingTheDirectoryAreNeverOpened)
{
    // Correct checksums of real files outside the SFV file's directory: opening them
    // would make the entry pass.
    const std::string secret = hex(crcOf("secret"));
    writeFile(dir / "outside.txt", "secret");
    writeFile(dir / "inner/kept.txt", "secret");
    const std::string listed = dir.path() + "outside.txt";
    // The rule goes by how the name is written, not by where it ends: "../inner/kept.txt" leads
    // back into the list's own folder and is refused all the same, and so is an absolute path.
    for (const std::string& name : {std::string("../outside.txt"), std::string("kept.txt/../../outside.txt"),
                                    std::string("./../outside.txt"), listed, std::string("/etc/passwd"),
                                    std::string("../inner/kept.txt"), std::string("..")})
    {
        SCOPED_TRACE(name);
        writeFile(dir / "inner/list.sfv", name + " " + secret + "\n");
        wxSFV sfv;
        EXPECT_FALSE(sfv.verify(wxString::FromUTF8(dir / "inner/list.sfv")));
        // No sum was computed, which together with the separate UnsafeName problem tells a refusal
        // from a file that was read and did not match.
        EXPECT_TRUE(sfv.computedCrcs.empty());
        ASSERT_EQ(sfv.failures.size(), 1u);
        EXPECT_EQ(sfv.failures[0].problem, wxSFV::UnsafeName);
        EXPECT_EQ(sfv.failures[0].expected, secret);
    }

    // Dots that are not a whole path component are ordinary names.
    std::string lines;
    // A single dot as a component stays inside the folder and is accepted. The file kept.txt
    // exists from the first part of the test, so only the other three are written below.
    for (const char* name : {"..hidden", "name..", "dir/..x", "./kept.txt"})
        lines += name + std::string(" ") + secret + "\n";
    for (const char* name : {"..hidden", "name..", "dir/..x"})
        writeFile(dir / ("inner/" + std::string(name)), "secret");
    writeFile(dir / "inner/list.sfv", lines);
    wxSFV sfv;
    EXPECT_TRUE(sfv.verify(wxString::FromUTF8(dir / "inner/list.sfv")));
}

TEST_F(SfvTest, FilesLargerThanTheBufferAndEmptyFiles)
{
    const auto bytes = randomBytes((3 << 20) + 17, 5);
    const uint32_t whole = crc32_1byte(bytes.data(), bytes.size(), 0);
    writeFile(dir / "large.bin", std::string(bytes.begin(), bytes.end()));
    writeFile(dir / "empty.bin", "");
    // The CRC-32 of no bytes is 0, so an empty file passes with "00000000" and its 0 among the
    // computed sums is a real result, not a sign of failure.
    writeFile(dir / "list.sfv", "large.bin " + hex(whole) + "\nempty.bin 00000000\n");

    wxSFV sfv;
    EXPECT_TRUE(sfv.verify(sfvPath()));
    EXPECT_EQ(sfv.computedCrcs, (std::vector<uint32_t>{whole, 0u}));
}

TEST_F(SfvTest, UnreadableListFailsToLoadAndClearsEarlierEntries)
{
    writeFile(dir / "list.sfv", addFile("a.txt", "a") + "\n");
    ASSERT_EQ(::mkdir((dir / "folder.sfv").c_str(), 0755), 0);
    for (const char* path : {"does-not-exist.sfv", "folder.sfv"})
    {
        SCOPED_TRACE(path);
        // A good list is loaded first in each round, so that the empty arrays after the failed
        // load show that the old entries were dropped.
        wxSFV sfv(sfvPath());
        ASSERT_EQ(sfv.names.size(), 1u);
        EXPECT_FALSE(sfv.load(sfvPath(path)));
        EXPECT_TRUE(sfv.names.empty());
        EXPECT_TRUE(sfv.crcs.empty());
        // False with no failures is how an unreadable list shows itself. A list that was read but
        // holds no entries returns true instead.
        EXPECT_FALSE(sfv.verify(sfvPath(path)));
        EXPECT_TRUE(sfv.failures.empty());
    }
}

// Read in pieces, every line comes out whole, whatever its end, the encoding,
// and where a piece ends.
TEST_F(SfvTest, ListsLongerThanOneReadKeepEveryLine)
{
    std::vector<std::string> names;
    std::string utf8, latin1;
    const char* ends[] = {"\n", "\r\n", "\r"};
    // Thirteen name lengths and three line ends shift where the lines fall against the edges of a
    // read. As 13 and 3 share no factor, each pairing turns up within 39 lines.
    for (int i = 0; i < 6000; ++i)
    {
        // Past the first read only, some names are not ASCII.
        const bool accented = i > 4000 && i % 7 == 0;
        // The first accented name is number 4004. All the text before it is plain ASCII and reads
        // the same in UTF-8 and Latin-1, so the need to fall back appears only after earlier
        // pieces have been taken in.
        names.push_back("file-" + std::string(i % 13, 'x') + std::to_string(i) + (accented ? "-\xC3\xA9" : "") + ".bin");
        const std::string end = ends[i % 3];
        utf8 += names.back() + " " + hex(i) + end;
        latin1 += "file-" + std::string(i % 13, 'x') + std::to_string(i) + (accented ? "-\xE9" : "") + ".bin " + hex(i) + end;
    }
    const struct
    {
        const char* label;
        std::string sfv;
    } cases[] = {
        {"UTF-8", utf8},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
        {"Latin-1 past the first read", latin1},
        {"UTF-16LE with BOM", encoded(utf8, wxMBConvUTF16LE(), "\xFF\xFE")},
        {"UTF-16BE with BOM", encoded(utf8, wxMBConvUTF16BE(), "\xFE\xFF")},
        {"UTF-32BE with BOM", encoded(utf8, wxMBConvUTF32BE(), std::string("\0\0\xFE\xFF", 4))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Requires more than 131072 bytes, so that a case cannot shrink into a list that fits one
        // read without the test saying so.
        ASSERT_GT(c.sfv.size(), 2u << 16);
        writeFile(dir / "list.sfv", c.sfv);
        wxSFV sfv;
        ASSERT_TRUE(sfv.load(sfvPath()));
        EXPECT_EQ(toStrings(sfv.names), names);
        ASSERT_EQ(sfv.crcs.size(), names.size());
        // The listed sum of each line is its index, so a lost, doubled or joined line shows where
        // the order broke. Only load() is called, as none of the named files exist.
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_EQ(sfv.crcs[i], hex(static_cast<uint32_t>(i))) << i;
    }
}

// Only a regular file of a sane size is read as an SFV file: a FIFO is never
// waited on, a device never read, a huge file never taken into memory.
TEST_F(SfvTest, OnlyRegularFilesOfASaneSizeAreRead)
{
    const std::string entry = addFile("a.txt", "a") + "\n";
    writeFile(dir / "real.sfv", entry);
    ASSERT_EQ(::mkfifo((dir / "fifo.sfv").c_str(), 0644), 0);
    // Links are followed and the target is judged: this one leads to a device and is refused,
    // while link.sfv leads to a regular file and loads.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.sfv").c_str()), 0);
    ASSERT_EQ(::symlink("real.sfv", (dir / "link.sfv").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "folder.sfv").c_str(), 0755), 0);
    // Blank lines, so that a file within the limit holds no entry to check.
    writeFile(dir / "limit.sfv", entry + std::string(wxSFV::LargestFile - entry.size(), '\n'));
    // The limit itself is still allowed: limit.sfv has exactly LargestFile bytes and loads, and
    // this file has one more and is refused as TooLarge.
    writeFile(dir / "over.sfv", entry + std::string(wxSFV::LargestFile - entry.size() + 1, '\n'));
    const struct
    {
        const char* name;
        wxSFV::LoadFailure failure;
    } cases[] = {
        {"link.sfv", wxSFV::NoLoadFailure},  {"limit.sfv", wxSFV::NoLoadFailure}, {"fifo.sfv", wxSFV::NotAFile},
        {"zero.sfv", wxSFV::NotAFile},       {"folder.sfv", wxSFV::NotAFile},     {"over.sfv", wxSFV::TooLarge},
        {"absent.sfv", wxSFV::CannotRead},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts with one entry loaded, so a count of 0 afterwards proves that the failed load
        // cleared it.
        wxSFV sfv(sfvPath("real.sfv"));
        EXPECT_EQ(sfv.load(sfvPath(c.name)), c.failure == wxSFV::NoLoadFailure);
        EXPECT_EQ(sfv.loadFailure, c.failure);
        EXPECT_EQ(sfv.names.size(), c.failure == wxSFV::NoLoadFailure ? 1u : 0u);
    }
}

// The files are read on two threads; what the check says comes in list order all the same.
TEST_F(SfvTest, ManyFilesComeOutInListOrder)
{
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    std::string listed;
    // Filled in the order of the list while it is built, like `failed`, so the comparisons at the
    // end also check that the threads' results were put back in order.
    std::vector<uint32_t> computed;
    std::vector<std::pair<std::string, wxSFV::Problem>> failed;
    // Counts each written file once, however often it is listed, as the yardstick for how much the
    // check may read.
    long long distinctBytes = 0;
    for (int i = 0; i < 60; ++i)
    {
        // Sizes on both sides of the read buffer, and empty files.
        const auto bytes = randomBytes(i % 5 == 0 ? 0 : (i % 7) * 150000 + static_cast<size_t>(i), i);
        const std::string content(bytes.begin(), bytes.end());
        const std::string name = "file" + std::to_string(i) + ".bin";
        // The remainder picks the kind of entry, ten of each. The sizes come from other remainders
        // and mix with the kinds: number 13 is a damaged file of 900013 bytes, number 7 a damaged
        // one of just 7.
        switch (i % 6)
        {
        case 1:  // damaged: the listed CRC is another one
            writeFile(dir / name, content);
            distinctBytes += static_cast<long long>(content.size());
            // Flipping the lowest bit gives a well-formed sum that is certain to differ from the
            // real one.
            listed += name + " " + hex(crcOf(content) ^ 1) + "\n";
            computed.push_back(crcOf(content));
            failed.emplace_back(name, wxSFV::Mismatch);
            break;
        case 3:  // not there
            listed += name + " 12345678\n";
            failed.emplace_back(name, wxSFV::Missing);
            break;
        case 4:  // a name that is never opened, then a directory
            listed += "../" + name + " 12345678\nfolder 12345678\n";
            failed.emplace_back("../" + name, wxSFV::UnsafeName);
            failed.emplace_back("folder", wxSFV::Missing);
            break;
        default:  // listed twice, the second time right after or much later
            // Multiples of 12 are listed twice in a row. The second addFile() writes the same
            // content again, which does no harm because nothing has been checked yet.
            listed += addFile(name, content) + "\n" + (i % 12 == 0 ? addFile(name, content) + "\n" : "");
            distinctBytes += static_cast<long long>(content.size());
            computed.insert(computed.end(), i % 12 == 0 ? 2 : 1, crcOf(content));
            break;
        }
    }
    // Both files are repeated at the end of the list, far from their first entries, so reuse
    // cannot depend on the entries being neighbours.
    listed += addFile("file0.bin", "") + "\n" + "file2.bin " + hex(crcOf(readFile(dir / "file2.bin"))) + "\n";
    computed.push_back(0);
    computed.push_back(crcOf(readFile(dir / "file2.bin")));
    writeFile(dir / "list.sfv", listed);

    wxSFV::ChecksumCache cache;
    // The list is loaded before the byte count is taken, so reading the list itself is not
    // counted.
    wxSFV sfv(sfvPath());
    const long long before = bytesReadByThisProcess();
    EXPECT_FALSE(sfv.verify(cache));
    // The allowance of 1 MiB covers unrelated reads but not a second read of the repeated files:
    // numbers 12, 24, 36, 48 and 2 hold 2550122 bytes together.
    EXPECT_LT(bytesReadByThisProcess() - before, distinctBytes + (1 << 20)) << "each file is read once";
    EXPECT_EQ(sfv.computedCrcs, computed);
    ASSERT_EQ(sfv.failures.size(), failed.size());
    for (size_t i = 0; i < failed.size(); ++i)
    {
        EXPECT_EQ(sfv.failures[i].name, failed[i].first) << i;
        EXPECT_EQ(sfv.failures[i].problem, failed[i].second) << i;
    }
    // Again over the same cache: nothing is read, and the verdict is the same.
    const long long again = bytesReadByThisProcess();
    // The results are built anew from the remembered sums, so they must equal the first ones and
    // not be added to them.
    EXPECT_FALSE(sfv.verify(cache));
    EXPECT_LT(bytesReadByThisProcess() - again, 1 << 20);
    EXPECT_EQ(sfv.computedCrcs, computed);
    EXPECT_EQ(sfv.failures.size(), failed.size());
}

// A cache shared by several checks reads each file once, and again only once it changed.
TEST_F(SfvTest, ACacheReadsEachFileOnceUntilItChanges)
{
    const auto bytes = randomBytes(4 << 20, 9);
    const std::string content(bytes.begin(), bytes.end());
    std::string listed;
    // Twenty entries name one file of 4 MiB, so a check that read it for each entry would take in
    // 80 MiB.
    for (int i = 0; i < 20; ++i)
        listed += addFile("big.bin", content) + "\n";
    writeFile(dir / "list.sfv", listed);
    // A hard link is a second name for the same file, so the cache can only reuse the sum if it
    // knows files by identity and not by path.
    ASSERT_EQ(::link((dir / "big.bin").c_str(), (dir / "same.bin").c_str()), 0);
    writeFile(dir / "other.sfv", "same.bin " + hex(crcOf(content)) + "\n");

    wxSFV::ChecksumCache cache;
    wxSFV sfv;
    const long long before = bytesReadByThisProcess();
    // The counter must be working, as the limit below means nothing without a valid starting
    // value.
    ASSERT_GE(before, 0);
    ASSERT_TRUE(sfv.load(sfvPath()));
    EXPECT_TRUE(sfv.verify(cache));
    EXPECT_EQ(sfv.computedCrcs.size(), 20u);
    ASSERT_TRUE(sfv.load(sfvPath("other.sfv")));
    EXPECT_TRUE(sfv.verify(cache)) << "another name for the same file";
    EXPECT_LT(bytesReadByThisProcess() - before, 2 * static_cast<long long>(content.size()))
        << "20 entries in one list and a link in another are one read of the file";

    // The changes run one after the other on the same name. The first alters the size of the
    // existing file, and the second puts a different file under the name, so the cache has to
    // notice both kinds.
    const struct
    {
        const char* label;
        std::function<void()> change;
    } changes[] = {
        {"rewritten in place, one byte longer", [&] { writeFile(dir / "same.bin", content + "!"); }},
        {"replaced by another file", [&] {
             writeFile(dir / "new.bin", "replacement");
             ASSERT_EQ(std::rename((dir / "new.bin").c_str(), (dir / "same.bin").c_str()), 0);
         }},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.label);
        c.change();
        // The record still holds the entry from other.sfv with the original sum. A stale cached
        // sum would match it and pass, so the failure shows that the file was read again.
        EXPECT_FALSE(sfv.verify(cache));
        ASSERT_EQ(sfv.failures.size(), 1u);
        EXPECT_EQ(sfv.failures[0].computed, crcOf(readFile(dir / "same.bin")));
    }
}
