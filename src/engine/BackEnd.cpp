// Lines the back ends share.
#include "engine/BackEnd.h"

#include <wx/intl.h>

// Turns failure texts into single log lines, and appends what one report wrote and skipped to the
// end of another.
wxString withDetail(const wxString& line, const wxString& detail)
{
    if (detail.empty())
        return line;
    wxString joined = line;
    // One final full stop goes, so "Cannot open." with detail "disk full\nretry" gives "Cannot
    // open: disk full; retry".
    if (joined.EndsWith("."))
        joined.RemoveLast();
    wxString flat = detail;
    flat.Replace("\n", "; ");
    return joined + ": " + flat;
}

wxString libraryFailure(const wxString& archive, const wxString& entry, const wxString& what)
{
    const wxString line = _("Error when dealing with ") + archive + ": " + what;
    // The entry is added only when the text does not already name it in single quotes, as
    // crcErrorIn does.
    return entry.empty() || what.Contains("'" + entry + "'") ? line
                                                             : wxString::Format(_("%s (entry '%s')"), line, entry);
}

wxString crcErrorIn(const wxString& entry)
{
    return wxString::Format(_("CRC error in '%s'"), entry);
}

namespace
{
// The toolkit's string arrays copy where they could move: the strings are swapped over.
void appendMoved(wxArrayString& to, wxArrayString& from)
{
    for (wxString& item : from)
    {
        to.Add(wxString());
        to.Last().swap(item);
    }
    // What remains are the empty strings swapped in above.
    from.clear();
}
} // namespace

// The outcome, consumed, deleted and password fields of `part` are not carried over.
void ArchiveReport::takeWritten(ArchiveReport& part)
{
    written.takeAll(part.written);
    appendMoved(symlinksWritten, part.symlinksWritten);
    appendMoved(directoriesWritten, part.directoriesWritten);
    fileBytes += part.fileBytes;
    // Zeroed with the lists, so taking `part` again adds no bytes twice.
    part.fileBytes = 0;
    skipped.insert(skipped.end(), std::make_move_iterator(part.skipped.begin()),
                   std::make_move_iterator(part.skipped.end()));
    part.skipped.clear();
}
