// libarchive unpacks gzip and lz4 data without checking what ends the stream
// (a gzip member's CRC-32 and length; an lz4 frame's content checksum, which
// a tar inside never reads up to), so a damaged .tar.gz or .tar.lz4 can
// unpack as if whole. This check reads the same file beside the extraction,
// on another thread, and tells whether the stream holds what its checksums say.
#ifndef QUARVEL_ENGINE_STREAMCHECK_H
#define QUARVEL_ENGINE_STREAMCHECK_H

#include <atomic>
#include <thread>

#include <wx/arrstr.h>
#include <wx/string.h>

class StreamCheck
{
public:
    enum Kind
    {
        Gzip,
        Lz4
    };
    StreamCheck() = default;
    StreamCheck(const StreamCheck&) = delete;
    StreamCheck& operator=(const StreamCheck&) = delete;
    ~StreamCheck() { stop(); }

    // Starts reading `sources`, joined, as one stream of that kind.
    void start(Kind kind, const wxArrayString& sources);
    // Waits for the check; an empty text when the stream passed (or no check ran).
    wxString problem();
    // Ends the check early (the extraction stopped).
    void stop();

private:
    void run(Kind kind, wxArrayString sources);

    std::thread worker;
    std::atomic<bool> stopRequested{false};
    wxString found;
};

#endif
