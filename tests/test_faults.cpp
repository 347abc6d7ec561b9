// Faults and bad input across the back ends: nothing good is destroyed, nothing escapes, every failure is told.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/libarchive/LibarchiveInput.h"
#include "engine/libarchive/SevenZipFolders.h"
#include "engine_fixture.h"

namespace fs = std::filesystem;

namespace
{
// Compresses to almost nothing, yet is no run of zeros that a writer could leave as a hole.
std::string filler(size_t size)
{
    return std::string(size, 'z');
}

const char* const Kinds[] = {"zip", "rar", "tar.xz", "7z"};

// A small file system of its own for the destination, where the tests may mount one.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const std::string& size)
    {
        mounted = std::system(("mount -t tmpfs -o size=" + size + " quarvel-test '" + dir.path() + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted)
            (void)!std::system(("umount '" + dir.path() + "'").c_str());
    }
    bool available() const { return mounted; }
    const std::string& path() const { return dir.path(); }
    void makeReadOnly() { (void)!std::system(("mount -o remount,ro '" + dir.path() + "'").c_str()); }

private:
    TempDir dir;
    bool mounted = false;
};
} // namespace

class FaultTest : public JobTest
{
protected:
    void deleteSourcesAlways()
    {
        cfg.DeleteSrcAfterUnpacking = true;
        cfg.KeepSrcIfNoSfv = false;
    }

    struct ChildJob
    {
        int status = -1;  // as waitpid gives it
        long long peakBytes = 0;
        std::string log;  // the child's log lines
    };

    // Runs a job in a child process, `prepare` first in the child, so that
    // the child's limits stay its own and a hang is seen and ended.
    ChildJob runJobInChild(const wxArrayString& list, const std::function<void()>& prepare)
    {
        ChildJob result;
        int channel[2];
        if (pipe(channel) != 0)
            return result;
        const pid_t child = fork();
        if (child == 0)
        {
            close(channel[0]);
            prepare();
            const int errors = runJob(list);
            std::string lines;
            for (const wxString& line : sink.logLines())
                lines += line.utf8_string() + "\n";
            (void)!write(channel[1], lines.data(), lines.size());
            _exit(errors < 100 ? errors : 100);
        }
        close(channel[1]);
        fcntl(channel[0], F_SETFL, O_NONBLOCK);
        const auto drain = [&] {
            char buffer[4096];
            ssize_t got;
            while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
                result.log.append(buffer, static_cast<size_t>(got));
        };
        rusage usage{};
        const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (wait4(child, &result.status, WNOHANG, &usage) == 0)
        {
            drain();
            if (std::chrono::steady_clock::now() > patience)
            {
                kill(child, SIGKILL);
                wait4(child, &result.status, 0, &usage);
                ADD_FAILURE() << "the job did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        drain();
        close(channel[0]);
        result.peakBytes = usage.ru_maxrss * 1024ll;
        return result;
    }

    // A job whose files may not grow beyond `limit` bytes, as on a full disk;
    // returns the child's error count (or -1).
    int runJobWithFileSizeLimit(const wxArrayString& list, rlim_t limit)
    {
        const ChildJob job = runJobInChild(list, [limit] {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            const rlimit fileSize{limit, limit};
            setrlimit(RLIMIT_FSIZE, &fileSize);
        });
        childLog = job.log;
        return WIFEXITED(job.status) ? WEXITSTATUS(job.status) : -1;
    }

    std::string childLog;
};

TEST_F(FaultTest, AFailedOverwriteKeepsTheGoodFile)
{
    // Data that does not compress, so that a flipped byte lands in it.
    std::string data(200000, 'd');
    unsigned seed = 99;
    for (char& c : data)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    cfg.WarnIfFileExists = false;  // every existing file is written over
    for (const char* kind : Kinds)
    {
        TempDir dir;
        const std::string archive = archiveOf(kind, dir.path(), "a.bin", data);
        std::string broken = readFile(archive);
        broken[broken.size() / 2] ^= 0x5A;
        writeFile(archive, broken);
        writeFile(out / "a.bin", "precious");
        sink.events.clear();

        EXPECT_GE(runJob(listOf({archive})), 1) << kind;
        EXPECT_TRUE(readFile(out / "a.bin") == "precious") << kind << ": a failed entry must not destroy the old file";
        EXPECT_TRUE(leftovers(out.path()).empty()) << kind;
    }
}

TEST_F(FaultTest, AFullDiskIsAReportedFailureAndTheSourceStays)
{
    deleteSourcesAlways();
    writeFile(out / "other.txt", "untouched");
    for (const char* kind : Kinds)
    {
        TempDir dir;
        // A few KiB that expand to 32 MiB: also what a decompression bomb looks like.
        const std::string archive = archiveOf(kind, dir.path(), "big.bin", filler(32 << 20));
        EXPECT_GE(runJobWithFileSizeLimit(listOf({archive}), 4 << 20), 1) << kind;
        EXPECT_TRUE(exists(archive)) << kind;
        EXPECT_FALSE(exists(out / "big.bin")) << kind << ": no partial file is left";
        EXPECT_TRUE(leftovers(out.path()).empty()) << kind;
        EXPECT_FALSE(childLog.empty()) << kind;
    }
    EXPECT_EQ(readFile(out / "other.txt"), "untouched");
}

TEST_F(FaultTest, ARealFullOrReadOnlyFileSystemIsAReportedFailure)
{
    SmallFileSystem full("2m");
    if (!full.available())
        GTEST_SKIP() << "this machine does not let the tests mount a small file system";
    deleteSourcesAlways();
    request.destination = full.path();
    for (const char* kind : Kinds)
    {
        TempDir dir;
        const std::string archive = archiveOf(kind, dir.path(), "big.bin", filler(16 << 20));
        sink.events.clear();
        EXPECT_GE(runJob(listOf({archive})), 1) << kind;
        EXPECT_TRUE(exists(archive)) << kind;
        EXPECT_TRUE(treeOf(full.path()).empty()) << kind << ": nothing partial is left";
    }

    SmallFileSystem turning("8m");
    request.destination = turning.path();
    const std::string zip = makeZip(src / "two.zip", {{"first.txt", "new"}, {"second.txt", "new"}});
    writeFile(turning.path() + "first.txt", "old");
    // The question holds the worker while the destination turns read-only.
    sink.onEvent = [&](const RecordedEvent& e) {
        if (e.value == Told::AskOverwrite)
            turning.makeReadOnly();
    };
    sink.events.clear();
    EXPECT_GE(runJob(listOf({zip})), 1);
    EXPECT_TRUE(exists(zip));
    EXPECT_EQ(readFile(turning.path() + "first.txt"), "old");
}

TEST_F(FaultTest, AFullDiskDuringAVolumeSetKeepsEveryVolume)
{
    TempDir stage;
    std::string payload(400000, 'p');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 2654435761u) >> 11);
    writeFile(stage / "first.bin", payload);
    writeFile(stage / "second.bin", payload);
    run(stage.path(), "rar a -idq -m0 -v150k '" + src.path() + "set.rar' first.bin second.bin");
    const std::vector<std::string> volumes = treeOf(src.path());
    ASSERT_GE(volumes.size(), 5u);
    deleteSourcesAlways();
    wxArrayString list;
    for (const std::string& v : volumes)
        list.Add(src / v);

    EXPECT_GE(runJobWithFileSizeLimit(list, 300000), 1);
    // The first file could not be written, so no volume holding its data may go.
    EXPECT_EQ(treeOf(src.path()), volumes);
    EXPECT_TRUE(leftovers(src.path()).empty()) << "every volume has its own name back";
}

TEST_F(FaultTest, ASourceTruncatedWhileItIsReadIsAFailure)
{
    // Data that does not compress, so that the archive is larger than what a read brings in at once.
    std::string data(300000, 'x');
    unsigned seed = 1;
    for (char& c : data)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    const std::string zip = makeZip(src / "a.zip", {{"first.txt", "1"}, {"second.bin", data}});
    writeFile(out / "first.txt", "old");
    deleteSourcesAlways();
    // The overwrite question holds the worker: the archive shrinks meanwhile.
    sink.onEvent = [&](const RecordedEvent& e) {
        if (e.value == Told::AskOverwrite)
            truncate(zip.c_str(), 1000);
    };
    EXPECT_GE(runJob(listOf({zip})), 1);
    EXPECT_TRUE(exists(zip));
    EXPECT_FALSE(exists(out / "second.bin"));
}

TEST_F(FaultTest, NameCollisionsAreClearFailures)
{
    const std::string file = makeZip(src / "file.zip", {{"x", "a file"}});
    const std::string dir = makeZip(src / "dir.zip", {{"x/inner.txt", "inside"}});
    const std::string cases = makeZip(src / "case.zip", {{"Name.txt", "upper"}, {"name.txt", "lower"}});
    EXPECT_EQ(runJob(listOf({file})), 0);
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    EXPECT_EQ(runJob(listOf({dir})), 2) << "a directory where a file is kept: its folder entry and its file";
    EXPECT_EQ(readFile(out / "x"), "a file");
    EXPECT_EQ(sink.overwriteQuestions.size(), 1u) << "asked once";
    sink.overwriteAnswer = OverwriteAnswer::Replace;
    EXPECT_EQ(runJob(listOf({dir})), 0) << "a file replaced by a directory, as a file replaces a file";
    EXPECT_EQ(readFile(out / "x/inner.txt"), "inside");
    EXPECT_EQ(runJob(listOf({cases})), 0);
    EXPECT_EQ(readFile(out / "Name.txt"), "upper");
    EXPECT_EQ(readFile(out / "name.txt"), "lower");

    TempDir out2;
    request.destination = out2.path();
    run(out2.path(), "mkdir x && touch x/keep");
    sink.events.clear();
    for (const char* kind : Kinds)
        EXPECT_GE(runJob(listOf({archiveOf(kind, src / (std::string(kind) + "-"), "x", "data")})), 1) << kind;
    EXPECT_TRUE(exists(out2 / "x/keep")) << "a file never replaces a directory";
}

TEST_F(FaultTest, OverlongNamesAndSpecialFilesAreReported)
{
    const std::string longName(300, 'n');
    run(src.path(), "python3 -c \"import zipfile; z = zipfile.ZipFile('long.zip', 'w'); z.writestr('" + longName +
                        "', 'x'); z.writestr('ok.txt', 'ok'); z.close()\"");
    EXPECT_EQ(runJob(listOf({src / "long.zip"})), 1);
    const auto lines = sink.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const wxString& l) { return l.StartsWith("Can not create file"); }));

    run(src.path(), "python3 -c \"import tarfile, io\n"
                    "t = tarfile.open('special.tar', 'w')\n"
                    "f = tarfile.TarInfo('pipe'); f.type = tarfile.FIFOTYPE; t.addfile(f)\n"
                    "s = tarfile.TarInfo('suid'); s.mode = 0o4755; s.size = 2; t.addfile(s, io.BytesIO(b'#!'))\n"
                    "t.close()\"");
    sink.events.clear();
    EXPECT_EQ(runJob(listOf({src / "special.tar"})), 0);
    EXPECT_FALSE(exists(out / "pipe"));
    EXPECT_TRUE(sink.logLines().at(0).StartsWith("Skipped special file 'pipe'"));
    struct stat st;
    ASSERT_EQ(stat((out / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << "set-user-id bits are never restored";

    TempDir stage;
    writeFile(stage / "tool", "#!");
    run(stage.path(), "chmod 6755 tool && rar a -idq '" + src.path() + "suid.rar' tool");
    EXPECT_EQ(runJob(listOf({src / "suid.rar"})), 0);
    ASSERT_EQ(stat((out / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u);
}

TEST_F(FaultTest, CancelAtRandomMomentsNeverLosesAnUnfinishedSource)
{
    std::mt19937 random(20261215);
    deleteSourcesAlways();
    for (int round = 0; round < 20; ++round)
    {
        TempDir sources, dest;
        request.destination = dest.path();
        TempDir stage;
        writeFile(stage / "movie.bin", std::string(250000, 'm'));
        run(stage.path(), "rar a -idq -m0 -v100k '" + sources.path() + "movie.rar' movie.bin");
        wxArrayString list;
        for (const std::string& v : treeOf(sources.path()))
            list.Add(sources / v);
        for (int i = 0; i < 3; ++i)
            list.Add(makeZip(sources / ("z" + std::to_string(i) + ".zip"), {{"f" + std::to_string(i), "data"}}));

        const int cancelAt = std::uniform_int_distribution<int>(1, 8)(random);
        int seen = 0;
        sink.events.clear();
        sink.onEvent = [&](const RecordedEvent&) {
            if (++seen == cancelAt)
                cancel(*engineInJob);
        };
        runJob(list);

        EXPECT_TRUE(leftovers(sources.path()).empty()) << "round " << round;
        const bool setGone = !exists(sources / "movie.part1.rar");
        if (setGone)
        {
            EXPECT_TRUE(readFile(dest / "movie.bin") == std::string(250000, 'm')) << "round " << round;
        }
        for (int i = 0; i < 3; ++i)
        {
            if (!exists(sources / ("z" + std::to_string(i) + ".zip")))
            {
                EXPECT_TRUE(exists(dest / ("f" + std::to_string(i)))) << "round " << round;
            }
        }
    }
}

namespace
{
// Every symbolic link below `root` whose target, followed through the links
// as they stand, leaves `root` (the kernel's own resolution).
std::vector<std::string> linksLeadingOut(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code ignored;
    const fs::path base = fs::canonical(root, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
    {
        if (!it->is_symlink(ignored))
            continue;
        const fs::path resolved = fs::weakly_canonical(it->path(), ignored);
        const auto mismatch = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
        if (mismatch.first != base.end())
            out.push_back(fs::relative(it->path(), root, ignored).string());
    }
    return out;
}
} // namespace

// A link chain: "s -> ." makes "s/s/s/../../../etc/passwd" climb out, whichever
// of the two comes first, and when they come from two archives.
TEST_F(FaultTest, LinkChainsNeverLeadOutOfTheDestination)
{
    struct Case
    {
        const char* name;
        const char* kind;  // tar or rar
        bool selfLinkFirst;
        bool twoArchives;
    } cases[] = {
        {"tar, s first", "tar", true, false},  {"tar, s last", "tar", false, false},
        {"rar, s first", "rar", true, false},  {"rar, s last", "rar", false, false},
        {"two tars", "tar", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir stage, sources, dest;
        request.destination = dest.path();
        run(stage.path(), "ln -s . s && ln -s s/s/s/../../../etc/passwd passwd");
        const std::vector<std::string> order =
            c.selfLinkFirst ? std::vector<std::string>{"s", "passwd"} : std::vector<std::string>{"passwd", "s"};
        wxArrayString list;
        const int parts = c.twoArchives ? 2 : 1;
        for (int part = 0; part < parts; ++part)
        {
            const std::string members = c.twoArchives ? order[part] : order[0] + " " + order[1];
            const std::string archive = sources / ("links" + std::to_string(part) + "." + c.kind);
            run(stage.path(), std::string(c.kind) == "tar" ? "tar -cf '" + archive + "' " + members
                                                           : "rar a -idq -ol '" + archive + "' " + members);
            list.Add(archive);
        }
        cfg.DeleteSrcAfterUnpacking = true;
        cfg.KeepSrcIfNoSfv = false;
        sink.events.clear();
        EXPECT_GE(runJob(list), 1);
        EXPECT_EQ(linksLeadingOut(dest.path()), std::vector<std::string>{});
        EXPECT_TRUE(exists(list.back().ToStdString())) << "the archive that led out is kept";
        // A link removed right after its own archive is neither told nor counted as extracted.
        for (const RecordedEvent& e : sink.events)
            EXPECT_FALSE(!c.twoArchives && (e.value == Told::FileLine || e.value == Told::Summary) &&
                         (e.text == "Extracted: passwd" || e.text.Contains(" 2 files")))
                << e.text;
    }
}

// A library's complaint about damaged data is one line that names the archive
// and the entry, said once, without the toolkit's time stamps.
TEST_F(FaultTest, DamagedDataIsOneLineNamingTheArchiveAndTheEntry)
{
    TempDir stage;
    run(stage.path(), "head -c 200000 /dev/urandom > big.bin && echo hello > a.txt && zip -q -0 s.zip big.bin a.txt && "
                      "rar a -idq -m0 s.rar big.bin a.txt && 7z a -bd -bso0 s.7z big.bin a.txt");
    for (const char* name : {"s.zip", "s.rar", "s.7z"})
    {
        std::string data = readFile(stage / name);
        data[1000] ^= 0x55;  // inside big.bin's data in each
        writeFile(src / name, data);
    }
    const std::string truncated = readFile(stage / "s.zip");
    writeFile(src / "cut.zip", truncated.substr(0, truncated.size() / 2));
    const std::pair<const char*, std::string> cases[] = {
        {"s.zip", "Error when dealing with " + src / "s.zip" + ": CRC error in 'big.bin'"},
        {"s.rar", "Error when dealing with " + src / "s.rar" + ": CRC error in 'big.bin'"},
        {"s.7z", "Error when dealing with " + src / "s.7z" + ": CRC error in 'big.bin'"},
        {"cut.zip", "Error when dealing with " + src / "cut.zip" + ": Truncated ZIP file data (entry 'big.bin')"},
    };
    for (const auto& [name, line] : cases)
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / name})), 1) << name;
        EXPECT_EQ(sink.logLines(), std::vector<wxString>{wxString::FromUTF8(line)}) << name;
    }
}

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Hostile inputs made with python3 and bsdtar: the 7z header is an LZMA
// stream that unpacks to 1.5 GiB, which libarchive holds in memory whole;
// the ISO image's name continuation area continues into itself.
const char* const HostileArchives = R"(
import gzip, io, lzma, struct, subprocess, tarfile, zlib
def tar_of(name, data):
    t = io.BytesIO()
    with tarfile.open(fileobj=t, mode="w") as tf:
        info = tarfile.TarInfo(name); info.size = len(data); tf.addfile(info, io.BytesIO(data))
    return t.getvalue()
d = tar_of("a.txt", b"hello\n")
for i in range(1000):
    d = gzip.compress(d, 1)
open("nested.tar.gz", "wb").write(d)

def num(v):
    n = 0
    while n < 8 and v >= 1 << (7 * (n + 1)):
        n += 1
    if n == 8:
        return b"\xff" + struct.pack("<Q", v)
    return bytes([((0xff << (8 - n)) & 0xff) | (v >> (8 * n))]) + (v & ((1 << (8 * n)) - 1)).to_bytes(n, "little")
def seven_zip(name, packed, size):
    props = bytes([0x5D]) + struct.pack("<I", 1 << 20)
    encoded = (b"\x17\x06" + num(0) + num(1) + b"\x09" + num(len(packed)) + b"\x00\x07\x0b" + num(1) + b"\x00"
               + num(1) + b"\x23\x03\x01\x01" + num(5) + props + b"\x0c" + num(size) + b"\x00\x00")
    start = struct.pack("<QQI", len(packed), len(encoded), zlib.crc32(encoded))
    open(name, "wb").write(b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + encoded)
def lzma_coder():
    return lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "preset": 0}])
claim = 3 << 29
coder = lzma_coder()
head = b"\x01\x05" + num(1) + b"\x19" + num(claim)
packed = coder.compress(head)
zeros = bytes(1 << 24)
for _ in range(claim // len(zeros)):
    packed += coder.compress(zeros)
packed += coder.compress(b"\x00\x00") + coder.flush()
seven_zip("huge.7z", packed, len(head) + claim + 2)
# Ten million empty directories named "a", in a header of 40 MiB packed to a few KiB.
files = 10000000
bits = b"\xff" * (files // 8)
head = (b"\x01\x05" + num(files) + b"\x0e" + num(len(bits)) + bits + b"\x11" + num(4 * files + 1) + b"\x00"
        + b"a\x00\x00\x00" * files + b"\x00\x00")
coder = lzma_coder()
seven_zip("files.7z", coder.compress(head) + coder.flush(), len(head))

open("n" * 200, "w").write("x")
subprocess.run(["bsdtar", "--format", "iso9660", "-cf", "loop.iso", "n" * 200], check=True)
iso = bytearray(open("loop.iso", "rb").read())
def both(v):
    return struct.pack("<I", v) + struct.pack(">I", v)
at = iso.find(b"CE\x1c\x01")
while at >= 0 and iso[struct.unpack_from("<I", iso, at + 4)[0] * 2048:][:2] != b"NM":
    at = iso.find(b"CE\x1c\x01", at + 1)
block = struct.unpack_from("<I", iso, at + 4)[0]
iso[block * 2048:block * 2048 + 28] = b"CE\x1c\x01" + both(block) + both(0) + both(28)
open("loop.iso", "wb").write(iso)
)";

long long residentBytes()
{
    long long size = 0, pages = 0;
    std::ifstream("/proc/self/statm") >> size >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}
} // namespace

// Cancel inside one large entry: the job stops within moments, the entry's
// partial file goes, the file it was to replace stays, and the archive is
// kept and counts as neither extracted nor failed.
TEST_F(FaultTest, CancelInsideALargeEntryStopsAtOnce)
{
    deleteSourcesAlways();
    cfg.WarnIfFileExists = false;  // written over without a question, through a named partial file
    request.keepExistingUnasked = false;
    cfg.createFileTypeMaps();
    for (const char* kind : {"zip", "deflate64.zip", "rar", "tar.gz"})
    {
        SCOPED_TRACE(kind);
        TempDir dir, dest;
        request.destination = dest.path();
        const std::string archive = archiveOfZeros(kind, dir.path(), "big.bin", "300M");
        writeFile(dest / "big.bin", "old");
        wxMorvanta engine(cfg, request, sink, passwords);
        sink.events.clear();
        std::atomic<bool> ended{false};
        std::thread job([&] {
            engine.extractFiles(listOf({archive}), wxEmptyString, 0, 100);
            ended = true;
        });
        long long atCancel;
        const auto patience = Clock::now() + 60s;
        while ((atCancel = partialSize(dest.path())) < (8 << 20) && !ended && Clock::now() < patience)
            std::this_thread::sleep_for(1ms);
        cancel(engine);
        const auto cancelled = Clock::now();
        long long largest = atCancel;
        while (!ended && Clock::now() < cancelled + 60s)
        {
            largest = std::max(largest, partialSize(dest.path()));
            std::this_thread::sleep_for(1ms);
        }
        const auto stopped = Clock::now();
        job.join();

        ASSERT_GE(atCancel, 8 << 20) << "Cancel came while the entry was written";
        EXPECT_LT(stopped - cancelled, 10s) << "only a guard against a job that does not stop";
        EXPECT_LT(largest - atCancel, 64 << 20) << "bytes written after Cancel";
        EXPECT_EQ(readFile(dest / "big.bin"), "old");
        EXPECT_EQ(leftovers(dest.path()), std::vector<std::string>{});
        EXPECT_TRUE(exists(archive));
        EXPECT_EQ(engine.getErrorCount(), 0);
        EXPECT_EQ(engine.archiveCountLine(), wxString()) << "neither extracted nor failed";
        EXPECT_EQ(sink.logLines(), std::vector<wxString>{});
        // The archive's lines say what became of the file in hand.
        EXPECT_EQ(std::count_if(sink.events.begin(), sink.events.end(),
                                [&](const auto& told) {
                                    return told.value == Told::FileLine &&
                                           told.text == "Cancelled: " + wxString(archive) +
                                                            ". No file of it is left half written; the files "
                                                            "written before stay.";
                                }),
                  1);
    }
}

// A volume of a set that becomes a FIFO while the job runs (the job waits at
// a question meanwhile) is not waited for: the set fails at once and stays.
TEST_F(FaultTest, AVolumeThatBecomesAFifoIsNotWaitedFor)
{
    TempDir stage;
    writeFile(stage / "a.txt", "first");
    run(stage.path(), "head -c 400000 /dev/urandom > big.bin && rar a -idq -m0 -v100k '" + src / "set.rar" +
                          "' a.txt big.bin");
    writeFile(out / "a.txt", "old");
    cfg.WarnIfFileExists = true;
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    const std::string third = src / "set.part3.rar";
    const ChildJob job = runJobInChild(listOf({src / "set.part1.rar"}), [&] {
        sink.onEvent = [&](const RecordedEvent& e) {
            if (e.value == Told::AskOverwrite && ::unlink(third.c_str()) == 0)
                ::mkfifo(third.c_str(), 0600);
        };
    });
    EXPECT_TRUE(WIFEXITED(job.status) && WEXITSTATUS(job.status) >= 1) << job.status << "\n" << job.log;
    EXPECT_NE(job.log.find("set.part3.rar"), std::string::npos) << job.log;
    EXPECT_FALSE(exists(out / "big.bin"));
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
}

// The long reads around an archive ask Cancel block by block: the SFV check
// of a large file, and the check whether a large file that stays is the
// entry. A Cancel at their start leaves most of the file unread.
TEST_F(FaultTest, LongChecksStopAtCancel)
{
    TempDir dir;
    run(dir.path(), "truncate -s 2G large.bin && echo 'large.bin 00000000' > large.sfv");
    cfg.CheckCrc = true;
    sink.onEvent = [this](const RecordedEvent& e) {
        if (engineInJob && e.value == Told::Line && e.text.StartsWith("Verify "))
            cancel(*engineInJob);
    };
    long long before = bytesReadByThisProcess();
    EXPECT_EQ(runJob(listOf({dir / "large.sfv"})), 0) << "a cancelled check finds nothing wrong";
    EXPECT_LT(bytesReadByThisProcess() - before, 256ll << 20) << "bytes of the 2 GiB file read after Cancel";

    const std::string zip = archiveOfZeros("zip", src.path(), "big.bin", "300M");
    run(out.path(), "truncate -s 300M big.bin");
    cfg.CheckCrc = false;
    cfg.WarnIfFileExists = true;
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    sink.onEvent = [this](const RecordedEvent& e) {
        if (engineInJob && e.value == Told::AskOverwrite)
            cancel(*engineInJob);
    };
    before = bytesReadByThisProcess();
    EXPECT_EQ(runJob(listOf({zip})), 0);
    EXPECT_LT(bytesReadByThisProcess() - before, 64ll << 20) << "bytes of the 300 MiB file read after Cancel";
}

// Damaged archives on which libarchive loops or takes memory without end (a
// 7z header declaring more files than memory holds, which libarchive would
// take whole before the first entry, beyond the reach of Cancel): each is a
// failure of its own, told in one line, and the job ends in bounded memory
// and goes on with the next archive. Each runs in a child process, so that
// a hang is seen and ended.
TEST_F(FaultTest, HostileArchivesEndAsFailuresInBoundedMemory)
{
    run(src.path(), "python3 -c '" + std::string(HostileArchives) + "' && echo ok > ok.txt && "
                    "7z a -bd -bso0 next.7z ok.txt && rm ok.txt");
    const std::pair<const char*, const char*> cases[] = {
        {"nested.tar.gz", "too many filters"},
        {"huge.7z", "needs more than 1024 MiB of memory"},
        {"files.7z", "needs more than 1024 MiB of memory"},
        {"loop.iso", "continuation areas loop"},
    };
    for (const auto& [name, said] : cases)
    {
        SCOPED_TRACE(name);
        std::remove((out / "ok.txt").c_str());
        const long long before = residentBytes();
        const ChildJob job = runJobInChild(listOf({src / name, src / "next.7z"}), [] {});
        EXPECT_TRUE(WIFEXITED(job.status) && WEXITSTATUS(job.status) == 1) << job.status;
        EXPECT_NE(job.log.find(said), std::string::npos) << job.log;
        EXPECT_LT(job.peakBytes - before, 1200ll << 20) << "memory gained by the job";
        EXPECT_EQ(readFile(out / "ok.txt"), "ok\n");
    }
    // A Cancel while the header is unpacked is heard there.
    EXPECT_EQ(sevenZipHeaderFits(SourceFiles(listOf({src / "files.7z"})), LibarchiveInput::MemoryLimit,
                                 [] { return true; }),
              SevenZipHeader::Stopped);
}
