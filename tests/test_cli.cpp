// Tests of quarvel-cli run as a process on archives made by the real tools: its output, flags, questions, passwords and settings.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "settings/wxMorvantaCfg.h"
#include "support.h"

namespace fs = std::filesystem;

namespace
{
// The job's time in its counts line, which no test can know, as "T".
std::string timeless(const std::string& out)
{
    return std::regex_replace(out, std::regex(" in [0-9]+ (s|min [0-9]+ s)\n"), " in T\n");
}

std::string slurpLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

struct FileTimes
{
    std::string bytes;
    timespec modified;
};

FileTimes snapshot(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {readFile(path), st.st_mtim};
}

void expectUnchanged(const FileTimes& before, const std::string& path)
{
    const FileTimes after = snapshot(path);
    EXPECT_EQ(after.bytes, before.bytes) << path;
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << path;
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << path;
}

// Sets a file's times to a fixed past moment, so that any later write shows.
void ageFile(const std::string& path)
{
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
}

TEST_F(CliTest, ExtractsWithoutDisplayAndPrintsTheWindowsLogLines)
{
    const std::string zip = plainZip();
    const Outcome r = extract({zip});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The archive in pass 1, each extracted file in pass 2, then the counts and the summary.
    EXPECT_EQ(timeless(r.out),
              slurpLines({zip, at("a.txt"), at("sub/b.txt"), "1 archive extracted, 0 failed, 2 files, 9 B in T", "Done."}));
    EXPECT_EQ(r.err, "");  // no progress bar without a terminal
    EXPECT_EQ(readFile(at("a.txt")), "alpha");
    EXPECT_EQ(readFile(at("sub/b.txt")), "beta");

    // Quiet: nothing at all when nothing went wrong.
    const Outcome quiet = extract({"-q", "--overwrite=always", zip});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// The offset of the first byte sequence in text that a terminal would act on
// instead of showing (a control character other than the line ends, DEL, a C1
// control, a line or paragraph separator, a direction override), or npos.
size_t firstRawControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
        const unsigned c = byte(i);
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) < 0xA0) ||
            (c == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0xA8 && byte(i + 2) <= 0xAE))
            return i;
    }
    return std::string::npos;
}

// Entry names that would retitle or clear the terminal or forge lines of the
// output are printed escaped; the files keep their names.
TEST_F(CliTest, NamesAreShownEscapedAndWrittenAsTheyAre)
{
    const struct
    {
        std::string name;
        std::string shown;
        bool inZip;  // zipfile writes UTF-8 names only
    } names[] = {
        {"forged\nDone.", "forged\\nDone.", true},
        {"title\x1b]0;owned\x07", "title\\e]0;owned\\a", true},
        {"clear\x1b[2J\r", "clear\\e[2J\\r", true},
        {"rubout\x7f", "rubout\\x7f", true},
        {"csi\xc2\x9b" "2J", "csi\\u009b2J", true},
        {"next\xe2\x80\xa8line", "next\\u2028line", true},
        {"txt\xe2\x80\xae.exe", "txt\\u202e.exe", true},
        {"caf\xe9 latin-1", "caf\\xe9 latin-1", false},
    };
    std::string listed;
    for (const auto& n : names)
        listed += n.name + '\0';
    writeFile(work / "names", listed);
    // Each entry holds its own name, in the order listed; the ZIP only those that are UTF-8.
    writeFile(work / "make.py",
              "import io, tarfile, zipfile\n"
              "names = open('names', 'rb').read().split(b'\\0')[:-1]\n"
              "with tarfile.open('hostile.tar', 'w', format=tarfile.GNU_FORMAT, encoding='utf-8',\n"
              "                  errors='surrogateescape') as tar:\n"
              "    for name in names:\n"
              "        info = tarfile.TarInfo(name.decode('utf-8', 'surrogateescape'))\n"
              "        info.size = len(name)\n"
              "        tar.addfile(info, io.BytesIO(name))\n"
              "with zipfile.ZipFile('hostile.zip', 'w') as z:\n"
              "    for name in names:\n"
              "        try:\n"
              "            z.writestr(name.decode(), name)\n"
              "        except UnicodeDecodeError:\n"
              "            pass\n");
    run(work.path(), "python3 make.py");

    for (const bool zip : {false, true})
    {
        const std::string archive = work / (zip ? "hostile.zip" : "hostile.tar");
        SCOPED_TRACE(archive);
        TempDir into;
        const Outcome r = cli({"--no-config", "-d", into.path(), archive});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(firstRawControl(r.out), std::string::npos) << r.out;
        std::vector<std::string> expected{archive};
        for (const auto& n : names)
            if (n.inZip || !zip)
                expected.push_back(into / n.shown);
        expected.push_back(zip ? "1 archive extracted, 0 failed, 7 files, 72 B in T"
                               : "1 archive extracted, 0 failed, 8 files, 84 B in T");
        expected.push_back("Done.");
        EXPECT_EQ(timeless(r.out), slurpLines(expected));
        for (const auto& n : names)
            if (n.inZip || !zip)
            {
                EXPECT_EQ(readFile(into / n.name), n.name) << testing::PrintToString(n.name);
            }
    }
}

TEST_F(CliTest, HelpVersionAndUsageErrors)
{
    const Outcome help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quarvel-cli [OPTIONS] -d DEST PATH..."), std::string::npos);
    const Outcome version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quarvel-cli ") + QUARVEL_VERSION + "\n");

    const std::string zip = plainZip();
    writeFile(work / "config.xml", "");
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no destination"},
        {{zip}, "no destination"},
        {{"-d", dest.path()}, "no archive or folder"},
        {{"-d"}, "option '-d' needs an argument"},
        {{"-d", dest.path(), "--bogus", zip}, "unknown option '--bogus'"},
        {{"-d", dest.path(), "-qx", zip}, "unknown option '-x'"},
        {{"-d", dest.path(), "--overwrite=sometimes", zip}, "--overwrite takes ask, always or never"},
        {{"-d", dest.path(), "--own-folder=always", zip}, "--own-folder takes never or several"},
        {{"-d", dest.path(), "--config", work / "config.xml", "--no-config", zip}, "exclude each other"},
        {{"-d", dest.path(), "--config", work / "absent.xml", zip}, "no configuration file"},
        {{"-d", dest.path(), "--password-file", work / "absent.txt", zip}, "cannot read the password file"},
        {{"-d", dest / "missing", zip}, "The selected output directory " + dest / "missing" + " doesn't exist!"},
        {{"-d", zip, zip}, "The selected output directory " + zip + " doesn't exist!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome r = cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(treeOf(dest.path()).empty());
}

TEST_F(CliTest, EveryFailureExitsWithOne)
{
    const std::string zip = plainZip();
    run(work.path(), "head -c 200 plain.zip > cut.zip");
    writeFile(work / "pw", "wrong\n");
    run(work.path(), "zip -q -P secret locked.zip src/a.txt");
    writeFile(work / "sfv/data.bin", "payload");
    run(work / "sfv", "cksfv data.bin > list.sfv && echo changed > data.bin");
    const struct
    {
        const char* label;
        std::vector<std::string> args;
        std::string line;  // what the failure leaves in the output
    } cases[] = {
        {"damaged archive", {work / "cut.zip"}, "\nDone. There was an error!\n"},
        {"missing archive", {work / "gone.zip"}, "Can not open file"},
        {"wrong password", {"--password-file", work / "pw", work / "locked.zip"}, "Done. There was an error!"},
        {"no password and no terminal", {work / "locked.zip"}, "Archive " + work / "locked.zip" + " requires a password!"},
        {"SFV mismatch", {"--check-crc", work / "sfv"}, "Failed!"},
        {"SFV mismatch while deleting sources", {"--check-crc", "--delete-sources", work / "sfv"}, "By-pass these files."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const Outcome r = extract({c.args});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    EXPECT_TRUE(exists(work / "sfv/data.bin"));

    // Without --check-crc the changed file is not checked.
    EXPECT_EQ(extract({"--no-check-crc", work / "sfv"}).status, 0);
    // Quiet keeps the messages, but drops file lines and the summary.
    const Outcome quiet = extract({"-q", "--check-crc", work / "sfv"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out.rfind("Verify " + work / "sfv/list.sfv ... \nFailed!\n\n", 0), 0u) << quiet.out;
    EXPECT_EQ(quiet.out.find("There was an error"), std::string::npos);
}

TEST_F(CliTest, SfvCheckPassesAsInTheWindowsLog)
{
    writeFile(work / "set/data.bin", "payload");
    run(work / "set", "cksfv data.bin > list.sfv");
    const Outcome r = extract({"--check-crc", work / "set"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Verify " + work / "set/list.sfv ... \nDone.\n\n", 0), 0u) << r.out;
}

// Each flag, against the defaults and against a settings file that holds
// their opposites (which also shows that --config is read).
TEST_F(CliTest, EachFlagChangesItsSetting)
{
    // outer.zip holds inner.zip (whose x.txt overwrites outer's), x.txt and readme.nfo.
    writeFile(work / "stage/x.txt", "inner");
    writeFile(work / "stage/deep.txt", "deep");
    run(work / "stage", "zip -q inner.zip x.txt deep.txt && rm deep.txt");
    writeFile(work / "stage/x.txt", "outer");
    writeFile(work / "stage/readme.nfo", "nfo");
    run(work / "stage", "mkdir ../pristine && zip -q ../pristine/outer.zip inner.zip x.txt readme.nfo");
    writeFile(work / "pristine/info.nfo", "beside");
    {
        wxMorvantaCfg opposite;
        opposite.PreserveSubDirectory = false;
        opposite.DeleteTemp = true;
        opposite.KeepOverWritten = false;
        opposite.DeleteSrcAfterUnpacking = true;
        opposite.KeepSrcIfNoSfv = false;
        opposite.FileToKeep.Add("*.nfo");
        opposite.AdditionalSrcFileToDelete.Add("*.nfo");
        ASSERT_TRUE(opposite.save(wxString::FromUTF8(work / "opposite.xml")));
    }
    using Tree = std::vector<std::string>;
    const Tree allSources{"info.nfo", "outer.zip"};
    const std::vector<std::string> defaults{"--no-config"}, opposite{"--config", work / "opposite.xml"};
    const struct
    {
        std::vector<std::string> settings, flags;
        Tree output, sources;
    } cases[] = {
        {defaults, {}, {"in/", "in/deep.txt", "in/inner.zip", "in/readme.nfo", "in/x.txt"}, allSources},
        {defaults, {"--no-preserve-subdirs"}, {"deep.txt", "inner.zip", "readme.nfo", "x.txt"}, allSources},
        {defaults, {"--delete-temp"}, {"in/", "in/deep.txt", "in/x.txt"}, allSources},
        {defaults, {"--delete-temp", "--no-keep-overwritten"}, {"in/", "in/deep.txt", "in/x.txt"}, allSources},
        {defaults, {"--delete-temp", "--keep", "*.zip"}, {"in/", "in/deep.txt", "in/inner.zip", "in/x.txt"}, allSources},
        {defaults, {"--delete-sources"}, {"in/", "in/deep.txt", "in/inner.zip", "in/readme.nfo", "in/x.txt"}, allSources},
        {defaults, {"--delete-sources", "--no-keep-sources-without-sfv"},
         {"in/", "in/deep.txt", "in/inner.zip", "in/readme.nfo", "in/x.txt"}, {"info.nfo"}},
        {defaults, {"--delete-sources", "--no-keep-sources-without-sfv", "--also-delete", "*.nfo"},
         {"in/", "in/deep.txt", "in/inner.zip", "in/readme.nfo", "in/x.txt"}, {}},
        // The file alone: flat, temporary files deleted but *.nfo and what the
        // second pass wrote (x.txt), sources deleted with *.nfo.
        {opposite, {}, {"deep.txt", "readme.nfo", "x.txt"}, {}},
        {opposite, {"--preserve-subdirs"}, {"in/", "in/deep.txt", "in/readme.nfo", "in/x.txt"}, {}},
        {opposite, {"--no-delete-temp"}, {"deep.txt", "inner.zip", "readme.nfo", "x.txt"}, {}},
        {opposite, {"--keep-overwritten"}, {"deep.txt", "readme.nfo", "x.txt"}, {}},
        {opposite, {"--keep", "*.zip", "--keep", "*.bin"}, {"deep.txt", "inner.zip", "x.txt"}, {}},
        {opposite, {"--no-delete-sources"}, {"deep.txt", "readme.nfo", "x.txt"}, allSources},
        {opposite, {"--keep-sources-without-sfv"}, {"deep.txt", "readme.nfo", "x.txt"}, allSources},
        {opposite, {"--also-delete", "*.bak"}, {"deep.txt", "readme.nfo", "x.txt"}, {"info.nfo"}},
        // Each archive of several entries in a folder named after it, the one inside in its own below.
        {defaults, {"--own-folder=several"},
         {"in/", "in/outer/", "in/outer/inner.zip", "in/outer/inner/", "in/outer/inner/deep.txt", "in/outer/inner/x.txt",
          "in/outer/readme.nfo", "in/outer/x.txt"},
         allSources},
        {opposite, {"--own-folder=several"},
         {"outer/", "outer/inner/", "outer/inner/deep.txt", "outer/inner/x.txt", "outer/readme.nfo"}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.settings) + " " + testing::PrintToString(c.flags));
        TempDir out;
        run(work.path(), "rm -rf in && cp -r pristine in");
        std::vector<std::string> args = c.settings;
        args.insert(args.end(), {"--overwrite=always", "-d", out.path()});
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(work / "in");
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(treeOf(out.path()), c.output);
        EXPECT_EQ(treeOf(work / "in"), c.sources);
    }
}
TEST_F(CliTest, OverwriteModesWithoutATerminal)
{
    const std::string zip = plainZip();
    const std::string question = "'a.txt' already exists in the destination.\n";
    const struct
    {
        std::vector<std::string> flags;
        const char* content;  // of a.txt and sub/b.txt afterwards
        size_t questions;
    } cases[] = {
        {{"--overwrite=always"}, "new", 0},
        {{"--overwrite=never"}, "old", 0},
        {{}, "old", 0},  // standard input is no terminal
        // Nobody to answer: each file is kept, and each is asked about.
        {{"--overwrite=ask"}, "old", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.flags));
        writeFile(at("a.txt"), "old");
        writeFile(at("sub/b.txt"), "old");
        std::vector<std::string> args = c.flags;
        args.push_back(zip);
        const Outcome r = extract(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const bool replaced = std::string(c.content) == "new";
        EXPECT_EQ(readFile(at("a.txt")), replaced ? "alpha" : "old");
        EXPECT_EQ(readFile(at("sub/b.txt")), replaced ? "beta" : "old");
        size_t asked = 0;
        for (size_t at = r.out.find("already exists"); at != std::string::npos; at = r.out.find("already exists", at + 1))
            ++asked;
        EXPECT_EQ(asked, c.questions) << r.out;
        if (c.questions)
        {
            EXPECT_NE(r.out.find(question), std::string::npos) << r.out;
        }
    }
}

// The window's choices on a terminal. Standard input is the terminal, so
// asking is the default.
TEST_F(CliTest, OverwriteAskedOnTheTerminal)
{
    const std::string zip = plainZip();
    const std::string prompt = "(for the rest of the job) [s]: ";
    using Typed = std::vector<std::string>;  // the answer typed at each prompt
    const struct
    {
        const char* label;
        Typed answers;
        const char *a, *b;
        int status;
    } cases[] = {
        {"Enter skips", {"", ""}, "old", "old", 0},
        {"replace, then skip", {"r", "S"}, "alpha", "old", 0},
        {"replace all", {"ra"}, "alpha", "beta", 0},
        {"skip all", {"sa"}, "old", "old", 0},
        {"other answers ask again", {"y", "3", "r", "s"}, "alpha", "old", 0},
        // The rest of the archive is kept without a question; the job ends as cancelled.
        {"cancel the job", {"c"}, "old", "old", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeFile(at("a.txt"), "old");
        writeFile(at("sub/b.txt"), "old");
        Cli process({"--no-config", "-d", dest.path(), zip}, work.path(), home.path(), true);
        for (const std::string& key : c.answers)
        {
            ASSERT_TRUE(process.waitForScreen(prompt)) << process.screen;
            process.type(key + "\n");
        }
        EXPECT_EQ(process.wait(), c.status) << process.out;
        EXPECT_EQ(readFile(at("a.txt")), c.a);
        EXPECT_EQ(readFile(at("sub/b.txt")), c.b);
        // Standard output is no terminal, so the prompt repeats the question.
        const std::string screen = std::regex_replace(process.screen, std::regex("\r\n"), "\n");
        EXPECT_TRUE(std::regex_search(screen, std::regex("'a.txt' already exists in the destination.\n"
                                                         "  existing: 3 bytes, [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n"
                                                         "  new:      5 bytes, [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n"
                                                         "Replace it\\? s = skip, r = replace, c = cancel the job,\n")))
            << screen;
        size_t prompts = 0;
        for (size_t at = screen.find(prompt); at != std::string::npos; at = screen.find(prompt, at + 1))
            ++prompts;
        EXPECT_EQ(prompts, c.answers.size()) << "asked more often than answered: " << screen;
        if (c.status != 0)
        {
            EXPECT_NE(process.out.find("Job cancelled!"), std::string::npos) << process.out;
        }
        else
        {
            EXPECT_TRUE(std::regex_search(screen, std::regex("\\[#* *\\] +[0-9]+%"))) << "no progress bar on the terminal";
        }
    }
}

// The threads that write a ZIP's files report progress while the job's
// thread prints lines (a damaged entry among them): the bar and the lines
// share the terminal. Under ThreadSanitizer this is the test of that sharing.
TEST_F(CliTest, ProgressFromWriterThreadsAndLinesShareTheTerminal)
{
    run(work.path(), "python3 -c \"import zipfile, random; r = random.Random(7); z = zipfile.ZipFile('many.zip', 'w', "
                     "zipfile.ZIP_DEFLATED); [z.writestr('d%d/f%d.bin' % (i % 7, i), r.randbytes(20000 + i * 97)) "
                     "for i in range(240)]; z.close()\"");
    // One entry's data damaged: its CRC no longer matches, a failure line in the middle of the job.
    run(work.path(), "python3 -c \"import zipfile; z = zipfile.ZipFile('many.zip'); i = z.getinfo('d1/f120.bin'); "
                     "f = open('many.zip', 'r+b'); f.seek(i.header_offset + 30 + len(i.filename) + 100); "
                     "b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 0xff]))\"");
    Cli process({"--no-config", "-d", dest.path(), work / "many.zip"}, work.path(), home.path(), true);
    EXPECT_EQ(process.wait(), 1) << process.out;
    EXPECT_NE(process.out.find("f120.bin"), std::string::npos) << process.out;
    EXPECT_EQ(readFile(at("d0/f7.bin")).size(), size_t(20000 + 7 * 97));
    EXPECT_EQ(readFile(at("d1/f239.bin")).size(), size_t(20000 + 239 * 97));
    EXPECT_TRUE(std::regex_search(process.screen, std::regex("\\[#* *\\] +[0-9]+%"))) << "no progress bar";
}

TEST_F(CliTest, PasswordFileAnswersEveryBackEnd)
{
    writeFile(work / "src/a.txt", "alpha");
    // UTF-8 with a space; 7-Zip writes ZIP passwords in ASCII only.
    const std::string utf8 = "p\xC3\xA4ss w\xC3\xB6rd", ascii = "pass w0rd";
    const struct
    {
        const char* archive;
        std::string password, command;
    } cases[] = {
        {"classic.zip", utf8, "zip -q -P '" + utf8 + "' ../classic.zip a.txt"},
        {"aes.zip", ascii, "7z a -bd -tzip -mem=AES256 '-p" + ascii + "' ../aes.zip a.txt"},
        {"locked.rar", utf8, "rar a -idq '-p" + utf8 + "' ../locked.rar a.txt"},
        {"hidden.rar", utf8, "rar a -idq '-hp" + utf8 + "' ../hidden.rar a.txt"},
    };
    writeFile(work / "wrong.txt", "wrong\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.archive);
        run(work / "src", c.command);
        // A first line ended by CR LF, and a second line that is not used.
        writeFile(work / "right.txt", c.password + "\r\nsecond line\n");
        // The plain C locale of cron jobs too.
        for (const auto& [file, locale] : {std::pair{"right.txt", "C.UTF-8"}, {"right.txt", "C"}, {"wrong.txt", "C.UTF-8"}})
        {
            SCOPED_TRACE(std::string(file) + " in " + locale);
            std::remove(at("a.txt").c_str());
            const Outcome r = cli({"--no-config", "-d", dest.path(), "--password-file", work / file, work / c.archive},
                                  {std::string("LC_ALL=") + locale});
            const bool right = std::string(file) == "right.txt";
            EXPECT_EQ(r.status, right ? 0 : 1) << r.out << r.err;
            EXPECT_EQ(exists(at("a.txt")), right);
            if (right)
            {
                EXPECT_EQ(readFile(at("a.txt")), "alpha");
            }
            EXPECT_NE(r.out.find("Archive " + work / c.archive + " requires a password!\n"), std::string::npos) << r.out;
            // The file has no other answer: a refused password is not asked for again.
            EXPECT_EQ(r.out.find("Wrong password for " + work / c.archive + "\n") != std::string::npos, !right) << r.out;
            if (!right)
            {
                EXPECT_NE(r.out.find("'" + work / c.archive + "' is not extracted: wrong password.\n"), std::string::npos)
                    << r.out;
            }
            EXPECT_EQ((r.out + r.err).find(c.password.substr(3)), std::string::npos) << "a password is never printed";
        }
    }
}

// The file is read once, when the first question comes: a FIFO written once
// answers two archives, and the job waits for it.
TEST_F(CliTest, PasswordFileMayBeAFifoReadOnce)
{
    writeFile(work / "src/a.txt", "alpha");
    writeFile(work / "src/b.txt", "beta");
    run(work / "src", "zip -q -P secret ../one.zip a.txt && rar a -idq -psecret ../two.rar b.txt");
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    Cli process({"--no-config", "-d", dest.path(), "--password-file", work / "fifo", work / "one.zip", work / "two.rar"},
                work.path(), home.path());
    ASSERT_TRUE(process.waitForOutput("requires a password!\n"));
    writeFile(work / "fifo", "secret\n");
    EXPECT_EQ(process.wait(), 0) << process.out << process.err;
    EXPECT_EQ(readFile(at("a.txt")), "alpha");
    EXPECT_EQ(readFile(at("b.txt")), "beta");
}

// A wrong password typed on the terminal is asked for again.
TEST_F(CliTest, PasswordAskedOnTheTerminalWithoutEcho)
{
    writeFile(work / "src/a.txt", "alpha");
    run(work / "src", "rar a -idq -psecret-typed ../locked.rar a.txt");
    Cli process({"--no-config", "-d", dest.path(), work / "locked.rar"}, work.path(), home.path(), true);
    const std::string question = "Password for " + work / "locked.rar" + ": ";
    ASSERT_TRUE(process.waitForScreen(question)) << process.screen;
    process.type("mistyped\n");
    ASSERT_TRUE(process.waitForScreen("Wrong password for " + work / "locked.rar")) << process.screen;
    ASSERT_TRUE(process.waitForScreen(question)) << process.screen;
    process.type("secret-typed\n");
    EXPECT_EQ(process.wait(), 0) << process.out;
    EXPECT_EQ(readFile(at("a.txt")), "alpha");
    EXPECT_EQ(process.screen.find("secret-typed"), std::string::npos) << process.screen;
    EXPECT_EQ(process.screen.find("mistyped"), std::string::npos) << process.screen;
}

// Settings come from a copy of the file; neither the user's quarvel.xml nor
// --config's file is ever written, and nothing else appears in HOME.
TEST_F(CliTest, SettingsFilesAreReadButNeverWritten)
{
    const std::string zip = plainZip();
    const std::string userFile = home / ".quarvel/quarvel.xml";
    fs::create_directories(home / ".quarvel");
    {
        wxMorvantaCfg flat;
        flat.PreserveSubDirectory = false;
        flat.CheckCrc = true;
        ASSERT_TRUE(flat.save(wxString::FromUTF8(userFile)));
        ASSERT_TRUE(flat.save(wxString::FromUTF8(work / "named.xml")));
    }
    writeFile(work / "in/plain.zip", readFile(zip));
    writeFile(work / "in/bad.sfv", "plain.zip 00000000\n");
    writeFile(work / "damaged.xml", "<root><path name=\"MorvantaSettings\"");
    for (const std::string& file : {userFile, work / "named.xml", work / "damaged.xml"})
        ageFile(file);
    const auto homeBefore = treeOf(home.path());
    const FileTimes user = snapshot(userFile), named = snapshot(work / "named.xml"),
                    damaged = snapshot(work / "damaged.xml");

    const struct
    {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> output;
        const char* warning;
    } cases[] = {
        // The user's file: flat output, and the SFV check fails.
        {{}, 1, {"a.txt", "sub/", "sub/b.txt"}, ""},
        {{"--no-check-crc"}, 0, {"a.txt", "sub/", "sub/b.txt"}, ""},
        {{"--config", work / "named.xml", "--no-check-crc"}, 0, {"a.txt", "sub/", "sub/b.txt"}, ""},
        {{"--no-config"}, 0, {"in/", "in/a.txt", "in/sub/", "in/sub/b.txt"}, ""},
        {{"--config", work / "damaged.xml"}, 0, {"in/", "in/a.txt", "in/sub/", "in/sub/b.txt"},
         "is not a readable XML document"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempDir out;
        std::vector<std::string> args{"-d", out.path(), "--overwrite=always"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(work / "in");
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(treeOf(out.path()), c.output);
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    expectUnchanged(user, userFile);
    expectUnchanged(named, work / "named.xml");
    expectUnchanged(damaged, work / "damaged.xml");
    EXPECT_EQ(treeOf(home.path()), homeBefore);
    EXPECT_FALSE(exists(work / "damaged.xml.bad"));

    // Without any settings file, none is created.
    fs::remove_all(home / ".quarvel");
    EXPECT_EQ(extract({zip}).status, 0);
    EXPECT_EQ(cli({"-d", dest.path(), zip}).status, 0);
    EXPECT_TRUE(treeOf(home.path()).empty());
}

// Relative names given on the command line find their files, whichever back
// end reads them.
TEST_F(CliTest, RelativeNamesSurviveTheJob)
{
    writeFile(work / "src/a.txt", "alpha");
    writeFile(work / "src/b.txt", "beta");
    run(work / "src", "tar -czf ../first.tar.gz a.txt && zip -q -P secret ../second.zip b.txt && mkdir ../out");
    writeFile(work / "pw.txt", "secret\n");
    const Outcome r = cli({"--no-config", "-d", "out", "--password-file", "pw.txt", "first.tar.gz", "second.zip"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(work / "out/a.txt"), "alpha");
    EXPECT_EQ(readFile(work / "out/b.txt"), "beta");
}
} // namespace
