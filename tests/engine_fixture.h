// A job over scratch source and destination directories, with a recording sink.
#ifndef QUARVEL_TESTS_ENGINE_FIXTURE_H
#define QUARVEL_TESTS_ENGINE_FIXTURE_H

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "support.h"
#include "wxMorvanta.h"

class JobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cfg.currentOutputDir = out.path();
    }

    // Runs one job over the list as the worker thread does; returns the error count.
    int runJob(const wxArrayString& list)
    {
        cfg.createFileTypeMaps();
        const wxString workingDirectory = wxGetCwd();  // libarchive jobs move it into the destination
        wxMorvanta engine(&cfg, &sink);
        engineInJob = &engine;
        engine.extractFiles(list, wxEmptyString, 0, 100);
        engineInJob = nullptr;
        wxSetWorkingDirectory(workingDirectory);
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

    // Cancels the running job when the sink sees an UPDATE whose text ends with `suffix`.
    void cancelWhenSeen(const std::string& suffix)
    {
        sink.onEvent = [this, suffix](const RecordedEvent& e) {
            if (engineInJob && e.text.EndsWith(suffix))
                cancel(*engineInJob);
        };
    }

    TempDir src;
    TempDir out;
    wxMorvantaCfg cfg;
    RecordingSink sink{&cfg};
    wxMorvanta* engineInJob = nullptr;
};

inline wxArrayString listOf(std::initializer_list<std::string> items)
{
    wxArrayString list;
    for (const std::string& item : items)
        list.Add(wxString::FromUTF8(item.c_str()));
    return list;
}

#endif
