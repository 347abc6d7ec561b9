// A job over scratch source and destination directories, with a recording front end.
#ifndef QUARVEL_TESTS_ENGINE_FIXTURE_H
#define QUARVEL_TESTS_ENGINE_FIXTURE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "support.h"
#include "job/wxMorvanta.h"

class JobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        request.destination = out.path();
    }

    // Runs one job over the list as the worker thread does; returns the error count.
    int runJob(const wxArrayString& list)
    {
        cfg.createFileTypeMaps();
        const wxString workingDirectory = wxGetCwd();
        wxMorvanta engine(cfg, request, sink, passwords);
        engineInJob = &engine;
        engine.extractFiles(list, wxEmptyString, 0, 100);
        engineInJob = nullptr;
        // The window's process must not find itself somewhere else after a job.
        EXPECT_EQ(wxGetCwd(), workingDirectory) << "a job leaves the working directory alone";
        return engine.getErrorCount();
    }

    // Makes a zip archive with the real zip tool from name -> content pairs
    // (a name ending in '/' is an empty directory).
    std::string makeZip(const std::string& zipPath, const std::map<std::string, std::string>& files,
                        const std::string& zipOptions = "")
    {
        TempDir stage;
        for (const auto& [name, content] : files)
        {
            if (!name.empty() && name.back() == '/')
                run(stage.path(), "mkdir -p '" + name + "'");
            else
                writeFile(stage / name, content);
        }
        run(stage.path(), "mkdir -p \"$(dirname '" + zipPath + "')\" && zip -q -r " + zipOptions + " '" + zipPath + "' .");
        return zipPath;
    }

    // Cancels the running job when the sink records a line or progress whose text ends with `suffix`.
    void cancelWhenSeen(const std::string& suffix)
    {
        sink.onEvent = [this, suffix](const RecordedEvent& e) {
            if (engineInJob && e.value != Told::FileLine && e.text.EndsWith(suffix))
                cancel(*engineInJob);
        };
    }

    TempDir src;
    TempDir out;
    wxMorvantaCfg cfg;
    JobRequest request;
    PasswordBook passwords;
    RecordingSink sink;
    wxMorvanta* engineInJob = nullptr;
};

inline wxArrayString listOf(std::initializer_list<std::string> items)
{
    wxArrayString list;
    for (const std::string& item : items)
        list.Add(wxString::FromUTF8(item.c_str()));
    return list;
}

using NamedContents = std::vector<std::pair<std::string, std::string>>;

// An archive holding `files` (stored in this order), made in `dir` by the real
// tool of its kind: zip, rar, rar-blake2 (BLAKE2 hashes instead of CRC-32),
// tar, tar.xz or 7z. Returns its path.
inline std::string archiveOf(const std::string& kind, const std::string& dir, const NamedContents& files)
{
    TempDir stage;
    std::string names;
    for (const auto& [name, content] : files)
    {
        writeFile(stage / name, content);
        names += " '" + name + "'";
    }
    const std::string path = dir + "sample." + (kind == "rar-blake2" ? std::string("rar") : kind);
    const std::map<std::string, std::string> commands = {
        {"zip", "zip -q"},           {"rar", "rar a -idq -m1"}, {"rar-blake2", "rar a -idq -m1 -htb"},
        {"tar", "tar -cf"},          {"tar.xz", "tar -cJf"},    {"7z", "7z a -bd"},
    };
    const auto command = commands.find(kind);
    EXPECT_NE(command, commands.end()) << kind;
    if (command != commands.end())
        run(stage.path(), command->second + " '" + path + "'" + names);
    return path;
}

inline std::string archiveOf(const std::string& kind, const std::string& dir, const std::string& name,
                             const std::string& content)
{
    return archiveOf(kind, dir, NamedContents{{name, content}});
}

#endif
