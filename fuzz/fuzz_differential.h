// What the differential fuzz targets share: the toolkit, the fuzzed bytes as
// a file, as the engine reads archives, and the end of a run whose readings differ.
#ifndef QUARVEL_FUZZ_DIFFERENTIAL_H
#define QUARVEL_FUZZ_DIFFERENTIAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

namespace differential
{
// The toolkit the engine's strings need, started once, with its log silent.
inline void startToolkit()
{
    static wxInitializer toolkit;
    static wxLogNull quiet;
}

[[noreturn]] inline void violated(const std::string& what)
{
    std::fprintf(stderr, "the readings differ: %s\n", what.c_str());
    std::abort();
}

// The bytes in a file of their own below TMPDIR; removed when done.
class ScratchFile
{
public:
    ScratchFile(const uint8_t* data, size_t size, const char* target)
    {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/" + target + "-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
            std::abort();
        ::close(fd);
    }
    ~ScratchFile() { ::unlink(path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    std::string path;
};
} // namespace differential

#endif
