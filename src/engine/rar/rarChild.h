// The UnRAR library, run in a helper process (quarvel-unrar) one archive at a
// time: an archive that crashes the library ends that process, and the engine
// reports it as a failed archive instead of ending with it.
#ifndef QUARVEL_RARCHILD_H
#define QUARVEL_RARCHILD_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <wx/string.h>

#include <unrar/dll.hpp>

namespace rarchannel
{
enum class Kind : uint32_t;
class Reader;
class Writer;
struct StoredEntry;
}

class RarChild
{
public:
    // `cancelled` is asked while the helper works: once it says so, the helper
    // is ended at once, and every call fails quietly (failure() stays empty).
    explicit RarChild(std::function<bool()> cancelled = nullptr) : cancelled(std::move(cancelled)) {}
    ~RarChild() { close(); }
    RarChild(const RarChild&) = delete;
    RarChild& operator=(const RarChild&) = delete;

    // RAROpenArchiveEx in a fresh helper: opens data.ArcNameW with data.OpenMode
    // and sets data.OpenResult and data.Flags. The library's volume and password
    // questions reach data.Callback with data.UserData, in this process.
    // False when no archive is open afterwards.
    bool open(RAROpenArchiveDataEx& data);
    bool isOpen() const { return socket >= 0; }
    // RARReadHeaderEx and RARProcessFileW; ERAR_UNKNOWN once the helper is gone.
    int readHeader(RARHeaderDataEx& header);
    // destName, when given, is the entry's whole new path (destPath is then not used).
    int process(int operation, const wchar_t* destPath, const wchar_t* destName = nullptr);
    // Passes over `count` entries in one turn (RAR_SKIP on each, and the header after it).
    int skip(uint32_t count);
    // Passes over, in one turn, the entry whose header was read last (read
    // first when none is in hand) and each one after it, as long as its header
    // agrees with the next of `expected` (LongestPassOver at most); without
    // waiting for it: passedOver() then takes the answer. Nothing else is asked
    // in between.
    bool beginPassOver(const std::vector<rarchannel::StoredEntry>& expected);
    // How many entries were passed over, and the result of the last pass as
    // process() gives it; their headers then come from nextPassed() in order,
    // and the one after them from readHeader().
    int passedOver(size_t& passed);
    // The header of the next entry passed over; false when none is left.
    bool nextPassed(RARHeaderDataEx& header);
    // RAR_SKIP without waiting for it: the helper passes over the entry while
    // this process works on; skipped() then gives the result as process()
    // would. Nothing else is asked in between.
    bool beginSkip();
    int skipped();
    // From another thread: ends a wait for the helper at once, which then
    // fails as after a Cancel (the helper is ended when `cancelled` says so).
    void interrupt();
    // RARCloseArchive: ends the helper.
    void close();
    // Both sides of the open archive wait for each other asleep: where several
    // helpers share the processors, polling for a reply takes one from them.
    void neverSpin();
    // Told, while an entry is processed, how many of its bytes are unpacked so far.
    void setUnpackedListener(std::function<void(uint64_t)> listener) { onUnpacked = std::move(listener); }
    // Why the helper stopped before it was closed, or empty.
    const wxString& failure() const { return stopped; }

    // Where the helper program is: beside the running program, where it is installed
    // relative to it, or in the build tree; empty when it is nowhere.
    static std::string helperPath();

private:
    bool start();
    // Waits for the reply of kind `expected`, answering the library's questions meanwhile.
    bool awaitReply(rarchannel::Kind expected, std::vector<char>& payload);
    // Sends `request` and takes the Processed reply apart: the result, and the next header kept for readHeader.
    int processedReply(rarchannel::Writer& request, rarchannel::Kind kind);
    bool sendProcessRequest(rarchannel::Writer& request, rarchannel::Kind kind);
    int takeProcessedReply();
    // The result and the next header of a Processed reply, or the end of a PassedOver one, from `at` in `payload`.
    int takeProcessed(const std::vector<char>& payload, size_t at);
    // Takes a header reply apart into `header`, keeping its link-target buffer.
    int takeHeader(rarchannel::Reader& reply, RARHeaderDataEx& header);
    // The same for a payload that holds one header and nothing else.
    int takeWholeHeader(const std::vector<char>& payload, RARHeaderDataEx& header);
    // Closes the socket and waits for the helper to end; returns its wait status.
    int endHelper();
    void lost();

    std::function<bool()> cancelled;
    std::function<void(uint64_t)> onUnpacked;
    pid_t child = -1;
    int socket = -1;
    std::mutex socketLock;  // interrupt() comes from another thread
    UNRARCALLBACK callback = nullptr;
    LPARAM userData = 0;
    wxString stopped;
    bool spins = true;
    // The next header, read by the helper along with the last processed entry.
    std::vector<char> waitingHeader;
    // The headers of the entries passed over in the last PassOver, and where the next one starts.
    std::vector<char> passedHeaders;
    size_t passedAt = 0;
};

#endif
