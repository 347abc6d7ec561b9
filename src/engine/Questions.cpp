// The questions a job asks, and how their facts read.
#include "engine/Questions.h"

#include <sys/stat.h>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/numformatter.h>

OverwriteQuestion::OverwriteQuestion(const wxString& path, const wxString& destination, const EntryFacts& incoming)
    : path(path), relative(path), incoming(incoming)
{
    if (!destination.empty() && path.StartsWith(destination))
        relative = path.Mid(destination.length());
    struct stat st;
    if (::lstat(path.fn_str(), &st) == 0)
    {
        existing.size = st.st_size;
        existing.modified = st.st_mtime;
    }
}

wxString describeSize(int64_t size)
{
    if (size < 0)
        return _("unknown");
    const wxString bytes = wxString::Format(wxPLURAL("%s byte", "%s bytes", size),
                                            wxNumberFormatter::ToString(static_cast<wxLongLong_t>(size)));
    if (size < 1024)
        return bytes;
    // In the units of the job's summary and status (KiB, MiB, GiB), which are what the size is counted in.
    return wxFileName::GetHumanReadableSize(wxULongLong(static_cast<wxULongLong_t>(size)), wxEmptyString, 1,
                                            wxSIZE_CONV_IEC) +
           " (" + bytes + ")";
}

wxString describeTime(time_t when)
{
    if (when < 0)
        return _("unknown");
    return wxDateTime(when).Format("%Y-%m-%d %H:%M:%S");
}
