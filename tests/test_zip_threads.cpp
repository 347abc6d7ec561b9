// ZIP and 7z entries written on several threads: the same tree as bsdtar and
// as one thread, damaged entries told in their place, questions and lines in
// entry order. xz blocks decoded on several threads: the stream byte for
// byte, damage told where one thread tells it. RAR files unpacked on several
// threads, each with a helper of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/EntryQueue.h"
#include "engine/libarchive/LibarchiveInput.h"
#include "engine/libarchive/SevenZipFolders.h"
#include "engine/streams/StreamDecoder.h"
#include "engine_fixture.h"

namespace
{
// A tree of many entries of mixed sizes, zipped by the zip tool: tiny files in
// folders, compressible medium ones, large ones partly random, stored ones
// (.raw), empty files, an empty folder and links. Each line of `damage` names
// an entry whose CRC-32 is flipped in both of its headers.
const char* const MixedTree = R"(
import os, random, subprocess, sys, zipfile
rng = random.Random(16)
root = sys.argv[1]
def put(name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data)
for i in range(400):
    put('tiny/d%d/f%03d.txt' % (i // 50, i), (b'tiny %d ' % i) * rng.randint(1, 20))
words = [b'alpha', b'beta', b'gamma', b'delta', b'epsilon', b'zeta']
for i in range(40):
    put('medium/m%02d.txt' % i, b' '.join(rng.choice(words) for _ in range(rng.randint(5000, 60000))))
for i in range(3):
    put('large/l%d.bin' % i, rng.randbytes(1 << 20) + b'text ' * 300000)
for i in range(6):
    put('stored/s%d.raw' % i, rng.randbytes(rng.randint(0, 300000)))
for i in range(5):
    put('empty/e%d.txt' % i, b'')
os.makedirs(os.path.join(root, 'nothing/inside'))
os.symlink('../medium/m01.txt', os.path.join(root, 'tiny/link-to-m01'))
os.symlink('f000.txt', os.path.join(root, 'tiny/d0/link'))
)";

const char* const FlipCrc = R"(
import struct, sys
path, names = sys.argv[1], sys.argv[2:]
blob = bytearray(open(path, 'rb').read())
for signature, crc_at, name_at in ((b'PK\x03\x04', 14, 30), (b'PK\x01\x02', 16, 46)):
    at = blob.find(signature)
    while at >= 0:
        length = struct.unpack('<H', blob[at + name_at - (4 if name_at == 30 else 18):][:2])[0]
        if blob[at + name_at:at + name_at + length].decode() in names:
            blob[at + crc_at] ^= 0x5a
        at = blob.find(signature, at + 4)
open(path, 'wb').write(blob)
)";

class ZipThreads : public JobTest
{
protected:
    // The mixed tree made in a stage, `prepare`d there (a shell command
    // ending with "&&", or nothing), then archived from inside it by
    // `archiver`, which is followed by the archive's path and ".".
    std::string mixedArchive(const std::string& name, const std::string& prepare, const std::string& archiver)
    {
        TempDir stage;
        writeFile(stage / "make.py", MixedTree);
        run(stage.path(), "python3 make.py tree && " + prepare + " cd tree && " + archiver + " '" + src / name + "' .");
        return src / name;
    }
    // The lines a shell command prints, run in the sources' folder.
    std::vector<std::string> linesPrintedBy(const std::string& command)
    {
        run(src.path(), command + " > printed.txt");
        std::vector<std::string> lines;
        for (const wxString& line : wxSplit(wxString::FromUTF8(readFile(src / "printed.txt")), '\n', '\0'))
            if (!line.empty())
                lines.push_back(line.ToStdString());
        return lines;
    }
    std::string mixedZip(const std::string& name) { return mixedArchive(name, "", "zip -q -r -y -n .raw"); }
    void flipCrc(const std::string& zip, const std::string& names)
    {
        writeFile(src / "flip.py", FlipCrc);
        run(src.path(), "python3 flip.py '" + zip + "' " + names);
    }
    // The tree that `threads` threads make of `zip` in a fresh destination; the log in `lines`.
    std::vector<std::string> unpack(const std::string& zip, unsigned threads, std::vector<wxString>* lines = nullptr,
                                    int* errors = nullptr)
    {
        TempDir dest;
        request.destination = dest.path();
        cfg.entryThreads = threads;
        sink.events.clear();
        const int counted = runJob(listOf({zip}));
        if (errors)
            *errors = counted;
        if (lines)
            *lines = sink.logLines();
        EXPECT_EQ(leftovers(dest.path()), std::vector<std::string>{});
        return describeTree(dest.path());
    }
    // bsdtar's tree, less the files named in `without` (written all the same by bsdtar).
    std::vector<std::string> bsdtarTree(const std::string& zip, const std::vector<std::string>& without = {})
    {
        TempDir dest;
        run(dest.path(), "bsdtar -xf '" + zip + "' || true");
        std::vector<std::string> tree = describeTree(dest.path(), false);
        for (const std::string& name : without)
            tree.erase(std::remove_if(tree.begin(), tree.end(),
                                      [&](const std::string& line) { return line.rfind("f " + name + " ", 0) == 0; }),
                       tree.end());
        return tree;
    }
    // Unpacks `archive` answering Replace, Skip, Replace, ... in the order
    // asked; the questions, by the path asked about. `errors`: those counted.
    std::vector<wxString> askedAnsweringInTurn(const std::string& archive, int& errors)
    {
        sink.overwriteQuestions.clear();
        sink.onEvent = [this](const RecordedEvent& e) {
            if (e.value == Told::AskOverwrite)
                sink.overwriteAnswer = sink.overwriteQuestions.size() % 2 ? OverwriteAnswer::Skip
                                                                          : OverwriteAnswer::Replace;
        };
        sink.overwriteAnswer = OverwriteAnswer::Replace;
        errors = runJob(listOf({archive}));
        sink.onEvent = nullptr;
        std::vector<wxString> asked;
        for (const OverwriteQuestion& question : sink.overwriteQuestions)
            asked.push_back(question.relative);
        return asked;
    }
    // A Cancel from another thread while the job asks about `taken`, a file
    // that stands in the destination already: the job stops part way, and
    // no entry is left half written.
    void cancelAtQuestion(const std::string& archive, const std::string& taken, unsigned threads)
    {
        const std::vector<std::string> whole = unpack(archive, 1);
        writeFile(out / taken, "old");
        request.destination = out.path();
        cfg.entryThreads = threads;
        cfg.WarnIfFileExists = true;
        sink.overwriteAnswer = OverwriteAnswer::Skip;
        sink.events.clear();
        cfg.createFileTypeMaps();
        wxMorvanta engine(cfg, request, sink, passwords);
        sink.onEvent = [&](const RecordedEvent& e) {
            if (e.value == Told::AskOverwrite)
                std::thread([&] { cancel(engine); }).join();
        };
        engine.extractFiles(listOf({archive}), wxEmptyString, 0, 100);
        sink.onEvent = nullptr;
        EXPECT_EQ(readFile(out / taken), "old");
        std::remove((out / taken).c_str());
        EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
        const std::vector<std::string> left = describeTree(out.path());
        EXPECT_LT(left.size(), whole.size() / 2) << "the job stopped part way";
        // Whatever is there is whole: each file as one thread writes it.
        for (const std::string& line : left)
            if (line[0] == 'f')
            {
                EXPECT_NE(std::find(whole.begin(), whole.end(), line), whole.end()) << line;
            }
        EXPECT_TRUE(exists(archive));
    }
    // On 2, 3 and one thread per core `archive` comes out as `one`, with a
    // progress that never goes back; `what` names the case in a failure.
    void expectTreeOfOneThreadOnMore(const std::string& archive, const std::vector<std::string>& one,
                                     const std::string& what)
    {
        for (unsigned threads : {2u, 3u, 0u})
        {
            EXPECT_EQ(unpack(archive, threads), one) << threads << " threads, " << what;
            const std::vector<int> shown = sink.progressValues();
            EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << threads << " threads, " << what;
        }
    }
    // Overwrite questions about five of `files` (the archive's files in its
    // order), which stand in the destination already, answered Replace, Skip,
    // ...: they come in entry order, and each answer holds for its own file.
    void expectQuestionsInEntryOrder(const std::string& archive, const std::vector<std::string>& files)
    {
        ASSERT_GT(files.size(), 420u);
        std::vector<wxString> expected;
        for (size_t i : {3u, 170u, 260u, 400u, 420u})
            expected.push_back(files[i]);
        for (unsigned threads : {1u, 2u})
        {
            TempDir dest;
            for (const wxString& name : expected)
                writeFile(dest / name.ToStdString(), "old");
            request.destination = dest.path();
            cfg.entryThreads = threads;
            cfg.WarnIfFileExists = true;
            int errors = 0;
            EXPECT_EQ(askedAnsweringInTurn(archive, errors), expected) << threads << " threads";
            EXPECT_EQ(errors, 0);
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(readFile(dest / expected[i].ToStdString()) == "old", i % 2 == 1)
                    << expected[i] << ", " << threads << " threads";
            EXPECT_EQ(leftovers(dest.path()), std::vector<std::string>{});
        }
    }
    // Zeroes 64 bytes at 80% of the archive, in the data of one of the large
    // files, which lie after most of the others. On several threads the
    // archive fails with the one line one thread tells, counted. The trees
    // that one and then `threads` threads wrote go to `trees`.
    void expectLateDamageToldAsOneThreadTellsIt(const std::string& archive, const std::string& lineStart,
                                               std::vector<std::vector<std::string>>& trees)
    {
        run(src.path(), "python3 -c \"import sys; b = bytearray(open(sys.argv[1], 'rb').read()); "
                        "at = int(len(b) * 0.8); b[at:at + 64] = bytes(64); open(sys.argv[1], 'wb').write(b)\" '" +
                            archive + "'");
        std::vector<wxString> oneLines, lines;
        int oneErrors = 0, errors = 0;
        trees.push_back(unpack(archive, 1, &oneLines, &oneErrors));
        ASSERT_EQ(oneErrors, 1);
        ASSERT_EQ(oneLines.size(), 1u);
        EXPECT_TRUE(oneLines[0].StartsWith(lineStart)) << oneLines[0];
        for (unsigned threads : {2u, 4u})
        {
            trees.push_back(unpack(archive, threads, &lines, &errors));
            EXPECT_EQ(errors, 1) << threads << " threads";
            EXPECT_EQ(lines, oneLines) << threads << " threads";
        }
    }
    static std::vector<std::string> withoutLinkTimes(std::vector<std::string> tree)
    {
        for (std::string& line : tree)
            if (line[0] == 'l')
                line = line.substr(0, line.rfind(", modified"));
        return tree;
    }
};
} // namespace

TEST_F(ZipThreads, ManyThreadsWriteTheTreeOfOneThreadAndOfBsdtar)
{
    const std::string zip = mixedZip("mixed.zip");
    const std::vector<std::string> one = unpack(zip, 1);
    ASSERT_GT(one.size(), 450u);
    EXPECT_EQ(withoutLinkTimes(one), bsdtarTree(zip));
    for (unsigned threads : {2u, 3u, 8u})
        EXPECT_EQ(unpack(zip, threads), one) << threads << " threads";
    EXPECT_EQ(unpack(zip, 0), one) << "one thread per core";
}

// The damaged entry is told in one line and counted; the others come out, and the archive stays.
TEST_F(ZipThreads, ADamagedEntryInTheMiddleIsToldAndTheOthersComeOut)
{
    const std::string zip = mixedZip("damaged.zip");
    flipCrc(zip, "medium/m17.txt");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    const std::vector<std::string> expected = bsdtarTree(zip, {"medium/m17.txt"});
    for (unsigned threads : {1u, 4u})
    {
        std::vector<wxString> lines;
        int errors = 0;
        EXPECT_EQ(withoutLinkTimes(unpack(zip, threads, &lines, &errors)), expected) << threads << " threads";
        EXPECT_EQ(errors, 1) << threads << " threads";
        EXPECT_EQ(lines, std::vector<wxString>{"Error when dealing with " + zip + ": CRC error in 'medium/m17.txt'"})
            << threads << " threads";
        EXPECT_TRUE(exists(zip));
    }
}

// Lines of entries that finish out of order are told in the order of the entries.
TEST_F(ZipThreads, LinesComeInEntryOrder)
{
    const std::string zip = mixedZip("lines.zip");
    flipCrc(zip, "tiny/d7/f399.txt large/l1.bin tiny/d0/f003.txt stored/s2.raw");
    // The list's order, as the entries come.
    run(src.path(), "unzip -Z1 '" + zip + "' > order.txt");
    std::vector<wxString> expected;
    for (const wxString& name : wxSplit(wxString::FromUTF8(readFile(src / "order.txt")), '\n', '\0'))
        if (name == "tiny/d7/f399.txt" || name == "large/l1.bin" || name == "tiny/d0/f003.txt" ||
            name == "stored/s2.raw")
            expected.push_back("Error when dealing with " + zip + ": CRC error in '" + name + "'");
    ASSERT_EQ(expected.size(), 4u);
    for (unsigned threads : {1u, 2u, 6u})
    {
        std::vector<wxString> lines;
        unpack(zip, threads, &lines);
        EXPECT_EQ(lines, expected) << threads << " threads";
    }
}

// Questions come in entry order, each after the lines of the entries before
// it, and each answer holds for its own entry.
TEST_F(ZipThreads, OverwriteQuestionsComeInEntryOrder)
{
    const std::string zip = mixedZip("questions.zip");
    flipCrc(zip, "tiny/d0/f002.txt");
    run(src.path(), "unzip -Z1 '" + zip + "' > order.txt");
    const std::vector<std::string> taken = {"tiny/d0/f001.txt", "tiny/d3/f170.txt", "medium/m05.txt",
                                            "large/l2.bin", "tiny/d7/f398.txt"};
    std::vector<wxString> expected, sequence;
    for (const wxString& name : wxSplit(wxString::FromUTF8(readFile(src / "order.txt")), '\n', '\0'))
        if (std::find(taken.begin(), taken.end(), name.ToStdString()) != taken.end())
        {
            expected.push_back(name);
            sequence.push_back("question");
        }
        else if (name == "tiny/d0/f002.txt")
            sequence.push_back("line");
    ASSERT_EQ(expected.size(), taken.size());

    for (unsigned threads : {1u, 4u})
    {
        TempDir dest;
        for (const std::string& name : taken)
            writeFile(dest / name, "old");
        request.destination = dest.path();
        cfg.entryThreads = threads;
        cfg.WarnIfFileExists = true;
        sink.events.clear();
        int errors = 0;
        EXPECT_EQ(askedAnsweringInTurn(zip, errors), expected) << threads << " threads";
        EXPECT_EQ(errors, 1);
        // The damaged entry's line comes where the entry stands among them.
        std::vector<wxString> told;
        for (const RecordedEvent& e : sink.events)
            if (e.value == Told::Line || e.value == Told::AskOverwrite)
                told.push_back(e.value == Told::Line ? wxString("line") : "question");
        EXPECT_EQ(told, sequence) << threads << " threads";
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const std::string content = readFile(dest / expected[i].ToStdString());
            EXPECT_EQ(content == "old", i % 2 == 1) << expected[i] << ", " << threads << " threads";
        }
    }
}

// A name the archive holds twice, in a folder the archive made itself, is
// asked about the second time like any file that stands in the way; a file
// named like a folder made on the way to an earlier entry fails.
TEST_F(ZipThreads, AnEntryNamedTwiceInAFolderOfItsOwnIsAskedAbout)
{
    writeFile(src / "twice.py", R"(
import zipfile, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile('twice.zip', 'w') as z:
    z.writestr('made/', '')
    z.writestr('made/a.txt', 'one')
    z.writestr('made/b.txt', 'b')
    z.writestr('made/a.txt', 'two')
    z.writestr('bare/deep/x.txt', 'one')
    z.writestr('bare/deep/y.txt', 'y')
    z.writestr('bare/deep/x.txt', 'two')
    z.writestr('bare/deep', 'a file where the archive made a folder')
)");
    run(src.path(), "python3 twice.py");
    for (const unsigned threads : {1u, 4u})
        for (const OverwriteAnswer answer : {OverwriteAnswer::Skip, OverwriteAnswer::Replace})
        {
            TempDir dest;
            request.destination = dest.path();
            cfg.entryThreads = threads;
            cfg.WarnIfFileExists = true;
            sink.overwriteQuestions.clear();
            sink.overwriteAnswer = answer;
            EXPECT_EQ(runJob(listOf({src / "twice.zip"})), 1) << "no file replaces a folder";
            std::vector<wxString> asked;
            for (const OverwriteQuestion& question : sink.overwriteQuestions)
                asked.push_back(question.relative);
            EXPECT_EQ(asked, (std::vector<wxString>{"made/a.txt", "bare/deep/x.txt"})) << threads << " threads";
            const std::string kept = answer == OverwriteAnswer::Skip ? "one" : "two";
            EXPECT_EQ(readFile(dest / "made/a.txt"), kept) << threads << " threads";
            EXPECT_EQ(readFile(dest / "bare/deep/x.txt"), kept) << threads << " threads";
        }
}

// A Cancel from another thread part way through the archive: it stops soon,
// and no entry is left half written. It comes while the job asks about the
// fortieth file, which stands in the destination already, so that it never
// comes too late on a machine that unpacks the whole archive before a
// thread of its own would look.
TEST_F(ZipThreads, CancelInTheMiddleLeavesNoPartialFile)
{
    const std::string zip = mixedZip("cancel.zip");
    run(src.path(), "python3 -c \"import sys, zipfile; files = [i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist() "
                    "if (i.external_attr >> 16) & 0o170000 == 0o100000]; print(files[40])\" cancel.zip > fortieth.txt");
    std::string fortieth = readFile(src / "fortieth.txt");
    fortieth.pop_back();  // the line's end
    cancelAtQuestion(zip, fortieth, 4);
}

// A self-extractor: a program before the archive, with the entries' offsets
// counted from the archive's start (cat) or from the file's (zip -A).
TEST_F(ZipThreads, DataBeforeTheArchiveIsPassedOver)
{
    const std::string zip = makeZip(src / "plain.zip", {{"a.txt", std::string(5000, 'a')}, {"d/b.txt", "b"}});
    run(src.path(), "head -c 12345 /dev/urandom > stub && cat stub plain.zip > moved.zip && "
                    "cp moved.zip adjusted.zip && zip -q -A adjusted.zip");
    for (const char* name : {"moved.zip", "adjusted.zip"})
    {
        TempDir dest;
        request.destination = dest.path();
        EXPECT_EQ(runJob(listOf({src / name})), 0) << name;
        EXPECT_EQ(readFile(dest / "a.txt"), std::string(5000, 'a')) << name;
        EXPECT_EQ(readFile(dest / "d/b.txt"), "b") << name;
    }
}

namespace
{
// A job that asks nothing and is never cancelled, and a writer that writes nothing.
class QuietJob : public JobServices
{
public:
    void tell(const wxString&) override {}
    void fail(const wxString&) override {}
    bool keepExisting(const wxString&, const EntryFacts&) override { return true; }
    bool password(const wxString&, bool, wxString&) override { return false; }
    bool isPendingSource(const wxString&) override { return false; }
    void enterDirectory(const wxString&) override {}
    bool cancelled() override { return false; }
    void progress(const wxString&, uint64_t, uint64_t) override {}
};

class NoWriter : public EntryWriter
{
public:
    void write(PendingEntry&, const std::function<bool()>&) override {}
};
} // namespace

// On a file system that ignores case, names that differ only in case are one
// file: such a name counts as being written while the other is, so that the
// placing waits for it and asks about it like any file that stands there.
TEST(EntryQueueTest, NamesThatDifferOnlyInCaseCountAsBeingWritten)
{
    QuietJob job;
    ArchiveReport report;
    NoWriter own;
    EntryQueue queue(job, report, own, 2, [] { return std::make_unique<NoWriter>(); });
    PendingEntry& entry = queue.open(0, 10);
    entry.place.relative = "Dir/Read.me";
    entry.place.path = "/nowhere/Dir/Read.me";
    queue.handOn(entry);
    EXPECT_TRUE(queue.writing("Dir/Read.me"));
    EXPECT_TRUE(queue.writing("dir/READ.ME"));
    EXPECT_TRUE(queue.writing("DIR/read.me/inside"));
    EXPECT_FALSE(queue.writing("Dir/Other"));
    queue.drain();
    EXPECT_FALSE(queue.writing("dir/read.me"));
}

namespace
{
// 7z archives of the same tree without its links (a link's target is read
// with its header, which keeps a 7z on one reader), by the 7z tool.
class SevenZipThreads : public ZipThreads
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
class XzBlockThreads : public ZipThreads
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

namespace
{
// RAR archives of the same tree, links kept as links, by the rar tool. The
// files of one that is not solid are unpacked on threads, each with a helper
// of its own that passes over the others' entries.
class RarThreads : public ZipThreads
{
protected:
    // `switches` for rar: "-s" for a solid archive.
    std::string mixedRar(const std::string& name, const std::string& switches)
    {
        return mixedArchive(name, "", "rar a -idq -r -ol " + switches);
    }
    // The files of the archive in its order.
    std::vector<std::string> filesInOrder(const std::string& archive)
    {
        return linesPrintedBy("unrar lt '" + archive + "' | awk '/^ *Name: /{sub(/^ *Name: /, \"\"); n=$0} "
                              "/^ *Type: File/{print n}'");
    }
};
} // namespace

// The tree is the one of one thread and of unrar; a solid archive comes out as before.
TEST_F(RarThreads, ThreadsWriteTheTreeOfOneThread)
{
    for (const char* switches : {"-s-", "-s"})
    {
        const std::string archive = mixedRar(std::string("tree") + switches + ".rar", switches);
        const std::vector<std::string> one = unpack(archive, 1);
        ASSERT_GT(one.size(), 450u) << switches;
        TempDir byUnrar;
        run(byUnrar.path(), "unrar x -idq '" + archive + "'");
        EXPECT_EQ(one, describeTree(byUnrar.path())) << switches;
        expectTreeOfOneThreadOnMore(archive, one, switches);
    }
}

// A damaged file late in the archive fails it with the line one thread
// tells, counted; nothing half written stays, and the archive is kept.
TEST_F(RarThreads, ADamagedFileLateInTheArchiveFailsItAsOneThreadDoes)
{
    const std::string archive = mixedRar("damaged.rar", "-s-");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    std::vector<std::vector<std::string>> trees;
    expectLateDamageToldAsOneThreadTellsIt(archive, "Error when dealing with " + archive + ": CRC error in '", trees);
    EXPECT_TRUE(exists(archive));
    // The files one thread wrote before the damage are there. Folders come
    // last in a RAR archive: the damage leaves them with the time they were made.
    for (size_t i = 1; i < trees.size(); ++i)
        for (const std::string& line : trees[0])
            if (line[0] == 'f')
            {
                EXPECT_NE(std::find(trees[i].begin(), trees[i].end(), line), trees[i].end()) << line;
            }
}

// Questions come in entry order, and each answer holds for its own file.
TEST_F(RarThreads, OverwriteQuestionsComeInEntryOrder)
{
    const std::string archive = mixedRar("questions.rar", "-s-");
    expectQuestionsInEntryOrder(archive, filesInOrder(archive));
}

// A Cancel at a question part way, once the threads' helpers have started
// (after 64 files): no file is left half written.
TEST_F(RarThreads, CancelInTheMiddleLeavesNoPartialFile)
{
    const std::string archive = mixedRar("cancel.rar", "-s-");
    cancelAtQuestion(archive, filesInOrder(archive)[100], 2);
}

// The threads' helpers open the archive by its name once there are files
// enough to repay their start. An archive put in its place before fails the
// first file they unpack instead of writing another archive's data, and
// stops the archive there.
TEST_F(RarThreads, AnArchiveReplacedWhileItIsUnpackedFailsTheEntry)
{
    run(src.path(), "mkdir one two && for i in $(seq -w 0 399); do echo a$i > one/f$i; echo bb$i > two/f$i; done && "
                    "(cd one && rar a -idq ../a.rar .) && (cd two && rar a -idq ../b.rar .)");
    const std::vector<std::string> files = filesInOrder(src / "a.rar");
    ASSERT_EQ(files.size(), 400u);
    // The first question comes before the helpers start. The second, if the
    // archive gets that far, holds the job until they are surely ready.
    writeFile(out / files[10], "old");
    writeFile(out / files[200], "old");
    cfg.entryThreads = 2;
    cfg.WarnIfFileExists = true;
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    sink.onEvent = [&](const RecordedEvent& e) {
        if (e.value != Told::AskOverwrite)
            return;
        if (sink.overwriteQuestions.size() == 1)
        {
            ASSERT_EQ(std::rename((src / "b.rar").c_str(), (src / "a.rar").c_str()), 0);
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    EXPECT_EQ(runJob(listOf({src / "a.rar"})), 1);
    sink.onEvent = nullptr;
    const std::vector<wxString> lines = sink.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].StartsWith("The entry 'f")) << lines[0];
    EXPECT_TRUE(lines[0].EndsWith("' of '" + src / "a.rar" +
                                  "' is no longer where it was read: the archive changed while it was unpacked."))
        << lines[0];
    // Every file out is the first archive's, and the ones asked about stay as they were.
    size_t written = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (exists(out / files[i]))
        {
            ++written;
            const std::string expected = i == 10 || i == 200 ? "old" : "a" + files[i].substr(1) + "\n";
            EXPECT_EQ(readFile(out / files[i]), expected) << files[i];
        }
    EXPECT_GE(written, 64u) << "the files before the helpers start";
    EXPECT_LT(written, files.size()) << "the archive stops at the entry";
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
}

// Past the files that start the threads' helpers, a link leading out is
// refused and a file below a link the archive made is not written through
// it: the same lines and the same tree as one thread, nothing outside.
TEST_F(RarThreads, NothingIsWrittenThroughLinksOrOutsideTheDestination)
{
    TempDir outside;
    run(src.path(), "mkdir stage && cd stage && mkdir pad && for i in $(seq -w 0 399); do echo $i > pad/f$i; done && "
                    "ln -s pad inside && ln -s '" + outside.path() + "' escape && "
                    "rar a -idq -ol ../links.rar pad inside escape && rm inside escape && mkdir inside escape && "
                    "echo x > inside/x.txt && echo y > escape/y.txt && rar a -idq ../links.rar inside/x.txt escape/y.txt");
    // The folder "escape" is made for its file, with the time it was made.
    const auto filesAndLinks = [](std::vector<std::string> tree) {
        tree.erase(std::remove_if(tree.begin(), tree.end(), [](const std::string& line) { return line[0] == 'd'; }),
                   tree.end());
        return tree;
    };
    std::vector<wxString> oneLines, lines;
    int oneErrors = 0, errors = 0;
    const std::vector<std::string> one = filesAndLinks(unpack(src / "links.rar", 1, &oneLines, &oneErrors));
    EXPECT_EQ(oneErrors, 2) << "the link leading out, and the file through the link";
    for (unsigned threads : {2u, 3u})
    {
        EXPECT_EQ(filesAndLinks(unpack(src / "links.rar", threads, &lines, &errors)), one) << threads << " threads";
        EXPECT_EQ(errors, oneErrors) << threads << " threads";
        EXPECT_EQ(lines, oneLines) << threads << " threads";
    }
    EXPECT_EQ(describeTree(outside.path()), std::vector<std::string>{});
    EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const std::string& line) { return line.rfind("f pad/", 0) == 0; }),
              400);
    EXPECT_NE(std::find_if(one.begin(), one.end(), [](const std::string& line) { return line.rfind("l inside", 0) == 0; }),
              one.end())
        << "the link that stays inside is made";
}
