// Writing entries safely: a file appears under its name only when whole, an
// old file is replaced only by a complete new one, and the leftovers of a
// killed run are recognisable and cleared by the next job.
#ifndef QUARVEL_ENGINE_SAFEWRITE_H
#define QUARVEL_ENGINE_SAFEWRITE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include <wx/arrstr.h>
#include <wx/string.h>

class JobServices;

// A new name beside `path` for the data of an entry still being written:
// ".quarvel-<process>-<n>.part" in the same directory.
wxString partialName(const wxString& path);
// A new folder in `dir` (ending with '/') for one archive to be unpacked into
// before what came out goes to its place (engine/Staging.h):
// ".quarvel-<process>-<n>.unpacking", made by this call and used for nothing
// else. `folder` is its path with '/'; false (errno set) when it cannot be made.
bool makeStagingFolder(const wxString& dir, wxString& folder);

// What a killed run left in a directory, and was removed.
struct StaleLeftovers
{
    int partialFiles = 0;
    wxArrayString stagingFolders;  // their paths
};
// Removes the partial files and the staging folders (with everything in
// them) in `dir` left by a process of ours that no longer runs. No entry can
// take such a name (see isTemporaryName), so only what this program made
// goes; a link is never followed, nor removed.
StaleLeftovers removeStaleLeftovers(const wxString& dir);
// A name of the kind partialName(), the files moved aside and the staging
// folders have: no entry of an archive is written under one.
bool isTemporaryName(const wxString& name);
// Whether any part of a '/'-separated path is such a name: a folder of that
// name would be taken for a killed run's staging folder and removed whole.
bool hasTemporaryPart(const wxString& relative);

// The names in the directory open as `dirFd` ("." and ".." aside).
std::vector<std::string> namesIn(int dirFd);
// Called for `name` in the directory `dirFd` and for everything below it,
// what a directory holds before the directory; a link is never followed.
// True when every call was.
using TreeVisit = std::function<bool(int dirFd, const char* name, const struct stat& st)>;
bool walkTree(int dirFd, const char* name, const TreeVisit& visit);
// Removes `name` in `dirFd` with everything below it; false when something stays.
bool removeTree(int dirFd, const char* name);

bool writeAll(int fd, const char* data, size_t size);
// Whether a failure to make an entry's file or directories (errno `error`)
// comes from that entry's own path (a name too long, a file where a directory
// must be), so that the entries after it may still be written; not a full,
// read-only or failing disk.
bool spoilsOnlyTheEntry(int error);
// Removes a file (never a directory), silently; true when it went.
bool removeFile(const wxString& path);

// An entry's data goes to a file without a name in its directory (or, where
// the file system has no such files or an old file is to be replaced, to a
// partial file beside its place); finish() puts it into place (over an old
// file or link, never a directory). Anything not finished is removed.
class EntryFile
{
public:
    ~EntryFile() { discard(); }
    // `taken`: something stands at target now (it is replaced only at commit).
    bool open(const wxString& target, bool taken);
    int descriptor() const { return fd; }
    // Closes the file and puts it into place; false (told and
    // counted) when its data did not all reach the disk (`dataWritten` false
    // already says so) or the name cannot be made, with errno saying why.
    bool finish(bool dataWritten, JobServices& job);
    // The same, handing the failure line back instead of telling it.
    bool finish(bool dataWritten, wxString& failure);
    void discard();

private:
    wxString path;
    wxString partial;
    int fd = -1;
};

// Where a library writes an entry in place (a link, a directory), an existing
// file or link is moved aside first and put back if the entry fails.
class AsideFile
{
public:
    ~AsideFile() { keepNew(); }
    // `taken` false: the caller saw nothing at target, so there is nothing to move.
    bool moveAside(const wxString& target, bool taken);
    // The entry was written: the old file goes.
    void keepNew();
    // The entry failed: its partial file goes and the old file comes back.
    void restoreOld();

private:
    wxString path;
    wxString aside;
};

// Asked once per block of a long read; true stops it.
using StopRequest = std::function<bool()>;

// Whether the regular file at `path` holds exactly `size` bytes with this
// CRC-32; false too when `stop` ends the read.
bool fileHasCrc(const wxString& path, uint64_t size, uint32_t crc, const StopRequest& stop);

// Compares a stream of data, block by block, with the file at a path.
class ContentComparer
{
public:
    explicit ContentComparer(const wxString& path);
    ~ContentComparer();
    ContentComparer(const ContentComparer&) = delete;
    ContentComparer& operator=(const ContentComparer&) = delete;
    // Feeds the next block of the entry's data; false once it differs.
    bool feed(const char* data, size_t size);
    // All data fed: true when the file held that and nothing more.
    bool matches();

private:
    int fd;
    bool same;
};

// Whether two regular files have the same bytes; false too when `stop` ends the read.
bool sameContent(const wxString& one, const wxString& other, const StopRequest& stop);

#endif
