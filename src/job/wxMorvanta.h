// The job driver: one job over the listed files, level by level, through both
// passes, deciding what goes from what the back ends report. Its rooms beside
// it: the ledger of sources (job/SourceLedger.h), the progress and counts
// (job/JobProgress.h), the SFV check (job/SfvGate.h). The back ends live in
// engine/, behind the contract in engine/BackEnd.h, chosen by
// engine/FormatRegistry.h; whoever shows the job implements job/JobFrontEnd.h.
#ifndef QUARVEL_WXMORVANTA_H
#define QUARVEL_WXMORVANTA_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "engine/BackEnd.h"
#include "engine/FormatRegistry.h"
#include "engine/NameMarks.h"
#include "job/JobFrontEnd.h"
#include "job/JobProgress.h"
#include "job/PasswordBook.h"
#include "job/SfvGate.h"
#include "job/SourceLedger.h"
#include "settings/wxMorvantaCfg.h"

// Has the C library read the time zone once instead of looking at
// /etc/localtime for every local time it converts (the date of every ZIP
// entry is one). Call first thing in main, before any thread starts.
void settleTimeZone();

// What one job is asked to do beyond the settings.
struct JobRequest
{
    wxString destination;
    // When the settings do not ask before writing over a file: whether it stays.
    bool keepExistingUnasked = false;
};

class wxMorvanta : private JobServices
{
public:
    // The front end and the password book outlive the job.
    wxMorvanta(const wxMorvantaCfg& settings, const JobRequest& request, JobFrontEnd& frontEnd, PasswordBook& passwords);
    ~wxMorvanta() override;

    // The whole job over the list, ending with the front end's finished().
    void run(const wxArrayString& list);

    // Makes the back end that reads an archive: the registry's, unless a test scripts its own.
    using BackEndMaker = std::function<std::unique_ptr<ArchiveBackEnd>(ReaderKind, JobServices&)>;
    void setBackEndMaker(BackEndMaker maker) { makeBackEnd = std::move(maker); }

    void extractFiles(const wxArrayString& list, const wxString& dir, int lo, int hi);
    void unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi);

    // One archive through its back end, outside a job's deletion rules;
    // written paths are appended; false when the archive failed.
    bool unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written);
    bool unrarFile(const wxString& archive, const wxString& destDir, wxArrayString& written);
    bool un7zipFile(const wxString& archive, const wxString& destDir, wxArrayString& written);

    static void getDirectoryName(const wxString& path, wxString* name);

    bool verifySFV(const wxString& path);
    bool verifySFV(const wxArrayString& paths);

    // From any thread: the job stops at its next cancellation point.
    void cancel();
    bool beingCancelled();
    bool reportProgress(const wxString& text, int value);
    void reportError(const wxString& text);

    int getErrorCount() const { return errorCount; }
    // The line that ends every job: "Done." or "Job cancelled!", and the errors counted.
    static wxString summaryLine(bool cancelled, int errors);
    // "12 archives extracted, 1 failed, 2,341 files, 3.2 GiB in 41 s"; empty when the job met no archive.
    wxString archiveCountLine() const;

private:
    // False, after telling why, when `archive` is there but no regular file.
    bool isRegularSource(const wxString& archive);
    // Unpacks one archive; task.destDir becomes its own folder where it gets
    // one. `first` tries before the readers the registry names.
    ArchiveReport runBackEnd(ArchiveTask& task, std::optional<ReaderKind> first = std::nullopt);
    // The archive read until it is out or the user gives up on its password.
    ArchiveReport readWithPasswords(const std::vector<ReaderKind>& readers, ArchiveTask& task);
    // The readers of the archive in turn, until one knows its format.
    ArchiveReport readArchive(const std::vector<ReaderKind>& readers, ArchiveTask& task);
    // Where the settings ask for folders of their own, the archive is read
    // once, into a staging folder made in task.destDir, which task.destDir
    // becomes. False when it cannot be made (told).
    bool enterStaging(ArchiveTask& task);
    // What came out goes to its place: one top-level entry into `destDir`,
    // several into the archive's own folder there, which task.destDir becomes.
    void leaveStaging(ArchiveTask& task, const wxString& destDir, ArchiveReport& report);
    // The folder in `destDir` named after the archive that it may have, there
    // already or not; false when every name is taken.
    bool ownFolderFor(const wxString& archive, const wxString& destDir, wxString& folder);
    void removeLinksLeadingOut(ArchiveReport& report);
    bool forward(ReaderKind first, const wxString& archive, const wxString& destDir, wxArrayString& written);

    // JobServices: what the back ends may ask of the job.
    void tell(const wxString& line) override;
    void fail(const wxString& line) override;
    bool keepExisting(const wxString& path, const EntryFacts& incoming) override;
    bool password(const wxString& archive, bool mayAsk, wxString& password) override;

    bool askPassword(const wxString& archive, bool afterWrongOne, wxString& password);
    // What an archive given up for its password wrote, and the directories it leaves empty.
    void removeOutput(const ArchiveReport& report, const wxString& destDir);
    bool isPendingSource(const wxString& path) override;
    void enterDirectory(const wxString& dir) override;
    bool cancelled() override;
    void progress(const wxString& entry, uint64_t done, uint64_t total) override;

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
        NameMarks writtenAgain;                                      // every path the second pass wrote
        std::map<wxString, wxString> nestedDest;  // where an archive the first pass wrote goes, when not to `dest`
        wxArrayString extraFiles;  // files the user asked to delete along with the archives
        wxArrayString laterVolumes;  // passed over, for the first volume of their set to read
        bool anyFailed = false;
    };
    bool firstPass(const wxArrayString& files, Level& level, int lo, int mid, int hi);
    void unpackFirstPassItem(const wxString& item, Level& level, double from, double to);
    // `statusFrom`: where the status stands when the pass starts (the first pass may have left it past `mid`).
    bool secondPass(Level& level, int mid, int hi, double statusFrom);
    void deleteExtraFiles(const Level& level);
    void removeTemporaryOutput(const Level& level);
    // The item in hand and how far the job is, even once it is cancelled.
    void showProgress(const wxString& item, int value);
    // Hands the lines on in one call, and empties them.
    void postFileLines(FileLines& lines);

    const wxMorvantaCfg& cfg;
    wxString outputDir;
    // Status comes from the threads that write entries, everything else from
    // the job's thread: the front end is called under frontEndLock, one call at a time.
    JobFrontEnd& frontEnd;
    PasswordBook& passwords;
    wxMutex cancelLock;
    wxMutex frontEndLock;
    bool cancelRequested;
    int errorCount;
    // Files this job is writing over, by the answer to keepExisting.
    std::set<wxString> replacing;
    // The overwrite question for this job: asked until the user answers for the rest of the job.
    bool askAboutExisting;
    bool keepWithoutAsking;
    BackEndMaker makeBackEnd;
    JobProgress status;
    SourceLedger sources;
    SfvGate sfv;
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
    std::set<FileId> visitedDirectories;
};

#endif
