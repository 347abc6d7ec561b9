// Throughput of the Deflate64 decoder on what 7z writes, beside zlib's inflate on the same bytes deflated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "engine/zip/Inflate64.h"

namespace
{
struct Sample
{
    std::string text;                      // words and numbers, as logs and sources compress
    std::vector<unsigned char> deflate64;  // its raw Deflate64 stream, by 7z
    std::vector<unsigned char> deflate;    // its raw deflate stream, by zlib at level 9
};

[[noreturn]] void stop(const char* why)
{
    std::fprintf(stderr, "inflate64_bench: %s\n", why);
    std::exit(1);
}

// Built on the first call and kept, so both benchmarks work from one text and neither times the
// making of it.
const Sample& sample()
{
    static const Sample made = [] {
        Sample s;
        uint32_t state = 42;
        const char* const words[] = {"error", "line", "value", "the", "of", "file", "open", "read", "done", "in"};
        while (s.text.size() < (16u << 20))
        {
            // The unsigned product wraps modulo 2^32, which the generator relies on. Its low bits
            // repeat after short cycles, so the draws below shift them away.
            state = state * 1103515245 + 12345;
            s.text += words[(state >> 16) % 10];
            // About one word in seven ends its line with a number; state >> 20 leaves 12 bits, so
            // 0 to 4095.
            s.text += (state >> 8) % 7 ? " " : " " + std::to_string(state >> 20) + "\n";
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/inflate64-bench-XXXXXX";
        // mkdtemp writes the real name over the X's in dir, so the paths can only be built after
        // it.
        if (!::mkdtemp(dir.data()))
            stop("no scratch directory");
        const std::string path = dir + "/sample.txt", zip = dir + "/sample.zip";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // 7z reads it.
        std::ofstream(path, std::ios::binary) << s.text;
        const std::string command = "7z a -bd -bso0 -tzip -mm=Deflate64 -mx=9 '" + zip + "' '" + path + "'";
        if (std::system(command.c_str()) != 0)
            stop("7z could not make the archive");
        std::ifstream file(zip, std::ios::binary);
        const std::vector<unsigned char> archive((std::istreambuf_iterator<char>(file)), {});
        // The archive is in memory by now, and rmdir needs the directory empty, so both files go
        // first.
        std::remove(path.c_str());
        std::remove(zip.c_str());
        ::rmdir(dir.c_str());
        // Reads n bytes, lowest first: 50 4b 03 04 at offset 0 gives 0x04034b50. It checks no
        // bounds, so the size test has to come before the first read.
        const auto little = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i)
                v |= uint32_t(archive[at + i]) << (8 * i);
            return v;
        };
        // One entry, its sizes in its local header.
        if (archive.size() < 30 || little(0, 4) != 0x04034b50 || little(8, 2) != 9 || (little(6, 2) & 8))
            stop("7z wrote no Deflate64 entry with its sizes in front");
        // The name and the extra field, whose lengths stand at 26 and 28, lie between the 30 fixed
        // bytes and the data. A 10-byte name with no extra field puts the stream at 40.
        const size_t start = 30 + little(26, 2) + little(28, 2), size = little(18, 4);
        if (start + size > archive.size())
            stop("the entry runs over the archive");
        s.deflate64.assign(archive.begin() + start, archive.begin() + start + size);

        z_stream z{};
        // Negative window bits give a raw stream without zlib's header and trailer; inflateInit2
        // in zlibDeflate must match.
        deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // With deflateBound's room a single Z_FINISH call can complete, so any result but
        // Z_STREAM_END is a failure.
        s.deflate.resize(deflateBound(&z, s.text.size()));
        z.next_in = reinterpret_cast<unsigned char*>(s.text.data());
        z.avail_in = static_cast<uInt>(s.text.size());
        z.next_out = s.deflate.data();
        z.avail_out = static_cast<uInt>(s.deflate.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            stop("zlib could not deflate the sample");
        s.deflate.resize(z.total_out);
        deflateEnd(&z);
        return s;
    }();
    return made;
}

void ownDeflate64(benchmark::State& state)
{
    const Sample& s = sample();
    Inflate64 decoder;
    for (auto _ : state)
    {
        decoder.reset();
        // The whole stream goes in at once, so a request for more input also ends the loop below
        // and fails the check after it.
        decoder.input(s.deflate64.data(), s.deflate64.size());
        size_t total = 0;
        Inflate64::Status status;
        do
        {
            const unsigned char* out;
            size_t produced;
            status = decoder.decode(out, produced);
            total += produced;
        } while (status == Inflate64::HaveOutput);
        if (status != Inflate64::End || total != s.text.size())
            state.SkipWithError("the stream did not decode whole");
    }
    // Both benchmarks count decompressed bytes, so their rates compare directly although the
    // compressed sizes differ.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.text.size()));
}

void zlibDeflate(benchmark::State& state)
{
    const Sample& s = sample();
    std::vector<unsigned char> out(256 << 10);
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    for (auto _ : state)
    {
        // Keeps the allocated state for the next pass and zeroes total_out, which the length check
        // below depends on.
        inflateReset(&z);
        z.next_in = const_cast<unsigned char*>(s.deflate.data());
        z.avail_in = static_cast<uInt>(s.deflate.size());
        int status;
        do
        {
            // Each round overwrites the same 256 KiB, so 16 MiB of text takes at least 64 rounds.
            // Input that ends early makes inflate return Z_BUF_ERROR, which leaves the loop.
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = inflate(&z, Z_NO_FLUSH);
        } while (status == Z_OK);
        if (status != Z_STREAM_END || z.total_out != s.text.size())
            state.SkipWithError("the stream did not inflate whole");
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.text.size()));
}
} // namespace

BENCHMARK(ownDeflate64)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibDeflate)->Unit(benchmark::kMillisecond);
