// ZIP extraction: layout, names, damaged archives and paths that must not leave the destination.
#include <algorithm>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "engine/zip/ZipDirectory.h"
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
    // The Unicode path counts only when its checksum is that of the name stored beside it.
    const auto unicodePath = [](const std::string& forName) {
        return "b'\\x75\\x70' + (5 + len('uñ.txt'.encode())).to_bytes(2, 'little') + b'\\x01' + "
               "__import__('zlib').crc32(" + forName + ").to_bytes(4, 'little') + 'uñ.txt'.encode()";
    };
    craftZip(src / "unicode.zip", {{"b'u?.txt'", "u"}}, 0, unicodePath("b'u?.txt'"));
    craftZip(src / "stale.zip", {{"b'renamed.txt'", "r"}}, 0, unicodePath("b'original.txt'"));
    // Windows tools that write '\\' between folders.
    craftZip(src / "windows.zip", {{"b'win\\\\sub\\\\w.txt'", "w"}});

    EXPECT_EQ(runJob(listOf({src / "infozip.zip", src / "flagged.zip", src / "cp437.zip", src / "unicode.zip",
                             src / "stale.zip", src / "windows.zip"})),
              0);
    EXPECT_EQ(readFile(out / "été.txt"), "utf8");
    EXPECT_EQ(readFile(out / "flagged-ü.txt"), "f");
    EXPECT_EQ(readFile(out / "café.txt"), "c");
    EXPECT_EQ(readFile(out / "uñ.txt"), "u");
    EXPECT_EQ(readFile(out / "renamed.txt"), "r");
    EXPECT_EQ(readFile(out / "win/sub/w.txt"), "w");
}

TEST_F(JobTest, ZipNamesFlaggedWronglyAreStillWritten)
{
    // Flagged as UTF-8 but not UTF-8: read as code page 437, never dropped;
    // "./" names the destination itself (nothing to write, nothing to tell).
    craftZip(src / "odd.zip", {{"b'bad\\xff.txt'", "x"}, {"b'good.txt'", "g"}}, 0x800);
    craftZip(src / "dot.zip", {{"b'./'", ""}, {"b'fine.txt'", "f"}});
    EXPECT_EQ(runJob(listOf({src / "odd.zip", src / "dot.zip"})), 0);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"bad\u00a0.txt", "fine.txt", "good.txt"}));
    EXPECT_EQ(sink.logLines(), std::vector<wxString>{});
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
    request.destination = out.path();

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

    // Its folder entry and its file: each refused, told and counted.
    EXPECT_EQ(runJob(listOf({zip})), 2);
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

// An end record that lies about the directory (its counts, its size, its
// offset, a ZIP64 locator leading nowhere, no entry where the file holds
// data): 7z finds the damage, and so does the job, by its own reading of the
// list or by libzip's (the count of entries on this disk only libzip reads). The archive fails with a
// line naming it and stays; no entry is silently left out.
TEST_F(JobTest, ZipWhoseEndRecordLiesFailsAndIsKept)
{
    TempDir stage;
    run(stage.path(), "mkdir d && for i in 1 2 3; do head -c 20000 /dev/urandom > d/f$i.bin; done && "
                      "zip -qr whole.zip d && zip -q -fz zip64.zip d/f1.bin d/f2.bin");
    writeFile(stage / "lie.py", R"(import sys
whole = open('whole.zip', 'rb').read()
end = whole.rfind(b'PK\x05\x06')
def lie(name, blob, at, change):
    d = bytearray(blob)
    for i, c in zip(at, change):
        d[i] ^= c
    open(sys.argv[1] + '/' + name, 'wb').write(d)
lie('count.zip', whole, [end + 10], [1])
lie('disk-count.zip', whole, [end + 8], [1])
lie('both-counts.zip', whole, [end + 8, end + 10], [2, 2])
lie('size.zip', whole, [end + 12], [1])
lie('offset.zip', whole, [end + 16], [4])
d = bytearray(whole)
d[end + 8:end + 20] = bytes(12)
open(sys.argv[1] + '/no-entry.zip', 'wb').write(d)
zip64 = open('zip64.zip', 'rb').read()
locator = zip64.rfind(b'PK\x05\x06') - 20
assert zip64[locator:locator + 4] == b'PK\x06\x07'
lie('locator.zip', zip64, [locator + 8], [0x10])
)");
    run(stage.path(), "python3 lie.py '" + src.path() + "'");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const char* name :
         {"count.zip", "disk-count.zip", "both-counts.zip", "size.zip", "offset.zip", "no-entry.zip", "locator.zip"})
    {
        SCOPED_TRACE(name);
        EXPECT_NE(std::system(("7z t '" + src / name + "' >/dev/null 2>&1").c_str()), 0) << "7z finds no damage";
        TempDir dest;
        request.destination = dest.path();
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / name})), 1);
        EXPECT_TRUE(exists(src / name));
        const auto lines = sink.logLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const wxString& line) {
            return line.Contains(wxString(src / name));
        }));
    }
}

// A folder by its MS-DOS or Unix attributes that holds data is a file, as
// unzip writes it; a name ending in '/' with data cannot be both, and fails.
// Old tools wrote entries of 4 GiB and more without 64-bit sizes: the list
// keeps the size less 4 GiB. unzip and bsdtar read such an entry whole.
TEST_F(JobTest, ZipEntriesOver4GiBWithout64BitSizesAreReadWhole)
{
    writeFile(src / "make.py", R"(
import struct, zlib
piece = 1 << 20
count = 4097  # 4 GiB and 1 MiB of zeros, deflated in blocks that each stand alone
packer = zlib.compressobj(1, zlib.DEFLATED, -15)
block = packer.compress(bytes(piece)) + packer.flush(zlib.Z_FULL_FLUSH)
data = block * count + packer.flush(zlib.Z_FINISH)
crc = 0
for _ in range(count):
    crc = zlib.crc32(bytes(piece), crc)
size = (count * piece) & 0xFFFFFFFF
name = b'big.bin'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(data), size, len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(data), size, len(name),
                      0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
open('big.zip', 'wb').write(local + data + central + end)
)");
    run(src.path(), "python3 make.py && unzip -tqq big.zip");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({src / "big.zip"})), 0);
    struct stat st;
    ASSERT_EQ(stat((out / "big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t(4) << 30) + (1 << 20));
    EXPECT_FALSE(exists(src / "big.zip"));
    ::unlink((out / "big.bin").c_str());
}

TEST_F(JobTest, ZipFolderEntriesThatHoldData)
{
    writeFile(src / "make.py",
              "import zipfile\n"
              "def info(name, system, attributes):\n"
              "    i = zipfile.ZipInfo(name); i.create_system = system; i.external_attr = attributes; return i\n"
              "with zipfile.ZipFile('folders.zip', 'w') as z:\n"
              "    z.writestr(info('dos-folder', 0, 0x10), b'dos data')\n"
              "    z.writestr(info('unix-folder', 3, 0o40755 << 16), b'unix data')\n"
              "    z.writestr(info('empty-folder', 0, 0x10), b'')\n"
              "with zipfile.ZipFile('named.zip', 'w') as z:\n"
              "    z.writestr(info('named/', 3, 0o40755 << 16), b'lost?')\n"
              "    z.writestr(info('after.txt', 3, 0o100644 << 16), b'after')\n");
    run(src.path(), "python3 make.py");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({src / "folders.zip"})), 0);
    EXPECT_EQ(readFile(out / "dos-folder"), "dos data");
    EXPECT_EQ(readFile(out / "unix-folder"), "unix data");
    EXPECT_EQ(treeOf(out / "empty-folder"), std::vector<std::string>{});
    EXPECT_FALSE(exists(src / "folders.zip"));

    EXPECT_EQ(runJob(listOf({src / "named.zip"})), 1);
    EXPECT_FALSE(exists(out / "named"));
    EXPECT_EQ(readFile(out / "after.txt"), "after");
    EXPECT_TRUE(exists(src / "named.zip"));
}

// An entry that cannot be written where it goes (through a link the archive
// made itself, a name too long for the file system) is refused and counted;
// the entries after it come out.
TEST_F(JobTest, ZipEntriesThatCannotBeWrittenDoNotStopTheArchive)
{
    const std::string longName(300, 'n');
    writeFile(src / "make.py",
              "import zipfile\n"
              "def info(name, mode):\n"
              "    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = mode << 16; return i\n"
              "with zipfile.ZipFile('through.zip', 'w') as z:\n"
              "    z.writestr(info('sub/', 0o40755), b'')\n"
              "    z.writestr(info('lnk', 0o120777), b'sub')\n"
              "    z.writestr(info('lnk/via-link.txt', 0o100644), b'x')\n"
              "    z.writestr(info('" + longName + ".txt', 0o100644), b'y')\n"
              "    z.writestr(info('d/" + longName + "/in.txt', 0o100644), b'z')\n"
              "    z.writestr(info('after.txt', 0o100644), b'after')\n");
    run(src.path(), "python3 make.py");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({src / "through.zip"})), 3);
    EXPECT_EQ(readFile(out / "after.txt"), "after");
    EXPECT_FALSE(exists(out / "sub/via-link.txt"));
    EXPECT_TRUE(exists(src / "through.zip"));
}

// A folder entry where a file of the same name stands (here one the archive
// wrote just before) replaces it as a file would: asked about, as bsdtar
// replaces it. Kept, the entries inside the folder cannot be written.
TEST_F(JobTest, ZipFolderEntryAfterAFileOfTheSameName)
{
    run(src.path(), "python3 -c \"import zipfile; z = zipfile.ZipFile('same.zip', 'w'); z.writestr('x', 'file'); "
                    "z.writestr('x/', ''); z.writestr('x/in.txt', 'in'); z.close()\"");
    const std::string archive = src / "same.zip";
    for (const OverwriteAnswer answer : {OverwriteAnswer::Replace, OverwriteAnswer::Skip})
    {
        TempDir dest;
        request.destination = dest.path();
        sink.events.clear();
        sink.overwriteQuestions.clear();
        sink.overwriteAnswer = answer;
        const bool replace = answer == OverwriteAnswer::Replace;
        EXPECT_EQ(runJob(listOf({archive})), replace ? 0 : 2) << "kept: the folder entry and the file in it fail";
        ASSERT_EQ(sink.overwriteQuestions.size(), 1u);
        EXPECT_EQ(sink.overwriteQuestions[0].path, wxString(dest / "x"));
        if (replace)
            EXPECT_EQ(readFile(dest / "x/in.txt"), "in");
        else
            EXPECT_EQ(readFile(dest / "x"), "file");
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

// Types and times come from the entry list as the archive's maker wrote them:
// Unix links, MS-DOS folders without a trailing slash, times in UTC or local time.
TEST_F(JobTest, ZipEntriesKeepTheirTypesAndTimes)
{
    writeFile(src / "make.py",
              "import zipfile, time\n"
              "def info(name, system, attributes):\n"
              "    i = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6)); i.create_system = system\n"
              "    i.external_attr = attributes; return i\n"
              "with zipfile.ZipFile('kinds.zip', 'w') as z:\n"
              "    z.writestr(info('Folder', 0, 0x10), b'')\n"
              "    z.writestr(info('Folder/inner.txt', 0, 0x20), b'inner')\n"
              "    z.writestr(info('target.txt', 3, 0o100644 << 16), b'target')\n"
              "    z.writestr(info('link', 3, 0o120777 << 16), b'target.txt')\n"
              "    z.writestr(info('Folder/up', 3, 0o120777 << 16), b'../target.txt')\n"
              "    z.writestr(info('out', 3, 0o120777 << 16), b'../../etc/passwd')\n");
    run(src.path(), "python3 make.py");
    writeFile(src / "stage/utc.txt", "utc");
    for (const char* name : {"run.sh", "setid", "private"})
        writeFile(src / (std::string("stage/") + name), "#!/bin/sh\n");
    run(src / "stage", "touch -d '2010-06-07 08:09:10 UTC' utc.txt && chmod 755 run.sh && chmod 6755 setid && "
                       "chmod 600 private && zip -q ../times.zip utc.txt run.sh setid private");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;

    EXPECT_EQ(runJob(listOf({src / "kinds.zip", src / "times.zip"})), 1) << "the link leading out";
    EXPECT_EQ(readFile(out / "Folder/inner.txt"), "inner");
    EXPECT_EQ(readFile(out / "link"), "target");
    EXPECT_EQ(readFile(out / "Folder/up"), "target");
    struct stat st;
    ASSERT_EQ(lstat((out / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(exists(out / "out")) << "refused";
    EXPECT_TRUE(exists(src / "kinds.zip"));

    struct tm local = {};
    local.tm_year = 101, local.tm_mon = 1, local.tm_mday = 3, local.tm_hour = 4, local.tm_min = 5, local.tm_sec = 6;
    local.tm_isdst = -1;
    const time_t dosTime = mktime(&local);
    for (const char* name : {"Folder", "Folder/inner.txt", "link"})
    {
        ASSERT_EQ(lstat((out / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtime, dosTime) << name;
    }
    ASSERT_EQ(stat((out / "utc.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1275898150) << "the UTC time Info-ZIP stores beside the local one";
    // Modes from Unix, less the set-id bits; an entry from MS-DOS gets the default.
    const mode_t mask = umask(0);
    umask(mask);
    for (const auto& [name, mode] : std::vector<std::pair<const char*, mode_t>>{
             {"run.sh", 0755}, {"setid", 0755}, {"private", 0600}, {"Folder/inner.txt", 0666 & ~mask}})
    {
        ASSERT_EQ(stat((out / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
}

// Other methods than our reader's (bzip2, LZMA, PPMd) go to libarchive, and
// entries streamed with 64-bit sizes are read by our own; an archive cut short
// gives what is left and still counts as failed.
TEST_F(JobTest, ZipArchivesOurReaderDoesNotUnpackGoToLibarchive)
{
    TempDir stage;
    writeFile(stage / "text.txt", std::string(50000, 'a') + "end");
    run(stage.path(), "head -c 100000 /dev/urandom > noise.bin");
    writeFile(stage / "make.py",
              "import zipfile, io\n"
              "for method, name in ((zipfile.ZIP_BZIP2, 'bzip2'), (zipfile.ZIP_LZMA, 'lzma')):\n"
              "    with zipfile.ZipFile(name + '.zip', 'w', method) as z:\n"
              "        z.write('text.txt'); z.write('noise.bin')\n"
              "class Stream(io.RawIOBase):\n"
              "    def __init__(self, f): self.f = f\n"
              "    def writable(self): return True\n"
              "    def write(self, b): return self.f.write(b)\n"
              "with open('streamed64.zip', 'wb') as f, zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    for name in ('text.txt', 'noise.bin'):\n"
              "        with z.open(name, 'w', force_zip64=True) as e: e.write(open(name, 'rb').read())\n");
    run(stage.path(), "python3 make.py && 7z a -bd -tzip -mm=PPMd ppmd.zip text.txt noise.bin && "
                      "zip -q -Z bzip2 infozip-bzip2.zip text.txt noise.bin && mv *.zip '" + src.path() + "'");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const char* name : {"bzip2.zip", "lzma.zip", "streamed64.zip", "ppmd.zip", "infozip-bzip2.zip"})
    {
        TempDir dest;
        request.destination = dest.path();
        EXPECT_EQ(runJob(listOf({src / name})), 0) << name;
        EXPECT_TRUE(readFile(dest / "text.txt") == readFile(stage / "text.txt")) << name;
        EXPECT_TRUE(readFile(dest / "noise.bin") == readFile(stage / "noise.bin")) << name;
        EXPECT_FALSE(exists(src / name)) << name;
    }

    // Cut inside its list of entries.
    run(stage.path(), "zip -q -0 whole.zip text.txt noise.bin");
    const std::string whole = readFile(stage / "whole.zip");
    writeFile(src / "cut.zip", whole.substr(0, whole.size() - 60));
    request.destination = out.path();
    sink.events.clear();
    EXPECT_EQ(runJob(listOf({src / "cut.zip"})), 1);
    EXPECT_TRUE(readFile(out / "text.txt") == readFile(stage / "text.txt"));
    EXPECT_TRUE(exists(src / "cut.zip"));
    EXPECT_EQ(sink.logLines().back(), "The zip archive '" + wxString(src / "cut.zip") +
                                          "' is damaged or truncated: its list of entries is missing");
}

namespace
{
// Files 7z packs with Deflate64, each for a part of the decoder: text longer
// than the window (matches up to 64 KiB back, dynamic blocks), a random block
// repeated (far matches; stored blocks where it first comes) and a long run of
// zeros. Made from a fixed seed, so that damage at a given place does the same each run.
NamedContents deflate64Files()
{
    std::string text;
    for (unsigned i = 0; text.size() < (3u << 19); ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the text, word " + std::to_string(i % 97) + "\n";
    std::string block(40000, '\0');
    uint32_t state = 12345;
    for (char& c : block)
        c = static_cast<char>((state = state * 1103515245 + 12345) >> 23);
    std::string repeated;
    for (int i = 0; i < 6; ++i)
        repeated += block + std::string(100, char('a' + i));
    return {{"a.txt", text}, {"b.bin", repeated}, {"c.bin", std::string(1 << 20, '\0')}, {"d.txt", ""}};
}

// The archive 7z writes with Deflate64 from `files`, in the order given.
std::string deflate64Zip(const std::string& path, const NamedContents& files)
{
    TempDir stage;
    std::string names;
    for (const auto& [name, content] : files)
    {
        writeFile(stage / name, content);
        names += " '" + name + "'";
    }
    run(stage.path(), "7z a -bd -bso0 -tzip -mm=Deflate64 -mx=9 '" + path + "'" + names);
    // 7z stores what it cannot make smaller: every entry with data here must be Deflate64.
    run(stage.path(), "python3 -c \"import sys, zipfile; sys.exit(any(i.file_size and i.compress_type != 9 "
                      "for i in zipfile.ZipFile('" + path + "').infolist()))\"");
    return path;
}
} // namespace

TEST_F(JobTest, ZipDeflate64EntriesComeOutByteForByte)
{
    const NamedContents files = deflate64Files();
    const std::string zip = deflate64Zip(src / "d64.zip", files);
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({zip})), 0);
    for (const auto& [name, content] : files)
        EXPECT_TRUE(exists(out / name) && readFile(out / name) == content) << name;
    EXPECT_FALSE(exists(zip));
}

// Deflate64 data damaged in its middle: one line naming the archive and the
// entry, nothing of that entry written, the entries after it come out, and the
// archive fails and stays.
TEST_F(JobTest, DamagedDeflate64DataFailsOnlyItsEntry)
{
    NamedContents files = deflate64Files();
    files[0].first = "b.txt";
    files[1].first = "a.bin";
    std::swap(files[0], files[1]);  // the large text in the middle of the archive
    const std::string zip = deflate64Zip(src / "d64.zip", files);
    std::string blob = readFile(zip);
    for (size_t i = 0; i < 4; ++i)
        blob[blob.size() / 2 + i] ^= 0x5A;
    writeFile(zip, blob);
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({zip})), 1);
    EXPECT_TRUE(exists(zip));
    EXPECT_FALSE(exists(out / "b.txt"));
    for (const char* name : {"a.bin", "c.bin", "d.txt"})
    {
        const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; });
        EXPECT_TRUE(exists(out / name) && readFile(out / name) == file->second) << name;
    }
    const auto lines = sink.logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const wxString& line) {
                  return line.StartsWith("Error when dealing with " + wxString(zip) + ": ") && line.Contains("'b.txt'");
              }),
              1)
        << ::testing::PrintToString(lines);
}

// Bytes after the end of an entry's compressed stream, inside the size the
// list gives it, are damage (7z and bsdtar find it too), for both methods.
TEST_F(JobTest, ZipEntriesWithDataAfterTheirStreamFail)
{
    // A stream without matches of 258 bytes reads the same as deflate and as Deflate64.
    writeFile(src / "make.py", R"(
import struct, zlib
data = ''.join('%d,' % (i * 7919 % 10007) for i in range(3000)).encode()
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
stream = packer.compress(data) + packer.flush()
crc = zlib.crc32(data)
for method, name in ((8, 'deflate'), (9, 'deflate64')):
    for tail, suffix in ((b'', ''), (b'JUNK', '-tail')):
        packed = stream + tail
        entry = b'n.txt'
        local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 21, 0, method, 0, 0x21, crc, len(packed), len(data),
                            len(entry), 0) + entry
        central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 21, 21, 0, method, 0, 0x21, crc, len(packed),
                              len(data), len(entry), 0, 0, 0, 0, 0, 0) + entry
        end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(packed), 0)
        open(name + suffix + '.zip', 'wb').write(local + packed + central + end)
open('n.txt', 'wb').write(data)
)");
    run(src.path(), "python3 make.py && 7z t deflate64.zip >/dev/null");
    for (const char* name : {"deflate", "deflate64"})
    {
        SCOPED_TRACE(name);
        TempDir whole, tailed;
        request.destination = whole.path();
        EXPECT_EQ(runJob(listOf({src / name + ".zip"})), 0);
        EXPECT_EQ(readFile(whole / "n.txt"), readFile(src / "n.txt"));
        const std::string tail = src / name + "-tail.zip";
        request.destination = tailed.path();
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({tail})), 1);
        EXPECT_FALSE(exists(tailed / "n.txt"));
        EXPECT_EQ(sink.logLines(), std::vector<wxString>{"Error when dealing with " + wxString(tail) +
                                                         ": Can not read zip entry 'n.txt': the compressed data goes "
                                                         "on after its end"});
    }
}

namespace
{
// Files of the sizes where a deflate decoder changes its path: empty, one
// byte, around the 32 KiB window and the 256 KiB buffers, and megabytes of
// text with runs of random bytes (long matches, literals, stored blocks).
const char* const MakeDeflateCorpus = R"(
import random, sys
random.seed(7)
words = [b'alpha', b'beta', b'gamma', b'delta', b'\n', b'  ', b'0123', b'{}']
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words) if random.random() < 0.97 else random.randbytes(random.randint(1, 300))
    return bytes(out[:n])
sizes = {'empty': 0, 'one': 1, 'window': 32768, 'window1': 32769, 'buffer': 262145, 'text': 3 << 20}
for name, size in sizes.items():
    open(sys.argv[1] + '/' + name, 'wb').write(text(size))
open(sys.argv[1] + '/random', 'wb').write(random.randbytes(700000))
)";
} // namespace

// Deflate as zip writes it at every level, and as 7z writes it (zlib reads
// it, in blocks of other sizes and layouts): each entry as unzip writes it.
TEST_F(JobTest, ZipDeflateOfEveryLevelAndWriterComesOutAsUnzipWritesIt)
{
    TempDir stage, expected;
    writeFile(stage / "make.py", MakeDeflateCorpus);
    run(stage.path(), "mkdir c && python3 make.py c");
    std::vector<std::string> commands;
    for (int level = 0; level <= 9; ++level)
        commands.push_back("zip -q -r -" + std::to_string(level));
    for (const char* level : {"1", "5", "9"})
        commands.push_back(std::string("7z a -bd -bso0 -tzip -mm=Deflate -mx=") + level);
    for (size_t i = 0; i < commands.size(); ++i)
    {
        SCOPED_TRACE(commands[i]);
        const std::string zip = src / ("w" + std::to_string(i) + ".zip");
        run(stage / "c", commands[i] + " '" + zip + "' .");
        TempDir mine, theirs;
        run("/", "unzip -q '" + zip + "' -d '" + theirs.path() + "'");
        request.destination = mine.path();
        EXPECT_EQ(runJob(listOf({zip})), 0);
        const std::vector<std::string> names = treeOf(theirs.path());
        EXPECT_EQ(treeOf(mine.path()), names);
        for (const std::string& name : names)
            EXPECT_TRUE(readFile(mine / name) == readFile(theirs / name)) << name;
    }
}

// A deflate stream cut short, and one with a bit flipped in its middle: the
// entry fails with the archive, which stays; the entries beside it come out.
TEST_F(JobTest, DamagedDeflateEntriesFailAndTheArchiveStays)
{
    TempDir stage;
    writeFile(stage / "make.py", MakeDeflateCorpus);
    run(stage.path(), "mkdir c && python3 make.py c && cd c && zip -q -6 ../whole.zip one text window");
    writeFile(stage / "damage.py", R"(
import struct, sys
blob = bytearray(open(sys.argv[1], 'rb').read())
at = blob.find(b'PK\x03\x04')
while blob[at + 30:at + 34] != b'text':
    at = blob.find(b'PK\x03\x04', at + 4)
packed = struct.unpack_from('<I', blob, at + 18)[0]
data = at + 30 + struct.unpack_from('<H', blob, at + 26)[0] + struct.unpack_from('<H', blob, at + 28)[0]
flipped = bytearray(blob)
flipped[data + packed // 2] ^= 0x10
open('flipped.zip', 'wb').write(flipped)
# Cut: the local header and the list give the entry a third fewer compressed bytes.
cut = packed * 2 // 3
gone = packed - cut
del blob[data + cut:data + packed]
struct.pack_into('<I', blob, at + 18, cut)
end = blob.rfind(b'PK\x05\x06')
central = struct.unpack_from('<I', blob, end + 16)[0] - gone
struct.pack_into('<I', blob, end + 16, central)
while blob[central:central + 4] == b'PK\x01\x02':
    length = sum(struct.unpack_from('<HHH', blob, central + 28))
    if blob[central + 46:central + 50] == b'text':
        struct.pack_into('<I', blob, central + 20, cut)
    offset = struct.unpack_from('<I', blob, central + 42)[0]
    if offset > at:
        struct.pack_into('<I', blob, central + 42, offset - gone)
    central += 46 + length
open('cut.zip', 'wb').write(blob)
)");
    run(stage.path(), "python3 damage.py whole.zip && cp cut.zip flipped.zip '" + src.path() + "'");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const char* name : {"cut.zip", "flipped.zip"})
    {
        SCOPED_TRACE(name);
        TempDir dest;
        request.destination = dest.path();
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / name})), 1);
        EXPECT_TRUE(exists(src / name));
        EXPECT_FALSE(exists(dest / "text"));
        EXPECT_EQ(readFile(dest / "one"), readFile(stage / "c/one"));
        EXPECT_EQ(readFile(dest / "window"), readFile(stage / "c/window"));
        const auto lines = sink.logLines();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].Contains("'text'")) << lines[0];
    }
}

// libzip's second reading takes a long list in slices, each under end records
// of the engine's making: every slice is compared, with data put before the
// archive too, and a sound archive still comes out whole.
TEST_F(JobTest, ZipListsLongerThanOneSliceAreReadTwiceInFull)
{
    const size_t count = ZipLayout::SliceEntries + 4000;
    // stub.zip: a self-extractor's program before the archive, whose offsets count from the file's start.
    writeFile(src / "make.py", R"(import sys, zipfile
open(sys.argv[1] + '/stub.zip', 'wb').write(b'#!/bin/sh\nexit 0\n' * 64)
for name, mode in (('plain.zip', 'w'), ('stub.zip', 'a')):
    with zipfile.ZipFile(sys.argv[1] + '/' + name, mode) as z:
        for i in range()" + std::to_string(count) + R"():
            z.writestr('d%02d/f%06d' % (i // 1000 % 100, i), b'x' * (i % 3))
)");
    run(src.path(), "python3 make.py .");
    for (const char* name : {"plain.zip", "stub.zip"})
    {
        SCOPED_TRACE(name);
        ZipDirectory entries;
        ZipLayout layout;
        wxString problem;
        ASSERT_EQ(readZipDirectory(src / name, entries, layout, problem), ZipDirectoryRead::Read) << problem;
        ASSERT_EQ(entries.size(), count);
        EXPECT_EQ(ZipDirectoryCheck(src / name, entries, layout).verdict(), "");
        // Entries the engine read otherwise than libzip, in the first slice, the second and at the very end.
        for (const size_t changed : {size_t{0}, ZipLayout::SliceEntries + 17, count - 1})
        {
            SCOPED_TRACE(changed);
            ZipDirectory other = entries;
            other[changed].crc ^= 1;
            EXPECT_EQ(ZipDirectoryCheck(src / name, other, layout).verdict(), "its list of entries can be read in two ways");
        }
    }
    EXPECT_EQ(runJob(listOf({src / "stub.zip"})), 0);
    size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(out.path()))
        files += item.is_regular_file();
    EXPECT_EQ(files, count);
    EXPECT_EQ(readFile(out / "d69/f069002"), "xx");
}
