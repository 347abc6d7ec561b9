// RAR archives and sets (RAR 4 and 5, both volume namings), read by the UnRAR
// library in its helper process; a set may be deleted volume by volume.
#ifndef QUARVEL_ENGINE_RARBACKEND_H
#define QUARVEL_ENGINE_RARBACKEND_H

#include <vector>

#include <unrar/dll.hpp>

#include "BackEnd.h"
#include "Placement.h"

class RarChild;

class RarBackEnd : public ArchiveBackEnd
{
public:
    explicit RarBackEnd(JobServices& job) : job(job) {}
    ArchiveReport extract(const ArchiveTask& task) override;

    // The library's callback for volume changes and passwords; userData is the back end.
    static int CALLBACK CallbackProc(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2);

private:
    bool open(RarChild& rar, const wxString& path, RAROpenArchiveDataEx& data);
    void openFailure(RarChild& rar, unsigned int code);
    // Gives the set its mark so that it can be deleted as it goes, when it is
    // known to be whole and the mark is free; leaves the archive open unless
    // it cannot be opened again (told).
    void markForDeletion(RarChild& rar, RAROpenArchiveDataEx& data, bool isVolume, const ArchiveTask& task);
    bool extractEntries(RarChild& rar);
    EntryResult extractEntry(RarChild& rar, const RARHeaderDataEx& header, EntryPlacer& placer);
    EntryResult writeEntry(RarChild& rar, const RARHeaderDataEx& header, const EntryPlacer::Place& place,
                           EntryPlacer& placer);
    // `processed`: the entry was read to compare it, so it must not be skipped again.
    bool keptFileIsIdentical(RarChild& rar, const RARHeaderDataEx& header, const wxString& path, bool& processed);
    // Notes a failure that comes from the password in the report; false when it does not.
    bool passwordTrouble(int code, bool encrypted, const wxString& path);
    // Tells the library's failure `code`, unless it comes from the password.
    void processingFailure(int code, const wxString& entry, bool encrypted, const wxString& path);
    // The library's failure `code` as one line, naming the entry and the volume where known.
    wxString failureLine(int code, const wxString& entry) const;
    void finish(bool ok);
    int onVolumeChange(const wxString& asked, bool libraryOpenedIt);
    int onPasswordNeeded(wchar_t* buffer, long size);
    // Runs the library's test over a whole set; false (reported) when it fails.
    bool setPassesTest();
    void removeFinishedVolumes();
    void restoreMarkedVolumes();

    JobServices& job;
    ArchiveReport report;
    wxString archive;         // as the caller named it (questions and passwords use it)
    wxString destDir;
    wxString currentArchive;  // the volume open now, under its marked name while the set is deleted as it goes
    bool marked = false;
    bool testing = false;     // the set's test runs: the volumes it opens are not consumed
    wxString lastAskedVolume; // a second request for the same one stops the library
    wxString volumeInUse;     // named when an error is reported
    bool volumeMissing = false;
    bool passwordOffered = false;
    bool passwordDeclined = false;
    bool headersEncrypted = false;
    // Volumes the library has read past, still under their marked names.
    wxArrayString finishedVolumes;
    std::vector<wchar_t> redirName = std::vector<wchar_t>(4096);
    // How far the extraction is: the packed sizes of the entries before the
    // one in hand, and that entry's packed and unpacked sizes.
    uint64_t archiveSize = 0;
    uint64_t packedBefore = 0;
    uint64_t entryPacked = 0;
    uint64_t entryUnpacked = 0;
    void unpackedSoFar(uint64_t unpacked);
};

#endif
