// The job's ledger of sources: what is still to be unpacked, and what may go.
#include "job/SourceLedger.h"

#include <algorithm>

#include <sys/stat.h>

#include <wx/filefn.h>
#include <wx/intl.h>

#include "engine/SafeWrite.h"
#include "engine/Volumes.h"

// Keeps account of source files by device and inode, so that a source is recognised under another
// name as well. listSources() restores marked volumes and passes the list to protect(), which
// notes the ids that isPending() looks up; noteUnpacked() takes them off again once an archive is
// extracted. Deletion is decided separately, by deleteConsumed(), from the settings, the report
// and the sets that failed their test.
FileId fileId(const wxString& path, bool followLinks)
{
    struct stat st;
    const int result = followLinks ? ::stat(path.fn_str(), &st) : ::lstat(path.fn_str(), &st);
    return result == 0 ? FileId{st.st_dev, st.st_ino} : FileId{0, 0};
}

SourceLedger::SourceLedger(JobServices& job, bool deleteSources, bool keepSourcesWithoutSfv)
    : job(job), deleteSources(deleteSources), keepSourcesWithoutSfv(keepSourcesWithoutSfv)
{
}

void SourceLedger::listSources(wxArrayString& files)
{
    // A run that was killed while it deleted a set left volumes under their marked names.
    std::set<wxString> setsSeen, restored;
    // A marked item is tried under both names, and setsSeen lets each set be restored only once.
    for (const wxString& file : files)
        for (const wxString& name : {file, isMarkedPath(file) ? unmarkedPath(file) : file})
            if (isVolumeName(name) && setsSeen.insert(VolumeName::classify(name).setKey).second)
                for (const wxString& volume : restoreMarkedVolumes(name))
                {
                    job.tell(wxString::Format(
                        _("Restored '%s', left under a marked name by a run that did not finish."), volume));
                    restored.insert(volume);
                }
    // Waits until every set is restored, since an item's volume may come back through another item
    // of its set.
    for (wxString& file : files)
        if (isMarkedPath(file) && restored.count(unmarkedPath(file)))
            file = unmarkedPath(file);  // listed under its marked name
    // Comes last, so that the ids are noted under the names the files have now.
    protect(files);
}

void SourceLedger::protect(const wxArrayString& files)
{
    std::set<wxString> setsSeen;
    for (const wxString& file : files)
    {
        wxArrayString sources(1, &file);
        const VolumeName volume = VolumeName::classify(file);
        // The set is looked up once, however many of its volumes are listed; each listed file is
        // noted regardless.
        if (volume.kind != VolumeName::NotAVolume && setsSeen.insert(volume.setKey).second)
            WX_APPEND_ARRAY(sources, volumesOfSet(file));
        for (const wxString& source : sources)
            for (const bool followLinks : {true, false})
            {
                // For a symbolic link this gives two ids, the target's and the link's own, and
                // both are protected.
                const FileId id = fileId(source, followLinks);
                // A missing file must not be noted: isPending() gets {0, 0} for a path that
                // doesn't exist yet and would take it for a source.
                if (id != FileId{0, 0})
                {
                    pendingSources.emplace(id, source);
                    pendingSourceIds.emplace(source, id);
                }
            }
    }
}

bool SourceLedger::isPending(const wxString& path) const
{
    // Spares a file system call for each path when nothing is pending.
    if (pendingSources.empty())
        return false;
    // A source deleted meanwhile may have handed its inode number on to a new file.
    const FileId id = fileId(path, false);
    const auto sources = pendingSources.equal_range(id);
    return std::any_of(sources.first, sources.second, [&](const auto& source) {
        return fileId(source.second, true) == id || fileId(source.second, false) == id;
    });
}

void SourceLedger::noteUnpacked(const ArchiveReport& report)
{
    // After any other outcome the sources stay protected.
    if (report.outcome != ArchiveOutcome::Extracted)
        return;
    for (const wxString& source : report.consumed)
    {
        const auto ids = pendingSourceIds.equal_range(source);
        for (auto it = ids.first; it != ids.second; ++it)
        {
            // Only entries under this path go. If a.rar and b.rar are hard links to one file,
            // unpacking a.rar leaves b.rar pending under the same id.
            const auto sources = pendingSources.equal_range(it->second);
            for (auto entry = sources.first; entry != sources.second;)
                entry = entry->second == source ? pendingSources.erase(entry) : std::next(entry);
        }
        // Only after the loop, which still walks this range.
        pendingSourceIds.erase(ids.first, ids.second);
    }
}

bool SourceLedger::deletionRuleHolds() const
{
    // With deletion on and sources without an SFV file to be kept, a level without one gives true
    // && (false || false): nothing is deleted.
    return deleteSources && (sfvPresent || !keepSourcesWithoutSfv);
}

bool SourceLedger::removeAndTell(const wxString& path)
{
    // The line is told only after a removal that worked.
    if (!wxFileExists(path) || !removeFile(path))
        return false;
    job.tell(wxString::Format(_("Deleted '%s'."), path));
    return true;
}

void SourceLedger::deleteConsumed(const wxString& item, const ArchiveReport& report)
{
    if (!deletionRuleHolds() || report.outcome != ArchiveOutcome::Extracted || report.setFailedItsTest)
        return;
    // One entry not written keeps every volume, even though the outcome is Extracted: the sources
    // may hold its only copy.
    if (const SkippedEntry* entry = report.firstEntryNotOut())
    {
        job.tell(wxString::Format(_("'%s' is kept: its entry '%s' was not written."), item, entry->name));
        return;
    }
    // Only what the back end read as part of this archive; never a volume of a set that failed its test.
    for (const wxString& path : report.consumed)
        if (!failedTest(VolumeName::classify(path).setKey))
            removeAndTell(path);
}
