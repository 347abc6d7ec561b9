// What came out of an archive into its staging folder, put into its place.
#include "engine/Staging.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "engine/BackEnd.h"
#include "engine/Placement.h"
#include "engine/SafeWrite.h"

namespace
{
// Moves without replacing what stands at `to`, even what came there meanwhile.
bool renameNew(int fromDir, const wxString& from, int toDir, const wxString& to)
{
    // The kernel checks for an existing `to` and moves in one step, so nothing can slip in
    // between. On failure errno is left for the caller to report.
    return ::renameat2(fromDir, from.fn_str(), toDir, to.fn_str(), RENAME_NOREPLACE) == 0;
}

int openDirectory(int dirFd, const wxString& name)
{
    // A link standing at `name` makes the open fail, where it would otherwise lead out of the
    // tree.
    return ::openat(dirFd, name.fn_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
} // namespace

wxString withoutStagingFolder(const wxString& path)
{
    wxArrayString parts;
    // The '\0' turns off the escape character in both the split and the join, so a backslash in a
    // file name comes through unchanged.
    for (const wxString& part : wxSplit(path, '/', '\0'))
        if (!isTemporaryName(part))
            parts.Add(part);
    return wxJoin(parts, '/', '\0');
}

StagedMove::StagedMove(JobServices& job, const wxString& archive, const wxString& staging, ArchiveReport& report)
    : job(job), archive(archive), staging(staging), report(report)
{
}

wxArrayString StagedMove::names() const
{
    wxArrayString names;
    const int fd = ::open(staging.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that can not be opened gives the same empty list as one that holds nothing.
    if (fd < 0)
        return names;
    for (const std::string& name : namesIn(fd))
        names.Add(fileNameText(name.c_str()));
    ::close(fd);
    return names;
}

bool StagedMove::renameWhole(const wxString& folder)
{
    // `staging` ends with '/', so BeforeLast takes off just that slash: "/d/.s/" gives "/d/.s".
    // The result is remembered because finish must not remove or rename a folder that has already
    // gone to its place.
    renamedWhole = renameNew(AT_FDCWD, staging.BeforeLast('/'), AT_FDCWD, folder);
    return renamedWhole;
}

void StagedMove::moveInto(const wxString& name, const wxString& dir)
{
    // Both directories are held open while the entry moves, so the steps below work by single
    // names in them and not by full paths looked up again.
    const int from = ::open(staging.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = ::open(dir.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (from >= 0 && to >= 0)
        move(from, to, name, dir + name);
    else
        leave(name, dir + name, errno);
    for (const int fd : {from, to})
        if (fd >= 0)
            ::close(fd);
}

void StagedMove::keepAll()
{
    for (const wxString& name : names())
        notPlaced(name);
}

// The order of the tests matters: a free place needs no question, two directories merge, sources
// are protected, and only then may the job's overwrite answer decide.
void StagedMove::move(int fromDir, int toDir, const wxString& relative, const wxString& target)
{
    // `relative` and `target` carry whole paths for messages and the report, while the system
    // calls take the last name only: "a/b/c" is looked up as "c" in the open directories.
    const wxString name = relative.AfterLast('/');
    struct stat staged, there;
    if (::fstatat(fromDir, name.fn_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
        return;  // nothing of it came out
    if (::fstatat(toDir, name.fn_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
    {
        // Should something have come to the free place since the look, the rename fails and the
        // entry is left, not put over it.
        if (!renameNew(fromDir, name, toDir, name))
            leave(relative, target, errno);
        return;
    }
    // Links were not followed by the look, so a link to a directory does not count as one here and
    // is not merged into.
    if (S_ISDIR(staged.st_mode) && S_ISDIR(there.st_mode))
        return merge(fromDir, toDir, relative, target);
    // Asked before keepExisting, so that no overwrite answer can let an entry replace a source.
    if (writesOverSource(relative, target))
        return;
    if (S_ISDIR(there.st_mode))
        return leave(relative, target, EISDIR);
    EntryFacts incoming;
    if (!S_ISDIR(staged.st_mode))
    {
        // The st_size of a link is the length of its target text, not of any content, so only a
        // regular file gives a size.
        incoming.size = S_ISREG(staged.st_mode) ? staged.st_size : -1;
        incoming.modified = staged.st_mtime;
    }
    if (job.keepExisting(target, incoming))
        return keepExisting(relative, target);
    // A file or link goes over the old one in one step; a directory cannot, and takes its place once it is gone.
    const bool moved = S_ISDIR(staged.st_mode)
                           ? ::unlinkat(toDir, name.fn_str(), 0) == 0 && renameNew(fromDir, name, toDir, name)
                           : ::renameat(fromDir, name.fn_str(), toDir, name.fn_str()) == 0;
    // The step that failed is the last call made, as && stops there, so errno still tells about
    // it.
    if (!moved)
        leave(relative, target, errno);
}

void StagedMove::merge(int fromDir, int toDir, const wxString& relative, const wxString& target)
{
    const wxString name = relative.AfterLast('/');
    const int from = openDirectory(fromDir, name);
    // Opened without following a link: one put there since the look is not gone through.
    const int to = from >= 0 ? openDirectory(toDir, name) : -1;
    if (to < 0)
    {
        // Kept at once, as the close below may change errno.
        const int error = errno;
        if (from >= 0)
            ::close(from);
        return leave(relative, target, error);
    }
    job.enterDirectory(target + "/");
    for (const std::string& entry : namesIn(from))
    {
        const wxString child = fileNameText(entry.c_str());
        move(from, to, relative + "/" + child, target + "/" + child);
    }
    ::close(from);
    ::close(to);
    ::unlinkat(fromDir, name.fn_str(), AT_REMOVEDIR);  // stays when something in it stayed
}

bool StagedMove::writesOverSource(const wxString& relative, const wxString& target)
{
    // A copy, so that the archive itself can be compared along with its consumed volumes without
    // adding it to the report.
    wxArrayString reading = report.consumed;
    reading.Add(archive);
    if (std::any_of(reading.begin(), reading.end(), [&](const wxString& source) { return sameFile(source, target); }))
        job.fail(wxString::Format(_("Skipped entry '%s': it would overwrite the archive '%s' being read."), relative,
                                  archive));
    else if (job.isPendingSource(target))
        job.fail(wxString::Format(_("Skipped entry '%s' in '%s': it would overwrite '%s', which this job has yet to unpack."),
                                  relative, archive, target));
    else
        return false;
    notPlaced(relative);
    report.skipped.push_back({relative, SkippedEntry::Refused});
    return true;
}

void StagedMove::keepExisting(const wxString& relative, const wxString& target)
{
    const wxString path = staging + relative;
    struct stat staged, there;
    // Only the type bits count: modes 0100644 and 0100755 are the same kind. `staged` is read
    // further on only when this is true, so never after a failed lstat.
    const bool sameKind = ::lstat(path.fn_str(), &staged) == 0 && ::lstat(target.fn_str(), &there) == 0 &&
                          (staged.st_mode & S_IFMT) == (there.st_mode & S_IFMT);
    bool identical = false;
    if (sameKind && S_ISREG(staged.st_mode))
        identical = sameContent(path, target, [this] { return job.cancelled(); });
    else if (sameKind && S_ISLNK(staged.st_mode))
        identical = symlinkTarget(path) == symlinkTarget(target);
    report.skipped.push_back({relative, identical ? SkippedEntry::KeptIdentical : SkippedEntry::KeptExisting, target});
    // Must come before removeTree, since notPlaced measures the entry on disk. Removing it then
    // lets finish delete the staging folder.
    notPlaced(relative);
    removeTree(AT_FDCWD, path.fn_str());
}

// `error` is passed by value because formatting and reporting could change errno before its text
// is made.
void StagedMove::leave(const wxString& relative, const wxString& target, int error)
{
    job.fail(withDetail(wxString::Format(_("Can not put '%s' into place."), target), wxSysErrorMsgStr(error)));
    notPlaced(relative);
    report.skipped.push_back({relative, SkippedEntry::Refused});
}

void StagedMove::notPlaced(const wxString& relative)
{
    uint64_t bytes = 0;
    walkTree(AT_FDCWD, (staging + relative).fn_str(), [&](int, const char*, const struct stat& st) {
        if (S_ISREG(st.st_mode))
            bytes += static_cast<uint64_t>(st.st_size);
        return true;
    });
    // Held at zero, since the count is unsigned: 150 bytes taken from 100 would otherwise wrap to
    // a huge number.
    report.fileBytes -= std::min(report.fileBytes, bytes);
    notAtPlace.insert(staging + relative);
}

bool StagedMove::placed(const wxString& path) const
{
    if (notAtPlace.empty())
        return true;
    // Climbs from the path through its parents, so one noted directory covers all below it. With
    // staging "/d/.s/" and "/d/.s/a" noted, "/d/.s/a/b" is not found, its parent is, and the
    // answer is false. The climb ends at "/d/.s", which is shorter than `staging`.
    for (wxString at = path; at.length() >= staging.length(); at = at.BeforeLast('/'))
        if (notAtPlace.count(at))
            return false;
    return true;
}

void StagedMove::finish(const wxString& base)
{
    // With base "/d/x/", "/d/.s/a" becomes "/d/x/a"; a path that does not start with `staging` is
    // left alone.
    const auto rebase = [&](wxString& path) {
        if (path.StartsWith(staging))
            path = base + path.Mid(staging.length());
    };
    PathList written;
    written.reserve(report.written.size());
    for (wxString path : report.written)
        if (placed(path))
        {
            rebase(path);
            written.add(path);
        }
    report.written.swap(written);
    for (wxArrayString* paths : {&report.symlinksWritten, &report.directoriesWritten})
    {
        wxArrayString atPlace;
        atPlace.reserve(paths->size());
        for (wxString& path : *paths)
            if (placed(path))
            {
                rebase(path);
                // An empty string is added and swapped with the path, which hands the text over
                // without copying it.
                atPlace.Add(wxString());
                atPlace.Last().swap(path);
            }
        paths->swap(atPlace);
    }
    for (SkippedEntry& entry : report.skipped)
        rebase(entry.keptPath);
    rebase(report.stoppedAt);
    // rmdir takes only an empty directory, so anything left inside keeps the folder and leads to
    // the message below.
    if (renamedWhole || ::rmdir(staging.fn_str()) == 0)
        return;
    // Without its dot: seen, and never taken for what a killed run left.
    const wxString hidden = staging.BeforeLast('/');
    const wxString seen = hidden.BeforeLast('/') + "/" + hidden.AfterLast('/').Mid(1);
    // "/d/.s" becomes "/d/s" unless something has that name already; then the folder keeps its dot
    // and the message names it so.
    const bool renamed = renameNew(AT_FDCWD, hidden, AT_FDCWD, seen);
    job.tell(wxString::Format(_("What of '%s' could not be put into place stays in '%s'."), archive,
                              renamed ? seen : hidden));
}
