// The passwords a session was given, by archive name, offered again to the
// archives of that name (the volumes of a set share it) until one is refused.
#ifndef QUARVEL_JOB_PASSWORDBOOK_H
#define QUARVEL_JOB_PASSWORDBOOK_H

#include <map>
#include <mutex>

#include <wx/string.h>

class PasswordBook
{
public:
    // Empty when none is known.
    wxString find(const wxString& archivePath) const;
    void remember(const wxString& archivePath, const wxString& password);
    // A refused password is not offered again.
    void forget(const wxString& archivePath);
    void clear();
    bool empty() const;

private:
    // A session's jobs follow one another, but a window may read it while its job runs.
    mutable std::mutex lock;
    std::map<wxString, wxString> passwords;
};

#endif
