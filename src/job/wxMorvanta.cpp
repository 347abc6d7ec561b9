// The extraction engine: job events, progress, cancellation, questions, and the
// job driver that decides every deletion from what the back ends report.
#include "job/wxMorvanta.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <sys/stat.h>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/numformatter.h>

#include "engine/libarchive/LibarchiveBackEnd.h"
#include "engine/Placement.h"
#include "engine/rar/RarBackEnd.h"
#include "engine/SafeWrite.h"
#include "engine/zip/ZipBackEnd.h"
#include "sfv/wxSFV.h"

// Created in this order during static initialisation.
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_COMPLETED, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_UPDATE, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_CANCEL, wxThreadEvent);

namespace
{
wxString upperExtension(const wxString& path)
{
    wxString ext;
    wxFileName::SplitPath(path, nullptr, nullptr, &ext, wxPATH_UNIX);
    return ext.Upper();
}

using FileId = std::pair<unsigned long long, unsigned long long>;

FileId fileId(const wxString& path, bool followLinks)
{
    struct stat st;
    const int result = followLinks ? ::stat(path.fn_str(), &st) : ::lstat(path.fn_str(), &st);
    return result == 0 ? FileId{st.st_dev, st.st_ino} : FileId{0, 0};
}

// name.001 starts a RAR set, or a file of another format cut in pieces
// (name.7z.001, name.zip.001): the content tells, or else the name before.
bool splitSetHoldsRar(const wxString& first)
{
    static const char rarSignature[] = "Rar!\x1a\x07";
    char head[sizeof rarSignature - 1];
    wxFile file;
    if (!wxFileExists(first))
        return false;  // not read: no regular file
    {
        wxLogNull quiet;
        if (!file.Open(first) || file.Read(head, sizeof head) != static_cast<ssize_t>(sizeof head))
        {
            const wxString before = upperExtension(first.BeforeLast('.'));
            return before.empty() || before == "RAR";
        }
    }
    return std::memcmp(head, rarSignature, sizeof head) == 0;
}

bool isVolumeName(const wxString& path)
{
    return VolumeName::classify(path).kind != VolumeName::NotAVolume;
}

const std::set<wxString> libarchiveTypes = {"7Z",  "XZ",  "TAR", "GZ",   "TGZ",  "TBZ",  "TBZ2", "TXZ",
                                            "BZ2", "ZST", "LZ4", "LZMA", "CPIO", "ISO",  "CAB",  "TZST", "TLZ",
                                            "LZ",  "Z",   "TAZ", "TZ"};

// The extension (upper case) of a file that a job reads as an archive.
bool archiveType(const wxString& type)
{
    return libarchiveTypes.count(type) || type == "ZIP" || type == "RAR" || type == "001";
}

// Cheap enough for every entry of an archive: the name alone, no file is read.
bool namedLikeAnArchive(const wxString& name)
{
    const int dot = name.Find('.', true);
    if (dot == wxNOT_FOUND)
        return false;
    const wxString type = name.Mid(static_cast<size_t>(dot) + 1).Upper();
    const bool numbered = type.length() == 3 && (type[0] == 'R' || wxIsdigit(type[0])) && wxIsdigit(type[1]) &&
                          wxIsdigit(type[2]);
    return numbered || archiveType(type);
}
} // namespace

// ---------------------------------------------------------------- engine

wxMorvanta::wxMorvanta(wxMorvantaCfg* cfg, wxEvtHandler* eventSink)
    : cfg(cfg),
      outputDir(cfg->currentOutputDir),
      eventSink(eventSink),
      deleteSources(cfg->DeleteSrcAfterUnpacking),
      sfvPresent(false),
      keepSourcesWithoutSfv(cfg->KeepSrcIfNoSfv),
      cancelLock(wxMUTEX_RECURSIVE),
      sinkLock(wxMUTEX_RECURSIVE),
      cancelRequested(false),
      errorCount(0),
      askAboutExisting(cfg->WarnIfFileExists),
      keepWithoutAsking(cfg->skipExistingFiles)
{
    jobStart = std::chrono::steady_clock::now();
    // Entry names are appended to it: a destination read from the configuration file may lack its separator.
    if (!outputDir.empty() && !outputDir.EndsWith(wxFILE_SEP_PATH))
        outputDir += wxFILE_SEP_PATH;
    Bind(wxEVT_COMMAND_MYTHREAD_CANCEL, &wxMorvanta::OnThreadCancel, this);
}

wxMorvanta::~wxMorvanta() = default;

wxString wxMorvanta::summaryLine(bool cancelled, int errors)
{
    wxString line = cancelled ? _("Job cancelled!") : _("Done.");
    if (errors == 1)
        line += _(" There was an error!");
    else if (errors > 1)
        line += wxString::Format(_(" There were %d errors!"), errors);
    return line;
}

namespace
{
wxString humanSize(uint64_t bytes)
{
    return wxFileName::GetHumanReadableSize(wxULongLong(bytes), _("0 B"), 1, wxSIZE_CONV_IEC);
}
} // namespace

wxString wxMorvanta::archiveCountLine() const
{
    if (archivesExtracted == 0 && archivesFailed == 0)
        return wxString();
    const auto elapsed = std::chrono::steady_clock::now() - jobStart;
    const long seconds = static_cast<long>(std::chrono::duration<double>(elapsed).count() + 0.5);
    return wxString::Format(wxPLURAL("%d archive extracted", "%d archives extracted", archivesExtracted),
                            archivesExtracted) +
           wxString::Format(wxPLURAL(", %d failed", ", %d failed", archivesFailed), archivesFailed) +
           wxString::Format(wxPLURAL(", %s file", ", %s files", filesWritten), wxNumberFormatter::ToString(filesWritten)) +
           wxString::Format(_(", %s in %s"), humanSize(bytesWritten), describeDuration(seconds));
}

wxString describeDuration(long seconds)
{
    if (seconds < 60)
        return wxString::Format(_("%ld s"), seconds);
    if (seconds < 3600)
        return wxString::Format(_("%ld min %ld s"), seconds / 60, seconds % 60);
    return wxString::Format(_("%ld h %ld min"), seconds / 3600, seconds / 60 % 60);
}

wxString describeStatus(const JobStatus& status)
{
    wxArrayString parts;
    // A source outside the destination by its name alone: its line in the log above gives the whole path.
    parts.Add(status.archive.StartsWith("/") ? status.archive.AfterLast('/') : status.archive);
    if (!status.entry.empty())
        parts.Add(status.entry);
    if (status.bytesPerSecond > 0)
        parts.Add(wxString::Format(_("%s/s"), humanSize(static_cast<uint64_t>(status.bytesPerSecond))));
    if (status.secondsLeft >= 0)
        parts.Add(wxString::Format(_("%s left"), describeDuration(status.secondsLeft)));
    wxString line;
    for (const wxString& part : parts)
        line += (line.empty() ? wxString() : wxString(wxS(" \u2013 "))) + part;
    return line;
}

void wxMorvanta::OnThreadCancel(wxThreadEvent&)
{
    {
        wxMutexLocker lock(cancelLock);
        cancelRequested = true;
    }
    // A worker waiting for an answer gives up: the window may be closing without one.
    cfg->setStillWaitForUser(false);
}

bool wxMorvanta::beingCancelled()
{
    wxMutexLocker lock(cancelLock);
    return cancelRequested;
}

void wxMorvanta::postUpdate(const wxString& text, int value)
{
    if (!eventSink)
        return;
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetString(text);
    event->SetInt(value);
    deliver(event);
}

void wxMorvanta::deliver(wxThreadEvent* event)
{
    wxMutexLocker lock(sinkLock);
    eventSink->QueueEvent(event);
}

void wxMorvanta::postFileLines(FileLines& lines)
{
    if (lines.empty())
        return;
    if (eventSink)
    {
        auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
        event->SetInt(JOB_FILE_LINES);
        event->SetPayload(std::move(lines));
        deliver(event);
    }
    lines.clear();
}

bool wxMorvanta::reportProgress(const wxString& text, int value)
{
    if (beingCancelled())
        return false;
    postUpdate(text, value);
    return true;
}

void wxMorvanta::reportError(const wxString& text)
{
    postUpdate(text, JOB_LOG_LINE);
}

void wxMorvanta::tell(const wxString& line)
{
    reportError(line);
}

void wxMorvanta::fail(const wxString& line)
{
    reportError(line);
    ++errorCount;
}

template <typename Question> void wxMorvanta::ask(int code, const wxString& line, const Question& question)
{
    cfg->setStillWaitForUser(true);
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetString(line);
    event->SetInt(code);
    event->SetPayload(question);
    deliver(event);
    cfg->waitUntilAnswered([this] { return beingCancelled(); });
}

bool wxMorvanta::keepExisting(const wxString& path, const EntryFacts& incoming)
{
    if (!wxFileExists(path))
        return false;
    // A cancelled job finishes the archive in hand without further questions.
    if (beingCancelled())
        return true;
    if (!askAboutExisting || !eventSink)
    {
        if (!keepWithoutAsking)
            replacing.insert(path);
        return keepWithoutAsking;
    }
    const OverwriteQuestion question(path, outputDir, incoming);
    ask(JOB_ASK_OVERWRITE, wxString::Format(_("'%s' already exists in the destination."), question.relative), question);
    if (beingCancelled())
        return true;  // no answer came: nothing is written over
    // The answer holds for this job at most; the stored preference is never touched.
    if (cfg->overwriteAnswer == OverwriteAnswer::CancelJob)
    {
        wxMutexLocker lock(cancelLock);
        cancelRequested = true;
        return true;
    }
    const bool keep = cfg->overwriteAnswer == OverwriteAnswer::Skip;
    if (cfg->answerForRestOfJob)
    {
        askAboutExisting = false;
        keepWithoutAsking = keep;
    }
    if (!keep)
        replacing.insert(path);
    return keep;
}

bool wxMorvanta::password(const wxString& archive, bool mayAsk, wxString& password)
{
    password = cfg->getPassword(archive);
    if (!password.empty())
        return true;
    return mayAsk && askPassword(archive, false, password);
}

bool wxMorvanta::askPassword(const wxString& archive, bool afterWrongOne, wxString& password)
{
    if (!eventSink || beingCancelled())
        return false;
    const wxString line = afterWrongOne ? wxString::Format(_("Wrong password for %s"), archive)
                                        : _("Archive ") + archive + _(" requires a password!");
    ask(JOB_ASK_PASSWORD, line, PasswordQuestion{archive, afterWrongOne});
    // An empty password opens nothing: it counts as no answer.
    password = cfg->getPassword(archive);
    return !password.empty();
}

void wxMorvanta::removeOutput(const ArchiveReport& report, const wxString& destDir)
{
    std::set<wxString> directories;
    auto noteParents = [&](wxString path) {
        while (path.Contains("/") && (path = path.BeforeLast('/')).length() > destDir.length() &&
               path.StartsWith(destDir))
            directories.insert(path);
    };
    for (const wxString& path : report.written)
    {
        noteParents(path);
        if (wxDirExists(path) && !wxFileName::Exists(path, wxFILE_EXISTS_SYMLINK))
            directories.insert(path);
        else
            removeFile(path);
    }
    if (!report.stoppedAt.empty())
        noteParents(report.stoppedAt);
    // Deepest first; a directory that still holds something stays.
    for (auto dir = directories.rbegin(); dir != directories.rend(); ++dir)
        if (::rmdir(dir->fn_str()) == 0)
            directoriesWritten.erase(*dir);
}

bool wxMorvanta::isPendingSource(const wxString& path)
{
    if (pendingSources.empty())
        return false;
    // A source deleted meanwhile may have handed its inode number on to a new file.
    const FileId id = fileId(path, false);
    const auto sources = pendingSources.equal_range(id);
    return std::any_of(sources.first, sources.second, [&](const auto& source) {
        return fileId(source.second, true) == id || fileId(source.second, false) == id;
    });
}

bool wxMorvanta::cancelled()
{
    return beingCancelled();
}

void wxMorvanta::progress(const wxString& entry, uint64_t done, uint64_t total)
{
    wxMutexLocker lock(progressLock);
    if (!entry.empty())
        statusEntry = entry;
    // Entries may finish out of order: the furthest point stays.
    archiveDone = std::max(archiveDone, std::min(done, total));
    if (inFirstPass && !secondPassAhead && !entry.empty() && namedLikeAnArchive(entry))
        makeRoomForSecondPass(total);
    // Often enough to look alive, seldom enough not to flood the window.
    if (std::chrono::steady_clock::now() - lastStatus >= std::chrono::milliseconds(100))
        postStatus(statusEntry, archiveDone, total);
}

void wxMorvanta::makeRoomForSecondPass(uint64_t total)
{
    secondPassAhead = true;
    const double reached = total > 0 ? static_cast<double>(archiveDone) / static_cast<double>(total) : 0.0;
    const double now = progressFrom + (progressTo - progressFrom) * reached;
    firstPassEnd = now + (firstPassEnd - now) / 2;
    // The rest of this archive shrinks alike, going on from the point reached.
    const double to = now + (progressTo - now) / 2;
    progressFrom = reached < 1 ? (now - to * reached) / (1 - reached) : now;
    progressTo = to;
}

void wxMorvanta::beginArchive(const wxString& archive, double from, double to)
{
    wxMutexLocker lock(progressLock);
    statusArchive = shown(archive);
    statusEntry.clear();
    archiveDone = 0;
    progressFrom = from;
    progressTo = std::max(from, to);
    postStatus(wxString(), 0, 0);
}

void wxMorvanta::endArchive()
{
    wxMutexLocker lock(progressLock);
    bytesReadBefore += archiveDone;
    archiveDone = 0;
    archiveEnd = progressTo;
}

void wxMorvanta::postStatus(const wxString& entry, uint64_t done, uint64_t total)
{
    const auto now = std::chrono::steady_clock::now();
    lastStatus = now;
    if (!eventSink)
        return;
    JobStatus status;
    status.archive = statusArchive;
    status.entry = entry;
    double percent = progressFrom;
    if (total > 0)
        percent += (progressTo - progressFrom) * static_cast<double>(done) / static_cast<double>(total);
    status.percent = static_cast<int>(percent);
    const double elapsed = std::chrono::duration<double>(now - jobStart).count();
    // The first moments say little about the speed.
    if (elapsed >= 0.25 && bytesReadBefore + done > 0)
    {
        status.bytesPerSecond = static_cast<double>(bytesReadBefore + done) / elapsed;
        if (total > 0)
            status.secondsLeft = static_cast<long>(static_cast<double>(total - done) / status.bytesPerSecond + 0.5);
    }
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetInt(JOB_STATUS);
    event->SetPayload(status);
    deliver(event);
}

wxString wxMorvanta::shown(const wxString& path) const
{
    return path.StartsWith(outputDir) && path.length() > outputDir.length() ? path.Mid(outputDir.length()) : path;
}

void wxMorvanta::logOutcome(const wxString& archive, const ArchiveReport& report)
{
    // The back end says which paths are directories and links; the rest are files.
    std::unordered_map<wxString, bool, wxStringHash, wxStringEqual> isDirectory;  // false: a link
    for (const wxString& path : report.directoriesWritten)
        isDirectory[path] = true;
    for (const wxString& path : report.symlinksWritten)
        isDirectory[path] = false;
    // A window that got one event per file would stop answering for seconds
    // after an archive of 100,000 files.
    const size_t LinesPerEvent = 1000;
    FileLines lines;
    const wxString extracted = _("Extracted: "), replaced = _("Replaced: ");
    for (const wxString& path : report.written)
    {
        const auto kind = isDirectory.find(path);
        const bool directory = kind != isDirectory.end() && kind->second;
        const bool link = kind != isDirectory.end() && !kind->second;
        if (directory)
            directoriesWritten.insert(path);
        else if (!directoriesWritten.empty())
            directoriesWritten.erase(path);
        if (link)
            linksWritten.insert(path);
        else if (!linksWritten.empty())
            linksWritten.erase(path);
        if (directory)
            continue;
        ++filesWritten;
        lines.push_back((replacing.count(path) ? replaced : extracted) + shown(path));
        if (lines.size() == LinesPerEvent)
            postFileLines(lines);
    }
    bytesWritten += report.fileBytes;
    for (const SkippedEntry& entry : report.skipped)
        if (entry.reason == SkippedEntry::KeptExisting || entry.reason == SkippedEntry::KeptIdentical)
            lines.push_back(_("Skipped: ") + entry.name);
    if (report.outcome == ArchiveOutcome::Failed)
        lines.push_back(_("Failed: ") + shown(archive));
    postFileLines(lines);
}

void wxMorvanta::enterDirectory(const wxString& dir)
{
    if (!directoriesEntered.insert(dir).second)
        return;
    if (const int removed = removeStalePartials(dir))
        tell(wxString::Format(wxPLURAL("Removed %d partial file left in '%s' by an earlier run that did not finish.",
                                       "Removed %d partial files left in '%s' by an earlier run that did not finish.",
                                       removed),
                              removed, dir));
}

bool wxMorvanta::sourceDeletionRuleHolds() const
{
    return deleteSources && (sfvPresent || !keepSourcesWithoutSfv);
}

wxArrayString wxMorvanta::archivePatterns()
{
    wxArrayString patterns;
    std::set<wxString> types = libarchiveTypes;
    types.insert({"ZIP", "RAR", "001"});
    // Both cases: the file chooser matches them as they are written.
    for (const wxString& type : types)
    {
        patterns.Add("*." + type.Lower());
        patterns.Add("*." + type);
    }
    return patterns;
}

wxMorvanta::BackEndKind wxMorvanta::backEndFor(const wxString& path)
{
    const wxString type = upperExtension(path);
    if (type == "RAR" || (type == "001" && splitSetHoldsRar(path)))
        return BackEndKind::Rar;
    if (type == "001")
        return BackEndKind::Libarchive;  // a 7z, ZIP or tar cut in pieces, read joined
    if (type == "ZIP")
        return BackEndKind::Zip;
    if (libarchiveTypes.count(type))
        return BackEndKind::Libarchive;
    return BackEndKind::None;
}

std::unique_ptr<ArchiveBackEnd> wxMorvanta::makeBackEnd(BackEndKind kind, JobServices& job)
{
    switch (kind)
    {
    case BackEndKind::Zip:
        return std::make_unique<ZipBackEnd>(job, cfg->entryThreads);
    case BackEndKind::Rar:
        return std::make_unique<RarBackEnd>(job, cfg->entryThreads);
    case BackEndKind::Libarchive:
        return std::make_unique<LibarchiveBackEnd>(job, cfg->entryThreads);
    case BackEndKind::None:
        break;
    }
    return nullptr;
}

namespace
{
// An archive's own folder is named after it, without the extensions that make
// it an archive: "photos" for photos.tar.gz, "film" for film.part01.rar.
wxString ownFolderName(const wxString& archive)
{
    wxString name = archive.AfterLast('/');
    while (name.Contains("."))
    {
        const wxString type = name.AfterLast('.').Upper();
        const wxString number = type.Mid(4);
        const bool volumeNumber = type.StartsWith("PART") && !number.empty() && number.IsNumber();
        if (!archiveType(type) && !volumeNumber)
            break;
        // Never "", "." or "..": the folder must be a new name inside the destination.
        const wxString rest = name.BeforeLast('.');
        if (rest.empty() || rest == "." || rest == "..")
            break;
        name = rest;
    }
    return name;
}
} // namespace

bool wxMorvanta::enterOwnFolder(BackEndKind kind, ArchiveTask& task, bool& made)
{
    made = false;
    if (cfg->OwnFolder == wxMorvantaCfg::OwnFolderRule::Never)
        return true;
    // An archive that cannot be listed gets a folder too: what comes out of it stays together.
    ListingServices listing(*this);
    std::set<wxString> names;
    if ((makeBackEnd(kind, listing)->topLevelNames(task.archive, 2, names) && names.size() < 2) || cancelled())
        return true;
    const wxString name = ownFolderName(task.archive);
    for (int copy = 1; copy <= 100; ++copy)
    {
        // A file or a link in the way is left alone, and so is the folder of
        // another archive of this job: the next name is tried.
        const wxString folder = task.destDir + (copy == 1 ? name : wxString::Format("%s (%d)", name, copy));
        const auto given = ownFolders.find(folder);
        if (given != ownFolders.end() && given->second != task.archive)
            continue;
        struct stat st;
        if (::lstat(folder.fn_str(), &st) == 0)
        {
            if (!S_ISDIR(st.st_mode))
                continue;
        }
        else if (::mkdir(folder.fn_str(), 0777) != 0)
        {
            fail(withDetail(wxString::Format(_("Can not create the folder '%s' for '%s'."), folder, task.archive),
                            wxSysErrorMsgStr(errno)));
            return false;
        }
        else
            made = true;
        ownFolders[folder] = task.archive;
        task.destDir = folder + "/";
        return true;
    }
    fail(wxString::Format(_("Can not create a folder for '%s': every name for it is taken."), task.archive));
    return false;
}

bool wxMorvanta::isRegularSource(const wxString& archive)
{
    // A FIFO or a device named like an archive: opening it would wait, past
    // any Cancel, for a writer that never comes.
    if (wxFileExists(archive) || !wxFileName::Exists(archive))
        return true;  // one that is missing is told by its back end
    fail(wxString::Format(_("'%s' is not read: it is not a regular file."), archive));
    return false;
}

ArchiveReport wxMorvanta::runBackEnd(BackEndKind kind, ArchiveTask& task)
{
    if (kind == BackEndKind::None)
        return ArchiveReport();
    // Its questions and lines come under it.
    FileLines heading{shown(task.archive)};
    postFileLines(heading);
    bool madeOwnFolder = false;
    if (!isRegularSource(task.archive) || !enterOwnFolder(kind, task, madeOwnFolder))
    {
        const ArchiveReport failed;
        logOutcome(task.archive, failed);
        ++archivesFailed;
        return failed;
    }
    // A refused password is asked again until the user gives up: no library
    // can go back to the entry it stopped at, so the archive is read again from
    // its start, after what it wrote is gone.
    ArchiveReport report;
    for (;;)
    {
        report = makeBackEnd(kind, *this)->extract(task);
        using Trouble = ArchiveReport::PasswordTrouble;
        if (report.password == Trouble::None)
            break;
        if (report.password == Trouble::Refused)
            cfg->forgetPassword(task.archive);
        // A set deleted as it went cannot be read again, and what came out of it must stay.
        if (report.deleted.empty())
        {
            removeOutput(report, task.destDir);
            report.written.clear();
            report.symlinksWritten.clear();
            report.directoriesWritten.clear();
            report.fileBytes = 0;
            wxString answer;
            if (report.password == Trouble::Refused && askPassword(task.archive, true, answer))
                continue;
        }
        fail(wxString::Format(report.password == Trouble::Declined ? _("'%s' is not extracted: no password was given.")
                                                                   : _("'%s' is not extracted: wrong password."),
                              task.archive));
        break;
    }
    // Nothing came out of it (a later volume, a failure, no password): no empty folder stays.
    if (madeOwnFolder)
        ::rmdir(task.destDir.fn_str());
    removeLinksLeadingOut(report);
    logOutcome(task.archive, report);
    if (report.outcome == ArchiveOutcome::Extracted)
        ++archivesExtracted;
    else if (report.outcome == ArchiveOutcome::Failed)
        ++archivesFailed;
    return report;
}

void wxMorvanta::removeLinksLeadingOut(ArchiveReport& report)
{
    // A link checked on its own may still lead out through links made after
    // it (s -> . made after p -> s/s/../../x): every link of the job is
    // followed again as the destination stands now. Only new links change
    // where the old ones lead.
    if (report.symlinksWritten.empty())
        return;
    WX_APPEND_ARRAY(symlinksOfJob, report.symlinksWritten);
    std::set<wxString> removed;
    for (size_t i = 0; i < symlinksOfJob.size();)
    {
        const wxString& link = symlinksOfJob[i];
        if (!link.StartsWith(outputDir) || symlinkResolvesInside(outputDir, link.Mid(outputDir.length())))
        {
            ++i;
            continue;
        }
        if (removeFile(link))
        {
            fail(wxString::Format(_("Removed the link '%s': through the links beside it, it leads outside the destination."),
                                  link));
            removed.insert(link);
        }
        report.skipped.push_back({link.Mid(outputDir.length()), SkippedEntry::Refused});
        if (report.outcome == ArchiveOutcome::Extracted)
            report.outcome = ArchiveOutcome::Failed;
        symlinksOfJob.RemoveAt(i);
    }
    if (removed.empty())
        return;
    // Gone again: not counted as written.
    for (wxArrayString* paths : {&report.written, &report.symlinksWritten})
    {
        wxArrayString kept;
        for (const wxString& path : *paths)
            if (!removed.count(path))
                kept.Add(path);
        paths->swap(kept);
    }
}

bool wxMorvanta::forward(BackEndKind kind, const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    ArchiveTask task;
    task.archive = archive;
    task.destDir = destDir;
    const ArchiveReport report = runBackEnd(kind, task);
    for (const wxString& path : report.written)
        written.Add(path);
    return report.outcome == ArchiveOutcome::Extracted || report.outcome == ArchiveOutcome::PassedOver;
}

bool wxMorvanta::unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    return forward(BackEndKind::Zip, archive, destDir, written);
}

bool wxMorvanta::unrarFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    return forward(BackEndKind::Rar, archive, destDir, written);
}

bool wxMorvanta::un7zipFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    return forward(BackEndKind::Libarchive, archive, destDir, written);
}

void wxMorvanta::getDirectoryName(const wxString& path, wxString* name)
{
    wxString trimmed = path;
    while (trimmed.length() > 1 && trimmed.EndsWith(wxFILE_SEP_PATH))
        trimmed.RemoveLast();
    wxString base, ext;
    wxFileName::SplitPath(trimmed, nullptr, &base, &ext);
    *name = ext.empty() ? base : base + "." + ext;
    *name += wxFILE_SEP_PATH;
}

void settleTimeZone()
{
    // Without TZ the C library checks the zone file again on every conversion;
    // with TZ naming that same file it reads it once. A TZ of the user's own stays.
    ::setenv("TZ", ":/etc/localtime", 0);
}

// ---------------------------------------------------------------- job driver

void wxMorvanta::extractFiles(const wxArrayString& list, const wxString& dir, int lo, int hi)
{
    const float step = list.size() <= 1 ? static_cast<float>(hi - lo)
                                        : static_cast<float>(hi - lo) / static_cast<float>(list.size());
    int cur = lo;
    wxArrayString files, sfvFiles, directories;
    for (const wxString& item : list)
    {
        if (wxDirExists(item))
        {
            directories.Add(item);
            continue;
        }
        files.Add(item);
        if (item.Upper().Contains(".SFV"))
            sfvFiles.Add(item);
    }
    // Before any sub-directory is unpacked: nothing may be written over these.
    listSources(files);
    if (cfg->CheckCrc)
        addSfvFilesBesideSets(files, sfvFiles);

    for (const wxString& item : directories)
    {
        // A destination inside a dropped folder holds what this job writes:
        // walked as a source, it would grow a copy of the tree inside itself
        // at every level. A dropped folder is walked even when it is the destination.
        if (!dir.empty() && fileId(item, true) == fileId(outputDir, true))
        {
            tell(wxString::Format(_("Skipped directory '%s': it is the destination."), item));
            continue;
        }
        wxString name;
        getDirectoryName(item, &name);
        wxArrayString subList;
        wxDir listing(item);
        if (listing.IsOpened())
        {
            wxString entry;
            for (bool more = listing.GetFirst(&entry, wxEmptyString, wxDIR_DIRS); more; more = listing.GetNext(&entry))
                subList.Add(item + wxFILE_SEP_PATH + entry);
            for (bool more = listing.GetFirst(&entry, wxEmptyString, wxDIR_FILES); more; more = listing.GetNext(&entry))
                subList.Add(item + wxFILE_SEP_PATH + entry);
        }
        else
            fail(wxString::Format(_("Can not read directory '%s'."), item));
        const wxString subDir = dir.empty() ? name : dir + name;
        if (cfg->PreserveSubDirectory && !wxDirExists(outputDir + subDir))
            wxFileName::Mkdir(outputDir + subDir, 0777);
        if (beingCancelled())
            return;
        const int subHi = static_cast<int>(static_cast<float>(cur) + step);
        if (!visitedDirectories.insert(fileId(item, true)).second)
            tell(wxString::Format(_("Skipped directory '%s': it was already visited (a link loop?)."), item));
        else
            extractFiles(subList, subDir, cur, subHi);
        cur = subHi;
    }

    if (list.empty())
        return;
    wxString path;
    wxFileName::SplitPath(list[0], &path, nullptr, nullptr);
    sfvPresent = !sfvFiles.empty();
    if (cfg->CheckCrc && !sfvFiles.empty() && !verifySFV(sfvFiles) && cfg->DeleteSrcAfterUnpacking)
    {
        postUpdate(_("Quarvel is configured to delete source archives one by one during decompression. ") +
                       _("But the SFV verification failed in directory ") + path + _("By-pass these files."),
                   hi);
        return;
    }
    if (!beingCancelled())
        unpackFiles(files, dir, cur, hi);
}

void wxMorvanta::listSources(wxArrayString& files)
{
    // A run that was killed while it deleted a set left volumes under their marked names.
    std::set<wxString> setsSeen, restored;
    for (const wxString& file : files)
        for (const wxString& name : {file, isMarkedPath(file) ? unmarkedPath(file) : file})
            if (isVolumeName(name) && setsSeen.insert(VolumeName::classify(name).setKey).second)
                for (const wxString& volume : restoreMarkedVolumes(name))
                {
                    tell(wxString::Format(_("Restored '%s', left under a marked name by a run that did not finish."),
                                          volume));
                    restored.insert(volume);
                }
    for (wxString& file : files)
        if (isMarkedPath(file) && restored.count(unmarkedPath(file)))
            file = unmarkedPath(file);  // listed under its marked name
    protectSources(files);
}

void wxMorvanta::protectSources(const wxArrayString& files)
{
    std::set<wxString> setsSeen;
    for (const wxString& file : files)
    {
        wxArrayString sources(1, &file);
        const VolumeName volume = VolumeName::classify(file);
        if (volume.kind != VolumeName::NotAVolume && setsSeen.insert(volume.setKey).second)
            WX_APPEND_ARRAY(sources, volumesOfSet(file));
        for (const wxString& source : sources)
            for (const bool followLinks : {true, false})
            {
                const FileId id = fileId(source, followLinks);
                if (id != FileId{0, 0})
                {
                    pendingSources.emplace(id, source);
                    pendingSourceIds.emplace(source, id);
                }
            }
    }
}

void wxMorvanta::addSfvFilesBesideSets(const wxArrayString& files, wxArrayString& sfvFiles)
{
    // Each directory is read once: its SFV files with the names they list.
    std::map<wxString, std::vector<std::pair<wxString, wxArrayString>>> sfvsIn;
    for (const wxString& file : files)
    {
        if (VolumeName::classify(file).kind != VolumeName::FirstVolume)
            continue;
        wxString dir, name, ext;
        wxFileName::SplitPath(file, &dir, &name, &ext);
        auto found = sfvsIn.find(dir);
        if (found == sfvsIn.end())
        {
            found = sfvsIn.emplace(dir, std::vector<std::pair<wxString, wxArrayString>>()).first;
            wxDir listing(dir);
            wxString entry;
            for (bool more = listing.IsOpened() && listing.GetFirst(&entry, "*", wxDIR_FILES); more;
                 more = listing.GetNext(&entry))
            {
                // A FIFO or a huge file named .sfv does not load: it cannot stall the job here.
                const wxString sfvPath = dir + wxFILE_SEP_PATH + entry;
                wxSFV sfv;
                if (entry.Upper().EndsWith(".SFV") && sfv.load(sfvPath))
                    found->second.emplace_back(sfvPath, sfv.names);
            }
        }
        const wxString volume = ext.empty() ? name : name + "." + ext;
        for (const auto& sfv : found->second)
            if (sfv.second.Index(volume, false) != wxNOT_FOUND && sfvFiles.Index(sfv.first) == wxNOT_FOUND)
                sfvFiles.Add(sfv.first);
    }
}

void wxMorvanta::noteUnpacked(const ArchiveReport& report)
{
    if (report.outcome != ArchiveOutcome::Extracted)
        return;
    for (const wxString& source : report.consumed)
    {
        const auto ids = pendingSourceIds.equal_range(source);
        for (auto it = ids.first; it != ids.second; ++it)
        {
            const auto sources = pendingSources.equal_range(it->second);
            for (auto entry = sources.first; entry != sources.second;)
                entry = entry->second == source ? pendingSources.erase(entry) : std::next(entry);
        }
        pendingSourceIds.erase(ids.first, ids.second);
    }
}

void wxMorvanta::unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi)
{
    Level level;
    level.dest = cfg->PreserveSubDirectory ? outputDir + dir : outputDir;
    const int mid = (lo + hi) / 2;
    const bool unpacked = firstPass(files, level, lo, mid, hi);
    double statusMid;
    {
        wxMutexLocker lock(progressLock);
        inFirstPass = false;
        statusMid = firstPassEnd;
    }
    if (!unpacked)
        return;
    if (std::all_of(level.firstPass.begin(), level.firstPass.end(),
                    [](const auto& first) { return first.second.written.empty(); }))
    {
        postUpdate(wxEmptyString, hi);
        return;
    }
    if (secondPass(level, mid, hi, statusMid) && cfg->DeleteTemp)
        removeTemporaryOutput(level);
}

bool wxMorvanta::firstPass(const wxArrayString& files, Level& level, int lo, int mid, int hi)
{
    const float step = files.size() <= 1 ? static_cast<float>(mid - lo)
                                         : static_cast<float>(mid - lo) / static_cast<float>(files.size() - 1);
    {
        wxMutexLocker lock(progressLock);
        inFirstPass = true;
        secondPassAhead = false;
        firstPassEnd = hi;
    }
    // While an archive is read, the status moves through its share of what is left.
    double statusAt = lo;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const size_t unpackedBefore = level.firstPass.size();
        double statusTo;
        {
            wxMutexLocker lock(progressLock);
            statusTo = statusAt + (firstPassEnd - statusAt) / static_cast<double>(files.size() - i);
            archiveEnd = statusTo;
        }
        unpackFirstPassItem(files[i], level, statusAt, statusTo);
        {
            wxMutexLocker lock(progressLock);
            statusAt = archiveEnd;
        }
        const int value = std::min(lo + static_cast<int>(static_cast<float>(i) * step), hi);
        if (!reportProgress(files[i], value))
            return false;
        if (level.firstPass.size() > unpackedBefore)
            deleteConsumedSources(files[i], level.firstPass.back().second);
    }
    // A later volume listed without the first volume of its set gave nothing: that is no success.
    std::set<wxString> setsWithFirstVolume;
    for (const wxString& file : files)
    {
        const VolumeName volume = VolumeName::classify(file);
        if (volume.kind == VolumeName::FirstVolume)
            setsWithFirstVolume.insert(volume.setKey);
    }
    for (const wxString& volume : level.laterVolumes)
        if (!level.consumed.count(volume) && !setsWithFirstVolume.count(VolumeName::classify(volume).setKey))
        {
            fail(wxString::Format(_("Nothing of '%s' was unpacked: it is a later volume of a set whose first volume "
                                    "is not in the list."),
                                  volume));
            level.anyFailed = true;
        }
    deleteExtraFiles(level);
    return true;
}

void wxMorvanta::unpackFirstPassItem(const wxString& item, Level& level, double from, double to)
{
    if (level.consumed.count(item))
        return;  // read already, as a volume of a set listed before it
    const BackEndKind kind = backEndFor(item);
    if (kind == BackEndKind::None)
    {
        // A volume goes only with the set that read it.
        if (sourceDeletionRuleHolds() && !isVolumeName(item) && cfg->needDeleteWithSources(item))
            level.extraFiles.Add(item);
        return;
    }
    const wxString setKey = VolumeName::classify(item).setKey;
    ArchiveTask task;
    task.archive = item;
    task.destDir = level.dest;
    task.deleteSetAsItGoes = sourceDeletionRuleHolds() && !setsThatFailedTest.count(setKey);
    task.vouchedFor = sfvVerifiedFiles.count(item) > 0;
    beginArchive(item, from, to);
    ArchiveReport report = runBackEnd(kind, task);
    endArchive();
    if (task.destDir != level.dest)
        for (const wxString& path : report.written)
            if (backEndFor(path) != BackEndKind::None)
                level.nestedDest[path] = task.destDir;
    for (const wxString& path : report.deleted)
        tell(wxString::Format(_("Deleted '%s'."), path));
    if (report.setFailedItsTest && !setKey.empty())
        setsThatFailedTest.insert(setKey);
    if (report.outcome == ArchiveOutcome::PassedOver)
    {
        level.laterVolumes.Add(item);
        return;
    }
    level.anyFailed = level.anyFailed || report.outcome == ArchiveOutcome::Failed;
    level.consumed.insert(report.consumed.begin(), report.consumed.end());
    noteUnpacked(report);
    level.firstPass.emplace_back(item, std::move(report));
}

bool wxMorvanta::removeAndTell(const wxString& path)
{
    if (!wxFileExists(path) || !removeFile(path))
        return false;
    tell(wxString::Format(_("Deleted '%s'."), path));
    return true;
}

void wxMorvanta::deleteConsumedSources(const wxString& item, const ArchiveReport& report)
{
    if (!sourceDeletionRuleHolds() || report.outcome != ArchiveOutcome::Extracted || report.setFailedItsTest)
        return;
    if (const SkippedEntry* entry = report.firstEntryNotOut())
    {
        tell(wxString::Format(_("'%s' is kept: its entry '%s' was not written."), item, entry->name));
        return;
    }
    // Only what the back end read as part of this archive; never a volume of a set that failed its test.
    for (const wxString& path : report.consumed)
        if (!setsThatFailedTest.count(VolumeName::classify(path).setKey))
            removeAndTell(path);
}

void wxMorvanta::deleteExtraFiles(const Level& level)
{
    if (level.anyFailed)
        return;
    for (const wxString& file : level.extraFiles)
        removeAndTell(file);
}

bool wxMorvanta::secondPass(Level& level, int mid, int hi, double statusFrom)
{
    const auto statusAt = [&](int value) {
        return hi > mid ? statusFrom + (value - mid) * (hi - statusFrom) / (hi - mid) : static_cast<double>(hi);
    };
    // Every path the first pass wrote, in order, read from the reports themselves: a copy
    // would hold the paths of a large archive twice.
    std::vector<const wxString*> extracted;
    for (const auto& first : level.firstPass)
        for (const wxString& path : first.second.written)
            extracted.push_back(&path);
    const float step = extracted.size() == 1 ? static_cast<float>(hi - mid)
                                             : static_cast<float>(hi - mid) / static_cast<float>(extracted.size() - 1);
    // The archives among the first pass's output are sources of this pass.
    wxArrayString archives;
    for (const wxString* path : extracted)
        if (backEndFor(*path) != BackEndKind::None || isVolumeName(*path))
            archives.Add(*path);
    protectSources(archives);
    std::set<wxString> consumed;
    for (size_t j = 0; j < extracted.size(); ++j)
    {
        const wxString& item = *extracted[j];
        if (directoriesWritten.count(item) || (linksWritten.count(item) && wxDirExists(item)))
            continue;
        const int from = std::min(mid + static_cast<int>(static_cast<float>(j) * step), hi);
        const int to = std::min(mid + static_cast<int>(static_cast<float>(j + 1) * step), hi);
        if (!reportProgress(item, from))
            return false;
        const BackEndKind kind = backEndFor(item);
        if (kind == BackEndKind::None || consumed.count(item) || level.secondPass.count(item))
            continue;
        ArchiveTask task;
        task.archive = item;
        const auto nested = level.nestedDest.find(item);
        task.destDir = nested != level.nestedDest.end() ? nested->second : level.dest;
        beginArchive(item, statusAt(from), statusAt(to));
        ArchiveReport report = runBackEnd(kind, task);
        endArchive();
        noteUnpacked(report);
        consumed.insert(report.consumed.begin(), report.consumed.end());
        level.writtenAgain.insert(report.written.begin(), report.written.end());
        level.secondPass.emplace(item, std::move(report));
    }
    return true;
}

void wxMorvanta::removeTemporaryOutput(const Level& level)
{
    // The archives of the first pass's output that the second pass unpacked
    // completely, with every volume they read.
    std::set<wxString> nestedOut;
    for (const auto& nested : level.secondPass)
        if (nested.second.complete())
            nestedOut.insert(nested.second.consumed.begin(), nested.second.consumed.end());
    // Output is temporary only where an archive of it was unpacked; what the
    // second pass wrote, and an archive not completely unpacked, always stay.
    for (const auto& first : level.firstPass)
    {
        const wxArrayString& written = first.second.written;
        if (std::none_of(written.begin(), written.end(), [&](const wxString& p) { return nestedOut.count(p) > 0; }))
            continue;
        for (const wxString& path : written)
        {
            const bool archive = backEndFor(path) != BackEndKind::None || isVolumeName(path);
            if (cfg->needKeep(path) || level.writtenAgain.count(path) || (archive && !nestedOut.count(path)))
                continue;
            removeAndTell(path);
        }
    }
}

// ---------------------------------------------------------------- SFV

bool wxMorvanta::verifySFV(const wxString& path)
{
    wxSFV sfv;
    const bool loaded = sfv.load(path);
    postUpdate(_("Verify ") + path + _(" ... "), JOB_LOG_LINE);
    sfv.stopRequested = [this] { return beingCancelled(); };
    const bool ok = loaded && sfv.verify(sfvChecksums);
    if (sfv.stopped)
        return false;  // the job was cancelled: nothing was found wrong
    // The verdict ends with a line break of its own: the log shows it as an empty line under it.
    for (const wxString& line : wxSplit(ok ? _("Done.\n") : _("Failed!\n"), '\n', '\0'))
        postUpdate(line, JOB_LOG_LINE);
    if (ok)
        for (const wxString& name : sfv.names)
            sfvVerifiedFiles.insert(sfv.directory + name);
    if (ok)
        return true;
    switch (sfv.loadFailure)
    {
    case wxSFV::NoLoadFailure:
        break;
    case wxSFV::CannotRead:
        reportError(wxString::Format(_("Can not read SFV file '%s'."), path));
        break;
    case wxSFV::NotAFile:
        reportError(wxString::Format(_("SFV file '%s' is not read: it is not a regular file."), path));
        break;
    case wxSFV::TooLarge:
        reportError(wxString::Format(_("SFV file '%s' is not read: it is larger than %d MiB."), path,
                                     static_cast<int>(wxSFV::LargestFile >> 20)));
        break;
    }
    for (const wxSFV::Failure& failure : sfv.failures)
    {
        switch (failure.problem)
        {
        case wxSFV::UnsafeName:
            reportError(wxString::Format(_("%s: not checked, the name leads outside the SFV file's directory."), failure.name));
            break;
        case wxSFV::Missing:
            reportError(wxString::Format(_("%s: file not found."), failure.name));
            break;
        case wxSFV::ReadFailed:
            reportError(wxString::Format(_("%s: read error."), failure.name));
            break;
        case wxSFV::Mismatch:
            reportError(wxString::Format(_("%s: CRC mismatch (expected '%s', computed %08X)."), failure.name,
                                         failure.expected, failure.computed));
            break;
        }
    }
    ++errorCount;
    return false;
}

bool wxMorvanta::verifySFV(const wxArrayString& paths)
{
    bool ok = true;
    for (const wxString& path : paths)
        ok = verifySFV(path) && ok;
    return ok;
}

