// The thread that deletes the volumes of a RAR set, or takes them out of the page cache, while the set is unpacked.
#ifndef QUARVEL_ENGINE_RARVOLUMECLEANER_H
#define QUARVEL_ENGINE_RARVOLUMECLEANER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "engine/rar/RarBackEnd.h"

// Deleting a volume waits for the file system to free its blocks and its
// pages in the page cache: some 25 ms for 64 MiB. A thread of its own does
// it while the unpacking goes on. A set that ends in one large entry can
// only go at its end, so its volumes leave the page cache as soon as both
// readers are past them, and deleting them then frees less.
class RarBackEnd::VolumeCleaner
{
public:
    VolumeCleaner() = default;
    ~VolumeCleaner();
    VolumeCleaner(const VolumeCleaner&) = delete;
    VolumeCleaner& operator=(const VolumeCleaner&) = delete;

    // Takes the volume out of the page cache, when there is time.
    void drop(const wxString& path) { add(path, wxString()); }
    // Deletes the volume; `shown` is its name in what settle() returns.
    void remove(const wxString& path, const wxString& shown) { add(path, shown); }
    // Waits for every deletion asked for; returns the volumes deleted, in order.
    wxArrayString settle();

private:
    struct Chore
    {
        wxString path;
        wxString shown;  // empty for a drop
    };

    void add(const wxString& path, const wxString& shown);
    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Chore> chores;
    size_t removalsWaiting = 0;
    wxArrayString removed;
    bool ending = false;
    std::thread thread;
};

#endif
