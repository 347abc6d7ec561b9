// The extraction engine: job events, the job driver and the archive back ends.
#ifndef QUARVEL_WXMORVANTA_H
#define QUARVEL_WXMORVANTA_H

#include <set>
#include <string>
#include <utility>

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "wxMorvantaCfg.h"

struct archive;

// Job events: progress, log lines and questions go to the window as UPDATE
// events; the worker ends each job with one COMPLETED; the window asks for
// cancellation with CANCEL.
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_COMPLETED, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_UPDATE, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_COMMAND_MYTHREAD_CANCEL, wxThreadEvent);

// The int of an UPDATE event: 0..100 is progress, these are the rest.
enum JobEventCode
{
    JOB_LOG_LINE = -1,
    JOB_ASK_OVERWRITE = -999,
    JOB_ASK_PASSWORD = -888
};

// How a file name places it in a multi-volume set.
struct VolumeName
{
    enum Kind
    {
        NotAVolume,   // an ordinary file, or a single archive
        FirstVolume,  // name.part1.rar, name.rar, name.001
        LaterVolume   // name.partN.rar (N > 1), name.rNN, name.NNN (after .001)
    };
    Kind kind = NotAVolume;
    wxString setKey;  // identical for every volume of one set

    static VolumeName classify(const wxString& path);
};

// Has the C library read the time zone once instead of looking at
// /etc/localtime for every local time it converts (three times per ZIP entry,
// in the toolkit's ZIP reader). Call first thing in main, before any thread starts.
void settleTimeZone();

class wxMorvanta : public wxEvtHandler
{
public:
    wxMorvanta(wxMorvantaCfg* cfg, wxEvtHandler* eventSink);
    ~wxMorvanta() override;

    void extractFiles(const wxArrayString& list, const wxString& dir, int lo, int hi);
    void unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi);

    bool unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written);
    bool unrarFile(const wxString& archive, const wxString& destDir, wxArrayString& written);
    bool un7zipFile(const wxString& archive, const wxString& destDir, wxArrayString& written);
    // The RAR library's callback for volume changes and passwords; userData is the engine.
    static int CallbackProc(unsigned int msg, long userData, long p1, long p2);

    static void getDirectoryName(const wxString& path, wxString* name);
    static void removeOverWrittenFromList(wxArrayString& list);
    static void removeOverWrittenFromList(wxArrayString& list, const wxArrayString& other);

    void fileExistsWarning(const wxString& path);
    bool verifySFV(const wxString& path);
    bool verifySFV(const wxArrayString& paths);

    bool beingCancelled();
    bool reportProgress(const wxString& text, int value);
    void reportError(const wxString& text);
    void OnThreadCancel(wxThreadEvent& event);

    int getErrorCount() const { return errorCount; }
    // The line that ends every job: "Done." or "Job cancelled!", and the errors counted.
    static wxString summaryLine(bool cancelled, int errors);

private:
    typedef bool (wxMorvanta::*BackEnd)(const wxString&, const wxString&, wxArrayString&);
    static BackEnd backEndFor(const wxString& path);
    bool sourceDeletionRuleHolds() const;
    void postUpdate(const wxString& text, int value);
    enum class Placement
    {
        Write,
        Skip,   // nothing to write (told when the name is unusable)
        Refuse  // must not be written (told and counted)
    };
    // Where an entry named `name` of `archive` (read from the file `reading`) goes below destDir;
    // `taken` tells whether anything (a link too) stands there already.
    Placement placeEntry(const wxString& name, const wxString& archive, const wxString& reading,
                         const wxString& destDir, wxString& relative, wxString& path, bool& taken);
    void refuseEntry(const wxString& name, const wxString& archive);
    // Asks about an existing file when the user wants that; true when it stays and the entry is skipped.
    bool keepExistingFile(const wxString& path);
    wxString askPassword(const wxString& archivePath);
    int onVolumeChange(const wxString& asked, bool libraryOpenedIt);
    int onPasswordNeeded(wchar_t* buffer, long size);
    // Runs the library's test over a whole set; false (reported) when it fails.
    bool setPassesTest(const wxString& archive);
    void reportVolumeInUse(const wxString& archive);
    void removeFinishedVolumes();
    void restorePrefixedVolumes();
    enum class StreamResult
    {
        Done,
        Failed,
        NotAStream  // no compressed stream either: the archive cannot be read at all
    };
    // A plain compressed file (notes.txt.gz) unpacks to its name without the last extension.
    StreamResult extractSingleStream(const wxString& archive, const wxString& destDir, wxArrayString& written);
    static const char* passphraseCallback(struct archive* reader, void* clientData);

    wxMorvantaCfg* cfg;
    wxString outputDir;
    wxEvtHandler* eventSink;
    wxString currentArchive;
    bool deleteSources;
    bool sfvPresent;
    bool keepSourcesWithoutSfv;
    wxMutex cancelLock;
    bool cancelled;
    int errorCount;
    int pass;
    bool archivePrefixed;
    // Set by a back end that passed an archive over without extracting it
    // (a later volume of a set, which is extracted through its first volume).
    bool archivePassedOver;
    // RAR run state: the archive as the caller named it (questions and
    // passwords use it, not the prefixed name), the last volume the library
    // asked for (a second request for the same one stops it), the volume it
    // reads now (named when an error is reported), and whether the password
    // was already asked for during this archive.
    wxString archiveAsListed;
    wxString lastAskedVolume;
    wxString volumeInUse;
    bool volumeMissing;
    bool passwordAsked;
    // Volumes the library has read past, still under their prefixed names.
    wxArrayString finishedVolumes;
    // libarchive: whether the passphrase callback already offered its password,
    // and the converted text it handed over, which must outlive the call.
    bool passphraseOffered;
    std::string passphrase;
    // Files that a passing SFV check of this job vouched for.
    std::set<wxString> sfvVerifiedFiles;
    // Directories already walked in this job (device, inode), so that a link
    // loop below a dropped directory ends instead of descending for ever.
    std::set<std::pair<unsigned long long, unsigned long long>> visitedDirectories;
};

#endif
