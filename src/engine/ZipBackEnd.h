// ZIP archives, read with the toolkit's ZIP stream; encrypted ones go to libarchive.
#ifndef QUARVEL_ENGINE_ZIPBACKEND_H
#define QUARVEL_ENGINE_ZIPBACKEND_H

#include "BackEnd.h"
#include "Placement.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

class wxInputStream;
class wxZipEntry;
class wxZipInputStream;
class LogCollector;
struct ZipDirectoryEntry;

class ZipBackEnd : public ArchiveBackEnd
{
public:
    explicit ZipBackEnd(JobServices& job) : job(job) {}
    ArchiveReport extract(const ArchiveTask& task) override;

private:
    // An archive without its list of entries: what libarchive reads of it, as a failure.
    ArchiveReport salvage(const ArchiveTask& task);
    EntryResult extractEntry(wxZipInputStream& zip, wxZipEntry& streamEntry, const ZipDirectoryEntry& entry,
                             EntryPlacer& placer, LogCollector& toolkitLog, ArchiveReport& report);
    EntryResult writeFile(wxZipInputStream& zip, const ZipDirectoryEntry& entry, const EntryPlacer::Place& place,
                          LogCollector& toolkitLog);
    // The target a link entry holds as its data (told when it cannot be read).
    bool readLinkTarget(wxZipInputStream& zip, const ZipDirectoryEntry& entry, LogCollector& toolkitLog,
                        std::string& target);
    EntryResult writeLink(const std::string& target, const EntryPlacer::Place& place);
    // A line for an entry the toolkit could not read, with what it said.
    wxString entryFailure(const wxString& name, const wxString& toolkitMessages) const;

    JobServices& job;
    wxString archive;
    std::vector<char> buffer;
    wxInputStream* source = nullptr;  // the archive as the entries are read from it
    uint64_t archiveSize = 0;
    std::vector<std::pair<wxString, time_t>> directoryTimes;  // set when the archive is done
};

#endif
