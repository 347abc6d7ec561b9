// The SFV check a level passes before it is unpacked, and the files a
// passing check vouched for (a set they cover needs no test before deleting).
#ifndef QUARVEL_JOB_SFVGATE_H
#define QUARVEL_JOB_SFVGATE_H

#include <set>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "engine/BackEnd.h"
#include "sfv/wxSFV.h"

class SfvGate
{
public:
    // Its lines go to the job's log; it stops when the job is cancelled.
    explicit SfvGate(JobServices& job) : job(job) {}

    enum class Verdict
    {
        Passed,
        Failed,  // told on the log, line by line
        Stopped  // the job was cancelled: nothing was found wrong
    };
    Verdict verify(const wxString& sfvPath);
    // An SFV file beside a first volume dropped on its own checks that set, as when its folder is dropped.
    void addSfvFilesBesideSets(const wxArrayString& files, wxArrayString& sfvFiles);
    bool vouchedFor(const wxString& path) const { return verified.count(path) > 0; }

private:
    void tellFailures(const wxString& path, const wxSFV& sfv);

    JobServices& job;
    std::set<wxString> verified;
    // Every file a check of this job read, with its CRC-32: read once however often it is listed.
    wxSFV::ChecksumCache checksums;
};

#endif
