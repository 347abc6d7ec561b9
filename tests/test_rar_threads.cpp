// RAR files unpacked on several threads, each with a helper of its own: the
// tree of one thread and of unrar, damage, questions, Cancel and links as on one thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threads_fixture.h"

namespace
{
// RAR archives of the same tree, links kept as links, by the rar tool. The
// files of one that is not solid are unpacked on threads, each with a helper
// of its own that passes over the others' entries.
class RarThreads : public ThreadsTest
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
