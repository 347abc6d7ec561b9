// Every format libarchive reads (7z, tar and its compressed forms, cpio, ISO,
// CAB, encrypted ZIP), and single compressed files; the files of a 7z that
// are compressed each on their own are written on all cores.
#ifndef QUARVEL_ENGINE_LIBARCHIVEBACKEND_H
#define QUARVEL_ENGINE_LIBARCHIVEBACKEND_H

#include <string>

#include "engine/BackEnd.h"
#include "engine/libarchive/LibarchiveInput.h"
#include "engine/Placement.h"

struct archive;
struct archive_entry;
struct ArchiveReader;

class LibarchiveBackEnd : public ArchiveBackEnd
{
public:
    // `threads`: how many threads write the files of a 7z whose files are
    // compressed each on its own, or decode the blocks of an xz stream; 0 for
    // one per core, 1 for none beside the job's own and an xz stream decoded as one.
    explicit LibarchiveBackEnd(JobServices& job, unsigned threads = 0) : job(job), threads(threads) {}
    ArchiveReport extract(const ArchiveTask& task) override;

private:
    friend class LibarchiveEntryWriter;
    // The same archive, told through `job`: for another thread or another order of telling.
    LibarchiveBackEnd(JobServices& job, const LibarchiveBackEnd& like);

    enum class StreamResult
    {
        Done,
        Failed,
        NotAStream  // no compressed stream either: the archive cannot be read at all
    };
    // The files the archive is read from: itself, or every piece of a split
    // archive (name.7z.001, ...); false when a piece is missing (told).
    bool findSources(ArchiveReport& report);
    int openSources(ArchiveReader& reader, LibarchiveInput& input);
    // The sources are found, and nothing known of them makes reading them
    // unsafe (a disk image's loop, a 7z header beyond the memory bound); false, told, when not.
    bool mayBeRead(ArchiveReport& report);
    // Opens the archive and reads its first header; false when there is
    // nothing more to do (it failed, told, or it was one compressed file).
    bool openArchive(ArchiveReader& reader, ArchiveReport& report, struct archive_entry*& first, int& firstResult);
    // What the reader found is an archive to unpack, not a compressed file taken for one.
    bool holdsEntries(const ArchiveReader& reader, int firstResult) const;
    // Entries one after another, read and written by the one reader; false when the archive failed (told).
    bool extractEntries(struct archive* reader, struct archive_entry* entry, int r, struct archive* writer,
                        ArchiveReport& report);
    // The same for a 7z whose files are compressed each on its own (`unpacked`
    // bytes together), with the files written on `count` threads, each with a reader of its own.
    bool extractOnThreads(struct archive* writer, ArchiveReport& report, unsigned count, uint64_t unpacked);
    // No entry of the 7z is a link, whose target its reader reads with the header.
    bool holdsNoLinks();
    EntryResult extractEntry(struct archive* reader, struct archive* writer, struct archive_entry* entry,
                             EntryPlacer& placer, ArchiveReport& report);
    // Places the entry and asks its question; true when it is to be written
    // at `place`, else `result` says what became of it.
    bool placeEntry(struct archive* reader, struct archive_entry* entry, EntryPlacer& placer, ArchiveReport& report,
                    EntryPlacer::Place& place, EntryResult& result);
    // Writes the placed entry and notes in `report` what became of it.
    EntryResult writeAndNote(struct archive* reader, struct archive* writer, struct archive_entry* entry,
                             const EntryPlacer::Place& place, ArchiveReport& report);
    // The kept file at `path` holds what the entry holds (reads the entry's data).
    bool keptFileIsIdentical(struct archive* reader, struct archive_entry* entry, const wxString& path);
    EntryResult writeEntry(struct archive* reader, struct archive* writer, struct archive_entry* entry,
                           const EntryPlacer::Place& place);
    bool copyData(struct archive* reader, struct archive* writer, const wxString& entry, bool encrypted);
    // A 7z entry without a name (what 7z packs from its standard input) is
    // named after the archive, without its extension, as 7-Zip names it.
    void nameNameless(struct archive* reader, struct archive_entry* entry) const;
    // The reader's failure as one line naming the archive (and the entry where known).
    wxString readerFailure(struct archive* reader, const wxString& entry) const;
    // Tells a warning of the reader at an entry's header; all but a name's
    // character set fail the archive (`partNotRead`).
    void tellWarning(struct archive* reader, JobServices& ordered);
    // The archive needs more memory than the job allows it, as one line.
    wxString memoryBoundFailure(const wxString& entry) const;
    // Tells the reader's failure, unless it was the job's Cancel; says why the input stopped.
    void readerFailed(struct archive* reader, const wxString& entry);
    // A plain compressed file (notes.txt.gz) unpacks to its name without the last extension.
    StreamResult extractSingleStream(ArchiveReport& report);
    static const char* passphraseCallback(struct archive* reader, void* clientData);
    // Asks the job for the password and keeps it converted in `passphrase`; false when there is none.
    bool offerPassword();

    JobServices& job;
    unsigned threads = 0;
    wxString archive;
    bool anotherReaderFollows = false;
    wxString destDir;
    wxString diskDir;  // destDir with its links resolved, as the disk writer gets it
    wxArrayString sources;
    LibarchiveInput* input = nullptr;  // what the reader in use reads through
    // The password handed to the reader (converted; it must outlive the
    // callback's call), and what became of it.
    std::string passphrase;
    bool passwordOffered = false;
    bool partNotRead = false;
    bool passwordRefused = false;
    bool passwordDeclined = false;
    wxString entryInHand;  // full path of the entry being written
};

#endif
