// RAR extraction: volume sets in both naming styles, deletion volume by volume, passwords and damage.
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "rar_fixture.h"

TEST_F(RarTest, SingleArchivesOfBothFormats)
{
    makeRar(src / "five.rar", "-ma5");
    EXPECT_EQ(runJob(listOf({src / "five.rar"})), 0);
    expectExtracted(out.path());
    EXPECT_TRUE(exists(src / "five.rar"));

    REQUIRE_OLD_RAR();
    TempDir out4;
    cfg.currentOutputDir = out4.path();
    makeRar(src / "four.rar", "-ma4", oldRar());
    EXPECT_EQ(runJob(listOf({src / "four.rar"})), 0);
    expectExtracted(out4.path());
}

// Old-style volumes renamed name.001, name.002, ... are still a RAR set, told by their content.
TEST_F(RarTest, NumberedVolumesOfARarSetGoToTheRarLibrary)
{
    REQUIRE_OLD_RAR();
    makeRar(src / "film.rar", "-ma4 -vn -v100k", oldRar());
    run(src.path(), "mv film.rar film.001 && mv film.r00 film.002 && mv film.r01 film.003");
    deleteSourcesAlways();
    EXPECT_EQ(runJob(listOf({src / "film.001"})), 0);
    expectExtracted(out.path());
    EXPECT_TRUE(sourceNames().empty());
}

struct VolumeCase
{
    const char* name;
    bool oldStyle;
    bool reversed;
    bool deleteSources;
};

class RarVolumes : public RarTest, public ::testing::WithParamInterface<VolumeCase>
{
};

TEST_P(RarVolumes, SetIsExtractedOnceInAnyOrder)
{
    const VolumeCase& c = GetParam();
    if (c.oldStyle)
    {
        REQUIRE_OLD_RAR();
        makeRar(src / "film.rar", "-ma4 -vn -v100k", oldRar());
    }
    else
        makeRar(src / "film.rar", "-v100k");
    std::vector<std::string> volumes = sourceNames();
    ASSERT_EQ(volumes.size(), 3u);
    if (c.oldStyle)
        volumes = {"film.rar", "film.r00", "film.r01"};
    if (c.reversed)
        std::reverse(volumes.begin(), volumes.end());
    wxArrayString list;
    for (const std::string& v : volumes)
        list.Add(src / v);
    if (c.deleteSources)
        deleteSourcesAlways();

    EXPECT_EQ(runJob(list), 0);
    expectExtracted(out.path());
    std::vector<wxString> deleted;
    if (c.deleteSources)
    {
        EXPECT_TRUE(sourceNames().empty()) << "every volume is gone after success";
        for (const std::string& v : volumes)
            deleted.push_back("Deleted '" + wxString(src / v) + "'.");
    }
    else
        EXPECT_EQ(sourceNames().size(), 3u);
    // Nothing but one line for each volume deleted.
    auto lines = sink.logLines();
    std::sort(lines.begin(), lines.end());
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(lines, deleted);
}

INSTANTIATE_TEST_SUITE_P(Sets, RarVolumes,
                         ::testing::Values(VolumeCase{"NewStyle", false, false, false},
                                           VolumeCase{"NewStyleReversed", false, true, false},
                                           VolumeCase{"NewStyleDeleting", false, false, true},
                                           VolumeCase{"NewStyleReversedDeleting", false, true, true},
                                           VolumeCase{"OldStyle", true, false, false},
                                           VolumeCase{"OldStyleReversedDeleting", true, true, true},
                                           VolumeCase{"OldStyleDeleting", true, false, true}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

TEST_F(RarTest, MissingMiddleVolumeKeepsEveryVolumeUnderItsName)
{
    makeRar(src / "film.rar", "-v100k");
    std::remove((src / "film.part2.rar").c_str());
    for (bool deleting : {false, true})
    {
        sink.events.clear();
        if (deleting)
            deleteSourcesAlways();
        EXPECT_EQ(runJob(listOf({src / "film.part1.rar", src / "film.part3.rar"})), 1) << deleting;
        EXPECT_EQ(sourceNames(), (std::vector<std::string>{"film.part1.rar", "film.part3.rar"})) << deleting;
        const auto lines = sink.logLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const wxString& l) {
            return l == wxString(src / "film.part2.rar") + " is not found!";
        })) << deleting;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const wxString& l) {
            return l.StartsWith("Error when dealing with " + wxString(src / "film.part1.rar") + ": ");
        })) << deleting;
    }
}

// A volume that is a FIFO would hold the library until a writer comes: the
// set is a failure before it is read, and every volume stays.
TEST_F(RarTest, AVolumeThatIsAFifoFailsTheSetBeforeItIsRead)
{
    makeRar(src / "film.rar", "-v100k");
    run(src.path(), "rm film.part2.rar && mkfifo film.part2.rar");
    deleteSourcesAlways();
    std::atomic<bool> over{false};
    std::thread unblock([&] {
        for (int waited = 0; waited < 600 && !over; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!over)
            run(src.path(), "timeout 1 sh -c \"exec 3>film.part2.rar\" || true");
    });
    EXPECT_EQ(runJob(listOf({src / "film.part1.rar"})), 1);
    over = true;
    unblock.join();
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"film.part1.rar", "film.part2.rar", "film.part3.rar"}));
    EXPECT_EQ(sink.logLines().front(), "'" + wxString(src / "film.part2.rar") + "' is not read: it is not a regular file.");
    EXPECT_EQ(treeOf(out.path()), std::vector<std::string>{});
}

TEST_F(RarTest, CorruptedVolumeFailsAndNothingUnpackedIsLost)
{
    makeRar(src / "film.rar", "-v100k");
    std::string middle = readFile(src / "film.part2.rar");
    middle[middle.size() / 2] ^= 0x40;
    writeFile(src / "film.part2.rar", middle);
    deleteSourcesAlways();

    EXPECT_EQ(runJob(listOf({src / "film.part1.rar", src / "film.part2.rar", src / "film.part3.rar"})), 1);
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"film.part1.rar", "film.part2.rar", "film.part3.rar"}))
        << "the damaged file spans every volume, so none may go";
    const auto lines = sink.logLines();
    // One line names the set, the entry and the volume.
    const wxString error = "Error when dealing with " + wxString(src / "film.part1.rar") +
                           ": CRC error in 'big.bin'. The error was met in the volume '" +
                           wxString(src / "film.part3.rar") + "'.";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), error), 2) << "once in the test, once in the extraction";
    EXPECT_TRUE(std::count(lines.begin(), lines.end(),
                           "The set '" + wxString(src / "film.part1.rar") + "' did not pass its test: its volumes are kept."));
}

// An SFV file beside a first volume dropped on its own checks the set, as when
// the folder is dropped; a FIFO named like one is never opened.
TEST_F(RarTest, AnSfvFileBesideAFirstVolumeDroppedAloneChecksItsSet)
{
    makeRar(src / "film.rar", "-v100k");
    run(src.path(), "cksfv -b film.part*.rar > film.sfv && mkfifo stall.sfv");
    cfg.CheckCrc = true;
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = true;

    EXPECT_EQ(runJob(listOf({src / "film.part1.rar"})), 0);
    expectExtracted(out.path());
    const auto lines = sink.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Verify " + wxString(src / "film.sfv") + " ... "), lines.end());
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"film.sfv", "stall.sfv"}))
        << "the SFV file vouched for the set, so its volumes went";

    // A damaged volume fails the check, and with deletion on nothing of the set is touched.
    TempDir again;
    cfg.currentOutputDir = again.path();
    makeRar(src / "film.rar", "-v100k");
    std::string middle = readFile(src / "film.part2.rar");
    middle[middle.size() / 2] ^= 0x40;
    writeFile(src / "film.part2.rar", middle);
    sink.events.clear();
    EXPECT_EQ(runJob(listOf({src / "film.part1.rar"})), 1);
    EXPECT_EQ(treeOf(again.path()), std::vector<std::string>{});
    EXPECT_EQ(sourceNames().size(), 5u);
}

TEST_F(RarTest, DamagedOrForeignArchivesAreFailuresAndAreKept)
{
    makeRar(src / "whole.rar", "-ma5");
    const std::string blob = readFile(src / "whole.rar");
    writeFile(src / "truncated.rar", blob.substr(0, blob.size() / 2));
    writeFile(src / "headerless.rar", blob.substr(0, 30));
    writeFile(src / "text.rar", "this is a text file, not a RAR archive");
    // Cut right after the first entry's data: for the library, the archive simply ends there.
    TempDir stage;
    writeFile(stage / "first.bin", noise(20000, 1));
    writeFile(stage / "second.bin", noise(20000, 2));
    run(stage.path(), "rar a -idq -m0 -ma5 stored.rar first.bin second.bin");
    const std::string stored = readFile(stage / "stored.rar");
    const size_t firstEnds = stored.find(noise(20000, 1)) + 20000;
    ASSERT_LT(firstEnds, stored.size() / 2);
    writeFile(src / "cut.rar", stored.substr(0, firstEnds));
    deleteSourcesAlways();
    struct Case
    {
        const char* name;
        const char* lineStart;
    } cases[] = {{"truncated.rar", "Error when dealing with "},
                 {"headerless.rar", "No entry could be read from "},
                 {"cut.rar", "'"},
                 {"text.rar", "Failed to open "}};
    for (const Case& c : cases)
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / c.name})), 1) << c.name;
        EXPECT_TRUE(exists(src / c.name)) << c.name;
        ASSERT_FALSE(sink.logLines().empty()) << c.name;
        EXPECT_TRUE(sink.logLines().back().StartsWith(c.lineStart)) << c.name;
    }
    EXPECT_EQ(sink.logLines().back(), "Failed to open " + wxString(src / "text.rar") + ". Error: " +
                                          wxString(src / "text.rar") + " is not RAR archive");
    EXPECT_EQ(readFile(out / "first.bin"), noise(20000, 1)) << "what was whole is written";
    EXPECT_FALSE(exists(out / "second.bin"));
}

// The library runs in a helper process: an archive that crashes it is one failed archive.
TEST_F(RarTest, ArchiveThatCrashesTheLibraryIsAFailureAndTheJobGoesOn)
{
    // In a folder of its own: a failed archive ends its folder's level, and the job goes on with the next.
    const std::string crashing = src / "damaged/crashing.rar";
    run(src.path(), "mkdir damaged && cp '" QUARVEL_SOURCE_DIR "/fuzz/regressions/rar/library-open-crash.rar' '" +
                        crashing + "'");
    makeRar(src / "good.rar", "-ma5");
    deleteSourcesAlways();
    EXPECT_EQ(runJob(listOf({src / "damaged", src / "good.rar"})), 1);
    EXPECT_TRUE(exists(crashing));
    EXPECT_FALSE(exists(src / "good.rar"));
    EXPECT_EQ(readFile(out / "d/a.txt"), "hello");
    const wxString stopped = "The RAR library failed on '" + wxString(crashing) + "': it ended with ";
    bool told = false;
    for (const wxString& line : sink.logLines())
        told = told || line.StartsWith(stopped);
    EXPECT_TRUE(told) << "no line starting with " << stopped;
}

// An archive removed by someone else while it is unpacked (here: while the password is asked for).
TEST_F(RarTest, ArchiveThatDisappearsDuringExtractionIsAFailure)
{
    makeRar(src / "vault.rar", "-ps3cr3t-pw");
    sink.passwordAnswer = "s3cr3t-pw";
    deleteSourcesAlways();
    sink.onEvent = [this](const RecordedEvent& e) {
        if (e.value == JOB_ASK_PASSWORD)
            std::remove((src / "xxxvault.rar").c_str());
    };
    EXPECT_EQ(runJob(listOf({src / "vault.rar"})), 1);
    ASSERT_FALSE(sink.logLines().empty());
    EXPECT_EQ(sink.logLines().back(),
              "The archive '" + wxString(src / "vault.rar") + "' disappeared while it was unpacked.");
}

TEST_F(RarTest, PasswordIsAskedOncePerNameAndRemembered)
{
    TempDir other;
    makeRar(src / "vault.rar", "-ps3cr3t-pw");
    makeRar(other / "vault.rar", "-hps3cr3t-pw");
    sink.passwordAnswer = "s3cr3t-pw";
    cfg.WarnIfFileExists = false;

    EXPECT_EQ(runJob(listOf({src / "vault.rar", other / "vault.rar"})), 0);
    expectExtracted(out.path());
    EXPECT_EQ(sink.count(JOB_ASK_PASSWORD), 1) << "the second archive of the same name uses the remembered password";
    const auto question = std::find_if(sink.events.begin(), sink.events.end(),
                                       [](const RecordedEvent& e) { return e.value == JOB_ASK_PASSWORD; });
    ASSERT_NE(question, sink.events.end());
    ASSERT_EQ(sink.passwordQuestions.size(), 1u);
    EXPECT_EQ(sink.passwordQuestions[0].archive, wxString(src / "vault.rar"));
    for (const auto& e : sink.events)
        EXPECT_FALSE(e.text.Contains("s3cr3t")) << "a password never reaches the log";
}

TEST_F(RarTest, EncryptedHeadersAskBeforeOpeningAndWrongPasswordsAreForgotten)
{
    makeRar(src / "hidden.rar", "-hpright");
    deleteSourcesAlways();
    sink.passwordAnswers = {"wrong", ""};
    EXPECT_EQ(runJob(listOf({src / "hidden.rar"})), 1);
    EXPECT_EQ(sink.count(JOB_ASK_PASSWORD), 2);
    EXPECT_TRUE(exists(src / "hidden.rar"));
    EXPECT_TRUE(cfg.getPassword(src / "hidden.rar").empty()) << "a refused password must not be offered again";

    sink.events.clear();
    sink.passwordAnswer = "right";
    EXPECT_EQ(runJob(listOf({src / "hidden.rar"})), 0);
    expectExtracted(out.path());
    EXPECT_FALSE(exists(src / "hidden.rar"));
}

TEST_F(RarTest, RefusedPasswordPromptIsNotRepeatedForEveryEntry)
{
    makeRar(src / "locked.rar", "-plocked");
    sink.passwordConfirmed = false;
    EXPECT_EQ(runJob(listOf({src / "locked.rar"})), 1);
    EXPECT_EQ(sink.count(JOB_ASK_PASSWORD), 1);
}

TEST_F(RarTest, OverwriteQuestionInsideARarArchive)
{
    makeRar(src / "a.rar", "");
    writeFile(out / "d/a.txt", "mine");
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    EXPECT_EQ(runJob(listOf({src / "a.rar"})), 0);
    EXPECT_EQ(sink.count(JOB_ASK_OVERWRITE), 1);
    EXPECT_EQ(readFile(out / "d/a.txt"), "mine");
    EXPECT_EQ(readFile(out / "big.bin"), BigPayload) << "declining one entry skips only that entry";
}

TEST_F(RarTest, NothingIsWrittenThroughLinksOrOutsideTheDestination)
{
    TempDir outside;
    TempDir stage;
    // A stored link that points out of the destination, and a file below a
    // directory of the same name, as a later archive could bring it.
    run(stage.path(), "ln -s '" + outside.path() + "' escape && rar a -idq -ol '" + src.path() + "link.rar' escape");
    run(stage.path(), "rm escape && mkdir escape && echo x > escape/evil.txt && rar a -idq '" + src.path() +
                          "below.rar' escape/evil.txt");

    EXPECT_EQ(runJob(listOf({src / "link.rar"})), 1);
    EXPECT_FALSE(exists(out / "escape")) << "the link leading out is not created";
    EXPECT_TRUE(exists(src / "link.rar"));

    // The library converts names with the C library itself: in a C locale
    // "noteé" becomes "note", here a link leading out. Such an entry is refused.
    writeFile(outside / "target.txt", "precious");
    writeFile(stage / "noteé", "overwritten");
    run(stage.path(), "rar a -idq '" + src.path() + "accent.rar' noteé");
    run(out.path(), "ln -s '" + outside.path() + "target.txt' note");
    const std::string previousLocale = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    const int accentErrors = runJob(listOf({src / "accent.rar"}));
    setlocale(LC_ALL, previousLocale.c_str());
    EXPECT_EQ(accentErrors, 1);
    EXPECT_EQ(readFile(outside / "target.txt"), "precious");
    std::remove((outside / "target.txt").c_str());

    // A link already in the destination is not written through either.
    run(out.path(), "ln -s '" + outside.path() + "' escape");
    EXPECT_EQ(runJob(listOf({src / "below.rar"})), 1);
    EXPECT_TRUE(treeOf(outside.path()).empty());
}

// RAR 4 keeps a link's target in the entry's data, RAR 5 in its header: links
// inside the destination come out of both; one leading out is never made.
TEST_F(RarTest, LinksOfBothFormatsComeOutWhenTheyStayInside)
{
    TempDir stage;
    run(stage.path(), "echo target > target.txt && mkdir d && ln -s target.txt link && ln -s ../target.txt d/up && "
                      "ln -s ../../../../etc/passwd out && ln -s /etc/passwd absolute");
    run(stage.path(), "rar a -idq -ma5 -ol '" + src / "five.rar" + "' target.txt link d out absolute");
    REQUIRE_OLD_RAR();
    run(stage.path(), "'" + oldRar() + "' a -idq -ma4 -ol '" + src / "four.rar" + "' target.txt link d out absolute");
    for (const char* name : {"four.rar", "five.rar"})
    {
        TempDir dest;
        cfg.currentOutputDir = dest.path();
        EXPECT_EQ(runJob(listOf({src / name})), 2) << name << ": the two links leading out";
        EXPECT_EQ(readFile(dest / "link"), "target\n") << name;
        EXPECT_EQ(readFile(dest / "d/up"), "target\n") << name;
        struct stat st;
        EXPECT_EQ(lstat((dest / "link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        EXPECT_NE(lstat((dest / "out").c_str(), &st), 0) << name;
        EXPECT_NE(lstat((dest / "absolute").c_str(), &st), 0) << name;
    }
}

// A RAR 4 archive cut between two entries reads as whole to the library: its
// missing end-of-archive block tells.
TEST_F(RarTest, ARar4ArchiveCutBetweenEntriesIsAFailure)
{
    REQUIRE_OLD_RAR();
    TempDir stage;
    writeFile(stage / "first.bin", noise(20000, 1));
    writeFile(stage / "second.bin", noise(20000, 2));
    run(stage.path(), "'" + oldRar() + "' a -idq -m0 -ma4 four.rar first.bin second.bin");
    const std::string whole = readFile(stage / "four.rar");
    writeFile(src / "cut.rar", whole.substr(0, whole.find(noise(20000, 1)) + 20000));
    deleteSourcesAlways();
    EXPECT_EQ(runJob(listOf({src / "cut.rar"})), 1);
    EXPECT_EQ(readFile(out / "first.bin"), noise(20000, 1));
    EXPECT_TRUE(exists(src / "cut.rar"));
    EXPECT_EQ(sink.logLines().back(),
              "'" + wxString(src / "cut.rar") + "' ends before its end-of-archive mark: it is truncated.");
}
