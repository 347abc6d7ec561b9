// The job's questions: what an overwrite question tells, how its answers hold
// for the job, and how a refused or missing password is asked again or gives
// the archive up.
#include <ctime>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "rar_fixture.h"

namespace
{
// Runs extraction jobs against a recording sink that is loaded with scripted answers beforehand,
// then compares the questions it received, the files in the destination and the returned error
// count. Overwrite cases put files in the way first and script one answer; password cases script a
// queue of answers, one per question expected. The sink, the destination and the stored passwords
// outlive a single job, so a test that runs several jobs has to reset them in between, or the
// earlier job shows up in the later checks. The two describe functions are checked directly,
// without a job.
struct AnswerCase
{
    const char* name;
    OverwriteAnswer answer;
    bool applyToAll;
    int questions;
    const char* one;  // one.txt and two.txt afterwards
    const char* two;
    bool cancelled;   // the job stops: b.zip is never read
};

class OverwriteAnswers : public JobTest, public ::testing::WithParamInterface<AnswerCase>
{
};

// Both names of a.zip already exist, so an answer that holds for one file gives two questions and
// one that holds for the whole job gives one. b.zip meets nothing in the way; it is there to show
// whether the job went on.
TEST_P(OverwriteAnswers, HoldForTheJobOnly)
{
    const AnswerCase& c = GetParam();
    const std::string a = makeZip(src / "a.zip", {{"one.txt", "new1"}, {"two.txt", "new2"}});
    const std::string b = makeZip(src / "b.zip", {{"three.txt", "new3"}});
    writeFile(out / "one.txt", "old1");
    writeFile(out / "two.txt", "old2");
    sink.overwriteAnswer = c.answer;
    sink.applyToAll = c.applyToAll;
    // A job stopped by the user's answer returns 0 as well: cancelling is not counted as an error.
    EXPECT_EQ(runJob(listOf({a, b})), 0);
    EXPECT_EQ(sink.count(Told::AskOverwrite), c.questions);
    EXPECT_EQ(readFile(out / "one.txt"), c.one);
    EXPECT_EQ(readFile(out / "two.txt"), c.two);
    EXPECT_EQ(exists(out / "three.txt"), !c.cancelled);
    EXPECT_TRUE(cfg.WarnIfFileExists) << "an answer never changes the stored preference";

    // The next job asks again.
    writeFile(out / "one.txt", "old1");
    writeFile(out / "two.txt", "old2");
    // Without this the count below would include the first job's questions: 2 + 2 = 4 for the
    // plain Replace case.
    sink.events.clear();
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    // With apply-to-all off again, two questions can come about only if the "all" of the job
    // before was forgotten.
    sink.applyToAll = false;
    runJob(listOf({a}));
    EXPECT_EQ(sink.count(Told::AskOverwrite), 2);
}

// The name becomes part of the test's name, so it must be unique here and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteAnswers,
    ::testing::Values(AnswerCase{"Replace", OverwriteAnswer::Replace, false, 2, "new1", "new2", false},
                      AnswerCase{"Skip", OverwriteAnswer::Skip, false, 2, "old1", "old2", false},
                      AnswerCase{"ReplaceAll", OverwriteAnswer::Replace, true, 1, "new1", "new2", false},
                      AnswerCase{"SkipAll", OverwriteAnswer::Skip, true, 1, "old1", "old2", false},
                      // The archive in hand is finished without further questions, keeping what exists.
                      AnswerCase{"CancelJob", OverwriteAnswer::CancelJob, false, 1, "old1", "old2", true}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(JobTest, CancelJobAnswerEndsTheJobAsCancelled)
{
    const std::string a = makeZip(src / "a.zip", {{"one.txt", "new1"}});
    writeFile(out / "one.txt", "old1");
    sink.overwriteAnswer = OverwriteAnswer::CancelJob;
    // The engine is built here rather than through runJob, because its cancelled state and error
    // count are read after the extraction.
    wxMorvanta engine(cfg, request, sink, passwords);
    engine.extractFiles(listOf({a}), wxEmptyString, 0, 100);
    EXPECT_TRUE(engine.beingCancelled());
    EXPECT_EQ(wxMorvanta::summaryLine(engine.beingCancelled(), engine.getErrorCount()), "Job cancelled!");
}

// Each back end tells the size and the date of the entry it would write.
TEST_F(JobTest, OverwriteQuestionTellsBothFiles)
{
    const time_t entryTime = 1614834488;     // an even second: ZIP keeps two-second steps
    // Differs from the entry's time, so that a question with the two dates swapped would fail. It
    // may be odd, as it is read from the file system and not from an archive.
    const time_t existingTime = 1577934245;
    const struct
    {
        const char* kind;
        std::string command;  // run in the stage directory, writes ../sample.KIND from d/a.txt
    } cases[] = {
        {"zip", "zip -q -X ../sample.zip d/a.txt"},
        {"rar", "rar a -idq ../sample.rar d/a.txt"},
        {"tar", "tar -cf ../sample.tar d/a.txt"},
        {"7z", "7z a -bd ../sample.7z d/a.txt"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        TempDir stage;
        writeFile(stage / "work/d/a.txt", "fresh content");
        // The date is set before packing, since the archive records it at that moment. For zip, -X
        // leaves out the extra fields, which leaves the two-second timestamp.
        run(stage / "work", "touch -d @" + std::to_string(entryTime) + " d/a.txt && " + c.command);
        writeFile(out / "d/a.txt", "old");
        run(out.path(), "touch -d @" + std::to_string(existingTime) + " d/a.txt");
        // The sink lives through all four kinds, and exactly one question is expected from each.
        sink.overwriteQuestions.clear();
        sink.events.clear();
        sink.overwriteAnswer = OverwriteAnswer::Skip;
        runJob(listOf({stage / (std::string("sample.") + c.kind)}));
        ASSERT_EQ(sink.overwriteQuestions.size(), 1u);
        const OverwriteQuestion& question = sink.overwriteQuestions[0];
        EXPECT_EQ(question.relative, "d/a.txt");
        EXPECT_EQ(question.path, wxString(out / "d/a.txt"));
        // "old" is 3 bytes and "fresh content" is 13, so each size can belong to one side only.
        EXPECT_EQ(question.existing.size, 3);
        EXPECT_EQ(question.existing.modified, existingTime);
        EXPECT_EQ(question.incoming.size, 13);
        EXPECT_EQ(question.incoming.modified, entryTime);
        for (const RecordedEvent& e : sink.events)
            if (e.value == Told::AskOverwrite)
            {
                EXPECT_EQ(e.text, "'d/a.txt' already exists in the destination.");
            }
        EXPECT_EQ(readFile(out / "d/a.txt"), "old");
    }
}

TEST(Questions, FactsReadAsTheUserSeesThem)
{
    // -1 stands for a fact that is not known, while 0 is a real size.
    EXPECT_EQ(describeSize(-1), "unknown");
    EXPECT_EQ(describeSize(0), "0 bytes");
    EXPECT_EQ(describeSize(1), "1 byte");
    EXPECT_EQ(describeSize(1023), "1023 bytes");
    // Digit grouping depends on the locale, so both forms are accepted.
    EXPECT_TRUE(describeSize(1234567).EndsWith("(1,234,567 bytes)") || describeSize(1234567).EndsWith("(1234567 bytes)"))
        << describeSize(1234567);
    // 1234567 / 1048576 is about 1.18, shown with one decimal as 1.2.
    EXPECT_TRUE(describeSize(1234567).StartsWith("1.2 MiB")) << describeSize(1234567);
    EXPECT_EQ(describeTime(-1), "unknown");
    const time_t when = 1614834488;
    char expected[32];
    // The expected text is built from local time too, so the test holds in any time zone. It takes
    // 19 characters and the terminator, well within the buffer.
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
    EXPECT_EQ(describeTime(when), expected);
}

// Encrypted archives of each back end: a refused password is asked for again,
// and an archive whose password is not given is kept and leaves nothing behind.
struct LockedKind
{
    const char* name;
    std::string command;  // run in the stage directory with the password "right"; writes ../locked.EXT
    const char* file;
};

class PasswordRetries : public JobTest, public ::testing::WithParamInterface<LockedKind>
{
protected:
    // Packs inside a stage folder that is local to this method, then moves the archive to the
    // source folder so that it is still there for the caller. The file sits two folders deep, so
    // folders left behind by a failed try would show in the destination.
    std::string lockedArchive()
    {
        TempDir stage;
        writeFile(stage / "work/d/e/secret.txt", "hidden");
        run(stage / "work", GetParam().command);
        const std::string archive = src / GetParam().file;
        run(stage.path(), std::string("mv ") + GetParam().file + " '" + archive + "'");
        return archive;
    }
};

TEST_P(PasswordRetries, WrongOnesAreAskedAgainUntilTheUserGivesUp)
{
    const std::string archive = lockedArchive();
    const struct
    {
        const char* label;
        std::deque<wxString> answers;  // an empty one cancels the question
        bool extracted;
        const char* lastLine;
    } cases[] = {
        {"wrong twice, then right", {"wrong", "also wrong", "right"}, true, nullptr},
        {"wrong, then cancelled", {"wrong", ""}, false, "is not extracted: wrong password."},
        {"cancelled at once", {""}, false, "is not extracted: no password was given."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The first case ends with "right" remembered for this archive; kept, it could open the
        // next case's archive without a question.
        passwords.clear();
        sink.events.clear();
        sink.passwordQuestions.clear();
        sink.passwordAnswers = c.answers;
        const int errors = runJob(listOf({archive}));
        EXPECT_EQ(errors, c.extracted ? 0 : 1);
        // Each scripted answer must be used by exactly one question: three, two and one in these
        // cases.
        ASSERT_EQ(sink.passwordQuestions.size(), c.answers.size());
        for (size_t i = 0; i < c.answers.size(); ++i)
        {
            EXPECT_EQ(sink.passwordQuestions[i].archive, wxString(archive));
            // The first question is a plain one; those after it follow a refused password and say
            // so.
            EXPECT_EQ(sink.passwordQuestions[i].afterWrongOne, i > 0) << i;
        }
        EXPECT_TRUE(exists(archive));
        if (c.extracted)
        {
            EXPECT_EQ(readFile(out / "d/e/secret.txt"), "hidden");
            EXPECT_EQ(passwords.find(archive), "right");
        }
        else
        {
            EXPECT_EQ(treeOf(out.path()), std::vector<std::string>()) << "nothing of it, no empty folder";
            // Calling back() on an empty list is undefined, so the test stops here if nothing was
            // logged.
            ASSERT_FALSE(sink.logLines().empty());
            EXPECT_EQ(sink.logLines().back(), "'" + wxString(archive) + "' " + c.lastLine);
            EXPECT_TRUE(passwords.find(archive).empty()) << "a refused password is not offered again";
        }
        // The extracted d/e/secret.txt of one case would otherwise break the next one's check for
        // an empty destination.
        run(out.path(), "rm -rf ./*");
    }
}

// With -p RAR encrypts the file data but leaves the names readable; with -hp the headers are
// encrypted too, so not even a listing works without the password.
INSTANTIATE_TEST_SUITE_P(
    BackEnds, PasswordRetries,
    ::testing::Values(LockedKind{"ZipCrypto", "zip -q -r -P right ../locked.zip d", "locked.zip"},
                      LockedKind{"ZipAes", "7z a -bd -tzip -mem=AES256 -pright ../locked.zip d", "locked.zip"},
                      LockedKind{"Rar", "rar a -idq -pright ../locked.rar d", "locked.rar"},
                      LockedKind{"RarEncryptedNames", "rar a -idq -hpright ../locked.rar d", "locked.rar"}),
    [](const ::testing::TestParamInfo<LockedKind>& info) { return info.param.name; });

// ZipCrypto checks a password against one byte: one wrong password in 256
// passes it and shows as damaged data, which is asked again all the same.
TEST_F(JobTest, ZipCryptoWrongPasswordPassingItsCheckIsAskedAgain)
{
    TempDir stage;
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "abcdefgh "[(i * 7919) % 9];
    writeFile(stage / "work/secret.txt", text);
    run(stage / "work", "zip -q -P right '" + src.path() + "locked.zip' secret.txt");
    // The first of wrong0, wrong1, ... whose check byte passes, as Python's reader finds it.
    run(stage.path(), "python3 -c '"
                      "import zipfile\n"
                      "z = zipfile.ZipFile(\"" + src.path() + "locked.zip\")\n"
                      "for n in range(100000):\n"
                      "    try:\n"
                      "        z.open(\"secret.txt\", pwd=b\"wrong%d\" % n)\n"
                      "    except RuntimeError:\n"
                      "        continue\n"
                      "    open(\"passing\", \"w\").write(\"wrong%d\" % n)\n"
                      "    break\n'");
    const wxString passing = wxString::FromUTF8(readFile(stage / "passing"));
    // Stops the test unless the script found a candidate; without one the first answer would not
    // be the case meant here.
    ASSERT_TRUE(passing.StartsWith("wrong"));
    sink.passwordAnswers = {passing, "right"};
    EXPECT_EQ(runJob(listOf({src / "locked.zip"})), 0);
    // The second question shows that damage found after a passed check was treated as a wrong
    // password.
    ASSERT_EQ(sink.passwordQuestions.size(), 2u);
    EXPECT_TRUE(sink.passwordQuestions[1].afterWrongOne);
    EXPECT_EQ(readFile(out / "secret.txt"), text);
}

// RAR 4 has no password check: a wrong password shows as damaged data.
TEST_F(JobTest, Rar4WrongPasswordIsAskedAgain)
{
    REQUIRE_OLD_RAR();
    TempDir stage;
    writeFile(stage / "work/secret.txt", "hidden");
    // -ma4 selects the older archive format, and -p leaves the names readable, so the wrong
    // password comes to light in the data.
    run(stage / "work", "'" + oldRar() + "' a -idq -ma4 -pright '" + src.path() + "old.rar' secret.txt");
    sink.passwordAnswers = {"wrong", "right"};
    EXPECT_EQ(runJob(listOf({src / "old.rar"})), 0);
    EXPECT_EQ(sink.passwordQuestions.size(), 2u);
    EXPECT_EQ(readFile(out / "secret.txt"), "hidden");
}
} // namespace
