// Where an archive entry may go below the destination.
#include "engine/Placement.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/arrstr.h>
#include <wx/intl.h>
#include <wx/strconv.h>

#include "engine/BackEnd.h"
#include "engine/SafeWrite.h"

// Turns the names stored in an archive into places below the destination, and checks or makes the
// directories on the way. An entry goes through `place()`, which cleans its name with
// `relativeEntryPath()`, refuses what must not be written and fills in a `Place`; `makeDirs()`
// then creates folders one level at a time. Links are judged by their text alone or by following
// them on disk. `knownDirs`, `madeDirs` and `placedNames` are shared by these steps and save
// repeated looks at the disk. Paths are built as `destDir + relative` with nothing between, so
// `destDir` has to end in a slash.
EntryPath relativeEntryPath(const wxString& name, wxString& relative)
{
    relative.clear();
    if (name.StartsWith("/"))
        return EntryPath::Unsafe;
    // An escape of '\0' turns off wxSplit's backslash escaping, so a backslash in a name stays an
    // ordinary character. "a//./b" comes out as "a/b".
    for (const wxString& part : wxSplit(name, '/', '\0'))
    {
        // Refused even where the path would come back inside, as in "a/../b". `relative` then
        // still holds "a", so it is of use only with `Ok`.
        if (part == "..")
            return EntryPath::Unsafe;
        if (part.empty() || part == ".")
            continue;
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    return relative.empty() ? EntryPath::Empty : EntryPath::Ok;
}

// lstat looks at the link itself, so a link whose target is missing still counts as taken.
bool pathTaken(const wxString& path)
{
    struct stat st;
    return ::lstat(path.fn_str(), &st) == 0;
}

// Compares device and inode after following links, so a symbolic or hard link to a file equals
// that file. If either path cannot be looked at, the answer is false.
bool sameFile(const wxString& one, const wxString& other)
{
    struct stat a, b;
    return ::stat(one.fn_str(), &a) == 0 && ::stat(other.fn_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Works on the text alone and never looks at the disk; `symlinkResolvesInside()` is the one that
// follows what stands there.
bool linkTargetStaysInside(const wxString& linkRelative, const wxString& target)
{
    if (target.empty() || target.StartsWith("/"))
        return false;
    // The directories above the link: 2 for "a/b/link". From there "../../x" goes 1, 0, 1 and is
    // accepted, while "../../../x" reaches -1 and is refused.
    int depth = static_cast<int>(wxSplit(linkRelative, '/', '\0').size()) - 1;
    for (const wxString& part : wxSplit(target, '/', '\0'))
    {
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        // Tested after every part, so a target that climbs out and comes back in is refused too.
        if (depth < 0)
            return false;
    }
    return true;
}

namespace
{
// Walks `target` from the directory `at` (components below base), following
// every symbolic link met; false once it would leave base.
bool walkInside(const wxString& base, std::vector<wxString>& at, const wxString& target, int& linksLeft)
{
    if (target.empty() || target.StartsWith("/"))
        return false;
    for (const wxString& part : wxSplit(target, '/', '\0'))
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        wxString path = base;
        for (const wxString& component : at)
            path += (path.EndsWith("/") ? "" : "/") + component;
        struct stat st;
        // A missing part is kept as a plain name, so a link to something not yet written can still
        // pass.
        if (::lstat(path.fn_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        std::vector<char> next(4096);
        const ssize_t length = ::readlink(path.fn_str(), next.data(), next.size());
        // A link's target starts from the directory that holds the link, so its own name comes off
        // first. For a link "a/l" to "../b", `at` goes from "a" to empty to "b", and the remaining
        // parts continue from there.
        at.pop_back();
        if (length <= 0 || --linksLeft < 0 ||
            !walkInside(base, at, fileNameText(next.data(), static_cast<size_t>(length)), linksLeft))
            return false;
    }
    return true;
}
} // namespace

bool symlinkResolvesInside(const wxString& base, const wxString& linkRelative)
{
    std::vector<wxString> at;
    for (const wxString& part : wxSplit(linkRelative, '/', '\0'))
        if (!part.empty() && part != ".")
            at.push_back(part);
    if (at.empty())
        return false;
    // The link itself is the last component: walking its own name follows it.
    const wxString name = at.back();
    at.pop_back();
    // One budget for the whole walk, passed by reference through the recursion: two links pointing
    // at each other end it at the 41st link, with false.
    int linksLeft = 40;
    return walkInside(base, at, name, linksLeft);
}

size_t EntryPlacer::nameKey(const wxString& relative)
{
    return std::hash<std::wstring>()(relative.Lower().ToStdWstring());
}

EntryPlacer::Placement EntryPlacer::place(const wxString& name, const wxString& reading, Place& place)
{
    place.taken = false;
    switch (relativeEntryPath(name, place.relative))
    {
    case EntryPath::Empty:
        // Non-empty names that get here hold only dots and slashes, so the failure below is left
        // for an entry with an empty name.
        if (!name.empty() && name.find_first_not_of("./") == wxString::npos)
            return Itself;
        // Nothing can be written for it, and the archive is not all out.
        job.fail(wxString::Format(_("Skipped entry '%s' in '%s': it has no usable name."), name, archive));
        return Refuse;
    case EntryPath::Unsafe:
        refuse(name);
        return Refuse;
    case EntryPath::Ok:
        break;
    }
    // Such a file, or a folder on its way, would be taken for a leftover of a
    // killed run, and removed by the next job.
    if (hasTemporaryPart(place.relative))
    {
        job.fail(wxString::Format(_("Skipped entry '%s' in '%s': its name is kept for files Quarvel is writing."), name,
                                  archive));
        return Refuse;
    }
    place.path = destDir + place.relative;
    // No call of the file system takes a longer path, the entry's own or its
    // partial file's beside it (at most 64 bytes longer than the folder's):
    // the entry is refused, and the archive goes on.
    const size_t length = std::strlen(place.path.fn_str());
    // PATH_MAX counts the closing NUL, hence `>=`. The partial name is built only within 64 bytes
    // of the limit, which spares most entries that work.
    if (length >= PATH_MAX || (length + 64 >= PATH_MAX && std::strlen(partialName(place.path).fn_str()) >= PATH_MAX))
    {
        job.fail(wxString::Format(_("Skipped entry '%s' in '%s': its path is too long for the file system."), name,
                                  archive));
        return Refuse;
    }
    const wxString parent = place.relative.Contains("/") ? place.relative.BeforeLast('/') : wxString();
    job.enterDirectory(destDir + (parent.empty() ? wxString() : parent + "/"));
    // The insert must run for every entry that gets this far, since it also records the name. Once
    // `makeDirs()` has made "a", the first "a/x" needs no lstat, but a second "a/x" or an "a/X"
    // does.
    const bool placedBefore = !placedNames.insert(nameKey(place.relative));
    const bool surelyFree = !placedBefore && !parent.empty() && madeDirs.count(parent.ToStdWstring());
    place.taken = !surelyFree && pathTaken(place.path);
    // What stands there may go for this entry: no directory found before is sure any more.
    if (place.taken)
    {
        knownDirs.clear();
        madeDirs.clear();
    }
    if (place.taken && sameFile(reading, place.path))
    {
        job.fail(wxString::Format(_("Skipped entry '%s': it would overwrite the archive '%s' being read."), name,
                                  archive));
        return Refuse;
    }
    if (place.taken && job.isPendingSource(place.path))
    {
        job.fail(wxString::Format(_("Skipped entry '%s' in '%s': it would overwrite '%s', which this job has yet to unpack."),
                                  name, archive, place.path));
        return Refuse;
    }
    return Write;
}

bool EntryPlacer::placeOrNote(const wxString& name, const wxString& reading, Place& where, ArchiveReport& report)
{
    switch (place(name, reading, where))
    {
    case Write:
        return true;
    case Itself:
        return false;
    case Refuse:
        report.skipped.push_back({name, SkippedEntry::Refused});
        return false;
    }
    return false;
}

void EntryPlacer::refuse(const wxString& name)
{
    job.fail(wxString::Format(_("Refused entry '%s' in '%s': its path leads outside the destination."), name, archive));
}

EntryPlacer::Look EntryPlacer::look(const wxString& relative)
{
    // Only real directories are remembered. Links and missing names are looked at again each time,
    // as later entries may change them.
    if (knownDirs.count(relative.ToStdWstring()))
        return Look::Directory;
    struct stat st;
    if (::lstat((destDir + relative).fn_str(), &st) != 0)
        return Look::Other;
    if (S_ISLNK(st.st_mode))
        return Look::Link;
    if (!S_ISDIR(st.st_mode))
        return Look::Other;
    knownDirs.insert(relative.ToStdWstring());
    return Look::Directory;
}

size_t EntryPlacer::knownPart(const wxArrayString& parts, size_t count, wxString& sofar)
{
    // From the deepest up: a directory known real had the ones above it looked at.
    wxString prefix;
    // With "a/b" known, "a/b/c" is tried first, then "a/b", giving 2 and `sofar` "a/b"; the caller
    // goes on at "c".
    for (size_t i = 0; i < count; ++i)
        prefix << (i ? "/" : "") << parts[i];
    for (size_t known = count; known > 0; --known, prefix = prefix.BeforeLast('/'))
        if (knownDirs.count(prefix.ToStdWstring()))
        {
            sofar = prefix;
            return known;
        }
    sofar.clear();
    return 0;
}

bool EntryPlacer::makeDirs(const wxString& relative, int lastMode)
{
    if (relative.empty())
        return true;
    const wxArrayString parts = wxSplit(relative, '/', '\0');
    wxString sofar;
    for (size_t i = knownPart(parts, parts.size(), sofar); i < parts.size(); ++i)
    {
        sofar += (sofar.empty() ? "" : "/") + parts[i];
        switch (look(sofar))
        {
        case Look::Directory:
            continue;
        case Look::Link:
            errno = ENOTDIR;  // never followed: no directory for this entry
            return false;
        case Look::Other:
            break;
        }
        if (!replaceFileInTheWay(sofar))
            return false;
        // Nothing there, or something that is no directory: mkdir tells which.
        if (::mkdir((destDir + sofar).fn_str(), i + 1 == parts.size() ? lastMode : 0777) != 0)
            return false;
        knownDirs.insert(sofar.ToStdWstring());
        madeDirs.insert(sofar.ToStdWstring());
        // A later entry with this folder's name must be looked up on disk, not taken as free.
        placedNames.insert(nameKey(sofar));
    }
    return true;
}

bool EntryPlacer::replaceFileInTheWay(const wxString& relative)
{
    const wxString path = destDir + relative;
    struct stat st;
    if (::lstat(path.fn_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    // Asked about once: a file kept stays in the way of every entry below it.
    const bool keep = keptInTheWay.count(relative.ToStdWstring()) || sameFile(archive, path) ||
                      job.isPendingSource(path) || job.keepExisting(path, EntryFacts());
    if (keep)
    {
        keptInTheWay.insert(relative.ToStdWstring());
        errno = EEXIST;
        return false;
    }
    return ::unlink(path.fn_str()) == 0;
}

bool EntryPlacer::passesThroughLink(const wxString& relative)
{
    const wxArrayString parts = wxSplit(relative, '/', '\0');
    if (parts.size() < 2)
        return false;
    wxString sofar;
    // The last part is left out, as only the directories above it matter here.
    for (size_t i = knownPart(parts, parts.size() - 1, sofar); i + 1 < parts.size(); ++i)
    {
        sofar += (sofar.empty() ? "" : "/") + parts[i];
        switch (look(sofar))
        {
        case Look::Directory:
            continue;
        case Look::Link:
            return true;
        case Look::Other:
            // Nothing can exist below a missing name or a plain file, so no link can follow.
            return false;
        }
    }
    return false;
}

bool EntryPlacer::hardLinkTargetStaysInside(const wxString& target)
{
    wxString inside;
    struct stat st;
    // `passesThroughLink()` skips the last part, so the target itself is checked here. A target
    // that does not exist passes.
    return relativeEntryPath(target, inside) == EntryPath::Ok && !passesThroughLink(inside) &&
           !(::lstat((destDir + inside).fn_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

void keepFileNameBytes()
{
    // Static because `wxConvFileName` keeps only a pointer, which must stay valid for the rest of
    // the run.
    static wxMBConvUTF8 bytesKept(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    wxConvFileName = &bytesKept;
}

wxString fileNameText(const char* bytes, size_t length)
{
    return bytes ? wxString(bytes, *wxConvFileName, length) : wxString();
}

wxString symlinkTarget(const wxString& path)
{
    std::vector<char> target(4096);
    const ssize_t length = ::readlink(path.fn_str(), target.data(), target.size());
    // readlink adds no closing NUL, so the length goes along. It fails on anything but a link,
    // which gives the empty text.
    return length > 0 ? fileNameText(target.data(), static_cast<size_t>(length)) : wxString();
}
