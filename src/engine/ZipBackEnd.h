// ZIP archives, read with the toolkit's ZIP stream; encrypted ones go to libarchive.
#ifndef QUARVEL_ENGINE_ZIPBACKEND_H
#define QUARVEL_ENGINE_ZIPBACKEND_H

#include "BackEnd.h"
#include "Placement.h"

class wxZipEntry;
class wxZipInputStream;
class LogCollector;

class ZipBackEnd : public ArchiveBackEnd
{
public:
    explicit ZipBackEnd(JobServices& job) : job(job) {}
    ArchiveReport extract(const ArchiveTask& task) override;

private:
    EntryResult extractEntry(wxZipInputStream& zip, wxZipEntry& entry, const wxString& name,
                             EntryPlacer& placer, LogCollector& toolkitLog, ArchiveReport& report);
    EntryResult writeFile(wxZipInputStream& zip, const wxZipEntry& entry, const wxString& name,
                          const EntryPlacer::Place& place, LogCollector& toolkitLog);

    // A line for an entry the toolkit could not read, with what it said.
    wxString entryFailure(const wxString& name, const wxString& toolkitMessages) const;

    JobServices& job;
    wxString archive;
    std::vector<char> buffer;
};

#endif
