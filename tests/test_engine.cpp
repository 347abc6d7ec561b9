// The job driver: walking the list, both passes, progress, cancellation, deletion rules, SFV checks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "job/PrintableLine.h"
#include "engine/Placement.h"
#include "engine/Volumes.h"
#include "engine_fixture.h"
#include "sfv/wxSFV.h"

namespace
{
// Keeps the events whose value is zero or more, in posting order, and drops those with a negative
// value. Text and number stay paired, so a test can also check what was announced with a
// percentage.
std::vector<std::pair<wxString, int>> progressEvents(const RecordingSink& sink)
{
    std::vector<std::pair<wxString, int>> events;
    for (const auto& e : sink.events)
        if (e.value >= 0)
            events.emplace_back(e.text, e.value);
    return events;
}
} // namespace

// An empty list is no error: the job returns 0 and does not even post a starting value of 0.
TEST_F(JobTest, EmptyListPostsNothing)
{
    EXPECT_EQ(runJob(wxArrayString()), 0);
    EXPECT_TRUE(sink.events.empty());
}

// The three files take 50, 75 and 100: the first sits on the middle of the range and the last on
// its end, so three files make two steps of 25.
TEST_F(JobTest, SingleArchiveProgressCoversBothPasses)
{
    const std::string zip = makeZip(src / "one.zip", {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
    EXPECT_EQ(runJob(listOf({zip})), 0);
    // First pass reports lo after the archive; the second pass spreads 50..100 over three files.
    EXPECT_EQ(sink.progressValues(), (std::vector<int>{0, 50, 75, 100}));
    EXPECT_EQ(readFile(out / "b.txt"), "B");
}

TEST_F(JobTest, ArchiveWithoutFilesEndsItsLevelAtHi)
{
    // Python's zipfile writes a valid archive with no entries when it is closed at once, so the
    // second pass has nothing to spread its half of the range over.
    run(src.path(), "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\"");
    EXPECT_EQ(runJob(listOf({src / "empty.zip"})), 0);
    auto events = progressEvents(sink);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second, 0);
    // The closing event has no text and carries the end of the range, so progress still reaches
    // 100 when no file was there to take it there.
    EXPECT_EQ(events[1], std::make_pair(wxString(), 100));
}

TEST_F(JobTest, DirectoriesShareTheRangeWithTheTopLevel)
{
    // Three levels share 0..100, cut at 100/3 = 33 and 200/3 = 66. Each level holds one archive
    // with one file, so it posts its start and its middle only. That is why the list ends at 83,
    // the middle of 66..100, and not at 100.
    makeZip(src / "A/a.zip", {{"fa.txt", "a"}});
    makeZip(src / "B/b.zip", {{"fb.txt", "b"}});
    const std::string top = makeZip(src / "top.zip", {{"ft.txt", "t"}});
    EXPECT_EQ(runJob(listOf({src / "A", src / "B", top})), 0);
    // A gets 0..33 (mid 16), B 33..66 (mid 49), the top level 66..100 (mid 83).
    EXPECT_EQ(sink.progressValues(), (std::vector<int>{0, 16, 33, 49, 66, 83}));
}

// With the option on, the dropped folder's own name is the root of the recreated tree. With it
// off, archives from every depth unpack straight into the destination.
TEST_F(JobTest, PreserveSubDirectoryRecreatesTheDroppedTree)
{
    makeZip(src / "A/x.zip", {{"x.txt", "x"}});
    makeZip(src / "A/B/y.zip", {{"y.txt", "y"}});
    runJob(listOf({src / "A"}));
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"A/", "A/B/", "A/B/y.txt", "A/x.txt"}));

    // A second destination keeps the tree of the first run out of the flat listing.
    TempDir flat;
    request.destination = flat.path();
    cfg.PreserveSubDirectory = false;
    runJob(listOf({src / "A"}));
    EXPECT_EQ(treeOf(flat.path()), (std::vector<std::string>{"x.txt", "y.txt"}));
}

TEST_F(JobTest, DirectoryLinkLoopEnds)
{
    makeZip(src / "A/x.zip", {{"x.txt", "x"}});
    // The link target is relative to A, so A/loop leads to the folder that holds A. Followed
    // without a check, the walk would go A/loop/A/loop and so on; that the test returns at all is
    // part of what it checks.
    run(src.path(), "ln -s .. A/loop");
    cfg.PreserveSubDirectory = false;
    runJob(listOf({src / "A"}));
    EXPECT_EQ(readFile(out / "x.txt"), "x");
}

// A FIFO named like an archive, in a dropped folder or dropped itself, is
// told and counted, and never opened: opening it would wait for a writer
// past any Cancel. The real archive beside it is unpacked.
TEST_F(JobTest, AFifoNamedLikeAnArchiveIsNotOpened)
{
    // The names cover single archives, a compressed tar and the first volumes of two split naming
    // schemes, so the regular-file check has to come before each of these ways of opening.
    makeZip(src / "A/good.zip", {{"good.txt", "g"}});
    const std::vector<std::string> fifos = {"evil.zip", "evil.rar", "evil.tar.gz", "evil.7z.001", "evil.part1.rar"};
    for (const std::string& name : fifos)
        run(src / "A", "mkfifo '" + name + "'");
    // Whatever goes wrong, the test ends: a writer comes after a while.
    std::atomic<bool> over{false};
    // Waits up to 600 times 100 ms, one minute, and stops early once the job is over. After that
    // it opens each FIFO for writing, which lets a blocked reader go on. Opening a FIFO for
    // writing blocks too when nobody reads, hence the one-second timeout, and a timeout is not
    // treated as a failure.
    std::thread unblock([&] {
        for (int waited = 0; waited < 600 && !over; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const std::string& name : fifos)
            if (!over)
                run(src / "A", "timeout 1 sh -c \"exec 3>'" + name + "'\" || true");
    });
    cfg.PreserveSubDirectory = false;
    // Five FIFOs are found by walking A, and evil.zip is counted again as a list item of its own,
    // which makes 6.
    EXPECT_EQ(runJob(listOf({src / "A", src / "A/evil.zip"})), 6) << "each FIFO, one of them listed twice";
    // Must be set before the join, or the join could wait out the whole minute. The check between
    // starting and joining the thread is an EXPECT because an ASSERT would return early and
    // destroy a thread that is still joinable, which ends the program.
    over = true;
    unblock.join();
    EXPECT_EQ(readFile(out / "good.txt"), "g");
    const std::vector<wxString> lines = sink.logLines();
    for (const std::string& name : fifos)
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            wxString::Format("'%s' is not read: it is not a regular file.", wxString(src / ("A/" + name)))),
                  lines.end())
            << name;
}

// A destination inside the dropped folder is not walked as one of its
// sub-folders: each level would recreate the tree inside itself again.
TEST_F(JobTest, ADestinationInsideTheDroppedFolderIsNotASource)
{
    makeZip(src / "A/x.zip", {{"x.txt", "x"}});
    makeZip(src / "A/B/y.zip", {{"y.txt", "y"}});
    // The link sits beside the destination and points to it, so comparing path text alone would
    // not recognise it as the same folder.
    run(src.path(), "mkdir -p A/B/out && ln -s out A/B/to-out");
    for (const bool preserve : {true, false})
    {
        SCOPED_TRACE(preserve);
        // Each round starts with only earlier.txt in the destination. The file also shows that the
        // job leaves alone what was there before.
        run(src.path(), "rm -rf A/B/out/* && touch A/B/out/earlier.txt");
        request.destination = src / "A/B/out";
        cfg.PreserveSubDirectory = preserve;
        // The log lines are counted per round, so those of the previous round have to go first.
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / "A"})), 0);
        EXPECT_EQ(treeOf(src / "A/B/out"),
                  preserve ? (std::vector<std::string>{"A/", "A/B/", "A/B/y.txt", "A/x.txt", "earlier.txt"})
                           : (std::vector<std::string>{"earlier.txt", "x.txt", "y.txt"}));
        const std::vector<wxString> lines = sink.logLines();
        // Both skipped folders are told in the log, yet the job returned 0: leaving out the
        // destination is not counted as an error.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const wxString& line) { return line.EndsWith("it is the destination."); }),
                  2) << "the destination, and the link to it";
    }
    // Dropped itself, the destination is a source like any folder.
    request.destination = src / "A";
    cfg.PreserveSubDirectory = false;
    EXPECT_EQ(runJob(listOf({src / "A"})), 0);
    EXPECT_EQ(readFile(src / "A/x.txt"), "x");
}

TEST_F(JobTest, ADestinationWithoutItsSeparatorIsTheSameDestination)
{
    const std::string zip = makeZip(src / "a.zip", {{"a.txt", "a"}});
    writeFile(src / "stage/b.txt", "b");
    run(src / "stage", "tar -cf ../b.tar b.txt");
    // Cuts the trailing slash off the path. If names were simply appended to it, a.txt would end
    // up next to the folder, with the folder's name glued to its front. A ZIP and a tar are both
    // unpacked to check more than one kind of archive.
    request.destination = out.path().substr(0, out.path().size() - 1);
    EXPECT_EQ(runJob(listOf({zip, src / "b.tar"})), 0);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(JobTest, SecondPassUnpacksArchivesFoundInTheFirstButGoesNoDeeper)
{
    // The inner archives are built outside src and out, so they reach the destination only by
    // being unpacked.
    TempDir stage;
    makeZip(stage / "deepest.zip", {{"deepest.txt", "3"}});
    makeZip(stage / "inner.zip", {{"inner.txt", "2"}, {"deepest.zip", readFile(stage / "deepest.zip")}});
    const std::string outer = makeZip(src / "outer.zip", {{"inner.zip", readFile(stage / "inner.zip")}, {"o.txt", "1"}});
    // The first pass writes inner.zip and o.txt, and the second pass opens inner.zip and writes
    // inner.txt and deepest.zip. There it ends: deepest.zip stays as a plain file.
    EXPECT_EQ(runJob(listOf({outer})), 0);
    EXPECT_EQ(readFile(out / "inner.txt"), "2");
    EXPECT_TRUE(exists(out / "deepest.zip"));
    EXPECT_FALSE(exists(out / "deepest.txt"));
}

TEST_F(JobTest, CancelDuringTheFirstPassStopsBeforeTheNextEntry)
{
    std::vector<std::string> zips;
    for (char c = '1'; c <= '5'; ++c)
        zips.push_back(makeZip(src / (std::string(1, c) + ".zip"), {{std::string(1, c) + ".txt", "x"}}));
    // The three options make the later checks telling. Sources may be deleted without an SFV file
    // in the list, so a source that remains was held back by the cancel, and DeleteTemp would
    // otherwise remove 1.txt at the end.
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    cfg.DeleteTemp = true;
    cancelWhenSeen("2.zip");
    runJob(listOf({zips[0], zips[1], zips[2], zips[3], zips[4]}));

    EXPECT_EQ(sink.progressValues().size(), 2u) << "the third archive's progress is not posted";
    EXPECT_FALSE(exists(out / "3.txt")) << "the archive in hand stops at its next entry";
    EXPECT_TRUE(exists(zips[2])) << "an archive whose turn was cancelled is not deleted";
    // The second archive had finished, so its source was deleted as usual: a cancel does not undo
    // or hold back work that is already complete.
    EXPECT_FALSE(exists(zips[1]));
    EXPECT_FALSE(exists(out / "4.txt"));
    EXPECT_TRUE(exists(out / "1.txt")) << "no clean-up after a cancel";
}

TEST_F(JobTest, CancelBetweenSecondPassItemsSkipsTheRestAndTheCleanUp)
{
    TempDir stage;
    makeZip(stage / "i1.zip", {{"i1.txt", "1"}});
    makeZip(stage / "i2.zip", {{"i2.txt", "2"}});
    const std::string outer =
        makeZip(src / "outer.zip", {{"i1.zip", readFile(stage / "i1.zip")}, {"i2.zip", readFile(stage / "i2.zip")}});
    // In a job that runs to its end this option removes the archives the first pass produced, so
    // i1.zip still being there shows that the clean-up was skipped.
    cfg.DeleteTemp = true;
    cancelWhenSeen("i1.zip");  // arrives while the first second-pass item is announced
    runJob(listOf({outer}));
    EXPECT_FALSE(exists(out / "i1.txt")) << "the item announced when Cancel came stops at its first entry";
    EXPECT_FALSE(exists(out / "i2.txt")) << "stopped before the next second-pass item";
    EXPECT_TRUE(exists(out / "i1.zip")) << "no clean-up after a cancel";
}

TEST_F(JobTest, CancelStopsBeforeTheNextDirectoryAndTheTopLevel)
{
    makeZip(src / "A/a.zip", {{"a.txt", "a"}});
    makeZip(src / "B/b.zip", {{"b.txt", "b"}});
    const std::string top = makeZip(src / "top.zip", {{"t.txt", "t"}});
    cfg.PreserveSubDirectory = false;
    // Folders are handled before the loose files of the list, so the cancel arrives while A is in
    // work. Its entry is still written, but neither B nor the top level is started.
    cancelWhenSeen("a.txt");
    runJob(listOf({src / "A", src / "B", top}));
    EXPECT_TRUE(exists(out / "a.txt"));
    EXPECT_FALSE(exists(out / "b.txt"));
    EXPECT_FALSE(exists(out / "t.txt"));
}

// One row of the deletion rules: the settings and the list content going in, and the files
// expected to be gone or still there afterwards.
struct DeletionCase
{
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool sfvInList;
    bool keepWithoutSfv;
    const char* alsoDelete;
    // Names relative to src. A file named in neither list is not checked, as with the two later
    // volumes in the last row.
    std::vector<const char*> deleted;
    std::vector<const char*> kept;
};

// Adds only the parameter to JobTest, so each row runs with a fixture object of its own and no
// files are carried over from the row before.
class SourceDeletion : public JobTest, public ::testing::WithParamInterface<DeletionCase>
{
};

TEST_P(SourceDeletion, DeletesOnlyWhatWasExtractedOrAskedFor)
{
    const DeletionCase& c = GetParam();
    makeZip(src / "a.zip", {{"a.txt", "a"}});
    writeFile(src / "notes.txt", "not an archive");
    writeFile(src / "set.r00", "a later volume whose first volume is not here");
    writeFile(src / "film.002", "a later split volume whose first volume is not here");
    // The later volumes stand first, without the volume they belong to. They cannot be unpacked,
    // so they must not be deleted either, although their names mark them as parts of archives.
    wxArrayString list = listOf({src / "set.r00", src / "film.002", src / "a.zip", src / "notes.txt"});
    if (c.sfvInList)
    {
        writeFile(src / "check.sfv", "");
        list.Add(src / "check.sfv");
    }
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = c.keepWithoutSfv;
    if (*c.alsoDelete)
        cfg.AdditionalSrcFileToDelete.Add(c.alsoDelete);

    // Neither the text file nor the volumes without a first one count as errors, so the result is
    // still 0.
    EXPECT_EQ(runJob(list), 0);
    for (const char* name : c.deleted)
        EXPECT_FALSE(exists(src / name)) << name;
    for (const char* name : c.kept)
        EXPECT_TRUE(exists(src / name)) << name;
}

// With keepWithoutSfv on, a.zip is deleted only when an SFV file is in the list; with it off,
// a.zip goes without one. The SFV file itself stays until a pattern asks for it, as the last row
// does.
INSTANTIATE_TEST_SUITE_P(
    Rules, SourceDeletion,
    ::testing::Values(
        DeletionCase{"NoSfvKeepsEverything", false, true, "", {}, {"a.zip", "notes.txt", "set.r00", "film.002"}},
        DeletionCase{"SfvPresentDeletesArchivesOnly", true, true, "",
                     {"a.zip"}, {"notes.txt", "check.sfv", "set.r00", "film.002"}},
        DeletionCase{"WithoutSfvRuleOff", false, false, "", {"a.zip"}, {"notes.txt", "set.r00", "film.002"}},
        DeletionCase{"AdditionalTypesGoAtTheEnd", true, true, "*.sfv", {"a.zip", "check.sfv"}, {"notes.txt"}}),
    [](const ::testing::TestParamInfo<DeletionCase>& info) { return info.param.name; });

TEST_F(JobTest, AFailedArchiveIsKeptAndTheLevelGoesOn)
{
    makeZip(src / "a.zip", {{"a.txt", "a"}});
    writeFile(src / "bad.zip", "this is not a zip archive");
    makeZip(src / "c.zip", {{"c.txt", "c"}});
    // With an SFV file in the list, KeepSrcIfNoSfv cannot be what holds back a deletion, so
    // bad.zip is kept because it failed and for no other reason.
    writeFile(src / "check.sfv", "");
    cfg.DeleteSrcAfterUnpacking = true;
    // The pattern alone would remove check.sfv at the end of the job. One failed archive is enough
    // to suspend that, while archives that did unpack are still deleted one by one.
    cfg.AdditionalSrcFileToDelete.Add("*.sfv");
    EXPECT_EQ(runJob(listOf({src / "a.zip", src / "bad.zip", src / "c.zip", src / "check.sfv"})), 1);
    EXPECT_FALSE(exists(src / "a.zip")) << "extracted before the failure";
    EXPECT_TRUE(exists(src / "bad.zip"));
    EXPECT_EQ(readFile(out / "c.txt"), "c") << "the level goes on after the failure";
    EXPECT_FALSE(exists(src / "c.zip"));
    EXPECT_TRUE(exists(src / "check.sfv")) << "files deleted along with the archives stay when one failed";
    const auto lines = sink.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Deleted '" + wxString(src / "c.zip") + "'."), lines.end());
}

// The paths are not created, so classify has to decide from the text alone. It tells whether a
// name is a first volume, a later one or none, and gives a key that is equal for the volumes of
// one set.
TEST(VolumeNames, Classification)
{
    struct Case
    {
        const char* path;
        VolumeName::Kind kind;
        // A path whose key must equal that of the row, or null where there is no set to compare.
        // The row with PART2.RAR pairs with part1.rar, so the case of the volume suffix must not
        // affect the key.
        const char* sameSetAs;
    } cases[] = {
        {"/d/film.part1.rar", VolumeName::FirstVolume, "/d/film.part3.rar"},
        {"/d/film.part01.rar", VolumeName::FirstVolume, "/d/film.part02.rar"},
        {"/d/film.PART2.RAR", VolumeName::LaterVolume, "/d/film.part1.rar"},
        {"/d/film.rar", VolumeName::FirstVolume, "/d/film.r00"},
        {"/d/film.R17", VolumeName::LaterVolume, "/d/film.rar"},
        {"/d/film.s01", VolumeName::LaterVolume, "/d/film.rar"},
        {"/d/film.001", VolumeName::FirstVolume, "/d/film.002"},
        {"/d/film.014", VolumeName::LaterVolume, "/d/film.001"},
        {"/d/film.zip", VolumeName::NotAVolume, nullptr},
        {"/d/film.mp4", VolumeName::NotAVolume, nullptr},
    };
    for (const auto& c : cases)
    {
        VolumeName v = VolumeName::classify(c.path);
        EXPECT_EQ(v.kind, c.kind) << c.path;
        if (c.sameSetAs)
        {
            EXPECT_EQ(v.setKey, VolumeName::classify(c.sameSetAs).setKey) << c.path;
        }
    }
    // The two RAR naming schemes make separate sets even with the same base name, so film.rar and
    // film.part1.rar in one folder are not taken for volumes of one archive.
    EXPECT_NE(VolumeName::classify("/d/film.rar").setKey, VolumeName::classify("/d/film.part1.rar").setKey);
    // The folder is part of the key: equal names in different folders belong to different sets.
    EXPECT_NE(VolumeName::classify("/d/film.r00").setKey, VolumeName::classify("/e/film.r00").setKey);
}

TEST_F(JobTest, DeleteTempKeepsChosenTypesAndOverwrittenFiles)
{
    TempDir stage;
    // Both archives hold a data.bin with different content, so the text found at the end tells
    // which pass wrote last.
    makeZip(stage / "inner.zip", {{"data.bin", "from inner"}});
    const std::string outer = makeZip(
        src / "outer.zip",
        {{"inner.zip", readFile(stage / "inner.zip")}, {"readme.nfo", "n"}, {"data.bin", "from outer"}, {"sub/", ""}});
    cfg.DeleteTemp = true;
    // Lets the second pass write over data.bin without asking, which the overwrite rule under test
    // depends on.
    cfg.WarnIfFileExists = false;
    cfg.FileToKeep.Add("*.nfo");

    runJob(listOf({outer}));
    EXPECT_FALSE(exists(out / "inner.zip"));
    EXPECT_TRUE(exists(out / "readme.nfo"));
    EXPECT_EQ(readFile(out / "data.bin"), "from inner") << "written over by the second pass, so kept";
    EXPECT_TRUE(exists(out / "sub")) << "directories are never removed";

    // What the second pass wrote is the only copy of the deleted inner archive's content.
    TempDir out2;
    request.destination = out2.path();
    // With KeepOverWritten off, data.bin has to stay all the same, because it was last written by
    // the second pass. The source outer.zip is used again, as DeleteTemp cleans up unpacked files
    // and not sources.
    cfg.KeepOverWritten = false;
    runJob(listOf({outer}));
    EXPECT_EQ(readFile(out2 / "data.bin"), "from inner");
    EXPECT_TRUE(exists(out2 / "readme.nfo"));
}

TEST_F(JobTest, SfvFromRealToolsIsVerifiedBeforeUnpacking)
{
    const std::string zip = makeZip(src / "a.zip", {{"a.txt", "a"}});
    // The option -b makes cksfv write the bare file name. Two independent tools are used because
    // their SFV output differs in layout, and the check has to accept both.
    run(src.path(), "cksfv -b a.zip > cksfv.sfv && rhash --sfv a.zip > rhash.sfv");
    cfg.CheckCrc = true;
    cfg.DeleteSrcAfterUnpacking = true;
    EXPECT_EQ(runJob(listOf({zip, src / "cksfv.sfv", src / "rhash.sfv"})), 0);
    const auto lines = sink.logLines();
    // Three lines for each SFV file, namely its announcement, verdict and empty line, and one for
    // the deletion: 3 + 3 + 1 = 7. It is an ASSERT because the indexes below would otherwise run
    // past the end.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Verify " + wxString(src / "cksfv.sfv") + " ... ");
    EXPECT_EQ(lines[1], "Done.");
    EXPECT_EQ(lines[2], "") << "the verdict's own line break is an empty line under it";
    EXPECT_EQ(lines[3], "Verify " + wxString(src / "rhash.sfv") + " ... ");
    EXPECT_EQ(lines[4], "Done.");
    EXPECT_EQ(lines[6], "Deleted '" + wxString(zip) + "'.");
    EXPECT_FALSE(exists(zip)) << "verified and unpacked, so deleted";
    EXPECT_TRUE(exists(out / "a.txt"));
}

TEST_F(JobTest, FailedSfvByPassesTheLevelWhenSourcesWouldBeDeleted)
{
    const std::string zip = makeZip(src / "a.zip", {{"a.txt", "a"}});
    writeFile(src / "check.sfv", "a.zip 00000000\n");
    cfg.CheckCrc = true;
    cfg.DeleteSrcAfterUnpacking = true;
    EXPECT_EQ(runJob(listOf({zip, src / "check.sfv"})), 1) << "a failed check counts as an error";
    EXPECT_TRUE(exists(zip));
    EXPECT_FALSE(exists(out / "a.txt"));
    const wxString dir = wxString(src.path()).BeforeLast('/');
    const wxString byPass = "Quarvel is configured to delete source archives one by one during decompression. "
                            "But the SFV verification failed in directory " + dir + "By-pass these files.";
    // Reading back() of an empty vector is undefined, so the test has to stop here if nothing was
    // posted.
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events.back().text, byPass);
    // The by-passed level jumps straight to the end of its range, so the progress does not hang at
    // the point where the check failed.
    EXPECT_EQ(sink.events.back().value, 100);
    const auto lines = sink.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const wxString& l) { return l.StartsWith("a.zip: CRC mismatch"); }));

    // Without source deletion the level is unpacked anyway.
    sink.events.clear();
    // The failed check still counts as one error in this run, but a.txt is now written. It was
    // absent after the first run, so it can only come from this one.
    cfg.DeleteSrcAfterUnpacking = false;
    EXPECT_EQ(runJob(listOf({zip, src / "check.sfv"})), 1);
    EXPECT_TRUE(exists(out / "a.txt"));
}

// An SFV file that is a FIFO, leads to a device or is huge fails its check at
// once with a line that names it; nothing waits and nothing fills the memory.
TEST_F(JobTest, SfvFilesThatAreNoRegularFilesOrHugeFailWithALine)
{
    const std::string zip = makeZip(src / "a.zip", {{"a.txt", "a"}});
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends. The link
    // also shows that the type of its target decides, not that of the link.
    ASSERT_EQ(::mkfifo((src / "fifo.sfv").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (src / "zero.sfv").c_str()), 0);
    writeFile(src / "huge.sfv", "");
    // Sets the size one byte above the limit without writing any data, so the test needs hardly
    // any disk space and checks the nearest size that is refused.
    ASSERT_EQ(::truncate((src / "huge.sfv").c_str(), wxSFV::LargestFile + 1), 0);
    cfg.CheckCrc = true;
    cfg.DeleteSrcAfterUnpacking = true;
    const struct
    {
        const char* sfv;
        const char* reason;
    } cases[] = {
        {"fifo.sfv", "it is not a regular file."},
        {"zero.sfv", "it is not a regular file."},
        {"huge.sfv", "it is larger than 16 MiB."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sfv);
        sink.events.clear();
        // Each bad SFV file gets a job of its own, so the one error belongs to it. The same a.zip
        // serves all three rounds because a failed check leaves it in place.
        EXPECT_EQ(runJob(listOf({zip, src / c.sfv})), 1);
        const auto lines = sink.logLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "SFV file '" + wxString(src / c.sfv) + "' is not read: " + c.reason), 1);
        EXPECT_TRUE(exists(zip)) << "the check failed, so nothing of the level is touched";
        EXPECT_FALSE(exists(out / "a.txt"));
    }
}

// However often the SFV files of a job list a file, it is read once.
TEST_F(JobTest, AFileListedManyTimesIsReadOnceInAJob)
{
    // 4 << 20 is 4,194,304 bytes, or 4 MiB, large enough to outweigh the other reads of the
    // process in the measurement below.
    const std::string content(4 << 20, 'q');
    writeFile(src / "big.bin", content);
    char line[64];
    std::snprintf(line, sizeof line, "big.bin %08X\n", crc32_8bytes(content.data(), content.size()));
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += line;
    writeFile(src / "many.sfv", many);
    writeFile(src / "once.sfv", line);
    cfg.CheckCrc = true;
    // The counter covers the whole process, so only the difference across the job is used. A
    // negative value is taken as no usable reading and ends the test.
    const long long before = bytesReadByThisProcess();
    ASSERT_GE(before, 0);
    EXPECT_EQ(runJob(listOf({src / "big.bin", src / "many.sfv", src / "once.sfv"})), 0);
    // The file is listed 21 times, 20 in one SFV file and once in the other. One read takes 4 MiB
    // and two would reach the 8 MiB limit, so the test allows a single read plus some small ones,
    // across both SFV files.
    EXPECT_LT(bytesReadByThisProcess() - before, 2 * static_cast<long long>(content.size()));
    const auto lines = sink.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Done."), 2) << "both checks passed";
}

TEST_F(JobTest, MissingListItemsAndBadDestinationsAreReportedAndCounted)
{
    const std::string zip = makeZip(src / "a.zip", {{"a.txt", "a"}});
    EXPECT_EQ(runJob(listOf({src / "nothere.zip"})), 1);
    EXPECT_EQ(sink.logLines().at(0), "Can not open file '" + wxString(src / "nothere.zip") + "'.");

    writeFile(out / "plainfile", "x");
    // The destination runs through a regular file, so no folder can exist there and writing a.txt
    // has to fail.
    request.destination = out / "plainfile/";
    sink.events.clear();
    // Deletion is fully allowed here, so the archive can only survive because its unpacking
    // failed.
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({zip})), 1);
    // Only the start of the line is compared, since what follows the colon is the reason for the
    // failure.
    EXPECT_TRUE(sink.logLines().at(0).StartsWith("Can not create file '" + wxString(out / "plainfile/a.txt") + "': "));
    EXPECT_TRUE(exists(zip));
}

TEST(PrintableLine, EscapesWhatWouldActAndKeepsTheRest)
{
    const struct
    {
        wxString line;
        wxString shown;
    } cases[] = {
        {wxString::FromUTF8("plain, accented \xC3\xA9, wide \xE6\x97\xA5, emoji \xF0\x9F\x98\x80 \\ back"),
         wxString::FromUTF8("plain, accented \xC3\xA9, wide \xE6\x97\xA5, emoji \xF0\x9F\x98\x80 \\ back")},
        {"a\nb\rc\td\ae\bf\vg\fh", "a\\nb\\rc\\td\\ae\\bf\\vg\\fh"},
        {"\x1b]0;title\x07\x1b[2J", "\\e]0;title\\a\\e[2J"},
        {wxString("nul:") + wxUniChar(0) + wxUniChar(0x01) + wxUniChar(0x1f) + wxUniChar(0x7f), "nul:\\x00\\x01\\x1f\\x7f"},
        {wxString("c1:") + wxUniChar(0x80) + wxUniChar(0x85) + wxUniChar(0x9b) + wxUniChar(0x9f) + wxUniChar(0xa0),
         wxString("c1:\\u0080\\u0085\\u009b\\u009f") + wxUniChar(0xa0)},
        {wxString("bytes:") + fileNameText("\xff\x9b\xe9"), "bytes:\\xff\\x9b\\xe9"},
        {wxString("sep:") + wxUniChar(0x2028) + wxUniChar(0x2029), "sep:\\u2028\\u2029"},
        {wxString("bidi:") + wxUniChar(0x202e) + wxUniChar(0x2066) + wxUniChar(0x200f) + wxUniChar(0x061c),
         "bidi:\\u202e\\u2066\\u200f\\u061c"},
        {wxString("no UTF-8:") + wxUniChar(0xd800) + wxUniChar(0xdfff) + wxUniChar(0x110000),
         "no UTF-8:\\ud800\\udfff\\U00110000"},
    };
    for (const auto& c : cases)
    {
        // Traces the expected text and not the raw line, which would send its control characters
        // to the terminal when a check fails.
        SCOPED_TRACE(c.shown.utf8_string());
        const wxString shown = printableLine(c.line);
        EXPECT_EQ(shown, c.shown);
        // Every escape turns into text that UTF-8 carries.
        EXPECT_EQ(wxString::FromUTF8(shown.utf8_str()), shown);
    }
}

// The status moves inside one large archive, for every back end: bytes read of
// the archive's size, never backwards, naming the entry, before the archive ends.
TEST_F(JobTest, StatusMovesInsideOneLargeArchive)
{
    for (const std::string kind : {"zip", "rar", "tar.gz"})
    {
        SCOPED_TRACE(kind);
        // Each kind unpacks into its own folder, so big.bin does not meet the copy from the kind
        // before.
        TempDir into;
        request.destination = into.path();
        sink.events.clear();
        // The engine reads ZIP data fast enough that a smaller entry ends between two statuses.
        const std::string archive = archiveOfZeros(kind, src.path(), "big.bin", kind == "zip" ? "2G" : "400M");
        // Started after the archive is built, so only the unpacking is timed.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(runJob(listOf({archive})), 0);
        const bool tookAWhile = std::chrono::steady_clock::now() - started > std::chrono::seconds(1);
        std::vector<JobStatus> during;
        // Collects the statuses posted before the first extracted line. Later ones would not show
        // that the status moves while the archive is still being read.
        for (const RecordedEvent& e : sink.events)
        {
            if (e.value == Told::FileLine && e.text.StartsWith("Extracted: "))
                break;  // the archive is done
            if (e.value == Told::Status)
                during.push_back(e.status);
        }
        // Also guards front() and back() below. Three statuses are the least that shows a movement
        // rather than just a start and an end.
        ASSERT_GE(during.size(), 3u) << sink.count(Told::Status) << " " << sink.events.size();
        EXPECT_EQ(during.front().archive, wxString(archive)) << "a source outside the destination is named in full";
        EXPECT_EQ(during.back().entry, "big.bin");
        for (size_t i = 1; i < during.size(); ++i)
            EXPECT_GE(during[i].percent, during[i - 1].percent);
        // With no archive inside it, the single archive fills the whole range: no half then a jump.
        EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](const JobStatus& s) { return s.percent > 0 && s.percent < 100; }));
        EXPECT_GT(during.back().percent, 50);
        EXPECT_LE(during.back().percent, 100);
        // The first quarter of a second tells no speed; zeros unpack faster than that on a quick machine.
        if (tookAWhile)
        {
            EXPECT_TRUE(std::any_of(during.begin(), during.end(),
                                    [](const JobStatus& s) { return s.bytesPerSecond > 0 && s.secondsLeft >= 0; }));
        }
    }
}

TEST_F(JobTest, AnArchiveHoldingArchivesLeavesHalfTheStatusToTheSecondPass)
{
    TempDir stage;
    makeZip(stage / "inner.zip", {{"a.txt", "a"}});
    // The option -0 stores the data uncompressed. Zeros would otherwise shrink to almost nothing,
    // and the archive would be read too quickly to give statuses on the way.
    run(stage.path(), "head -c 64M /dev/zero > big.bin && zip -q -0 '" + src.path() + "outer.zip' inner.zip big.bin");
    EXPECT_EQ(runJob(listOf({src / "outer.zip"})), 0);
    std::vector<JobStatus> statuses;
    for (const RecordedEvent& e : sink.events)
        if (e.value == Told::Status)
            statuses.push_back(e.status);
    ASSERT_FALSE(statuses.empty());
    for (size_t i = 1; i < statuses.size(); ++i)
        EXPECT_GE(statuses[i].percent, statuses[i - 1].percent) << "over the whole job";
    // The limit applies only to statuses that name outer.zip: the first pass may not go past 50,
    // because an archive found inside it still needs the other half.
    for (const JobStatus& status : statuses)
        EXPECT_TRUE(!status.archive.EndsWith("outer.zip") || status.percent <= 50) << status.percent;
    // The inner archive is named relative to the destination, since the first pass put it there,
    // and its statuses lie in the upper half.
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                            [](const JobStatus& s) { return s.archive == "inner.zip" && s.percent >= 50; }));
}

// Picks the lines about single files and archives out of the event stream in posting order,
// leaving out statuses, questions and progress.
static std::vector<wxString> fileLines(const RecordingSink& sink)
{
    std::vector<wxString> lines;
    for (const auto& e : sink.events)
        if (e.value == Told::FileLine)
            lines.push_back(e.text);
    return lines;
}

// What became of each file, below the destination; the archive named first, so
// that its questions come under it; the counts of the whole job at its end.
TEST_F(JobTest, FileLinesSayWhatHappenedRelativeToTheDestination)
{
    const std::string zip = makeZip(src / "a.zip", {{"one.txt", "new"}, {"sub/two.txt", "new"}});
    writeFile(out / "one.txt", "old");
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    // The engine is built here directly because its count line is read after the run.
    wxMorvanta engine(cfg, request, sink, passwords);
    engine.extractFiles(listOf({zip}), wxEmptyString, 0, 100);
    EXPECT_EQ(fileLines(sink), (std::vector<wxString>{zip, "Extracted: sub/two.txt", "Skipped: one.txt"}));
    const auto question = std::find_if(sink.events.begin(), sink.events.end(),
                                       [](const RecordedEvent& e) { return e.value == Told::AskOverwrite; });
    // Without a question the iterator would be the end of the events, and the search below would
    // no longer prove any order.
    ASSERT_NE(question, sink.events.end());
    // The search stops at the question, so getting the question's position back means that the
    // archive's line was not found before it.
    EXPECT_EQ(std::find_if(sink.events.begin(), question, [&](const RecordedEvent& e) { return e.text == zip; }) != question,
              true)
        << "the question comes after its archive's line";
    // Only sub/two.txt was written, with the 3 bytes of "new"; the skipped file adds neither to
    // the files nor to the bytes. The seconds vary from run to run, hence the pattern.
    EXPECT_TRUE(std::regex_match(engine.archiveCountLine().ToStdString(),
                                 std::regex("1 archive extracted, 0 failed, 1 file, 3 B in [0-9]+ s")))
        << engine.archiveCountLine();

    sink.events.clear();
    sink.overwriteAnswer = OverwriteAnswer::Replace;
    // A ZIP keeps its directory at the end, so the first 100 bytes are a damaged archive that
    // still begins with readable entry data.
    run(src.path(), "head -c 100 a.zip > cut.zip");
    // A new engine starts its counts at zero, so the first run does not show in the second count
    // line.
    wxMorvanta second(cfg, request, sink, passwords);
    second.extractFiles(listOf({zip, src / "cut.zip"}), wxEmptyString, 0, 100);
    const std::vector<wxString> lines = fileLines(sink);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Replaced: one.txt"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Replaced: sub/two.txt"), lines.end());
    EXPECT_EQ(lines.back(), "Failed: " + wxString(src / "cut.zip"));
    // The whole archive gives 2 files and 6 bytes. The third file and the last 3 bytes come from
    // the start of cut.zip, so files written before an archive fails are counted too.
    EXPECT_TRUE(std::regex_match(second.archiveCountLine().ToStdString(),
                                 std::regex("1 archive extracted, 1 failed, 3 files, 9 B in [0-9]+ s")))
        << second.archiveCountLine();
}

TEST(JobTexts, DurationsAndStatus)
{
    EXPECT_EQ(describeDuration(41), "41 s");
    EXPECT_EQ(describeDuration(125), "2 min 5 s");
    // From an hour on the seconds are dropped, so 3 h 7 min 5 s is shown as 3 h 7 min.
    EXPECT_EQ(describeDuration(3 * 3600 + 7 * 60 + 5), "3 h 7 min");
    JobStatus status;
    status.archive = "/home/me/Downloads/a.zip";
    EXPECT_EQ(describeStatus(status), "a.zip") << "what is not known yet is left out, and a source is named";
    status.archive = "sub/a.zip";
    EXPECT_EQ(describeStatus(status), "sub/a.zip") << "an archive of the first pass keeps its place";
    status.entry = "photos/1.jpg";
    // 3 * 1024 * 1024 bytes are exactly 3 MiB, shown with one decimal as 3.0, and the 75 seconds
    // left become 1 min 15 s. The parts are joined by an en dash, written as its UTF-8 bytes in
    // the expected text.
    status.bytesPerSecond = 3 * 1024 * 1024;
    status.secondsLeft = 75;
    EXPECT_EQ(describeStatus(status), wxString::FromUTF8("sub/a.zip \xe2\x80\x93 photos/1.jpg \xe2\x80\x93 3.0 MiB/s \xe2\x80\x93 1 min 15 s left"));
}
