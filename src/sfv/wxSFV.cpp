// CRC-32 routines and the SFV checksum file reader and verifier.
#include "sfv/wxSFV.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__x86_64__)
#include <isa-l/crc.h>
#endif

#include <wx/convauto.h>
#include <wx/filename.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the sliced CRC-32 routines read words as little-endian"
#endif

namespace
{
constexpr uint32_t Polynomial = 0xEDB88320;

constexpr uint32_t shiftBits(uint32_t crc, int bits)
{
    for (int i = 0; i < bits; ++i)
        crc = (crc >> 1) ^ ((crc & 1) ? Polynomial : 0);
    return crc;
}

// Entry i of slice k: the CRC contribution of byte i followed by k zero bytes.
constexpr uint32_t sliceEntry(int index)
{
    uint32_t crc = shiftBits(static_cast<uint32_t>(index & 0xFF), 8);
    for (int slice = index >> 8; slice > 0; --slice)
        crc = (crc >> 8) ^ shiftBits(crc & 0xFF, 8);
    return crc;
}
}

// The tables must be constant-initialised: other translation units may use them
// during their own static initialisation.
#define QV_SLICE4(n) sliceEntry(n), sliceEntry((n) + 1), sliceEntry((n) + 2), sliceEntry((n) + 3)
#define QV_SLICE16(n) QV_SLICE4(n), QV_SLICE4((n) + 4), QV_SLICE4((n) + 8), QV_SLICE4((n) + 12)
#define QV_SLICE64(n) QV_SLICE16(n), QV_SLICE16((n) + 16), QV_SLICE16((n) + 32), QV_SLICE16((n) + 48)
#define QV_SLICE256(n) QV_SLICE64(n), QV_SLICE64((n) + 64), QV_SLICE64((n) + 128), QV_SLICE64((n) + 192)

constexpr uint32_t Crc32Lookup[8][256] = {
    {QV_SLICE256(0)},    {QV_SLICE256(256)},  {QV_SLICE256(512)},  {QV_SLICE256(768)},
    {QV_SLICE256(1024)}, {QV_SLICE256(1280)}, {QV_SLICE256(1536)}, {QV_SLICE256(1792)},
};

#define QV_NIBBLE4(n) shiftBits(n, 4), shiftBits((n) + 1, 4), shiftBits((n) + 2, 4), shiftBits((n) + 3, 4)

constexpr uint32_t Crc32Lookup16[16] = {QV_NIBBLE4(0), QV_NIBBLE4(4), QV_NIBBLE4(8), QV_NIBBLE4(12)};

#undef QV_NIBBLE4
#undef QV_SLICE256
#undef QV_SLICE64
#undef QV_SLICE16
#undef QV_SLICE4

static_assert(Crc32Lookup[0][1] == 0x77073096 && Crc32Lookup[0][255] == 0x2D02EF8D);
static_assert(Crc32Lookup[7][255] == 0x264B06E6);
static_assert(Crc32Lookup16[1] == 0x1DB71064 && Crc32Lookup16[15] == 0xBDBDF21C);

namespace
{
inline uint32_t load32(const unsigned char* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline uint32_t byteStep(uint32_t crc, unsigned char byte)
{
    return (crc >> 8) ^ Crc32Lookup[0][(crc ^ byte) & 0xFF];
}
}

uint32_t crc32_bitwise(const void* data, size_t length, uint32_t previousCrc32)
{
    uint32_t crc = ~previousCrc32;
    const auto* p = static_cast<const unsigned char*>(data);
    while (length--)
    {
        crc ^= *p++;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (-(crc & 1) & Polynomial);
    }
    return ~crc;
}

uint32_t crc32_halfbyte(const void* data, size_t length, uint32_t previousCrc32)
{
    uint32_t crc = ~previousCrc32;
    const auto* p = static_cast<const unsigned char*>(data);
    while (length--)
    {
        crc = Crc32Lookup16[(crc ^ *p) & 0x0F] ^ (crc >> 4);
        crc = Crc32Lookup16[(crc ^ (*p >> 4)) & 0x0F] ^ (crc >> 4);
        ++p;
    }
    return ~crc;
}

uint32_t crc32_1byte(const void* data, size_t length, uint32_t previousCrc32)
{
    uint32_t crc = ~previousCrc32;
    const auto* p = static_cast<const unsigned char*>(data);
    while (length--)
        crc = byteStep(crc, *p++);
    return ~crc;
}

uint32_t crc32_4bytes(const void* data, size_t length, uint32_t previousCrc32)
{
    uint32_t crc = ~previousCrc32;
    const auto* p = static_cast<const unsigned char*>(data);
    for (; length >= 4; length -= 4, p += 4)
    {
        uint32_t one = load32(p) ^ crc;
        crc = Crc32Lookup[0][one >> 24] ^ Crc32Lookup[1][(one >> 16) & 0xFF] ^
              Crc32Lookup[2][(one >> 8) & 0xFF] ^ Crc32Lookup[3][one & 0xFF];
    }
    while (length--)
        crc = byteStep(crc, *p++);
    return ~crc;
}

namespace
{
inline uint32_t slice8(uint32_t crc, const unsigned char* p)
{
    uint32_t one = load32(p) ^ crc;
    uint32_t two = load32(p + 4);
    return Crc32Lookup[0][two >> 24] ^ Crc32Lookup[1][(two >> 16) & 0xFF] ^
           Crc32Lookup[2][(two >> 8) & 0xFF] ^ Crc32Lookup[3][two & 0xFF] ^
           Crc32Lookup[4][one >> 24] ^ Crc32Lookup[5][(one >> 16) & 0xFF] ^
           Crc32Lookup[6][(one >> 8) & 0xFF] ^ Crc32Lookup[7][one & 0xFF];
}
}

uint32_t crc32_8bytes(const void* data, size_t length, uint32_t previousCrc32)
{
    uint32_t crc = ~previousCrc32;
    const auto* p = static_cast<const unsigned char*>(data);
    // Unrolled so the loop overhead is paid once per 32 bytes.
    for (; length >= 32; length -= 32, p += 32)
    {
        crc = slice8(crc, p);
        crc = slice8(crc, p + 8);
        crc = slice8(crc, p + 16);
        crc = slice8(crc, p + 24);
    }
    for (; length >= 8; length -= 8, p += 8)
        crc = slice8(crc, p);
    while (length--)
        crc = byteStep(crc, *p++);
    return ~crc;
}

#if defined(__x86_64__) || defined(__i386__)
namespace
{
#define QV_CLMUL __attribute__((target("pclmul,sse4.1")))

QV_CLMUL inline __m128i load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// a*k (high halves) + a*k (low halves) + b: moves a forward onto b.
QV_CLMUL inline __m128i foldOnto(__m128i a, __m128i k, __m128i b)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00)), b);
}

// Folding with carry-less multiplication, after Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Intel,
// 2009), in the bit-reflected domain (the constants are bit-reflected as the
// paper gives them). Takes and returns the inverted register; length is a
// multiple of 16, at least 64.
QV_CLMUL uint32_t foldClmul(const unsigned char* p, size_t length, uint32_t crc)
{
    // x^(4*128+32) and x^(4*128-32) mod P: folds 512 bits ahead.
    alignas(16) static const uint64_t fold4[] = {0x0154442bd4, 0x01c6e41596};
    // x^(128+32) and x^(128-32) mod P: folds 128 bits ahead.
    alignas(16) static const uint64_t fold1[] = {0x01751997d0, 0x00ccaa009e};
    // x^64 mod P: folds 64 bits down to 32.
    alignas(16) static const uint64_t fold64[] = {0x0163cd6124, 0};
    // P itself and floor(x^64 / P), for the Barrett reduction.
    alignas(16) static const uint64_t barrett[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    length -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold4));
    for (; length >= 64; p += 64, length -= 64)
    {
        x1 = foldOnto(x1, k, load(p));
        x2 = foldOnto(x2, k, load(p + 16));
        x3 = foldOnto(x3, k, load(p + 32));
        x4 = foldOnto(x4, k, load(p + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold1));
    x1 = foldOnto(foldOnto(foldOnto(x1, k, x2), k, x3), k, x4);
    for (; length >= 16; p += 16, length -= 16)
        x1 = foldOnto(x1, k, load(p));

    // 128 bits to 64, then to 32, then the Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fold64));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), _mm_srli_si128(x1, 4));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(barrett));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(t, k, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef QV_CLMUL

bool hasClmul()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}
}
#endif

uint32_t crc32_fast(const void* data, size_t length, uint32_t previousCrc32)
{
    const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__) || defined(__i386__)
    if (length >= 64 && hasClmul())
    {
        const size_t blocks = length & ~size_t{15};
        previousCrc32 = ~foldClmul(p, blocks, ~previousCrc32);
        p += blocks;
        length -= blocks;
    }
#endif
    return crc32_8bytes(p, length, previousCrc32);
}

uint32_t crc32_isal(const void* data, size_t length, uint32_t previousCrc32)
{
#if defined(__x86_64__)
    // ISA-L asks the processor itself, but without PCLMULQDQ and SSE4.1 it
    // goes a byte at a time (0.15 GB/s here against 2.3 for slicing by eight).
    if (hasClmul())
        return crc32_gzip_refl(previousCrc32, static_cast<const unsigned char*>(data), length);
#endif
    return crc32_8bytes(data, length, previousCrc32);
}

namespace
{
bool isBlank(wxUniChar c)
{
    return c == ' ' || c == '\t';
}

wxString trimBlanks(const wxString& text)
{
    size_t begin = 0;
    size_t end = text.length();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Adds the entry a line describes, if any.
void parseLine(const wxString& line, wxArrayString& names, wxArrayString& crcs)
{
    wxString content = trimBlanks(line);
    if (content.empty() || content[0] == ';')
        return;
    // Only spaces separate tokens; a tab belongs to the token it is in.
    size_t begin = line.find_first_not_of(' ');
    size_t end = line.find_last_not_of(' ') + 1;
    size_t space = line.rfind(' ', end - 1);
    if (space == wxString::npos || space < begin)
    {
        names.Add(content);
        crcs.Add(wxString());
        return;
    }
    names.Add(trimBlanks(line.substr(0, space)));
    crcs.Add(line.substr(space + 1, end - space - 1));
}

// CR, LF and CR LF all end a line; the empty line CR LF leaves behind is skipped anyway.
void parseLines(const wxString& text, wxArrayString& names, wxArrayString& crcs)
{
    size_t start = 0;
    for (size_t i = 0; i <= text.length(); ++i)
    {
        if (i < text.length() && text[i] != '\n' && text[i] != '\r')
            continue;
        parseLine(text.substr(start, i - start), names, crcs);
        start = i + 1;
    }
}

bool isUnsafeName(const wxString& name)
{
    // The file system sees only what comes before a NUL: "..\0x" would open the parent directory.
    if (name.StartsWith("/") || name.find(wxUniChar(0)) != wxString::npos)
        return true;
    size_t start = 0;
    while (start <= name.length())
    {
        size_t slash = name.find('/', start);
        if (slash == wxString::npos)
            slash = name.length();
        if (name.compare(start, slash - start, "..") == 0)
            return true;
        start = slash + 1;
    }
    return false;
}

// A descriptor closed when it goes out of scope.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    void reset(int opened)
    {
        if (fd >= 0)
            ::close(fd);
        fd = opened;
    }
    int get() const { return fd; }

private:
    int fd = -1;
};

enum class Opened
{
    Yes,
    Missing,
    NotAFile
};

// Opens a regular file (links followed) for reading. Anything else, a FIFO
// or a device above all, is refused before it is opened, and one put in the
// file's place meanwhile after: opening never waits for a writer, and
// nothing endless is read.
Opened openRegularFile(const char* path, FileDescriptor& fd, struct stat& info)
{
    if (!path || ::stat(path, &info) != 0)
        return Opened::Missing;
    if (!S_ISREG(info.st_mode))
        return Opened::NotAFile;
    fd.reset(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        return Opened::Missing;
    return S_ISREG(info.st_mode) ? Opened::Yes : Opened::NotAFile;
}

Opened openRegularFile(const wxString& path, FileDescriptor& fd, struct stat& info)
{
    return openRegularFile(path.fn_str().data(), fd, info);
}

// One read of up to `size` bytes, again when a signal interrupts it; negative on failure.
ssize_t readSome(int fd, void* buffer, size_t size)
{
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// A buffer for file data, aligned to the page, so that the kernel copies whole
// pages into it. Large enough that a read costs little per byte, small enough
// to stay in the core's own cache between the copy and the checksum: from the
// page cache, 256 KiB was 5 to 10 % faster than 128 KiB and than 1 MiB.
class ReadBuffer
{
public:
    static constexpr size_t Size = 256 << 10;

    ReadBuffer() : bytes(static_cast<unsigned char*>(std::aligned_alloc(4096, Size)))
    {
        if (!bytes)
            throw std::bad_alloc();
    }
    ~ReadBuffer() { std::free(bytes); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    unsigned char* data() const { return bytes; }

private:
    unsigned char* bytes;
};

enum class ReadResult
{
    Done,
    CannotOpen,
    ReadFailed,
    Stopped
};

using StopRequest = std::function<bool()>;

// The CRC-32 of an open file, read to its end. The kernel is asked to read
// 4 to 8 MiB ahead of where the checksum is, so that a disk works while the
// processor computes; a window, not the whole file, so that a huge file does
// not push everything else out of the page cache at once.
ReadResult checksumOpenFile(int fd, const ReadBuffer& buffer, uint32_t& crc, const StopRequest& stop)
{
    constexpr off_t ReadAhead = 8 << 20;
    crc = 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    off_t at = 0;
    off_t advisedTo = 0;
    for (;;)
    {
        if (at + ReadAhead / 2 >= advisedTo)
        {
            ::posix_fadvise(fd, advisedTo, ReadAhead, POSIX_FADV_WILLNEED);
            advisedTo += ReadAhead;
        }
        if (stop && stop())
            return ReadResult::Stopped;
        const ssize_t got = readSome(fd, buffer.data(), ReadBuffer::Size);
        if (got < 0)
            return ReadResult::ReadFailed;
        if (got == 0)
            return ReadResult::Done;
        crc = crc32_isal(buffer.data(), static_cast<size_t>(got), crc);
        at += got;
    }
}

// The file's CRC-32, from the cache when the file is unchanged since it was read.
ReadResult checksumFile(const char* path, const ReadBuffer& buffer, wxSFV::ChecksumCache& cache, uint32_t& crc,
                        const StopRequest& stop)
{
    crc = 0;
    FileDescriptor fd;
    struct stat info;
    if (openRegularFile(path, fd, info) != Opened::Yes)
        return ReadResult::CannotOpen;
    if (const uint32_t* known = cache.find(info))
    {
        crc = *known;
        return ReadResult::Done;
    }
    const ReadResult result = checksumOpenFile(fd.get(), buffer, crc, stop);
    // Keyed by what the file was when it was opened: a change while it was read shows next time.
    if (result == ReadResult::Done)
        cache.store(info, crc);
    return result;
}

// One listed file and what reading it gave.
struct Check
{
    bool unsafe = false;  // never opened
    std::string path;     // as the file system takes it
    ReadResult result = ReadResult::Done;
    uint32_t crc = 0;
    // The same file was being read for another entry meanwhile: its turn comes after.
    bool sameAsOther = false;
};

// Reads the files of a list on two threads, each taking the next entry in
// list order, so that two cores copy and check the volumes of a set. A file
// is read once however often it is listed: the cache and the files being read
// are shared under a lock. What the check says is taken afterwards, in list order.
class ParallelChecks
{
public:
    ParallelChecks(std::vector<Check>& checks, wxSFV::ChecksumCache& cache, const StopRequest& stop)
        : checks(checks), cache(cache), stop(stop)
    {
    }

    void run()
    {
        // Allocated here, where a failure is the caller's to see, not in a thread.
        ReadBuffer mine, theOthers;
        std::thread other;
        if (checks.size() > 1 && std::thread::hardware_concurrency() > 1)
        {
            try
            {
                other = std::thread([this, &theOthers] { work(theOthers); });
            }
            catch (const std::system_error&)
            {
                // One thread does it all.
            }
        }
        work(mine);
        if (other.joinable())
            other.join();
    }

private:
    using FileId = std::pair<unsigned long long, unsigned long long>;

    void work(const ReadBuffer& buffer)
    {
        for (size_t i; (i = next.fetch_add(1)) < checks.size() && !(stop && stop());)
            if (!checks[i].unsafe)
                check(checks[i], buffer);
    }

    void check(Check& entry, const ReadBuffer& buffer)
    {
        FileDescriptor fd;
        struct stat info;
        if (openRegularFile(entry.path.c_str(), fd, info) != Opened::Yes)
        {
            entry.result = ReadResult::CannotOpen;
            return;
        }
        const FileId id{info.st_dev, info.st_ino};
        {
            std::lock_guard<std::mutex> hold(lock);
            if (const uint32_t* known = cache.find(info))
            {
                entry.crc = *known;
                return;
            }
            if (!reading.insert(id).second)
            {
                entry.sameAsOther = true;
                return;
            }
        }
        entry.result = checksumOpenFile(fd.get(), buffer, entry.crc, stop);
        std::lock_guard<std::mutex> hold(lock);
        // Keyed by what the file was when it was opened: a change while it was read shows next time.
        if (entry.result == ReadResult::Done)
            cache.store(info, entry.crc);
        reading.erase(id);
    }

    std::vector<Check>& checks;
    wxSFV::ChecksumCache& cache;
    const StopRequest& stop;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::set<FileId> reading;
};

// Splits a byte stream into blocks of whole lines, each decoded as the
// toolkit's automatic conversion decodes the whole file (a byte-order mark,
// else UTF-8, else the fall-back encoding): line ends are found in code units
// of the encoding the byte-order mark names.
class LineBlocks
{
public:
    // Adds bytes read; returns the text of the whole lines now complete.
    wxString add(const unsigned char* data, size_t size)
    {
        // The pending bytes before these hold no line end.
        size_t from = pending.size();
        pending.append(reinterpret_cast<const char*>(data), size);
        if (unit == 0)
        {
            // Enough to tell every byte-order mark apart, unless the file is shorter.
            if (pending.size() < 4)
                return wxString();
            startEncoding();
            from = 0;
        }
        return take(endOfLastLine(from / unit * unit));
    }

    // The rest, at the end of the file.
    wxString finish()
    {
        if (unit == 0)
            startEncoding();
        return take(pending.size());
    }

private:
    void startEncoding()
    {
        switch (wxConvAuto::DetectBOM(pending.data(), pending.size()))
        {
        case wxBOM_UTF16LE: unit = 2; break;
        case wxBOM_UTF16BE: unit = 2; bigEndian = true; break;
        case wxBOM_UTF32LE: unit = 4; break;
        case wxBOM_UTF32BE: unit = 4; bigEndian = true; break;
        default: unit = 1; break;
        }
    }

    // Where the last line end at or after `from` ends; 0 when there is none.
    size_t endOfLastLine(size_t from) const
    {
        for (size_t end = pending.size() / unit * unit; end >= from + unit; end -= unit)
        {
            const size_t lowByte = bigEndian ? end - 1 : end - unit;
            const char c = pending[lowByte];
            bool otherBytesZero = true;
            for (size_t i = end - unit; i < end; ++i)
                otherBytesZero = otherBytesZero && (i == lowByte || pending[i] == 0);
            if ((c == '\n' || c == '\r') && otherBytesZero)
                return end;
        }
        return 0;
    }

    wxString take(size_t length)
    {
        if (length == 0)
            return wxString();
        // The conversion is kept: it consumes the byte-order mark once and
        // keeps the fall-back encoding once the text proved not to be UTF-8.
        wxString text(pending.data(), conversion, length);
        pending.erase(0, length);
        return text;
    }

    std::string pending;
    size_t unit = 0;
    bool bigEndian = false;
    wxConvAuto conversion;
};
}

const uint32_t* wxSFV::ChecksumCache::find(const struct stat& info) const
{
    const auto found = known.find({info.st_dev, info.st_ino});
    if (found == known.end())
        return nullptr;
    const Known& k = found->second;
    if (k.size != info.st_size || k.modifiedSec != info.st_mtim.tv_sec || k.modifiedNsec != info.st_mtim.tv_nsec ||
        k.changedSec != info.st_ctim.tv_sec || k.changedNsec != info.st_ctim.tv_nsec)
        return nullptr;
    return &k.crc;
}

void wxSFV::ChecksumCache::store(const struct stat& info, uint32_t crc)
{
    known[{info.st_dev, info.st_ino}] = {info.st_size,         info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                                         info.st_ctim.tv_sec, info.st_ctim.tv_nsec, crc};
}

wxSFV::wxSFV(const wxString& path)
{
    load(path);
}

bool wxSFV::load(const wxString& path)
{
    directory = wxFileName(path).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    if (directory.empty())
        directory = "./";
    names.Clear();
    crcs.Clear();
    computedCrcs.clear();
    failures.clear();

    FileDescriptor fd;
    struct stat info;
    switch (openRegularFile(path, fd, info))
    {
    case Opened::Yes:
        break;
    case Opened::Missing:
        loadFailure = CannotRead;
        return false;
    case Opened::NotAFile:
        loadFailure = NotAFile;
        return false;
    }
    loadFailure = info.st_size > LargestFile ? TooLarge : NoLoadFailure;

    // Read as it comes, a block of lines at a time; the limit holds for a file that grows meanwhile.
    LineBlocks blocks;
    std::vector<unsigned char> chunk(65536);
    long long total = 0;
    for (bool atEnd = false; loadFailure == NoLoadFailure && !atEnd;)
    {
        const ssize_t got = readSome(fd.get(), chunk.data(), chunk.size());
        if (got < 0)
            loadFailure = CannotRead;
        else if ((total += got) > LargestFile)
            loadFailure = TooLarge;
        else
        {
            atEnd = got == 0;
            parseLines(atEnd ? blocks.finish() : blocks.add(chunk.data(), static_cast<size_t>(got)), names, crcs);
        }
    }
    if (loadFailure == NoLoadFailure)
        return true;
    names.Clear();
    crcs.Clear();
    return false;
}

bool wxSFV::verify()
{
    ChecksumCache cache;
    return verify(cache);
}

bool wxSFV::verify(ChecksumCache& cache)
{
    computedCrcs.clear();
    failures.clear();
    stopped = false;
    if (names.empty())
        return true;

    std::vector<Check> checks(names.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        checks[i].unsafe = isUnsafeName(names[i]);
        if (!checks[i].unsafe)
        {
            const wxCharBuffer path = (directory + names[i]).fn_str();
            checks[i].path = path.data() ? path.data() : "";
        }
    }
    ParallelChecks(checks, cache, stopRequested).run();
    // A stopped check says nothing of the files.
    if (stopRequested && stopRequested())
    {
        stopped = true;
        return false;
    }

    // The outcome in list order, whichever thread read what.
    std::unique_ptr<ReadBuffer> buffer;
    for (size_t i = 0; i < names.size(); ++i)
    {
        Check& entry = checks[i];
        const wxString& name = names[i];
        const wxString& expected = crcs[i];
        if (entry.unsafe)
        {
            failures.push_back({name, UnsafeName, expected, 0});
            continue;
        }
        // Read meanwhile for an entry before it: from the cache now, or read again if that read failed.
        if (entry.sameAsOther)
        {
            if (!buffer)
                buffer = std::make_unique<ReadBuffer>();
            entry.result = checksumFile(entry.path.c_str(), *buffer, cache, entry.crc, stopRequested);
        }
        if (entry.result == ReadResult::Stopped)
        {
            stopped = true;
            return false;
        }
        if (entry.result == ReadResult::CannotOpen)
        {
            failures.push_back({name, Missing, expected, 0});
            continue;
        }
        // A CRC over an interrupted read is no checksum of the file, so only complete reads are listed.
        if (entry.result == ReadResult::ReadFailed)
        {
            failures.push_back({name, ReadFailed, expected, entry.crc});
            continue;
        }
        computedCrcs.push_back(entry.crc);
        if (!expected.IsSameAs(wxString::Format("%08X", entry.crc), false))
            failures.push_back({name, Mismatch, expected, entry.crc});
    }
    return failures.empty();
}

bool wxSFV::verify(const wxString& path)
{
    if (!load(path))
        return false;
    return verify();
}

bool wxSFV::save(const wxString&)
{
    return true;
}
