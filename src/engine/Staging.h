// What an archive wrote into a staging folder inside its destination (see
// makeStagingFolder in engine/SafeWrite.h), put into its place once its
// top-level entries are known: the archive is read once.
#ifndef QUARVEL_ENGINE_STAGING_H
#define QUARVEL_ENGINE_STAGING_H

#include <set>

#include <wx/arrstr.h>
#include <wx/string.h>

class JobServices;
struct ArchiveReport;

// The path without the staging folder in it: where the entry goes when it is
// the archive's one top-level entry. Other paths as they are.
wxString withoutStagingFolder(const wxString& path);

// Moves what came out as writing it at its place would have gone: what stands
// there is replaced only where the job's overwrite question allows it (a kept
// file is noted as kept, identical or not), directories merge, a link is
// never followed, and the archive being read and the sources still to be
// unpacked are never written over. What cannot be moved stays in the staging
// folder, told and counted.
class StagedMove
{
public:
    // `staging` ends with '/'; the report's paths lie below it.
    StagedMove(JobServices& job, const wxString& archive, const wxString& staging, ArchiveReport& report);
    // The names at the top of the staging folder.
    wxArrayString names() const;
    // The staging folder itself becomes `folder`, where nothing stands; false
    // when something does, or the rename fails (nothing moved).
    bool renameWhole(const wxString& folder);
    // Moves the top-level entry `name` into the directory `dir` (ending with '/').
    void moveInto(const wxString& name, const wxString& dir);
    // Nothing goes to a place (the archive has no folder to go to): it all stays.
    void keepAll();
    // The report's paths name `base` (ending with '/') where they named the
    // staging folder, and no longer name what did not reach its place. The
    // staging folder goes; one that still holds something takes a name the
    // user sees, and the log says where.
    void finish(const wxString& base);

private:
    // The entry `relative` (below the staging folder, in the directory
    // `fromDir`) to `target`, in the directory `toDir`.
    void move(int fromDir, int toDir, const wxString& relative, const wxString& target);
    void merge(int fromDir, int toDir, const wxString& relative, const wxString& target);
    // Whether `target` is the archive being read (a volume of it) or a source
    // still to be unpacked; told and counted.
    bool writesOverSource(const wxString& relative, const wxString& target);
    void keepExisting(const wxString& relative, const wxString& target);
    // Told and counted: the entry stays in the staging folder.
    void leave(const wxString& relative, const wxString& target, int error);
    // Noted: `relative` is not at its place (gone, or left in the staging folder).
    void notPlaced(const wxString& relative);
    bool placed(const wxString& path) const;

    JobServices& job;
    const wxString archive;
    const wxString staging;
    ArchiveReport& report;
    std::set<wxString> notAtPlace;  // full paths below the staging folder (a directory with all below it)
    bool renamedWhole = false;
};

#endif
