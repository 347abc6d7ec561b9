// Language tests: the language one run starts in, and what the program logged while starting.
#ifndef QUARVEL_TESTS_LANGUAGE_SUPPORT_H
#define QUARVEL_TESTS_LANGUAGE_SUPPORT_H

#include <vector>

#include <wx/log.h>
#include <wx/string.h>

// One language a run starts in, with the texts the window must then show (UTF-8).
struct LanguageCase
{
    const char* canonical;  // the sub-directory of the language directory
    const char* label;      // the stored Language, as earlier versions wrote it
    const char* shown;      // the language as Preferences offers it: named in itself
    // Whose compiled catalog is put under `canonical` in a scratch language
    // directory; null: the build's own language directory is used as it is.
    const char* catalogOf;
    bool translated;  // false: the machine lacks the locale and English is expected
    const char* extract;
    const char* preferences;
    const char* close;
    const char* about;
    const char* cancel;
    const char* summary;  // the summary line of a cancelled job with three errors
    const char* homeDirectory;  // the directory tree's label, from the toolkit's own catalog
};

const LanguageCase* findLanguageCase(const char* canonical);
const LanguageCase& currentCase();

struct LoggedLine
{
    wxLogLevel level;
    wxString text;
};
// Everything the program logged from its start-up on.
const std::vector<LoggedLine>& programLog();

#endif
