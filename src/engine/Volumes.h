// Multi-volume sets: which set a file name belongs to, the mark a set gets
// while it is deleted volume by volume, and undoing that mark after a killed run.
#ifndef QUARVEL_ENGINE_VOLUMES_H
#define QUARVEL_ENGINE_VOLUMES_H

#include <wx/arrstr.h>
#include <wx/string.h>

// How a file name places it in a multi-volume set.
struct VolumeName
{
    enum Kind
    {
        NotAVolume,   // an ordinary file, or a single archive
        FirstVolume,  // name.part1.rar, name.rar, name.001
        LaterVolume   // name.partN.rar (N > 1), name.rNN, name.NNN (after .001)
    };
    Kind kind = NotAVolume;
    wxString setKey;  // identical for every volume of one set

    static VolumeName classify(const wxString& path);
};

// Whether `path`'s name puts it in a multi-volume set (as its first volume or a later one).
inline bool isVolumeName(const wxString& path)
{
    return VolumeName::classify(path).kind != VolumeName::NotAVolume;
}

// The files in `path`'s directory whose names put them in the same set as `path`.
wxArrayString volumesOfSet(const wxString& path);

// The pieces of a set split by byte count (name.001, name.002, ...) in order,
// from `first` up to the last piece present; `missing` names a gap before it.
wxArrayString piecesOfSplitSet(const wxString& first, wxString& missing);

// The name a volume carries while its set is deleted as it goes: "xxx" before its file name.
wxString markedPath(const wxString& path);
wxString unmarkedPath(const wxString& marked);
bool isMarkedPath(const wxString& path);
// A file in `path`'s directory that carries the mark of `path`'s set already, or empty.
wxString markedVolumeOf(const wxString& path);
// Gives volumes of `path`'s set that a killed run left under their marked
// names their own names back (never over an existing file); returns the
// names restored.
wxArrayString restoreMarkedVolumes(const wxString& path);

#endif
