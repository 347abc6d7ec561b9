// Every format libarchive reads, and single compressed files.
#include "engine/libarchive/LibarchiveBackEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "engine/SafeWrite.h"
#include "engine/libarchive/LibarchiveHandles.h"
#include "engine/libarchive/SevenZipFolders.h"
#include "engine/streams/StreamDecoder.h"
#include "engine/Volumes.h"

namespace
{
const size_t CopyBufferSize = 1 << 20;
// The decoders' windows that the readers of one archive may hold together.
const uint64_t PoolWindows = 32 << 20;

// Decoded bytes, with the job's Cancel and memory bound asked first as for any other input.
la_ssize_t readDecoded(struct archive* reader, void* opened, const void** block)
{
    ArchiveReader& from = *static_cast<ArchiveReader*>(opened);
    if (from.input->mustStop())
    {
        archive_set_error(reader, ECANCELED, "stopped");
        return -1;
    }
    const ssize_t got = from.decoder->next(block);
    from.input->noteRead(from.decoder->bytesRead());
    if (got < 0)
        archive_set_error(reader, EIO, "%s", static_cast<const char*>(from.decoder->problem().utf8_str()));
    return got;
}

// A link entry may only point somewhere below the destination.
bool linkStaysInside(struct archive_entry* entry, const wxString& relative, EntryPlacer& placer)
{
    if (const char* hardLink = archive_entry_hardlink(entry))
        return placer.hardLinkTargetStaysInside(fileNameText(hardLink));
    if (archive_entry_filetype(entry) == AE_IFLNK)
    {
        const char* target = archive_entry_symlink(entry);
        return target && linkTargetStaysInside(relative, fileNameText(target));
    }
    return true;
}

// A hard link to the entry's own name.
bool isHardLinkToItself(struct archive_entry* entry, const wxString& relative)
{
    const char* hardLink = archive_entry_hardlink(entry);
    wxString target;
    return hardLink && relativeEntryPath(fileNameText(hardLink), target) == EntryPath::Ok && target == relative;
}

bool isSevenZip(struct archive* reader)
{
    return (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP;
}

// Notes what a written entry made; a hard link, or a file of no stated size, is looked at.
void noteWritten(struct archive_entry* entry, const wxString& path, ArchiveReport& report)
{
    if (writtenThroughPartial(entry) && archive_entry_size_is_set(entry))
        report.noteFile(path, static_cast<uint64_t>(archive_entry_size(entry)));
    else if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFREG)
    {
        struct stat st;
        const bool regular = ::lstat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode);
        report.noteFile(path, regular ? static_cast<uint64_t>(st.st_size) : 0);
    }
    else if (archive_entry_filetype(entry) == AE_IFDIR)
        report.noteDirectory(path);
    else
        report.noteLink(path);
}

wxString archiveError(struct archive* a)
{
    const char* text = archive_error_string(a);
    return text ? wxString::FromUTF8(text) : _("Unknown error");
}

// Name of the file a compressed stream unpacks to: its own name without the
// last extension; a stream split into pieces (data.bin.gz.001) loses the
// piece's number first.
wxString streamOutputName(const wxString& archive)
{
    wxString name, ext;
    wxFileName::SplitPath(archive, nullptr, &name, &ext, wxPATH_UNIX);
    if (VolumeName::classify(archive).kind == VolumeName::FirstVolume && ext == "001")
        wxFileName::SplitPath(name, nullptr, &name, nullptr, wxPATH_UNIX);
    return name;
}

// name.tar.gz, name.tgz and their kind: a tar whatever it holds, even nothing.
bool namedAsTar(const wxString& path)
{
    static const std::set<wxString> tarTypes = {"TGZ", "TBZ", "TBZ2", "TXZ", "TZST", "TLZ", "TAZ", "TZ", "TAR"};
    wxString name, ext;
    wxFileName::SplitPath(path, nullptr, &name, &ext, wxPATH_UNIX);
    return tarTypes.count(ext.Upper()) || name.Upper().EndsWith(".TAR");
}

// Whether the name of a compressed file names the archive format its payload
// reads as (name.zip.gz, name.cpgz): only then is the payload unpacked. A
// Pack200 file, a kernel's initramfs or a text file is one file otherwise.
bool namesItsPayload(const wxString& compressed, int format)
{
    static const std::map<int, std::vector<wxString>> extensions = {
        {ARCHIVE_FORMAT_ZIP, {"ZIP", "JAR"}},   {ARCHIVE_FORMAT_7ZIP, {"7Z"}},
        {ARCHIVE_FORMAT_CPIO, {"CPIO"}},        {ARCHIVE_FORMAT_ISO9660, {"ISO"}},
        {ARCHIVE_FORMAT_AR, {"A", "AR", "DEB"}}, {ARCHIVE_FORMAT_XAR, {"XAR", "PKG"}},
        {ARCHIVE_FORMAT_CAB, {"CAB"}},          {ARCHIVE_FORMAT_LHA, {"LZH", "LHA"}},
        {ARCHIVE_FORMAT_RAR, {"RAR"}},          {ARCHIVE_FORMAT_RAR_V5, {"RAR"}},
        {ARCHIVE_FORMAT_WARC, {"WARC"}},
    };
    if (format == ARCHIVE_FORMAT_CPIO && compressed.Upper().EndsWith(".CPGZ"))
        return true;
    const auto known = extensions.find(format);
    if (known == extensions.end())
        return false;
    wxString ext;
    wxFileName::SplitPath(streamOutputName(compressed), nullptr, nullptr, &ext, wxPATH_UNIX);
    return std::find(known->second.begin(), known->second.end(), ext.Upper()) != known->second.end();
}

// `dir` with every link on its way resolved, ending with '/'; empty when it
// cannot be resolved (errno tells why).
wxString canonicalDirectory(const wxString& dir)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.fn_str(), nullptr), &std::free);
    if (!resolved)
        return wxString();
    wxString canonical = fileNameText(resolved.get());
    return canonical.EndsWith("/") ? canonical : canonical + "/";
}
} // namespace

wxString entryName(struct archive_entry* entry)
{
    const wchar_t* wideName = archive_entry_pathname_w(entry);
    return wideName ? wxString(wideName) : fileNameText(archive_entry_pathname(entry));
}

bool writtenThroughPartial(struct archive_entry* entry)
{
    return archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
}

void settleFileType(struct archive* reader, struct archive_entry* entry)
{
    const mode_t type = archive_entry_filetype(entry);
    if (!archive_entry_hardlink(entry) &&
        (type == 0 || (type == AE_IFIFO && archive_entry_size(entry) > 0 && isSevenZip(reader))))
        archive_entry_set_filetype(entry, AE_IFREG);
}

const char* LibarchiveBackEnd::passphraseCallback(struct archive*, void* clientData)
{
    auto* self = static_cast<LibarchiveBackEnd*>(clientData);
    // Called again only when the password offered was refused: the driver asks again.
    if (self->passwordOffered)
        self->passwordRefused = true;
    if (self->passwordRefused || self->passwordDeclined || !self->offerPassword())
        return nullptr;
    return self->passphrase.c_str();
}

bool LibarchiveBackEnd::offerPassword()
{
    wxString password;
    if (!job.password(archive, true, password))
    {
        passwordDeclined = true;
        return false;
    }
    const wxCharBuffer converted = password.mb_str(wxConvLibc);
    passphrase = converted.data() ? converted.data() : "";
    passwordOffered = true;
    return true;
}

namespace
{
EntryFacts factsOf(struct archive_entry* entry)
{
    EntryFacts facts;
    if (archive_entry_size_is_set(entry))
        facts.size = archive_entry_size(entry);
    if (archive_entry_mtime_is_set(entry))
        facts.modified = archive_entry_mtime(entry);
    return facts;
}
} // namespace

ArchiveReport LibarchiveBackEnd::extract(const ArchiveTask& task)
{
    ArchiveReport report;
    archive = task.archive;
    anotherReaderFollows = task.anotherReaderFollows;
    destDir = task.destDir;
    // The disk writer gets full paths (the job leaves the process's working
    // directory alone), below the destination with every link on its way resolved.
    diskDir = canonicalDirectory(destDir);
    if (diskDir.empty())
    {
        job.fail(withDetail(wxString::Format(_("Can not enter the destination directory '%s'."), destDir),
                            wxSysErrorMsgStr(errno)));
        return report;
    }
    if (!mayBeRead(report))
        return report;
    LibarchiveInput archiveInput(job, sources);
    input = &archiveInput;
    ArchiveReader reader;
    struct archive_entry* entry = nullptr;
    int r = ARCHIVE_FATAL;
    if (!openArchive(reader, report, entry, r))
        return report;
    WX_APPEND_ARRAY(report.consumed, sources);

    DiskWriter writer;
    // Files of a 7z compressed each on its own are read side by side by
    // readers of their own; in a solid block each reader would decompress
    // everything before its files.
    // Each reader holds its decoder's window: together they stay within what
    // one reader of a solid archive with the default window takes.
    const unsigned cores = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    SevenZipLayout layout;
    const bool sevenZip = cores > 1 && !reader.decoder && r == ARCHIVE_OK &&
                          (archive_format(reader.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP &&
                          archive_read_has_encrypted_entries(reader.a) != 1 &&
                          sevenZipFilesStandAlone(SourceFiles(sources), layout);
    const unsigned count = static_cast<unsigned>(
        std::min<uint64_t>(cores, PoolWindows / std::max<uint64_t>(1, layout.largestWindow)));
    bool ok = sevenZip && count > 1 && holdsNoLinks() ? extractOnThreads(writer.a, report, count, layout.unpacked)
                                                      : extractEntries(reader.a, entry, r, writer.a, report);
    archive_read_close(reader.a);
    if (archive_write_close(writer.a) < ARCHIVE_WARN && ok)
    {
        job.fail(libraryFailure(archive, wxString(), archiveError(writer.a)));
        ok = false;
    }
    // The archive may end before its stream does: the rest is checked too.
    const wxString streamProblem = ok && reader.decoder ? reader.decoder->finish() : wxString();
    if (!streamProblem.empty())
    {
        job.fail(libraryFailure(archive, wxString(), streamProblem));
        ok = false;
    }
    if (!ok && (passwordRefused || passwordDeclined))
    {
        report.password = passwordDeclined ? ArchiveReport::PasswordTrouble::Declined
                                           : ArchiveReport::PasswordTrouble::Refused;
        report.stoppedAt = entryInHand;
    }
    if (ok)
        report.outcome = report.hasRefusedEntries() || partNotRead ? ArchiveOutcome::Failed : ArchiveOutcome::Extracted;
    if (!ok && job.cancelled())
        report.outcome = ArchiveOutcome::Cancelled;
    return report;
}

bool LibarchiveBackEnd::mayBeRead(ArchiveReport& report)
{
    if (!findSources(report))
        return false;
    if (isoContinuationLoops(SourceFiles(sources)))
    {
        job.fail(libraryFailure(archive, wxString(), _("the disk image is damaged: its Rock Ridge continuation areas loop")));
        report.consumed = sources;
        return false;
    }
    switch (sevenZipHeaderFits(SourceFiles(sources), LibarchiveInput::MemoryLimit, [this] { return job.cancelled(); }))
    {
    case SevenZipHeader::Fits:
        break;
    case SevenZipHeader::TooLarge:
        job.fail(memoryBoundFailure(wxString()));
        report.consumed = sources;
        return false;
    case SevenZipHeader::Stopped:
        report.outcome = ArchiveOutcome::Cancelled;
        return false;
    }
    return true;
}

bool LibarchiveBackEnd::extractEntries(struct archive* reader, struct archive_entry* entry, int r,
                                       struct archive* writer, ArchiveReport& report)
{
    EntryPlacer placer(job, archive, destDir);
    for (; r != ARCHIVE_EOF; r = archive_read_next_header(reader, &entry))
    {
        if (r < ARCHIVE_WARN || input->mustStop())
        {
            readerFailed(reader, wxString());
            return false;
        }
        if (r == ARCHIVE_WARN || r == ARCHIVE_RETRY)
            tellWarning(reader, job);
        // Damage passed over ("Damaged tar archive"): the reader looks for the next header.
        if (r == ARCHIVE_RETRY)
            continue;
        nameNameless(reader, entry);
        if (extractEntry(reader, writer, entry, placer, report) == EntryResult::Failed)
            return false;
    }
    return true;
}

bool LibarchiveBackEnd::openArchive(ArchiveReader& opened, ArchiveReport& report, struct archive_entry*& first,
                                    int& firstResult)
{
    struct archive* reader = opened.a;
    archive_read_support_filter_all(reader);
    archive_read_support_format_all(reader);
    archive_read_set_passphrase_callback(reader, this, &LibarchiveBackEnd::passphraseCallback);
    wxString detail;
    if (openSources(opened, *input) == ARCHIVE_OK)
    {
        // Known before the first entry: the password is handed over at once.
        if (archive_read_has_encrypted_entries(reader) == 1 && offerPassword())
            archive_read_add_passphrase(reader, passphrase.c_str());
        firstResult = archive_read_next_header(reader, &first);
        if (holdsEntries(opened, firstResult) || input->stopped() != LibarchiveInput::Stop::None)
            return true;  // a stop is told with the first header
        detail = _("It holds no archive that can be read.");
    }
    else if (input->stopped() != LibarchiveInput::Stop::None)
    {
        readerFailed(reader, wxString());
        if (job.cancelled())
            report.outcome = ArchiveOutcome::Cancelled;
        return false;
    }
    else
        detail = archiveError(reader);
    LibarchiveInput* const archiveInput = input;
    const StreamResult stream = extractSingleStream(report);
    input = archiveInput;
    switch (stream)
    {
    case StreamResult::Done:
        report.outcome = ArchiveOutcome::Extracted;
        WX_APPEND_ARRAY(report.consumed, sources);
        return false;
    case StreamResult::Failed:
        if (job.cancelled())
            report.outcome = ArchiveOutcome::Cancelled;
        return false;
    case StreamResult::NotAStream:
        break;
    }
    if (anotherReaderFollows)
        report.notItsFormat = true;
    else
        job.fail(withDetail(_("Fail to open ") + archive, detail));
    return false;
}

void LibarchiveBackEnd::tellWarning(struct archive* reader, JobServices& ordered)
{
    // A name in another character set is written with its bytes kept: only that is news.
    const char* text = archive_error_string(reader);
    const std::string said = text ? text : "";
    if (said.find("cannot be converted") != std::string::npos || said.find("can't be converted") != std::string::npos)
    {
        ordered.tell(readerFailure(reader, wxString()));
        return;
    }
    // Anything else is part of the archive not read (damage passed over, a
    // feature not understood): the archive is not out.
    ordered.fail(readerFailure(reader, wxString()));
    partNotRead = true;
}

void LibarchiveBackEnd::nameNameless(struct archive* reader, struct archive_entry* entry) const
{
    if (isSevenZip(reader) && entryName(entry).empty())
        archive_entry_copy_pathname_w(entry, streamOutputName(archive).wc_str());
}

wxString LibarchiveBackEnd::readerFailure(struct archive* reader, const wxString& entry) const
{
    const char* text = archive_error_string(reader);
    if (!text)
        return libraryFailure(archive, entry, _("the archive is damaged or truncated"));
    const wxString what = wxString::FromUTF8(text);
    return libraryFailure(archive, entry, what.Contains("CRC") && !entry.empty() ? crcErrorIn(entry) : what);
}

wxString LibarchiveBackEnd::memoryBoundFailure(const wxString& entry) const
{
    return libraryFailure(archive, entry,
                          wxString::Format(_("reading it needs more than %d MiB of memory"),
                                           static_cast<int>(LibarchiveInput::MemoryLimit >> 20)));
}

void LibarchiveBackEnd::readerFailed(struct archive* reader, const wxString& entry)
{
    switch (input->stopped())
    {
    case LibarchiveInput::Stop::Cancelled:
        return;
    case LibarchiveInput::Stop::TooMuchMemory:
        job.fail(memoryBoundFailure(entry));
        return;
    case LibarchiveInput::Stop::None:
        // A failure that comes from the password is the driver's to tell.
        if (!passwordRefused && !passwordDeclined)
            job.fail(readerFailure(reader, entry));
        return;
    }
}

bool LibarchiveBackEnd::findSources(ArchiveReport& report)
{
    sources.clear();
    if (!archive.Lower().EndsWith(".001"))
    {
        sources.Add(archive);
        return true;
    }
    wxString missing;
    sources = piecesOfSplitSet(archive, missing);
    if (!missing.empty())
    {
        job.fail(wxString::Format(_("The volume '%s' of '%s' is missing."), missing, archive));
        report.consumed = sources;
        return false;
    }
    return true;
}

int LibarchiveBackEnd::openSources(ArchiveReader& reader, LibarchiveInput& through)
{
    input = &through;
    reader.input = &through;
    StreamDecoder::Kind kind;
    if (StreamDecoder::recognise(sources[0], kind))
    {
        reader.decoder = std::make_unique<StreamDecoder>(kind, sources, threads);
        return archive_read_open(reader.a, &reader, nullptr, &readDecoded, nullptr);
    }
    return through.open(reader.a);
}

bool LibarchiveBackEnd::holdsEntries(const ArchiveReader& opened, int firstResult) const
{
    struct archive* reader = opened.a;
    // A text file reads as an mtree description (every line an empty file), and
    // a disk image starting with zero blocks as an empty tar: neither is an
    // archive that was dropped to be unpacked.
    const int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
    if (format == ARCHIVE_FORMAT_MTREE || format == ARCHIVE_FORMAT_EMPTY || format == ARCHIVE_FORMAT_RAW)
        return false;
    // A compressed file is an archive when its payload is clearly a tar, or
    // of the format its name says; otherwise it is one compressed file.
    if (opened.compressed() && format != ARCHIVE_FORMAT_TAR && !namesItsPayload(archive, format) &&
        !namedAsTar(archive))
        return false;
    // An archive without entries, or whose first entry cannot be read (text
    // that the mtree reader fails on after taking it), is one only when it is
    // not a compressed file that merely reads as one; by name, a tar may be
    // empty or damaged.
    return (firstResult != ARCHIVE_EOF && firstResult >= ARCHIVE_WARN) || !opened.compressed() || namedAsTar(archive);
}

EntryResult LibarchiveBackEnd::extractEntry(struct archive* reader, struct archive* writer,
                                                               struct archive_entry* entry, EntryPlacer& placer,
                                                               ArchiveReport& report)
{
    EntryPlacer::Place place;
    EntryResult result = EntryResult::Done;
    if (!placeEntry(reader, entry, placer, report, place, result))
        return result;
    return writeAndNote(reader, writer, entry, place, report);
}

bool LibarchiveBackEnd::placeEntry(struct archive* reader, struct archive_entry* entry, EntryPlacer& placer,
                                   ArchiveReport& report, EntryPlacer::Place& place, EntryResult& result)
{
    const wxString name = entryName(entry);
    job.progress(name, input->bytesRead(), input->totalSize());
    result = EntryResult::Skipped;
    if (!placer.placeOrNote(name, archive, place, report))
        return false;
    entryInHand = place.path;
    // cpio writes a file listed twice as a hard link to itself, and its data
    // on the last of them: a file with that data, or nothing new.
    if (isHardLinkToItself(entry, place.relative))
    {
        if (archive_entry_size(entry) == 0)
        {
            result = EntryResult::Done;
            return false;
        }
        archive_entry_set_hardlink(entry, nullptr);
        archive_entry_set_filetype(entry, AE_IFREG);
    }
    settleFileType(reader, entry);
    const mode_t type = archive_entry_filetype(entry);
    // A tar hard link has no file type of its own: it is the file it names.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && !archive_entry_hardlink(entry))
    {
        job.tell(wxString::Format(_("Skipped special file '%s' in '%s'."), name, archive));
        report.skipped.push_back({name, SkippedEntry::Unusable});
        return false;
    }
    // Checked before anything is moved aside: that would already act through the link.
    if (!linkStaysInside(entry, place.relative, placer) || placer.passesThroughLink(place.relative))
    {
        placer.refuse(name);
        report.skipped.push_back({name, SkippedEntry::Refused});
        return false;
    }
    if (place.taken && job.keepExisting(place.path, factsOf(entry)))
    {
        const bool identical = keptFileIsIdentical(reader, entry, place.path);
        report.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting, place.path});
        return false;
    }
    return true;
}

EntryResult LibarchiveBackEnd::writeAndNote(struct archive* reader, struct archive* writer,
                                            struct archive_entry* entry, const EntryPlacer::Place& place,
                                            ArchiveReport& report)
{
    const wxString name = entryName(entry);  // before the writer is given the path on disk
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));
    const EntryResult result = writeEntry(reader, writer, entry, place);
    if (result == EntryResult::Done)
        noteWritten(entry, place.path, report);
    else if (result == EntryResult::Skipped)
        report.skipped.push_back({name, SkippedEntry::Refused});
    return result;
}

bool LibarchiveBackEnd::keptFileIsIdentical(struct archive* reader, struct archive_entry* entry, const wxString& path)
{
    if (archive_entry_filetype(entry) == AE_IFLNK)
    {
        const char* target = archive_entry_symlink(entry);
        return target && symlinkTarget(path) == fileNameText(target);
    }
    if (!writtenThroughPartial(entry))
        return false;
    ContentComparer comparer(path);
    std::vector<char> buffer(CopyBufferSize);
    la_ssize_t got = 0;
    while (!input->mustStop() && (got = archive_read_data(reader, buffer.data(), buffer.size())) > 0)
        if (!comparer.feed(buffer.data(), static_cast<size_t>(got)))
            return false;
    if (input->stopped() != LibarchiveInput::Stop::None)
        return false;
    return got == 0 && comparer.matches();
}

EntryResult LibarchiveBackEnd::writeEntry(struct archive* reader, struct archive* writer,
                                                             struct archive_entry* entry,
                                                             const EntryPlacer::Place& place)
{
    // File data goes to a partial file, renamed into place when whole; a link
    // or directory is made in place, with an old file kept aside until then.
    const bool partial = writtenThroughPartial(entry);
    wxString partialRelative = partial ? partialName(place.relative) : wxString();
    partialRelative.StartsWith("./", &partialRelative);
    const wxString partialPath = destDir + partialRelative;
    archive_entry_copy_pathname(entry, (diskDir + (partial ? partialRelative : place.relative)).fn_str());
    wxString hardLinkTarget;
    if (const char* hardLink = archive_entry_hardlink(entry))
        if (relativeEntryPath(fileNameText(hardLink), hardLinkTarget) == EntryPath::Ok)
            archive_entry_copy_hardlink(entry, (diskDir + hardLinkTarget).fn_str());
    AsideFile previous;
    if (!partial && !previous.moveAside(place.path, place.taken))
    {
        job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    const wxString written = partial ? partialPath : place.path;
    // An empty line: the failure was told already.
    auto failed = [&](const wxString& line, EntryResult result) {
        if (partial)
            ::unlink(written.fn_str());
        else
            previous.restoreOld();
        if (!line.empty())
            job.fail(line);
        return result;
    };
    int r = archive_write_header(writer, entry);
    if (r == ARCHIVE_WARN)
        job.tell(libraryFailure(archive, place.relative, archiveError(writer)));
    else if (r < ARCHIVE_WARN)
        // A refused entry (a link leading out, for one) spoils only itself.
        return failed(libraryFailure(archive, place.relative, archiveError(writer)),
                      r == ARCHIVE_FATAL ? EntryResult::Failed : EntryResult::Skipped);
    // Streamed entries may not know their size, so copy until the data ends.
    if ((!archive_entry_size_is_set(entry) || archive_entry_size(entry) > 0) &&
        !copyData(reader, writer, place.relative, archive_entry_is_data_encrypted(entry)))
        return failed(wxString(), EntryResult::Failed);
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN)
        return failed(libraryFailure(archive, place.relative, archiveError(writer)), EntryResult::Failed);
    // The writer may report success after a short write; the size on disk tells.
    struct stat st;
    if (partial && archive_entry_size_is_set(entry) &&
        (::lstat(written.fn_str(), &st) != 0 || st.st_size != archive_entry_size(entry)))
        return failed(wxString::Format(_("Can not write file '%s'."), place.path), EntryResult::Failed);
    if (partial && ::rename(written.fn_str(), place.path.fn_str()) != 0)
        return failed(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)),
                      EntryResult::Failed);
    previous.keepNew();
    return EntryResult::Done;
}

bool LibarchiveBackEnd::copyData(struct archive* reader, struct archive* writer, const wxString& entry, bool encrypted)
{
    const void* block;
    size_t size;
    la_int64_t offset;
    int r;
    while ((r = archive_read_data_block(reader, &block, &size, &offset)) != ARCHIVE_EOF)
    {
        // A warning here is damaged data (a 7z CRC mismatch, for one), never harmless.
        if (r < ARCHIVE_OK || input->mustStop())
        {
            // One wrong password in 256 passes the ZIP check byte and shows as
            // damaged data: the driver asks again, as for a refused one.
            if (encrypted && passwordOffered && input->stopped() == LibarchiveInput::Stop::None &&
                (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP)
                passwordRefused = true;
            readerFailed(reader, entry);
            return false;
        }
        // The writer reports a failed write (a full disk) as a mere warning.
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK)
        {
            job.fail(libraryFailure(archive, entry, archiveError(writer)));
            return false;
        }
    }
    return true;
}

LibarchiveBackEnd::StreamResult LibarchiveBackEnd::extractSingleStream(ArchiveReport& report)
{
    LibarchiveInput streamInput(job, sources);
    ArchiveReader reader;
    archive_read_support_filter_all(reader.a);
    archive_read_support_format_raw(reader.a);
    archive_read_support_format_empty(reader.a);  // a stream of empty members: gzip -d writes an empty file
    struct archive_entry* entry = nullptr;
    const int first = openSources(reader, streamInput) == ARCHIVE_OK ? archive_read_next_header(reader.a, &entry)
                                                                     : ARCHIVE_FATAL;
    // A decompressor that fails before its first byte also ends the stream at
    // once: only one that leaves no error behind is an empty file.
    const bool endedAtOnce = first == ARCHIVE_EOF && archive_format(reader.a) == ARCHIVE_FORMAT_EMPTY;
    const bool empty = endedAtOnce && archive_error_string(reader.a) == nullptr;
    if (first != ARCHIVE_OK && !empty)
    {
        // A stream this engine decodes, damaged before its first block was whole.
        wxString problem = reader.decoder ? reader.decoder->problem() : wxString();
        if (problem.empty() && endedAtOnce && reader.compressed())
            problem = archiveError(reader.a);
        if (!problem.empty() && !job.cancelled())
            job.fail(libraryFailure(archive, streamOutputName(archive), problem));
        return job.cancelled() || !problem.empty() ? StreamResult::Failed : StreamResult::NotAStream;
    }
    // Without a decompressor the raw reader would take any file at all.
    if (!reader.compressed())
        return StreamResult::NotAStream;
    // Named as a tar, nothing is a tar without entries, as bsdtar reads it.
    if (empty && namedAsTar(archive))
        return StreamResult::Done;
    const wxString name = streamOutputName(archive);
    if (name.empty())
        return StreamResult::NotAStream;

    EntryPlacer placer(job, archive, destDir);
    EntryPlacer::Place place;
    if (placer.place(name, archive, place) != EntryPlacer::Write)
        return StreamResult::Failed;
    EntryFacts facts;
    facts.size = 0;
    if (place.taken && job.keepExisting(place.path, empty ? facts : factsOf(entry)))
    {
        struct stat st;
        const bool identical = empty ? ::lstat(place.path.fn_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0
                                     : keptFileIsIdentical(reader.a, entry, place.path);
        report.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting, place.path});
        return StreamResult::Done;
    }
    EntryFile output;
    if (!output.open(place.path, place.taken))
    {
        job.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return StreamResult::Failed;
    }
    std::vector<char> buffer(CopyBufferSize);
    la_ssize_t got = 0;
    bool writeOk = true;
    uint64_t written = 0;
    while (!empty && writeOk && !streamInput.mustStop() &&
           (got = archive_read_data(reader.a, buffer.data(), buffer.size())) > 0)
    {
        writeOk = writeAll(output.descriptor(), buffer.data(), static_cast<size_t>(got));
        written += static_cast<uint64_t>(got);
    }
    if (writeOk && (got < 0 || streamInput.stopped() != LibarchiveInput::Stop::None))
    {
        readerFailed(reader.a, name);
        return StreamResult::Failed;  // the partial file goes with `output`
    }
    const wxString streamProblem = writeOk && reader.decoder ? reader.decoder->finish() : wxString();
    if (!streamProblem.empty())
    {
        job.fail(libraryFailure(archive, name, streamProblem));
        return StreamResult::Failed;  // the partial file goes with `output`
    }
    if (!output.finish(writeOk, job))
        return StreamResult::Failed;
    report.noteFile(place.path, written);
    return StreamResult::Done;
}
