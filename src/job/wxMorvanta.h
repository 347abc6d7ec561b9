// The extraction engine: job events and the job driver. The archive back ends
// live in engine/, behind the contract in engine/BackEnd.h.
#ifndef QUARVEL_WXMORVANTA_H
#define QUARVEL_WXMORVANTA_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "engine/BackEnd.h"
#include "engine/Volumes.h"
#include "settings/wxMorvantaCfg.h"
#include "sfv/wxSFV.h"

// Job events: progress, log lines and questions go to the window as UPDATE
// events; the worker ends each job with one COMPLETED; the window asks for
// cancellation with CANCEL.
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_COMPLETED, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_UPDATE, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_CANCEL, wxThreadEvent);

// The int of an UPDATE event: 0..100 is progress, these are the rest.
enum JobEventCode
{
    JOB_LOG_LINE = -1,
    // Lines of the window's log naming an archive or what became of its files
    // (Extracted, Replaced, Skipped, Failed), with paths below the destination
    // relative to them: the event's payload is a FileLines, so that an archive
    // of many files reaches the window in a few events. The progress values
    // name files in full instead, as quarvel-cli prints them.
    JOB_FILE_LINES = -2,
    // Questions: the event's string is a line for the log, its payload the
    // question (OverwriteQuestion, PasswordQuestion).
    JOB_ASK_OVERWRITE = -999,
    JOB_ASK_PASSWORD = -888,
    // Where the job is: the event's payload is a JobStatus.
    JOB_STATUS = -777,
    // The counts of a finished job (a line for the log too).
    JOB_SUMMARY = -555
};

using FileLines = std::vector<wxString>;

// What the window's status line and the terminal's bar show while a job runs.
struct JobStatus
{
    wxString archive;  // as the log names it
    wxString entry;    // as stored in the archive; empty between entries
    int percent = 0;   // of the whole job
    double bytesPerSecond = 0;  // archive data read, over the job so far; 0 when not known yet
    long secondsLeft = -1;      // for the archive in hand; -1 when not known yet
};

// "a.zip - photos/1.jpg - 12.5 MiB/s - 3 s left", leaving out what is not known.
wxString describeStatus(const JobStatus& status);
// "41 s", "2 min 5 s", "1 h 3 min".
wxString describeDuration(long seconds);

// Has the C library read the time zone once instead of looking at
// /etc/localtime for every local time it converts (three times per ZIP entry,
// in the toolkit's ZIP reader). Call first thing in main, before any thread starts.
void settleTimeZone();

class wxMorvanta : public wxEvtHandler, private JobServices
{
public:
    wxMorvanta(wxMorvantaCfg* cfg, wxEvtHandler* eventSink);
    ~wxMorvanta() override;

    void extractFiles(const wxArrayString& list, const wxString& dir, int lo, int hi);
    void unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi);

    // One archive through its back end, outside a job's deletion rules;
    // written paths are appended; false when the archive failed.
    bool unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written);
    bool unrarFile(const wxString& archive, const wxString& destDir, wxArrayString& written);
    bool un7zipFile(const wxString& archive, const wxString& destDir, wxArrayString& written);

    static void getDirectoryName(const wxString& path, wxString* name);
    // The name patterns of the files that a job reads as archives.
    static wxArrayString archivePatterns();

    bool verifySFV(const wxString& path);
    bool verifySFV(const wxArrayString& paths);

    bool beingCancelled();
    bool reportProgress(const wxString& text, int value);
    void reportError(const wxString& text);
    void OnThreadCancel(wxThreadEvent& event);

    int getErrorCount() const { return errorCount; }
    // The line that ends every job: "Done." or "Job cancelled!", and the errors counted.
    static wxString summaryLine(bool cancelled, int errors);
    // "12 archives extracted, 1 failed, 2,341 files, 3.2 GiB in 41 s"; empty when the job met no archive.
    wxString archiveCountLine() const;
    // Whether a file of this name goes to one of the back ends.
    static bool readsByName(const wxString& path) { return backEndFor(path) != BackEndKind::None; }

private:
    enum class BackEndKind
    {
        None,
        Zip,
        Rar,
        Libarchive
    };
    static BackEndKind backEndFor(const wxString& path);
    std::unique_ptr<ArchiveBackEnd> makeBackEnd(BackEndKind kind, JobServices& services);
    // Unpacks one archive; task.destDir becomes its own folder where it gets one.
    // False, after telling why, when `archive` is there but no regular file.
    bool isRegularSource(const wxString& archive);
    ArchiveReport runBackEnd(BackEndKind kind, ArchiveTask& task);
    // Moves task.destDir into a folder of the archive's own when the settings
    // ask for one and its entries do not share one top-level name; `made`
    // when that folder is new. False when it cannot be made (told).
    bool enterOwnFolder(BackEndKind kind, ArchiveTask& task, bool& made);
    void removeLinksLeadingOut(ArchiveReport& report);
    bool forward(BackEndKind kind, const wxString& archive, const wxString& destDir, wxArrayString& written);

    // JobServices: what the back ends may ask of the job.
    void tell(const wxString& line) override;
    void fail(const wxString& line) override;
    bool keepExisting(const wxString& path, const EntryFacts& incoming) override;
    bool password(const wxString& archive, bool mayAsk, wxString& password) override;

    // Posts a question (its payload) and waits for the answer in the settings record.
    template <typename Question> void ask(int code, const wxString& line, const Question& question);
    bool askPassword(const wxString& archive, bool afterWrongOne, wxString& password);
    // What an archive given up for its password wrote, and the directories it leaves empty.
    void removeOutput(const ArchiveReport& report, const wxString& destDir);
    bool isPendingSource(const wxString& path) override;
    void enterDirectory(const wxString& dir) override;
    bool cancelled() override;
    void progress(const wxString& entry, uint64_t done, uint64_t total) override;

    // The archive the progress is about, and the part of the job's range it fills.
    void beginArchive(const wxString& archive, double from, double to);
    void endArchive();
    // An entry named like an archive: a second pass will follow (progressLock held).
    void makeRoomForSecondPass(uint64_t total);
    void postStatus(const wxString& entry, uint64_t done, uint64_t total);
    // The log's lines for what an archive wrote and left: Extracted, Replaced, Skipped, Failed.
    void logOutcome(const wxString& archive, const ArchiveReport& report);
    // A path below the destination as the user knows it; others as they are.
    wxString shown(const wxString& path) const;

    // One level's files through both passes.
    struct Level
    {
        wxString dest;
        std::vector<std::pair<wxString, ArchiveReport>> firstPass;  // archives unpacked, with their reports
        std::set<wxString> consumed;                                 // sources read by the first pass
        std::map<wxString, ArchiveReport> secondPass;                // by archive path
        std::set<wxString> writtenAgain;                             // every path the second pass wrote
        std::map<wxString, wxString> nestedDest;  // where an archive the first pass wrote goes, when not to `dest`
        wxArrayString extraFiles;  // files the user asked to delete along with the archives
        wxArrayString laterVolumes;  // passed over, for the first volume of their set to read
        bool anyFailed = false;
    };
    bool firstPass(const wxArrayString& files, Level& level, int lo, int mid, int hi);
    void unpackFirstPassItem(const wxString& item, Level& level, double from, double to);
    // `statusFrom`: where the status stands when the pass starts (the first pass may have left it past `mid`).
    bool secondPass(Level& level, int mid, int hi, double statusFrom);
    void deleteConsumedSources(const wxString& item, const ArchiveReport& report);
    void deleteExtraFiles(const Level& level);
    void removeTemporaryOutput(const Level& level);
    bool removeAndTell(const wxString& path);
    // Restores volumes a killed run left under their marked names (renaming
    // items listed so), and notes every source that must not be written over.
    void listSources(wxArrayString& files);
    void protectSources(const wxArrayString& files);
    // An SFV file beside a first volume dropped on its own checks that set, as when its folder is dropped.
    void addSfvFilesBesideSets(const wxArrayString& files, wxArrayString& sfvFiles);
    void noteUnpacked(const ArchiveReport& report);
    bool sourceDeletionRuleHolds() const;
    void postUpdate(const wxString& text, int value);
    // Posts the lines as one JOB_FILE_LINES event, and empties them.
    void postFileLines(FileLines& lines);
    // Hands an event to the sink. Status comes from the threads that write
    // entries, everything else from the job's thread: the sink's QueueEvent
    // is called by one thread at a time (under sinkLock), so that a sink that
    // prints or records at once needs no lock of its own.
    void deliver(wxThreadEvent* event);

    wxMorvantaCfg* cfg;
    wxString outputDir;
    wxEvtHandler* eventSink;
    bool deleteSources;
    bool sfvPresent;
    bool keepSourcesWithoutSfv;
    wxMutex cancelLock;
    wxMutex sinkLock;
    bool cancelRequested;
    int errorCount;
    int archivesExtracted = 0;
    int archivesFailed = 0;
    long filesWritten = 0;
    uint64_t bytesWritten = 0;
    // Files this job is writing over, by the answer to keepExisting.
    std::set<wxString> replacing;

    // Progress of the archive in hand; guarded by progressLock, since a back
    // end may report it from threads of its own.
    wxMutex progressLock;
    std::chrono::steady_clock::time_point jobStart;
    std::chrono::steady_clock::time_point lastStatus;
    wxString statusArchive;
    wxString statusEntry;
    double progressFrom = 0;
    double progressTo = 0;
    // The status of the first pass fills the level's range until an entry
    // named like an archive shows that a second pass follows; from then on
    // the first pass keeps half of what is left, the second pass the rest.
    bool inFirstPass = false;
    bool secondPassAhead = false;
    double firstPassEnd = 0;
    double archiveEnd = 0;  // where the status of the last archive ended
    uint64_t archiveDone = 0;
    uint64_t bytesReadBefore = 0;  // by the archives done before the one in hand
    // The overwrite question for this job: asked until the user answers for the rest of the job.
    bool askAboutExisting;
    bool keepWithoutAsking;
    // Files that a passing SFV check of this job vouched for.
    std::set<wxString> sfvVerifiedFiles;
    // Every file an SFV check of this job read, with its CRC-32: read once however often it is listed.
    wxSFV::ChecksumCache sfvChecksums;
    // Sets that failed their test: none of their volumes is deleted in this job.
    std::set<wxString> setsThatFailedTest;
    // Listed sources still to be unpacked (device, inode): nothing is written over them.
    std::multimap<std::pair<unsigned long long, unsigned long long>, wxString> pendingSources;
    std::multimap<wxString, std::pair<unsigned long long, unsigned long long>> pendingSourceIds;
    // Symbolic links this job made, followed again after every archive.
    wxArrayString symlinksOfJob;
    // What stood at the paths the job wrote when their archive was done, as
    // kept up since by every archive after it: directories, and links (which
    // may lead to one). The second pass needs no second look at the rest.
    std::set<wxString> directoriesWritten, linksWritten;
    // The folders of their own given to archives in this job, and to which:
    // two archives of one name never share one.
    std::map<wxString, wxString> ownFolders;
    // Directories where leftovers of a killed run were looked for.
    std::set<wxString> directoriesEntered;
    // Directories already walked in this job (device, inode), so that a link
    // loop below a dropped directory ends instead of descending for ever.
    std::set<std::pair<unsigned long long, unsigned long long>> visitedDirectories;
};

#endif
