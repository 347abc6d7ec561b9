// The UnRAR library in the engine's terms, for every reader of a RAR archive: names, headers, opening and failure lines.
#ifndef QUARVEL_ENGINE_RARLIBRARY_H
#define QUARVEL_ENGINE_RARLIBRARY_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <wx/string.h>

#include <unrar/dll.hpp>

#include "engine/BackEnd.h"
#include "engine/rar/RarBackEnd.h"
#include "engine/rar/rarChild.h"

// A name as the library gives it, as this program's text of the same bytes.
wxString fromLibraryName(const wchar_t* wide);
// A path as the library takes it: the bytes of this program's own, in the library's form.
std::wstring toLibraryName(const wxString& path);
// The library turns the path it writes into bytes itself, with the C library's
// conversion for the current locale, and keeps what converts: in a C locale
// "caf\u00e9" becomes "caf" and "..\u00e9" becomes "..". A path is handed over only
// when those bytes are the engine's own, the ones its checks looked at.
bool libraryWritesSamePath(const wxString& path);

inline uint64_t unpackedSize(const RARHeaderDataEx& header)
{
    return static_cast<uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
}

inline uint64_t packedSize(const RARHeaderDataEx& header)
{
    return static_cast<uint64_t>(header.PackSizeHigh) << 32 | header.PackSize;
}

inline bool isDirectory(const RARHeaderDataEx& header)
{
    return header.Flags & RHDF_DIRECTORY;
}

// File data, which goes to a partial file first; links and directories are made in place.
inline bool isPlainFile(const RARHeaderDataEx& header)
{
    return !isDirectory(header) && header.RedirType == 0;
}

wxString entryName(const RARHeaderDataEx& header);
EntryFacts factsOf(const RARHeaderDataEx& header);
// Reads the next header into `header`, with `redirName` for its link target; the library's result.
int readHeaderInto(RarChild& rar, RARHeaderDataEx& header, std::vector<wchar_t>& redirName);

template <typename Reader> int CALLBACK RarBackEnd::CallbackProc(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2)
{
    auto* self = reinterpret_cast<Reader*>(userData);
    switch (msg)
    {
    case UCM_CHANGEVOLUMEW:
        return self->onVolumeChange(fromLibraryName(reinterpret_cast<const wchar_t*>(p1)), p2 == RAR_VOL_NOTIFY);
    case UCM_NEEDPASSWORDW:
        return self->onPasswordNeeded(reinterpret_cast<wchar_t*>(p1), static_cast<long>(p2));
    default:
        return 0;
    }
}

// The callback is installed at opening already, so that archives with encrypted names can ask for their password.
template <typename Reader>
void fillOpenRecord(RAROpenArchiveDataEx& data, std::vector<wchar_t>& name, const wxString& path, Reader* reader)
{
    std::memset(&data, 0, sizeof data);
    const std::wstring wide = toLibraryName(path);
    name.assign(wide.c_str(), wide.c_str() + wide.size() + 1);
    data.ArcNameW = name.data();
    data.OpenMode = RAR_OM_EXTRACT;
    data.Callback = &RarBackEnd::CallbackProc<Reader>;
    data.UserData = reinterpret_cast<LPARAM>(reader);
}

// A crash of the library ends only its helper process: a line says so after the library's own error.
wxString helperStopLine(const RarChild& rar, const wxString& archive);
void reportHelperStop(JobServices& job, const RarChild& rar, const wxString& archive);
// The library's failure `code` on `archive` as one line, naming the entry and the volume where known.
wxString rarFailureLine(const wxString& archive, const wxString& volume, int code, const wxString& entry);
// Hands the library the password, cut to the room it gives.
void copyPassword(const wxString& password, wchar_t* buffer, long size);

// Set-user-id and set-group-id bits from an archive are never kept.
void dropSetIdBits(const wxString& path);
// Puts the file the library unpacked to `partial` at `path`, looked at first:
// the library may report success for an entry it passed over or wrote short.
// False with the line that says why not; the partial file is then gone.
bool placeUnpackedFile(const wxString& partial, const wxString& path, uint64_t size, unsigned int attributes,
                       wxString& failure);

#endif
