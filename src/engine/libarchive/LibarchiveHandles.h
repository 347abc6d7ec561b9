// A libarchive reader and disk writer as the libarchive back end holds them, and what it reads from an entry's header.
#ifndef QUARVEL_ENGINE_LIBARCHIVEHANDLES_H
#define QUARVEL_ENGINE_LIBARCHIVEHANDLES_H

#include <memory>

#include <archive.h>
#include <archive_entry.h>

#include <wx/string.h>

#include "engine/libarchive/LibarchiveInput.h"
#include "engine/streams/StreamDecoder.h"

// A reader, and the decoder it reads from when the engine decodes the stream itself.
struct ArchiveReader
{
    struct archive* a = archive_read_new();
    std::unique_ptr<StreamDecoder> decoder;
    LibarchiveInput* input = nullptr;  // asked for Cancel and the memory bound
    ~ArchiveReader() { archive_read_free(a); }
    // Read through a decompressor, libarchive's or the engine's.
    bool compressed() const
    {
        return decoder || (archive_filter_count(a) >= 2 && archive_filter_code(a, 0) != ARCHIVE_FILTER_NONE);
    }
};

struct DiskWriter
{
    struct archive* a = archive_write_disk_new();
    DiskWriter()
    {
        // Links on an entry's way are checked by the back end just before it
        // is written; the writer's own check of the same would open every
        // directory from the root down, for every entry.
        archive_write_disk_set_options(a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_ACL |
                                              ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
        archive_write_disk_set_standard_lookup(a);
    }
    ~DiskWriter() { archive_write_free(a); }
};

// Names in the locale's encoding or marked with theirs come converted; any
// other name keeps its bytes.
wxString entryName(struct archive_entry* entry);
// Regular file data that goes to a partial file first (a hard link has no data of its own).
bool writtenThroughPartial(struct archive_entry* entry);
// Entries that hold a file's data under another type are files: some 7z and
// cpio writers store permission bits without a type, and 7z gives what it
// packs from its standard input the type of the pipe it came through.
void settleFileType(struct archive* reader, struct archive_entry* entry);

#endif
