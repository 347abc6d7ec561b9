// The driver's decisions from scripted back-end reports, without real archives:
// what it deletes, what the second pass reads and removes, folders of their
// own, a set that fails part way, and the fallback to the next reader. Then
// the registry that picks the readers, by content first and name second.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FormatRegistry.h"
#include "engine_fixture.h"

namespace
{
// What the scripted back end does with one archive.
struct Script
{
    // The back end copies this into the report last. Failed also makes it call job.fail(), after
    // the files below have been written.
    ArchiveOutcome outcome = ArchiveOutcome::Extracted;
    std::vector<std::string> files;     // written below the task's destination, each holding its own name
    std::vector<std::pair<std::string, std::string>> links;  // symbolic links written there: name, target
    std::vector<std::string> consumed;  // full paths of the sources read; the archive itself when empty
    std::vector<std::string> deleted;   // volumes it deleted as it went (really removed here)
    std::vector<SkippedEntry> skipped;
    // Independent of outcome: a set can be reported as Extracted and still carry this flag, which
    // is enough for its volumes to stay.
    bool setFailedItsTest = false;
    // Checked before anything is written, so the rest of the script is played only by a reader
    // that is not in this set.
    std::set<ReaderKind> notItsFormatFor;  // readers that find it no archive of theirs
};

// Sets the three fields most tests need. Links, deleted volumes, skipped entries and the two
// format and test fields keep their defaults until the test sets them on the result.
Script scripted(ArchiveOutcome outcome, std::vector<std::string> files = {}, std::vector<std::string> consumed = {})
{
    Script script;
    script.outcome = outcome;
    script.files = std::move(files);
    script.consumed = std::move(consumed);
    return script;
}

// Takes the place of a real reader: it looks up the archive's script, really writes, links and
// deletes what that says, and reports the same to the driver. It keeps no state of its own, so
// what a test checks afterwards lives in the fixture.
class ScriptedBackEnd : public ArchiveBackEnd
{
public:
    // The scripts, the job and the call list are held by reference, so all three must outlive the
    // back end. The call list is shared by the back ends of a run, which gives one sequence across
    // readers.
    ScriptedBackEnd(const std::map<wxString, Script>& scripts, ReaderKind reader, JobServices& job,
                    std::vector<std::pair<wxString, ReaderKind>>& calls)
        : scripts(scripts), reader(reader), job(job), calls(calls)
    {
    }

    ArchiveReport extract(const ArchiveTask& task) override
    {
        // Recorded before any return, so a reader that declines the archive is in the list too, as
        // is an archive without a script.
        calls.emplace_back(task.archive, reader);
        ArchiveReport report;
        // The key is the exact path the driver passes. For a nested archive that is where the
        // first pass left it, so a driver naming another place ends up in the failure below.
        const auto script = scripts.find(task.archive);
        if (script == scripts.end())
        {
            // Fails the test as well as the job, because a test that expects one error could
            // otherwise pass on an archive it never meant to be read.
            ADD_FAILURE() << "no script for " << task.archive;
            job.fail("no script");
            return report;
        }
        const Script& s = script->second;
        if (s.notItsFormatFor.count(reader))
        {
            // Declining is allowed only while another reader is still to come. The last one has to
            // give a real outcome, as in the script for unknown.rar, where Rar declines and
            // Libarchive fails.
            EXPECT_TRUE(task.anotherReaderFollows);
            report.notItsFormat = true;
            return report;
        }
        for (const std::string& file : s.files)
        {
            // Plain concatenation, so destDir has to end with a separator. It may be a staging
            // folder, in which case the paths reported here are not yet the final ones.
            const wxString path = task.destDir + wxString::FromUTF8(file);
            // For "b/c.txt" this makes "b"; for "a.txt" dirname gives ".", which is there already.
            // The name stands in single quotes, so a scripted name must not contain one.
            run(task.destDir.ToStdString(), "mkdir -p \"$(dirname '" + file + "')\"");
            writeFile(path.ToStdString(), file);
            // The content is the name itself, so the size is the name's length: 5 bytes for
            // "a.txt".
            report.noteFile(path, file.size());
        }
        for (const auto& [name, target] : s.links)
        {
            const wxString path = task.destDir + wxString::FromUTF8(name);
            // The target is stored as given and resolved from the link's own folder: "../x" in
            // "d/l" means the x beside d, wherever d stands at that moment.
            run(task.destDir.ToStdString(), "mkdir -p \"$(dirname '" + name + "')\" && ln -s '" + target + "' '" + name + "'");
            report.noteLink(path);
        }
        for (const std::string& path : s.consumed)
            report.consumed.Add(wxString::FromUTF8(path));
        // A single-file archive needs no list. A script that does give one must name the archive
        // too, since nothing is added to it.
        if (s.consumed.empty())
            report.consumed.Add(task.archive);
        for (const std::string& path : s.deleted)
        {
            // The volume has to exist and really go, so that the driver meets the same state on
            // disk as after a reader that deletes while it reads.
            EXPECT_EQ(::unlink(path.c_str()), 0) << path;
            report.deleted.Add(wxString::FromUTF8(path));
        }
        report.skipped = s.skipped;
        report.setFailedItsTest = s.setFailedItsTest;
        report.outcome = s.outcome;
        // Told after the files were written and noted, like a reader that breaks part way: the
        // driver has partial output on disk as well as a failure.
        if (s.outcome == ArchiveOutcome::Failed)
            job.fail("scripted failure of " + task.archive);
        return report;
    }

private:
    const std::map<wxString, Script>& scripts;
    ReaderKind reader;
    JobServices& job;
    std::vector<std::pair<wxString, ReaderKind>>& calls;
};

// A test sets cfg and fills scripts, calls runScripted(), then compares its return value, calls,
// counts, the sink's events and the tree on disk.
class DriverTest : public JobTest
{
protected:
    // A source file named like an archive, for the driver to list and perhaps delete.
    wxString source(const std::string& name)
    {
        // The text matches no archive signature, so the readers follow from the name: a .rar gets
        // Rar first and Libarchive second.
        writeFile(src / name, "source");
        return wxString::FromUTF8((src / name).c_str());
    }

    // Runs the whole job over the list with scripted back ends and returns the number of errors.
    // Call it after the test has made its changes to cfg and request.
    int runScripted(const wxArrayString& list)
    {
        cfg.createFileTypeMaps();
        wxMorvanta engine(cfg, request, sink, passwords);
        // The maker captures the fixture, which is fine because the engine is local to this method
        // and gone before the fixture is.
        engine.setBackEndMaker([this](ReaderKind reader, JobServices& job) {
            return std::make_unique<ScriptedBackEnd>(scripts, reader, job, calls);
        });
        engine.extractFiles(list, wxEmptyString, 0, 100);
        // Taken while the engine still exists; after the return, this copy is what the tests read.
        counts = engine.archiveCountLine();
        return engine.getErrorCount();
    }

    // Compares whole lines, not parts, and says nothing about order or repeats. Tests that need a
    // number count in fileLines() instead.
    bool logged(const wxString& line) const
    {
        const std::vector<wxString> lines = sink.logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The lines about files ("Extracted: ...", "Skipped: ..."), in order.
    std::vector<wxString> fileLines() const
    {
        std::vector<wxString> lines;
        for (const RecordedEvent& e : sink.events)
            if (e.value == Told::FileLine)
                lines.push_back(e.text);
        return lines;
    }

    // Keyed by full path, both for sources and for archives that appear inside the destination
    // during the run.
    std::map<wxString, Script> scripts;
    // One entry per extract() call, in order. Runs append to it, so a test that runs more than
    // once has to clear it in between.
    std::vector<std::pair<wxString, ReaderKind>> calls;
    wxString counts;
};
} // namespace

// Three archives side by side: one read whole from two volumes, one failed, and one that succeeded
// but left an entry out. Only the first may lose its sources.
TEST_F(DriverTest, SourcesGoOnlyWhenTheirReportSaysEverythingCameOut)
{
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    const wxString good = source("good.rar"), goodVolume = source("good.r00");
    const wxString bad = source("bad.zip"), partial = source("partial.7z");
    // The .r00 is not in the list given to the engine, so the driver can know of it only through
    // this consumed list.
    scripts[good] = scripted(ArchiveOutcome::Extracted, {"g.txt"}, {good.ToStdString(), goodVolume.ToStdString()});
    scripts[bad] = scripted(ArchiveOutcome::Failed, {"b.txt"});
    scripts[partial] = scripted(ArchiveOutcome::Extracted, {"p.txt"});
    // The outcome stays Extracted, so it is the skipped entry alone that must hold back the
    // deletion. It adds no error either: the count of 1 below comes from bad.zip.
    scripts[partial].skipped = {{"unsafe", SkippedEntry::Refused}};

    EXPECT_EQ(runScripted(listOf({good.ToStdString(), bad.ToStdString(), partial.ToStdString()})), 1);
    EXPECT_FALSE(exists(good.ToStdString()));
    EXPECT_FALSE(exists(goodVolume.ToStdString())) << "every volume the report says it read goes with it";
    EXPECT_TRUE(logged("Deleted '" + goodVolume + "'."));
    EXPECT_TRUE(exists(bad.ToStdString())) << "a failed archive stays";
    EXPECT_TRUE(exists(partial.ToStdString())) << "an archive with an entry not out stays";
    EXPECT_TRUE(logged("'" + partial + "' is kept: its entry 'unsafe' was not written."));
}

TEST_F(DriverTest, AnArchiveWhoseEveryFileWasThereAlreadyIsCountedAsSkipped)
{
    const wxString kept = source("kept.zip"), fresh = source("fresh.zip");
    scripts[kept] = scripted(ArchiveOutcome::Extracted);
    // Nothing was written and the one entry was kept as it stood, which makes the archive skipped,
    // neither extracted nor failed.
    scripts[kept].skipped = {{"x.txt", SkippedEntry::KeptExisting, wxString::FromUTF8(out / "x.txt")}};
    scripts[fresh] = scripted(ArchiveOutcome::Extracted, {"y.txt"});

    EXPECT_EQ(runScripted(listOf({kept.ToStdString(), fresh.ToStdString()})), 0);
    // Only the start of the line is compared, up to the file count. That one file is y.txt; x.txt,
    // which was there before, is not counted.
    EXPECT_TRUE(counts.StartsWith("1 archive extracted, 0 failed, 1 skipped, 1 file, ")) << counts;
}

// The nested archives are found in the output, not in the list. The two outer archives show the
// two ends: one whose inner archive unpacks and one whose inner archive fails.
TEST_F(DriverTest, TheSecondPassReadsWhatTheFirstWroteAndRemovesOnlyWhatItUnpacked)
{
    cfg.DeleteTemp = true;
    cfg.FileToKeep.Add("*.nfo");
    const wxString outer = source("outer.zip"), other = source("other.zip");
    // Three fates in one archive: inner.tar goes once unpacked, notes.txt goes as its sibling, and
    // info.nfo stays because it matches the pattern "*.nfo" above.
    scripts[outer] = scripted(ArchiveOutcome::Extracted, {"inner.tar", "notes.txt", "info.nfo"});
    scripts[other] = scripted(ArchiveOutcome::Extracted, {"broken.7z", "kept.txt"});
    scripts[wxString::FromUTF8(out / "inner.tar")] = scripted(ArchiveOutcome::Extracted, {"deep/file.txt"});
    scripts[wxString::FromUTF8(out / "broken.7z")] = scripted(ArchiveOutcome::Failed, {"half.txt"});

    EXPECT_EQ(runScripted(listOf({outer.ToStdString(), other.ToStdString()})), 1);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"broken.7z", "deep/", "deep/file.txt", "half.txt",
                                                            "info.nfo", "kept.txt"}))
        << "the unpacked inner archive and its sibling go, kept types stay; a nested archive that failed keeps "
           "everything of its archive";
    // Stops the test here if the number is wrong, since the next line indexes the list. The four
    // are outer, other, inner.tar and broken.7z.
    ASSERT_EQ(calls.size(), 4u);
    // Third, not second: both listed archives are read before the first nested one.
    EXPECT_EQ(calls[2].first, wxString::FromUTF8(out / "inner.tar"));
}

// Each archive is read once, into a staging folder, and what came out is moved
// into place once its top-level entries are known: what the log says, what the
// second pass reads and what goes all name the final places.
TEST_F(DriverTest, FoldersOfTheirOwnGoToArchivesWithSeveralTopLevelNames)
{
    cfg.OwnFolder = wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries;
    cfg.DeleteTemp = true;
    const wxString several = source("several.tar.gz"), single = source("single.zip"), nothing = source("empty.zip");
    const wxString halted = source("halted.7z");
    // Three top-level names, a.txt, b and inner.zip, so a folder is made. It is called "several",
    // without either part of ".tar.gz".
    scripts[several] = scripted(ArchiveOutcome::Extracted, {"a.txt", "b/c.txt", "inner.zip"});
    // The path after the move. If the second pass were given the staging path, no script would be
    // found and the test would fail.
    scripts[wxString::FromUTF8(out / "several/inner.zip")] = scripted(ArchiveOutcome::Extracted, {"d.txt"});
    // Both files share the one top-level name "top", so they go straight into the destination and
    // no folder "single" appears.
    scripts[single] = scripted(ArchiveOutcome::Extracted, {"top/x.txt", "top/y.txt"});
    scripts[nothing] = scripted(ArchiveOutcome::Failed, {});
    // What a cancelled archive wrote stays, as it does without a folder of its own.
    scripts[halted] = scripted(ArchiveOutcome::Cancelled, {"h1.txt", "h2.txt"});
    // A file in the way of the first name: the next one is taken.
    writeFile(out / "empty", "in the way");

    // The one error is empty.zip; the cancelled archive is not counted as a failure.
    EXPECT_EQ(runScripted(listOf({several.ToStdString(), single.ToStdString(), nothing.ToStdString(),
                                  halted.ToStdString()})),
              1);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"empty", "halted/", "halted/h1.txt", "halted/h2.txt",
                                                            "several/", "several/b/", "several/d.txt", "top/",
                                                            "top/x.txt", "top/y.txt"}))
        << "no empty folder stays for an archive that gave nothing, and no staging folder stays; the temporary "
           "output of the first pass is gone from the folder";
    // Four listed archives and the nested inner.zip. Learning the top-level names costs no extra
    // reading.
    EXPECT_EQ(calls.size(), 5u) << "every archive is read once";
    const std::vector<wxString> lines = fileLines();
    // Exactly one line each, under the final path. a.txt and inner.zip keep theirs although both
    // are deleted later in the run.
    for (const char* line : {"Extracted: several/a.txt", "Extracted: several/inner.zip", "Extracted: several/d.txt",
                             "Extracted: top/x.txt", "Extracted: halted/h2.txt"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    EXPECT_TRUE(logged("Deleted '" + wxString::FromUTF8(out / "several/inner.zip") + "'."));
}

// An existing file where an entry is moved gets the question it gets where
// the entry is written, with the same outcomes; an identical one kept counts
// as out. Directories merge.
TEST_F(DriverTest, AFileInTheWayOfTheMoveGetsTheOverwriteQuestion)
{
    cfg.OwnFolder = wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries;
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    const struct
    {
        bool ask;
        OverwriteAnswer answer;  // when asked; else the job keeps existing files unasked
        // Two names are in the way, a.txt and same.txt, so an answer that lets the job go on gives
        // 2 questions. CancelJob ends the asking after the first, and unasked gives 0.
        size_t questions;
        const char* a;  // what pack/a.txt holds afterwards
        // Follows a.txt: where it still holds "old", that entry did not come out and the archive
        // must stay. The identical same.txt does not hold the deletion back.
        bool sourceStays;
    } cases[] = {
        {true, OverwriteAnswer::Replace, 2, "a.txt", false},
        {true, OverwriteAnswer::Skip, 2, "old", true},
        {true, OverwriteAnswer::CancelJob, 1, "old", true},
        {false, OverwriteAnswer::Replace, 0, "old", true},
    };
    for (const auto& c : cases)
    {
        // Adds 10 for the unasked case, so that it can be told from the asked one with the same
        // answer.
        SCOPED_TRACE(static_cast<int>(c.answer) + (c.ask ? 0 : 10));
        TempDir dest;
        request.destination = dest.path();
        request.keepExistingUnasked = !c.ask;
        cfg.WarnIfFileExists = c.ask;
        // A fresh sink, or the questions and file lines of the case before would be counted again.
        sink = RecordingSink();
        sink.overwriteAnswer = c.answer;
        calls.clear();
        // Written anew for each case, since the Replace case deletes it.
        const wxString pack = source("pack.zip");
        scripts[pack] = scripted(ArchiveOutcome::Extracted, {"a.txt", "same.txt", "b/c.txt"});
        writeFile(dest / "pack/a.txt", "old");
        // Identical to what the back end writes, because a scripted file holds its own name.
        writeFile(dest / "pack/same.txt", "same.txt");
        writeFile(dest / "pack/b/mine.txt", "mine");

        // Zero in all four cases, so neither keeping a file nor cancelling at the question is an
        // error.
        EXPECT_EQ(runScripted(listOf({pack.ToStdString()})), 0);
        EXPECT_EQ(readFile(dest / "pack/a.txt"), c.a);
        EXPECT_EQ(readFile(dest / "pack/same.txt"), "same.txt");
        EXPECT_EQ(treeOf(dest.path()), (std::vector<std::string>{"pack/", "pack/a.txt", "pack/b/", "pack/b/c.txt",
                                                                 "pack/b/mine.txt", "pack/same.txt"}))
            << "what is not in the way is moved in, even after a Cancel; nothing else stays";
        ASSERT_EQ(sink.overwriteQuestions.size(), c.questions);
        for (const OverwriteQuestion& question : sink.overwriteQuestions)
            EXPECT_TRUE(question.relative == "pack/a.txt" || question.relative == "pack/same.txt") << question.relative;
        EXPECT_EQ(exists(pack.ToStdString()), c.sourceStays);
        const std::vector<wxString> lines = fileLines();
        // The answer counts only when it was asked for: the last case carries Replace but keeps
        // the existing files.
        const bool replaced = c.answer == OverwriteAnswer::Replace && c.ask;
        for (const char* name : {"pack/a.txt", "pack/same.txt"})
            EXPECT_EQ(std::count(lines.begin(), lines.end(), wxString(replaced ? "Replaced: " : "Skipped: ") + name), 1)
                << name << ::testing::PrintToString(lines);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extracted: pack/b/c.txt"), 1);
        if (c.answer == OverwriteAnswer::Skip)
        {
            // The entry is named as in the archive, without the folder "pack" the move put in
            // front of it.
            EXPECT_TRUE(logged("'" + pack + "' is kept: its entry 'a.txt' was not written."));
        }
    }
}

// A link checked against the staging folder may lead elsewhere once it is
// one level up, beside what stands in the destination: it is checked again there.
TEST_F(DriverTest, ALinkThatLeadsOutOnlyAfterTheMoveIsRemoved)
{
    cfg.OwnFolder = wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries;
    TempDir elsewhere;
    // The trap: a link named x already in the destination, leading out of it.
    run(out.path(), "ln -s '" + elsewhere.path() + "' x");
    const wxString archive = source("linked.tar");
    scripts[archive] = scripted(ArchiveOutcome::Extracted, {"d/f.txt"});
    // In the staging folder "d/l" points to an x that is not there, so it leads nowhere outside.
    // Once d stands in the destination, "../x" is the link made above and leads to elsewhere.
    // "d/ok" stays within d and must survive.
    scripts[archive].links = {{"d/l", "../x"}, {"d/ok", "f.txt"}};

    // The removed link counts as an error, although the back end reported the archive as
    // extracted.
    EXPECT_EQ(runScripted(listOf({archive.ToStdString()})), 1);
    EXPECT_FALSE(exists(out / "d/l"));
    EXPECT_EQ(readFile(out / "d/ok"), "d/f.txt");
    EXPECT_TRUE(treeOf(elsewhere.path()).empty());
    EXPECT_TRUE(logged("Removed the link '" + wxString::FromUTF8(out / "d/l") +
                       "': through the links beside it, it leads outside the destination."));
    const std::vector<wxString> lines = fileLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extracted: d/ok"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extracted: d/l"), 0);
}

// The staging folder of a run that was killed goes when a later job comes to
// its directory; nothing else that looks like it does.
TEST_F(DriverTest, AStagingFolderOfARunThatNoLongerRunsIsRemoved)
{
    // Signal 0 sends nothing and only asks whether the process exists; ESRCH means it does not.
    // The test rests on this number being free, so it stops here if it is taken.
    ASSERT_TRUE(::kill(999999, 0) != 0 && errno == ESRCH) << "process 999999 runs here";
    cfg.OwnFolder = wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries;
    const std::string stale = ".quarvel-999999-1.unpacking";
    writeFile(out / (stale + "/deep/half.txt"), "left by a killed run");
    TempDir elsewhere;
    writeFile(elsewhere / "kept.txt", "not ours");
    // Near misses, in order: the right name but a link, the number of a process that runs, a
    // longer ending, and an unrelated hidden folder. The folders end in a slash so that a file
    // name can be appended; the link has none, as it is created under this name.
    const std::vector<std::string> others = {".quarvel-999999-2.unpacking", ".quarvel-1-1.unpacking/",
                                             ".quarvel-999999-3.unpacking.d/", ".hidden/"};
    run(out.path(), "ln -s '" + elsewhere.path() + "' " + others[0]);
    for (size_t i = 1; i < others.size(); ++i)
        writeFile(out / (others[i] + "kept.txt"), "not ours");
    const wxString archive = source("pack.zip");
    scripts[archive] = scripted(ArchiveOutcome::Extracted, {"a.txt", "b.txt"});

    EXPECT_EQ(runScripted(listOf({archive.ToStdString()})), 0);
    EXPECT_FALSE(exists(out / stale));
    EXPECT_TRUE(logged("Removed the folder '" + wxString::FromUTF8(out / stale) +
                       "' that an earlier run that did not finish was unpacking into."));
    // Read through the link, so this shows both that the link is still there and that its target
    // was not emptied.
    EXPECT_EQ(readFile(out / (others[0] + "/kept.txt")), "not ours") << "a link is not followed, nor removed";
    for (size_t i = 1; i < others.size(); ++i)
        EXPECT_EQ(readFile(out / (others[i] + "kept.txt")), "not ours") << others[i];
    EXPECT_EQ(readFile(out / "pack/a.txt"), "a.txt");
}

TEST_F(DriverTest, ASetThatFailsPartWayKeepsTheVolumesItHadNotReadAndSaysWhatWent)
{
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    const wxString first = source("film.part1.rar"), second = source("film.part2.rar"), third = source("film.part3.rar");
    Script failing = scripted(ArchiveOutcome::Failed, {"film.mkv"}, {first.ToStdString(), second.ToStdString()});
    // The back end removes part1 itself, having finished with it. part2 was read but not deleted,
    // and after the failure the driver must leave it there.
    failing.deleted = {first.ToStdString()};
    scripts[first] = failing;
    // Unlike part2, part3 was not consumed, so the driver still comes to it in the list and needs
    // a script for it. Neither second volume has one, so reading either on its own would fail the
    // test.
    scripts[third] = scripted(ArchiveOutcome::PassedOver);
    const wxString tested = source("show.part1.rar"), testedSecond = source("show.part2.rar");
    Script untested = scripted(ArchiveOutcome::Extracted, {"show.mkv"}, {tested.ToStdString(), testedSecond.ToStdString()});
    untested.setFailedItsTest = true;
    scripts[tested] = untested;

    // Only the film set counts as an error; a set that failed its test but was extracted adds
    // none.
    EXPECT_EQ(runScripted(listOf({first.ToStdString(), second.ToStdString(), third.ToStdString(),
                                  tested.ToStdString(), testedSecond.ToStdString()})),
              1);
    EXPECT_TRUE(logged("Deleted '" + first + "'."));
    EXPECT_TRUE(exists(second.ToStdString())) << "a volume the set had not finished with stays";
    EXPECT_TRUE(exists(third.ToStdString()));
    EXPECT_TRUE(exists(tested.ToStdString()) && exists(testedSecond.ToStdString()))
        << "no volume of a set that failed its test goes";
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.first == second; }), 0)
        << "a volume the set read is not read again on its own";
}

TEST_F(DriverTest, AReaderThatDoesNotKnowTheFormatHandsTheArchiveOnUntold)
{
    const wxString odd = source("odd.rar"), unknown = source("unknown.rar");
    // The outcome and files belong to Libarchive's turn; Rar declines before reaching them.
    Script handedOn = scripted(ArchiveOutcome::Extracted, {"inside.txt"});
    handedOn.notItsFormatFor = {ReaderKind::Rar};
    scripts[odd] = handedOn;
    Script nobody = scripted(ArchiveOutcome::Failed, {});
    nobody.notItsFormatFor = {ReaderKind::Rar};
    scripts[unknown] = nobody;

    EXPECT_EQ(runScripted(listOf({odd.ToStdString(), unknown.ToStdString()})), 1)
        << "only the last reader's failure is told";
    // Libarchive is tried directly after Rar, before the next archive of the list is begun.
    const std::vector<std::pair<wxString, ReaderKind>> expected = {{odd, ReaderKind::Rar},
                                                                   {odd, ReaderKind::Libarchive},
                                                                   {unknown, ReaderKind::Rar},
                                                                   {unknown, ReaderKind::Libarchive}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(readFile(out / "inside.txt"), "inside.txt");
}

// The readers of a file by its first bytes, else by its name and then
// libarchive; a file not named like an archive is not read.
TEST(FormatRegistry, ContentFirstNameSecond)
{
    TempDir dir;
    // A tar header has its "ustar" mark at offset 257, so that many filler bytes come first.
    const std::string tarHead = std::string(257, 'n') + "ustar";
    const struct
    {
        const char* name;
        std::string head;
        // In the order they are to be tried. A known signature leaves one reader even against the
        // name; without one, the name's reader comes first and Libarchive second. An empty list
        // means the file is not read: a.docx starts like a zip but is not named as an archive.
        std::vector<ReaderKind> readers;
    } cases[] = {
        {"a.zip", "PK\x03\x04rest", {ReaderKind::Zip}},
        {"a.rar", "PK\x03\x04rest", {ReaderKind::Zip}},
        {"a.zip", "Rar!\x1a\x07\x01", {ReaderKind::Rar}},
        {"a.zip", "\x1f\x8b\x08", {ReaderKind::Libarchive}},
        {"a.zip", tarHead, {ReaderKind::Libarchive}},
        {"a.zip", "MZ, a module before the archive", {ReaderKind::Zip, ReaderKind::Libarchive}},
        {"a.rar", "MZ, a module before the archive", {ReaderKind::Rar, ReaderKind::Libarchive}},
        {"a.tgz", "\x1f\x8b\x08", {ReaderKind::Libarchive}},
        {"a.tar.xz", "a tar without its ustar mark", {ReaderKind::Libarchive}},
        {"a.7z.001", "7z\xbc\xaf\x27\x1c", {ReaderKind::Libarchive}},
        {"a.rar.001", "not yet known", {ReaderKind::Rar, ReaderKind::Libarchive}},
        {"a.001", "Rar!\x1a\x07\x00", {ReaderKind::Rar}},
        {"a.zip.001", "PK\x03\x04rest", {ReaderKind::Libarchive}},
        {"a.docx", "PK\x03\x04rest", {}},
        {"a.r00", "Rar!\x1a\x07\x00", {}},
    };
    for (const auto& c : cases)
    {
        writeFile(dir / c.name, c.head);
        EXPECT_EQ(FormatRegistry::readersFor(wxString::FromUTF8((dir / c.name).c_str())), c.readers)
            << c.name << " starting " << c.head.substr(0, 4);
    }
    // There are no bytes to look at, so the name decides, just as for an a.rar with an unknown
    // start.
    EXPECT_TRUE(FormatRegistry::readersFor(wxString::FromUTF8((dir / "missing.rar").c_str())) ==
                (std::vector<ReaderKind>{ReaderKind::Rar, ReaderKind::Libarchive}));
}

// Archives that carry another format's name, made by the real tools, come out
// whole: read by their content, or by the next reader when the first does not
// know the format (an ar archive named .rar has no signature we look for).
TEST_F(JobTest, ArchivesUnderAnotherFormatsNameAreReadByTheirContent)
{
    archiveOf("zip", src.path(), "from-zip.txt", "z");
    archiveOf("rar", src.path(), "from-rar.txt", "r");
    // Each plain file is removed once packed. The ar archive is the one that needs the second
    // reader: its start is not recognised, so the name sends it to Rar first.
    run(src.path(), "mv sample.zip zip-named.rar && mv sample.rar rar-named.zip && "
                    "echo t > from-tgz.txt && tar -czf tgz-named.zip from-tgz.txt && rm from-tgz.txt && "
                    "echo a > from-ar.txt && ar rc ar-named.rar from-ar.txt && rm from-ar.txt");
    EXPECT_EQ(runJob(listOf({src / "zip-named.rar", src / "rar-named.zip", src / "tgz-named.zip", src / "ar-named.rar"})),
              0)
        << ::testing::PrintToString(sink.logLines());
    EXPECT_EQ(treeOf(out.path()),
              (std::vector<std::string>{"from-ar.txt", "from-rar.txt", "from-tgz.txt", "from-zip.txt"}));
    EXPECT_EQ(readFile(out / "from-rar.txt"), "r");
    // echo ends its text with a newline, while the text given to archiveOf is stored without one.
    EXPECT_EQ(readFile(out / "from-ar.txt"), "a\n");
}
