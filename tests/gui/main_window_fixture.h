// A fresh main window over a fresh settings record, and the ways a person feeds it.
#ifndef QUARVEL_TESTS_MAIN_WINDOW_FIXTURE_H
#define QUARVEL_TESTS_MAIN_WINDOW_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include "../engine_fixture.h"
#include "window/QuarvelDlg.h"
#include "gui_support.h"
#include "window/quarvel.h"

// Every test gets its own window, but the settings record belongs to the application and is
// shared. It is therefore reset by assignment, and before the window is built, because the window
// reads its destination and recent folders from it when it opens.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = wxGetApp().getCfg();
        *settings = wxMorvantaCfg();
        dialog = new QuarvelDlg(nullptr, wxGetApp().getCfg(), &wxGetApp().getPasswords());
        dialog->Show();
    }
    void TearDown() override
    {
        // A test may have destroyed the window itself. Destroy only schedules a top-level window's
        // deletion, so events are pumped until the weak reference turns null.
        if (dialog)
            dialog->Destroy();
        pumpUntil([this] { return !dialog; });
    }

    // Drops the paths as the desktop does, onto the window's own drop target.
    void drop(const std::vector<std::string>& paths, wxWindow* onto = nullptr)
    {
        wxArrayString files;
        for (const std::string& path : paths)
            files.Add(wxString::FromUTF8(path));
        // A failed ASSERT leaves only this helper, not the test that called it.
        auto* target = dynamic_cast<FileDropTarget*>((onto ? onto : dialog.get())->GetDropTarget());
        ASSERT_NE(target, nullptr);
        target->OnDropFiles(0, 0, files);
    }

    std::vector<wxString> listed()
    {
        std::vector<wxString> items;
        for (long i = 0; i < dialog->getFileList()->GetItemCount(); ++i)
            items.push_back(dialog->getFileList()->GetItemText(i));
        return items;
    }

    // Presses Extract and waits for the job's completion.
    void runJob()
    {
        // The job must be running once the click returns, so questions asked before the start are
        // answered inside this call.
        click(dialog->getExtractButton());
        ASSERT_TRUE(dialog->isJobRunning());
        ASSERT_TRUE(pumpUntil([this] { return !dialog->isJobRunning(); })) << "the job did not end";
    }

    // Cutting at the last newline avoids an empty last entry: "a\nb\n" gives two lines. The '\0'
    // turns off wxSplit's escape character, so backslashes in the log stay.
    wxArrayString logLines() { return wxSplit(dialog->getLogText()->GetValue().BeforeLast('\n'), '\n', '\0'); }

    std::string makeZip(const std::string& zipPath, const std::map<std::string, std::string>& files)
    {
        TempDir stage;
        for (const auto& [name, content] : files)
            writeFile(stage / name, content);
        // Zipping from inside the staging directory keeps the entry names relative; zipPath must
        // therefore be absolute.
        run(stage.path(), "zip -q -r '" + zipPath + "' .");
        return zipPath;
    }

    wxMorvantaCfg* settings = nullptr;
    wxWeakRef<QuarvelDlg> dialog;
    TempDir src;
    TempDir out;
};

#endif
