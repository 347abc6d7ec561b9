// Stored files copied from the volumes of a RAR archive by the engine itself, passed over by the helper in runs,
// and empty encrypted files made without the library.
#include "engine/rar/RarBackEnd.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#include <sys/stat.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "engine/SafeWrite.h"
#include "engine/rar/rarChannel.h"
#include "engine/rar/rarChild.h"
#include "engine/rar/rarLibrary.h"
#include "sfv/wxSFV.h"

namespace
{
// Stored files a turn of the helper passes over: enough that the turns cost
// little beside the writing of the files, few enough that the engine starts
// writing soon after a run of them begins.
const size_t PassOverRun = 32;

// The modification time the library would give the file, through its open descriptor.
void setStoredFileTime(int fd, const RARHeaderDataEx& header, const StoredPart& part)
{
    const uint64_t filetime = static_cast<uint64_t>(header.MtimeHigh) << 32 | header.MtimeLow;
    if (part.modifiedNs < 0 && filetime == 0)
        return;
    // Windows time counts 100 ns from 1601.
    const int64_t ns = part.modifiedNs >= 0 ? part.modifiedNs
                                            : (static_cast<int64_t>(filetime) - 116444736000000000LL) * 100;
    const int64_t seconds = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(ns - seconds * 1000000000)}};
    ::futimens(fd, times);
}

// The mode the library would give the file: a Unix one's own, less the
// set-id bits; a Windows one's is the default, without write permission when read-only.
void setStoredFileMode(int fd, const RARHeaderDataEx& header)
{
    struct stat st;
    if (header.HostOS == 3)
        ::fchmod(fd, header.FileAttr & 07777 & ~(S_ISUID | S_ISGID));
    else if ((header.FileAttr & 0x01) && ::fstat(fd, &st) == 0)
        ::fchmod(fd, st.st_mode & 0777 & ~0222);
}
} // namespace

RarBackEnd::StoredCopy RarBackEnd::copyStoredPart(const StoredPart& part, int to, uint32_t& crc, uint64_t& copied)
{
    crc = 0;
    bool writeFailed = false;
    const RarStoredParts::PartRead read =
        storedParts->readPart(part, storedCopyBuffer, [&](const char* data, size_t size) {
            if (job.cancelled())
                return false;
            crc = crc32_fast(data, size, crc);
            if (!writeAll(to, data, size))
                return !(writeFailed = true);
            copied += size;
            job.progress(wxString(), packedBefore + copied, archiveSize);
            return true;
        });
    if (read == RarStoredParts::PartRead::Whole)
        return StoredCopy::Copied;
    if (read == RarStoredParts::PartRead::ReadFailed)
        return StoredCopy::ReadFailed;
    return writeFailed ? StoredCopy::WriteFailed : StoredCopy::Cancelled;
}

bool RarBackEnd::nothingToDecrypt(const RARHeaderDataEx& header)
{
    // RAR 5 files carry a check of the password, which unrar asks for even here.
    return (header.Flags & RHDF_ENCRYPTED) && header.UnpVer < 50 && unpackedSize(header) == 0;
}

EntryResult RarBackEnd::writeEmptyFile(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                                       JobServices& ordered)
{
    EntryFile output;
    if (!output.open(place.path, place.taken))
    {
        rar.process(RAR_SKIP, nullptr);
        ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        return EntryResult::Failed;
    }
    setStoredFileMode(output.descriptor(), header);
    setStoredFileTime(output.descriptor(), header, StoredPart());
    const int skipped = rar.process(RAR_SKIP, nullptr);
    if (skipped != ERAR_SUCCESS)
    {
        processingFailure(skipped, place.relative, true, place.path, ordered);
        return EntryResult::Failed;
    }
    if (!output.finish(true, ordered))
        return EntryResult::Failed;
    report.noteFile(place.path, 0);
    removeFinishedVolumes();
    return EntryResult::Done;
}

bool RarBackEnd::copyStoredFile(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                                JobServices& ordered, EntryResult& result)
{
    if (!storedPartFound)
        return false;
    EntryFile output;
    if (!output.open(place.path, place.taken))
    {
        if (!entryPassed)
            return false;  // the library tries, and tells what stands in the way
        ordered.fail(withDetail(_("Can not create file '") + place.path + _("'."), wxSysErrorMsgStr(errno)));
        result = EntryResult::Failed;
        return true;
    }
    // A file in one piece is passed over by the library while it is copied
    // here, if it was not with a run of others already; a fault in it is
    // then told here, as the library would tell it.
    bool skipPending = !entryPassed && !(header.Flags & RHDF_SPLITAFTER);
    if (skipPending && !rar.beginSkip())
        return false;
    const StoredPart first = storedPart;
    uint64_t copied = 0;
    int failure = ERAR_SUCCESS;
    const PartsCopy parts = copyStoredParts(rar, header, first, output.descriptor(), skipPending, copied, failure);
    if (parts == PartsCopy::ToLibrary)
        return false;
    if (parts == PartsCopy::Cancelled)
    {
        if (skipPending)
            rar.skipped();
        result = EntryResult::Failed;
        return true;  // nothing to tell; the partial file goes with `output`
    }
    entryPacked = copied;
    if (failure != ERAR_SUCCESS)
    {
        // Told before the library's pass is taken in: it may have moved to the next volume meanwhile.
        processingFailure(failure, place.relative, false, place.path, ordered);
        if (skipPending)
            rar.skipped();
        result = EntryResult::Failed;
        return true;
    }
    setStoredFileMode(output.descriptor(), header);
    setStoredFileTime(output.descriptor(), header, first);
    if (!output.finish(true, ordered))
    {
        result = EntryResult::Failed;
        return true;
    }
    report.noteFile(place.path, copied);
    removeFinishedVolumes();
    result = EntryResult::Done;
    return true;
}

RarBackEnd::PartsCopy RarBackEnd::copyStoredParts(RarChild& rar, const RARHeaderDataEx& header, StoredPart part,
                                                  int to, bool& skipPending, uint64_t& copied, int& failure)
{
    RARHeaderDataEx later;  // the header of the part in hand, after the first
    const RARHeaderDataEx* inHand = &header;
    StoredFileCheck check;
    for (;;)
    {
        uint32_t partCrc = 0;
        const StoredCopy copy = copyStoredPart(part, to, partCrc, copied);
        const bool last = !(inHand->Flags & RHDF_SPLITAFTER);
        const bool sound = copy == StoredCopy::Copied && check.partSound(*inHand, partCrc, part.size);
        if (copy == StoredCopy::Cancelled)
            return PartsCopy::Cancelled;
        // Nothing passed over yet: the library unpacks the file, and tells what is wrong with it.
        if (!sound && inHand == &header && !skipPending && !entryPassed)
            return PartsCopy::ToLibrary;
        if (!sound)
        {
            failure = copy == StoredCopy::WriteFailed ? ERAR_EWRITE
                      : copy == StoredCopy::ReadFailed ? ERAR_EREAD
                                                        : ERAR_BAD_DATA;
            return PartsCopy::Failed;
        }
        // The library passes over the part, to the next volume if the file goes on.
        const int skipped = skipPending ? rar.skipped() : passOver(rar);
        skipPending = false;
        if (skipped != ERAR_SUCCESS || last)
        {
            failure = skipped;
            return skipped == ERAR_SUCCESS ? PartsCopy::Whole : PartsCopy::Failed;
        }
        const int read = readHeaderInto(rar, later, redirName);
        inHand = &later;
        const bool goesOn = read == ERAR_SUCCESS && (later.Flags & RHDF_SPLITBEFORE) &&
                            std::wcscmp(later.FileNameW, header.FileNameW) == 0 &&
                            unpackedSize(later) == unpackedSize(header);
        if (!goesOn || !storedParts->find(volumeOpenNow(), later, part))
        {
            failure = read == ERAR_SUCCESS ? ERAR_BAD_ARCHIVE : read;
            return PartsCopy::Failed;
        }
    }
}

int RarBackEnd::passOver(RarChild& rar)
{
    return entryPassed ? ERAR_SUCCESS : rar.process(RAR_SKIP, nullptr);
}

void RarBackEnd::beginPassOver(RarChild& rar)
{
    storedParts->lookAhead(volumeOpenNow(), PassOverRun, passingParts, passingEntries);
    passOverPending = !passingParts.empty() && rar.beginPassOver(passingEntries);
}

void RarBackEnd::takePassOver(RarChild& rar)
{
    passOverPending = false;
    size_t passed = 0;
    passFailure = rar.passedOver(passed);
    if (passed > passingParts.size())
    {
        passed = 0;
        passFailure = ERAR_UNKNOWN;  // not what was asked: the helper is not to be trusted
    }
    // A run cut short stopped at an entry whose header does not say what was
    // found: that entry is read alone, and no run starts before it.
    const bool wholeRun = passed == passingParts.size();
    readAlone = !wholeRun;
    passingParts.resize(passed);
    passingEntries.resize(passed);
    passedParts.swap(passingParts);
    passedEntries.swap(passingEntries);
    passedNext = 0;
    if (passed > 0)
        storedParts->passOver(passedParts.front(), passedParts.back());
    // The next run is passed over while this one is written.
    if (passFailure == ERAR_SUCCESS && wholeRun)
        beginPassOver(rar);
}

bool RarBackEnd::takePassedEntry(RarChild& rar, RARHeaderDataEx& header, int& read)
{
    if (passedNext == passedParts.size() && passFailure == ERAR_SUCCESS)
    {
        if (!passOverPending && !readAlone)
            beginPassOver(rar);
        if (passOverPending)
            takePassOver(rar);
    }
    if (passedNext == passedParts.size())
    {
        read = passFailure;
        passFailure = ERAR_SUCCESS;
        return false;
    }
    std::memset(&header, 0, sizeof header);
    header.RedirName = redirName.data();
    header.RedirNameSize = static_cast<unsigned int>(redirName.size());
    // The helper passed it over because its header agreed with the part; it must say so here too.
    if (!rar.nextPassed(header) || !rarchannel::agrees(passedEntries[passedNext], header))
    {
        read = ERAR_UNKNOWN;
        return false;
    }
    storedPart = passedParts[passedNext++];
    storedPartFound = true;
    return true;
}
