// Runs one extraction job the way the window's worker does: extract_job DEST ARCHIVE...
#include <cstdio>
#include <memory>

#include <wx/filename.h>
#include <wx/init.h>

#include "job/wxMorvanta.h"
#include "settings/wxMorvantaCfg.h"

namespace
{
// Stands in for the window: log lines go to stderr, the rest is dropped; nobody answers.
class StderrFrontEnd : public SilentFrontEnd
{
public:
    void line(const wxString& text) override { std::fprintf(stderr, "%s\n", static_cast<const char*>(text.utf8_str())); }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s DEST ARCHIVE...\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;

    wxMorvantaCfg cfg;
    wxString dest = wxString::FromUTF8(argv[1]);
    if (!dest.EndsWith("/"))
        dest += '/';
    // The window always hands the engine an existing directory.
    if (!wxFileName::Mkdir(dest, 0777, wxPATH_MKDIR_FULL))
    {
        std::fprintf(stderr, "extract_job: can not create %s\n", argv[1]);
        return 2;
    }
    // Nobody is there to answer an overwrite question.
    cfg.WarnIfFileExists = false;

    wxArrayString list;
    for (int i = 2; i < argc; ++i)
        list.Add(wxString::FromUTF8(argv[i]));

    JobRequest request;
    request.destination = dest;
    StderrFrontEnd frontEnd;
    PasswordBook passwords;
    wxMorvanta engine(cfg, request, frontEnd, passwords);
    engine.extractFiles(list, wxEmptyString, 0, 100);
    return engine.getErrorCount() > 0 ? 1 : 0;
}
