// The driver's decisions from scripted back-end reports, without real archives:
// what it deletes, what the second pass reads and removes, folders of their
// own, a set that fails part way, and the fallback to the next reader. Then
// the registry that picks the readers, by content first and name second.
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
    ArchiveOutcome outcome = ArchiveOutcome::Extracted;
    std::vector<std::string> files;     // written below the task's destination, each holding its own name
    std::vector<std::string> consumed;  // full paths of the sources read; the archive itself when empty
    std::vector<std::string> deleted;   // volumes it deleted as it went (really removed here)
    std::vector<SkippedEntry> skipped;
    bool setFailedItsTest = false;
    std::set<ReaderKind> notItsFormatFor;  // readers that find it no archive of theirs
};

Script scripted(ArchiveOutcome outcome, std::vector<std::string> files = {}, std::vector<std::string> consumed = {})
{
    Script script;
    script.outcome = outcome;
    script.files = std::move(files);
    script.consumed = std::move(consumed);
    return script;
}

class ScriptedBackEnd : public ArchiveBackEnd
{
public:
    ScriptedBackEnd(const std::map<wxString, Script>& scripts, ReaderKind reader, JobServices& job,
                    std::vector<std::pair<wxString, ReaderKind>>& calls)
        : scripts(scripts), reader(reader), job(job), calls(calls)
    {
    }

    ArchiveReport extract(const ArchiveTask& task) override
    {
        calls.emplace_back(task.archive, reader);
        ArchiveReport report;
        const auto script = scripts.find(task.archive);
        if (script == scripts.end())
        {
            ADD_FAILURE() << "no script for " << task.archive;
            job.fail("no script");
            return report;
        }
        const Script& s = script->second;
        if (s.notItsFormatFor.count(reader))
        {
            EXPECT_TRUE(task.anotherReaderFollows);
            report.notItsFormat = true;
            return report;
        }
        for (const std::string& file : s.files)
        {
            const wxString path = task.destDir + wxString::FromUTF8(file);
            run(task.destDir.ToStdString(), "mkdir -p \"$(dirname '" + file + "')\"");
            writeFile(path.ToStdString(), file);
            report.noteFile(path, file.size());
        }
        for (const std::string& path : s.consumed)
            report.consumed.Add(wxString::FromUTF8(path));
        if (s.consumed.empty())
            report.consumed.Add(task.archive);
        for (const std::string& path : s.deleted)
        {
            EXPECT_EQ(::unlink(path.c_str()), 0) << path;
            report.deleted.Add(wxString::FromUTF8(path));
        }
        report.skipped = s.skipped;
        report.setFailedItsTest = s.setFailedItsTest;
        report.outcome = s.outcome;
        if (s.outcome == ArchiveOutcome::Failed)
            job.fail("scripted failure of " + task.archive);
        return report;
    }

    bool topLevelNames(const wxString& archive, size_t enough, std::set<wxString>& names) override
    {
        // An archive that gives nothing cannot be listed either.
        const auto script = scripts.find(archive);
        if (script == scripts.end() || script->second.files.empty())
            return false;
        for (const std::string& file : script->second.files)
            if (noteTopLevelName(wxString::FromUTF8(file), enough, names))
                break;
        return true;
    }

private:
    const std::map<wxString, Script>& scripts;
    ReaderKind reader;
    JobServices& job;
    std::vector<std::pair<wxString, ReaderKind>>& calls;
};

class DriverTest : public JobTest
{
protected:
    // A source file named like an archive, for the driver to list and perhaps delete.
    wxString source(const std::string& name)
    {
        writeFile(src / name, "source");
        return wxString::FromUTF8((src / name).c_str());
    }

    int runScripted(const wxArrayString& list)
    {
        cfg.createFileTypeMaps();
        wxMorvanta engine(cfg, request, sink, passwords);
        engine.setBackEndMaker([this](ReaderKind reader, JobServices& job) {
            return std::make_unique<ScriptedBackEnd>(scripts, reader, job, calls);
        });
        engine.extractFiles(list, wxEmptyString, 0, 100);
        counts = engine.archiveCountLine();
        return engine.getErrorCount();
    }

    bool logged(const wxString& line) const
    {
        const std::vector<wxString> lines = sink.logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::map<wxString, Script> scripts;
    std::vector<std::pair<wxString, ReaderKind>> calls;
    wxString counts;
};
} // namespace

TEST_F(DriverTest, SourcesGoOnlyWhenTheirReportSaysEverythingCameOut)
{
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    const wxString good = source("good.rar"), goodVolume = source("good.r00");
    const wxString bad = source("bad.zip"), partial = source("partial.7z");
    scripts[good] = scripted(ArchiveOutcome::Extracted, {"g.txt"}, {good.ToStdString(), goodVolume.ToStdString()});
    scripts[bad] = scripted(ArchiveOutcome::Failed, {"b.txt"});
    scripts[partial] = scripted(ArchiveOutcome::Extracted, {"p.txt"});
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
    scripts[kept].skipped = {{"x.txt", SkippedEntry::KeptExisting, wxString::FromUTF8(out / "x.txt")}};
    scripts[fresh] = scripted(ArchiveOutcome::Extracted, {"y.txt"});

    EXPECT_EQ(runScripted(listOf({kept.ToStdString(), fresh.ToStdString()})), 0);
    EXPECT_TRUE(counts.StartsWith("1 archive extracted, 0 failed, 1 skipped, 1 file, ")) << counts;
}

TEST_F(DriverTest, TheSecondPassReadsWhatTheFirstWroteAndRemovesOnlyWhatItUnpacked)
{
    cfg.DeleteTemp = true;
    cfg.FileToKeep.Add("*.nfo");
    const wxString outer = source("outer.zip"), other = source("other.zip");
    scripts[outer] = scripted(ArchiveOutcome::Extracted, {"inner.tar", "notes.txt", "info.nfo"});
    scripts[other] = scripted(ArchiveOutcome::Extracted, {"broken.7z", "kept.txt"});
    scripts[wxString::FromUTF8(out / "inner.tar")] = scripted(ArchiveOutcome::Extracted, {"deep/file.txt"});
    scripts[wxString::FromUTF8(out / "broken.7z")] = scripted(ArchiveOutcome::Failed, {"half.txt"});

    EXPECT_EQ(runScripted(listOf({outer.ToStdString(), other.ToStdString()})), 1);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"broken.7z", "deep/", "deep/file.txt", "half.txt",
                                                            "info.nfo", "kept.txt"}))
        << "the unpacked inner archive and its sibling go, kept types stay; a nested archive that failed keeps "
           "everything of its archive";
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].first, wxString::FromUTF8(out / "inner.tar"));
}

TEST_F(DriverTest, FoldersOfTheirOwnGoToArchivesWithSeveralTopLevelNames)
{
    cfg.OwnFolder = wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries;
    const wxString several = source("several.tar.gz"), single = source("single.zip"), nothing = source("empty.zip");
    scripts[several] = scripted(ArchiveOutcome::Extracted, {"a.txt", "b/c.txt"});
    scripts[single] = scripted(ArchiveOutcome::Extracted, {"top/x.txt", "top/y.txt"});
    scripts[nothing] = scripted(ArchiveOutcome::Failed, {});
    // A file in the way of the first name: the next one is taken.
    writeFile(out / "empty", "in the way");

    EXPECT_EQ(runScripted(listOf({several.ToStdString(), single.ToStdString(), nothing.ToStdString()})), 1);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"empty", "several/", "several/a.txt", "several/b/",
                                                            "several/b/c.txt", "top/", "top/x.txt", "top/y.txt"}))
        << "no empty folder stays for an archive that gave nothing";
}

TEST_F(DriverTest, ASetThatFailsPartWayKeepsTheVolumesItHadNotReadAndSaysWhatWent)
{
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    const wxString first = source("film.part1.rar"), second = source("film.part2.rar"), third = source("film.part3.rar");
    Script failing = scripted(ArchiveOutcome::Failed, {"film.mkv"}, {first.ToStdString(), second.ToStdString()});
    failing.deleted = {first.ToStdString()};
    scripts[first] = failing;
    scripts[third] = scripted(ArchiveOutcome::PassedOver);
    const wxString tested = source("show.part1.rar"), testedSecond = source("show.part2.rar");
    Script untested = scripted(ArchiveOutcome::Extracted, {"show.mkv"}, {tested.ToStdString(), testedSecond.ToStdString()});
    untested.setFailedItsTest = true;
    scripts[tested] = untested;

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
    Script handedOn = scripted(ArchiveOutcome::Extracted, {"inside.txt"});
    handedOn.notItsFormatFor = {ReaderKind::Rar};
    scripts[odd] = handedOn;
    Script nobody = scripted(ArchiveOutcome::Failed, {});
    nobody.notItsFormatFor = {ReaderKind::Rar};
    scripts[unknown] = nobody;

    EXPECT_EQ(runScripted(listOf({odd.ToStdString(), unknown.ToStdString()})), 1)
        << "only the last reader's failure is told";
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
    const std::string tarHead = std::string(257, 'n') + "ustar";
    const struct
    {
        const char* name;
        std::string head;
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
    run(src.path(), "mv sample.zip zip-named.rar && mv sample.rar rar-named.zip && "
                    "echo t > from-tgz.txt && tar -czf tgz-named.zip from-tgz.txt && rm from-tgz.txt && "
                    "echo a > from-ar.txt && ar rc ar-named.rar from-ar.txt && rm from-ar.txt");
    EXPECT_EQ(runJob(listOf({src / "zip-named.rar", src / "rar-named.zip", src / "tgz-named.zip", src / "ar-named.rar"})),
              0)
        << ::testing::PrintToString(sink.logLines());
    EXPECT_EQ(treeOf(out.path()),
              (std::vector<std::string>{"from-ar.txt", "from-rar.txt", "from-tgz.txt", "from-zip.txt"}));
    EXPECT_EQ(readFile(out / "from-rar.txt"), "r");
    EXPECT_EQ(readFile(out / "from-ar.txt"), "a\n");
}
