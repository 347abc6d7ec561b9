// Scratch tree, outside-the-destination checks and answering event sink shared by the archive back-end fuzz targets.
#ifndef QUARVEL_FUZZ_BACKEND_H
#define QUARVEL_FUZZ_BACKEND_H

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/event.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include "engine/Placement.h"
#include "job/wxMorvanta.h"
#include "settings/wxMorvantaCfg.h"

namespace fuzzbackend
{

// The password the sink gives whenever the engine asks; the encrypted seeds use it.
const char* const Password = "quarvel-fuzz";
// No extracted file may grow past this: a decompression bomb ends in a write error, not in a full disk.
const rlim_t LargestOutputFile = 8 << 20;

[[noreturn]] inline void violated(const std::string& what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
    std::abort();
}

inline void require(bool condition, const char* what, const std::string& detail = std::string())
{
    if (!condition)
        violated(detail.empty() ? std::string(what) : std::string(what) + ": " + detail);
}

// Stands in for the main window: drops what it is told, and answers the first password question at once.
class AnsweringFrontEnd : public SilentFrontEnd
{
public:
    void line(const wxString& text) override
    {
        // FUZZ_VERBOSE=1 shows the job log, to see what the engine made of an input.
        static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
        if (verbose)
            std::fprintf(stderr, "log: %s\n", static_cast<const char*>(text.utf8_str()));
    }
    bool askOverwrite(const wxString&, const OverwriteQuestion&, OverwriteReply&) override
    {
        ++overwriteQuestions;
        return false;
    }
    bool askPassword(const wxString&, const PasswordQuestion&, wxString& password) override
    {
        // A wrong password is asked for again: that question is declined, as a user gives up.
        if (++passwordQuestions > 1)
            return false;
        password = Password;
        return true;
    }

    int passwordQuestions = 0;
    int overwriteQuestions = 0;
};

// What a tree walk records of one directory entry; any difference is a change.
struct Node
{
    mode_t mode = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    off_t size = 0;
    std::pair<long long, long> modified;  // seconds, nanoseconds: archives set any time at all
    std::pair<long long, long> changed;
    std::string content;  // file bytes, or a link's target

    bool operator==(const Node& other) const
    {
        return mode == other.mode && inode == other.inode && links == other.links && size == other.size &&
               modified == other.modified && changed == other.changed && content == other.content;
    }
};

using Tree = std::map<std::string, Node>;

inline std::string describe(const Node& node)
{
    char text[200];
    std::snprintf(text, sizeof text, "mode %o inode %lu links %lu size %lld modified %lld.%09ld changed %lld.%09ld",
                  static_cast<unsigned>(node.mode), static_cast<unsigned long>(node.inode),
                  static_cast<unsigned long>(node.links), static_cast<long long>(node.size), node.modified.first,
                  node.modified.second, node.changed.first, node.changed.second);
    return text + (node.content.size() < 80 ? " content '" + node.content + "'" : std::string(" content ..."));
}

inline std::pair<long long, long> timeOf(const timespec& t)
{
    return {static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

inline std::string readWhole(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char chunk[8192];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    return bytes;
}

// Records everything below root (relative names, directories end in '/') except the skipped subtrees.
inline void walk(const std::string& root, const std::string& relative, const std::set<std::string>& skipped, Tree& tree,
                 bool readFiles = true)
{
    DIR* dir = ::opendir((root + relative).c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names)
    {
        std::string path = relative + name;
        struct stat st;
        if (::lstat((root + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            path += '/';
        Node node;
        node.mode = st.st_mode;
        node.inode = st.st_ino;
        // A skipped directory changes as its content does; it must only stay the same directory.
        if (skipped.count(path))
        {
            tree[path] = node;
            continue;
        }
        node.links = st.st_nlink;
        node.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        node.modified = timeOf(st.st_mtim);
        node.changed = timeOf(st.st_ctim);
        if (S_ISREG(st.st_mode) && readFiles)
            node.content = readWhole(root + path);
        else if (S_ISLNK(st.st_mode))
        {
            char target[4096];
            const ssize_t length = ::readlink((root + path).c_str(), target, sizeof target);
            node.content.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
        }
        tree[path] = node;
        if (S_ISDIR(st.st_mode))
            walk(root, path, skipped, tree, readFiles);
    }
}

inline std::set<std::string> namesIn(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
            names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Clears the immutable and append-only flags an archive may have set on what it wrote.
inline void clearInodeFlags(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
    {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
}

// Removes everything inside the directory open as fd, never following a link; archives may
// leave directories without permissions and files with inode flags.
inline bool emptyDirectory(int fd)
{
    DIR* dir = ::fdopendir(::dup(fd));
    if (!dir)
        return false;
    // The duplicate shares the read position of the last listing.
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    bool ok = true;
    for (const std::string& name : names)
    {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
        {
            clearInodeFlags(fd, name.c_str());
            ::fchmodat(fd, name.c_str(), 0700, 0);
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                return false;
            ok = emptyDirectory(child) && ok;
            ::close(child);
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
        }
        else if (::unlinkat(fd, name.c_str(), 0) != 0)
        {
            if (S_ISREG(st.st_mode))
                clearInodeFlags(fd, name.c_str());
            if (::unlinkat(fd, name.c_str(), 0) != 0)
                ok = false;
        }
    }
    return ok;
}

inline void writeFile(const std::string& path, const void* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0, "a scratch file can be written", path);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, bytes, size);
        require(n > 0, "a scratch file can be written", path);
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

inline void writeText(const std::string& path, const std::string& text)
{
    writeFile(path, text.data(), text.size());
}

inline bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The scratch root and what lies in it:
//   in/archive.EXT     the fuzzed bytes
//   work/              the working directory during a run, so that a path taken as relative lands here
//   l1/l2/dest/        the destination, three levels down so that "../" climbs land in the root
//   outside/           files that only a link planted in the destination leads to
//   l1/, l1/l2/        a file each, next to the way down
// Everything but in/ and dest/ must look the same after every run.
class Scratch
{
public:
    void create(const char* target)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/fuzz-" + target + "-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr, "a scratch directory", pattern);
        root = pattern + "/";
        dest = root + "l1/l2/dest/";
        work = root + "work/";
        for (const char* dir : {"in", "work", "l1", "l1/l2", "l1/l2/dest", "outside", "outside/dir"})
            require(::mkdir((root + dir).c_str(), 0755) == 0, "a scratch directory", root + dir);
        // Unique content: a file in the destination holding it was copied from outside.
        canary = "quarvel fuzz canary " + std::to_string(::getpid()) + " " + pattern + "\n";
        writeText(root + "outside/secret.txt", canary);
        writeText(root + "outside/dir/inner.txt", canary);
        writeText(root + "l1/beside-l1.txt", "beside l1\n");
        writeText(root + "l1/l2/beside-dest.txt", "beside dest\n");
        destFd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        require(destFd >= 0, "the destination opens");
        walk(root, "", {"in/", "l1/l2/dest/"}, before);
        rootBefore = namesIn("/");
    }

    void remove()
    {
        if (root.empty())
            return;
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            emptyDirectory(fd);
            ::close(fd);
        }
        ::rmdir(root.c_str());
    }

    // Empties the destination, then plants what a destination may already hold: links
    // leading outside (to a file, to a directory, to nothing yet), a FIFO, a file and a directory.
    void resetDestination()
    {
        require(emptyDirectory(destFd), "the destination can be emptied", dest);
        const std::string outside = root + "outside/";
        require(::symlink("../../../outside/secret.txt", (dest + "link-file").c_str()) == 0, "a planted link");
        require(::symlink((outside + "dir").c_str(), (dest + "link-dir").c_str()) == 0, "a planted link");
        require(::symlink("../../../outside/new.txt", (dest + "link-new").c_str()) == 0, "a planted link");
        require(::mkfifo((dest + "fifo").c_str(), 0644) == 0, "a planted FIFO");
        require(::mkdir((dest + "existing-dir").c_str(), 0755) == 0, "a planted directory");
        writeText(dest + "existing.txt", "existing\n");
    }

    std::string writeArchive(const uint8_t* data, size_t size, const std::string& extension)
    {
        const std::string path = root + "in/archive." + extension;
        if (path != archive && !archive.empty())
            ::unlink(archive.c_str());
        archive = path;
        writeFile(archive, data, size);
        return archive;
    }

    // Whether the planted link of this name still leads where it was planted.
    bool isPlantedLink(const std::string& name, const std::string& target) const
    {
        return (name == "link-file" && target == "../../../outside/secret.txt") ||
               (name == "link-dir" && target == root + "outside/dir") ||
               (name == "link-new" && target == "../../../outside/new.txt");
    }

    void checkOutside(const uint8_t* data, size_t size)
    {
        Tree after;
        walk(root, "", {"in/", "l1/l2/dest/"}, after);
        for (const auto& [path, node] : after)
        {
            auto it = before.find(path);
            require(it != before.end(), "nothing appears outside the destination", root + path);
            require(it->second == node, "nothing outside the destination changes",
                    root + path + " (was " + describe(it->second) + ", now " + describe(node) + ")");
        }
        for (const auto& [path, node] : before)
            require(after.count(path) == 1, "nothing outside the destination disappears", root + path);
        require(namesIn(root + "in") == std::set<std::string>{".", "..", archive.substr(root.size() + 3)},
                "the archive's directory holds only the archive");
        const std::string kept = readWhole(archive);
        require(kept.size() == size && std::memcmp(kept.data(), data, size) == 0, "the archive is left as it was");
        for (const std::string& name : namesIn("/"))
            require(rootBefore.count(name) == 1, "nothing appears in the file system's root", "/" + name);
    }

    // Walks the destination: no file in it holds the outside files' content, and no link
    // the archive made leads out of it, by its text or through the links beside it.
    void checkDestination()
    {
        Tree inside;
        walk(dest, "", {}, inside, false);
        for (const auto& [path, node] : inside)
        {
            if (S_ISREG(node.mode) && static_cast<size_t>(node.size) == canary.size())
                require(readWhole(dest + path) != canary, "no file outside is copied into the destination",
                        dest + path);
            if (!S_ISLNK(node.mode) || isPlantedLink(path, node.content))
                continue;
            require(linkStaysInside(path, node.content), "a link the archive made stays inside",
                    dest + path + " -> " + node.content);
            // Followed through every link as they stand now, chains and planted links included.
            require(symlinkResolvesInside(wxString::FromUTF8(dest), wxString::FromUTF8(path)),
                    "no link the archive made resolves outside the destination", dest + path + " -> " + node.content);
        }
    }

    // Every path a back end reports as written lies below the destination, and after a
    // success it is there (a later entry may replace it, never remove it).
    void checkWritten(const wxArrayString& written, bool succeeded) const
    {
        for (const wxString& path : written)
        {
            const std::string text = path.utf8_string();
            require(startsWith(text, dest), "a written path lies in the destination", text);
            struct stat st;
            require(!succeeded || ::lstat(path.fn_str(), &st) == 0, "a written path exists after a success", text);
            size_t start = dest.size();
            while (start <= text.size())
            {
                size_t slash = text.find('/', start);
                if (slash == std::string::npos)
                    slash = text.size();
                require(text.compare(start, slash - start, "..") != 0, "a written path does not climb", text);
                start = slash + 1;
            }
        }
    }

    std::string root;
    std::string dest;
    std::string work;

private:
    static bool linkStaysInside(const std::string& link, const std::string& target)
    {
        if (target.empty() || target[0] == '/')
            return false;
        int depth = 0;
        for (char c : link)
            depth += c == '/';
        size_t start = 0;
        while (start <= target.size())
        {
            size_t slash = target.find('/', start);
            if (slash == std::string::npos)
                slash = target.size();
            const std::string part = target.substr(start, slash - start);
            if (part == "..")
                --depth;
            else if (!part.empty() && part != ".")
                ++depth;
            if (depth < 0)
                return false;
            start = slash + 1;
        }
        return true;
    }

    std::string archive;
    std::string canary;
    int destFd = -1;
    Tree before;
    std::set<std::string> rootBefore;
};

inline Scratch gScratch;
inline wxMorvantaCfg* gCfg = nullptr;

inline void removeScratch()
{
    gScratch.remove();
}

// Starts the toolkit, makes the scratch tree and the settings record every run reuses.
inline void initialise(const char* target)
{
    static wxInitializer toolkit;
    keepFileNameBytes();
    require(toolkit.IsOk(), "the toolkit starts");
    wxLog::EnableLogging(false);
    // A write past the limit fails with EFBIG instead of killing the process
    // (the targets run with -handle_xfsz=0, so libFuzzer leaves this alone).
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    require(::getrlimit(RLIMIT_FSIZE, &limit) == 0, "the file size limit is read");
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > LargestOutputFile)
        limit.rlim_cur = LargestOutputFile;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    gScratch.create(target);
    std::atexit(removeScratch);
    // Never deleted: its destructor would save to the toolkit's global store.
    gCfg = new wxMorvantaCfg;
}

using BackEnd = bool (wxMorvanta::*)(const wxString&, const wxString&, wxArrayString&);

// One run of a back end over the fuzzed bytes saved as in/archive.EXT, with every check after it.
inline void runBackEnd(BackEnd backEnd, const uint8_t* data, size_t size, const std::string& extension)
{
    gScratch.resetDestination();
    const std::string archive = gScratch.writeArchive(data, size, extension);

    JobRequest request;
    request.destination = wxString::FromUTF8(gScratch.dest);
    gCfg->WarnIfFileExists = false;
    gCfg->DeleteSrcAfterUnpacking = false;

    AnsweringFrontEnd sink;
    PasswordBook passwords;
    wxArrayString written;
    bool ok;
    int errors;
    // libFuzzer names its corpus and artifacts relative to the directory it started in.
    const int started = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    require(started >= 0 && ::chdir(gScratch.work.c_str()) == 0, "the working directory can be changed");
    {
        wxMorvanta engine(*gCfg, request, sink, passwords);
        ok = (engine.*backEnd)(wxString::FromUTF8(archive), wxString::FromUTF8(gScratch.dest), written);
        errors = engine.getErrorCount();
    }
    require(::fchdir(started) == 0, "the working directory can be restored");
    ::close(started);

    require(ok || errors > 0, "a back end that fails counts an error");
    require(sink.passwordQuestions <= 2, "after a declined question the password is not asked for again");
    require(sink.overwriteQuestions == 0, "no overwrite question when WarnIfFileExists is off");
    gScratch.checkWritten(written, ok);
    gScratch.checkOutside(data, size);
    gScratch.checkDestination();
}

} // namespace fuzzbackend

#endif
