// The library's test of a whole RAR set, run beside its unpacking before the set may be deleted.
#ifndef QUARVEL_ENGINE_RARSETTEST_H
#define QUARVEL_ENGINE_RARSETTEST_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "engine/rar/RarBackEnd.h"
#include "engine/rar/RarStoredFiles.h"

// The library's test of a whole set, in a helper process of its own, driven
// from a thread of its own while the set is unpacked: the page cache serves
// both reads, and two cores do the work. Stored files it checks itself. It reaches the job only to ask
// whether it was cancelled; what it has to say waits for the unpacking's
// thread, and its password is the one the unpacking was given.
class RarBackEnd::SetTest
{
public:
    enum class Verdict
    {
        Running,
        Passed,
        Failed,
        Stopped  // cancelled: it says nothing of the set
    };

    SetTest(RarBackEnd& owner, const wxString& path) : owner(owner), path(path) {}
    ~SetTest();
    SetTest(const SetTest&) = delete;
    SetTest& operator=(const SetTest&) = delete;

    // False when no thread could be started.
    bool start();

    bool passed() const { return verdict == Verdict::Passed; }

    // How many volumes the test has read past: all once it passed, none once it failed.
    size_t volumesPassed() const;

    // What the unpacking was given when the library asked it.
    void answerPassword(bool given, const wxString& password);

    using PasswordQuestion = std::function<bool(wxString&)>;

    // Waits for the verdict. A password the test needs and the unpacking never
    // did is asked here, on the unpacking's thread, like every question;
    // without `askPassword` such a test is stopped instead.
    Verdict await(const PasswordQuestion& askPassword);

    // Ends the test at once; its verdict is then Stopped.
    void stop();

    // What the test would have told, once it is over.
    const std::vector<wxString>& lines() const { return told; }

private:
    friend class RarBackEnd;  // its callback reaches onVolumeChange and onPasswordNeeded

    enum class PasswordState
    {
        Unknown,
        Given,
        Declined
    };

    bool stopping() { return stopRequested || owner.job.cancelled(); }
    void run();
    // Tests the entry in hand. A stored file's parts are checked here, each
    // against its CRC, while the library passes over them, as the unpacking
    // copies them; anything else is tested by the library.
    int testEntry(RarChild& rar, const RARHeaderDataEx& header);
    int onVolumeChange(const wxString& asked, bool libraryOpenedIt);
    int onPasswordNeeded(wchar_t* buffer, long size);

    RarBackEnd& owner;
    const wxString path;  // the first volume, by its marked name when the set is marked
    std::thread thread;
    std::atomic<Verdict> verdict{Verdict::Running};
    std::atomic<bool> stopRequested{false};
    // The test's own, until it is over.
    wxString volumeInUse;
    wxString lastAskedVolume;
    bool volumeMissing = false;
    std::vector<wxString> told;
    wxString lastOpened = path;
    std::atomic<size_t> openedPast{0};  // read by the unpacking's thread
    // Stored files checked here: where they lie, and the file in hand so far.
    RarStoredParts stored;
    std::vector<char> buffer;
    bool inStoredFile = false;
    StoredFileCheck check;
    // Between the two threads.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool wantsPassword = false;
    PasswordState passwordState = PasswordState::Unknown;
    wxString password;
};

#endif
