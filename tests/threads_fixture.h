// What the tests of entries written on several threads share: a tree of many mixed entries, and a job that unpacks an archive of it on a number of threads.
#ifndef QUARVEL_TESTS_THREADS_FIXTURE_H
#define QUARVEL_TESTS_THREADS_FIXTURE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"

// A tree of many entries of mixed sizes: tiny files in folders, compressible
// medium ones, large ones partly random, stored ones (.raw), empty files, an
// empty folder and links.
inline const char* const MixedTree = R"(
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

class ThreadsTest : public JobTest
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
};

#endif
