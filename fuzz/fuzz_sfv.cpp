// libFuzzer target for the SFV reader and verifier: right verdicts, nothing opened outside, nothing changed.
// sources: src/sfv/wxSFV.cpp
// wx: base
// libs:
// options: -max_len=16384 -timeout=20
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include "sfv/wxSFV.h"

namespace
{

[[noreturn]] void violated(const std::string& what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
    std::abort();
}

void require(bool condition, const char* what, const wxString& detail = wxString())
{
    if (!condition)
        violated(detail.empty() ? std::string(what) : std::string(what) + ": " + detail.utf8_string());
}

// The reference the verifier is checked against: CRC-32 one bit at a time.
uint32_t referenceCrc(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320 : 0);
    }
    return ~crc;
}

void writeFile(const std::string& path, const void* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0, "a scratch file can be written", path);
    require(::write(fd, data, size) == static_cast<ssize_t>(size), "a scratch file can be written", path);
    ::close(fd);
}

// The scratch tree:
//   dir/                  the SFV file's directory: check.sfv, the files it may list (big.bin
//                         among them, 5003 bytes), a FIFO, a link to a.bin, and sub/ with a file
//   beside.txt, outside/  what a name climbing out of dir/ would reach
// The files of dir/ are the ones the seeds were made from (rhash --sfv, cksfv).
struct Scratch
{
    std::string root;
    std::string dir;
    std::string sfv;
    int watches = -1;
    int rootWatch = -1;
    int outsideWatch = -1;

    void create()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                              "/fuzz-sfv-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr, "a scratch directory", pattern);
        root = pattern + "/";
        dir = root + "dir/";
        sfv = dir + "check.sfv";
        for (const std::string& d : {dir, dir + "sub/", root + "outside/"})
            require(::mkdir(d.c_str(), 0755) == 0, "a scratch directory", d);
        const struct
        {
            const char* name;
            const char* content;
        } files[] = {
            {"a.bin", "alpha\n"},           {"Bravo File.txt", "bravo bravo\n"}, {"sub/c.dat", "charlie\ncharlie\n"},
            {"empty.txt", ""},              {"tab\tname.txt", "tab\n"},          {"caf\xc3\xa9.txt", "caf\xc3\xa9\n"},
            {"UPPER.TXT", "upper\n"},
        };
        for (const auto& file : files)
            writeFile(dir + file.name, file.content, std::strlen(file.content));
        // Long enough for the word-at-a-time and folding CRC routines, odd-sized for their tails.
        std::string big(5003, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        writeFile(dir + "big.bin", big.data(), big.size());
        writeFile(root + "outside/secret.txt", "outside\n", 8);
        writeFile(root + "beside.txt", "beside\n", 7);
        require(::mkfifo((dir + "fifo").c_str(), 0644) == 0, "a FIFO");
        require(::symlink("a.bin", (dir + "inner-link").c_str()) == 0, "a link");

        watches = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        require(watches >= 0, "inotify is available");
        // Outside dir/ nothing may even be opened; inside, nothing may change.
        const uint32_t anything = IN_ALL_EVENTS & ~IN_CLOSE_NOWRITE;
        const uint32_t changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVE | IN_CLOSE_WRITE |
                                 IN_DELETE_SELF | IN_MOVE_SELF;
        rootWatch = ::inotify_add_watch(watches, root.c_str(), anything);
        outsideWatch = ::inotify_add_watch(watches, (root + "outside").c_str(), anything);
        require(rootWatch >= 0 && outsideWatch >= 0, "outside directories can be watched");
        require(::inotify_add_watch(watches, dir.c_str(), changes) >= 0, "dir/ can be watched");
        require(::inotify_add_watch(watches, (dir + "sub").c_str(), changes) >= 0, "dir/sub/ can be watched");
    }

    void remove() const
    {
        for (const char* name : {"a.bin", "Bravo File.txt", "sub/c.dat", "empty.txt", "tab\tname.txt",
                                 "caf\xc3\xa9.txt", "UPPER.TXT", "big.bin", "fifo", "inner-link", "check.sfv"})
            ::unlink((dir + name).c_str());
        ::unlink((root + "outside/secret.txt").c_str());
        ::unlink((root + "beside.txt").c_str());
        ::rmdir((dir + "sub").c_str());
        ::rmdir(dir.c_str());
        ::rmdir((root + "outside").c_str());
        ::rmdir(root.c_str());
    }

    // Reads the queued events; with check, any of them is a violation of where it came from.
    void drain(bool check) const
    {
        alignas(inotify_event) char buffer[4096];
        for (;;)
        {
            const ssize_t got = ::read(watches, buffer, sizeof buffer);
            if (got <= 0)
            {
                require(got == 0 || errno == EAGAIN, "inotify events can be read");
                return;
            }
            for (char* p = buffer; p < buffer + got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                if (!check)
                    continue;
                const std::string name = event->len ? event->name : "";
                require(!(event->mask & IN_Q_OVERFLOW), "inotify kept every event");
                // The root's watch also sees dir/ itself being opened, which is inside.
                if (event->wd == rootWatch && name == "dir" && !(event->mask & ~(IN_OPEN | IN_ACCESS | IN_ISDIR)))
                    continue;
                const std::string where = event->wd == rootWatch      ? root + name
                                          : event->wd == outsideWatch ? root + "outside/" + name
                                                                      : "dir/ " + name;
                char mask[16];
                std::snprintf(mask, sizeof mask, "%#x", event->mask);
                violated("nothing outside dir/ is opened and nothing at all changes: event " + std::string(mask) +
                         " on " + where);
            }
        }
    }
};

Scratch gScratch;

void removeScratch()
{
    gScratch.remove();
}

// Absolute, climbing, or holding a NUL character: such a name is no path inside the directory
// (the file system would see only what comes before the NUL).
bool isUnsafe(const wxString& name)
{
    if (name.StartsWith("/") || name.find(wxUniChar(0)) != wxString::npos)
        return true;
    for (const wxString& part : wxSplit(name, '/', '\0'))
        if (part == "..")
            return true;
    return false;
}

// What verify() must say about one safe name: the CRC of the regular file it leads to, or Missing.
struct Expected
{
    bool present = false;
    uint32_t crc = 0;
};

Expected expectedFor(const wxString& path)
{
    Expected expected;
    struct stat st;
    const std::string native(static_cast<const char*>(path.fn_str()));
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return expected;
    std::string bytes;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "a listed regular file can be read", path);
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    expected.present = true;
    expected.crc = referenceCrc(bytes);
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer toolkit;
    require(toolkit.IsOk(), "the toolkit starts");
    wxLog::EnableLogging(false);
    gScratch.create();
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeFile(gScratch.sfv, data, size);
    gScratch.drain(false);

    wxSFV sfv;
    require(sfv.load(wxString::FromUTF8(gScratch.sfv)), "an SFV file that exists loads");
    require(sfv.names.size() == sfv.crcs.size(), "one CRC field per name");
    require(sfv.directory == wxString::FromUTF8(gScratch.dir), "the directory is the SFV file's own");
    const bool passed = sfv.verify();
    gScratch.drain(true);

    require(passed == sfv.failures.empty(), "verify() passes exactly when nothing failed");
    size_t failure = 0;
    size_t computed = 0;
    for (size_t i = 0; i < sfv.names.size(); ++i)
    {
        const wxString& name = sfv.names[i];
        const wxSFV::Failure* found = nullptr;
        // Failures come in file order, at most one per entry; entries that agree in name and
        // CRC field get the same verdict, so either may claim a failure.
        if (failure < sfv.failures.size() && sfv.failures[failure].name == name &&
            sfv.failures[failure].expected == sfv.crcs[i])
            found = &sfv.failures[failure++];
        if (isUnsafe(name))
        {
            require(found && found->problem == wxSFV::UnsafeName,
                    "an absolute, climbing or NUL-holding name is refused", name);
            continue;
        }
        require(!found || found->problem != wxSFV::UnsafeName, "a name inside the directory is not refused", name);
        const Expected expected = expectedFor(sfv.directory + name);
        if (!expected.present)
        {
            require(found && found->problem == wxSFV::Missing, "a name without a regular file is missing", name);
            continue;
        }
        require(!found || found->problem == wxSFV::Mismatch, "a regular file is read", name);
        require(computed < sfv.computedCrcs.size() && sfv.computedCrcs[computed++] == expected.crc,
                "the CRC computed is the file's", name);
        const bool matches = sfv.crcs[i].IsSameAs(wxString::Format("%08X", expected.crc), false);
        require(matches == !found, "a mismatch is reported exactly when the CRC field differs", name);
        if (found)
            require(found->computed == expected.crc, "a mismatch carries the computed CRC", name);
    }
    require(failure == sfv.failures.size(), "every failure belongs to a listed entry (name and CRC field), in order");
    require(computed == sfv.computedCrcs.size(), "one computed CRC per file read");
    return 0;
}
