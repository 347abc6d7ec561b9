// The extraction engine: job events, the job driver and the archive back ends.
#include "wxMorvanta.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "wxSFV.h"

// Created in this order during static initialisation.
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_COMPLETED, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_UPDATE, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_COMMAND_MYTHREAD_CANCEL, wxThreadEvent);

namespace
{
const size_t CopyBufferSize = 1 << 20;

wxString upperExtension(const wxString& path)
{
    wxString ext;
    wxFileName::SplitPath(path, nullptr, nullptr, &ext, wxPATH_UNIX);
    return ext.Upper();
}

// Collects the toolkit's log messages of the current thread while it lives, so
// that a stream's own explanation of a failure can go to the job log instead
// of a message box.
class LogCollector : public wxLog
{
public:
    LogCollector()
    {
        if (wxThread::IsMain())
            previous = wxLog::SetActiveTarget(this);
        else
            previous = wxLog::SetThreadActiveTarget(this);
    }
    ~LogCollector() override
    {
        if (wxThread::IsMain())
            wxLog::SetActiveTarget(previous);
        else
            wxLog::SetThreadActiveTarget(previous);
    }
    // Everything collected since the last call, one message per line.
    wxString take()
    {
        wxString text = wxJoin(messages, '\n', '\0');
        messages.clear();
        return text;
    }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { messages.Add(msg); }

private:
    wxLog* previous;
    wxArrayString messages;
};

wxString withDetail(const wxString& line, const wxString& detail)
{
    return detail.empty() ? line : line + "\n" + detail;
}

// ZIP names carry no reliable encoding: Info-ZIP on Linux writes UTF-8 without
// marking it, DOS and Windows tools write code page 437. Take UTF-8 when the
// bytes are valid UTF-8, CP437 otherwise.
// The toolkit strips leading slashes and "./" from the names it decodes, which
// would hide an absolute path; so the conversion remembers what it decoded,
// keyed by the stripped form, for the engine to look at the name as stored.
class ZipNameConv : public wxMBConv
{
public:
    struct Decoded
    {
        wxString asStored;
        bool validUtf8;
    };

    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen = wxNO_LEN) const override
    {
        bool validUtf8 = true;
        size_t length = wxConvUTF8.ToWChar(dst, dstLen, src, srcLen);
        if (length == wxCONV_FAILED)
        {
            validUtf8 = false;
            length = srcLen == wxNO_LEN ? std::strlen(src) + 1 : srcLen;
            if (dst)
            {
                if (dstLen < length)
                    return wxCONV_FAILED;
                for (size_t i = 0; i < length; ++i)
                    dst[i] = cp437(static_cast<unsigned char>(src[i]));
            }
        }
        if (dst)
        {
            size_t chars = length;
            while (chars > 0 && dst[chars - 1] == L'\0')
                --chars;
            wxString decoded(dst, chars);
            decodedNames[strippedForm(decoded)] = Decoded{decoded, validUtf8};
        }
        return length;
    }
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override
    {
        return wxConvUTF8.FromWChar(dst, dstLen, src, srcLen);
    }
    wxMBConv* Clone() const override { return new ZipNameConv; }

    // What was decoded for an entry whose toolkit name is `internalName`; forgets
    // everything decoded so far, so the record stays small.
    Decoded take(const wxString& internalName)
    {
        auto it = decodedNames.find(internalName);
        Decoded found = it != decodedNames.end() ? it->second : Decoded{internalName, true};
        decodedNames.clear();
        return found;
    }

private:
    static wxString strippedForm(wxString name)
    {
        for (;;)
        {
            if (name.StartsWith("/"))
                name.erase(0, 1);
            else if (name.StartsWith("./"))
                name.erase(0, 2);
            else
                return name;
        }
    }

    static wchar_t cp437(unsigned char c)
    {
        static const wchar_t high[128] = {
            0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
            0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
            0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
            0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
            0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
            0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
            0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
            0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
            0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
            0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
            0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
            0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
            0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
            0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
            0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
            0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
        };
        return c < 0x80 ? static_cast<wchar_t>(c) : high[c - 0x80];
    }

    mutable std::map<wxString, Decoded> decodedNames;
};

// The Info-ZIP Unicode path extra field (0x7075) holds the entry's name in UTF-8.
bool unicodePathFromExtra(const char* extra, size_t length, wxString& name)
{
    size_t pos = 0;
    while (extra && pos + 4 <= length)
    {
        unsigned id = static_cast<unsigned char>(extra[pos]) | static_cast<unsigned char>(extra[pos + 1]) << 8;
        size_t size = static_cast<unsigned char>(extra[pos + 2]) | static_cast<unsigned char>(extra[pos + 3]) << 8;
        const char* data = extra + pos + 4;
        if (pos + 4 + size > length)
            return false;
        // version (1), CRC-32 of the header name (4), then the name itself
        if (id == 0x7075 && size > 5 && data[0] == 1)
        {
            name = wxString::FromUTF8(data + 5, size - 5);
            return !name.empty();
        }
        pos += 4 + size;
    }
    return false;
}

// The entry's name as stored (not stripped), or empty when it has none that
// can be read: a name flagged as UTF-8 that is not UTF-8 decodes to nothing.
wxString zipEntryName(const wxZipEntry& entry, ZipNameConv& conv)
{
    const ZipNameConv::Decoded decoded = conv.take(entry.GetInternalName());
    wxString name;
    if (unicodePathFromExtra(entry.GetLocalExtra(), entry.GetLocalExtraLen(), name) ||
        unicodePathFromExtra(entry.GetExtra(), entry.GetExtraLen(), name))
        return name;
    if ((entry.GetFlags() & wxZIP_LANG_ENC_UTF8) && !decoded.validUtf8)
        return wxString();
    return decoded.asStored;
}

enum class EntryPath
{
    Ok,
    Empty,   // nothing left to write to: "", ".", "./"
    Unsafe   // absolute, or climbs out with ".."
};

// Turns an archive entry's name ('/'-separated) into a path relative to the
// destination, or says why it cannot be one.
EntryPath relativeEntryPath(const wxString& name, wxString& relative)
{
    relative.clear();
    if (name.StartsWith("/"))
        return EntryPath::Unsafe;
    wxArrayString parts = wxSplit(name, '/', '\0');
    for (const wxString& part : parts)
    {
        if (part == "..")
            return EntryPath::Unsafe;
        if (part.empty() || part == ".")
            continue;
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    return relative.empty() ? EntryPath::Empty : EntryPath::Ok;
}

std::pair<unsigned long long, unsigned long long> realDirectoryId(const wxString& path)
{
    struct stat st;
    if (::stat(path.fn_str(), &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

bool sameFile(const struct stat& a, const wxString& path)
{
    struct stat b;
    return ::stat(path.fn_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the directories of `relative` below `base` one by one, never
// following a symbolic link, so that nothing lands outside `base`.
// `known` remembers directories already checked during this archive.
bool makeDirsBelow(const wxString& base, const wxString& relative, int lastMode,
                   std::unordered_set<std::wstring>& known)
{
    if (relative.empty() || known.count(relative.ToStdWstring()))
        return true;
    wxArrayString parts = wxSplit(relative, '/', '\0');
    wxString sofar;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        sofar += (sofar.empty() ? "" : "/") + parts[i];
        if (known.count(sofar.ToStdWstring()))
            continue;
        wxString full = base + sofar;
        struct stat st;
        if (::lstat(full.fn_str(), &st) == 0)
        {
            if (!S_ISDIR(st.st_mode))
                return false;
        }
        else if (::mkdir(full.fn_str(), i + 1 == parts.size() ? lastMode : 0777) != 0 && errno != EEXIST)
            return false;
        known.insert(sofar.ToStdWstring());
    }
    return true;
}

// Opens `path` for writing without following a symbolic link at its end: an
// existing link is replaced by the file, never written through.
int createOutputFile(const wxString& path)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.fn_str(), flags, 0666);
    if (fd < 0 && errno == ELOOP && ::unlink(path.fn_str()) == 0)
        fd = ::open(path.fn_str(), flags, 0666);
    return fd;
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
} // namespace

// ---------------------------------------------------------------- volumes

VolumeName VolumeName::classify(const wxString& path)
{
    static const wxRegEx partN("^(.*)\\.part0*([0-9]+)$", wxRE_ADVANCED | wxRE_ICASE);
    static const wxRegEx oldStyle("^[R-Z][0-9][0-9]$", wxRE_ADVANCED);
    static const wxRegEx numbered("^[0-9][0-9][0-9]$", wxRE_ADVANCED);

    wxString dir, name, ext;
    wxFileName::SplitPath(path, &dir, &name, &ext, wxPATH_UNIX);
    const wxString upper = ext.Upper();
    VolumeName volume;
    if (upper == "RAR")
    {
        if (partN.Matches(name))
        {
            volume.setKey = dir + "/" + partN.GetMatch(name, 1) + "\x01part";
            volume.kind = partN.GetMatch(name, 2) == "1" ? FirstVolume : LaterVolume;
        }
        else
        {
            volume.setKey = dir + "/" + name + "\x01old";
            volume.kind = FirstVolume;
        }
    }
    else if (oldStyle.Matches(upper))
    {
        volume.setKey = dir + "/" + name + "\x01old";
        volume.kind = LaterVolume;
    }
    else if (numbered.Matches(upper))
    {
        volume.setKey = dir + "/" + name + "\x01split";
        volume.kind = upper == "001" ? FirstVolume : LaterVolume;
    }
    return volume;
}

// ---------------------------------------------------------------- engine

wxMorvanta::wxMorvanta(wxMorvantaCfg* cfg, wxEvtHandler* eventSink)
    : cfg(cfg),
      outputDir(cfg->currentOutputDir),
      eventSink(eventSink),
      deleteSources(cfg->DeleteSrcAfterUnpacking),
      sfvPresent(false),
      keepSourcesWithoutSfv(cfg->KeepSrcIfNoSfv),
      cancelLock(wxMUTEX_RECURSIVE),
      cancelled(false),
      errorCount(0),
      pass(0),
      archivePrefixed(false),
      archivePassedOver(false)
{
    Bind(wxEVT_COMMAND_MYTHREAD_CANCEL, &wxMorvanta::OnThreadCancel, this);
}

wxMorvanta::~wxMorvanta() = default;

void wxMorvanta::OnThreadCancel(wxThreadEvent&)
{
    wxMutexLocker lock(cancelLock);
    cancelled = true;
}

bool wxMorvanta::beingCancelled()
{
    wxMutexLocker lock(cancelLock);
    return cancelled;
}

void wxMorvanta::postUpdate(const wxString& text, int value)
{
    if (!eventSink)
        return;
    auto* event = new wxThreadEvent(wxEVT_COMMAND_MYTHREAD_UPDATE);
    event->SetString(text);
    event->SetInt(value);
    eventSink->QueueEvent(event);
}

bool wxMorvanta::reportProgress(const wxString& text, int value)
{
    if (beingCancelled())
        return false;
    postUpdate(text, value);
    return true;
}

void wxMorvanta::reportError(const wxString& text)
{
    postUpdate(text, JOB_LOG_LINE);
}

void wxMorvanta::fileExistsWarning(const wxString& path)
{
    if (!eventSink)
        return;  // nobody could answer; keep the last answer
    cfg->setStillWaitForUser(true);
    postUpdate(_("File ") + path + _(" already exists! Over-write it?"), JOB_ASK_OVERWRITE);
    while (cfg->stillWaitForUser())
        wxMicroSleep(50);
}

bool wxMorvanta::sourceDeletionRuleHolds() const
{
    return deleteSources && (sfvPresent || !keepSourcesWithoutSfv);
}

wxMorvanta::BackEnd wxMorvanta::backEndFor(const wxString& path)
{
    const wxString type = upperExtension(path);
    if (type == "ZIP")
        return &wxMorvanta::unzipFile;
    return nullptr;
}

void wxMorvanta::getDirectoryName(const wxString& path, wxString* name)
{
    wxString trimmed = path;
    while (trimmed.length() > 1 && trimmed.EndsWith(wxFILE_SEP_PATH))
        trimmed.RemoveLast();
    wxString base, ext;
    wxFileName::SplitPath(trimmed, nullptr, &base, &ext);
    *name = ext.empty() ? base : base + "." + ext;
    *name += wxFILE_SEP_PATH;
}

void wxMorvanta::removeOverWrittenFromList(wxArrayString& list)
{
    std::set<wxString> unique(list.begin(), list.end());
    list.clear();
    for (const wxString& path : unique)
        list.Add(path);
}

void wxMorvanta::removeOverWrittenFromList(wxArrayString& list, const wxArrayString& other)
{
    std::set<wxString> unique(list.begin(), list.end());
    for (const wxString& path : other)
        unique.erase(path);
    list.clear();
    for (const wxString& path : unique)
        list.Add(path);
}

// ---------------------------------------------------------------- job driver

void wxMorvanta::extractFiles(const wxArrayString& list, const wxString& dir, int lo, int hi)
{
    const float step = list.size() <= 1 ? static_cast<float>(hi - lo)
                                        : static_cast<float>(hi - lo) / static_cast<float>(list.size());
    int cur = lo;
    wxArrayString files, sfvFiles;

    for (const wxString& item : list)
    {
        if (wxDirExists(item))
        {
            wxString name;
            getDirectoryName(item, &name);
            wxArrayString subList;
            wxDir listing(item);
            if (listing.IsOpened())
            {
                wxString entry;
                for (bool more = listing.GetFirst(&entry, wxEmptyString, wxDIR_DIRS); more; more = listing.GetNext(&entry))
                    subList.Add(item + wxFILE_SEP_PATH + entry);
                for (bool more = listing.GetFirst(&entry, wxEmptyString, wxDIR_FILES); more; more = listing.GetNext(&entry))
                    subList.Add(item + wxFILE_SEP_PATH + entry);
            }
            else
            {
                reportError(wxString::Format(_("Can not read directory '%s'."), item));
                ++errorCount;
            }
            const wxString subDir = dir.empty() ? name : dir + name;
            if (cfg->PreserveSubDirectory && !wxDirExists(outputDir + subDir))
                wxFileName::Mkdir(outputDir + subDir, 0777);
            if (beingCancelled())
                return;
            const int subHi = static_cast<int>(static_cast<float>(cur) + step);
            if (!visitedDirectories.insert(realDirectoryId(item)).second)
                reportError(wxString::Format(_("Skipped directory '%s': it was already visited (a link loop?)."), item));
            else
                extractFiles(subList, subDir, cur, subHi);
            cur = subHi;
        }
        else
        {
            files.Add(item);
            if (item.Upper().Contains(".SFV"))
                sfvFiles.Add(item);
        }
    }

    if (list.empty())
        return;
    wxString path;
    wxFileName::SplitPath(list[0], &path, nullptr, nullptr);
    sfvPresent = !sfvFiles.empty();
    if (cfg->CheckCrc && !sfvFiles.empty())
    {
        bool ok = true;
        for (const wxString& sfv : sfvFiles)
            ok = verifySFV(sfv) && ok;
        if (!ok && cfg->DeleteSrcAfterUnpacking)
        {
            postUpdate(_("Quarvel is configured to delete source archives one by one during decompression. ") +
                           _("But the SFV verification failed in directory ") + path + _("By-pass these files."),
                       hi);
            return;
        }
    }
    if (!beingCancelled())
        unpackFiles(files, dir, cur, hi);
}

void wxMorvanta::unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi)
{
    const wxString dest = cfg->PreserveSubDirectory ? outputDir + dir : outputDir;
    const int mid = (lo + hi) / 2;
    wxArrayString extracted, extractedAgain;

    // Sources whose deletion waits for the end of the level: later volumes of
    // a set (their first volume may come later in the list) and the extra file
    // types the user asked to delete along with the archives.
    wxArrayString laterVolumes, extraFiles;
    std::set<wxString> extractedSets;
    bool levelFailed = false;
    auto finishLevel = [&]() {
        if (!sourceDeletionRuleHolds())
            return;
        for (const wxString& volume : laterVolumes)
            if (extractedSets.count(VolumeName::classify(volume).setKey) && wxFileExists(volume))
                wxRemoveFile(volume);
        if (!levelFailed && !beingCancelled())
            for (const wxString& file : extraFiles)
                if (wxFileExists(file))
                    wxRemoveFile(file);
    };

    pass = 1;
    const float step1 = files.size() <= 1 ? static_cast<float>(mid - lo)
                                          : static_cast<float>(mid - lo) / static_cast<float>(files.size() - 1);
    for (size_t i = 0; i < files.size(); ++i)
    {
        const wxString& item = files[i];
        const BackEnd backEnd = backEndFor(item);
        archivePassedOver = false;
        if (backEnd && !(this->*backEnd)(item, dest, extracted))
        {
            levelFailed = true;
            finishLevel();
            return;
        }
        const int value = std::min(lo + static_cast<int>(static_cast<float>(i) * step1), hi);
        if (!reportProgress(item, value))
        {
            finishLevel();
            return;
        }
        const VolumeName volume = VolumeName::classify(item);
        if (backEnd && !archivePassedOver && volume.kind == VolumeName::FirstVolume)
            extractedSets.insert(volume.setKey);
        if (!sourceDeletionRuleHolds())
            continue;
        if (volume.kind == VolumeName::LaterVolume || archivePassedOver)
            laterVolumes.Add(item);
        else if (backEnd)
        {
            if (wxFileExists(item))
                wxRemoveFile(item);
        }
        else if (cfg->needDeleteWithSources(item))
            extraFiles.Add(item);
    }

    if (extracted.empty())
    {
        finishLevel();
        postUpdate(wxEmptyString, hi);
        return;
    }

    pass = 2;
    const float step2 = extracted.size() == 1 ? static_cast<float>(hi - mid)
                                              : static_cast<float>(hi - mid) / static_cast<float>(extracted.size() - 1);
    for (size_t j = 0; j < extracted.size(); ++j)
    {
        const wxString item = extracted[j];
        if (wxDirExists(item))
            continue;
        const int value = std::min(mid + static_cast<int>(static_cast<float>(j) * step2), hi);
        if (!reportProgress(item, value))
        {
            finishLevel();
            return;
        }
        const BackEnd backEnd = backEndFor(item);
        if (backEnd && !(this->*backEnd)(item, dest, extractedAgain))
        {
            levelFailed = true;
            finishLevel();
            return;
        }
    }
    finishLevel();

    if (cfg->DeleteTemp)
    {
        removeOverWrittenFromList(extracted);
        if (cfg->KeepOverWritten)
            removeOverWrittenFromList(extracted, extractedAgain);
        for (const wxString& path : extracted)
            if (!cfg->needKeep(path) && wxFileExists(path))
                wxRemoveFile(path);
    }
}

// ---------------------------------------------------------------- SFV

bool wxMorvanta::verifySFV(const wxString& path)
{
    wxSFV sfv;
    const bool loaded = sfv.load(path);
    postUpdate(_("Verify ") + path + _(" ... "), JOB_LOG_LINE);
    const bool ok = loaded && sfv.verify();
    postUpdate(ok ? _("Done.\n") : _("Failed!\n"), JOB_LOG_LINE);
    if (ok)
        return true;
    if (!loaded)
        reportError(wxString::Format(_("Can not read SFV file '%s'."), path));
    for (const wxSFV::Failure& failure : sfv.failures)
    {
        switch (failure.problem)
        {
        case wxSFV::UnsafeName:
            reportError(wxString::Format(_("%s: not checked, the name leads outside the SFV file's directory."), failure.name));
            break;
        case wxSFV::Missing:
            reportError(wxString::Format(_("%s: file not found."), failure.name));
            break;
        case wxSFV::ReadFailed:
            reportError(wxString::Format(_("%s: read error."), failure.name));
            break;
        case wxSFV::Mismatch:
            reportError(wxString::Format(_("%s: CRC mismatch (expected '%s', computed %08X)."), failure.name,
                                         failure.expected, failure.computed));
            break;
        }
    }
    ++errorCount;
    return false;
}

bool wxMorvanta::verifySFV(const wxArrayString& paths)
{
    bool ok = true;
    for (const wxString& path : paths)
        ok = verifySFV(path) && ok;
    return ok;
}

// ---------------------------------------------------------------- ZIP

bool wxMorvanta::unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written)
{
    LogCollector toolkitLog;
    wxFileInputStream file(archive);
    struct stat archiveStat;
    if (!file.IsOk() || ::stat(archive.fn_str(), &archiveStat) != 0)
    {
        toolkitLog.take();
        reportError(_("Can not open file '") + archive + _("'."));
        ++errorCount;
        return false;
    }

    ZipNameConv nameConv;
    wxZipInputStream zip(file, nameConv);
    std::vector<char> buffer(CopyBufferSize);
    std::unordered_set<std::wstring> knownDirs;
    bool refusedEntry = false;

    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        const wxString name = zipEntryName(*entry, nameConv);
        wxString relative;
        switch (relativeEntryPath(name, relative))
        {
        case EntryPath::Empty:
            reportError(wxString::Format(_("Skipped zip entry '%s' in '%s': it has no usable name."), name, archive));
            continue;
        case EntryPath::Unsafe:
            reportError(wxString::Format(_("Refused zip entry '%s' in '%s': its path leads outside the destination."),
                                         name, archive));
            ++errorCount;
            refusedEntry = true;
            continue;
        case EntryPath::Ok:
            break;
        }
        const wxString path = destDir + relative;
        if (sameFile(archiveStat, path))
        {
            reportError(wxString::Format(_("Skipped zip entry '%s': it would overwrite the archive '%s' being read."),
                                         name, archive));
            ++errorCount;
            refusedEntry = true;
            continue;
        }
        if (wxFileExists(path))
        {
            if (cfg->WarnIfFileExists)
                fileExistsWarning(path);
            if (cfg->skipExistingFiles)
                continue;
        }
        written.Add(path);

        if (entry->IsDir())
        {
            makeDirsBelow(destDir, relative, entry->GetMode() & 07777, knownDirs);
            continue;
        }
        if (!zip.OpenEntry(*entry) || zip.GetLastError() == wxSTREAM_READ_ERROR)
        {
            reportError(withDetail(_("Can not read zip entry '") + name + _("'."), toolkitLog.take()));
            ++errorCount;
            return false;
        }
        const wxString parent = relative.BeforeLast('/');
        int fd = -1;
        if (makeDirsBelow(destDir, parent, 0777, knownDirs))
            fd = createOutputFile(path);
        if (fd < 0)
        {
            reportError(withDetail(_("Can not create file '") + path + _("'."), wxSysErrorMsgStr(errno)));
            ++errorCount;
            return false;
        }
        bool writeOk = true;
        do
        {
            zip.Read(buffer.data(), buffer.size());
            writeOk = writeAll(fd, buffer.data(), zip.LastRead());
        } while (writeOk && zip.IsOk());
        const int writeErrno = errno;
        if (::close(fd) != 0)
            writeOk = false;
        if (!writeOk)
        {
            reportError(withDetail(wxString::Format(_("Can not write file '%s'."), path), wxSysErrorMsgStr(writeErrno)));
            ++errorCount;
            return false;
        }
        if (zip.GetLastError() != wxSTREAM_EOF)
        {
            reportError(withDetail(_("Can not read zip entry '") + name + _("'."), toolkitLog.take()));
            ++errorCount;
            return false;
        }
    }
    // The entry list ends at the end of the archive, or early at damage.
    if (zip.GetLastError() != wxSTREAM_EOF)
    {
        reportError(withDetail(wxString::Format(_("The zip archive '%s' is damaged or truncated."), archive),
                               toolkitLog.take()));
        ++errorCount;
        return false;
    }
    return !refusedEntry;
}
