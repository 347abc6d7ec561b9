// The checksum check of gzip and lz4 streams run beside libarchive.
#include "StreamCheck.h"

#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <lz4frame.h>
#include <zlib.h>

#include <wx/intl.h>

namespace
{
const size_t BufferSize = 256 << 10;

// The sources read one after the other as one stream of bytes.
class JoinedFiles
{
public:
    explicit JoinedFiles(const wxArrayString& paths) : paths(paths) {}
    ~JoinedFiles()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Bytes read, 0 at the end of the last file, -1 on a read error.
    ssize_t read(unsigned char* buffer, size_t size)
    {
        for (;;)
        {
            if (fd < 0)
            {
                if (next >= paths.size())
                    return 0;
                fd = ::open(paths[next++].fn_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    return -1;
            }
            const ssize_t got = ::read(fd, buffer, size);
            if (got != 0)
                return got;
            ::close(fd);
            fd = -1;
        }
    }

private:
    const wxArrayString& paths;
    size_t next = 0;
    int fd = -1;
};

// Whether the gzip members in `input` hold what their trailers say.
wxString checkGzip(JoinedFiles& input, const std::atomic<bool>& stopRequested)
{
    std::vector<unsigned char> in(BufferSize), out(BufferSize);
    z_stream z = {};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return wxString();
    wxString found;
    bool atEnd = false;
    while (!stopRequested)
    {
        if (z.avail_in == 0 && !atEnd)
        {
            const ssize_t got = input.read(in.data(), in.size());
            if (got < 0)
                break;  // the extraction meets the same read error and tells it
            atEnd = got == 0;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
        {
            // Members may follow one another; anything else after a member is ignored, as gzip does.
            if (z.avail_in == 0 && !atEnd)
            {
                const ssize_t got = input.read(in.data(), in.size());
                atEnd = got <= 0;
                z.next_in = in.data();
                z.avail_in = got > 0 ? static_cast<uInt>(got) : 0;
            }
            if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b)
                break;
            inflateReset(&z);
        }
        else if (result == Z_DATA_ERROR)
        {
            found = wxString::Format(_("the compressed data is damaged (%s)"), z.msg ? z.msg : "");
            break;
        }
        else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0 && !atEnd))
            break;  // cut short: the extraction tells that itself
    }
    inflateEnd(&z);
    return found;
}

// Whether the lz4 frames in `input` hold what their checksums say.
wxString checkLz4(JoinedFiles& input, const std::atomic<bool>& stopRequested)
{
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
        return wxString();
    std::vector<unsigned char> in(BufferSize), out(BufferSize);
    wxString found;
    ssize_t got;
    while (!stopRequested && found.empty() && (got = input.read(in.data(), in.size())) > 0)
    {
        size_t used = 0;
        while (used < static_cast<size_t>(got))
        {
            size_t inSize = static_cast<size_t>(got) - used, outSize = out.size();
            const size_t result = LZ4F_decompress(context, out.data(), &outSize, in.data() + used, &inSize, nullptr);
            if (LZ4F_isError(result))
            {
                found = wxString::Format(_("the compressed data is damaged (%s)"), LZ4F_getErrorName(result));
                break;
            }
            used += inSize;
        }
    }
    LZ4F_freeDecompressionContext(context);
    return found;
}
} // namespace

void StreamCheck::start(Kind kind, const wxArrayString& sources)
{
    stop();
    found.clear();
    stopRequested = false;
    worker = std::thread(&StreamCheck::run, this, kind, sources);
}

wxString StreamCheck::problem()
{
    if (worker.joinable())
        worker.join();
    return found;
}

void StreamCheck::stop()
{
    stopRequested = true;
    if (worker.joinable())
        worker.join();
}

void StreamCheck::run(Kind kind, wxArrayString sources)
{
    JoinedFiles input(sources);
    found = kind == Gzip ? checkGzip(input, stopRequested) : checkLz4(input, stopRequested);
}
