// The SFV check before a level is unpacked.
#include "job/SfvGate.h"

#include <map>
#include <utility>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "engine/Volumes.h"

// Checks the files an SFV file lists and remembers the paths that passed, so that vouchedFor() can
// answer for them when their archives are unpacked. addSfvFilesBesideSets() comes first and adds
// SFV files to the list to be checked; verify() then loads and checks one of them, and hands a
// failure to tellFailures() for the log. The remembered paths and the checksum cache belong to the
// gate, so successive checks share them.
SfvGate::Verdict SfvGate::verify(const wxString& path)
{
    wxSFV sfv;
    const bool loaded = sfv.load(path);
    job.tell(_("Verify ") + path + _(" ... "));
    sfv.stopRequested = [this] { return job.cancelled(); };
    const bool ok = loaded && sfv.verify(checksums);
    // Asked before the result is looked at: a cancelled check must not be told or counted as a
    // failure.
    if (sfv.stopped)
        return Verdict::Stopped;
    // The verdict ends with a line break of its own: the log shows it as an empty line under it.
    for (const wxString& line : wxSplit(ok ? _("Done.\n") : _("Failed!\n"), '\n', '\0'))
        job.tell(line);
    if (!ok)
    {
        tellFailures(path, sfv);
        return Verdict::Failed;
    }
    // Reached only when the whole list passed, so one mismatch leaves none of its files vouched
    // for. vouchedFor() compares whole strings: another spelling of the same path is not found.
    for (const wxString& name : sfv.names)
        verified.insert(sfv.directory + name);
    return Verdict::Passed;
}

void SfvGate::tellFailures(const wxString& path, const wxSFV& sfv)
{
    // Why the list itself could not be loaded; the loop below tells what was wrong with single
    // files.
    switch (sfv.loadFailure)
    {
    case wxSFV::NoLoadFailure:
        break;
    case wxSFV::CannotRead:
        job.tell(wxString::Format(_("Can not read SFV file '%s'."), path));
        break;
    case wxSFV::NotAFile:
        job.tell(wxString::Format(_("SFV file '%s' is not read: it is not a regular file."), path));
        break;
    case wxSFV::TooLarge:
        job.tell(wxString::Format(_("SFV file '%s' is not read: it is larger than %d MiB."), path,
                                     static_cast<int>(wxSFV::LargestFile >> 20)));
        break;
    }
    for (const wxSFV::Failure& failure : sfv.failures)
    {
        switch (failure.problem)
        {
        case wxSFV::UnsafeName:
            job.tell(wxString::Format(_("%s: not checked, the name leads outside the SFV file's directory."), failure.name));
            break;
        case wxSFV::Missing:
            job.tell(wxString::Format(_("%s: file not found."), failure.name));
            break;
        case wxSFV::ReadFailed:
            job.tell(wxString::Format(_("%s: read error."), failure.name));
            break;
        case wxSFV::Mismatch:
            job.tell(wxString::Format(_("%s: CRC mismatch (expected '%s', computed %08X)."), failure.name,
                                         failure.expected, failure.computed));
            break;
        }
    }
}

void SfvGate::addSfvFilesBesideSets(const wxArrayString& files, wxArrayString& sfvFiles)
{
    // Each directory is read once: its SFV files with the names they list.
    std::map<wxString, std::vector<std::pair<wxString, wxArrayString>>> sfvsIn;
    for (const wxString& file : files)
    {
        // Single archives and later volumes are passed over; only a first volume brings in SFV
        // files.
        if (VolumeName::classify(file).kind != VolumeName::FirstVolume)
            continue;
        wxString dir, name, ext;
        wxFileName::SplitPath(file, &dir, &name, &ext);
        auto found = sfvsIn.find(dir);
        if (found == sfvsIn.end())
        {
            // Entered even when the directory can't be opened or has no SFV file, so the next set
            // in it doesn't list it again.
            found = sfvsIn.emplace(dir, std::vector<std::pair<wxString, wxArrayString>>()).first;
            wxDir listing(dir);
            wxString entry;
            for (bool more = listing.IsOpened() && listing.GetFirst(&entry, "*", wxDIR_FILES); more;
                 more = listing.GetNext(&entry))
            {
                // A FIFO or a huge file named .sfv does not load: it cannot stall the job here.
                const wxString sfvPath = dir + wxFILE_SEP_PATH + entry;
                wxSFV sfv;
                if (entry.Upper().EndsWith(".SFV") && sfv.load(sfvPath))
                    found->second.emplace_back(sfvPath, sfv.names);
            }
        }
        // SplitPath cut the name at its last dot: "set.part1" and "rar" become "set.part1.rar"
        // again, as an SFV file would list it.
        const wxString volume = ext.empty() ? name : name + "." + ext;
        // Names are compared without regard to case. The second lookup keeps an SFV file from
        // being added again when it was dropped too or covers several sets.
        for (const auto& sfv : found->second)
            if (sfv.second.Index(volume, false) != wxNOT_FOUND && sfvFiles.Index(sfv.first) == wxNOT_FOUND)
                sfvFiles.Add(sfv.first);
    }
}
