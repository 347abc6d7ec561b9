// Deleting a RAR set volume by volume as it is read: the volumes' marked names, and the thread that deletes them.
#include "engine/rar/RarVolumeCleaner.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/intl.h>

#include "engine/SafeWrite.h"
#include "engine/Volumes.h"
#include "engine/rar/RarSetTest.h"
#include "engine/rar/rarChild.h"

RarBackEnd::VolumeCleaner::~VolumeCleaner()
{
    settle();
    {
        std::lock_guard<std::mutex> hold(lock);
        ending = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

wxArrayString RarBackEnd::VolumeCleaner::settle()
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return removalsWaiting == 0; });
    wxArrayString done;
    done.swap(removed);
    return done;
}

void RarBackEnd::VolumeCleaner::add(const wxString& path, const wxString& shown)
{
    std::unique_lock<std::mutex> hold(lock);
    if (!thread.joinable())
    {
        try
        {
            thread = std::thread([this] { run(); });
        }
        catch (const std::system_error&)
        {
            // Without a thread, a deletion is done here, and a drop left to it.
            hold.unlock();
            if (!shown.empty() && removeFile(path))
            {
                hold.lock();
                removed.Add(shown);
            }
            return;
        }
    }
    chores.push_back(Chore{path, shown});
    removalsWaiting += shown.empty() ? 0 : 1;
    changed.notify_all();
}

void RarBackEnd::VolumeCleaner::run()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        changed.wait(hold, [this] { return ending || !chores.empty(); });
        if (chores.empty())
            return;
        const Chore chore = std::move(chores.front());
        chores.pop_front();
        hold.unlock();
        if (!chore.shown.empty())
        {
            const bool gone = removeFile(chore.path);
            hold.lock();
            if (gone)
                removed.Add(chore.shown);
            --removalsWaiting;
            changed.notify_all();
            continue;
        }
        // Never blocks on what may have been put in the volume's place.
        const int fd = ::open(chore.path.fn_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
        {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        hold.lock();
    }
}

void RarBackEnd::markForDeletion(RarChild& rar, RAROpenArchiveDataEx& data, bool isVolume, const ArchiveTask& task)
{
    // A set is deleted volume by volume only when it is known to be whole and
    // sound: checked by a passing SFV file, or else by the library's test of
    // the whole set, which runs beside the unpacking. No volume goes before it passed.
    const bool needsTest = isVolume && !task.vouchedFor;
    // A file already under a marked name is someone's: the set is kept rather than write over it.
    const wxString markedAlready = markedVolumeOf(archive);
    if (!markedAlready.empty())
    {
        job.tell(wxString::Format(_("The set '%s' is deleted only after it is unpacked: a file named '%s' exists already."),
                                  archive, markedAlready));
        if (needsTest)
            startTest(archive);
        return;
    }
    rar.close();
    if (!wxRenameFile(archive, markedPath(archive), false))
        job.tell(wxString::Format(_("Can not rename '%s' for deletion; it is kept."), archive));
    else
    {
        marked = true;
        currentArchive = markedPath(archive);
        markedVolumes.Add(currentArchive);
    }
    if (!open(rar, currentArchive, data))
    {
        restoreMarkedVolumes();
        openFailure(rar, data.OpenResult);
        rar.close();
        return;
    }
    // Both readers open the set by the same name, so that each finds the volumes the other renamed.
    if (needsTest)
        startTest(currentArchive);
}

bool RarBackEnd::bringUnderMark(const wxString& asked)
{
    std::lock_guard<std::mutex> hold(marksLock);
    if (markedVolumes.Index(asked) != wxNOT_FOUND)
        return true;  // the other reader came first
    // Nothing is renamed over a file.
    if (!wxRenameFile(unmarkedPath(asked), asked, false))
        return false;
    markedVolumes.Add(asked);
    return true;
}

void RarBackEnd::removeFinishedVolumes()
{
    // Once an entry is not out, the volumes holding it stay, and so does the
    // rest of the set; none goes before the set passed its test.
    if (report.firstEntryNotOut() || (test && !test->passed()))
        return;
    if (!finishedVolumes.IsEmpty() && !cleaner)
        cleaner = std::make_unique<VolumeCleaner>();
    for (const wxString& volume : finishedVolumes)
        cleaner->remove(volume, unmarkedPath(volume));
    finishedVolumes.clear();
}

void RarBackEnd::settleRemovals()
{
    if (cleaner)
        for (const wxString& volume : cleaner->settle())
            report.deleted.Add(volume);
}

void RarBackEnd::dropPassedVolumes()
{
    // The test reads the same volumes: what it has still to read stays cached.
    const size_t passedByBoth = test ? std::min(passedVolumes.size(), test->volumesPassed()) : passedVolumes.size();
    if (passedByBoth <= volumesDropped)
        return;
    if (!cleaner)
        cleaner = std::make_unique<VolumeCleaner>();
    for (; volumesDropped < passedByBoth; ++volumesDropped)
        cleaner->drop(passedVolumes[volumesDropped]);
}

void RarBackEnd::restoreMarkedVolumes()
{
    // Called once the test is over: no reader renames anything any more.
    settleRemovals();
    for (const wxString& volume : markedVolumes)
        if (wxFileExists(volume))
            wxRenameFile(volume, unmarkedPath(volume), false);
    markedVolumes.clear();
    finishedVolumes.clear();
}

bool RarBackEnd::finish(bool ok)
{
    bool stopped = false;
    const bool setMayGo = awaitTest(ok, stopped);
    const bool refused = report.hasRefusedEntries();
    if (ok && marked && setMayGo && !report.firstEntryNotOut())
    {
        removeFinishedVolumes();
        settleRemovals();  // the deleted volumes are told in order
        if (removeFile(currentArchive))
            report.deleted.Add(unmarkedPath(currentArchive));
        else
        {
            job.fail(wxString::Format(_("The archive '%s' disappeared while it was unpacked."), archive));
            ok = false;
        }
    }
    // Whatever did not go gets its own name back, a volume only the test reached too.
    restoreMarkedVolumes();
    // Cancelled while the test was still running: not all of the job's work is done.
    ok = ok && !stopped;
    if (ok)
        report.outcome = refused ? ArchiveOutcome::Failed : ArchiveOutcome::Extracted;
    return ok;
}
