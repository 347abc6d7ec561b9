// The UnRAR library in the engine's terms: names in its form and back, headers, and its failures as lines.
#include "engine/rar/rarLibrary.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "engine/Placement.h"

namespace
{
// The library's names are wide text in which a byte that is no UTF-8 (a name
// in the OEM or ANSI character set of the machine that packed it) stands as
// U+E000 plus the byte, with U+FFFE somewhere in the name to say so. The
// library writes such a name with its bytes as they were.
const wchar_t MappedNameMark = 0xFFFE;

// Bytes below 0x80 are valid UTF-8 by themselves, so the range starts at U+E080. Outside a marked
// name these values are ordinary private-use characters, so callers look for the mark first.
bool isMappedByte(wchar_t c)
{
    return c >= 0xE080 && c <= 0xE0FF;
}

// Codes without a case of their own, ERAR_UNKNOWN from a helper that is gone among them, end in
// the default text.
wxString rarProcessText(int code)
{
    switch (code)
    {
    case ERAR_BAD_DATA:
        return _("CRC error");
    case ERAR_BAD_ARCHIVE:
        return _("Bad volume");
    case ERAR_UNKNOWN_FORMAT:
        return _("Unknown archive format");
    case ERAR_EOPEN:
        return _("Volume open error");
    case ERAR_ECREATE:
        return _("File create error");
    case ERAR_ECLOSE:
        return _("File close error");
    case ERAR_EREAD:
        return _("Read error");
    case ERAR_EWRITE:
        return _("Write error");
    case ERAR_MISSING_PASSWORD:
        return _("Password required");
    case ERAR_BAD_PASSWORD:
        return _("Wrong password");
    default:
        return _("Unknown error");
    }
}
} // namespace

wxString fromLibraryName(const wchar_t* wide)
{
    const std::wstring name(wide);
    // Without the mark nothing in the name is mapped, and even a character such as U+E0E9 is kept
    // as it is.
    if (name.find(MappedNameMark) == std::wstring::npos)
        return wxString(name);
    // The name goes back to raw bytes: a mapped character gives its one byte, any other its UTF-8
    // form, and the mark nothing. U+FFFE, 'a', U+E0E9 becomes 61 E9.
    std::string bytes;
    for (wchar_t c : name)
        if (isMappedByte(c))
            bytes += static_cast<char>(c - 0xE000);
        else if (c != MappedNameMark)
            bytes += wxString(c).utf8_string();
    return fileNameText(bytes.data(), bytes.size());
}

std::wstring toLibraryName(const wxString& path)
{
    const wxCharBuffer buffer = path.fn_str();
    const std::string bytes(buffer.data() ? buffer.data() : "");
    // Most paths are UTF-8 throughout: text as it is.
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 gives empty text for malformed bytes, so only empty text from bytes that are not
    // empty means a name that needs mapping.
    if (!text.empty() || bytes.empty())
        return text.ToStdWstring();
    // The mark goes in front, where libraryWritesSamePath() looks for it.
    std::wstring wide(1, MappedNameMark);
    for (size_t at = 0; at < bytes.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(bytes[at]);
        // The lead byte tells how long the character should be; 0 stands for a continuation byte
        // (0x80 to 0xBF), which can't start one.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        const wxString sequence = length && at + length <= bytes.size() ? wxString::FromUTF8(&bytes[at], length) : wxString();
        if (length && sequence.length() == 1)
        {
            wide += sequence.ToStdWstring();
            at += length;
            continue;
        }
        // Only this one byte is mapped, and decoding starts again at the next, so a valid
        // character after a stray byte is kept. A last byte E9 asks for three bytes, finds one,
        // and becomes U+E0E9.
        wide += static_cast<wchar_t>(0xE000 + lead);
        ++at;
    }
    return wide;
}

bool libraryWritesSamePath(const wxString& path)
{
    const std::wstring wide = toLibraryName(path);
    const bool mapped = !wide.empty() && wide[0] == MappedNameMark;
    std::string bytes;
    std::mbstate_t state{};
    char one[MB_LEN_MAX];
    for (size_t at = mapped ? 1 : 0; at < wide.size(); ++at)
    {
        if (mapped && isMappedByte(wide[at]))
        {
            bytes += static_cast<char>(wide[at] - 0xE000);
            continue;
        }
        const size_t length = std::wcrtomb(one, wide[at], &state);
        // A character the locale can't express would be left out of the written name, so the path
        // is refused.
        if (length == static_cast<size_t>(-1))
            return false;
        bytes.append(one, length);
    }
    // A real U+E0E9 in a marked name was turned into the byte E9 above, while the path holds EE 83
    // A9; this comparison then fails and the path is refused.
    const auto own = path.fn_str();
    return own.data() && bytes == own.data();
}

int readHeaderInto(RarChild& rar, RARHeaderDataEx& header, std::vector<wchar_t>& redirName)
{
    // Clearing comes first, as it would wipe the link-target pointer too. The header then points
    // into `redirName`, which must neither be resized nor destroyed while the header is in use.
    std::memset(&header, 0, sizeof header);
    header.RedirName = redirName.data();
    header.RedirNameSize = static_cast<unsigned int>(redirName.size());
    return rar.readHeader(header);
}

EntryFacts factsOf(const RARHeaderDataEx& header)
{
    EntryFacts facts;
    if (!isDirectory(header))
        facts.size = static_cast<int64_t>(unpackedSize(header));
    // A Windows file time: 100 ns steps since 1601; zero where the library does not give it.
    const uint64_t fileTime = (static_cast<uint64_t>(header.MtimeHigh) << 32) | header.MtimeLow;
    // 116444736000000000 steps are 11644473600 seconds, which gives 0, the start of 1970.
    // Fractions of a second are dropped.
    if (fileTime != 0)
        facts.modified = static_cast<time_t>(fileTime / 10000000 - 11644473600ULL);
    return facts;
}

wxString entryName(const RARHeaderDataEx& header)
{
    // The narrow name serves only when the wide one is empty.
    return header.FileNameW[0] ? fromLibraryName(header.FileNameW) : wxString::FromUTF8(header.FileName);
}

wxString helperStopLine(const RarChild& rar, const wxString& archive)
{
    // A cancelled helper leaves failure() empty, so it gives no line.
    return rar.failure().empty() ? wxString()
                                 : wxString::Format(_("The RAR library failed on '%s': %s."), archive, rar.failure());
}

void reportHelperStop(JobServices& job, const RarChild& rar, const wxString& archive)
{
    const wxString line = helperStopLine(rar, archive);
    if (!line.empty())
        job.tell(line);
}

wxString rarFailureLine(const wxString& archive, const wxString& volume, int code, const wxString& entry)
{
    // A checksum error names the entry when one is known; other codes get their general text.
    const wxString what = code == ERAR_BAD_DATA && !entry.empty() ? crcErrorIn(entry) : rarProcessText(code);
    wxString line = libraryFailure(archive, entry, what);
    if (!volume.empty() && volume != archive)
        line += ". " + wxString::Format(_("The error was met in the volume '%s'."), volume);
    return line;
}

void copyPassword(const wxString& password, wchar_t* buffer, long size)
{
    // `size` counts the terminator and must be at least 1: a buffer of 128 takes 127 characters.
    const size_t room = static_cast<size_t>(std::min<long>(size, 128)) - 1;
    const std::wstring text = password.ToStdWstring().substr(0, room);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
}

bool placeUnpackedFile(const wxString& partial, const wxString& path, uint64_t size, unsigned int attributes,
                       wxString& failure)
{
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link at `partial` is refused rather than
    // followed.
    if (::lstat(partial.fn_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size)
    {
        ::unlink(partial.fn_str());
        failure = wxString::Format(_("Can not write file '%s'."), path);
        return false;
    }
    // Renaming replaces a file already at `path` in one step, so a half-written one never shows
    // there.
    if (::rename(partial.fn_str(), path.fn_str()) != 0)
    {
        // The message is built before the unlink, which may change errno.
        failure = withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno));
        ::unlink(partial.fn_str());
        return false;
    }
    // The library sets the mode the header carries; only one with these bits needs a look.
    if (attributes & (S_ISUID | S_ISGID))
        dropSetIdBits(path);
    return true;
}

void dropSetIdBits(const wxString& path)
{
    struct stat st;
    // Links are left out because chmod would change their target. The last mask takes off the file
    // type: 0104755 becomes 0755.
    if (::lstat(path.fn_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)))
        ::chmod(path.fn_str(), st.st_mode & ~(S_ISUID | S_ISGID) & 07777);
}
