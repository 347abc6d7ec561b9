// Multi-volume sets: names, marks, and undoing the marks of a killed run.
#include "engine/Volumes.h"

#include <algorithm>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/regex.h>

namespace
{
// Places file names in multi-volume sets by their form alone, giving names of one set the same
// key. The directory search compares these keys, cutting the mark off first when marked names are
// wanted; listing, gap detection and restoring all build on it. The mark lives only in the file
// name on disk, so a later run can find and undo it from the own name of a volume in the set.
const char Mark[] = "xxx";

// The files in `path`'s directory of `path`'s set, under their own names or
// (`marked`) under their marked names.
wxArrayString setMembersBeside(const wxString& path, bool marked)
{
    const VolumeName volume = VolumeName::classify(path);
    wxArrayString found;
    // An ordinary file has an empty key, which would match every other ordinary file in the
    // directory.
    if (volume.kind == VolumeName::NotAVolume)
        return found;
    wxString dir;
    wxFileName::SplitPath(path, &dir, nullptr, nullptr, wxPATH_UNIX);
    wxDir listing(dir.empty() ? wxString(".") : dir);
    if (!listing.IsOpened())
        return found;
    const size_t markLength = marked ? sizeof Mark - 1 : 0;
    wxString name;
    for (bool more = listing.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more;
         more = listing.GetNext(&name))
        if ((!marked || name.StartsWith(Mark)) &&
            VolumeName::classify(dir + "/" + name.Mid(markLength)).setKey == volume.setKey)
            found.Add(dir + "/" + name);
    // The order is whatever the directory listing gave, not volume order.
    return found;
}
} // namespace

VolumeName VolumeName::classify(const wxString& path)
{
    // Leading zeros stay outside the second group, so part01 and part1 both yield "1", while
    // part10 yields "10".
    static const wxRegEx partN("^(.*)\\.part0*([0-9]+)$", wxRE_ADVANCED | wxRE_ICASE);

    wxString dir, name, ext;
    wxFileName::SplitPath(path, &dir, &name, &ext, wxPATH_UNIX);
    const wxString upper = ext.Upper();
    VolumeName volume;
    if (upper == "RAR")
    {
        if (partN.Matches(name))
        {
            // The suffix keeps naming schemes apart: a.part1.rar, a.rar and a.001 get three
            // different keys.
            volume.setKey = dir + "/" + partN.GetMatch(name, 1) + "\x01part";
            volume.kind = partN.GetMatch(name, 2) == "1" ? FirstVolume : LaterVolume;
        }
        else
        {
            volume.setKey = dir + "/" + name + "\x01old";
            volume.kind = FirstVolume;
        }
    }
    else if (upper.length() == 3 && upper[0] >= 'R' && upper[0] <= 'Z' && wxIsdigit(upper[1]) && wxIsdigit(upper[2]))
    {
        volume.setKey = dir + "/" + name + "\x01old";
        volume.kind = LaterVolume;
    }
    else if (upper.length() == 3 && wxIsdigit(upper[0]) && wxIsdigit(upper[1]) && wxIsdigit(upper[2]))
    {
        volume.setKey = dir + "/" + name + "\x01split";
        volume.kind = upper == "001" ? FirstVolume : LaterVolume;
    }
    return volume;
}

wxArrayString volumesOfSet(const wxString& path)
{
    return setMembersBeside(path, false);
}

wxArrayString piecesOfSplitSet(const wxString& first, wxString& missing)
{
    wxArrayString pieces;
    unsigned long last = 0;
    for (const wxString& piece : volumesOfSet(first))
    {
        unsigned long number = 0;
        // The highest number present sets how far to look: with 001 and 003 it is 3, so the loop
        // below returns 001 and reports 002 as missing.
        if (piece.AfterLast('.').ToULong(&number, 10))
            last = std::max(last, number);
    }
    const wxString stem = first.BeforeLast('.');
    for (unsigned long number = 1; number <= last; ++number)
    {
        const wxString piece = stem + wxString::Format(".%03lu", number);
        if (!wxFileExists(piece))
        {
            missing = piece;
            break;
        }
        pieces.Add(piece);
    }
    return pieces;
}

wxString markedPath(const wxString& path)
{
    wxString dir, name, ext;
    wxFileName::SplitPath(path, &dir, &name, &ext, wxPATH_UNIX);
    return dir + "/" + Mark + name + (ext.empty() ? "" : "." + ext);
}

wxString unmarkedPath(const wxString& marked)
{
    wxString dir, name, ext;
    wxFileName::SplitPath(marked, &dir, &name, &ext, wxPATH_UNIX);
    // Cuts three characters without checking for the mark, so the caller must pass a marked path.
    return dir + "/" + name.Mid(sizeof Mark - 1) + (ext.empty() ? "" : "." + ext);
}

bool isMarkedPath(const wxString& path)
{
    wxString name;
    wxFileName::SplitPath(path, nullptr, &name, nullptr, wxPATH_UNIX);
    // The name excludes its extension, so xxx.rar is not marked: nothing would remain of its own
    // name.
    return name.StartsWith(Mark) && name.length() > sizeof Mark - 1;
}


wxString markedVolumeOf(const wxString& path)
{
    const wxArrayString marked = setMembersBeside(path, true);
    return marked.empty() ? wxString() : marked[0];
}

wxArrayString restoreMarkedVolumes(const wxString& path)
{
    wxArrayString restored;
    for (const wxString& marked : setMembersBeside(path, true))
    {
        const wxString own = unmarkedPath(marked);
        // When both names exist, the marked file stays as it is and is not reported.
        if (!wxFileExists(own) && wxRenameFile(marked, own, false))
            restored.Add(own);
    }
    return restored;
}
