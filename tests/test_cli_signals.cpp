// Tests of quarvel-cli run as a process, stopped by signals, Ctrl-C and kills: what it leaves, and how the next run finishes the job.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "support.h"

namespace fs = std::filesystem;

namespace
{
// A signal while the job waits for an answer: the question gives up, the
// engine cancels, the next folder is never started.
TEST_F(CliTest, SignalAtAPasswordQuestionCancelsTheJob)
{
    writeFile(work / "src/a.txt", "alpha");
    run(work / "src", "mkdir ../first ../second && zip -q -P secret ../first/locked.zip a.txt && "
                      "zip -q ../second/plain.zip a.txt");
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    const std::vector<std::string> args{"--no-config", "-d", dest.path(), "--password-file", work / "fifo",
                                        work / "first", work / "second"};
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}})
    {
        SCOPED_TRACE(signal);
        Cli process(args, work.path(), home.path());
        ASSERT_TRUE(process.waitForOutput("Archive " + work / "first/locked.zip" + " requires a password!\n"));
        process.signal(signal);
        EXPECT_EQ(process.wait(), status) << process.out << process.err;
        EXPECT_EQ(process.out.substr(process.out.rfind('\n', process.out.size() - 2) + 1),
                  "Job cancelled! There was an error!\n");
        EXPECT_TRUE(treeOf(at("second")).empty()) << "the next folder was started";
    }
    // The same job without a signal goes on to the next folder.
    writeFile(work / "wrong.txt", "wrong\n");
    const Outcome r = extract({"--password-file", work / "wrong.txt", work / "first", work / "second"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(at("second/a.txt")), "alpha");
}

// Ctrl-C typed at an overwrite question stops the job there: the rest of the
// archive in hand is not unpacked. The RAR library runs in a helper process,
// which the terminal's Ctrl-C does not reach: the job ends it.
TEST_F(CliTest, CtrlCAtAQuestionStopsTheArchiveInHand)
{
    writeFile(work / "src/a.txt", "alpha");
    writeFile(work / "src/c.txt", "gamma");
    for (const std::string format : {"zip", "rar"})
    {
        SCOPED_TRACE(format);
        const std::string first = format + "-first", second = format + "-second";
        const std::string pack = format == "zip" ? "zip -q" : "rar a -idq";
        run(work / "src", "mkdir ../" + first + " ../" + second + " && " + pack + " ../" + first + "/one." + format +
                              " a.txt c.txt && " + pack + " ../" + second + "/two." + format + " a.txt");
        writeFile(at(first + "/a.txt"), "old");
        Cli process({"--no-config", "-d", dest.path(), work / first, work / second}, work.path(), home.path(), true);
        ASSERT_TRUE(process.waitForScreen("(for the rest of the job) [s]: ")) << process.screen;
        process.type("\x03");
        EXPECT_EQ(process.wait(), 130) << process.out;
        EXPECT_EQ(readFile(at(first + "/a.txt")), "old");
        EXPECT_FALSE(exists(at(first + "/c.txt")));
        EXPECT_FALSE(exists(at(second + "/a.txt")));
        EXPECT_EQ(process.out.substr(process.out.size() - 15), "Job cancelled!\n");
    }
}

// The processes whose environment holds `entry`.
std::vector<pid_t> processesWith(const std::string& entry)
{
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& process : fs::directory_iterator("/proc", ignored))
    {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string environment = readFile(process.path().string() + "/environ");
        if (environment.find(entry + '\0') != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Ctrl-C and SIGTERM inside a large entry stop the job within moments: the
// entry's partial file goes, the file it was to replace stays, the archive
// stays, and the RAR helper process ends with the job.
TEST_F(CliTest, SignalsInsideALargeEntryStopTheJobAtOnce)
{
    const std::string zip = archiveOfZeros("zip", work.path(), "big.bin", "300M");
    const std::string rar = archiveOfZeros("rar", work.path(), "big.bin", "300M");
    // Stored in volumes, the file is copied by the engine itself, not by the helper.
    run(work.path(), "mkdir stored && head -c 300M /dev/zero > stored/big.bin && "
                     "cd stored && rar a -idq -m0 -v100m set.rar big.bin && rm big.bin");
    const std::string storedSet = work / "stored/set.part1.rar";
    const struct
    {
        std::string archive;
        int signal;
        int status;
    } cases[] = {{zip, SIGINT, 130}, {zip, SIGTERM, 143}, {rar, SIGINT, 130}, {rar, SIGTERM, 143}, {storedSet, SIGTERM, 143}};
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.archive + " " + std::to_string(c.signal));
        writeFile(at("big.bin"), "old");
        // Marks this run's processes, the helper's included.
        const std::string mark = "QUARVEL_TEST_RUN=" + dest.path() + std::to_string(++round);
        Cli process({"--no-config", "-d", dest.path(), "--overwrite=always", c.archive}, work.path(), home.path(),
                    false, {mark});
        const auto patience = Clock::now() + Patience;
        while (partialSize(dest.path()) < (8 << 20) && !process.ended() && Clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(partialSize(dest.path()), 8 << 20) << "the signal comes while the entry is written";
        process.signal(c.signal);
        const auto signalled = Clock::now();
        EXPECT_EQ(process.wait(), c.status) << process.err;
        EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(10)) << "only a guard against a job that does not stop";
        EXPECT_EQ(readFile(at("big.bin")), "old");
        EXPECT_EQ(leftovers(dest.path()), std::vector<std::string>{});
        EXPECT_TRUE(exists(c.archive));
        EXPECT_EQ(process.out.substr(process.out.rfind('\n', process.out.size() - 2) + 1), "Job cancelled!\n");
        EXPECT_EQ(processesWith(mark), std::vector<pid_t>{}) << "no helper outlives the job";
    }
}

// Whether the file holds `size` zero bytes and nothing more.
bool holdsZeros(const std::string& path, uintmax_t size)
{
    std::error_code error;
    if (fs::file_size(path, error) != size || error)
        return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<char> block(1 << 20);
    bool zeros = true;
    for (size_t got; zeros && (got = std::fread(block.data(), 1, block.size(), file)) > 0;)
        zeros = std::all_of(block.begin(), block.begin() + static_cast<long>(got), [](char c) { return c == 0; });
    std::fclose(file);
    return zeros;
}

bool hasLineStartingWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

// Whether the program holds a file below `watched` open for writing, named or
// not yet named, or a partial file (of its RAR helper, say) lies there.
bool writesBelow(Cli& process, const std::string& watched)
{
    for (const std::string& path : treeOf(watched))
        if (path.find(".quarvel-") != std::string::npos && path.size() > 5 &&
            path.compare(path.size() - 5, 5, ".part") == 0)
            return true;
    std::error_code ignored;
    const fs::path descriptors = "/proc/" + std::to_string(process.processId()) + "/fd";
    for (const auto& fd : fs::directory_iterator(descriptors, ignored))
    {
        const std::string target = fs::read_symlink(fd.path(), ignored).string();
        if (target.rfind(watched, 0) == 0 && !fs::is_directory(target, ignored))
            return true;
    }
    return false;
}

// Kills the program hard as soon as it writes a file below `watched`; false when it ended first.
bool killWhileItWritesBelow(Cli& process, const std::string& watched)
{
    const auto deadline = Clock::now() + Patience;
    while (!process.ended() && Clock::now() < deadline)
    {
        if (writesBelow(process, watched))
        {
            process.signal(SIGKILL);
            process.wait();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

const std::vector<std::string> DeleteSources{"--delete-sources", "--no-keep-sources-without-sfv"};
const uintmax_t BigSize = 128u << 20;

// A run killed while it writes a large entry leaves no truncated file under
// the entry's name and loses no source; the same command then finishes the job.
TEST_F(CliTest, AKilledRunLeavesNothingHalfWrittenAndTheNextRunFinishes)
{
    run(work.path(), "mkdir stage && head -c " + std::to_string(BigSize) +
                         " /dev/zero > stage/big.bin && echo small > stage/small.txt && "
                         "cd stage && zip -q -0 ../big.zip big.bin small.txt");
    std::vector<std::string> args{"--no-config", "-d", dest.path()};
    args.insert(args.end(), DeleteSources.begin(), DeleteSources.end());
    args.push_back(work / "big.zip");
    {
        Cli process(args, work.path(), home.path());
        ASSERT_TRUE(killWhileItWritesBelow(process, dest.path())) << "the run ended before it wrote anything";
    }
    EXPECT_TRUE(!exists(at("big.bin")) || holdsZeros(at("big.bin"), BigSize));
    EXPECT_TRUE(exists(work / "big.zip"));

    const Outcome r = cli(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(holdsZeros(at("big.bin"), BigSize));
    EXPECT_EQ(readFile(at("small.txt")), "small\n");
    EXPECT_EQ(leftovers(dest.path()), std::vector<std::string>{});
    EXPECT_FALSE(exists(work / "big.zip"));
}

// The same for a set deleted volume by volume: a killed run may leave volumes
// under their marked names; the next run gives them their names back first.
TEST_F(CliTest, AKilledRunOverASetDeletedAsItGoesIsFinishedByTheNextRun)
{
    run(work.path(), "mkdir stage set && head -c " + std::to_string(BigSize) +
                         " /dev/zero > stage/big.bin && echo small > stage/small.txt && "
                         "cd stage && rar a -idq -m0 -v50m ../set/film.rar big.bin small.txt");
    const std::vector<std::string> volumes = treeOf(work / "set");
    ASSERT_EQ(volumes, (std::vector<std::string>{"film.part1.rar", "film.part2.rar", "film.part3.rar"}));
    std::vector<std::string> args{"--no-config", "-d", dest.path()};
    args.insert(args.end(), DeleteSources.begin(), DeleteSources.end());
    args.push_back(work / "set");
    {
        Cli process(args, work.path(), home.path());
        ASSERT_TRUE(killWhileItWritesBelow(process, dest.path())) << "the run ended before it wrote anything";
    }
    EXPECT_TRUE(!exists(at("set/big.bin")) || holdsZeros(at("set/big.bin"), BigSize));
    for (const std::string& volume : volumes)
        EXPECT_TRUE(exists(work / ("set/" + volume)) || exists(work / ("set/xxx" + volume))) << volume;
    EXPECT_FALSE(leftovers(work / "set").empty()) << "the set carried its mark while it was unpacked";

    const Outcome r = cli(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(hasLineStartingWith(r.out, "Restored '")) << r.out;
    EXPECT_TRUE(holdsZeros(at("set/big.bin"), BigSize));
    EXPECT_EQ(readFile(at("set/small.txt")), "small\n");
    EXPECT_EQ(treeOf(work / "set"), std::vector<std::string>{}) << "no volume is left, under any name";
    EXPECT_EQ(leftovers(dest.path()), std::vector<std::string>{});
}
} // namespace
