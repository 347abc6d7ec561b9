// RAR archives and sets, read by the UnRAR library in its helper process: opening, the entries one by one, and the library's questions.
#include "engine/rar/RarBackEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "engine/SafeWrite.h"
#include "engine/Volumes.h"
#include "engine/rar/RarSetTest.h"
#include "engine/rar/RarStoredFiles.h"
#include "engine/rar/RarVolumeCleaner.h"
#include "engine/rar/rarChannel.h"
#include "engine/rar/rarChild.h"
#include "engine/rar/rarLibrary.h"

namespace
{
wxString rarOpenDetail(unsigned int code, const wxString& archive)
{
    switch (code)
    {
    case ERAR_NO_MEMORY:
        return _("Not enough memory");
    case ERAR_BAD_DATA:
        return archive + _(": archive header broken");
    case ERAR_BAD_ARCHIVE:
        return archive + _(" is not RAR archive");
    case ERAR_EOPEN:
        return _("Cannot open") + archive;
    case ERAR_UNKNOWN:
        return _("Unknown error");
    case ERAR_MISSING_PASSWORD:
        return _("Password required");
    case ERAR_BAD_PASSWORD:
        return _("Wrong password");
    default:
        return wxString();
    }
}

// A link stored in a RAR archive may only point somewhere below the destination.
// RAR 4 archives keep a Unix link's target in the entry's data: the library
// gives no name for it, and it is known only once the link is made.
bool linkTargetInData(const RARHeaderDataEx& header)
{
    return header.RedirType == 1 && header.RedirName[0] == 0;
}

bool rarLinkStaysInside(const RARHeaderDataEx& header, const wxString& relative, EntryPlacer& placer)
{
    if (header.RedirType == 0 || linkTargetInData(header))
        return true;
    // Windows links use '\\' and drive letters; none of them may lead out either.
    wxString target = fromLibraryName(header.RedirName);
    target.Replace("\\", "/");
    if (target.Contains(":"))
        return false;
    if (header.RedirType == 4 || header.RedirType == 5)  // a hard link or a file copy
        return placer.hardLinkTargetStaysInside(target);
    return linkTargetStaysInside(relative, target);
}
} // namespace

RarBackEnd::RarBackEnd(JobServices& job, unsigned threads) : job(job), threads(threads) {}

RarBackEnd::~RarBackEnd() = default;

int RarBackEnd::onVolumeChange(const wxString& asked, bool libraryOpenedIt)
{
    if (libraryOpenedIt)
    {
        volumeInUse = marked ? unmarkedPath(asked) : asked;
        report.consumed.Add(volumeInUse);
        // The finished volume is removed only once every entry with data in it
        // was written (removeFinishedVolumes), so a damaged later volume never
        // costs an entry that was not unpacked.
        if (marked && asked != currentArchive)
        {
            finishedVolumes.Add(currentArchive);
            passedVolumes.Add(currentArchive);
            currentArchive = asked;
            dropPassedVolumes();
        }
        return 0;
    }
    wxString why;
    const int answer = findVolume(asked, lastAskedVolume, volumeMissing, why);
    if (!why.empty())
        job.tell(why);
    return answer;
}

int RarBackEnd::findVolume(const wxString& asked, wxString& lastAsked, bool& missing, wxString& why)
{
    // The library asks again and again for a volume it cannot use.
    const bool askedBefore = asked == lastAsked;
    lastAsked = asked;
    const wxString onDisk = marked ? unmarkedPath(asked) : asked;
    if (!wxFileExists(onDisk) && !(marked && wxFileExists(asked)))
    {
        missing = true;
        // A FIFO put in a volume's place is not waited for: the helper refuses to open it.
        why = wxFileName::Exists(onDisk) ? wxString::Format(_("'%s' is not read: it is not a regular file."), onDisk)
                                         : onDisk + _(" is not found!");
        return -1;
    }
    if (askedBefore)
    {
        missing = true;
        why = wxString::Format(_("Volume '%s' can not be opened."), onDisk);
        return -1;
    }
    return !marked || bringUnderMark(asked) ? 0 : -1;
}

int RarBackEnd::onPasswordNeeded(wchar_t* buffer, long size)
{
    // One question per archive: a refused prompt is not asked again for every entry.
    if (passwordDeclined || size <= 0)
        return -1;
    wxString password;
    if (!job.password(archive, true, password))
    {
        passwordDeclined = true;
        if (test)
            test->answerPassword(false, wxString());
        return -1;
    }
    passwordOffered = true;
    offeredPassword = password;
    if (test)
        test->answerPassword(true, password);
    copyPassword(password, buffer, size);
    return 0;
}

wxString RarBackEnd::failureLine(int code, const wxString& entry) const
{
    return rarFailureLine(archive, volumeInUse, code, entry);
}

bool RarBackEnd::open(RarChild& rar, const wxString& path, RAROpenArchiveDataEx& data)
{
    std::vector<wchar_t> name;
    fillOpenRecord(data, name, path, this);
    return rar.open(data) && data.OpenResult == ERAR_SUCCESS;
}

void RarBackEnd::openFailure(RarChild& rar, unsigned int code)
{
    if (job.cancelled())
        return;
    if (code == ERAR_SUCCESS)
        code = ERAR_EOPEN;
    // The library asks for the password at opening only when the names are encrypted.
    if (passwordTrouble(static_cast<int>(code), passwordOffered, wxString()))
        return;
    reportHelperStop(job, rar, archive);
    job.fail(_("Failed to open ") + archive + ". " + _("Error: ") + rarOpenDetail(code, archive));
}

ArchiveReport RarBackEnd::extract(const ArchiveTask& task)
{
    report = ArchiveReport();
    archive = currentArchive = volumeInUse = task.archive;
    destDir = task.destDir;
    RAROpenArchiveDataEx data;
    RarChild rar([this] { return job.cancelled(); });
    rar.setUnpackedListener([this](uint64_t unpacked) { unpackedSoFar(unpacked); });
    if (!open(rar, archive, data))
    {
        // No RAR signature at all: another reader may know the format.
        if (task.anotherReaderFollows && data.OpenResult == ERAR_BAD_ARCHIVE && !job.cancelled())
        {
            report.notItsFormat = true;
            return report;
        }
        openFailure(rar, data.OpenResult);
        if (job.cancelled())
            report.outcome = ArchiveOutcome::Cancelled;
        return report;
    }
    const bool isVolume = data.Flags & ROADF_VOLUME;
    headersEncrypted = data.Flags & ROADF_ENCHEADERS;  // its end-of-archive mark is encrypted too
    if (isVolume && (data.Flags & ROADF_NEWNUMBERING) && !(data.Flags & ROADF_FIRSTVOLUME))
    {
        report.outcome = ArchiveOutcome::PassedOver;  // extracted through its first volume
        return report;
    }
    report.consumed.Add(archive);
    archiveSize = 0;
    for (const wxString& volume : isVolume ? volumesOfSet(archive) : wxArrayString(1, &archive))
    {
        struct stat st;
        if (::stat(volume.fn_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
        {
            // The library would wait there for a writer that never comes.
            job.fail(wxString::Format(_("'%s' is not read: it is not a regular file."), volume));
            return report;
        }
        archiveSize += static_cast<uint64_t>(st.st_size);
    }
    if (task.deleteSetAsItGoes)
        markForDeletion(rar, data, isVolume, task);
    if (!rar.isOpen())
    {
        if (job.cancelled())
            report.outcome = ArchiveOutcome::Cancelled;
        return report;  // told
    }
    // Entries of a solid archive depend on the ones before them, and a set's volumes go one by one.
    const unsigned cores = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    bool ok = isVolume || (data.Flags & ROADF_SOLID) || headersEncrypted || cores < 2
                  ? extractEntries(rar)
                  : extractEntriesOnThreads(rar, cores);
    rar.close();
    reportHelperStop(job, rar, archive);
    ok = finish(ok);
    if (!ok && job.cancelled())
        report.outcome = ArchiveOutcome::Cancelled;
    return report;
}

int RarBackEnd::nextHeader(RarChild& rar, RARHeaderDataEx& header)
{
    int read = ERAR_SUCCESS;
    entryPassed = storedParts && takePassedEntry(rar, header, read);
    if (!entryPassed && read == ERAR_SUCCESS)
    {
        read = readHeaderInto(rar, header, redirName);
        readAlone = false;
        storedPartFound = read == ERAR_SUCCESS && storedParts && storedParts->find(volumeOpenNow(), header, storedPart);
    }
    if (read == ERAR_SUCCESS)
    {
        entryPacked = packedSize(header);
        entryUnpacked = unpackedSize(header);
        job.progress(entryName(header), packedBefore, archiveSize);
    }
    return read;
}

bool RarBackEnd::endedWhole(int read, size_t entriesRead)
{
    // The library also calls a cut after the archive's own header the end;
    // rar never writes an archive without entries.
    if (read == ERAR_END_ARCHIVE && entriesRead == 0)
    {
        job.fail(wxString::Format(_("No entry could be read from '%s': it is empty or damaged."), archive));
        return false;
    }
    // A RAR archive cut between two entries, or with a block the library
    // cannot read, ends for the library as if it were whole. RAR 4 archives
    // made without an end block (with -en) count as cut short: the safe
    // mistake. A volume gone since the library read it is told where the
    // archive was to be deleted.
    const wxString lastVolume = volumeOpenNow();
    if (read == ERAR_END_ARCHIVE && !headersEncrypted && wxFileExists(lastVolume) &&
        !RarStoredParts().reachesEndBlock(lastVolume))
    {
        job.fail(wxString::Format(_("The RAR archive '%s' is damaged or truncated: its blocks do not lead to its end-of-archive mark."),
                                  marked ? unmarkedPath(currentArchive) : volumeInUse));
        return false;
    }
    if (read == ERAR_END_ARCHIVE)
        return true;
    processingFailure(read, wxString(), headersEncrypted, wxString(), job);
    return false;
}

bool RarBackEnd::extractEntries(RarChild& rar)
{
    if (!headersEncrypted)
        storedParts = std::make_unique<RarStoredParts>();
    passedParts.clear();
    passedNext = 0;
    passOverPending = false;
    passFailure = ERAR_SUCCESS;
    readAlone = false;
    EntryPlacer placer(job, archive, destDir);
    RARHeaderDataEx header;
    for (size_t entriesRead = 0;; ++entriesRead)
    {
        if (job.cancelled())
            return false;
        const int read = nextHeader(rar, header);
        if (read != ERAR_SUCCESS)
            return endedWhole(read, entriesRead);
        if (extractEntry(rar, header, placer, job) == EntryResult::Failed)
            return false;
        packedBefore += entryPacked;
    }
}

void RarBackEnd::unpackedSoFar(uint64_t unpacked)
{
    // The entry's packed bytes taken in step with what came out of them.
    const double share = entryUnpacked > 0 ? std::min(1.0, static_cast<double>(unpacked) / static_cast<double>(entryUnpacked)) : 0.0;
    job.progress(wxString(), packedBefore + static_cast<uint64_t>(share * static_cast<double>(entryPacked)), archiveSize);
}

bool RarBackEnd::passwordTrouble(int code, bool encrypted, const wxString& path)
{
    // Without a password check in the archive (RAR 4) a wrong one shows as damaged data.
    if (passwordDeclined)
        report.password = ArchiveReport::PasswordTrouble::Declined;
    else if (code == ERAR_BAD_PASSWORD || (code == ERAR_BAD_DATA && encrypted && passwordOffered))
        report.password = ArchiveReport::PasswordTrouble::Refused;
    else
        return false;
    report.stoppedAt = path;
    return true;
}

void RarBackEnd::processingFailure(int code, const wxString& entry, bool encrypted, const wxString& path,
                                   JobServices& ordered)
{
    if (job.cancelled())
        return;  // the helper was ended for it
    if (!passwordTrouble(code, encrypted, path))
        ordered.fail(failureLine(code, entry));
}

bool RarBackEnd::makeParentDirs(const EntryPlacer::Place& place, EntryPlacer& placer, JobServices& ordered,
                                ArchiveReport& part)
{
    if (placer.makeDirs(place.relative.Contains("/") ? place.relative.BeforeLast('/') : wxString()))
        return true;
    const int error = errno;
    ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(error)));
    part.skipped.push_back({place.relative, SkippedEntry::Refused});
    errno = error;
    return false;
}

bool RarBackEnd::mayWrite(const RARHeaderDataEx& header, const EntryPlacer::Place& place, EntryPlacer& placer)
{
    // Where the library would write must be where the checks looked, and lead nowhere outside.
    if (rarLinkStaysInside(header, place.relative, placer) && !placer.passesThroughLink(place.relative) &&
        libraryWritesSamePath(place.path) &&
        (header.RedirType == 0 || libraryWritesSamePath(fromLibraryName(header.RedirName))))
        return true;
    placer.refuse(entryName(header));
    return false;
}

EntryResult RarBackEnd::extractEntry(RarChild& rar, const RARHeaderDataEx& header, EntryPlacer& placer,
                                     JobServices& ordered)
{
    const wxString name = entryName(header);
    EntryPlacer::Place place;
    bool toWrite = placer.placeOrNote(name, currentArchive, place, report);
    if (toWrite && !mayWrite(header, place, placer))
    {
        report.skipped.push_back({name, SkippedEntry::Refused});
        toWrite = false;
    }
    bool processed = false;
    if (toWrite && place.taken && ordered.keepExisting(place.path, factsOf(header)))
    {
        const bool identical = keptFileIsIdentical(rar, header, place.path, processed);
        report.skipped.push_back({name, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting, place.path});
    }
    else if (toWrite && !makeParentDirs(place, placer, ordered, report))
    {
        passOver(rar);
        return spoilsOnlyTheEntry(errno) ? EntryResult::Skipped : EntryResult::Failed;
    }
    else if (toWrite)
        return writeEntry(rar, header, place, placer, ordered);
    if (processed || passOver(rar) == ERAR_SUCCESS)
        removeFinishedVolumes();
    return EntryResult::Skipped;
}

bool RarBackEnd::keptFileIsIdentical(RarChild& rar, const RARHeaderDataEx& header, const wxString& path,
                                     bool& processed)
{
    if (!isPlainFile(header))
        return false;
    const StopRequest stop = [this] { return job.cancelled(); };
    // The CRC of an entry split over volumes is that of the piece in hand, not of the file.
    if (header.HashType == RAR_HASH_CRC32 && !(header.Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)))
        return fileHasCrc(path, unpackedSize(header), header.FileCRC, stop);
    // No CRC of the whole file to compare with: unpack it beside and compare the bytes.
    processed = true;
    const wxString partial = partialName(path);
    const bool same =
        rar.process(RAR_EXTRACT, nullptr, toLibraryName(partial).c_str()) == ERAR_SUCCESS && sameContent(partial, path, stop);
    ::unlink(partial.fn_str());
    return same;
}

EntryResult RarBackEnd::writeEntry(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                                   EntryPlacer& placer, JobServices& ordered)
{
    // File data goes to a partial file, renamed into place when whole. A link
    // or a directory is made in place: an old file or link there is moved
    // aside first (over a link, the library would set the mode and times of
    // whatever the link leads to).
    const bool plain = isPlainFile(header);
    if (plain && nothingToDecrypt(header))
        return writeEmptyFile(rar, header, place, ordered);
    EntryResult copied = EntryResult::Done;
    if (plain && copyStoredFile(rar, header, place, ordered, copied))
        return copied;
    const wxString partial = plain ? partialName(place.path) : wxString();
    AsideFile previous;
    if (!plain && !previous.moveAside(place.path, place.taken))
    {
        rar.process(RAR_SKIP, nullptr);
        ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    const std::wstring destPath = toLibraryName(destDir);
    const int processed = plain ? rar.process(RAR_EXTRACT, nullptr, toLibraryName(partial).c_str())
                                : rar.process(RAR_EXTRACT, destPath.c_str());
    if (processed != ERAR_SUCCESS)
    {
        if (plain)
            ::unlink(partial.fn_str());
        previous.restoreOld();
        processingFailure(processed, place.relative, header.Flags & RHDF_ENCRYPTED, place.path, ordered);
        return EntryResult::Failed;
    }
    if (plain)
    {
        wxString failure;
        if (!placeUnpackedFile(partial, place.path, unpackedSize(header), header.FileAttr, failure))
        {
            ordered.fail(failure);
            return EntryResult::Failed;
        }
        report.noteFile(place.path, unpackedSize(header));
        removeFinishedVolumes();
        return EntryResult::Done;
    }
    struct stat st;
    if (linkTargetInData(header) && ::lstat(place.path.fn_str(), &st) == 0 &&
        (!S_ISLNK(st.st_mode) || !linkTargetStaysInside(place.relative, symlinkTarget(place.path))))
    {
        ::unlink(place.path.fn_str());
        previous.restoreOld();
        placer.refuse(place.relative);
        report.skipped.push_back({place.relative, SkippedEntry::Refused});
        removeFinishedVolumes();
        return EntryResult::Skipped;
    }
    // The library may report success for an entry it passed over.
    if (::lstat(place.path.fn_str(), &st) != 0)
    {
        previous.restoreOld();
        ordered.fail(wxString::Format(_("The RAR library passed over the entry '%s' in '%s'."), place.relative, archive));
        report.skipped.push_back({place.relative, SkippedEntry::Unusable});
        removeFinishedVolumes();
        return EntryResult::Skipped;
    }
    previous.keepNew();
    if (header.FileAttr & (S_ISUID | S_ISGID))
        dropSetIdBits(place.path);
    if (header.RedirType >= 1 && header.RedirType <= 3)  // a Unix or Windows symbolic link, a junction
        report.noteLink(place.path);
    else if (S_ISDIR(st.st_mode))
        report.noteDirectory(place.path);
    else
        report.noteFile(place.path, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0);
    removeFinishedVolumes();
    return EntryResult::Done;
}

const wxString& RarBackEnd::volumeOpenNow() const
{
    return marked ? currentArchive : volumeInUse;
}
