// 7z files written on several threads, each with a reader of its own, and xz
// blocks decoded on several threads: the tree of one thread, the stream byte
// for byte, damage told where one thread tells it.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/libarchive/LibarchiveInput.h"
#include "engine/libarchive/SevenZipFolders.h"
#include "engine/streams/StreamDecoder.h"
#include "threads_fixture.h"

namespace
{
// 7z archives of the same tree without its links (a link's target is read
// with its header, which keeps a 7z on one reader), by the 7z tool.
class SevenZipThreads : public ThreadsTest
{
protected:
    // `switches` for 7z: "-ms=off" for one folder per file.
    std::string mixed7z(const std::string& name, const std::string& switches)
    {
        return mixedArchive(name, "find tree -type l -delete &&", "7z a -bd -bso0 " + switches);
    }
    // The files of the archive in its order, as `7z l` lists them.
    std::vector<std::string> filesInOrder(const std::string& archive)
    {
        return linesPrintedBy("7z l -slt '" + archive + "' | awk '/^----------/{listed=1} /^Path = /{p=substr($0,8)} "
                              "/^Attributes = /{if (listed && $0 !~ /^Attributes = D/) print p}'");
    }
};
} // namespace

// Header bytes changed at random (with the header's CRC made right again, so
// that the reading goes on past it) never crash the reading or loop.
const char* const Mutate7z = R"(
import random, struct, sys, zlib
blob = bytearray(open(sys.argv[1], 'rb').read())
offset, size = struct.unpack('<QQ', blob[12:28])
rng = random.Random(7)
for n in range(300):
    copy = bytearray(blob)
    for _ in range(rng.randint(1, 4)):
        at = 32 + offset + rng.randrange(size)
        copy[at] = rng.choice([0, 1, 0x7f, 0x80, 0xff, rng.randrange(256)])
    copy[28:32] = struct.pack('<I', zlib.crc32(copy[32 + offset:32 + offset + size]))
    copy[8:12] = struct.pack('<I', zlib.crc32(copy[12:32]))
    open('m%03d.7z' % n, 'wb').write(copy)
)";

TEST_F(SevenZipThreads, FoldersOfOneFileAreToldApartFromSolidOnes)
{
    TempDir stage;
    writeFile(stage / "mutate.py", Mutate7z);
    run(stage.path(), "mkdir d && for i in 1 2 3; do seq $i 20000 > d/f$i; done && : > d/empty && "
                      "7z a -bd -bso0 -ms=off sep.7z d && 7z a -bd -bso0 solid.7z d && "
                      "7z a -bd -bso0 -ms=off -mhc=off plainheader.7z d && "
                      "7z a -bd -bso0 -ms=off -psecret locked.7z d && 7z a -bd -bso0 -ms=2f two.7z d && "
                      "7z a -bd -bso0 -ms=off one.7z d/f1 && head -c 2000 sep.7z > cut.7z && "
                      "zip -q -r x.zip d && cat d/* | wc -c > size.txt && python3 mutate.py plainheader.7z && "
                      "mkdir big && head -c 24M /dev/zero > big/z && seq 100 > big/y && "
                      "7z a -bd -bso0 -ms=off -md=64m big.7z big");
    const uint64_t size = std::stoull(readFile(stage / "size.txt"));
    const struct
    {
        const char* name;
        bool standAlone;
    } cases[] = {{"sep.7z", true},  {"plainheader.7z", true}, {"solid.7z", false}, {"locked.7z", false},
                 {"two.7z", false}, {"one.7z", false},        {"cut.7z", false},   {"x.zip", false}};
    for (const auto& c : cases)
    {
        SevenZipLayout layout;
        EXPECT_EQ(sevenZipFilesStandAlone(SourceFiles(listOf({stage / c.name})), layout), c.standAlone) << c.name;
        if (c.standAlone)
        {
            EXPECT_EQ(layout.unpacked, size) << c.name;
            // 7-Zip fits the window to the file.
            EXPECT_GE(layout.largestWindow, 4096u) << c.name;
            EXPECT_LE(layout.largestWindow, 1u << 20) << c.name;
        }
    }
    // A window of 64 MiB, fitted to the 24 MiB file: more than two readers may hold together.
    SevenZipLayout big;
    EXPECT_TRUE(sevenZipFilesStandAlone(SourceFiles(listOf({stage / "big.7z"})), big));
    EXPECT_GE(big.largestWindow, 24u << 20);
    for (int n = 0; n < 300; ++n)
    {
        SevenZipLayout layout;
        sevenZipFilesStandAlone(SourceFiles(listOf({stage / wxString::Format("m%03d.7z", n).ToStdString()})),
                                layout);
    }
}

// One folder per file: the files are written on threads, each reading the
// archive with a reader of its own. The tree is the one of one thread, and
// a solid archive comes out as before.
TEST_F(SevenZipThreads, ThreadsWriteTheTreeOfOneThread)
{
    for (const char* switches : {"-ms=off", "-ms=on"})
    {
        const std::string archive = mixed7z(std::string("tree") + switches + ".7z", switches);
        SevenZipLayout layout;
        EXPECT_EQ(sevenZipFilesStandAlone(SourceFiles(listOf({archive})), layout), switches == std::string("-ms=off"));
        const std::vector<std::string> one = unpack(archive, 1);
        ASSERT_GT(one.size(), 450u) << switches;
        expectTreeOfOneThreadOnMore(archive, one, switches);
    }
}

// Files of text and of random bytes, for every method 7z writes.
const char* const MethodTree = R"(
import random
rng = random.Random(5)
words = [b'alpha', b'beta', b'gamma', b'delta']
for i in range(30):
    data = rng.randbytes(rng.randint(1000, 300000)) if i % 3 == 0 else \
        b' '.join(rng.choice(words) for _ in range(rng.randint(10, 40000)))
    open('f%02d' % i, 'wb').write(data)
)";

// A file to a folder, in every method 7z writes: on several threads as bsdtar
// writes it. libarchive's PPMd decoder reads on past its folder's data
// through the reader's buffer, which a reader that came to the folder by
// seeking does not hold: PPMd, and any method not known to be safe, stays on
// one reader. Deflate64 libarchive cannot read at all.
TEST_F(SevenZipThreads, EveryMethodComesOutAsBsdtarWritesIt)
{
    TempDir stage;
    writeFile(stage / "make.py", MethodTree);
    run(stage.path(), "python3 make.py && rm make.py");
    const struct
    {
        const char* methods;
        bool onThreads;
        bool readable;
    } cases[] = {{"-m0=PPMd", false, true},     {"-m0=LZMA", true, true},      {"-m0=LZMA2", true, true},
                 {"-m0=BZip2", true, true},     {"-m0=Deflate", true, true},   {"-m0=Copy", true, true},
                 {"-mf=BCJ -m0=LZMA", true, true}, {"-m0=Delta:4 -m1=LZMA2", true, true},
                 {"-m0=Deflate64", false, false}};
    for (const auto& c : cases)
    {
        const std::string archive = src / "methods.7z";
        run(stage.path(), "rm -f '" + archive + "' && 7z a -bd -bso0 -ms=off " + c.methods + " '" + archive + "' .");
        SevenZipLayout layout;
        EXPECT_EQ(sevenZipFilesStandAlone(SourceFiles(listOf({archive})), layout), c.onThreads) << c.methods;
        // bsdtar leaves the first file of a method it cannot read half written; the engine, nothing.
        const std::vector<std::string> expected = c.readable ? bsdtarTree(archive) : std::vector<std::string>{};
        EXPECT_EQ(expected.size(), c.readable ? 30u : 0u) << c.methods;
        for (unsigned threads : {1u, 2u})
        {
            int errors = 0;
            EXPECT_EQ(unpack(archive, threads, nullptr, &errors), expected) << threads << " threads, " << c.methods;
            EXPECT_EQ(errors, c.readable ? 0 : 1) << threads << " threads, " << c.methods;
        }
    }
}

// A damaged file in the share of the second thread fails the archive with the
// line one thread tells, counted; nothing half written stays.
TEST_F(SevenZipThreads, ADamagedFileLateInTheArchiveFailsItAsOneThreadDoes)
{
    const std::string archive = mixed7z("damaged.7z", "-ms=off");
    std::vector<std::vector<std::string>> trees;
    expectLateDamageToldAsOneThreadTellsIt(archive, "Error when dealing with " + archive, trees);
}

// Questions come in entry order, and each answer holds for its own file.
TEST_F(SevenZipThreads, OverwriteQuestionsComeInEntryOrder)
{
    const std::string archive = mixed7z("questions.7z", "-ms=off");
    expectQuestionsInEntryOrder(archive, filesInOrder(archive));
}

// A Cancel at a question part way: no file is left half written.
TEST_F(SevenZipThreads, CancelInTheMiddleLeavesNoPartialFile)
{
    const std::string archive = mixed7z("cancel.7z", "-ms=off");
    cancelAtQuestion(archive, filesInOrder(archive)[40], 2);
}

namespace
{
// An xz file put together by hand, for what the xz tool never writes: empty
// blocks, sizes left out of some block headers and stated in others, stream
// padding between streams; an index that states a block one byte longer than
// it is; a block header claiming a window of 4 GiB. Usage: craft.py DATA
const char* const CraftXz = R"(
import lzma, struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
def vli(n):
    out = b''
    while n >= 0x80:
        out += bytes([n & 0x7f | 0x80])
        n >>= 7
    return out + bytes([n])
def pad(b):
    return b + bytes(-len(b) % 4)
def crc(b):
    return struct.pack('<I', zlib.crc32(b))
def block(piece, stated, window, lie):
    packed = lzma.compress(piece, format=lzma.FORMAT_RAW, filters=[{'id': lzma.FILTER_LZMA2, 'dict_size': 1 << 20}])
    fields = bytes([0xc0 if stated else 0]) + (vli(len(packed)) + vli(len(piece)) if stated else b'')
    fields += b'\x21\x01' + bytes([window])
    size = (1 + len(fields) + 4 + 3) // 4 * 4
    body = bytes([size // 4 - 1]) + fields
    body += bytes(size - 4 - len(body))
    header = body + crc(body)
    return pad(header + packed) + crc(piece), vli(len(header) + len(packed) + 4) + vli(len(piece) + lie)
def stream(blocks):
    flags = b'\0\x01'
    out, records = b'\xfd7zXZ\0' + flags + crc(flags), b''
    for piece, stated, window, lie in blocks:
        raw, record = block(piece, stated, window, lie)
        out += raw
        records += record
    index = pad(b'\0' + vli(len(blocks)) + records)
    index += crc(index)
    tail = struct.pack('<I', len(index) // 4 - 1) + flags
    return out + index + crc(tail) + tail + b'YZ'
a, b, c = 100000, 400000, 2500000
def first(lie=0):
    return stream([(b'', True, 16, 0), (data[:a], True, 16, 0), (b'', False, 16, 0), (data[a:b], False, 16, lie),
                   (b'', True, 16, 0), (data[b:c], False, 16, 0)])
second = stream([(data[c:], True, 16, 0), (b'', False, 16, 0)])
open('crafted.xz', 'wb').write(first() + bytes(8) + second)
open('lying-index.xz', 'wb').write(first(1) + second)
open('huge-window.xz', 'wb').write(stream([(data[:a], True, 16, 0), (data[a:c], True, 40, 0), (data[c:], True, 16, 0)]))
)";

// Flips a byte of a file: damage.py FILE OFFSET
const char* const FlipByte = R"(
import sys
path, at = sys.argv[1], int(sys.argv[2])
blob = bytearray(open(path, 'rb').read())
blob[at] ^= 0x55
open(path, 'wb').write(blob)
)";

// xz streams in blocks, decoded side by side and handed on in the stream's order.
class XzBlockThreads : public ThreadsTest
{
protected:
    // What the decoder hands on, read to the end or until `enough` bytes, and
    // how it ends: an empty text when whole, else the problem.
    struct Decoded
    {
        std::string bytes;
        wxString problem;
        uint64_t read = 0;
    };
    static Decoded decode(const std::string& path, unsigned threads, size_t enough = std::string::npos)
    {
        StreamDecoder decoder(StreamDecoder::Xz, listOf({path}), threads);
        Decoded decoded;
        const void* block = nullptr;
        ssize_t got = 1;
        while (decoded.bytes.size() < enough && (got = decoder.next(&block)) > 0)
            decoded.bytes.append(static_cast<const char*>(block), static_cast<size_t>(got));
        decoded.problem = got < 0 ? decoder.problem() : decoder.finish();
        decoded.read = decoder.bytesRead();
        return decoded;
    }
    // The offset in the file and in the stream of each block, as `xz --list` gives them.
    std::vector<std::pair<uint64_t, uint64_t>> blocksOf(const std::string& path)
    {
        run(src.path(), "xz --robot --list -v '" + path + "' | awk '$1 == \"block\" { print $5, $6 }' > blocks.txt");
        std::vector<std::pair<uint64_t, uint64_t>> blocks;
        std::istringstream lines(readFile(src / "blocks.txt"));
        uint64_t offset = 0, unpackedAt = 0;
        while (lines >> offset >> unpackedAt)
            blocks.emplace_back(offset, unpackedAt);
        return blocks;
    }
    // A .tar.xz of the mixed tree, in blocks of 1 MiB.
    std::string mixedTarXz(const std::string& name)
    {
        TempDir stage;
        writeFile(stage / "make.py", MixedTree);
        run(stage.path(),
            "python3 make.py tree && tar -C tree -cf - . | xz -T2 --block-size=1MiB > '" + src / name + "'");
        return src / name;
    }
};
} // namespace

// Blocks with their sizes stated or not, empty ones, streams one after another
// with padding between them and other checks: byte for byte the stream, on
// one thread or several, read to the end or left half way.
TEST_F(XzBlockThreads, StreamsComeOutByteForByte)
{
    TempDir stage;
    writeFile(stage / "craft.py", CraftXz);
    run(stage.path(), "head -c 1500000 /dev/urandom | base64 > data && seq 200000 >> data && "
                      "head -c 700000 data > p1 && tail -c +700001 data | head -c 900000 > p2 && "
                      "tail -c +1600001 data > p3 && xz -T2 --block-size=300000 -c data > stated.xz && "
                      "xz -T1 --block-size=300000 -c data > unstated.xz && xz -c data > one.xz && "
                      "(xz -T2 --block-size=200000 --check=crc32 -c p1; head -c 8 /dev/zero; xz -c /dev/null; "
                      "xz -T2 --block-size=100000 --check=sha256 -c p2; "
                      "xz -T2 --block-size=250000 --check=none -c p3; head -c 4 /dev/zero) > joined.xz && "
                      "python3 craft.py data");
    const std::string data = readFile(stage / "data");
    ASSERT_GT(data.size(), 3u << 20);
    for (const char* name : {"stated.xz", "unstated.xz", "one.xz", "joined.xz", "crafted.xz"})
    {
        const uint64_t size = readFile(stage / name).size();
        for (unsigned threads : {1u, 2u, 3u})
        {
            const Decoded whole = decode(stage / name, threads);
            EXPECT_TRUE(whole.bytes == data) << name << ", " << threads << " threads";
            EXPECT_EQ(whole.problem, "") << name << ", " << threads << " threads";
            EXPECT_EQ(whole.read, size) << name << ", " << threads << " threads";
            // The reader stops early: the rest is still decoded and checked.
            const Decoded part = decode(stage / name, threads, 1 << 20);
            EXPECT_EQ(part.problem, "") << name << ", " << threads << " threads";
            EXPECT_EQ(part.read, size) << name << ", " << threads << " threads";
        }
    }
}

// A damaged block is told when the reader reaches it, after every byte before
// it, with the line one thread gives; damage anywhere ends as on one thread.
TEST_F(XzBlockThreads, DamageIsToldWhereTheReaderReachesIt)
{
    run(src.path(), "head -c 3000000 /dev/urandom | base64 > data && xz -T2 --block-size=262144 -c data > good.xz");
    writeFile(src / "craft.py", CraftXz);
    writeFile(src / "flip.py", FlipByte);
    run(src.path(), "python3 craft.py data");
    const std::string data = readFile(src / "data");
    const std::vector<std::pair<uint64_t, uint64_t>> blocks = blocksOf(src / "good.xz");
    ASSERT_GT(blocks.size(), 12u);
    // Each case: the file, how it is damaged, and where the first damaged block starts in the stream.
    const auto middleOf = [&](size_t n) { return std::to_string((blocks[n].first + blocks[n + 1].first) / 2); };
    const struct
    {
        std::string name, damage;
        uint64_t before;
    } cases[] = {
        {"late.xz", "cp good.xz late.xz && python3 flip.py late.xz " + middleOf(12), blocks[12].second},
        {"two.xz", "cp good.xz two.xz && python3 flip.py two.xz " + middleOf(10) + " && python3 flip.py two.xz " +
                       middleOf(4), blocks[4].second},
        {"check.xz", "cp good.xz check.xz && python3 flip.py check.xz " + std::to_string(blocks[8].first - 3),
         blocks[7].second},
        {"header.xz", "cp good.xz header.xz && python3 flip.py header.xz " + std::to_string(blocks[6].first + 2), 0},
        {"index.xz", "cp good.xz index.xz && python3 flip.py index.xz $(($(stat -c %s good.xz) - 20))", data.size()},
        {"cut.xz", "head -c $(($(stat -c %s good.xz) - 30)) good.xz > cut.xz", 0},
        {"garbage.xz", "(cat good.xz; echo garbage) > garbage.xz", data.size()},
        {"lying-index.xz", "true", 0},
        {"huge-window.xz", "true", 0},
    };
    for (const auto& c : cases)
    {
        run(src.path(), c.damage);
        const Decoded one = decode(src / c.name, 1);
        ASSERT_NE(one.problem, "") << c.name;
        for (unsigned threads : {2u, 4u})
        {
            const Decoded some = decode(src / c.name, threads);
            EXPECT_EQ(some.problem, one.problem) << c.name << ", " << threads << " threads";
            EXPECT_TRUE(data.compare(0, some.bytes.size(), some.bytes) == 0) << c.name << ", " << threads << " threads";
            // Everything before the damaged block, up to where a chunk of the stream ends, as on one thread;
            // a block unlike its index is found before the index is.
            EXPECT_GE(some.bytes.size(), c.before / (1 << 20) * (1 << 20)) << c.name << ", " << threads << " threads";
            if (c.name != "lying-index.xz")
                EXPECT_EQ(some.bytes.size(), one.bytes.size()) << c.name << ", " << threads << " threads";
            else
                EXPECT_LT(some.bytes.size(), one.bytes.size()) << threads << " threads";
            // The reader stops before the damage: its end is checked all the same.
            EXPECT_EQ(decode(src / c.name, threads, 100000).problem, one.problem) << c.name << ", " << threads;
        }
    }
}

// The tree of the job on one thread, whatever the number of threads decoding.
TEST_F(XzBlockThreads, ThreadsWriteTheTreeOfOneThread)
{
    const std::string archive = mixedTarXz("tree.tar.xz");
    ASSERT_GT(blocksOf(archive).size(), 8u);
    const std::vector<std::string> one = unpack(archive, 1);
    ASSERT_GT(one.size(), 450u);
    for (unsigned threads : {2u, 0u})
    {
        EXPECT_EQ(unpack(archive, threads), one) << threads << " threads";
        const std::vector<int> shown = sink.progressValues();
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << threads << " threads";
    }
}

// A damaged block late in the archive: the files before it are written, the
// archive fails with the line of one thread, counted, and nothing half written stays.
TEST_F(XzBlockThreads, ADamagedLateBlockFailsTheArchiveAfterTheFilesBeforeIt)
{
    TempDir stage;
    run(stage.path(), "mkdir d && for i in 01 02 03 04 05 06 07 08 09 10 11 12 13 14; do "
                      "head -c 200000 /dev/urandom | base64 > d/f$i.txt; done && "
                      "tar --sort=name -cf - d | xz -T2 --block-size=262144 > '" + src / "late.tar.xz" + "'");
    const std::vector<std::pair<uint64_t, uint64_t>> blocks = blocksOf(src / "late.tar.xz");
    ASSERT_GT(blocks.size(), 13u);
    // Inside the block that starts 3 MiB into the tar, after the first files.
    ASSERT_EQ(blocks[12].second, 3u << 20);
    writeFile(src / "flip.py", FlipByte);
    run(src.path(), "python3 flip.py late.tar.xz " + std::to_string((blocks[12].first + blocks[13].first) / 2));
    std::vector<wxString> oneLines, lines;
    int oneErrors = 0;
    unpack(src / "late.tar.xz", 1, &oneLines, &oneErrors);
    ASSERT_EQ(oneErrors, 1);
    ASSERT_FALSE(oneLines.empty());
    EXPECT_TRUE(oneLines.back().Contains("damaged")) << oneLines.back();
    for (unsigned threads : {2u, 4u})
    {
        TempDir dest;
        request.destination = dest.path();
        cfg.entryThreads = threads;
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / "late.tar.xz"})), 1) << threads << " threads";
        EXPECT_EQ(sink.logLines(), oneLines) << threads << " threads";
        for (const char* name : {"d/f01.txt", "d/f02.txt", "d/f03.txt", "d/f04.txt"})
            EXPECT_TRUE(readFile(dest / name) == readFile(stage / name)) << name << ", " << threads << " threads";
        EXPECT_FALSE(exists(dest / "d/f14.txt")) << threads << " threads";
        EXPECT_EQ(leftovers(dest.path()), std::vector<std::string>{}) << threads << " threads";
    }
    EXPECT_TRUE(exists(src / "late.tar.xz"));
}

// A Cancel at a question part way through a .tar.xz decoded on two threads: no file is left half written.
TEST_F(XzBlockThreads, CancelInTheMiddleLeavesNoPartialFile)
{
    const std::string archive = mixedTarXz("cancel.tar.xz");
    run(src.path(),
        "tar -tvf cancel.tar.xz | awk '$1 ~ /^-/ { print $6 }' | sed -n 41p | sed 's|^\\./||' > fortieth.txt");
    std::string fortieth = readFile(src / "fortieth.txt");
    fortieth.pop_back();  // the line's end
    cancelAtQuestion(archive, fortieth, 2);
}
