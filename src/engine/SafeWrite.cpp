// Writing entries safely, and clearing what a killed run left.
#include "engine/SafeWrite.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "engine/BackEnd.h"
#include "engine/Placement.h"

#include "sfv/wxSFV.h"

namespace
{
const char PartialPrefix[] = ".quarvel-";
const char PartialSuffix[] = ".part";
const char AsideSuffix[] = ".old";
const char StagingSuffix[] = ".unpacking";

// ".quarvel-<process>-<n><suffix>", a name no other call of this process gives.
wxString temporaryName(const char* suffix)
{
    static std::atomic<unsigned long> counter{0};
    static const long pid = static_cast<long>(::getpid());
    return wxString::Format("%s%ld-%lu%s", PartialPrefix, pid, ++counter, suffix);
}

wxString siblingName(const wxString& path, const char* suffix)
{
    wxString dir;
    wxFileName::SplitPath(path, &dir, nullptr, nullptr, wxPATH_UNIX);
    return (dir.empty() ? wxString(".") : dir) + "/" + temporaryName(suffix);
}

// The process that named a file of ours ending in `suffix`, when the name is one.
bool temporaryOwner(const std::string& name, const char* suffix, pid_t& owner)
{
    const size_t prefix = sizeof PartialPrefix - 1;
    const size_t suffixLength = std::strlen(suffix);
    if (name.compare(0, prefix, PartialPrefix) != 0 || name.size() <= prefix + suffixLength ||
        name.compare(name.size() - suffixLength, suffixLength, suffix) != 0)
        return false;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix, &end, 10);
    if (pid <= 0 || !end || *end != '-')
        return false;
    owner = static_cast<pid_t>(pid);
    return true;
}

bool processRuns(pid_t pid)
{
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Links the unnamed file open as `fd` at `path`: through the descriptor itself
// where the kernel allows it (to the file's opener since Linux 6.10), which
// spares a walk through /proc, else through its name there.
bool linkUnnamed(int fd, const wxString& path)
{
    static std::atomic<bool> onlyThroughProc{false};
    const wxCharBuffer target = path.fn_str();
    const bool tryDescriptor = !onlyThroughProc.load(std::memory_order_relaxed);
    if (tryDescriptor)
    {
        if (::linkat(fd, "", AT_FDCWD, target, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;  // taken, or the directory cannot take it
    }
    if (::linkat(AT_FDCWD, wxString::Format("/proc/self/fd/%d", fd).fn_str(), AT_FDCWD, target, AT_SYMLINK_FOLLOW) != 0)
        return false;
    if (tryDescriptor)
        onlyThroughProc = true;
    return true;
}
} // namespace

wxString partialName(const wxString& path)
{
    return siblingName(path, PartialSuffix);
}

bool isTemporaryName(const wxString& name)
{
    const std::string bytes(name.fn_str());
    pid_t owner;
    return temporaryOwner(bytes, PartialSuffix, owner) || temporaryOwner(bytes, AsideSuffix, owner) ||
           temporaryOwner(bytes, StagingSuffix, owner);
}

bool hasTemporaryPart(const wxString& relative)
{
    // Most paths hold no name of ours: they are passed without splitting.
    if (!relative.Contains(PartialPrefix))
        return false;
    const wxArrayString parts = wxSplit(relative, '/', '\0');
    return std::any_of(parts.begin(), parts.end(), isTemporaryName);
}

bool makeStagingFolder(const wxString& dir, wxString& folder)
{
    // A name may be taken by a run that was killed long ago under the same process number.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        folder = dir + temporaryName(StagingSuffix);
        if (::mkdir(folder.fn_str(), 0777) == 0)
        {
            folder += "/";
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

std::vector<std::string> namesIn(int dirFd)
{
    std::vector<std::string> names;
    const int fd = ::dup(dirFd);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing)
    {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

bool walkTree(int dirFd, const char* name, const TreeVisit& visit)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    bool whole = true;
    if (S_ISDIR(st.st_mode))
    {
        const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        for (const std::string& child : namesIn(fd))
            whole = walkTree(fd, child.c_str(), visit) && whole;
        ::close(fd);
    }
    return visit(dirFd, name, st) && whole;
}

bool removeTree(int dirFd, const char* name)
{
    return walkTree(dirFd, name, [](int at, const char* entry, const struct stat& st) {
        return ::unlinkat(at, entry, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
    });
}

StaleLeftovers removeStaleLeftovers(const wxString& dir)
{
    StaleLeftovers removed;
    const int fd = ::open(dir.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return removed;
    for (const std::string& name : namesIn(fd))
    {
        pid_t owner;
        struct stat st;
        if (temporaryOwner(name, PartialSuffix, owner) && !processRuns(owner) && ::unlinkat(fd, name.c_str(), 0) == 0)
            ++removed.partialFiles;
        // A link under such a name is no folder of ours, and is never followed.
        else if (temporaryOwner(name, StagingSuffix, owner) && !processRuns(owner) &&
                 ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                 removeTree(fd, name.c_str()))
            removed.stagingFolders.Add(dir + fileNameText(name.c_str()));
    }
    ::close(fd);
    return removed;
}

bool spoilsOnlyTheEntry(int error)
{
    switch (error)
    {
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case EEXIST:
    case EINVAL:
    case EILSEQ:
    case EACCES:
    case EPERM:
    case ENOENT:
        return true;
    default:
        return false;
    }
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        ssize_t n = ::write(fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool removeFile(const wxString& path)
{
    return ::unlink(path.fn_str()) == 0;
}

bool EntryFile::open(const wxString& target, bool taken)
{
    struct stat st;
    if (taken && ::lstat(target.fn_str(), &st) == 0 && S_ISDIR(st.st_mode))
    {
        errno = EISDIR;
        return false;
    }
    path = target;
    // Where the file system allows it, a new file is written with no name at
    // all and linked into place when whole: a killed run then leaves nothing,
    // and a rename per file is saved.
    if (!taken)
    {
        wxString dir;
        wxFileName::SplitPath(target, &dir, nullptr, nullptr, wxPATH_UNIX);
        fd = ::open((dir.empty() ? wxString(".") : dir).fn_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
            return true;
    }
    // A name may be taken by a run that was killed long ago under the same process number.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        partial = partialName(target);
        fd = ::open(partial.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        partial.clear();
    return fd >= 0;
}

bool EntryFile::finish(bool dataWritten, JobServices& job)
{
    wxString failure;
    if (finish(dataWritten, failure))
        return true;
    job.fail(failure);
    return false;
}

bool EntryFile::finish(bool dataWritten, wxString& failure)
{
    // A file without a name is linked into place before it is closed; one
    // that cannot be closed cleanly then loses the name again.
    const bool unnamed = partial.empty();
    const bool linked = unnamed && dataWritten && linkUnnamed(fd, path);
    const int linkError = errno;
    const int closed = ::close(fd);
    fd = -1;
    if (!dataWritten || closed != 0)
    {
        const int closeError = errno;
        if (linked)
            ::unlink(path.fn_str());
        failure = withDetail(wxString::Format(_("Can not write file '%s'."), path), wxSysErrorMsgStr(closeError));
        errno = closeError;
        return false;
    }
    if (unnamed ? !linked : ::rename(partial.fn_str(), path.fn_str()) != 0)
    {
        const int nameError = unnamed ? linkError : errno;
        failure = withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(nameError));
        errno = nameError;
        return false;
    }
    partial.clear();
    return true;
}

void EntryFile::discard()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!partial.empty())
        ::unlink(partial.fn_str());
    partial.clear();
}

bool AsideFile::moveAside(const wxString& target, bool taken)
{
    path = target;
    struct stat st;
    if (!taken || ::lstat(path.fn_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return true;
    aside = siblingName(path, AsideSuffix);
    if (::rename(path.fn_str(), aside.fn_str()) != 0)
    {
        aside.clear();
        return false;
    }
    return true;
}

void AsideFile::keepNew()
{
    if (!aside.empty())
        ::unlink(aside.fn_str());
    aside.clear();
}

void AsideFile::restoreOld()
{
    struct stat st;
    if (::lstat(path.fn_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(path.fn_str());
    else if (!aside.empty())
        ::rmdir(path.fn_str());  // made by the failed entry where the old file stood
    if (!aside.empty())
        ::rename(aside.fn_str(), path.fn_str());
    aside.clear();
}

bool fileHasCrc(const wxString& path, uint64_t size, uint32_t crc, const StopRequest& stop)
{
    // Without blocking: whatever stands there (a FIFO), only a regular file is read.
    const int fd = ::open(path.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
    uint32_t computed = 0;
    std::vector<char> buffer(same ? 1 << 20 : 0);
    ssize_t got = 0;
    while (same && !stop() && (got = ::read(fd, buffer.data(), buffer.size())) > 0)
        computed = crc32_fast(buffer.data(), static_cast<size_t>(got), computed);
    ::close(fd);
    return same && got == 0 && computed == crc;
}

ContentComparer::ContentComparer(const wxString& path)
    : fd(::open(path.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)), same(fd >= 0)
{
    struct stat st;
    if (same && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
        same = false;
}

ContentComparer::~ContentComparer()
{
    if (fd >= 0)
        ::close(fd);
}

bool ContentComparer::feed(const char* data, size_t size)
{
    char buffer[65536];
    while (same && size > 0)
    {
        const size_t want = std::min(size, sizeof buffer);
        const ssize_t got = ::read(fd, buffer, want);
        if (got <= 0 || std::memcmp(buffer, data, static_cast<size_t>(got)) != 0)
            same = false;
        else
        {
            data += got;
            size -= static_cast<size_t>(got);
        }
    }
    return same;
}

bool ContentComparer::matches()
{
    char extra;
    return same && ::read(fd, &extra, 1) == 0;
}

bool sameContent(const wxString& one, const wxString& other, const StopRequest& stop)
{
    const int fd = ::open(one.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    ssize_t got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : -1;
    ContentComparer comparer(other);
    std::vector<char> buffer(1 << 20);
    while (got > 0 && !stop() && (got = ::read(fd, buffer.data(), buffer.size())) > 0 &&
           comparer.feed(buffer.data(), static_cast<size_t>(got)))
    {
    }
    ::close(fd);
    return got == 0 && comparer.matches();
}
