// RAR archives and sets (RAR 4 and 5, both volume namings), read by the UnRAR
// library in its helper process; a set may be deleted volume by volume. The
// files of an archive that is neither solid nor a set are unpacked on all
// cores, each thread with a helper of its own; elsewhere, files stored
// without compression are copied from the volumes by the engine itself.
#ifndef QUARVEL_ENGINE_RARBACKEND_H
#define QUARVEL_ENGINE_RARBACKEND_H

#include <memory>
#include <mutex>
#include <vector>

#include <unrar/dll.hpp>

#include "engine/BackEnd.h"
#include "engine/Placement.h"
#include "engine/rar/RarStoredFiles.h"

class EntryQueue;
struct PendingEntry;
class RarChild;
namespace rarchannel
{
struct StoredEntry;
}

class RarBackEnd : public ArchiveBackEnd
{
public:
    // `threads`: how many threads unpack the files of an archive that allows
    // it; 0 for one per core, 1 for none beside the job's own.
    explicit RarBackEnd(JobServices& job, unsigned threads = 0);
    ~RarBackEnd() override;
    ArchiveReport extract(const ArchiveTask& task) override;

    // The library's callback for volume changes and passwords; userData is the
    // `Reader` it goes to (the back end, or the test of a set).
    template <typename Reader> static int CALLBACK CallbackProc(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2);

private:
    class SetTest;
    class VolumeCleaner;

    bool open(RarChild& rar, const wxString& path, RAROpenArchiveDataEx& data);
    void openFailure(RarChild& rar, unsigned int code);
    // Gives the set its mark so that it can be deleted as it goes, when it is
    // known to be whole and the mark is free; leaves the archive open unless
    // it cannot be opened again (told).
    void markForDeletion(RarChild& rar, RAROpenArchiveDataEx& data, bool isVolume, const ArchiveTask& task);
    bool extractEntries(RarChild& rar);
    // The same, with the files unpacked on `threads` threads and told in order.
    bool extractEntriesOnThreads(RarChild& rar, unsigned threads);
    // Reads the next header into `header` and shows it; the library's result.
    int nextHeader(RarChild& rar, RARHeaderDataEx& header);
    // The next entry the helper passed over with others in one turn, asking
    // for the next run when none is left; false when there is none (`read`
    // then holds the failure of the last pass, if it failed).
    bool takePassedEntry(RarChild& rar, RARHeaderDataEx& header, int& read);
    // Asks the helper to pass over the stored files in one piece found from the entry in hand on.
    void beginPassOver(RarChild& rar);
    void takePassOver(RarChild& rar);
    // The library passes over the entry in hand, unless it did already.
    int passOver(RarChild& rar);
    // Whether the entries ended (the library's `read`) with the archive whole; tells why not.
    bool endedWhole(int read, size_t entriesRead);
    // Lines about an entry go to `ordered`: the job, or the queue that keeps them in entry order.
    EntryResult extractEntry(RarChild& rar, const RARHeaderDataEx& header, EntryPlacer& placer, JobServices& ordered);
    // The folders of the entry at `place`, made before the library writes it;
    // false, told and noted, when they cannot be (errno says why).
    bool makeParentDirs(const EntryPlacer::Place& place, EntryPlacer& placer, JobServices& ordered,
                        ArchiveReport& part);
    // The entry at `place` may be written by the library: its path and link lead nowhere outside.
    bool mayWrite(const RARHeaderDataEx& header, const EntryPlacer::Place& place, EntryPlacer& placer);
    // Whether a file entry goes to a thread: placed, asked about and its directories made; false when it is done with.
    bool prepareHandOn(PendingEntry& pending, RarChild& rar, const RARHeaderDataEx& header, EntryPlacer& placer,
                       EntryQueue& queue);
    EntryResult writeEntry(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                           EntryPlacer& placer, JobServices& ordered);
    // A stored file is copied from the volumes here, each part checked
    // against its CRC, while the library passes over it: the library's own
    // copy checks it several times slower. False, with nothing done, when its
    // first part is not found as the library read it: the library unpacks it then.
    bool copyStoredFile(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                        JobServices& ordered, EntryResult& result);
    // An empty file that RAR 3 encrypted: there is nothing to decrypt, and
    // unrar makes it without a password; the library would ask for one.
    static bool nothingToDecrypt(const RARHeaderDataEx& header);
    EntryResult writeEmptyFile(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                               JobServices& ordered);
    enum class StoredCopy
    {
        Copied,
        ReadFailed,
        WriteFailed,
        Cancelled
    };
    // Copies one part to `to`; `crc` is that of the part, `copied` counts the file's bytes.
    StoredCopy copyStoredPart(const StoredPart& part, int to, uint32_t& crc, uint64_t& copied);
    enum class PartsCopy
    {
        Whole,
        Failed,     // `failure` says how, as the library would
        Cancelled,
        ToLibrary   // nothing was passed over: the library unpacks the file
    };
    // Copies the stored file's parts to `to`, from `part` (the first) on,
    // the library passing over each; `skipPending`: the first part's pass was begun.
    PartsCopy copyStoredParts(RarChild& rar, const RARHeaderDataEx& header, StoredPart part, int to,
                              bool& skipPending, uint64_t& copied, int& failure);
    // The volume the library reads now, by the name it has now.
    const wxString& volumeOpenNow() const;
    // `processed`: the entry was read to compare it, so it must not be skipped again.
    bool keptFileIsIdentical(RarChild& rar, const RARHeaderDataEx& header, const wxString& path, bool& processed);
    // Notes a failure that comes from the password in the report; false when it does not.
    bool passwordTrouble(int code, bool encrypted, const wxString& path);
    // Tells the library's failure `code`, unless it comes from the password.
    void processingFailure(int code, const wxString& entry, bool encrypted, const wxString& path,
                           JobServices& ordered);
    // The library's failure `code` as one line, naming the entry and the volume where known.
    wxString failureLine(int code, const wxString& entry) const;
    // Deletes the set or gives its volumes their names back; false when the job was cancelled meanwhile.
    bool finish(bool ok);
    int onVolumeChange(const wxString& asked, bool libraryOpenedIt);
    // The volume the library asks for (by its marked name when the set is marked):
    // 0 when it is there to be opened, else -1 with the line that says why.
    // Both readers of a set ask, each with its own last request.
    int findVolume(const wxString& asked, wxString& lastAsked, bool& missing, wxString& why);
    // Renames a volume to its marked name, unless the other reader did.
    bool bringUnderMark(const wxString& asked);
    int onPasswordNeeded(wchar_t* buffer, long size);
    // Starts the library's test of the whole set, opened as `path`, beside the unpacking.
    void startTest(const wxString& path);
    // Waits for the test's verdict, if one runs, and tells a failure; true
    // when the set may go. `unpacked`: the unpacking went well. `stopped`: the
    // job was cancelled before the verdict.
    bool awaitTest(bool unpacked, bool& stopped);
    // Hands the finished volumes to the cleaner's thread; settleRemovals()
    // waits for it and adds what went to the report.
    void removeFinishedVolumes();
    void settleRemovals();
    void restoreMarkedVolumes();

    JobServices& job;
    const unsigned threads;
    ArchiveReport report;
    wxString archive;         // as the caller named it (questions and passwords use it)
    wxString destDir;
    wxString currentArchive;  // the volume open now, under its marked name while the set is deleted as it goes
    bool marked = false;
    wxString lastAskedVolume; // a second request for the same one stops the library
    wxString volumeInUse;     // named when an error is reported
    bool volumeMissing = false;
    bool passwordOffered = false;
    bool passwordDeclined = false;
    wxString offeredPassword;  // handed to the set's test, which never asks
    bool headersEncrypted = false;
    // Volumes the library has read past, still under their marked names.
    wxArrayString finishedVolumes;
    // Every volume the unpacking has read past, and how many of them left the page cache.
    wxArrayString passedVolumes;
    size_t volumesDropped = 0;
    void dropPassedVolumes();
    // Every volume under its marked name, whichever reader renamed it.
    std::mutex marksLock;
    wxArrayString markedVolumes;
    std::vector<wchar_t> redirName = std::vector<wchar_t>(4096);
    // How far the extraction is: the packed sizes of the entries before the
    // one in hand, and that entry's packed and unpacked sizes.
    uint64_t archiveSize = 0;
    uint64_t packedBefore = 0;
    uint64_t entryPacked = 0;
    uint64_t entryUnpacked = 0;
    void unpackedSoFar(uint64_t unpacked);
    std::unique_ptr<VolumeCleaner> cleaner;
    // Where the stored files of the archive lie; only where one helper reads the whole archive.
    std::unique_ptr<RarStoredParts> storedParts;
    // The block of the header in hand, when its data may be copied: every
    // header read is matched with its block, in order.
    bool storedPartFound = false;
    StoredPart storedPart;
    std::vector<char> storedCopyBuffer;  // grown to the largest part, up to a MiB
    // Stored files in one piece are passed over by the helper in runs, a turn
    // each, while the engine writes those of the run before: what the run
    // under way expects and the parts it would pass over; the parts of the
    // last run taken, and how many of them were used.
    std::vector<rarchannel::StoredEntry> passingEntries;
    std::vector<StoredPart> passingParts;
    bool passOverPending = false;
    std::vector<rarchannel::StoredEntry> passedEntries;
    std::vector<StoredPart> passedParts;
    size_t passedNext = 0;
    int passFailure = ERAR_SUCCESS;  // of the last run, told after the entries it passed over
    bool entryPassed = false;        // the library passed over the entry in hand already
    bool readAlone = false;          // the entry the helper is at stopped the last run
    // Last, so that it ends before anything it uses goes.
    std::unique_ptr<SetTest> test;
};

#endif
