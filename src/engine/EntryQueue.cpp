// The entries of one archive between their placing and their telling.
//
// The job's thread places each entry, makes its directories, asks the
// questions and writes directories and links. File entries go, in batches,
// to a pool of threads that write them. What became of each entry waits
// until every entry before it is told: the log and the report keep the
// archive's order, whatever finishes first.
#include "engine/EntryQueue.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <system_error>

namespace
{
// Entries placed and not yet told: bounds memory whatever the archive holds.
const size_t WindowEntries = 4096;
const size_t NoIndex = SIZE_MAX;

// A path in lower case: a file system that ignores case takes two names that
// differ only in case for one file.
std::wstring pathKey(const wxString& relative)
{
    std::wstring key = relative.ToStdWstring();
    for (wchar_t& c : key)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return key;
}
} // namespace

EntryQueue::EntryQueue(JobServices& job, ArchiveReport& report, EntryWriter& own, unsigned threads,
                       const std::function<std::unique_ptr<EntryWriter>()>& openWriter, uint64_t batchBytes)
    : job(job), report(report), own(own), batchBytes(batchBytes),
      // 64 entries to 256 KiB; never so many that a batch fills the window alone.
      batchEntries(std::min<uint64_t>(WindowEntries / 2, 64 * std::max<uint64_t>(1, batchBytes >> 18))),
      stopAfter(NoIndex)
{
    // Writers are made here: a path's conversion to bytes is no thing to share between threads.
    for (unsigned i = 0; threads > 1 && i < threads; ++i)
    {
        std::unique_ptr<EntryWriter> writer = openWriter();
        if (!writer)
            break;
        try
        {
            workers.emplace_back(&EntryQueue::work, this, std::move(writer));
        }
        catch (const std::system_error&)
        {
            break;  // as many as the system gives; none is fine too
        }
    }
    maxBatches = 2 * workers.size();
}

EntryQueue::~EntryQueue()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        closing = true;
    }
    workToDo.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

PendingEntry& EntryQueue::open(size_t index, uint64_t size)
{
    if (pending.size() >= WindowEntries)
    {
        // The oldest entry holds up the telling: the rest wait for it.
        flush();
        std::unique_lock<std::mutex> hold(lock);
        workDone.wait(hold, [this] { return pending.front().finished; });
        hold.unlock();
        tellFinished();
    }
    pending.emplace_back();
    current = &pending.back();
    current->index = index;
    current->size = size;
    return *current;
}

void EntryQueue::handOn(PendingEntry& entry)
{
    entry.handedOn = true;
    paths.insert(pathKey(entry.place.relative));
    if (workers.empty())
    {
        write(entry, own);
        finishHere(entry);
        return;
    }
    if (entry.size >= batchBytes)
        flush();  // a large entry goes on its own
    gathering.push_back(&entry);
    gatheredBytes += entry.size;
    if (gathering.size() >= batchEntries || gatheredBytes >= batchBytes)
        flush();
}

void EntryQueue::finishHere(PendingEntry& entry)
{
    if (entry.result == EntryResult::Failed || entry.result == EntryResult::Cancelled)
        stopAfterEntry(entry.index);
    entry.finished = true;  // not shared with the pool
}

void EntryQueue::flush()
{
    if (gathering.empty())
        return;
    std::unique_lock<std::mutex> hold(lock);
    workDone.wait(hold, [this] { return batches.size() < maxBatches; });
    unfinished += gathering.size();
    batches.push_back(std::move(gathering));
    hold.unlock();
    workToDo.notify_one();
    gathering.clear();
    gatheredBytes = 0;
}

void EntryQueue::stopAfterEntry(size_t index)
{
    size_t now = stopAfter.load();
    while (index < now && !stopAfter.compare_exchange_weak(now, index))
    {
    }
}

void EntryQueue::write(PendingEntry& entry, EntryWriter& writer)
{
    // After a failure or a cancel the entries behind it are not written.
    const std::function<bool()> stopping = [&] { return entry.index > stopAfter.load() || job.cancelled(); };
    if (stopping())
        entry.result = EntryResult::Cancelled;
    else
        writer.write(entry, stopping);
}

void EntryQueue::work(std::unique_ptr<EntryWriter> writer)
{
    writer->begin();
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        workToDo.wait(hold, [this] { return closing || !batches.empty(); });
        if (batches.empty())
            return;
        std::vector<PendingEntry*> batch = std::move(batches.front());
        batches.pop_front();
        hold.unlock();
        workDone.notify_all();
        for (PendingEntry* entry : batch)
        {
            write(*entry, *writer);
            if (entry->result == EntryResult::Failed || entry->result == EntryResult::Cancelled)
                stopAfterEntry(entry->index);
        }
        hold.lock();
        for (PendingEntry* entry : batch)
            entry->finished = true;
        unfinished -= batch.size();
        workDone.notify_all();
    }
}

void EntryQueue::tellFinished()
{
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        while (count < pending.size() && pending[count].finished)
            ++count;
    }
    tellFront(count);
}

void EntryQueue::tellFront(size_t count)
{
    for (; count > 0; --count)
    {
        PendingEntry& entry = pending.front();
        // After the entry that stopped the archive nothing more is told; what
        // was written all the same is reported.
        const bool stopped = stopResult != EntryResult::Done;
        if (!stopped)
            for (const auto& [line, counted] : entry.lines)
                counted ? job.fail(line) : job.tell(line);
        report.takeWritten(entry.part);
        if (entry.handedOn)
            paths.erase(pathKey(entry.place.relative));
        if (!stopped && (entry.result == EntryResult::Failed || entry.result == EntryResult::Cancelled))
            stopResult = entry.result;
        if (current == &entry)
            current = nullptr;
        pending.pop_front();
    }
}

void EntryQueue::drain()
{
    flush();
    std::unique_lock<std::mutex> hold(lock);
    workDone.wait(hold, [this] { return unfinished == 0; });
    hold.unlock();
    tellFinished();
}

bool EntryQueue::writing(const wxString& relative) const
{
    if (paths.empty())
        return false;
    const std::wstring key = pathKey(relative);
    for (size_t slash = key.find('/'); slash != std::wstring::npos; slash = key.find('/', slash + 1))
        if (paths.count(key.substr(0, slash)))
            return true;
    return paths.count(key) > 0;
}

bool EntryQueue::keepExisting(const wxString& path, const EntryFacts& incoming)
{
    // The question comes after everything told of the entries before it, and
    // after what was said of this one so far.
    drain();
    if (stopResult != EntryResult::Done)
        return true;  // the archive stopped before this entry: nothing more is asked or written
    PendingEntry& asking = *current;
    for (const auto& [line, counted] : asking.lines)
        counted ? job.fail(line) : job.tell(line);
    asking.lines.clear();
    return job.keepExisting(path, incoming);
}
