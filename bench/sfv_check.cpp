// Verifies one SFV file: exit status 0 when every listed file matches, 1 otherwise.
#include <cstdio>

#include <wx/init.h>

#include "sfv/wxSFV.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s FILE.sfv\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    wxSFV sfv;
    bool ok = sfv.verify(wxString::FromUTF8(argv[1]));
    for (const auto& failure : sfv.failures)
        std::fprintf(stderr, "%s: failed (problem %d)\n", static_cast<const char*>(failure.name.utf8_str()),
                     static_cast<int>(failure.problem));
    return ok ? 0 : 1;
}
