// The job's ledger of sources: the listed files still to be unpacked (nothing
// may be written over them), the sets that failed their test, and the
// deletion of what an archive read once the rules allow it.
#ifndef QUARVEL_JOB_SOURCELEDGER_H
#define QUARVEL_JOB_SOURCELEDGER_H

#include <map>
#include <set>
#include <utility>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "engine/BackEnd.h"

// A file by its device and inode; {0, 0} when it is not there.
using FileId = std::pair<unsigned long long, unsigned long long>;
FileId fileId(const wxString& path, bool followLinks);

class SourceLedger
{
public:
    // Lines about what it restores and deletes go to the job's log.
    SourceLedger(JobServices& job, bool deleteSources, bool keepSourcesWithoutSfv);

    // Restores volumes a killed run left under their marked names (renaming
    // items listed so), and notes every file as a source.
    void listSources(wxArrayString& files);
    // Notes files (with every volume of their sets) as sources still to be unpacked.
    void protect(const wxArrayString& files);
    bool isPending(const wxString& path) const;
    // What a back end read of an archive that came out whole is no source any more.
    void noteUnpacked(const ArchiveReport& report);

    // Whether sources are deleted as they are read: the settings ask for it,
    // and an SFV file of the level checked them unless the settings need none.
    bool deletionRuleHolds() const;
    void setSfvPresent(bool present) { sfvPresent = present; }
    void noteFailedTest(const wxString& setKey) { setsThatFailedTest.insert(setKey); }
    bool failedTest(const wxString& setKey) const { return setsThatFailedTest.count(setKey) > 0; }
    // Deletes what the back end read of `item`, when the rules allow it.
    void deleteConsumed(const wxString& item, const ArchiveReport& report);
    // Removes a file and says so; false when there was none or it stays.
    bool removeAndTell(const wxString& path);

private:
    JobServices& job;
    const bool deleteSources;
    const bool keepSourcesWithoutSfv;
    bool sfvPresent = false;
    // Sets that failed their test: none of their volumes is deleted in this job.
    std::set<wxString> setsThatFailedTest;
    // Listed sources still to be unpacked (device, inode), both ways.
    std::multimap<FileId, wxString> pendingSources;
    std::multimap<wxString, FileId> pendingSourceIds;
};

#endif
