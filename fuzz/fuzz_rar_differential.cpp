// libFuzzer target: the engine's unpacking of a RAR archive on one helper,
// where it copies stored files itself, against unrar's on the same bytes.
// The engine may refuse what unrar unpacks; a different success is the bug:
// an archive the engine unpacks without a failure is one unrar unpacks
// without an error, to the same files with the same bytes.
// sources: src/job/wxMorvanta.cpp src/job/PasswordBook.cpp src/job/JobProgress.cpp src/job/SourceLedger.cpp src/job/SfvGate.cpp src/engine/BackEnd.cpp src/engine/EntryQueue.cpp src/engine/Questions.cpp src/engine/NameMarks.cpp src/engine/Placement.cpp src/engine/Staging.cpp src/engine/RawInflate.cpp src/engine/streams/StreamDecoder.cpp src/engine/streams/XzBlocks.cpp src/engine/zip/ZipDirectory.cpp src/engine/zip/ZipEntryReader.cpp src/engine/zip/Inflate64.cpp src/engine/SafeWrite.cpp src/engine/libarchive/SevenZipFolders.cpp src/engine/Volumes.cpp src/engine/FormatRegistry.cpp src/engine/zip/ZipBackEnd.cpp src/engine/rar/RarBackEnd.cpp src/engine/rar/RarSetTest.cpp src/engine/rar/RarStoredCopy.cpp src/engine/rar/RarThreads.cpp src/engine/rar/RarVolumeCleaner.cpp src/engine/rar/rarLibrary.cpp src/engine/rar/RarStoredFiles.cpp src/engine/libarchive/LibarchiveBackEnd.cpp src/engine/libarchive/LibarchiveThreads.cpp src/engine/libarchive/LibarchiveInput.cpp src/engine/rar/rarChild.cpp src/settings/wxMorvantaCfg.cpp src/sfv/wxSFV.cpp src/settings/pmxmlconfig.cpp src/job/PrintableLine.cpp
// wx: base,xml
// libs: -larchive -lexpat -lz -llz4 -llzma -lzip -lisal
// helper: src/engine/rar/quarvel-unrar.cpp -lunrar
// options: -max_len=65536 -timeout=30 -rss_limit_mb=4096
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include "engine/Placement.h"
#include "job/wxMorvanta.h"
#include "settings/wxMorvantaCfg.h"

extern char** environ;

namespace
{
[[noreturn]] void violated(const std::string& what)
{
    std::fprintf(stderr, "the unpackings differ: %s\n", what.c_str());
    std::abort();
}

// The regular files below `root`, by their path below it, with their bytes.
void regularFiles(const std::string& root, const std::string& relative, std::map<std::string, std::string>& files)
{
    DIR* dir = ::opendir((root + relative).c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = root + relative + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            regularFiles(root, relative + name + "/", files);
        else if (S_ISREG(st.st_mode))
        {
            std::string bytes;
            if (FILE* file = std::fopen(path.c_str(), "rb"))
            {
                char buffer[65536];
                size_t got;
                while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                    bytes.append(buffer, got);
                std::fclose(file);
            }
            files[relative + name] = bytes;
        }
    }
    ::closedir(dir);
}

void removeTree(const std::string& root)
{
    const std::string command = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", root.c_str());
}

// unrar's exit status unpacking `archive` into `dest`.
int unrar(const std::string& archive, const std::string& dest)
{
    const char* argv[] = {"unrar", "x", "-o+", "-p-", "-y", "-idq", archive.c_str(), dest.c_str(), nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, "unrar", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        violated("unrar cannot be started");
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

wxMorvantaCfg* gCfg = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer toolkit;
    keepFileNameBytes();
    wxLog::EnableLogging(false);
    // Never deleted: its destructor would save to the toolkit's global store.
    gCfg = new wxMorvantaCfg;
    gCfg->entryThreads = 1;  // one helper reads the whole archive: stored files are copied by the engine
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/rar-differential-XXXXXX";
    if (!::mkdtemp(root.data()))
        std::abort();
    const std::string archive = root + "/archive.rar", ours = root + "/ours/", theirs = root + "/theirs/";
    ::mkdir(ours.c_str(), 0755);
    ::mkdir(theirs.c_str(), 0755);
    if (FILE* file = std::fopen(archive.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    JobRequest request;
    request.destination = wxString::FromUTF8(ours.c_str());
    gCfg->WarnIfFileExists = false;
    gCfg->DeleteSrcAfterUnpacking = false;
    bool ok;
    {
        SilentFrontEnd quiet;
        PasswordBook passwords;
        wxMorvanta engine(*gCfg, request, quiet, passwords);
        wxArrayString written;
        // A later volume on its own is passed over, for its first volume to read: nothing to compare.
        ok = engine.unrarFile(wxString::FromUTF8(archive.c_str()), wxString::FromUTF8(ours.c_str()), written) &&
             engine.getErrorCount() == 0 && !written.empty();
    }
    if (ok)
    {
        if (unrar(archive, theirs) != 0)
            violated("the engine unpacked the archive without a failure, unrar ends with an error");
        std::map<std::string, std::string> mine, unrars;
        regularFiles(ours, "", mine);
        regularFiles(theirs, "", unrars);
        for (const auto& [name, bytes] : mine)
        {
            const auto other = unrars.find(name);
            if (other == unrars.end() || other->second != bytes)
                violated(name + ": other bytes than unrar's, or a file unrar does not write");
        }
    }
    removeTree(root);
    return 0;
}
