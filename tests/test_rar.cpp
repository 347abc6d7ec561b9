// RAR extraction: volume sets in both naming styles, deletion volume by volume, passwords and damage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "rar_fixture.h"

TEST_F(RarTest, SingleArchivesOfBothFormats)
{
    makeRar(src / "five.rar", "-ma5");
    EXPECT_EQ(runJob(listOf({src / "five.rar"})), 0);
    expectExtracted(out.path());
    EXPECT_TRUE(exists(src / "five.rar"));

    REQUIRE_OLD_RAR();
    TempDir out4;
    request.destination = out4.path();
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
    // One line names the set, the entry and the damaged volume: the pieces
    // of a stored file are checked volume by volume.
    const wxString error = "Error when dealing with " + wxString(src / "film.part1.rar") +
                           ": CRC error in 'big.bin'. The error was met in the volume '" +
                           wxString(src / "film.part2.rar") + "'.";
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
    request.destination = again.path();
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
                 {"cut.rar", "The RAR archive '"},
                 {"text.rar", "Fail to open "}};
    for (const Case& c : cases)
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / c.name})), 1) << c.name;
        EXPECT_TRUE(exists(src / c.name)) << c.name;
        ASSERT_FALSE(sink.logLines().empty()) << c.name;
        EXPECT_TRUE(sink.logLines().back().StartsWith(c.lineStart)) << c.name;
    }
    // No RAR at all: libarchive, which reads many more formats, had the last word.
    EXPECT_EQ(sink.logLines().back(), "Fail to open " + wxString(src / "text.rar") + ": Unrecognized archive format");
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
        if (e.value == Told::AskPassword)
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
    EXPECT_EQ(sink.count(Told::AskPassword), 1) << "the second archive of the same name uses the remembered password";
    const auto question = std::find_if(sink.events.begin(), sink.events.end(),
                                       [](const RecordedEvent& e) { return e.value == Told::AskPassword; });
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
    EXPECT_EQ(sink.count(Told::AskPassword), 2);
    EXPECT_TRUE(exists(src / "hidden.rar"));
    EXPECT_TRUE(passwords.find(src / "hidden.rar").empty()) << "a refused password must not be offered again";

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
    EXPECT_EQ(sink.count(Told::AskPassword), 1);
}

TEST_F(RarTest, OverwriteQuestionInsideARarArchive)
{
    makeRar(src / "a.rar", "");
    writeFile(out / "d/a.txt", "mine");
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    EXPECT_EQ(runJob(listOf({src / "a.rar"})), 0);
    EXPECT_EQ(sink.count(Told::AskOverwrite), 1);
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
        request.destination = dest.path();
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
    EXPECT_EQ(sink.logLines().back(), "The RAR archive '" + wxString(src / "cut.rar") +
                                          "' is damaged or truncated: its blocks do not lead to its end-of-archive mark.");
}

// A header the library cannot read before a sound end block (here one whose
// size runs past the file) is the archive's end to the library; unrar reports
// it. So too after a self-extracting module, where the library finds the archive.
TEST_F(RarTest, ABrokenBlockBeforeTheEndBlockIsAFailure)
{
    TempDir stage;
    writeFile(stage / "first.txt", "one\n");
    writeFile(stage / "second.txt", "two\n");
    run(stage.path(), "rar a -idq plain.rar first.txt second.txt && rar a -idq -sfx module.sfx first.txt second.txt");
    deleteSourcesAlways();
    for (const char* made : {"plain.rar", "module.sfx"})
    {
        std::string bytes = readFile(stage / made);
        // The second file block: its CRC-32 over the rest of its header, a
        // one-byte header size, type 2 (a file); its name comes later.
        const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
        size_t block = bytes.find("second.txt");
        while (--block > 8 && !(raw[block + 5] == 2 && raw[block + 4] < 0x80 &&
                                crc32(0, raw + block + 4, 1 + raw[block + 4]) ==
                                    (raw[block] | raw[block + 1] << 8 | raw[block + 2] << 16 | uLong(raw[block + 3]) << 24)))
        {
        }
        ASSERT_GT(block, 8u) << made;
        bytes[block + 4] = static_cast<char>(raw[block + 4] | 0x40);  // the header now runs on over its data
        const std::string archive = src / (std::string("damaged-") + made + ".rar");
        writeFile(archive, bytes);
        EXPECT_EQ(runJob(listOf({archive})), 1) << made;
        EXPECT_TRUE(exists(archive)) << made;
        EXPECT_EQ(sink.logLines().back(), "The RAR archive '" + wxString(archive) +
                                              "' is damaged or truncated: its blocks do not lead to its end-of-archive mark.")
            << made;
    }
    // Whole, the archive after its module is read and goes.
    run(stage.path(), "mv module.sfx '" + src / "module.rar" + "'");
    EXPECT_EQ(runJob(listOf({src / "module.rar"})), 0);
    EXPECT_FALSE(exists(src / "module.rar"));
}

// RAR 1.5 to 2.x wrote no end block: their archives are whole where their
// blocks end with the file. One cut inside its data stays a failure.
TEST_F(RarTest, ArchivesOfRar2WithoutAnEndBlockAreRead)
{
    TempDir stage;
    writeFile(stage / "old.py", R"(
import struct, sys, zlib
def block(kind, flags, body, data=b''):
    head = bytes([kind]) + struct.pack('<HH', flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head + data
def stored(name, data, version):
    body = struct.pack('<IIBIIBBHI', len(data), len(data), 0, zlib.crc32(data), 0x5A8E3100, version, 0x30,
                       len(name), 0x20) + name
    return block(0x74, 0x8000, body, data)
for version in (15, 20):
    archive = b'Rar!\x1a\x07\x00' + block(0x73, 0, bytes(6)) + stored(b'readme.txt', b'hello\n', version) + \
              stored(b'docs\\notes.txt', b'notes\n', version)
    open('v%d.rar' % version, 'wb').write(archive)
    open('v%d-cut.rar' % version, 'wb').write(archive[:-2])
)");
    run(stage.path(), "python3 old.py && unrar t -idq v15.rar && unrar t -idq v20.rar");
    deleteSourcesAlways();
    for (const char* version : {"v15", "v20"})
    {
        const std::string whole = stage / (std::string(version) + ".rar");
        const std::string cut = stage / (std::string(version) + "-cut.rar");
        EXPECT_EQ(runJob(listOf({whole})), 0) << version;
        EXPECT_EQ(readFile(out / "readme.txt"), "hello\n") << version;
        EXPECT_EQ(readFile(out / "docs/notes.txt"), "notes\n") << version;
        EXPECT_FALSE(exists(whole)) << version;
        EXPECT_EQ(runJob(listOf({cut})), 1) << version;
        EXPECT_TRUE(exists(cut)) << version;
        run(out.path(), "rm -rf readme.txt docs");
    }
}

// RAR 3 stored names in the OEM or ANSI character set of the packing machine;
// the library hands their bytes over as stand-ins. They come out with their
// bytes, as unrar writes them (a link too), and a path that leads out is still refused.
TEST_F(RarTest, NamesInTheCharacterSetOfThePackingMachineKeepTheirBytes)
{
    TempDir stage, ref;
    writeFile(stage / "oem.py", R"(
import struct, zlib
def block(kind, flags, body, data=b''):
    head = bytes([kind]) + struct.pack('<HH', flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head + data
def stored(name, data, system=2, attributes=0x20):
    body = struct.pack('<IIBIIBBHI', len(data), len(data), system, zlib.crc32(data), 0x5A8E3100, 29, 0x30,
                       len(name), attributes) + name
    return block(0x74, 0x8000, body, data)
names = [b'caf\x82.txt', b'dir\\na\xefve.txt', b'\xc7a\xe7\x80.txt']
archive = b'Rar!\x1a\x07\x00' + block(0x73, 0, bytes(6)) + b''.join(stored(n, n + b'\n') for n in names)
archive += stored(b'dir\\l\xe9', b'../caf\x82.txt', 3, 0o120777)  # a Unix link, its target in its data
open('oem.rar', 'wb').write(archive + block(0x7B, 0x4000, b''))
open('out.rar', 'wb').write(archive + stored(b'..\\\x82up.txt', b'up\n') + block(0x7B, 0x4000, b''))
)");
    run(stage.path(), "python3 oem.py && cd '" + ref.path() + "' && unrar x -idq '" + stage / "oem.rar" + "'");
    deleteSourcesAlways();
    EXPECT_EQ(runJob(listOf({stage / "oem.rar"})), 0);
    // The folder has no entry of its own: its time is whenever it was made.
    for (const std::string& tree : {out.path(), ref.path()})
        run(tree, "touch -d 2001-02-03 dir");
    EXPECT_EQ(describeTree(out.path()), describeTree(ref.path()));
    EXPECT_EQ(readFile(out / "caf\x82.txt"), "caf\x82.txt\n");
    EXPECT_EQ(readFile(out / "dir/l\xe9"), "caf\x82.txt\n") << "through the link";
    EXPECT_FALSE(exists(stage / "oem.rar"));

    EXPECT_EQ(runJob(listOf({stage / "out.rar"})), 1);
    EXPECT_FALSE(exists(out / "../\x82up.txt"));
    EXPECT_TRUE(sink.logLines().back().StartsWith("Refused entry '../")) << sink.logLines().back();
}

// RAR 3 encrypts even an empty file, with nothing to decrypt: unrar makes it without a password.
TEST_F(RarTest, EmptyFilesThatRar3EncryptedNeedNoPassword)
{
    REQUIRE_OLD_RAR();
    TempDir stage;
    writeFile(stage / "empty.txt", "");
    run(stage.path(), "chmod 640 empty.txt && '" + oldRar() + "' a -idq -ma4 -psecret locked.rar empty.txt");
    deleteSourcesAlways();
    EXPECT_EQ(runJob(listOf({stage / "locked.rar"})), 0);
    EXPECT_TRUE(sink.passwordQuestions.empty());
    EXPECT_EQ(readFile(out / "empty.txt"), "");
    struct stat st;
    ASSERT_EQ(stat((out / "empty.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(exists(stage / "locked.rar"));
}

namespace
{
// A tree with what a stored set may hold: an empty file, one of a byte, one
// spanning every volume, a name outside ASCII, modes and times in nanoseconds,
// a link and an empty directory.
void stageStoredTree(const std::string& dir)
{
    writeFile(dir + "/empty", "");
    writeFile(dir + "/one", "x");
    writeFile(dir + "/big.bin", BigPayload);
    writeFile(dir + "/d/caf\xc3\xa9.txt", noise(150000, 3));
    writeFile(dir + "/d/run.sh", "#!/bin/sh\n");
    run(dir, "mkdir -p e && ln -s d/run.sh link && chmod 755 d/run.sh && chmod 444 one && chmod 4750 empty && "
             "touch -h -d '2020-02-03 04:05:06.123456789' big.bin d/caf* link");
}

// Mode (without the set-id bits, which are never kept) and modification time
// to the nanosecond of each file below root, which describeTree leaves out.
std::vector<std::string> modesAndTimes(const std::string& root)
{
    std::vector<std::string> lines;
    for (const std::string& path : treeOf(root))
    {
        struct stat st;
        if (::lstat((root + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            lines.push_back(path + " " + std::to_string(st.st_mode & 0777) + " " + std::to_string(st.st_mtim.tv_sec) +
                            "." + std::to_string(st.st_mtim.tv_nsec));
    }
    return lines;
}
} // namespace

// Stored files are copied from the volumes by the engine itself, which checks
// each volume's piece of a file: whatever the set holds and however rar wrote
// it, the tree is unrar's to the mode and the nanosecond. Damage in a middle
// volume is then named there (the library, which checks only the whole file,
// names the last one): that shows which sets the engine copied.
TEST_F(RarTest, StoredFilesComeOutAsUnrarUnpacksThem)
{
    struct Case
    {
        const char* what;
        bool rar4;
        std::string options;
        std::string first, second;  // volumes
        bool copiedHere;
    };
    const std::vector<Case> cases = {
        {"RAR 5 set", false, "-v100k", "s.part1.rar", "s.part2.rar", true},
        {"RAR 5 set with recovery record, quick open, comment, CRC-32 and precise times", false,
         "-v100k -rr10% -qo+ -htc -tsm9 -tsc9 -tsa9 -zcomment.txt", "s.part1.rar", "s.part2.rar", true},
        {"RAR 5 set with BLAKE2 checksums", false, "-v100k -htb", "s.part1.rar", "s.part2.rar", false},
        {"RAR 4 set", true, "-ma4 -v100k", "s.part1.rar", "s.part2.rar", true},
        {"RAR 4 set, old names, recovery record and comment", true, "-ma4 -vn -v100k -rr1% -zcomment.txt", "s.rar",
         "s.r00", true},
    };
    // Names outside ASCII are written as they are only in a UTF-8 locale.
    const std::string previousLocale = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C.UTF-8");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.rar4 && oldRar().empty())
            continue;  // told by the tests that need only it
        TempDir stage, work, ref, here;
        stageStoredTree(stage.path());
        writeFile(stage / "comment.txt", "made for a test\n");
        const std::string tool = c.rar4 ? oldRar() : "rar";
        run(stage.path(), "'" + tool + "' a -idq -r -m0 -ol " + c.options + " '" + work / "s.rar" + "' big.bin d e empty one link");
        run(work.path(), "unrar x -idq '" + c.first + "' '" + ref.path() + "'");
        request.destination = here.path();
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({work / c.first})), 0);
        EXPECT_EQ(describeTree(here.path()), describeTree(ref.path()));
        EXPECT_EQ(modesAndTimes(here.path()), modesAndTimes(ref.path()));
        EXPECT_EQ(leftovers(here.path()), std::vector<std::string>{});

        std::string middle = readFile(work / c.second);
        middle[middle.size() / 2] ^= 0x20;
        writeFile(work / c.second, middle);
        TempDir damaged;
        request.destination = damaged.path();
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({work / c.first})), 1);
        const auto lines = sink.logLines();
        const bool namedWhereDamaged = std::any_of(lines.begin(), lines.end(), [&](const wxString& line) {
            return line.Contains("CRC error in 'big.bin'. The error was met in the volume '" + wxString(work / c.second) + "'.");
        });
        EXPECT_EQ(namedWhereDamaged, c.copiedHere);
        EXPECT_FALSE(exists(damaged / "big.bin"));
        EXPECT_EQ(leftovers(damaged.path()), std::vector<std::string>{});
    }
    setlocale(LC_ALL, previousLocale.c_str());
}

// A later volume listed without the first volume of its set unpacks nothing:
// the job says so and counts it, whether the first volume lies beside it or not.
TEST_F(RarTest, ALaterVolumeListedAloneIsAFailure)
{
    TempDir set;
    writeFile(set / "big.bin", noise(250000, 3));
    run(set.path(), "rar a -idq -m0 -v100k film.rar big.bin && rm big.bin");
    for (const bool firstBeside : {true, false})
    {
        if (!firstBeside)
            run(set.path(), "rm film.part1.rar");
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({set / "film.part2.rar"})), 1) << firstBeside;
        EXPECT_TRUE(sink.logLines().back().StartsWith("Nothing of '" + wxString(set / "film.part2.rar")))
            << sink.logLines().back();
        EXPECT_EQ(treeOf(out.path()), std::vector<std::string>{});
    }
}

// In an archive read by one helper, stored files between compressed ones are
// found past them; a file damaged there is left to the library, which tells it.
TEST_F(RarTest, StoredFilesBetweenCompressedOnesComeOutWhole)
{
    TempDir stage, ref;
    writeFile(stage / "a.bin", noise(200000, 1));
    writeFile(stage / "b.txt", std::string(300000, 'b'));
    writeFile(stage / "c.bin", noise(200000, 2));
    run(stage.path(), "rar a -idq -m0 mixed.rar a.bin && rar a -idq -m5 mixed.rar b.txt && rar a -idq -m0 mixed.rar c.bin");
    run(stage.path(), "unrar x -idq mixed.rar '" + ref.path() + "'");
    cfg.entryThreads = 1;
    EXPECT_EQ(runJob(listOf({stage / "mixed.rar"})), 0);
    EXPECT_EQ(describeTree(out.path()), describeTree(ref.path()));

    std::string archive = readFile(stage / "mixed.rar");
    const size_t inLastFile = archive.rfind(noise(200000, 2).substr(100000, 64));
    ASSERT_NE(inLastFile, std::string::npos);
    archive[inLastFile] ^= 0x01;
    writeFile(stage / "mixed.rar", archive);
    TempDir again;
    request.destination = again.path();
    sink.events.clear();
    EXPECT_EQ(runJob(listOf({stage / "mixed.rar"})), 1);
    const auto lines = sink.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const wxString& line) { return line.Contains("CRC error in 'c.bin'"); }));
    EXPECT_EQ(readFile(again / "a.bin"), readFile(stage / "a.bin"));
    EXPECT_FALSE(exists(again / "c.bin"));
}

// Volumes whose headers were changed byte by byte: whatever the job makes of
// them, a job that reports no error wrote every file as it was packed.
TEST_F(RarTest, ChangedHeadersOfAStoredSetNeverGiveWrongFiles)
{
    const std::string previousLocale = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C.UTF-8");
    TempDir stage, work;
    stageStoredTree(stage.path());
    run(stage.path(), "rar a -idq -r -m0 -ol -v100k -rr5% -qo+ '" + work / "s.rar" + "' big.bin d e empty one link");
    TempDir ref;
    run(work.path(), "unrar x -idq s.part1.rar '" + ref.path() + "'");
    const auto whole = describeTree(ref.path());
    int cleanRuns = 0;
    for (const std::string volume : {"s.part1.rar", "s.part2.rar", "s.part4.rar"})
    {
        const std::string original = readFile(work / volume);
        // Bytes of the headers at the start of a volume and of the blocks at its end.
        std::vector<size_t> positions;
        for (size_t at = 7; at < 200; at += 9)
            positions.push_back(at);
        for (size_t at = original.size() - 400; at < original.size(); at += 37)
            positions.push_back(at);
        for (size_t at : positions)
        {
            SCOPED_TRACE(volume + " byte " + std::to_string(at));
            std::string changed = original;
            changed[at] ^= 0x5A;
            writeFile(work / volume, changed);
            TempDir here;
            request.destination = here.path();
            sink.events.clear();
            if (runJob(listOf({work / "s.part1.rar"})) == 0)
            {
                ++cleanRuns;
                EXPECT_EQ(describeTree(here.path()), whole);
            }
            EXPECT_EQ(leftovers(here.path()), std::vector<std::string>{});
        }
        writeFile(work / volume, original);
    }
    setlocale(LC_ALL, previousLocale.c_str());
    EXPECT_GT(cleanRuns, 0) << "some changes (in the recovery record, in the comment room) leave the files whole";
}

// Two stored RAR 4 files whose headers agree on sizes, CRC, attributes and
// time, the second one's data changed since; the first is kept (it stands in
// the destination, the answer is Skip), so only the library passes over its
// block. The second file never gets the first one's bytes: its own block is
// taken (the next one, named as it is), its data fails the CRC as unrar
// says, and the source stays.
TEST_F(RarTest, AStoredFileNeverGetsTheDataOfAnEarlierBlock)
{
    REQUIRE_OLD_RAR();
    TempDir stage;
    writeFile(stage / "a.txt", std::string(5000, 'a'));
    writeFile(stage / "b.txt", std::string(5000, 'a'));
    run(stage.path(), "touch -d '2020-01-02 03:04:06' a.txt b.txt && '" + oldRar() + "' a -idq -ma4 -m0 same.rar a.txt b.txt");
    writeFile(stage / "change.py", R"(import struct
d = bytearray(open('same.rar', 'rb').read())
p, files = 7, 0
while p + 7 <= len(d):
    crc, kind, flags, size = struct.unpack_from('<HBHH', d, p)
    data = struct.unpack_from('<I', d, p + 7)[0] if flags & 0x8000 else 0
    if kind == 0x74:
        files += 1
        if files == 2:
            d[p + size:p + size + data] = b'b' * data
    if kind == 0x7B:
        break
    p += size + data
open('same.rar', 'wb').write(bytes(d))
)");
    run(stage.path(), "python3 change.py");
    const int unrarStatus = std::system(("unrar t -idq '" + stage / "same.rar" + "' >/dev/null 2>&1").c_str());
    ASSERT_NE(unrarStatus, 0) << "unrar finds the changed file";
    writeFile(out / "a.txt", "kept");
    cfg.WarnIfFileExists = true;
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    cfg.entryThreads = 1;
    EXPECT_EQ(runJob(listOf({stage / "same.rar"})), 1);
    EXPECT_EQ(readFile(out / "a.txt"), "kept");
    EXPECT_FALSE(exists(out / "b.txt"));
    EXPECT_TRUE(exists(stage / "same.rar"));
}

// Files packed on Windows carry Windows attributes: they come out with the
// modes unrar gives them (the default, without write permission when read-only).
// Debian's rar packs on Unix only, so the host is changed in the headers.
TEST_F(RarTest, StoredFilesPackedOnWindowsGetTheModesUnrarGives)
{
    REQUIRE_OLD_RAR();
    TempDir stage, ref;
    writeFile(stage / "plain.bin", BigPayload);
    writeFile(stage / "readonly.txt", "kept as it is");
    run(stage.path(), "'" + oldRar() + "' a -idq -ma4 -m0 -v100k w.rar plain.bin readonly.txt");
    // Host 2 (Windows), attributes 0x20 (archive) or 0x21 (archive, read-only), each header's CRC made anew.
    writeFile(stage / "windows.py", R"(import glob, struct, zlib
for name in glob.glob('w.part*.rar'):
    d = bytearray(open(name, 'rb').read())
    p = 7
    while p + 7 <= len(d):
        crc, kind, flags, size = struct.unpack_from('<HBHH', d, p)
        data = struct.unpack_from('<I', d, p + 7)[0] if flags & 0x8000 else 0
        if kind == 0x74:
            d[p + 15] = 2
            named = bytes(d[p + 32:p + 32 + struct.unpack_from('<H', d, p + 26)[0]])
            struct.pack_into('<I', d, p + 28, 0x21 if named == b'readonly.txt' else 0x20)
            struct.pack_into('<H', d, p, zlib.crc32(bytes(d[p + 2:p + size])) & 0xFFFF)
        if kind == 0x7B:
            break
        p += size + data
    open(name, 'wb').write(d)
)");
    run(stage.path(), "python3 windows.py && unrar x -idq w.part1.rar '" + ref.path() + "'");
    ASSERT_EQ(modesAndTimes(ref.path()).size(), 2u);
    EXPECT_EQ(runJob(listOf({stage / "w.part1.rar"})), 0);
    EXPECT_EQ(describeTree(out.path()), describeTree(ref.path()));
    EXPECT_EQ(modesAndTimes(out.path()), modesAndTimes(ref.path()));
}

// Small stored files pass the RAR library by the run: each one is still asked
// about before it is written, checked against its CRC and given what unrar
// gives it, and a set deleted as it goes still comes out whole.
TEST_F(RarTest, RunsOfSmallStoredFilesAreHandledOneByOne)
{
    const std::vector<std::pair<const char*, bool>> formats = {{"-ma5", false}, {"-ma4", true}};
    for (const auto& [format, rar4] : formats)
    {
        SCOPED_TRACE(format);
        if (rar4 && oldRar().empty())
            continue;  // told by the tests that need only it
        TempDir stage, set, ref;
        for (unsigned i = 0; i < 300; ++i)
            writeFile(stage / ("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin"), noise(10 + i * 37 % 3000, i));
        run(stage.path(), "chmod 600 d1/f4.bin && chmod 755 d0/f9.bin && touch -d '2021-05-06 07:08:09' d2/f5.bin");
        run(stage.path(), "'" + (rar4 ? oldRar() : std::string("rar")) + "' a -idq -r -m0 -v64k " + format + " '" +
                              set / "s.rar" + "' d0 d1 d2");
        run(set.path(), "unrar x -idq s.part1.rar '" + ref.path() + "'");
        const auto withoutKept = [](std::vector<std::string> lines) {
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const std::string& line) { return line.find("d1/f151.bin") != std::string::npos; }),
                        lines.end());
            return lines;
        };

        // A file in the middle of a run stands in the destination: Skip keeps it, and only it.
        TempDir kept;
        writeFile(kept / "d1/f151.bin", "mine");
        request.destination = kept.path();
        sink.overwriteAnswer = OverwriteAnswer::Skip;
        EXPECT_EQ(runJob(listOf({set / "s.part1.rar"})), 0);
        EXPECT_EQ(sink.count(Told::AskOverwrite), 1);
        EXPECT_EQ(readFile(kept / "d1/f151.bin"), "mine");
        EXPECT_EQ(withoutKept(describeTree(kept.path())), withoutKept(describeTree(ref.path())));
        EXPECT_EQ(withoutKept(modesAndTimes(kept.path())), withoutKept(modesAndTimes(ref.path())));

        // Deleted as it goes: every file as unrar writes it, and no volume left.
        TempDir copy, whole;
        run(set.path(), "cp s.part*.rar '" + copy.path() + "'");
        deleteSourcesAlways();
        request.destination = whole.path();
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({copy / "s.part1.rar"})), 0);
        EXPECT_GT(treeOf(set.path()).size(), 5u) << "the set spans several volumes";
        EXPECT_EQ(treeOf(copy.path()), std::vector<std::string>{});
        EXPECT_EQ(describeTree(whole.path()), describeTree(ref.path()));
        EXPECT_EQ(modesAndTimes(whole.path()), modesAndTimes(ref.path()));
        cfg.DeleteSrcAfterUnpacking = false;

        // One flipped byte in a file's data fails that file, named with its volume; the files before it stay.
        const std::string content = noise(10 + 200 * 37 % 3000, 200);
        std::string damagedVolume;
        for (const std::string& volume : treeOf(set.path()))
        {
            std::string bytes = readFile(set / volume);
            const size_t at = bytes.find(content);
            if (at == std::string::npos)
                continue;
            bytes[at + content.size() / 2] ^= 0x01;
            writeFile(set / volume, bytes);
            damagedVolume = set / volume;
        }
        ASSERT_FALSE(damagedVolume.empty());
        TempDir damaged;
        request.destination = damaged.path();
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({set / "s.part1.rar"})), 1);
        const auto lines = sink.logLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const wxString& line) {
            return line.Contains("CRC error in 'd2/f200.bin'. The error was met in the volume '" + wxString(damagedVolume) + "'.");
        }));
        EXPECT_FALSE(exists(damaged / "d2/f200.bin"));
        EXPECT_EQ(readFile(damaged / "d1/f151.bin"), readFile(ref / "d1/f151.bin"));
        EXPECT_EQ(leftovers(damaged.path()), std::vector<std::string>{});
    }
}
