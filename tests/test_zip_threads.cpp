// ZIP entries written on several threads: the same tree as bsdtar and as one
// thread, damaged entries told in their place, questions and lines in entry order.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/EntryQueue.h"
#include "quiet_job.h"
#include "threads_fixture.h"

namespace
{
// Flips the CRC-32 of the entries named in both of their headers: flip.py ZIP NAME...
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

class ZipThreads : public ThreadsTest
{
protected:
    // The mixed tree, zipped by the zip tool.
    std::string mixedZip(const std::string& name) { return mixedArchive(name, "", "zip -q -r -y -n .raw"); }
    void flipCrc(const std::string& zip, const std::string& names)
    {
        writeFile(src / "flip.py", FlipCrc);
        run(src.path(), "python3 flip.py '" + zip + "' " + names);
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
// A writer that writes nothing.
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
