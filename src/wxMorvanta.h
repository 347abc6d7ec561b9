// The extraction engine: job events, the job driver and the archive back ends.
#ifndef QUARVEL_WXMORVANTA_H
#define QUARVEL_WXMORVANTA_H

#include <set>
#include <utility>

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "wxMorvantaCfg.h"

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

class wxMorvanta : public wxEvtHandler
{
public:
    wxMorvanta(wxMorvantaCfg* cfg, wxEvtHandler* eventSink);
    ~wxMorvanta() override;

    void extractFiles(const wxArrayString& list, const wxString& dir, int lo, int hi);
    void unpackFiles(const wxArrayString& files, const wxString& dir, int lo, int hi);

    bool unzipFile(const wxString& archive, const wxString& destDir, wxArrayString& written);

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

private:
    typedef bool (wxMorvanta::*BackEnd)(const wxString&, const wxString&, wxArrayString&);
    static BackEnd backEndFor(const wxString& path);
    bool sourceDeletionRuleHolds() const;
    void postUpdate(const wxString& text, int value);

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
    // Directories already walked in this job (device, inode), so that a link
    // loop below a dropped directory ends instead of descending for ever.
    std::set<std::pair<unsigned long long, unsigned long long>> visitedDirectories;
};

#endif
