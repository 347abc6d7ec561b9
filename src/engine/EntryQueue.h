// The entries of one archive between their placing and their telling: placed
// and asked about in entry order on the job's thread, their files written on
// a pool of threads, and what became of each told in entry order.
#ifndef QUARVEL_ENGINE_ENTRYQUEUE_H
#define QUARVEL_ENGINE_ENTRYQUEUE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/BackEnd.h"
#include "engine/Placement.h"

// One entry on its way out: placed on the job's thread, written on a pool
// thread when it is a file, told once every entry before it is.
struct PendingEntry
{
    size_t index = 0;   // in the archive's order
    uint64_t size = 0;  // of its data as read: what a batch is weighed by
    EntryPlacer::Place place;
    ArchiveReport part;                            // what became of it: written, links, skipped
    std::vector<std::pair<wxString, bool>> lines;  // to tell; true: counted as a failure
    EntryResult result = EntryResult::Done;        // Failed and Cancelled stop the archive here
    bool handedOn = false;                         // a file for the pool
    bool finished = false;                         // once handed on, under the queue's lock
};

// Writes the file entries handed to one thread, each with a reader of its own.
class EntryWriter
{
public:
    virtual ~EntryWriter() = default;
    // Writes the file `entry` at its place, telling into its lines and part;
    // Failed or Cancelled in its result stop the archive there. Runs on any
    // thread: touches only `entry`, its own reader and the job's Cancel and
    // progress. `stopping` says when to give up (a Cancel, or a failure before it).
    virtual void write(PendingEntry& entry, const std::function<bool()>& stopping) = 0;
    // Called on its pool thread as the thread starts, before any entry comes.
    virtual void begin() {}
};

// To the placing code the queue is the job: lines wait for their turn, and a
// question waits until every entry before it is told.
class EntryQueue : public JobServices
{
public:
    // `threads` writers (none beside the job's thread when 1), each made by
    // `openWriter` on this thread; nullptr when it cannot be made. `own`
    // writes on the job's thread when the pool has no thread.
    // Small entries go to a thread together, up to `batchBytes` of data, so
    // that handing them on costs less than writing them.
    EntryQueue(JobServices& job, ArchiveReport& report, EntryWriter& own, unsigned threads,
               const std::function<std::unique_ptr<EntryWriter>()>& openWriter, uint64_t batchBytes = 256 << 10);
    ~EntryQueue() override;
    EntryQueue(const EntryQueue&) = delete;
    EntryQueue& operator=(const EntryQueue&) = delete;

    PendingEntry& open(size_t index, uint64_t size);
    // The entry in hand is a file to write, now or on a thread.
    void handOn(PendingEntry& pending);
    // The job's thread is done with the entry in hand.
    void finishHere(PendingEntry& pending);
    // Tells the entries that are finished, in order; waits for room when the window is full.
    void tellFinished();
    // Waits until every entry handed on is written, and tells all but the one in hand.
    void drain();
    // A file on its way to `relative` (or to a directory on its way), named so
    // in any case, is still being written.
    bool writing(const wxString& relative) const;
    // The first entry after which nothing more is to be done (a failure or a cancel).
    size_t stopsAfter() const { return stopAfter.load(); }
    // Failed or Cancelled: what the entry that stopped the archive came to; Done when none did.
    EntryResult stoppedBy() const { return stopResult; }

    void tell(const wxString& line) override { current->lines.emplace_back(line, false); }
    void fail(const wxString& line) override { current->lines.emplace_back(line, true); }
    bool keepExisting(const wxString& path, const EntryFacts& incoming) override;
    bool password(const wxString& archive, bool mayAsk, wxString& password) override
    {
        return job.password(archive, mayAsk, password);
    }
    bool isPendingSource(const wxString& path) override { return job.isPendingSource(path); }
    void enterDirectory(const wxString& dir) override { job.enterDirectory(dir); }
    bool cancelled() override { return job.cancelled(); }
    void progress(const wxString& entry, uint64_t done, uint64_t total) override { job.progress(entry, done, total); }

private:
    void work(std::unique_ptr<EntryWriter> writer);
    void write(PendingEntry& pending, EntryWriter& writer);
    void flush();
    void stopAfterEntry(size_t index);
    void tellFront(size_t count);

    JobServices& job;
    ArchiveReport& report;
    EntryWriter& own;
    std::deque<PendingEntry> pending;  // placed and not yet told, in entry order
    PendingEntry* current = nullptr;
    std::unordered_set<std::wstring> paths;  // relative paths of files handed on and not yet told, in lower case
    const uint64_t batchBytes;
    const size_t batchEntries;
    std::vector<PendingEntry*> gathering;
    uint64_t gatheredBytes = 0;
    std::atomic<size_t> stopAfter;
    EntryResult stopResult = EntryResult::Done;  // of the first entry told with Failed or Cancelled

    std::vector<std::thread> workers;
    size_t maxBatches = 0;
    std::mutex lock;
    std::condition_variable workToDo;  // a batch came, or the pool closes
    std::condition_variable workDone;  // a batch was taken or finished
    std::deque<std::vector<PendingEntry*>> batches;
    size_t unfinished = 0;  // entries handed to the pool and not finished
    bool closing = false;
};

#endif
