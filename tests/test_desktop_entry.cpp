// The menu entry's MimeType list against the engine: every type it names is
// one the engine reads, and every archive type the engine reads is named.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/tokenzr.h>
#include <wx/xml/xml.h>

#include "support.h"
#include "job/wxMorvanta.h"

namespace
{
const char* const MimeDatabase = "/usr/share/mime/packages/freedesktop.org.xml";

wxArrayString listedTypes()
{
    const std::string entry = readFile(QUARVEL_SOURCE_DIR "/data/quarvel.desktop.in");
    const size_t at = entry.find("\nMimeType=");
    if (at == std::string::npos)
        return {};
    const size_t start = at + 10;
    return wxStringTokenize(wxString::FromUTF8(entry.substr(start, entry.find('\n', start) - start)), ";",
                            wxTOKEN_STRTOK);
}

// Each type of the shared MIME database (its aliases too) with its file-name patterns, in their order.
std::map<wxString, std::vector<wxString>> databaseGlobs()
{
    std::map<wxString, std::vector<wxString>> globs;
    wxXmlDocument database;
    if (!database.Load(MimeDatabase))
        return globs;
    for (const wxXmlNode* type = database.GetRoot()->GetChildren(); type; type = type->GetNext())
    {
        if (type->GetName() != "mime-type")
            continue;
        std::vector<wxString> names{type->GetAttribute("type")};
        std::vector<wxString> patterns;
        for (const wxXmlNode* child = type->GetChildren(); child; child = child->GetNext())
            if (child->GetName() == "glob")
                patterns.push_back(child->GetAttribute("pattern"));
            else if (child->GetName() == "alias")
                names.push_back(child->GetAttribute("type"));
        for (const wxString& name : names)
            globs[name] = patterns;
    }
    return globs;
}

// "*.tar.gz" names the file "sample.tar.gz".
wxString sampleName(const wxString& glob)
{
    return "sample" + glob.Mid(1);
}
} // namespace

TEST(DesktopEntry, MimeTypesMatchTheArchiveTypesTheEngineReads)
{
    const std::map<wxString, std::vector<wxString>> globs = databaseGlobs();
    if (globs.empty())
        GTEST_SKIP() << MimeDatabase << " (shared-mime-info) is missing";
    const wxArrayString listed = listedTypes();
    ASSERT_FALSE(listed.empty()) << "data/quarvel.desktop.in has no MimeType line";

    std::set<wxString> listedSet;
    for (const wxString& type : listed)
    {
        EXPECT_TRUE(listedSet.insert(type).second) << type << " is listed twice";
        const auto found = globs.find(type);
        ASSERT_NE(found, globs.end()) << type << " is not in the shared MIME database";
        ASSERT_FALSE(found->second.empty()) << type << " has no file-name pattern";
        // The type's main pattern; the others are rarer spellings (".tb2", ".gtar").
        EXPECT_TRUE(FormatRegistry::readsByName(sampleName(found->second.front())))
            << type << ": the engine does not read " << sampleName(found->second.front());
    }

    // Every single extension the engine reads is offered through one of its types
    // (".iso" belongs to game images too: one of them is enough).
    std::map<wxString, std::set<wxString>> typesOfGlob;
    for (const auto& [type, patterns] : globs)
        for (const wxString& glob : patterns)
            typesOfGlob[glob].insert(type);
    for (const auto& [glob, types] : typesOfGlob)
    {
        if (!glob.StartsWith("*.") || glob.Mid(2).Contains(".") || glob.Mid(2).Contains("*") ||
            !FormatRegistry::readsByName(sampleName(glob)))
            continue;
        bool offered = false;
        for (const wxString& type : types)
            offered = offered || listedSet.count(type) > 0;
        EXPECT_TRUE(offered) << glob << " is read, but none of its types is listed";
    }
}
