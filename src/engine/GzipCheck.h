// libarchive unpacks gzip data without checking the CRC-32 and the length at
// the end of each member, so a damaged .tar.gz or .gz can unpack as if whole.
// This check reads the same gzip file beside the extraction, on another
// thread, and tells whether every member holds what its trailer says.
#ifndef QUARVEL_ENGINE_GZIPCHECK_H
#define QUARVEL_ENGINE_GZIPCHECK_H

#include <atomic>
#include <thread>

#include <wx/arrstr.h>
#include <wx/string.h>

class GzipCheck
{
public:
    GzipCheck() = default;
    GzipCheck(const GzipCheck&) = delete;
    GzipCheck& operator=(const GzipCheck&) = delete;
    ~GzipCheck() { stop(); }

    // Starts reading `sources`, joined, as one gzip file.
    void start(const wxArrayString& sources);
    // Waits for the check; an empty text when every member passed (or no check ran).
    wxString problem();
    // Ends the check early (the extraction stopped).
    void stop();

private:
    void run(wxArrayString sources);

    std::thread worker;
    std::atomic<bool> stopRequested{false};
    wxString found;
};

#endif
