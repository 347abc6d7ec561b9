// The passwords a session was given, by archive name.
#include "job/PasswordBook.h"

#include <wx/filename.h>

namespace
{
// The name without its last extension: film.rar and film.r01 share a password.
wxString passwordKey(const wxString& archivePath)
{
    wxString name;
    wxFileName::SplitPath(archivePath, nullptr, &name, nullptr, wxPATH_UNIX);
    return name;
}
} // namespace

wxString PasswordBook::find(const wxString& archivePath) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto it = passwords.find(passwordKey(archivePath));
    return it == passwords.end() ? wxString() : it->second;
}

void PasswordBook::remember(const wxString& archivePath, const wxString& password)
{
    std::lock_guard<std::mutex> guard(lock);
    passwords[passwordKey(archivePath)] = password;
}

void PasswordBook::forget(const wxString& archivePath)
{
    std::lock_guard<std::mutex> guard(lock);
    passwords.erase(passwordKey(archivePath));
}

void PasswordBook::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    passwords.clear();
}

bool PasswordBook::empty() const
{
    std::lock_guard<std::mutex> guard(lock);
    return passwords.empty();
}
