// The job driver: progress, cancellation, questions, and both passes, deciding
// every deletion from what the back ends report.
#include "job/wxMorvanta.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include <sys/stat.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "engine/Placement.h"
#include "engine/SafeWrite.h"
#include "engine/Staging.h"
#include "engine/Volumes.h"

// ---------------------------------------------------------------- engine

wxMorvanta::wxMorvanta(const wxMorvantaCfg& settings, const JobRequest& request, JobFrontEnd& frontEnd,
                       PasswordBook& passwords)
    : cfg(settings),
      outputDir(request.destination),
      frontEnd(frontEnd),
      passwords(passwords),
      cancelLock(wxMUTEX_RECURSIVE),
      frontEndLock(wxMUTEX_RECURSIVE),
      cancelRequested(false),
      errorCount(0),
      askAboutExisting(settings.WarnIfFileExists),
      keepWithoutAsking(request.keepExistingUnasked),
      status([this](const JobStatus& now) {
          wxMutexLocker lock(frontEndLock);
          this->frontEnd.status(now);
      }),
      sources(*this, settings.DeleteSrcAfterUnpacking, settings.KeepSrcIfNoSfv),
      sfv(*this)
{
    makeBackEnd = [this](ReaderKind reader, JobServices& job) {
        return FormatRegistry::make(reader, job, cfg.entryThreads);
    };
    // Entry names are appended to it: a destination read from the configuration file may lack its separator.
    if (!outputDir.empty() && !outputDir.EndsWith(wxFILE_SEP_PATH))
        outputDir += wxFILE_SEP_PATH;
}

wxMorvanta::~wxMorvanta() = default;

void wxMorvanta::run(const wxArrayString& list)
{
    extractFiles(list, wxEmptyString, 0, 100);
    const wxString counts = archiveCountLine();
    const wxString summary = summaryLine(beingCancelled(), getErrorCount());
    wxMutexLocker lock(frontEndLock);
    frontEnd.finished(counts, summary);
}

wxString wxMorvanta::summaryLine(bool cancelled, int errors)
{
    wxString line = cancelled ? _("Job cancelled!") : _("Done.");
    if (errors == 1)
        line += _(" There was an error!");
    else if (errors > 1)
        line += wxString::Format(_(" There were %d errors!"), errors);
    return line;
}

void wxMorvanta::cancel()
{
    {
        wxMutexLocker lock(cancelLock);
        cancelRequested = true;
    }
    // A question being asked gives up: the window may be closing without an answer.
    frontEnd.stopAsking();
}

bool wxMorvanta::beingCancelled()
{
    wxMutexLocker lock(cancelLock);
    return cancelRequested;
}

void wxMorvanta::postFileLines(FileLines& lines)
{
    if (lines.empty())
        return;
    {
        wxMutexLocker lock(frontEndLock);
        frontEnd.fileLines(std::move(lines));
    }
    lines.clear();
}

bool wxMorvanta::reportProgress(const wxString& text, int value)
{
    if (beingCancelled())
        return false;
    showProgress(text, value);
    return true;
}

void wxMorvanta::showProgress(const wxString& item, int value)
{
    wxMutexLocker lock(frontEndLock);
    frontEnd.progress(item, value);
}

void wxMorvanta::reportError(const wxString& text)
{
    wxMutexLocker lock(frontEndLock);
    frontEnd.line(text);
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

bool wxMorvanta::keepExisting(const wxString& path, const EntryFacts& incoming)
{
    if (!wxFileExists(path))
        return false;
    // A cancelled job finishes the archive in hand without further questions.
    if (beingCancelled())
        return true;
    if (!askAboutExisting)
    {
        if (!keepWithoutAsking)
            replacing.insert(path);
        return keepWithoutAsking;
    }
    OverwriteQuestion question(path, outputDir, incoming);
    // An entry that meets another of its archive in the staging folder is named without that folder.
    question.relative = shown(withoutStagingFolder(path));
    OverwriteReply reply;
    bool answered;
    {
        wxMutexLocker lock(frontEndLock);
        answered = frontEnd.askOverwrite(
            wxString::Format(_("'%s' already exists in the destination."), question.relative), question, reply);
    }
    if (!answered || beingCancelled())
        return true;  // no answer came: nothing is written over
    // The answer holds for this job at most; the stored preference is never touched.
    if (reply.answer == OverwriteAnswer::CancelJob)
    {
        wxMutexLocker lock(cancelLock);
        cancelRequested = true;
        return true;
    }
    const bool keep = reply.answer == OverwriteAnswer::Skip;
    if (reply.forRestOfJob)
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
    password = passwords.find(archive);
    if (!password.empty())
        return true;
    return mayAsk && askPassword(archive, false, password);
}

bool wxMorvanta::askPassword(const wxString& archive, bool afterWrongOne, wxString& password)
{
    if (beingCancelled())
        return false;
    const wxString line = afterWrongOne ? wxString::Format(_("Wrong password for %s"), archive)
                                        : _("Archive ") + archive + _(" requires a password!");
    bool answered;
    {
        wxMutexLocker lock(frontEndLock);
        answered = frontEnd.askPassword(line, PasswordQuestion{archive, afterWrongOne}, password);
    }
    // An empty password opens nothing: it counts as no answer.
    if (!answered || password.empty() || beingCancelled())
        return false;
    passwords.remember(archive, password);
    return true;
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

bool wxMorvanta::cancelled()
{
    return beingCancelled();
}

bool wxMorvanta::isPendingSource(const wxString& path)
{
    return sources.isPending(path);
}

void wxMorvanta::progress(const wxString& entry, uint64_t done, uint64_t total)
{
    status.entry(entry, done, total);
}

wxString wxMorvanta::archiveCountLine() const
{
    return status.countLine();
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
    long files = 0;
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
        ++files;
        lines.push_back((replacing.count(path) ? replaced : extracted) + shown(path));
        if (lines.size() == LinesPerEvent)
            postFileLines(lines);
    }
    status.countFiles(files, report.fileBytes);
    for (const SkippedEntry& entry : report.skipped)
        if (entry.reason == SkippedEntry::KeptExisting || entry.reason == SkippedEntry::KeptIdentical)
            lines.push_back(_("Skipped: ") + (entry.keptPath.empty() ? entry.name : shown(entry.keptPath)));
    if (report.outcome == ArchiveOutcome::Failed)
        lines.push_back(_("Failed: ") + shown(archive));
    // What Cancel left: the back ends remove the file in hand, never what was finished.
    if (report.outcome == ArchiveOutcome::Cancelled)
        lines.push_back(wxString::Format(
            _("Cancelled: %s. No file of it is left half written; the files written before stay."), shown(archive)));
    postFileLines(lines);
}

void wxMorvanta::enterDirectory(const wxString& dir)
{
    if (!directoriesEntered.insert(dir).second)
        return;
    const StaleLeftovers removed = removeStaleLeftovers(dir);
    if (removed.partialFiles)
        tell(wxString::Format(wxPLURAL("Removed %d partial file left in '%s' by an earlier run that did not finish.",
                                       "Removed %d partial files left in '%s' by an earlier run that did not finish.",
                                       removed.partialFiles),
                              removed.partialFiles, dir));
    for (const wxString& folder : removed.stagingFolders)
        tell(wxString::Format(_("Removed the folder '%s' that an earlier run that did not finish was unpacking into."),
                              folder));
}

bool wxMorvanta::enterStaging(ArchiveTask& task)
{
    // Leftovers of a killed run there go first, its staging folders among them.
    enterDirectory(task.destDir);
    wxString staging;
    if (!makeStagingFolder(task.destDir, staging))
    {
        fail(withDetail(wxString::Format(_("Can not create the folder '%s' for '%s'."), staging, task.archive),
                        wxSysErrorMsgStr(errno)));
        return false;
    }
    task.destDir = staging;
    // Its volumes go once what came out of them is in its place: the staging
    // folder of a run killed before that is removed by the next job.
    task.deleteSetAsItGoes = false;
    return true;
}

void wxMorvanta::leaveStaging(ArchiveTask& task, const wxString& destDir, ArchiveReport& report)
{
    const wxString staging = task.destDir;
    task.destDir = destDir;
    StagedMove move(*this, task.archive, staging, report);
    const wxArrayString names = move.names();
    wxString folder;
    if (names.size() == 1)
        move.moveInto(names[0], destDir);
    else if (names.size() > 1 && !ownFolderFor(task.archive, destDir, folder))
    {
        fail(wxString::Format(_("Can not create a folder for '%s': every name for it is taken."), task.archive));
        move.keepAll();
        report.outcome = ArchiveOutcome::Failed;
    }
    else if (names.size() > 1)
    {
        ownFolders[folder] = task.archive;
        task.destDir = folder + "/";
        // A new folder is the staging folder renamed; one there already takes its entries.
        if (!move.renameWhole(folder))
        {
            enterDirectory(task.destDir);
            for (const wxString& name : names)
                move.moveInto(name, task.destDir);
        }
    }
    move.finish(task.destDir);
    // Entries of the archive that replaced one another in the staging folder replaced at their place.
    for (auto path = replacing.lower_bound(staging); path != replacing.end() && path->StartsWith(staging);)
    {
        replacing.insert(task.destDir + path->Mid(staging.length()));
        path = replacing.erase(path);
    }
    // A Cancel answered while it moved: not all of it may be out.
    if (report.outcome == ArchiveOutcome::Extracted && cancelled())
        report.outcome = ArchiveOutcome::Cancelled;
}

bool wxMorvanta::ownFolderFor(const wxString& archive, const wxString& destDir, wxString& folder)
{
    const wxString name = FormatRegistry::ownFolderName(archive);
    for (int copy = 1; copy <= 100; ++copy)
    {
        // A file or a link in the way is left alone, and so is the folder of
        // another archive of this job: the next name is tried. A name that a
        // later job would take for a killed run's leftover is not used.
        const wxString leaf = copy == 1 ? name : wxString::Format("%s (%d)", name, copy);
        folder = destDir + leaf;
        const auto given = ownFolders.find(folder);
        if ((given != ownFolders.end() && given->second != archive) || isTemporaryName(leaf))
            continue;
        struct stat st;
        if (::lstat(folder.fn_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return true;
    }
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

ArchiveReport wxMorvanta::runBackEnd(ArchiveTask& task, std::optional<ReaderKind> first)
{
    std::vector<ReaderKind> readers = FormatRegistry::readersFor(task.archive);
    if (first)
    {
        readers.erase(std::remove(readers.begin(), readers.end(), *first), readers.end());
        readers.insert(readers.begin(), *first);
    }
    if (readers.empty())
        return ArchiveReport();
    // Its questions and lines come under it.
    FileLines heading{shown(task.archive)};
    postFileLines(heading);
    const wxString destDir = task.destDir;
    const bool staged = cfg.OwnFolder != wxMorvantaCfg::OwnFolderRule::Never;
    if (!isRegularSource(task.archive) || (staged && !enterStaging(task)))
    {
        const ArchiveReport failed;
        logOutcome(task.archive, failed);
        status.countArchive(failed);
        return failed;
    }
    ArchiveReport report = readWithPasswords(readers, task);
    if (staged)
        leaveStaging(task, destDir, report);
    removeLinksLeadingOut(report);
    logOutcome(task.archive, report);
    status.countArchive(report);
    return report;
}

ArchiveReport wxMorvanta::readWithPasswords(const std::vector<ReaderKind>& readers, ArchiveTask& task)
{
    // A refused password is asked again until the user gives up: no library
    // can go back to the entry it stopped at, so the archive is read again from
    // its start, after what it wrote is gone.
    ArchiveReport report;
    for (;;)
    {
        report = readArchive(readers, task);
        using Trouble = ArchiveReport::PasswordTrouble;
        if (report.password == Trouble::None)
            break;
        if (report.password == Trouble::Refused)
            passwords.forget(task.archive);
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
    return report;
}

ArchiveReport wxMorvanta::readArchive(const std::vector<ReaderKind>& readers, ArchiveTask& task)
{
    ArchiveReport report;
    for (size_t i = 0; i < readers.size(); ++i)
    {
        task.anotherReaderFollows = i + 1 < readers.size();
        report = makeBackEnd(readers[i], *this)->extract(task);
        if (!report.notItsFormat)
            break;
    }
    task.anotherReaderFollows = false;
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
    PathList written;
    for (const wxString& path : report.written)
        if (!removed.count(path))
            written.add(path);
    report.written.swap(written);
    wxArrayString links;
    for (const wxString& path : report.symlinksWritten)
        if (!removed.count(path))
            links.Add(path);
    report.symlinksWritten.swap(links);
}

bool wxMorvanta::forward(ReaderKind first, const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    ArchiveTask task;
    task.archive = archive;
    task.destDir = destDir;
    const ArchiveReport report = runBackEnd(task, first);
    for (const wxString& path : report.written)
        written.Add(path);
    return report.outcome == ArchiveOutcome::Extracted || report.outcome == ArchiveOutcome::PassedOver;
}

bool wxMorvanta::unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    return forward(ReaderKind::Zip, archive, destDir, written);
}

bool wxMorvanta::unrarFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    return forward(ReaderKind::Rar, archive, destDir, written);
}

bool wxMorvanta::un7zipFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    return forward(ReaderKind::Libarchive, archive, destDir, written);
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
    sources.listSources(files);
    if (cfg.CheckCrc)
        sfv.addSfvFilesBesideSets(files, sfvFiles);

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
        if (cfg.PreserveSubDirectory && !wxDirExists(outputDir + subDir))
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
    sources.setSfvPresent(!sfvFiles.empty());
    if (cfg.CheckCrc && !sfvFiles.empty() && !verifySFV(sfvFiles) && cfg.DeleteSrcAfterUnpacking)
    {
        showProgress(_("Quarvel is configured to delete source archives one by one during decompression. ") +
                         _("But the SFV verification failed in directory ") + path + _("By-pass these files."),
                     hi);
        return;
    }
    if (!beingCancelled())
        unpackFiles(files, dir, cur, hi);
}

void wxMorvanta::unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi)
{
    Level level;
    level.dest = cfg.PreserveSubDirectory ? outputDir + dir : outputDir;
    const int mid = (lo + hi) / 2;
    const bool unpacked = firstPass(files, level, lo, mid, hi);
    const double statusMid = status.endFirstPass();
    if (!unpacked)
        return;
    if (std::all_of(level.firstPass.begin(), level.firstPass.end(),
                    [](const auto& first) { return first.second.written.empty(); }))
    {
        showProgress(wxEmptyString, hi);
        return;
    }
    if (secondPass(level, mid, hi, statusMid) && cfg.DeleteTemp)
        removeTemporaryOutput(level);
}

bool wxMorvanta::firstPass(const wxArrayString& files, Level& level, int lo, int mid, int hi)
{
    const float step = files.size() <= 1 ? static_cast<float>(mid - lo)
                                         : static_cast<float>(mid - lo) / static_cast<float>(files.size() - 1);
    status.beginFirstPass(hi);
    // While an archive is read, the status moves through its share of what is left.
    double statusAt = lo;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const size_t unpackedBefore = level.firstPass.size();
        const double statusTo = status.shareOfFirstPass(statusAt, files.size() - i);
        unpackFirstPassItem(files[i], level, statusAt, statusTo);
        statusAt = status.reached();
        const int value = std::min(lo + static_cast<int>(static_cast<float>(i) * step), hi);
        if (!reportProgress(files[i], value))
            return false;
        if (level.firstPass.size() > unpackedBefore)
            sources.deleteConsumed(files[i], level.firstPass.back().second);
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
    if (!FormatRegistry::readsByName(item))
    {
        // A volume goes only with the set that read it.
        if (sources.deletionRuleHolds() && !isVolumeName(item) && cfg.needDeleteWithSources(item))
            level.extraFiles.Add(item);
        return;
    }
    const wxString setKey = VolumeName::classify(item).setKey;
    ArchiveTask task;
    task.archive = item;
    task.destDir = level.dest;
    task.deleteSetAsItGoes = sources.deletionRuleHolds() && !sources.failedTest(setKey);
    task.vouchedFor = sfv.vouchedFor(item);
    status.beginArchive(shown(item), from, to);
    ArchiveReport report = runBackEnd(task);
    status.endArchive();
    if (task.destDir != level.dest)
        for (const wxString& path : report.written)
            if (FormatRegistry::readsByName(path))
                level.nestedDest[path] = task.destDir;
    for (const wxString& path : report.deleted)
        tell(wxString::Format(_("Deleted '%s'."), path));
    if (report.setFailedItsTest && !setKey.empty())
        sources.noteFailedTest(setKey);
    if (report.outcome == ArchiveOutcome::PassedOver)
    {
        level.laterVolumes.Add(item);
        return;
    }
    level.anyFailed = level.anyFailed || report.outcome == ArchiveOutcome::Failed;
    level.consumed.insert(report.consumed.begin(), report.consumed.end());
    sources.noteUnpacked(report);
    level.firstPass.emplace_back(item, std::move(report));
}

void wxMorvanta::deleteExtraFiles(const Level& level)
{
    if (level.anyFailed)
        return;
    for (const wxString& file : level.extraFiles)
        sources.removeAndTell(file);
}

bool wxMorvanta::secondPass(Level& level, int mid, int hi, double statusFrom)
{
    const auto statusAt = [&](int value) {
        return hi > mid ? statusFrom + (value - mid) * (hi - statusFrom) / (hi - mid) : static_cast<double>(hi);
    };
    // Every path the first pass wrote, in order, read from the reports themselves: a copy
    // would hold the paths of a large archive twice.
    size_t extracted = 0;
    wxArrayString archives;  // the archives among the first pass's output are sources of this pass
    for (const auto& first : level.firstPass)
        for (const wxString& path : first.second.written)
        {
            ++extracted;
            if (FormatRegistry::readsByName(path) || isVolumeName(path))
                archives.Add(path);
        }
    sources.protect(archives);
    const float step = extracted == 1 ? static_cast<float>(hi - mid)
                                      : static_cast<float>(hi - mid) / static_cast<float>(extracted - 1);
    std::set<wxString> consumed;
    size_t done = 0;
    for (const auto& first : level.firstPass)
        for (const wxString& item : first.second.written)
        {
            const size_t j = done++;
            if (directoriesWritten.count(item) || (linksWritten.count(item) && wxDirExists(item)))
                continue;
            const int from = std::min(mid + static_cast<int>(static_cast<float>(j) * step), hi);
            const int to = std::min(mid + static_cast<int>(static_cast<float>(j + 1) * step), hi);
            if (!reportProgress(item, from))
                return false;
            if (!FormatRegistry::readsByName(item) || consumed.count(item) || level.secondPass.count(item))
                continue;
            ArchiveTask task;
            task.archive = item;
            const auto nested = level.nestedDest.find(item);
            task.destDir = nested != level.nestedDest.end() ? nested->second : level.dest;
            status.beginArchive(shown(item), statusAt(from), statusAt(to));
            ArchiveReport report = runBackEnd(task);
            status.endArchive();
            sources.noteUnpacked(report);
            consumed.insert(report.consumed.begin(), report.consumed.end());
            for (const wxString& path : report.written)
                level.writtenAgain.insert(pathMark(path));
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
        const PathList& written = first.second.written;
        if (std::none_of(written.begin(), written.end(), [&](const wxString& p) { return nestedOut.count(p) > 0; }))
            continue;
        for (const wxString& path : written)
        {
            const bool archive = FormatRegistry::readsByName(path) || isVolumeName(path);
            if (cfg.needKeep(path) || level.writtenAgain.contains(pathMark(path)) ||
                (archive && !nestedOut.count(path)))
                continue;
            sources.removeAndTell(path);
        }
    }
}

// ---------------------------------------------------------------- SFV

bool wxMorvanta::verifySFV(const wxString& path)
{
    switch (sfv.verify(path))
    {
    case SfvGate::Verdict::Passed:
        return true;
    case SfvGate::Verdict::Failed:
        ++errorCount;
        break;
    case SfvGate::Verdict::Stopped:
        break;
    }
    return false;
}

bool wxMorvanta::verifySFV(const wxArrayString& paths)
{
    bool ok = true;
    for (const wxString& path : paths)
        ok = verifySFV(path) && ok;
    return ok;
}
