// Extraction through libarchive: every format it is chosen for, plain compressed files, encryption, escapes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace
{
struct FormatCase
{
    const char* archive;
    const char* command;  // run in a stage holding dir/a.txt and b.txt; writes ../<archive>
};

class LibarchiveFormats : public JobTest, public ::testing::WithParamInterface<FormatCase>
{
};

std::string testName(const ::testing::TestParamInfo<FormatCase>& info)
{
    std::string name = info.param.archive;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}
} // namespace

TEST_P(LibarchiveFormats, UnpacksTheTree)
{
    const FormatCase& c = GetParam();
    TempDir stage;
    writeFile(stage / "dir/a.txt", "alpha");
    writeFile(stage / "b.txt", "beta");
    run(stage.path(), c.command);
    run(stage.path(), std::string("mv ../") + c.archive + " '" + src.path() + "'");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;

    EXPECT_EQ(runJob(listOf({src / c.archive})), 0);
    EXPECT_EQ(readFile(out / "dir/a.txt"), "alpha");
    EXPECT_EQ(readFile(out / "b.txt"), "beta");
    EXPECT_FALSE(exists(src / c.archive)) << "extracted, so deleted";
    EXPECT_EQ(sink.logLines(), std::vector<wxString>{"Deleted '" + wxString(src / c.archive) + "'."});
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibarchiveFormats,
    ::testing::Values(FormatCase{"x.tar", "tar -cf ../x.tar dir b.txt"},
                      FormatCase{"x.tar.gz", "tar -czf ../x.tar.gz dir b.txt"},
                      FormatCase{"x.TGZ", "tar -czf ../x.TGZ dir b.txt"},
                      FormatCase{"x.tar.xz", "tar -cJf ../x.tar.xz dir b.txt"},
                      FormatCase{"x.txz", "tar -cJf ../x.txz dir b.txt"},
                      FormatCase{"x.tbz2", "tar -cjf ../x.tbz2 dir b.txt"},
                      FormatCase{"x.tbz", "tar -cjf ../x.tbz dir b.txt"},
                      FormatCase{"x.tar.bz2", "tar -cjf ../x.tar.bz2 dir b.txt"},
                      FormatCase{"x.tar.zst", "tar --zstd -cf ../x.tar.zst dir b.txt"},
                      FormatCase{"x.tzst", "tar --zstd -cf ../x.tzst dir b.txt"},
                      FormatCase{"x.tar.lz4", "tar -cf - dir b.txt | lz4 -q > ../x.tar.lz4"},
                      FormatCase{"x.tar.lzma", "tar --lzma -cf ../x.tar.lzma dir b.txt"},
                      FormatCase{"x.tlz", "tar --lzma -cf ../x.tlz dir b.txt"},
                      FormatCase{"x.7z", "7z a -bd ../x.7z dir b.txt"},
                      FormatCase{"x.cpio", "bsdtar --format cpio -cf ../x.cpio dir b.txt"},
                      FormatCase{"x.iso", "bsdtar --format iso9660 -cf ../x.iso dir b.txt"},
                      FormatCase{"x.cab", "gcab -c ../x.cab dir/a.txt b.txt"}),
    testName);

// A compressed file that holds no archive is one file, whatever the readers
// would take its content for: lines of text look like an mtree description,
// a disk image starting with zero blocks like an empty tar.
TEST_F(JobTest, PlainCompressedFilesUnpackToTheirNameWithoutTheLastExtension)
{
    const std::pair<const char*, std::string> payloads[] = {
        {"notes.txt", "some notes"},
        {"list.csv", "name,size\nalpha,1\n/etc/passwd\n./run.sh\n"},
        {"disk.img", std::string(10240, '\0') + "boot sector data"},
        // Taken for a description until a line starting with '/', where it fails.
        {"encoded.b64", "p0JfBW5EcncTU8jApcEPxRnjVNay28mSKV4GNGkoMsGPlnPz7e2H19nTITHMi95BB1f00IRWc/+w\n"
                        "KtE/W1+IpiVEmSZdZ+5xaa6lhNmPK0n4488AiXTepBXbHHf5pYzjL/6ZSHwVIWS++xQkMCtYgMEe\n"
                        "k5arlgKByF+I9jCMBL2jOBY+9MhQarRFHjV3Qd6HIdHtFKKnK/io+vY86ism6bw7TpV0s+CngKrC\n"
                        "/XoTqjDEQe0L0MzFKdH2LMV5PkmxWo42p5ndWzuV1+AjRTJD2Y1DoHQQbsr7feV8WfiYp0b40VNW\n"},
    };
    const std::pair<const char*, const char*> compressors[] = {
        {"gz", "gzip -c"}, {"xz", "xz -c"}, {"bz2", "bzip2 -c"}, {"zst", "zstd -q -c"}, {"lz4", "lz4 -q -c"},
        {"lzma", "xz --format=lzma -c"}, {"lz", "lzip -c"},
    };
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const auto& [name, content] : payloads)
        for (const auto& [extension, command] : compressors)
        {
            SCOPED_TRACE(std::string(name) + "." + extension);
            TempDir stage, dest;
            writeFile(stage / name, content);
            const std::string archive = src / (std::string(name) + "." + extension);
            run(stage.path(), std::string(command) + " " + name + " > '" + archive + "'");
            request.destination = dest.path();
            sink.events.clear();
            EXPECT_EQ(runJob(listOf({archive})), 0);
            EXPECT_EQ(treeOf(dest.path()), std::vector<std::string>{name});
            EXPECT_TRUE(readFile(dest / name) == content);
            EXPECT_FALSE(exists(archive)) << "written whole, so deleted";
        }
}

// A compressed file holds an archive only when it is a tar or its name says
// what it holds: a Pack200 or ZIP payload, a kernel's initramfs, is one file.
// Empty members make an empty file, as gzip -d writes it.
TEST_F(JobTest, CompressedFilesAreArchivesOnlyWhereTheirNameSaysSo)
{
    TempDir stage;
    writeFile(stage / "tree/inner.txt", "inner");
    run(stage.path(), "cd tree && zip -q ../payload.zip inner.txt && bsdtar --format newc -cf ../payload.cpio inner.txt");
    run(stage.path(), "gzip -c payload.zip > '" + src / "app.pack.gz" + "' && gzip -c payload.zip > '" +
                          src / "bundle.zip.gz" + "' && gzip -c payload.cpio > '" + src / "initrd.gz" +
                          "' && xz -c payload.cpio > '" + src / "root.cpio.xz" + "' && printf '' | gzip > empty.gz && "
                          "cat empty.gz empty.gz > '" + src / "nothing.txt.gz" + "'");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    const std::string zipBytes = readFile(stage / "payload.zip"), cpioBytes = readFile(stage / "payload.cpio");
    const struct
    {
        const char* archive;
        const char* output;
        std::string content;
    } cases[] = {{"app.pack.gz", "app.pack", zipBytes},   {"initrd.gz", "initrd", cpioBytes},
                 {"nothing.txt.gz", "nothing.txt", ""},  {"bundle.zip.gz", "inner.txt", "inner"},
                 {"root.cpio.xz", "inner.txt", "inner"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.archive);
        TempDir dest;
        request.destination = dest.path();
        EXPECT_EQ(runJob(listOf({src / c.archive})), 0);
        EXPECT_FALSE(exists(src / c.archive));
        EXPECT_EQ(treeOf(dest.path()), std::vector<std::string>{c.output});
        EXPECT_TRUE(readFile(dest / c.output) == c.content);
    }
    // Met by the second pass inside a ZIP, a compressed text and an empty one are files too.
    run(stage.path(), "seq 1 500 > doc.txt && gzip -k doc.txt && cp empty.gz none.txt.gz && zip -q '" +
                          src / "docs.zip" + "' doc.txt.gz none.txt.gz");
    TempDir dest;
    request.destination = dest.path();
    cfg.DeleteTemp = true;
    EXPECT_EQ(runJob(listOf({src / "docs.zip"})), 0);
    EXPECT_EQ(treeOf(dest.path()), (std::vector<std::string>{"doc.txt", "none.txt"}));
    EXPECT_EQ(readFile(dest / "doc.txt"), readFile(stage / "doc.txt"));
}

// A tar is unpacked as a tar under any compressed name; an empty one named as
// a tar writes nothing (so does a compressed nothing named so), and so does an
// uncompressed archive without entries.
TEST_F(JobTest, CompressedTarsAreTarsWhateverTheirName)
{
    TempDir stage;
    writeFile(stage / "d/x.txt", "x");
    run(stage.path(), "tar -czf '" + src / "backup.gz" + "' d && tar -cJf '" + src / "empty.tar.xz" +
                          "' --files-from /dev/null && printf '' | gzip > '" + src / "nothing.tar.gz" + "'");
    run(src.path(), "python3 -c \"open('empty.cpio', 'wb').write(b'070701' + b''.join(b'%08X' % f for f in "
                    "[0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 11, 0]) + b'TRAILER!!!\\0\\0\\0\\0')\"");
    EXPECT_EQ(runJob(listOf({src / "backup.gz", src / "empty.tar.xz", src / "empty.cpio", src / "nothing.tar.gz"})),
              0);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"d/", "d/x.txt"}));
}

// Permission bits without a file type (as some 7z and cpio writers store them) make a regular file.
TEST_F(JobTest, EntriesWithoutAFileTypeAreRegularFiles)
{
    run(src.path(), "python3 -c \"\n"
                    "def entry(name, mode, data):\n"
                    "    name = name.encode() + b'\\0'\n"
                    "    fields = [1, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0]\n"
                    "    head = b'070701' + b''.join(b'%08X' % f for f in fields) + name\n"
                    "    head += b'\\0' * (-len(head) % 4)\n"
                    "    return head + data + b'\\0' * (-len(data) % 4)\n"
                    "open('typeless.cpio', 'wb').write(entry('plain.txt', 0o644, b'hello') +\n"
                    "    entry('also.txt', 0o600, b'') + entry('TRAILER!!!', 0, b''))\n\"");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({src / "typeless.cpio"})), 0);
    EXPECT_EQ(readFile(out / "plain.txt"), "hello");
    EXPECT_TRUE(exists(out / "also.txt"));
    EXPECT_FALSE(exists(src / "typeless.cpio")) << "everything is out";
}

TEST_F(JobTest, BadLibarchiveInputIsAFailureAndIsKept)
{
    writeFile(src / "plain.gz", "this is plain text with an archive's extension");
    TempDir stage;
    writeFile(stage / "big.bin", std::string(400000, 'z') + "end");
    run(stage.path(), "tar -czf ../whole.tar.gz big.bin");
    const std::string blob = readFile(stage / "../whole.tar.gz");
    writeFile(src / "truncated.tar.gz", blob.substr(0, blob.size() / 2));
    run(stage.path(), "rm -f ../whole.tar.gz && 7z a -bd -psecret -mhe=on ../locked.7z big.bin && mv ../locked.7z '" +
                          src.path() + "'");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    sink.passwordAnswer = "secret";

    for (const char* name : {"plain.gz", "truncated.tar.gz", "locked.7z"})
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / name})), 1) << name;
        EXPECT_TRUE(exists(src / name)) << name;
        EXPECT_FALSE(sink.logLines().empty()) << name;
    }
    EXPECT_TRUE(sink.logLines().back().Contains("ncrypt")) << sink.logLines().back();
    sink.events.clear();
    runJob(listOf({src / "plain.gz"}));
    EXPECT_TRUE(sink.logLines().at(0).StartsWith("Fail to open " + wxString(src / "plain.gz")));
}

TEST_F(JobTest, EncryptedZipGoesThroughLibarchiveWithThePasswordQuestion)
{
    TempDir stage;
    writeFile(stage / "dir/a.txt", "alpha");
    run(stage.path(), "zip -q -r -P zipcrypto '" + src.path() + "classic.zip' dir");
    run(stage.path(), "7z a -bd -tzip -mem=AES256 -paes256pw '" + src.path() + "aes.zip' dir");
    cfg.WarnIfFileExists = false;

    sink.passwordAnswer = "zipcrypto";
    EXPECT_EQ(runJob(listOf({src / "classic.zip"})), 0);
    EXPECT_EQ(readFile(out / "dir/a.txt"), "alpha");

    std::remove((out / "dir/a.txt").c_str());
    sink.passwordAnswer = "aes256pw";
    EXPECT_EQ(runJob(listOf({src / "aes.zip"})), 0);
    EXPECT_EQ(readFile(out / "dir/a.txt"), "alpha");
    EXPECT_EQ(sink.count(Told::AskPassword), 2);
}

TEST_F(JobTest, LibarchiveListsFullPathsSoOverwrittenFilesSurviveTheCleanUp)
{
    TempDir stage;
    makeZip(stage / "inner.zip", {{"data.bin", "from inner"}});
    writeFile(stage / "data.bin", "from outer");
    run(stage.path(), "tar -czf '" + src.path() + "outer.tar.gz' inner.zip data.bin");
    cfg.DeleteTemp = true;
    cfg.WarnIfFileExists = false;
    EXPECT_EQ(runJob(listOf({src / "outer.tar.gz"})), 0);
    EXPECT_FALSE(exists(out / "inner.zip"));
    EXPECT_EQ(readFile(out / "data.bin"), "from inner");
}

TEST_F(JobTest, HardLinksInsideTheArchiveAreExtracted)
{
    TempDir stage;
    writeFile(stage / "data.txt", "shared");
    run(stage.path(), "ln data.txt twin.txt && tar -cf '" + src.path() + "links.tar' data.txt twin.txt");
    EXPECT_EQ(runJob(listOf({src / "links.tar"})), 0);
    EXPECT_EQ(readFile(out / "twin.txt"), "shared");
    struct stat a, b;
    ASSERT_EQ(stat((out / "data.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((out / "twin.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "still one file with two names";
}

TEST_F(JobTest, OverwriteQuestionInsideATar)
{
    TempDir stage;
    writeFile(stage / "a.txt", "new");
    writeFile(stage / "b.txt", "new");
    run(stage.path(), "tar -cf '" + src.path() + "x.tar' a.txt b.txt");
    writeFile(out / "a.txt", "old");
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    EXPECT_EQ(runJob(listOf({src / "x.tar"})), 0);
    EXPECT_EQ(sink.count(Told::AskOverwrite), 1);
    EXPECT_EQ(readFile(out / "a.txt"), "old");
    EXPECT_EQ(readFile(out / "b.txt"), "new");
}

// What 7z packs from its standard input has no name unless given one, and
// the type of the pipe it came through: it comes out as a file named after
// the archive (name.7z, or name.7z.001, gives name), as 7-Zip writes it, and
// is asked about like any other file when that name is taken.
TEST_F(JobTest, SevenZipEntriesFromStandardInputAreFiles)
{
    run(src.path(), "seq 1 1000 > data && 7z a -bd -bso0 -si nameless.7z < data && "
                    "7z a -bd -bso0 -si -v1m split.7z < data && 7z a -bd -bso0 -sinamed.txt given.7z < data");
    const std::string data = readFile(src / "data");
    EXPECT_EQ(runJob(listOf({src / "nameless.7z", src / "split.7z.001", src / "given.7z"})), 0);
    EXPECT_EQ(treeOf(out.path()), (std::vector<std::string>{"named.txt", "nameless", "split"}));
    for (const char* name : {"named.txt", "nameless", "split"})
        EXPECT_TRUE(readFile(out / name) == data) << name;

    writeFile(out / "nameless", "old");
    sink.overwriteAnswer = OverwriteAnswer::Skip;
    EXPECT_EQ(runJob(listOf({src / "nameless.7z"})), 0);
    EXPECT_EQ(sink.count(Told::AskOverwrite), 1);
    EXPECT_EQ(readFile(out / "nameless"), "old");
}

TEST_F(JobTest, LibarchiveRefusesEveryWayOut)
{
    TempDir outside;
    writeFile(outside / "target.txt", "precious");
    const std::string script =
        "import tarfile, io\n"
        "def add(t, name, data=b'x', kind=tarfile.REGTYPE, link=''):\n"
        "    info = tarfile.TarInfo(name); info.type = kind; info.linkname = link; info.size = len(data)\n"
        "    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
        "with tarfile.open('" + src.path() + "evil.tar', 'w') as t:\n"
        "    add(t, '../dotdot.txt')\n"
        "    add(t, '" + outside.path() + "absolute.txt')\n"
        "    add(t, 'escape', kind=tarfile.SYMTYPE, link='" + outside.path() + "')\n"
        "    add(t, 'escape/through.txt')\n"
        "    add(t, 'hard', kind=tarfile.LNKTYPE, link='" + outside.path() + "target.txt')\n"
        "    add(t, 'hard', data=b'overwritten')\n"
        "    add(t, 'fine.txt', data=b'ok')\n";
    writeFile(src / "make.py", script);
    run(src.path(), "python3 make.py");
    cfg.WarnIfFileExists = false;
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;

    EXPECT_GE(runJob(listOf({src / "evil.tar"})), 3);
    EXPECT_EQ(treeOf(outside.path()), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(readFile(outside / "target.txt"), "precious");
    EXPECT_FALSE(exists(out / "../dotdot.txt"));
    EXPECT_EQ(readFile(out / "fine.txt"), "ok");
    EXPECT_TRUE(exists(src / "evil.tar")) << "an archive with refused entries is kept";

    // A link already in the destination: the entry below it is refused before
    // anything is done to what the link leads to.
    run(out.path(), "ln -s '" + outside.path() + "' planted");
    writeFile(src / "planted.py", "import tarfile, io\n"
                                  "with tarfile.open('planted.tar', 'w') as t:\n"
                                  "    info = tarfile.TarInfo('planted/target.txt'); info.size = 3\n"
                                  "    t.addfile(info, io.BytesIO(b'new'))\n");
    run(src.path(), "python3 planted.py");
    struct stat before, after;
    ASSERT_EQ(stat(outside.path().c_str(), &before), 0);
    EXPECT_EQ(runJob(listOf({src / "planted.tar"})), 1);
    ASSERT_EQ(stat(outside.path().c_str(), &after), 0);
    EXPECT_TRUE(before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec)
        << "nothing was even moved in the directory outside";
    EXPECT_EQ(treeOf(outside.path()), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(readFile(outside / "target.txt"), "precious");
}

// A 7z, ZIP or compressed tar cut in pieces (name.7z.001, ...) is read as one
// archive, and deleting it deletes every piece; a piece missing is a failure.
TEST_F(JobTest, ArchivesCutInPiecesAreReadJoined)
{
    TempDir stage;
    writeFile(stage / "small.txt", "small");
    run(stage.path(), "mkdir d && head -c 150000 /dev/urandom > d/big.bin");
    const std::string big = readFile(stage / "d/big.bin");
    run(stage.path(), "7z a -bd -v40k '" + src / "x.7z" + "' d small.txt && 7z a -bd -tzip -mx=0 -v40k '" +
                          src / "y.zip" + "' d small.txt && tar -cf - d small.txt | split -b 40k -d -a 3 "
                          "--numeric-suffixes=1 - '" + src / "z.tar." + "' && gzip -c d/big.bin | split -b 40k -d -a 3 "
                          "--numeric-suffixes=1 - '" + src / "big.bin.gz." + "'");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const char* first : {"x.7z.001", "y.zip.001", "z.tar.001"})
    {
        TempDir dest;
        request.destination = dest.path();
        EXPECT_EQ(runJob(listOf({src / first})), 0) << first;
        EXPECT_EQ(readFile(dest / "d/big.bin"), big) << first;
        EXPECT_EQ(readFile(dest / "small.txt"), "small") << first;
    }
    // A compressed file in pieces comes out under its own name, without the compressor's extension.
    {
        TempDir dest;
        request.destination = dest.path();
        EXPECT_EQ(runJob(listOf({src / "big.bin.gz.001"})), 0);
        EXPECT_EQ(treeOf(dest.path()), std::vector<std::string>{"big.bin"});
        EXPECT_EQ(readFile(dest / "big.bin"), big);
    }
    EXPECT_EQ(treeOf(src.path()), std::vector<std::string>{}) << "every piece is deleted";

    run(stage.path(), "7z a -bd -v40k '" + src / "gap.7z" + "' d small.txt && rm '" + src / "gap.7z.002" + "' && "
                      "7z a -bd -v40k '" + src / "short.7z" + "' d small.txt && rm '" + src / "short.7z.004" + "'");
    for (const char* first : {"gap.7z.001", "short.7z.001"})
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / first})), 1) << first;
        EXPECT_TRUE(exists(src / first));
    }
    EXPECT_TRUE(sink.logLines().size() >= 1);
    EXPECT_EQ(treeOf(src.path()),
              (std::vector<std::string>{"gap.7z.001", "gap.7z.003", "gap.7z.004", "short.7z.001", "short.7z.002",
                                        "short.7z.003"}));
}

// Names in a legacy encoding (cp866, Shift-JIS, Latin-1) keep their bytes, as
// bsdtar keeps them; nothing is dropped.
TEST_F(JobTest, NamesInLegacyEncodingsKeepTheirBytes)
{
    writeFile(src / "make.py",
              "import tarfile, io\n"
              "def tar(path, name, encoding, data):\n"
              "    with tarfile.open(path, 'w', format=tarfile.GNU_FORMAT, encoding=encoding) as t:\n"
              "        i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
              "tar('cyrillic.tar', 'Привет.txt', 'cp866', b'cp866')\n"
              "tar('japanese.tar', '日本語.txt', 'shift_jis', b'sjis')\n"
              "name = 'caf\\xe9.txt'.encode('latin-1') + b'\\0'\n"
              "fields = [1, 0o100644, 0, 0, 1, 0, 5, 0, 0, 0, 0, len(name), 0]\n"
              "head = b'070701' + b''.join(b'%08X' % f for f in fields) + name\n"
              "head += b'\\0' * (-len(head) % 4) + b'latin' + b'\\0' * 3\n"
              "end = b'TRAILER!!!\\0'\n"
              "trailer = b'070701' + b''.join(b'%08X' % f for f in [0] * 11 + [len(end), 0]) + end\n"
              "open('latin1.cpio', 'wb').write(head + trailer + b'\\0' * (-len(trailer) % 4))\n");
    run(src.path(), "python3 make.py");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    EXPECT_EQ(runJob(listOf({src / "cyrillic.tar", src / "japanese.tar", src / "latin1.cpio"})), 0);
    EXPECT_EQ(readFile(out / "\x8f\xe0\xa8\xa2\xa5\xe2.txt"), "cp866");
    EXPECT_EQ(readFile(out / "\x93\xfa\x96\x7b\x8c\xea.txt"), "sjis");
    EXPECT_EQ(readFile(out / "caf\xe9.txt"), "latin");
    EXPECT_EQ(treeOf(src.path()), std::vector<std::string>{"make.py"}) << "everything is out";
}

// libarchive checks neither a gzip member's CRC-32 and length nor, in a tar,
// an lz4 frame's content checksum: a damaged trailer is still a failure, and
// gzip members one after the other still unpack.
TEST_F(JobTest, StreamChecksumsAreChecked)
{
    TempDir stage;
    writeFile(stage / "a.txt", "first member\n");
    writeFile(stage / "b.txt", "second member\n");
    run(stage.path(), "tar -czf whole.tar.gz a.txt && gzip -c a.txt > one.txt.gz && "
                      "tar -cf - a.txt | lz4 -q > whole.tar.lz4 && tar -cf - a.txt | xz > whole.tar.xz && "
                      "gzip -c b.txt > b.txt.gz && (gzip -c a.txt; gzip -c b.txt) > '" + src / "two.txt.gz" + "'");
    // Inside the CRC-32 of the gzip trailer, the checksum ending the lz4
    // frame, the check of the xz block (before the index and the footer).
    const std::pair<const char*, size_t> damaged[] = {
        {"whole.tar.gz", 6}, {"one.txt.gz", 6}, {"whole.tar.lz4", 2}, {"whole.tar.xz", 30}};
    for (const auto& [name, fromEnd] : damaged)
    {
        std::string data = readFile(stage / name);
        data[data.size() - fromEnd] ^= 0x01;
        writeFile(src / (std::string("bad-") + name), data);
    }
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const auto& [name, fromEnd] : damaged)
    {
        const std::string bad = src / (std::string("bad-") + name);
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({bad})), 1) << name;
        EXPECT_TRUE(exists(bad)) << name;
        EXPECT_TRUE(sink.logLines().back().Contains("damaged")) << sink.logLines().back();
    }
    EXPECT_EQ(runJob(listOf({src / "two.txt.gz"})), 0);
    EXPECT_EQ(readFile(out / "two.txt"), "first member\nsecond member\n");

    // After a member: another member, or zeros to the end (gzip -t accepts
    // both); a second member whose header is damaged, or anything else, is damage.
    const std::string first = readFile(stage / "one.txt.gz");
    const std::string two = first + readFile(stage / "b.txt.gz");
    std::string badMagic = two, badMethod = two;
    badMagic[first.size() + 1] ^= 0x40;
    badMethod[first.size() + 2] = 7;
    const std::pair<std::string, std::string> after[] = {
        {"bad-magic.txt.gz", badMagic}, {"bad-method.txt.gz", badMethod}, {"garbage.txt.gz", first + "junk"},
        {"zeros-then-junk.txt.gz", first + std::string(300, '\0') + "x"}};
    for (const auto& [name, data] : after)
    {
        writeFile(src / name, data);
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / name})), 1) << name;
        EXPECT_TRUE(exists(src / name)) << name;
        EXPECT_TRUE(sink.logLines().back().Contains("damaged")) << sink.logLines().back();
    }
    writeFile(src / "padded.txt.gz", first + std::string(100000, '\0'));
    EXPECT_EQ(runJob(listOf({src / "padded.txt.gz"})), 0);
    EXPECT_EQ(readFile(out / "padded.txt"), "first member\n");
}

// gzip members as gzip -1 and -9 write them, pigz's in many blocks where it
// is installed, members one after the other and an empty one: each file comes
// out as gzip -d writes it. Sizes lie on both sides of the 32 KiB window and
// of the buffers, with text, random runs and random bytes.
TEST_F(JobTest, GzipOfEveryWriterComesOutAsGzipWritesIt)
{
    TempDir stage;
    writeFile(stage / "make.py", R"(
import random
random.seed(5)
text = b''.join(random.choice([b'one ', b'two ', b'\n', random.randbytes(40)]) for _ in range(600000))
open('mixed', 'wb').write(text[:2500000] + random.randbytes(300000) + text[:32769])
open('small', 'wb').write(text[:32768])
)");
    run(stage.path(), "python3 make.py");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"fast", "gzip -1 -c mixed"},
        {"best", "gzip -9 -c mixed"},
        {"members", "gzip -1 -c small; gzip -9 -c mixed; gzip -c small"},
        {"empty-first", "printf '' | gzip; gzip -c mixed"},
    };
    if (toolAvailable("pigz"))
        cases.emplace_back("pigz", "pigz -b 128 -c mixed");
    for (const auto& [name, command] : cases)
    {
        SCOPED_TRACE(name);
        const std::string gz = src / (name + ".gz");
        run(stage.path(), "(" + command + ") > '" + gz + "' && gzip -dc '" + gz + "' > expected");
        EXPECT_EQ(runJob(listOf({gz})), 0);
        EXPECT_TRUE(readFile(out / name) == readFile(stage / "expected"));
    }
}

// A member cut short, one with a bit flipped in the middle of its data, and a
// second member so damaged: each a failure, and the file stays.
TEST_F(JobTest, DamagedGzipMembersFailAndTheFileStays)
{
    TempDir stage;
    run(stage.path(), "seq 1 300000 > a && seq 7 13 900000 > b && gzip -6 -c a > a.gz && gzip -c b > b.gz");
    const std::string a = readFile(stage / "a.gz"), b = readFile(stage / "b.gz");
    std::string flipped = a, secondFlipped = a + b;
    flipped[a.size() / 2] ^= 0x08;
    secondFlipped[a.size() + b.size() / 2] ^= 0x08;
    const std::pair<const char*, std::string> damaged[] = {
        {"cut", a.substr(0, a.size() * 2 / 3)}, {"flipped", flipped}, {"second-flipped", secondFlipped}};
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const auto& [name, data] : damaged)
    {
        SCOPED_TRACE(name);
        const std::string gz = src / (std::string(name) + ".gz");
        writeFile(gz, data);
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({gz})), 1);
        EXPECT_TRUE(exists(gz));
        ASSERT_FALSE(sink.logLines().empty());
        const wxString last = sink.logLines().back();
        EXPECT_TRUE(last.Contains("damaged") || last.Contains("cut short")) << last;
    }
}

// lz4 files put together from what the lz4 tool writes: legacy frames (lz4 -l),
// skippable frames before, between and after frames, frames one after another.
const char* const CraftLz4 = R"(
import os, struct, sys
frame, legacy = open('frame.lz4', 'rb').read(), open('legacy.lz4', 'rb').read()
def skip(n, payload):
    return struct.pack('<II', 0x184D2A50 + n, len(payload)) + payload
files = {
    'legacy': legacy, 'two-legacy': legacy + legacy, 'frame-legacy': frame + legacy, 'legacy-frame': legacy + frame,
    'two-frames': frame + frame, 'skip-first': skip(0, b'meta') + frame, 'skip-legacy': skip(5, b'') + legacy,
    'skip-between': frame + skip(15, b'x' * 100) + frame, 'skip-after': frame + skip(3, b'abc'),
    'bad-legacy-cut': legacy[:-100], 'bad-skip-past-end': frame + struct.pack('<II', 0x184D2A55, 1000) + b'abc',
    'bad-garbage': frame + b'garbage!', 'bad-legacy-garbage': legacy + b'garbage!', 'bad-zero-block': legacy + bytes(4),
}
for name, data in files.items():
    open(os.path.join(sys.argv[1], name + '.txt.lz4'), 'wb').write(data)
)";

// Every kind of lz4 frame comes out as lz4 -d writes it: legacy frames (old
// kernels and initramfs), of two blocks, and skippable frames anywhere.
// Damage fails: a legacy frame cut short, a skippable frame running past the
// end, anything after the last frame that is no frame.
TEST_F(JobTest, Lz4OfEveryFrameKindIsReadAndDamageFails)
{
    TempDir stage;
    writeFile(stage / "craft.py", CraftLz4);
    run(stage.path(), "seq 1 1500000 > legacy.txt && seq 1 100000 > frame.txt && lz4 -q -l legacy.txt legacy.lz4 && "
                      "lz4 -q frame.txt frame.lz4 && python3 craft.py '" + src.path() +
                      "' && tar -cf - frame.txt | lz4 -q -l > '" + src / "old.tar.lz4" + "'");
    for (const std::string name : {"legacy", "two-legacy", "frame-legacy", "legacy-frame", "two-frames", "skip-first",
                                    "skip-legacy", "skip-between", "skip-after"})
    {
        const std::string archive = src / (name + ".txt.lz4");
        run(stage.path(), "lz4 -d -c '" + archive + "' > expected");
        EXPECT_GT(readFile(stage / "expected").size(), 500000u) << name;
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({archive})), 0) << name;
        EXPECT_TRUE(readFile(out / (name + ".txt")) == readFile(stage / "expected")) << name;
    }
    EXPECT_EQ(runJob(listOf({src / "old.tar.lz4"})), 0);
    EXPECT_TRUE(readFile(out / "frame.txt") == readFile(stage / "frame.txt"));
    for (const std::string name : {"bad-legacy-cut", "bad-skip-past-end", "bad-garbage", "bad-legacy-garbage",
                                   "bad-zero-block"})
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / (name + ".txt.lz4")})), 1) << name;
        EXPECT_FALSE(exists(out / (name + ".txt"))) << name;
        const wxString last = sink.logLines().back();
        EXPECT_TRUE(last.Contains("damaged") || last.Contains("cut short")) << last;
    }
}

// A warning of libarchive that part of an archive was not read (a malformed
// pax record passed over, junk between two tar headers) fails the archive,
// which stays; bsdtar and tar end with an error on them too.
TEST_F(JobTest, PartsOfAnArchiveLibarchivePassesOverFailIt)
{
    writeFile(src / "make.py", R"(import tarfile, io
with tarfile.open('pax.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    i = tarfile.TarInfo('a.txt'); i.size = 3; i.pax_headers = {'comment': 'hello'}; t.addfile(i, io.BytesIO(b'abc'))
d = bytearray(open('pax.tar', 'rb').read())
at = d.find(b'comment=hello')
d[at - 3:at - 1] = b'99'
open('bad-pax.tar', 'wb').write(d)
with tarfile.open('two.tar', 'w') as t:
    for name in ('a.txt', 'b.txt'):
        i = tarfile.TarInfo(name); i.size = 3; t.addfile(i, io.BytesIO(b'abc'))
d = open('two.tar', 'rb').read()
open('junk.tar', 'wb').write(d[:1024] + b'U' * 512 + d[1024:])
)");
    run(src.path(), "python3 make.py && rm pax.tar two.tar make.py");
    cfg.DeleteSrcAfterUnpacking = true;
    cfg.KeepSrcIfNoSfv = false;
    for (const char* name : {"bad-pax.tar", "junk.tar"})
    {
        sink.events.clear();
        EXPECT_EQ(runJob(listOf({src / name})), 1) << name;
        EXPECT_TRUE(exists(src / name)) << name;
        EXPECT_EQ(readFile(out / "a.txt"), "abc") << name;
    }
}

// xz written in many blocks (as xz -T writes it) decodes on several threads, byte for byte.
TEST_F(JobTest, XzInManyBlocksUnpacksWhole)
{
    TempDir stage;
    run(stage.path(), "mkdir d && for i in 1 2 3 4; do head -c 300000 /dev/urandom | base64 > d/f$i.txt; done && "
                      "tar -cf - d | xz -T2 --block-size=65536 > '" + src / "blocks.tar.xz" + "'");
    EXPECT_EQ(runJob(listOf({src / "blocks.tar.xz"})), 0);
    for (const char* name : {"d/f1.txt", "d/f2.txt", "d/f3.txt", "d/f4.txt"})
        EXPECT_TRUE(readFile(out / name) == readFile(stage / name)) << name;
}

// cpio writes a file listed twice as a hard link to itself, with the data on
// the second: the file keeps its data (the writer alone would leave it empty).
// Paths thousands of folders deep: each folder is looked at once, not once
// for every entry below it; a path longer than the file system takes is
// refused with its line, and the job goes on with the next archive.
TEST_F(JobTest, PathsThousandsOfFoldersDeep)
{
    run(src.path(), "python3 -c \"import io, tarfile\n"
                    "with tarfile.open('deep.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
                    "    for depth in range(1, 2201):\n"
                    "        i = tarfile.TarInfo('d/' * depth + 'f'); i.size = 1; t.addfile(i, io.BytesIO(b'x'))\n"
                    "    i = tarfile.TarInfo('d/' * 1990 + 'n' * 200); i.size = 1; t.addfile(i, io.BytesIO(b'x'))\n\"");
    const std::string next = archiveOf("tar", src / "", "next.txt", "next");
    EXPECT_GT(runJob(listOf({src / "deep.tar", next})), 0);
    EXPECT_EQ(readFile(out / "next.txt"), "next");
    EXPECT_EQ(readFile(out / "d/d/d/f"), "x");
    EXPECT_TRUE(exists(src / "deep.tar"));
    const auto lines = sink.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const wxString& line) {
        return line.StartsWith("Skipped entry 'd/d/") && line.EndsWith("its path is too long for the file system.");
    }));
    // A long name whose partial file's path would still fit: refused all the same.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const wxString& line) {
        return line.Contains("nnnnnnnn") && !line.EndsWith("its path is too long for the file system.");
    }));
    EXPECT_NE(std::system(("find '" + out.path() + "' -name '*.part' | grep -q .").c_str()), 0) << "a partial file is left";
}

TEST_F(JobTest, AFileListedTwiceInACpioKeepsItsData)
{
    run(src.path(), std::string("cp '") + QUARVEL_SOURCE_DIR + "/fuzz/regressions/libarchive/self-link.cpio' .");
    cfg.WarnIfFileExists = false;
    EXPECT_EQ(runJob(listOf({src / "self-link.cpio"})), 0);
    EXPECT_EQ(readFile(out / "s"), "hello\n");
}

// Directories found real are not looked at again for every entry below them;
// what an archive can do to such a directory in the meantime must never let a
// write through. The archive makes a/c a real, empty directory and gets it
// looked at (a hard link to a missing file below it), then puts a link over it
// (a/c -> b/.. with a/b -> .., which is the destination's parent), then writes
// through it. bsdtar refuses the same entries ("Cannot extract through
// symlink"). Every way the two halves can meet in one job: one archive, two
// archives, an archive unpacked by the second pass, and a zip.
TEST_F(JobTest, ADirectoryTurnedIntoALinkIsLookedAtAgain)
{
    const std::string dest = out / "dest/";
    ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
    request.destination = dest;
    writeFile(out / "secret", "precious");
    const std::string script =
        "import io, sys, tarfile, zipfile\n"
        "def tar(path, entries):\n"
        "    with tarfile.open(path, 'w') as t:\n"
        "        for name, kind, data in entries:\n"
        "            info = tarfile.TarInfo(name); info.mode = 0o755\n"
        "            info.type = {'dir': tarfile.DIRTYPE, 'sym': tarfile.SYMTYPE, 'hard': tarfile.LNKTYPE,\n"
        "                         'file': tarfile.REGTYPE}[kind]\n"
        "            if kind in ('sym', 'hard'): info.linkname = data\n"
        "            if kind == 'file': info.size = len(data)\n"
        "            t.addfile(info, io.BytesIO(data.encode()) if kind == 'file' else None)\n"
        "made = [('a/', 'dir', ''), ('a/b', 'sym', '..'), ('a/c/', 'dir', ''), ('h', 'hard', 'a/c/gone')]\n"
        "used = [('a/c', 'sym', 'b/..'), ('a/c/x', 'file', 'escaped'), ('q', 'hard', 'a/c/secret')]\n"
        "tar('one.tar', made + used)\n"
        "tar('first.tar', made)\n"
        "tar('second.tar', used)\n"
        "tar('outer.tar', made + [('inner.tar', 'file', open('second.tar').read())])\n"
        "with zipfile.ZipFile('links.zip', 'w') as z:\n"
        "    def link(name, target):\n"
        "        i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
        "        z.writestr(i, target)\n"
        "    z.writestr('a/', ''); link('a/b', '..'); z.writestr('a/c/', '')\n"
        "    link('a/c', 'b/..'); z.writestr('a/c/x', 'escaped')\n";
    writeFile(src / "make.py", script);
    run(src.path(), "python3 make.py");
    const std::vector<std::vector<std::string>> jobs = {
        {"one.tar"}, {"first.tar", "second.tar"}, {"outer.tar"}, {"links.zip"}};
    for (const auto& archives : jobs)
    {
        SCOPED_TRACE(archives.front());
        run(dest, "rm -rf ./* ./.[!.]*");
        wxArrayString list;
        for (const std::string& archive : archives)
            list.Add(src / archive);
        EXPECT_GE(runJob(list), 1);
        EXPECT_FALSE(exists(out / "x")) << "written through the link";
        EXPECT_FALSE(exists(dest + "a/c/x"));
        EXPECT_FALSE(exists(dest + "q")) << "a hard link through the link";
        struct stat st;
        ASSERT_EQ(::stat((out / "secret").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(readFile(out / "secret"), "precious");
        ::unlink((out / "x").c_str());
    }
}

// The second pass passes over what stands as a directory when it comes to it,
// as the archives after the one that wrote it left it: an archive that a later
// archive turned into a directory is passed over without a word.
TEST_F(JobTest, TheSecondPassSeesWhatLaterArchivesMadeOfAPath)
{
    const std::string script =
        "import io, tarfile\n"
        "def tar(path, entries):\n"
        "    with tarfile.open(path, 'w') as t:\n"
        "        for name, data in entries:\n"
        "            info = tarfile.TarInfo(name); info.mode = 0o755\n"
        "            if data is None: info.type = tarfile.DIRTYPE\n"
        "            else: info.size = len(data)\n"
        "            t.addfile(info, None if data is None else io.BytesIO(data))\n"
        "tar('inner.tar', [('inner.txt', b'inner')])\n"
        "inner = open('inner.tar', 'rb').read()\n"
        "tar('first.tar', [('became-dir.tar', inner), ('stays.tar', inner)])\n"
        "tar('second.tar', [('became-dir.tar/', None), ('became-dir.tar/x', b'x')])\n";
    writeFile(src / "make.py", script);
    run(src.path(), "python3 make.py");
    cfg.WarnIfFileExists = false;
    EXPECT_EQ(runJob(listOf({src / "first.tar", src / "second.tar"})), 0);
    EXPECT_EQ(readFile(out / "became-dir.tar/x"), "x");
    EXPECT_EQ(readFile(out / "inner.txt"), "inner") << "the archive that stayed one is unpacked";
}
