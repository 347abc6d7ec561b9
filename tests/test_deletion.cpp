// What a job deletes, and what it never touches: sources only when everything
// in them is out, volumes only with the set that read them, temporary output,
// partial files of killed runs, and volumes under their marked names.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/SafeWrite.h"
#include "rar_fixture.h"

namespace fs = std::filesystem;

namespace
{
bool logged(const RecordingSink& sink, const wxString& line)
{
    const auto lines = sink.logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int loggedStartingWith(const RecordingSink& sink, const wxString& start)
{
    const auto lines = sink.logLines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const wxString& l) { return l.StartsWith(start); }));
}

wxString deletedLine(const std::string& path)
{
    return "Deleted '" + wxString(path) + "'.";
}

wxString keptLine(const std::string& archive, const std::string& entry)
{
    return "'" + wxString(archive) + "' is kept: its entry '" + wxString(entry) + "' was not written.";
}

wxString failedTestLine(const std::string& first)
{
    return "The set '" + wxString(first) + "' did not pass its test: its volumes are kept.";
}

// The RAR helper processes this process runs now, oldest first.
std::vector<pid_t> rarHelpers()
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos || line.substr(line.find('(') + 1, close - line.find('(') - 1) != "quarvel-unrar")
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid() &&
            state != 'Z')
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Waits until the job runs two helpers, one unpacking the set and one testing it.
std::vector<pid_t> bothHelpers()
{
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<pid_t> helpers;
    while ((helpers = rarHelpers()).size() < 2 && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return helpers;
}
} // namespace

class DeletionTest : public RarTest
{
protected:
    void SetUp() override
    {
        RarTest::SetUp();
        deleteSourcesAlways();
    }
};

// ------------------------------------------------ volumes go only with the set that read them

struct ForeignVolumeCase
{
    const char* name;
    bool oldStyle;
    std::vector<int> order;  // 0: the set's first volume, 1: its second, 2: the other set's volume
};

void PrintTo(const ForeignVolumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForeignVolume : public DeletionTest, public ::testing::WithParamInterface<ForeignVolumeCase>
{
};

// A later volume of another set, renamed to follow a complete two-volume set,
// is never read by the set, so it stays whatever the order of the list.
TEST_P(ForeignVolume, StaysWhileTheSetGoes)
{
    const ForeignVolumeCase& c = GetParam();
    TempDir other;
    writeFile(other / "stage/other.bin", noise(300000, 99));
    std::vector<std::string> names;
    if (c.oldStyle)
    {
        REQUIRE_OLD_RAR();
        makeRar(src / "name.rar", "-ma4 -vn -v200k", oldRar());
        run(other / "stage", "'" + oldRar() + "' a -idq -m0 -ma4 -vn -v100k ../other.rar other.bin");
        names = {"name.rar", "name.r00", "name.r01"};
        ASSERT_TRUE(exists(other / "other.r01"));
        fs::copy_file(other / "other.r01", src / names[2]);
    }
    else
    {
        makeRar(src / "name.rar", "-v200k");
        run(other / "stage", "rar a -idq -m0 -v100k ../other.rar other.bin");
        names = {"name.part1.rar", "name.part2.rar", "name.part3.rar"};
        ASSERT_TRUE(exists(other / "other.part3.rar"));
        fs::copy_file(other / "other.part3.rar", src / names[2]);
    }
    std::vector<std::string> all = names;
    std::sort(all.begin(), all.end());
    ASSERT_EQ(sourceNames(), all);
    const std::string foreign = readFile(src / names[2]);
    wxArrayString list;
    for (int i : c.order)
        list.Add(src / names[i]);

    EXPECT_EQ(runJob(list), 0);
    expectExtracted(out.path());
    EXPECT_EQ(sourceNames(), std::vector<std::string>{names[2]}) << "the set goes, the other set's volume stays";
    EXPECT_TRUE(readFile(src / names[2]) == foreign);
    EXPECT_TRUE(logged(sink, deletedLine(src / names[0])));
    EXPECT_TRUE(logged(sink, deletedLine(src / names[1])));
    EXPECT_FALSE(logged(sink, deletedLine(src / names[2])));
}

INSTANTIATE_TEST_SUITE_P(Sets, ForeignVolume,
                         ::testing::Values(ForeignVolumeCase{"NewStyleInOrder", false, {0, 1, 2}},
                                           ForeignVolumeCase{"NewStyleForeignFirst", false, {2, 1, 0}},
                                           ForeignVolumeCase{"NewStyleForeignBetween", false, {1, 2, 0}},
                                           ForeignVolumeCase{"OldStyleInOrder", true, {0, 1, 2}},
                                           ForeignVolumeCase{"OldStyleForeignFirst", true, {2, 1, 0}}),
                         [](const ::testing::TestParamInfo<ForeignVolumeCase>& info) { return info.param.name; });

// Files named like later volumes of a single archive are no volumes of it.
TEST_F(DeletionTest, FilesNamedLikeVolumesOfASingleArchiveStay)
{
    makeRar(src / "photos.rar", "");
    writeFile(src / "photos.r00", "holiday notes");
    writeFile(src / "photos.s01", "more notes");
    EXPECT_EQ(runJob(listOf({src / "photos.r00", src / "photos.rar", src / "photos.s01"})), 0);
    expectExtracted(out.path());
    EXPECT_FALSE(exists(src / "photos.rar"));
    EXPECT_EQ(readFile(src / "photos.r00"), "holiday notes");
    EXPECT_EQ(readFile(src / "photos.s01"), "more notes");
    EXPECT_EQ(sink.logLines(), std::vector<wxString>{deletedLine(src / "photos.rar")});
}

// ------------------------------------------------ an archive goes only when everything in it is out

enum class ExistingCopy
{
    Identical,
    DiffersSameSize,
    Truncated,  // as a killed earlier run without partial files would leave it
    Longer      // the entry's bytes and more
};

class KeptEntry : public DeletionTest, public ::testing::WithParamInterface<std::tuple<const char*, ExistingCopy>>
{
};

// The destination already holds the first entry, and the user keeps existing files.
TEST_P(KeptEntry, DeletesTheSourceOnlyWhenTheKeptFileIsTheEntry)
{
    const auto [kind, copy] = GetParam();
    const std::string content = noise(70000, 3);
    const std::string archive =
        archiveOf(kind, src.path(), NamedContents{{"a-kept.bin", content}, {"b-other.txt", "other"}});
    std::string existing = content;
    if (copy == ExistingCopy::DiffersSameSize)
        existing[existing.size() / 2] ^= 0x01;
    else if (copy == ExistingCopy::Truncated)
        existing.resize(existing.size() / 2);
    else if (copy == ExistingCopy::Longer)
        existing += "and more";
    writeFile(out / "a-kept.bin", existing);
    cfg.WarnIfFileExists = false;
    request.keepExistingUnasked = true;

    EXPECT_EQ(runJob(listOf({archive})), 0);
    EXPECT_TRUE(readFile(out / "a-kept.bin") == existing) << "a kept file is never touched";
    EXPECT_EQ(readFile(out / "b-other.txt"), "other") << "the entry after the kept one is out";
    if (copy == ExistingCopy::Identical)
    {
        EXPECT_FALSE(exists(archive));
        EXPECT_TRUE(logged(sink, deletedLine(archive)));
    }
    else
    {
        EXPECT_TRUE(exists(archive));
        EXPECT_TRUE(logged(sink, keptLine(archive, "a-kept.bin")));
    }
    EXPECT_TRUE(leftovers(src.path()).empty());
    EXPECT_TRUE(leftovers(out.path()).empty());
}

std::string keptEntryCaseName(const ::testing::TestParamInfo<std::tuple<const char*, ExistingCopy>>& info)
{
    std::string kind = std::get<0>(info.param);
    std::replace(kind.begin(), kind.end(), '-', '_');
    const char* const copies[] = {"Identical", "DiffersSameSize", "Truncated", "Longer"};
    return kind + "_" + copies[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    BackEnds, KeptEntry,
    ::testing::Combine(::testing::Values("zip", "rar", "rar-blake2", "tar", "7z"),
                       ::testing::Values(ExistingCopy::Identical, ExistingCopy::DiffersSameSize, ExistingCopy::Truncated,
                                         ExistingCopy::Longer)),
    keptEntryCaseName);

// A set deleted volume by volume: big.bin spans every volume, so a kept copy
// that is identical lets them all go, and one that differs keeps them all,
// each under its own name.
TEST_F(DeletionTest, KeptEntryOfASetDeletedAsItGoes)
{
    std::string differing = BigPayload;
    differing[1234] ^= 0x01;
    const struct
    {
        const char* label;
        const char* options;
        std::string existing;
        bool setGoes;
    } cases[] = {
        {"identical", "-v100k", BigPayload, true},
        {"identical, BLAKE2 hashes", "-v100k -htb", BigPayload, true},
        {"differs", "-v100k", differing, false},
        {"differs, BLAKE2 hashes", "-v100k -htb", differing, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempDir set, dest;
        request.destination = dest.path();
        makeRar(set / "film.rar", c.options);
        const std::vector<std::string> volumes = treeOf(set.path());
        ASSERT_EQ(volumes.size(), 3u);
        writeFile(dest / "big.bin", c.existing);
        cfg.WarnIfFileExists = false;
        request.keepExistingUnasked = true;
        sink.events.clear();

        EXPECT_EQ(runJob(listOf({set / volumes[0], set / volumes[1], set / volumes[2]})), 0);
        EXPECT_TRUE(readFile(dest / "big.bin") == c.existing);
        EXPECT_EQ(readFile(dest / "d/a.txt"), "hello");
        if (c.setGoes)
        {
            EXPECT_EQ(treeOf(set.path()), std::vector<std::string>{}) << "the identical kept copy counts as out";
        }
        else
        {
            EXPECT_EQ(treeOf(set.path()), volumes) << "no volume goes, none is left under a marked name";
            EXPECT_TRUE(logged(sink, keptLine(set / "film.part1.rar", "big.bin")));
        }
        EXPECT_TRUE(leftovers(dest.path()).empty());
    }
}

// ------------------------------------------------ partial files of a killed run

TEST_F(DeletionTest, PartialFilesOfARunThatNoLongerRunsAreRemovedWhereTheJobWrites)
{
    const pid_t gone = 999999;
    ASSERT_TRUE(::kill(gone, 0) != 0 && errno == ESRCH) << "process " << gone << " runs here";
    const std::string stale = ".quarvel-999999-1.part";
    writeFile(out / stale, "left by a killed run");
    writeFile(out / ("d/" + stale), "left by a killed run");
    writeFile(out / ("elsewhere/" + stale), "in a directory this job does not write into");
    // A name this process gave: its partial files are its own business while it runs.
    const std::string mine = partialName(out / "x").utf8_string().substr(out.path().size());
    writeFile(out / mine, "this process's");
    const std::vector<std::string> others = {"notes.part", "quarvel-999999-1.part", ".quarvel-999999-1.part.txt"};
    for (const std::string& name : others)
        writeFile(out / name, "someone's");
    const std::string zip = makeZip(src / "a.zip", {{"a.txt", "a"}, {"d/b.txt", "b"}});

    EXPECT_EQ(runJob(listOf({zip})), 0);
    EXPECT_EQ(readFile(out / "a.txt"), "a");
    EXPECT_EQ(readFile(out / "d/b.txt"), "b");
    EXPECT_FALSE(exists(out / stale));
    EXPECT_FALSE(exists(out / ("d/" + stale)));
    EXPECT_TRUE(exists(out / ("elsewhere/" + stale)));
    EXPECT_EQ(readFile(out / mine), "this process's");
    for (const std::string& name : others)
        EXPECT_EQ(readFile(out / name), "someone's") << name;
    EXPECT_EQ(loggedStartingWith(sink, "Removed 1 partial file"), 2) << "one line for each directory";
    EXPECT_FALSE(exists(zip));
}

// An archive cannot leave a file that a later job takes for the leftover of
// a killed run: an entry with such a name is refused, the rest comes out.
TEST_F(DeletionTest, EntriesNamedLikeOurPartialFilesAreRefused)
{
    for (const char* kind : {"zip", "tar", "rar", "7z"})
    {
        SCOPED_TRACE(kind);
        TempDir dir, dest;
        request.destination = dest.path();
        sink.events.clear();
        // A folder of such a name would be taken for a killed run's staging
        // folder, and removed whole by the next job that enters its parent.
        const std::string archive =
            archiveOf(kind, dir.path(),
                      {{"a.txt", "a"}, {".quarvel-999999-1.part", "mine"}, {".quarvel-999999-2.old", "mine too"},
                       {".quarvel-999999-3.unpacking/x", "in a folder of ours"}});
        const int errors = runJob(listOf({archive}));
        EXPECT_EQ(treeOf(dest.path()), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(loggedStartingWith(sink, "Skipped entry '.quarvel-999999-1.part'"), 1);
        EXPECT_EQ(loggedStartingWith(sink, "Skipped entry '.quarvel-999999-2.old'"), 1);
        EXPECT_EQ(loggedStartingWith(sink, "Skipped entry '.quarvel-999999-3.unpacking/x'"), 1);
        // A folder entry of that name, where the archive has one, is refused too.
        EXPECT_EQ(errors, loggedStartingWith(sink, "Skipped entry '.quarvel-999999-"));
        EXPECT_TRUE(exists(archive)) << "an archive not all out stays";
    }
}

TEST_F(DeletionTest, APartialNameTakenByAnEarlierRunUnderTheSameProcessNumberIsPassedBy)
{
    // The names this process gives next, as a killed run that had its number would have left them.
    const wxString given = partialName(out / "x");
    const long next = std::stol(given.AfterLast('-').BeforeFirst('.').ToStdString()) + 1;
    std::vector<std::string> taken;
    for (long n = next; n < next + 3; ++n)
    {
        taken.push_back(out / (".quarvel-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part"));
        writeFile(taken.back(), "left by a run with this process number");
    }
    const std::string zip = makeZip(src / "a.zip", {{"a.txt", "a"}});
    EXPECT_EQ(runJob(listOf({zip})), 0);
    EXPECT_EQ(readFile(out / "a.txt"), "a");
    for (const std::string& path : taken)
        EXPECT_TRUE(exists(path)) << path;
}

// ------------------------------------------------ temporary output

TEST_F(DeletionTest, TemporaryOutputIsOnlyWhatHeldAnArchiveThatWasUnpacked)
{
    TempDir stage;
    makeZip(stage / "inner.zip", {{"i.txt", "inner"}});
    const std::string outer = makeZip(src / "outer.zip", {{"inner.zip", readFile(stage / "inner.zip")},
                                                          {"inner2.zip", "this is not a zip archive"},
                                                          {"readme.txt", "r"},
                                                          {"info.nfo", "n"}});
    const std::string plain = makeZip(src / "plain.zip", {{"p.txt", "p"}, {"notes.txt", "t"}});
    cfg.DeleteTemp = true;
    cfg.FileToKeep.Add("*.nfo");

    EXPECT_EQ(runJob(listOf({outer, plain})), 1) << "inner2.zip fails";
    EXPECT_EQ(readFile(out / "i.txt"), "inner");
    EXPECT_FALSE(exists(out / "inner.zip"));
    EXPECT_FALSE(exists(out / "readme.txt"));
    EXPECT_TRUE(logged(sink, deletedLine(out / "inner.zip")));
    EXPECT_TRUE(logged(sink, deletedLine(out / "readme.txt")));
    EXPECT_EQ(readFile(out / "inner2.zip"), "this is not a zip archive") << "not unpacked, so kept";
    EXPECT_EQ(readFile(out / "info.nfo"), "n") << "a type to keep";
    EXPECT_EQ(readFile(out / "p.txt"), "p") << "an archive without archives in it leaves all of its output";
    EXPECT_EQ(readFile(out / "notes.txt"), "t");

    // A level whose archives hold no archive keeps everything.
    TempDir alone;
    request.destination = alone.path();
    const std::string plainAgain = makeZip(src / "again.zip", {{"p.txt", "p"}, {"notes.txt", "t"}});
    sink.events.clear();
    EXPECT_EQ(runJob(listOf({plainAgain})), 0);
    EXPECT_EQ(treeOf(alone.path()), (std::vector<std::string>{"notes.txt", "p.txt"}));
    EXPECT_EQ(sink.logLines(), std::vector<wxString>{deletedLine(plainAgain)}) << "only the source goes";
}

TEST_F(DeletionTest, AFailedNestedArchiveDoesNotStopTheOthers)
{
    TempDir stage;
    makeZip(stage / "a-good.zip", {{"a.txt", "a"}});
    makeZip(stage / "c-good.zip", {{"c.txt", "c"}});
    writeFile(stage / "b-bad.zip", "this is not a zip archive");
    run(stage.path(), "zip -q '" + src / "outer.zip" + "' a-good.zip b-bad.zip c-good.zip");

    EXPECT_EQ(runJob(listOf({src / "outer.zip"})), 1);
    EXPECT_EQ(readFile(out / "a.txt"), "a");
    EXPECT_EQ(readFile(out / "c.txt"), "c") << "the nested archive after the failed one is unpacked";
    EXPECT_TRUE(exists(out / "b-bad.zip"));
}

// ------------------------------------------------ sources are never written over

TEST_F(DeletionTest, AnEntryNamedLikeAListedArchiveIsRefused)
{
    request.destination = src.path();
    cfg.WarnIfFileExists = true;
    sink.overwriteAnswer = OverwriteAnswer::Replace;
    const std::string a = makeZip(src / "a.zip", {{"b.zip", "not the real b.zip"}, {"a.txt", "a"}});
    const std::string b = makeZip(src / "b.zip", {{"b.txt", "b"}});

    EXPECT_EQ(runJob(listOf({a, b})), 1) << "the refused entry is a counted failure";
    EXPECT_EQ(loggedStartingWith(sink, "Skipped entry 'b.zip' in '" + wxString(a) + "'"), 1);
    EXPECT_EQ(readFile(src / "b.txt"), "b") << "b.zip was intact when its turn came";
    EXPECT_FALSE(exists(b)) << "and was unpacked completely";
    EXPECT_TRUE(exists(a)) << "an archive with a refused entry stays";
}

TEST_F(DeletionTest, AnEntryNamedLikeAVolumeOfAListedSetIsRefused)
{
    request.destination = src.path();
    cfg.WarnIfFileExists = true;
    sink.overwriteAnswer = OverwriteAnswer::Replace;
    makeRar(src / "film.rar", "-v100k");
    const std::string a = makeZip(src / "a.zip", {{"film.part2.rar", "not a volume of film"}});

    // Only the first volume is listed; the others are sources of the job all the same.
    EXPECT_EQ(runJob(listOf({a, src / "film.part1.rar"})), 1);
    EXPECT_EQ(loggedStartingWith(sink, "Skipped entry 'film.part2.rar' in '" + wxString(a) + "'"), 1);
    expectExtracted(src.path());
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"a.zip", "big.bin", "d/", "d/a.txt"}));
}

// ------------------------------------------------ marked names

// A file of the name a volume would carry while its set is deleted is someone's.
TEST_F(DeletionTest, MarkingASetNeverReplacesAFile)
{
    for (const std::string taken : {"xxxfilm.part1.rar", "xxxfilm.part2.rar"})
    {
        SCOPED_TRACE(taken);
        TempDir set, dest;
        request.destination = dest.path();
        makeRar(set / "film.rar", "-v200k");
        writeFile(set / taken, "the user's own file");
        sink.events.clear();

        EXPECT_EQ(runJob(listOf({set / "film.part1.rar", set / "film.part2.rar"})), 0);
        expectExtracted(dest.path());
        EXPECT_EQ(readFile(set / taken), "the user's own file");
        EXPECT_EQ(treeOf(set.path()), std::vector<std::string>{taken}) << "the set goes after it is unpacked";
    }
}

TEST_F(DeletionTest, VolumesLeftUnderMarkedNamesAreRestoredFirst)
{
    const struct
    {
        const char* label;
        std::vector<std::string> marked;
        bool listFolder;
    } cases[] = {
        {"first volume marked, volumes listed", {"film.part1.rar"}, false},
        {"first volume marked, folder listed", {"film.part1.rar"}, true},
        {"both marked, folder listed", {"film.part1.rar", "film.part2.rar"}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempDir parent, dest;
        const std::string set = parent / "set/";
        fs::create_directories(set);
        request.destination = dest.path();
        makeRar(set + "film.rar", "-v200k");
        ASSERT_EQ(treeOf(set), (std::vector<std::string>{"film.part1.rar", "film.part2.rar"}));
        for (const std::string& volume : c.marked)
            fs::rename(set + volume, set + "xxx" + volume);
        sink.events.clear();

        const wxArrayString list =
            c.listFolder ? listOf({parent / "set"}) : listOf({set + "film.part1.rar", set + "film.part2.rar"});
        EXPECT_EQ(runJob(list), 0);
        for (const std::string& volume : c.marked)
            EXPECT_EQ(loggedStartingWith(sink, "Restored '" + wxString(set + volume) + "'"), 1) << volume;
        expectExtracted(c.listFolder ? dest / "set/" : dest.path());
        EXPECT_TRUE(treeOf(set).empty()) << "restored, unpacked and deleted";
    }
}

// ------------------------------------------------ a set that failed its test

// m.txt lies wholly in the middle volume, and its data there is damaged.
TEST_F(DeletionTest, ASetThatFailedItsTestKeepsEveryVolumeWhenListedTwice)
{
    std::string middle;
    for (int i = 0; i < 700; ++i)
        middle += "middle ";
    const struct
    {
        const char* label;
        bool keptCopy;  // m.txt is in the destination and kept, so its damaged data is never unpacked
    } cases[] = {{"nothing in the destination", false}, {"the damaged file kept", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempDir set, dest, stage;
        request.destination = dest.path();
        writeFile(stage / "a.bin", noise(150000, 11));
        writeFile(stage / "m.txt", middle);
        writeFile(stage / "z.bin", noise(150000, 12));
        run(stage.path(), "rar a -idq -m0 -v100k '" + set / "film.rar" + "' a.bin m.txt z.bin");
        const std::vector<std::string> volumes = treeOf(set.path());
        ASSERT_EQ(volumes, (std::vector<std::string>{"film.part1.rar", "film.part2.rar", "film.part3.rar"}));
        std::string damaged = readFile(set / volumes[1]);
        const size_t at = damaged.find(middle);
        ASSERT_NE(at, std::string::npos) << "m.txt is not wholly in the middle volume";
        damaged[at + middle.size() / 2] ^= 0x40;
        writeFile(set / volumes[1], damaged);
        if (c.keptCopy)
        {
            writeFile(dest / "m.txt", middle);
            cfg.WarnIfFileExists = false;
            request.keepExistingUnasked = true;
        }
        sink.events.clear();

        const int errors = runJob(listOf({set / volumes[0], set / volumes[1], set / volumes[2], set / volumes[0]}));
        if (c.keptCopy)
        {
            EXPECT_EQ(readFile(dest / "z.bin"), noise(150000, 12)) << "the set was unpacked";
        }
        else
        {
            EXPECT_GE(errors, 1);
        }
        EXPECT_EQ(treeOf(set.path()), volumes);
        EXPECT_EQ(loggedStartingWith(sink, "Deleted '"), 0);
    }
}

// ------------------------------------------------ a set tested while it is unpacked

// The library tests the set beside the unpacking; no volume goes before the
// test has passed, however far the unpacking got. Here the unpacking writes
// a.bin, read from the first two volumes, long before the damage in the last.
TEST_F(DeletionTest, ASetWhoseLastVolumeIsDamagedKeepsEveryVolume)
{
    TempDir set, stage;
    writeFile(stage / "a.bin", noise(3 << 20, 21));
    writeFile(stage / "z.bin", noise(600000, 22));
    run(stage.path(), "rar a -idq -m0 -v1500k '" + set / "film.rar" + "' a.bin z.bin");
    const std::vector<std::string> volumes = treeOf(set.path());
    ASSERT_EQ(volumes, (std::vector<std::string>{"film.part1.rar", "film.part2.rar", "film.part3.rar"}));
    std::string last = readFile(set / volumes[2]);
    last[last.size() / 2] ^= 0x40;
    writeFile(set / volumes[2], last);

    EXPECT_EQ(runJob(listOf({set / volumes[0]})), 1) << "z.bin fails to unpack";
    EXPECT_EQ(readFile(out / "a.bin"), noise(3 << 20, 21)) << "the unpacking went on past the first volumes";
    EXPECT_EQ(treeOf(set.path()), volumes) << "every volume stays, under its own name";
    EXPECT_EQ(loggedStartingWith(sink, "Deleted '"), 0);
    EXPECT_TRUE(logged(sink, failedTestLine(set / volumes[0])));
}

// Cancel while the test waits for the password the unpacking has not asked
// for yet: both stop, nothing is asked, and every volume keeps its own name.
TEST_F(DeletionTest, CancelWhileTheSetIsTestedStopsBoth)
{
    makeRar(src / "film.rar", "-v100k -ps3cret");
    const std::vector<std::string> volumes = sourceNames();
    ASSERT_EQ(volumes.size(), 3u);
    writeFile(out / "big.bin", "mine");
    cfg.WarnIfFileExists = true;
    sink.passwordAnswer = "s3cret";
    size_t helpersAtQuestion = 0;
    sink.onEvent = [&](const RecordedEvent& e) {
        if (e.value != Told::AskOverwrite || !engineInJob)
            return;
        helpersAtQuestion = bothHelpers().size();
        cancel(*engineInJob);
    };

    const auto start = std::chrono::steady_clock::now();
    wxMorvanta engine(cfg, request, sink, passwords);
    engineInJob = &engine;
    engine.extractFiles(listOf({src / volumes[0]}), wxEmptyString, 0, 100);
    engineInJob = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "only a guard against a hang";

    EXPECT_EQ(helpersAtQuestion, 2u) << "the test ran beside the unpacking";
    EXPECT_TRUE(rarHelpers().empty());
    EXPECT_EQ(sourceNames(), volumes);
    EXPECT_EQ(readFile(out / "big.bin"), "mine");
    EXPECT_EQ(sink.count(Told::AskPassword), 0);
    EXPECT_EQ(engine.getErrorCount(), 0);
    EXPECT_EQ(engine.archiveCountLine(), wxString()) << "neither extracted nor failed";
    EXPECT_EQ(sink.logLines(), std::vector<wxString>{});
}

// The helper that unpacks or the one that tests is killed while the test
// waits for the password: a counted failure, and the set keeps every volume.
TEST_F(DeletionTest, ACrashOfEitherHelperKeepsEveryVolume)
{
    for (const bool killTest : {false, true})
    {
        SCOPED_TRACE(killTest ? "the test's helper" : "the unpacking's helper");
        TempDir set, dest;
        request.destination = dest.path();
        makeRar(set / "film.rar", "-v100k -ps3cret");
        const std::vector<std::string> volumes = treeOf(set.path());
        writeFile(dest / "big.bin", "mine");
        cfg.WarnIfFileExists = true;
        sink.passwordAnswer = "s3cret";
        sink.events.clear();
        size_t helpersAtQuestion = 0;
        sink.onEvent = [&](const RecordedEvent& e) {
            if (e.value != Told::AskOverwrite)
                return;
            // The unpacking's helper started first; the test starts once the set is open.
            const std::vector<pid_t> helpers = bothHelpers();
            helpersAtQuestion = helpers.size();
            if (helpers.size() == 2)
                ::kill(helpers[killTest ? 1 : 0], SIGKILL);
        };

        EXPECT_EQ(runJob(listOf({set / volumes[0]})), 1);
        EXPECT_EQ(helpersAtQuestion, 2u);
        EXPECT_EQ(treeOf(set.path()), volumes) << "every volume stays, under its own name";
        EXPECT_EQ(loggedStartingWith(sink, "Deleted '"), 0);
        EXPECT_EQ(loggedStartingWith(sink, "The RAR library failed on '" + wxString(set / volumes[0]) + "': it ended with "),
                  1);
        if (killTest)
        {
            expectExtracted(dest.path());
            EXPECT_EQ(sink.count(Told::AskPassword), 1) << "the unpacking asks, the test takes its answer";
            EXPECT_TRUE(logged(sink, failedTestLine(set / volumes[0])));
        }
        else
        {
            EXPECT_EQ(readFile(dest / "big.bin"), "mine");
            EXPECT_EQ(sink.count(Told::AskPassword), 0) << "no question for a set that stays anyway";
        }
        EXPECT_TRUE(rarHelpers().empty());
    }
}

// An encrypted set is asked for once: the test takes the unpacking's answer.
TEST_F(DeletionTest, AnEncryptedSetIsTestedWithTheUnpackingsPassword)
{
    for (const char* options : {"-v100k -ps3cret", "-v100k -hps3cret"})
    {
        SCOPED_TRACE(options);
        TempDir set, dest;
        request.destination = dest.path();
        passwords.forget(set / "film.part1.rar");
        makeRar(set / "film.rar", options);
        sink.passwordAnswer = "s3cret";
        sink.events.clear();

        EXPECT_EQ(runJob(listOf({set / "film.part1.rar"})), 0);
        expectExtracted(dest.path());
        EXPECT_EQ(treeOf(set.path()), std::vector<std::string>{});
        EXPECT_EQ(sink.count(Told::AskPassword), 1);
    }
}
