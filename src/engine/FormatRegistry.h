// The one place that maps a file to the back ends that read it: which files a
// job reads as archives (by name), and which reader tries first (by content).
#ifndef QUARVEL_ENGINE_FORMATREGISTRY_H
#define QUARVEL_ENGINE_FORMATREGISTRY_H

#include <memory>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

class ArchiveBackEnd;
class JobServices;

enum class ReaderKind
{
    Zip,
    Rar,
    Libarchive
};

namespace FormatRegistry
{
// Whether a job reads a file of this name as an archive. The name alone
// decides, no byte is read: a document that is a ZIP inside (.docx, .jar)
// is a file the user wants, not an archive to unpack again.
bool readsByName(const wxString& path);
// Cheaper still, for every entry of an archive while it is read: also true
// for the numbered volumes of a set (.r00, .002), which are read through their first volume.
bool namedLikeAnArchive(const wxString& name);
// The readers to try on an archive, in turn: the one its first bytes name;
// else the one its name names, then libarchive, which knows most formats.
// Empty when the job does not read the file.
std::vector<ReaderKind> readersFor(const wxString& path);
std::unique_ptr<ArchiveBackEnd> make(ReaderKind reader, JobServices& job, unsigned threads);
// The name patterns of the files a job reads, for a file chooser.
wxArrayString archivePatterns();
// An archive's own folder is named after it, without the extensions that make
// it an archive: "photos" for photos.tar.gz, "film" for film.part01.rar.
wxString ownFolderName(const wxString& archive);
} // namespace FormatRegistry

#endif
