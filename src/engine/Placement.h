// Where an archive entry may go below the destination: its path, the links on
// the way, what already stands there, and the directories it needs.
#ifndef QUARVEL_ENGINE_PLACEMENT_H
#define QUARVEL_ENGINE_PLACEMENT_H

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "engine/NameMarks.h"

class JobServices;

enum class EntryPath
{
    Ok,
    Empty,   // nothing left to write to: "", ".", "./"
    Unsafe   // absolute, or climbs out with ".."
};

// Turns an archive entry's name ('/'-separated) into a path relative to the
// destination, or says why it cannot be one.
EntryPath relativeEntryPath(const wxString& name, wxString& relative);

// Whether anything (a link too) stands at path.
bool pathTaken(const wxString& path);
// Both paths name one file that exists now.
bool sameFile(const wxString& one, const wxString& other);
// A symbolic link at `linkRelative` with this target stays below the destination.
bool linkTargetStaysInside(const wxString& linkRelative, const wxString& target);
// The symbolic link at base + `linkRelative` leads below base, with every link on its way
// followed as it stands now (a chain of links included).
bool symlinkResolvesInside(const wxString& base, const wxString& linkRelative);

// Makes the toolkit's file name conversion keep every name's bytes: UTF-8 as
// text, other bytes (names in legacy encodings) as stand-ins that turn back
// into the same bytes. Called once when a program starts.
void keepFileNameBytes();
// File name bytes as text, the way every file name is converted.
wxString fileNameText(const char* bytes, size_t length = wxString::npos);

// Where the symbolic link at `path` leads, as written in it; empty when it is none.
wxString symlinkTarget(const wxString& path);

struct ArchiveReport;

// What became of one entry.
enum class EntryResult
{
    Done,
    Skipped,
    Failed,    // told; the archive stops here
    Cancelled  // the job was cancelled; nothing of the entry is left
};

// Decides the place of each entry of one archive.
//
// It remembers the directories it found real (by a look or by making them):
// their links need no second look. Only an entry placed where something
// already stands can turn such a directory into something else (a link entry
// over an empty directory, under this name or another that the file system
// takes for it), so such an entry makes it forget them all.
//
// In a directory it made itself nothing stands but what this archive put
// there: an entry whose name it has not placed before needs no look there.
class EntryPlacer
{
public:
    enum Placement
    {
        Write,
        Itself,  // names the destination itself ("." or "./"): nothing to write, nothing lost
        Refuse   // must not or cannot be written: unsafe, or no usable name (told and counted)
    };
    struct Place
    {
        wxString relative;   // below the destination, '/'-separated
        wxString path;       // destination + relative
        bool taken = false;  // something (a link too) stands there already
    };

    EntryPlacer(JobServices& job, const wxString& archive, const wxString& destDir)
        : job(job), archive(archive), destDir(destDir)
    {
    }
    // `reading` is the file the entry is read from (a set's current volume).
    Placement place(const wxString& name, const wxString& reading, Place& place);
    // place(), noting in the report an entry that is not to be written; true when it is.
    bool placeOrNote(const wxString& name, const wxString& reading, Place& place, ArchiveReport& report);
    // Tells and counts an entry whose path or link leads outside the destination.
    void refuse(const wxString& name);
    // Creates the directories of `relative` one by one, never following a link;
    // the last one gets `lastMode`.
    bool makeDirs(const wxString& relative, int lastMode = 0777);
    // Some existing directory on the way to `relative`'s parent is a symbolic link.
    bool passesThroughLink(const wxString& relative);
    // A hard link (or file copy) to `target` names a file below the destination, not through a link.
    bool hardLinkTargetStaysInside(const wxString& target);

private:
    // Whether the directory `relative` (below the destination) is really one, looked at once.
    enum class Look
    {
        Directory,
        Link,
        Other  // missing, or neither
    };
    Look look(const wxString& relative);
    // A file where a folder must be made is replaced as a file would be, once
    // the overwrite question allows it; false (errno set) when it stays.
    bool replaceFileInTheWay(const wxString& relative);
    static size_t nameKey(const wxString& relative);

    JobServices& job;
    wxString archive;
    wxString destDir;
    // How many of the first `count` parts of a path lead to a directory known
    // real, which is `sofar`: where a walk down the path starts.
    size_t knownPart(const wxArrayString& parts, size_t count, wxString& sofar);
    std::unordered_set<std::wstring> knownDirs;  // found real (looked at or made) during this archive
    std::unordered_set<std::wstring> madeDirs;  // made during this archive, while knownDirs holds
    // Hashes of the names placed or made so far, in lower case: a file system
    // that ignores case takes two of them for one file. Two names of one hash
    // cost only a look at the disk.
    NameMarks placedNames;
    std::unordered_set<std::wstring> keptInTheWay;  // files the overwrite question kept where folders go
};

#endif
