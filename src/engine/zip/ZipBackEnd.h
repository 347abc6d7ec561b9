// ZIP archives, read by the engine itself with their entries written on all
// cores; encrypted ones and other methods go to libarchive.
#ifndef QUARVEL_ENGINE_ZIPBACKEND_H
#define QUARVEL_ENGINE_ZIPBACKEND_H

#include "engine/BackEnd.h"
#include "engine/Placement.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

class EntryQueue;
class ZipEntryReader;
struct PendingEntry;
struct ZipDirectoryEntry;
class ZipDirectory;
class ZipDirectoryCheck;

class ZipBackEnd : public ArchiveBackEnd
{
public:
    // `threads`: how many threads write file entries; 0 for one per core, 1 for
    // none beside the job's own.
    explicit ZipBackEnd(JobServices& job, unsigned threads = 0) : job(job), threads(threads) {}
    ArchiveReport extract(const ArchiveTask& task) override;

private:
    // An archive without a list of entries that can be trusted (`why`): what
    // libarchive reads of it, as a failure.
    ArchiveReport salvage(const ArchiveTask& task, const wxString& why);
    // An archive with entries this reader does not unpack, whose list holds `entries`.
    ArchiveReport extractWithLibarchive(const ArchiveTask& task, size_t entries, ZipDirectoryCheck& check);
    // Writes the entries of `directory`, files on the threads, and settles the
    // report's outcome once every entry is out and both readings of the list agree.
    void writeEntries(const ArchiveTask& task, const ZipDirectory& directory,
                      ZipDirectoryCheck& check, ZipEntryReader& reader, ArchiveReport& report);
    // Whether libzip's reading of the list agrees with the engine's (told when not).
    bool readingsAgree(const ArchiveTask& task, ZipDirectoryCheck& check);
    // Tells that the directories of an entry cannot be made (errno says why):
    // the entry is refused, or the archive ends when the disk is at fault.
    EntryResult directoryFailed(PendingEntry& pending, const wxString& name, EntryQueue& queue);
    // What the job's thread does for one entry, in entry order: its place, its
    // directories, its question, a directory or a link written. True when it
    // is a file, left for the queue to write.
    bool prepare(PendingEntry& pending, const ZipDirectoryEntry& entry, const wxString& name, EntryPlacer& placer,
                 EntryQueue& queue, ZipEntryReader& reader);
    // The target a link entry holds as its data (told when it cannot be read).
    bool readLinkTarget(PendingEntry& pending, const ZipDirectoryEntry& entry, const wxString& name,
                        EntryQueue& queue, ZipEntryReader& reader, std::string& target);
    EntryResult writeLink(const std::string& target, const EntryPlacer::Place& place, JobServices& ordered);

    JobServices& job;
    unsigned threads;
    wxString archive;
    std::vector<std::pair<wxString, time_t>> directoryTimes;  // set when the archive is done
};

#endif
