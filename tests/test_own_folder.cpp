// Each archive into a folder of its own, named after it, when its entries do not share one top-level name.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace
{
using Tree = std::vector<std::string>;
using Rule = wxMorvantaCfg::OwnFolderRule;
} // namespace

class OwnFolderTest : public JobTest
{
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        cfg.OwnFolder = Rule::WhenSeveralTopLevelEntries;
        cfg.WarnIfFileExists = false;
    }
};

TEST_F(OwnFolderTest, OnlyAnArchiveWithSeveralTopLevelEntriesGetsAFolder)
{
    const NamedContents several{{"a.txt", "a"}, {"b/c.txt", "c"}};
    const NamedContents underOne{{"proj/a.txt", "a"}, {"proj/b/c.txt", "c"}};
    const NamedContents single{{"only.txt", "o"}};
    for (const std::string kind : {"zip", "rar", "7z", "tar", "tar.xz"})
    {
        SCOPED_TRACE(kind);
        const struct
        {
            const NamedContents& files;
            Tree tree;
        } cases[] = {
            {several, {"sample/", "sample/a.txt", "sample/b/", "sample/b/c.txt"}},
            {underOne, {"proj/", "proj/a.txt", "proj/b/", "proj/b/c.txt"}},
            {single, {"only.txt"}},
        };
        for (const auto& c : cases)
        {
            TempDir dir, dest;
            request.destination = dest.path();
            const std::string archive = archiveOf(kind, dir.path(), c.files);
            EXPECT_EQ(runJob(listOf({archive})), 0);
            EXPECT_EQ(treeOf(dest.path()), c.tree);
        }
    }
    // Left at Never, nothing changes.
    cfg.OwnFolder = Rule::Never;
    request.destination = out.path();
    TempDir dir;
    EXPECT_EQ(runJob(listOf({archiveOf("zip", dir.path(), several)})), 0);
    EXPECT_EQ(treeOf(out.path()), (Tree{"a.txt", "b/", "b/c.txt"}));
}

TEST_F(OwnFolderTest, TheFolderIsNamedWithoutTheArchiveExtensions)
{
    TempDir stage;
    writeFile(stage / "a.txt", "a");
    writeFile(stage / "b.txt", std::string(300000, 'b'));
    run(stage.path(), "tar -czf '" + src.path() + "photos.tar.gz' a.txt b.txt");
    run(stage.path(), "tar -cjf '" + src.path() + "notes.tbz2' a.txt b.txt");
    run(stage.path(), "rar a -idq -m0 -v100k '" + src.path() + "film.rar' a.txt b.txt");
    run(stage.path(), "7z a -bd -v100k '" + src.path() + "backup.7z' a.txt b.txt");
    run(stage.path(), "zip -q '" + src.path() + "my.holiday.zip' a.txt b.txt");
    // The later volumes are passed over, and leave no folder of their own.
    EXPECT_EQ(runJob(listOf({src / "photos.tar.gz", src / "notes.tbz2", src / "film.part1.rar", src / "film.part2.rar",
                             src / "backup.7z.001", src / "my.holiday.zip"})),
              0);
    Tree expected;
    for (const std::string folder : {"backup", "film", "my.holiday", "notes", "photos"})
        expected.insert(expected.end(), {folder + "/", folder + "/a.txt", folder + "/b.txt"});
    EXPECT_EQ(treeOf(out.path()), expected);
}

TEST_F(OwnFolderTest, SomethingElseInTheWayIsLeftAloneAndAFolderIsUsedAgain)
{
    const std::string zip = makeZip(src / "pack.zip", {{"a.txt", "new"}, {"b.txt", "b"}});
    writeFile(out / "pack", "a file of that name");
    TempDir elsewhere;
    run(out.path(), "ln -s '" + elsewhere.path() + "' 'pack (2)'");
    EXPECT_EQ(runJob(listOf({zip})), 0);
    EXPECT_EQ(readFile(out / "pack"), "a file of that name");
    EXPECT_TRUE(treeOf(elsewhere.path()).empty()) << "a link in the way is never followed";
    EXPECT_EQ(readFile(out / "pack (3)/a.txt"), "new");

    // A folder of that name is extracted into, with the usual questions.
    writeFile(out / "pack (3)/a.txt", "old");
    cfg.WarnIfFileExists = true;
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    EXPECT_EQ(runJob(listOf({zip})), 0);
    EXPECT_EQ(readFile(out / "pack (3)/a.txt"), "old");
    EXPECT_EQ(sink.overwriteQuestions.size(), 2u);
    EXPECT_EQ(treeOf(out / "pack (3)"), (Tree{"a.txt", "b.txt"}));
    std::vector<wxString> skipped;
    for (const RecordedEvent& e : sink.events)
        if (e.value == Told::FileLine && e.text.StartsWith("Skipped: "))
            skipped.push_back(e.text);
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<wxString>{"Skipped: pack (3)/a.txt", "Skipped: pack (3)/b.txt"}))
        << "named below the destination, as the questions name them";
}

// Two archives of one job that want the same folder (c.tar.gz, c.zip) get
// one each, even when everything is overwritten without a question.
TEST_F(OwnFolderTest, ArchivesOfOneNameGetAFolderEach)
{
    TempDir stage;
    writeFile(stage / "a.txt", "from the tar");
    writeFile(stage / "b.txt", "b");
    run(stage.path(), "tar -czf '" + src.path() + "c.tar.gz' a.txt b.txt");
    const std::string zip = makeZip(src / "c.zip", {{"a.txt", "from the zip"}, {"b.txt", "b"}});
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({src / "c.tar.gz", zip})), 0);
    EXPECT_EQ(readFile(out / "c/a.txt"), "from the tar");
    EXPECT_EQ(readFile(out / "c (2)/a.txt"), "from the zip");
    EXPECT_EQ(treeOf(out.path()).size(), 6u);
}

TEST_F(OwnFolderTest, NamesThatLookLikeTheParentStayInside)
{
    TempDir dest;
    request.destination = dest / "inside/";
    run(dest.path(), "mkdir inside");
    const std::string zip = makeZip(src / "...zip", {{"a.txt", "a"}, {"b.txt", "b"}});
    run(src.path(), "cp '...zip' '..zip'");
    EXPECT_EQ(runJob(listOf({zip, src / "..zip"})), 0);
    EXPECT_EQ(treeOf(dest.path()),
              (Tree{"inside/", "inside/...zip/", "inside/...zip/a.txt", "inside/...zip/b.txt", "inside/..zip/",
                    "inside/..zip/a.txt", "inside/..zip/b.txt"}));
}

TEST_F(OwnFolderTest, ArchivesOfTheFirstPassGoToTheFolderOfTheArchiveTheyCameFrom)
{
    TempDir stage;
    makeZip(stage / "inner.zip", {{"x.txt", "inner"}, {"y.txt", "y"}});
    makeZip(stage / "alone.zip", {{"top/z.txt", "z"}});
    writeFile(stage / "x.txt", "outer");
    run(stage.path(), "zip -q '" + src.path() + "outer.zip' inner.zip alone.zip x.txt");
    cfg.DeleteTemp = true;
    EXPECT_EQ(runJob(listOf({src / "outer.zip"})), 0);
    EXPECT_EQ(treeOf(out.path()),
              (Tree{"outer/", "outer/inner/", "outer/inner/x.txt", "outer/inner/y.txt", "outer/top/", "outer/top/z.txt"}));
    EXPECT_EQ(readFile(out / "outer/inner/x.txt"), "inner");
}

TEST_F(OwnFolderTest, AnArchiveThatGivesNothingLeavesNoFolder)
{
    TempDir stage;
    writeFile(stage / "a.txt", "a");
    writeFile(stage / "b.txt", "b");
    // Its names are hidden by the password: nothing comes out without it.
    run(stage.path(), "rar a -idq -hpsecret '" + src.path() + "locked.rar' a.txt b.txt");
    sink.passwordConfirmed = false;
    EXPECT_EQ(runJob(listOf({src / "locked.rar"})), 1);
    EXPECT_TRUE(treeOf(out.path()).empty());

    // Once the password is known, the folder is made and kept.
    sink.passwordConfirmed = true;
    sink.passwordAnswer = "secret";
    EXPECT_EQ(runJob(listOf({src / "locked.rar"})), 0);
    EXPECT_EQ(treeOf(out.path()), (Tree{"locked/", "locked/a.txt", "locked/b.txt"}));
}

// Where it goes is known only once it is out, and it is read once all the
// same: a tar.gz whose entries share one name, and one whose second name comes
// last, read through to the end to be listed before.
TEST_F(OwnFolderTest, AnArchiveIsReadOnce)
{
    const struct
    {
        const char* second;
        Tree tree;
    } cases[] = {
        {"big/z.txt", {"big/", "big/data.bin", "big/z.txt"}},
        {"z.txt", {"sample/", "sample/big/", "sample/big/data.bin", "sample/z.txt"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.second);
        TempDir stage, dest;
        request.destination = dest.path();
        run(stage.path(), std::string("mkdir big && head -c 3000000 /dev/urandom > big/data.bin && mkdir -p \"$(dirname ") +
                              c.second + ")\" && echo z > " + c.second + " && tar -czf '" + src.path() +
                              "sample.tar.gz' big/data.bin " + c.second);
        const long long size = static_cast<long long>(readFile(src / "sample.tar.gz").size());
        const long long before = bytesReadByThisProcess();
        ASSERT_GE(before, 0);
        EXPECT_EQ(runJob(listOf({src / "sample.tar.gz"})), 0);
        EXPECT_LT(bytesReadByThisProcess() - before, size * 3 / 2);
        EXPECT_EQ(treeOf(dest.path()), c.tree);
    }
}

// A password tried again starts from an empty staging folder: the next try
// meets nothing of the one before.
TEST_F(OwnFolderTest, APasswordTriedAgainStartsAfresh)
{
    TempDir stage;
    writeFile(stage / "plain.txt", "plain");
    writeFile(stage / "secret.txt", "secret");
    run(stage.path(), "zip -q '" + src.path() + "locked.zip' plain.txt && zip -q -P right '" + src.path() +
                          "locked.zip' secret.txt");
    cfg.WarnIfFileExists = true;
    sink.passwordAnswers = {"wrong", "right"};
    EXPECT_EQ(runJob(listOf({src / "locked.zip"})), 0);
    EXPECT_EQ(sink.passwordQuestions.size(), 2u);
    EXPECT_TRUE(sink.overwriteQuestions.empty());
    EXPECT_EQ(treeOf(out.path()), (Tree{"locked/", "locked/plain.txt", "locked/secret.txt"}));
    EXPECT_EQ(readFile(out / "locked/secret.txt"), "secret");
}

// The archive is read before its folder is looked for: what came out stays,
// under a name the user sees, and the archive stays too.
TEST_F(OwnFolderTest, AnArchiveWithoutAFreeNameForItsFolderFailsAndKeepsWhatCameOut)
{
    const std::string zip = makeZip(src / "pack.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
    run(out.path(), "touch pack && for n in $(seq 2 100); do touch \"pack ($n)\"; done");
    EXPECT_EQ(runJob(listOf({zip})), 1);
    const std::vector<wxString> lines = sink.logLines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Can not create a folder for '" + wxString(zip) + "': every name for it is taken.");
    Tree kept;
    for (const std::string& path : treeOf(out.path()))
        if (path.rfind("pack", 0) != 0)
            kept.push_back(path);
    ASSERT_EQ(kept.size(), 3u) << ::testing::PrintToString(kept);
    const std::string folder = kept[0].substr(0, kept[0].size() - 1);
    EXPECT_TRUE(folder.rfind("quarvel-", 0) == 0 && wxString(folder).EndsWith(".unpacking")) << folder;
    EXPECT_EQ(kept, (Tree{folder + "/", folder + "/a.txt", folder + "/b.txt"}));
    EXPECT_EQ(lines[1], "What of '" + wxString(zip) + "' could not be put into place stays in '" + out / folder + "'.");
    EXPECT_TRUE(exists(zip));

    // A later job leaves it alone: it is no killed run's leftover.
    EXPECT_EQ(runJob(listOf({zip})), 1);
    EXPECT_EQ(readFile(out / (folder + "/a.txt")), "a");
}
