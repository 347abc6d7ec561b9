// ZIP extraction: layout, names, damaged archives and paths that must not leave the destination.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace
{
// Writes a zip with Python, whose entries are (raw name bytes as a Python
// literal, content); `flags` is ORed into each header's general purpose flags
// and `extra` (a Python bytes literal) becomes each entry's extra field.
// Names are written through same-length placeholders and patched afterwards,
// so that any byte sequence can be a name.
std::string craftZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     int flags = 0, const std::string& extra = "b''")
{
    std::string script = "import zipfile\n"
                         "entries = [";
    for (const auto& [name, content] : entries)
        script += "(" + name + ", b'" + content + "'),";
    script += "]\n"
              "data = {}\n"
              "with zipfile.ZipFile('" + path + "', 'w') as z:\n"
              "    for i, (raw, content) in enumerate(entries):\n"
              "        placeholder = (('P%d_' % i).encode() * len(raw))[:len(raw)]\n"
              "        info = zipfile.ZipInfo(placeholder.decode())\n"
              "        info.extra = " + extra + "\n"
              "        z.writestr(info, content)\n"
              "        data[placeholder] = raw\n"
              "blob = open('" + path + "', 'rb').read()\n"
              "for placeholder, raw in data.items():\n"
              "    blob = blob.replace(placeholder, raw)\n"
              "blob = bytearray(blob)\n"
              "for signature, offset in ((b'PK\\x03\\x04', 6), (b'PK\\x01\\x02', 8)):\n"
              "    at = blob.find(signature)\n"
              "    while at >= 0:\n"
              "        blob[at + offset] |= " + std::to_string(flags & 0xff) + "\n"
              "        blob[at + offset + 1] |= " + std::to_string(flags >> 8) + "\n"
              "        at = blob.find(signature, at + 4)\n"
              "open('" + path + "', 'wb').write(blob)\n";
    writeFile(path + ".py", script);
    run("/", "python3 '" + path + ".py'");
    return path;
}
} // namespace

TEST_F(JobTest, ZipWithDirectoryEntriesAndWithout)
{
    const std::string withDirs = makeZip(src / "withdirs.zip", {{"d/e/f.txt", "f"}, {"empty/", ""}});
    const std::string noDirs = makeZip(src / "nodirs.zip", {{"x/y/z.txt", "z"}}, "-D");
    EXPECT_EQ(runJob(listOf({withDirs, noDirs})), 0);
    EXPECT_EQ(treeOf(out.path()),
              (std::vector<std::string>{"d/", "d/e/", "d/e/f.txt", "empty/", "x/", "x/y/", "x/y/z.txt"}));
    EXPECT_EQ(readFile(out / "x/y/z.txt"), "z");
}

TEST_F(JobTest, ZipEmptyAndLargeEntriesComeOutByteForByte)
{
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string zip = makeZip(src / "a.zip", {{"empty.txt", ""}, {"large.bin", large}});
    EXPECT_EQ(runJob(listOf({zip})), 0);
    EXPECT_TRUE(exists(out / "empty.txt"));
    EXPECT_EQ(readFile(out / "empty.txt"), "");
    EXPECT_EQ(readFile(out / "large.bin"), large);
}

TEST_F(JobTest, ZipNamesAreDecodedAsLinuxReadersDo)
{
    // Info-ZIP on Linux: UTF-8 without the UTF-8 flag.
    writeFile(src / "stage/été.txt", "utf8");
    run(src / "stage", "LC_ALL=C.UTF-8 zip -q ../infozip.zip été.txt");
    // Flagged UTF-8, CP437 bytes, and a CP437 header name with a Unicode path extra field.
    craftZip(src / "flagged.zip", {{"'flagged-ü.txt'.encode()", "f"}}, 0x800);
    craftZip(src / "cp437.zip", {{"b'caf\\x82.txt'", "c"}});
    craftZip(src / "unicode.zip", {{"b'u?.txt'", "u"}},
             0, "b'\\x75\\x70' + (5 + len('uñ.txt'.encode())).to_bytes(2, 'little') + b'\\x01\\0\\0\\0\\0' + 'uñ.txt'.encode()");

    EXPECT_EQ(runJob(listOf({src / "infozip.zip", src / "flagged.zip", src / "cp437.zip", src / "unicode.zip"})), 0);
    EXPECT_EQ(readFile(out / "été.txt"), "utf8");
    EXPECT_EQ(readFile(out / "flagged-ü.txt"), "f");
    EXPECT_EQ(readFile(out / "café.txt"), "c");
    EXPECT_EQ(readFile(out / "uñ.txt"), "u");
}

TEST_F(JobTest, ZipEntriesWithoutUsableNamesAreSkippedWithALine)
{
    // Flagged as UTF-8 but not UTF-8 (told), and "./", the destination itself (nothing to tell).
    craftZip(src / "odd.zip", {{"b'bad\\xff.txt'", "x"}, {"b'good.txt'", "g"}}, 0x800);
    craftZip(src / "dot.zip", {{"b'./'", ""}, {"b'fine.txt'", "f"}});
    EXPECT_EQ(runJob(listOf({src / "odd.zip", src / "dot.zip"})), 0);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"fine.txt", "good.txt"}));
    const auto lines = sink.logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const wxString& l) { return l.StartsWith("Skipped entry"); }), 1);
}

TEST_F(JobTest, ZipPathsThatLeaveTheDestinationAreRefused)
{
    TempDir outside;
    const std::string escape = outside.path().substr(1);  // relative form of an absolute path
    craftZip(src / "evil.zip", {{"b'../evil1.txt'", "x"},
                                {"b'/" + outside.path() + "evil2.txt'", "x"},
                                {"b'a/../../evil3.txt'", "x"},
                                {"b'fine.txt'", "ok"}});
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    TempDir parentCheck;
    cfg.currentOutputDir = out.path();

    EXPECT_EQ(runJob(listOf({src / "evil.zip"})), 3);
    EXPECT_TRUE(treeOf(outside.path()).empty());
    EXPECT_FALSE(exists(out / "../evil1.txt"));
    EXPECT_FALSE(exists(out / "../evil3.txt"));
    EXPECT_EQ(readFile(out / "fine.txt"), "ok") << "the rest of the archive is still extracted";
    EXPECT_TRUE(exists(src / "evil.zip")) << "an archive with refused entries is not deleted";
    const auto lines = sink.logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const wxString& l) { return l.StartsWith("Refused entry"); }), 3);
}

TEST_F(JobTest, ZipNeverWritesThroughSymbolicLinks)
{
    TempDir outside;
    writeFile(outside / "target.txt", "precious");
    run(out.path(), "ln -s '" + outside.path() + "' linkdir && ln -s '" + outside.path() + "target.txt' link.txt");
    const std::string zip = makeZip(src / "a.zip", {{"linkdir/evil.txt", "x"}});
    const std::string zip2 = makeZip(src / "b.zip", {{"link.txt", "replaced"}});
    cfg.WarnIfFileExists = false;

    EXPECT_EQ(runJob(listOf({zip})), 1);
    EXPECT_FALSE(exists(outside / "evil.txt"));
    EXPECT_EQ(runJob(listOf({zip2})), 0);
    EXPECT_EQ(readFile(outside / "target.txt"), "precious");
    EXPECT_EQ(readFile(out / "link.txt"), "replaced") << "the link itself is replaced by the file";
}

TEST_F(JobTest, DamagedZipArchivesFailAndAreKept)
{
    std::string data(200000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7919 % 251);
    const std::string whole = makeZip(src / "whole.zip", {{"a.bin", data}, {"b.bin", data}, {"c.bin", data}});
    const std::string blob = readFile(whole);
    writeFile(src / "truncated.zip", blob.substr(0, blob.size() / 2));
    std::string flipped = blob;
    flipped[blob.size() / 6] ^= 0x55;
    writeFile(src / "flipped.zip", flipped);
    writeFile(src / "notazip.zip", "just some text, not a zip archive at all");

    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const char* name : {"truncated.zip", "flipped.zip", "notazip.zip"})
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / name})), 1) << name;
        EXPECT_TRUE(exists(src / name)) << name;
        EXPECT_FALSE(sink.logLines().empty()) << name;
    }
}

TEST_F(JobTest, ZipNeverOverwritesTheArchiveBeingRead)
{
    TempDir stage;
    makeZip(stage / "x/a.zip", {{"inner.txt", "i"}});
    makeZip(stage / "y/a.zip", {{"a.zip", readFile(stage / "x/a.zip")}});  // a.zip holding a.zip
    const std::string outer = makeZip(src / "outer.zip", {{"a.zip", readFile(stage / "y/a.zip")}});
    cfg.WarnIfFileExists = false;

    EXPECT_EQ(runJob(listOf({outer})), 1);
    EXPECT_EQ(readFile(out / "a.zip"), readFile(stage / "y/a.zip")) << "the archive being read is left intact";
    const auto lines = sink.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const wxString& l) { return l.Contains("being read"); }));
}
