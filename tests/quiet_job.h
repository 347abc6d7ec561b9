// A job for tests that drive the engine's parts directly: it asks nothing and is never cancelled.
#ifndef QUARVEL_TESTS_QUIET_JOB_H
#define QUARVEL_TESTS_QUIET_JOB_H

#include <cstdint>

#include <wx/string.h>

#include "engine/BackEnd.h"

class QuietJob : public JobServices
{
public:
    void tell(const wxString&) override {}
    void fail(const wxString&) override {}
    bool keepExisting(const wxString&, const EntryFacts&) override { return true; }
    bool password(const wxString&, bool, wxString&) override { return false; }
    bool isPendingSource(const wxString&) override { return false; }
    void enterDirectory(const wxString&) override {}
    bool cancelled() override { return false; }
    void progress(const wxString&, uint64_t, uint64_t) override {}
};

#endif
