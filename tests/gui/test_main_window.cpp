// The main window driven as a person would: the file list, destinations, jobs, questions, cancel and close,
// files named on the command line, the about box, and the layout in English.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <tuple>

#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/msgdlg.h>

#include "engine/Placement.h"
#include "window/ProgramIcon.h"
#include "window/WorkArea.h"
#include "layout_check.h"
#include "main_window_fixture.h"
#include "screenshot.h"


TEST_F(MainWindowTest, FreshWindowLayout)
{
    wxComboBox* combo = dialog->getDestCombo();
    ASSERT_EQ(combo->GetCount(), 1u);
    EXPECT_EQ(combo->GetString(0), "Browse ...");
    EXPECT_EQ(combo->GetValue(), "") << "the prompt is a hint, not text to edit";
    EXPECT_EQ(combo->GetHint(), "Choose a destination folder");
    EXPECT_EQ(dialog->getFileList()->GetColumnCount(), 1);
    EXPECT_EQ(dialog->GetDefaultItem(), dialog->getExtractButton());
    EXPECT_EQ(dialog->getExtractButton()->GetLabelText(), "Extract");
    // Every button can be reached from the keyboard, each by a letter of its own.
    std::set<wxUniChar> letters;
    for (wxWindow* child : dialog->GetChildren())
        if (child->IsKindOf(wxCLASSINFO(wxButton)))
        {
            const wxString label = child->GetLabel();
            ASSERT_NE(label.Find('&'), wxNOT_FOUND) << label;
            EXPECT_TRUE(letters.insert(wxToupper(label[label.Find('&') + 1])).second) << label;
        }
}

TEST_F(MainWindowTest, UpdateRulesOfTheButtons)
{
    refreshUpdateUI(dialog);
    EXPECT_FALSE(dialog->getExtractButton()->IsEnabled());
    EXPECT_FALSE(dialog->getClearButton()->IsEnabled());
    EXPECT_FALSE(dialog->getSetDefaultButton()->IsEnabled());

    // Why Extract cannot run is said on the button and in the status line.
    wxButton* extract = dialog->getExtractButton();
    EXPECT_EQ(extract->GetToolTipText(), "Add archives to the list to extract them.");
    EXPECT_EQ(dialog->getStatusText()->GetLabel(), "Add archives to the list to extract them.");

    writeFile(src / "a.zip", "x");
    drop({src / "a.zip"});
    refreshUpdateUI(dialog);
    EXPECT_TRUE(dialog->getClearButton()->IsEnabled());
    EXPECT_TRUE(extract->IsEnabled()) << "the archive's folder is offered";
    EXPECT_EQ(dialog->getStatusText()->GetLabel(), "");

    dialog->getDestCombo()->SetValue("");
    refreshUpdateUI(dialog);
    EXPECT_FALSE(extract->IsEnabled()) << "no destination";
    EXPECT_EQ(extract->GetToolTipText(), "Choose a destination folder to extract into.");
    EXPECT_EQ(dialog->getStatusText()->GetLabel(), "Choose a destination folder to extract into.");

    settings->DefaultDirectory = out.path();
    refreshUpdateUI(dialog);
    EXPECT_TRUE(extract->IsEnabled()) << "an empty field stands for the default folder";
    EXPECT_EQ(dialog->getStatusText()->GetLabel(), "");
}

// The log names the archive, then what became of each file below the
// destination; it is read-only and starts afresh with each job; the status
// line then sums the job up, the title loses its percentage, and Open folder
// hands the destination to the desktop's opener.
TEST_F(MainWindowTest, JobLogSummaryAndOpenFolder)
{
    const std::string zip = makeZip(src / "a.zip", {{"one.txt", "1"}, {"sub/two.txt", "2"}});
    writeFile(out / "one.txt", "old");
    settings->DefaultDirectory = out.path();
    drop({zip});
    EXPECT_FALSE(dialog->getLogText()->IsEditable());
    EXPECT_FALSE(dialog->getOpenFolderButton()->IsEnabled()) << "no job has ended yet";
    dialog->getLogText()->ChangeValue("left from before\n");
    wxTEST_DIALOG(runJob(), wxExpectModal<OverwriteDlg>(OverwriteDlg::ID_SKIP, false));
    const wxArrayString lines = logLines();
    ASSERT_EQ(lines.size(), 6u) << dialog->getLogText()->GetValue();
    EXPECT_EQ(lines[0], wxString(zip));
    EXPECT_EQ(lines[1], "'one.txt' already exists in the destination.");
    EXPECT_EQ(lines[2], "Extracted: sub/two.txt");
    EXPECT_EQ(lines[3], "Skipped: one.txt");
    EXPECT_TRUE(lines[4].StartsWith("1 archive extracted, 0 failed, 1 file, 1 B in ")) << lines[4];
    EXPECT_EQ(lines[5], "Done.");
    EXPECT_EQ(dialog->getStatusText()->GetLabel(), lines[4]);
    EXPECT_EQ(dialog->GetTitle(), "Quarvel");
    EXPECT_EQ(dialog->getProgressGauge()->GetValue(), dialog->getProgressGauge()->GetRange())
        << "a job that ran to its end shows it whole";
    EXPECT_TRUE(dialog->getProgressGauge()->IsEnabled()) << "a disabled bar is drawn empty, whatever its value";
    EXPECT_EQ(dialog->getExtractButton()->GetLabelText(), "Extract");

    // The opener is whatever xdg-open comes first on the PATH: here one that notes its arguments.
    TempDir bin;
    writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + bin / "opened.part" + "'\nmv '" +
                                    bin / "opened.part" + "' '" + bin / "opened" + "'\n");
    run(bin.path(), "chmod +x xdg-open");
    wxString path;
    wxGetEnv("PATH", &path);
    wxSetEnv("PATH", wxString(bin.path()) + ":" + path);
    ASSERT_TRUE(dialog->getOpenFolderButton()->IsEnabled());
    click(dialog->getOpenFolderButton());
    wxSetEnv("PATH", path);
    ASSERT_TRUE(pumpUntil([&] { return exists(bin / "opened"); }));
    EXPECT_EQ(readFile(bin / "opened"), out.path() + "\n");

    // The next job's log holds that job alone.
    wxTEST_DIALOG(runJob(), wxExpectModal<OverwriteDlg>(OverwriteDlg::ID_SKIP, true));
    EXPECT_EQ(logLines()[0], wxString(zip));
    EXPECT_EQ(logLines().Index("Extracted: sub/two.txt"), wxNOT_FOUND) << "kept, since it exists now";
}

// One large archive: the gauge, the status line and the title move before it ends.
TEST_F(MainWindowTest, ProgressMovesInsideOneLargeArchive)
{
    const std::string archive = archiveOfZeros("rar", src.path(), "big.bin", "600M");
    settings->DefaultDirectory = out.path();
    drop({archive});
    click(dialog->getExtractButton());
    std::set<int> gauge;
    std::set<wxString> statuses, titles;
    bool sawEntryOpen = false;
    ASSERT_TRUE(pumpUntil([&] {
        if (!dialog->isJobRunning())
            return true;
        if (!exists(out / "big.bin"))  // the entry is still being written
        {
            gauge.insert(dialog->getProgressGauge()->GetValue());
            statuses.insert(dialog->getStatusText()->GetLabel());
            titles.insert(dialog->GetTitle());
            sawEntryOpen = sawEntryOpen || dialog->getStatusText()->GetLabel().Contains("big.bin");
        }
        return false;
    }));
    EXPECT_GE(gauge.size(), 3u) << "the gauge moves inside the archive";
    EXPECT_GE(statuses.size(), 3u);
    EXPECT_TRUE(sawEntryOpen) << "the status names the entry in hand";
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](const wxString& t) { return t.Matches("*% - Quarvel"); }));
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const wxString& s) { return s.EndsWith(" left"); }))
        << "speed and time left show once known";
    EXPECT_EQ(dialog->GetTitle(), "Quarvel");
}

// An archive of thousands of files reaches the window in batches of lines,
// shown a part at a time when the window is idle: the log still holds every
// line once, in the archive's order.
TEST_F(MainWindowTest, ALogOfThousandsOfFilesIsWholeAndInOrder)
{
    const int files = 2500;
    const std::string folder(120, 'l');  // some 300 KiB of log: more than one part
    run(src.path(), "python3 -c 'import zipfile\n"
                    "with zipfile.ZipFile(\"many.zip\", \"w\") as z:\n"
                    "    for i in range(" + std::to_string(files) + "):\n"
                    "        z.writestr(\"" + folder + "/f%04d.txt\" % ((i * 7919) % " + std::to_string(files) + "), \"x\")'");
    settings->DefaultDirectory = out.path();
    drop({src / "many.zip"});
    runJob();
    const wxArrayString lines = logLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(files) + 3) << "the archive, its files, the counts and Done.";
    EXPECT_EQ(lines[0], wxString(src / "many.zip"));
    for (int i = 0; i < files; ++i)
        ASSERT_EQ(lines[i + 1], wxString::Format("Extracted: %s/f%04d.txt", folder, (i * 7919) % files)) << i;
    EXPECT_EQ(lines.Last(), "Done.");
    EXPECT_EQ(dialog->getStatusText()->GetLabel(), lines[files + 1]);
}

TEST(JobEndNotice, OnlyAfterALongJobInAWindowNotInFront)
{
    EXPECT_FALSE(QuarvelDlg::worthNotifying(3000, false));
    EXPECT_FALSE(QuarvelDlg::worthNotifying(60000, true));
    EXPECT_TRUE(QuarvelDlg::worthNotifying(11000, false));
}

// A name with a line break or an escape sequence is one line of the log, shown
// escaped; the file keeps its name.
TEST_F(MainWindowTest, NamesInTheLogAreEscapedOnTheirOwnLine)
{
    const std::string zip = makeZip(src / "names.zip", {{"forged\nDone.", "1"}, {"clear\x1b[2J", "2"}});
    settings->DefaultDirectory = out.path();
    drop({zip});
    runJob();
    EXPECT_EQ(readFile(out / "forged\nDone."), "1");
    EXPECT_EQ(readFile(out / "clear\x1b[2J"), "2");
    const wxArrayString lines = logLines();
    ASSERT_EQ(lines.size(), 5u) << dialog->getLogText()->GetValue();
    // The entries come in the order zip found the files.
    EXPECT_NE(lines.Index("Extracted: clear\\e[2J"), wxNOT_FOUND) << dialog->getLogText()->GetValue();
    EXPECT_NE(lines.Index("Extracted: forged\\nDone."), wxNOT_FOUND);
}

struct OverwriteCase
{
    const char* name;
    int button;
    bool applyToAll;
    int questions;
    bool overwritten;  // one.txt and two.txt both
    const char* lastLine;
};

class OverwriteQuestionAsked : public MainWindowTest, public ::testing::WithParamInterface<OverwriteCase>
{
};

TEST_P(OverwriteQuestionAsked, AnswersApply)
{
    const OverwriteCase& c = GetParam();
    const std::string zip = makeZip(src / "a.zip", {{"one.txt", "new"}, {"two.txt", "new"}});
    writeFile(out / "one.txt", "old");
    writeFile(out / "two.txt", "old");
    settings->DefaultDirectory = out.path();
    drop({zip});
    int asked = 0;
    auto answer = [&] { ++asked; };
    // Each question is checked against the window's running state.
    class Expect : public wxExpectModal<OverwriteDlg>
    {
    public:
        Expect(int id, bool applyToAll, QuarvelDlg* dialog, const std::function<void()>& seen)
            : wxExpectModal<OverwriteDlg>(id, applyToAll), dialog(dialog), seen(seen)
        {
        }

    protected:
        int OnInvoked(OverwriteDlg* dlg) const override
        {
            EXPECT_EQ(dialog->getExtractButton()->GetLabelText(), "Cancel");
            EXPECT_FALSE(dialog->getFileList()->IsEnabled());
            EXPECT_EQ(dlg->GetParent(), dialog);
            EXPECT_FALSE(dlg->getApplyToAllCheck()->IsChecked()) << "off by default";
            EXPECT_TRUE(dlg->getHeadline()->GetLabel().StartsWith("'one.txt'") ||
                        dlg->getHeadline()->GetLabel().StartsWith("'two.txt'"));
            seen();
            return wxExpectModal<OverwriteDlg>::OnInvoked(dlg);
        }

    private:
        QuarvelDlg* dialog;
        std::function<void()> seen;
    };
    if (c.questions == 1)
    {
        wxTEST_DIALOG(runJob(), Expect(c.button, c.applyToAll, dialog, answer));
    }
    else
    {
        wxTEST_DIALOG(runJob(), Expect(c.button, c.applyToAll, dialog, answer),
                      Expect(c.button, c.applyToAll, dialog, answer));
    }
    EXPECT_EQ(asked, c.questions);
    EXPECT_EQ(readFile(out / "one.txt"), c.overwritten ? "new" : "old");
    EXPECT_EQ(readFile(out / "two.txt"), c.overwritten ? "new" : "old");
    EXPECT_EQ(logLines().Last(), c.lastLine);
    const wxArrayString lines = logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const wxString& line) { return line.EndsWith(".txt' already exists in the destination."); }),
              c.questions);
    EXPECT_TRUE(settings->WarnIfFileExists) << "an answer never changes the stored preference";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteQuestionAsked,
    // The close box and Escape end the dialog with its escape id, which is Skip.
    ::testing::Values(OverwriteCase{"Replace", OverwriteDlg::ID_REPLACE, false, 2, true, "Done."},
                      OverwriteCase{"ReplaceAll", OverwriteDlg::ID_REPLACE, true, 1, true, "Done."},
                      OverwriteCase{"Skip", OverwriteDlg::ID_SKIP, false, 2, false, "Done."},
                      OverwriteCase{"SkipAll", OverwriteDlg::ID_SKIP, true, 1, false, "Done."},
                      OverwriteCase{"CancelJob", OverwriteDlg::ID_CANCEL_JOB, false, 1, false, "Job cancelled!"}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return info.param.name; });

TEST_F(MainWindowTest, PasswordQuestionAskedAgainAndCancelled)
{
    TempDir stage;
    writeFile(stage / "d/secret.txt", "hidden");
    run(stage.path(), "rar a -idq -pright '" + src.path() + "locked.rar' d");
    settings->DefaultDirectory = out.path();
    drop({src / "locked.rar"});

    // Checks the question's text before answering.
    class Expect : public wxExpectModal<PasswordDlg>
    {
    public:
        Expect(const wxString& value, int id, bool wrongBefore) : wxExpectModal<PasswordDlg>(value, id), wrongBefore(wrongBefore) {}

    protected:
        int OnInvoked(PasswordDlg* dlg) const override
        {
            EXPECT_EQ(dlg->getPrompt()->GetLabel(), "Enter the password for locked.rar");
            EXPECT_EQ(dlg->getWrongLine()->IsShown(), wrongBefore);
            if (wrongBefore)
            {
                EXPECT_EQ(dlg->getWrongLine()->GetLabel(), "Wrong password for locked.rar");
            }
            return wxExpectModal<PasswordDlg>::OnInvoked(dlg);
        }

    private:
        bool wrongBefore;
    };
    wxTEST_DIALOG(runJob(), Expect("wrong", wxID_OK, false), Expect("right", wxID_OK, true));
    EXPECT_EQ(readFile(out / "d/secret.txt"), "hidden");
    EXPECT_TRUE(logLines().Index("Archive " + wxString(src / "locked.rar") + " requires a password!") != wxNOT_FOUND);
    EXPECT_TRUE(logLines().Index("Wrong password for " + wxString(src / "locked.rar")) != wxNOT_FOUND);
    EXPECT_EQ(logLines().Last(), "Done.");

    run(out.path(), "rm -rf d");
    wxGetApp().getPasswords().clear();
    wxTEST_DIALOG(runJob(), Expect("ignored", wxID_CANCEL, false));
    EXPECT_TRUE(treeOf(out.path()).empty()) << "no empty folder left behind";
    EXPECT_TRUE(exists(src / "locked.rar"));
    EXPECT_TRUE(logLines().Index("'" + wxString(src / "locked.rar") + "' is not extracted: no password was given.") !=
                wxNOT_FOUND);
    EXPECT_EQ(logLines().Last(), "Done. There was an error!");
    EXPECT_TRUE(wxGetApp().getPasswords().find(src / "locked.rar").empty());
}

// Presses Cancel (or closes the window) while an overwrite question is open, then answers Replace.
class CancelAfterAnswer : public wxExpectModal<OverwriteDlg>
{
public:
    CancelAfterAnswer(QuarvelDlg* dialog, bool closeInstead)
        : wxExpectModal<OverwriteDlg>(OverwriteDlg::ID_REPLACE), dialog(dialog), closeInstead(closeInstead)
    {
    }

protected:
    int OnInvoked(OverwriteDlg* dlg) const override
    {
        if (closeInstead)
            dialog->Close();
        else
            click(dialog->getExtractButton());
        return wxExpectModal<OverwriteDlg>::OnInvoked(dlg);
    }

private:
    QuarvelDlg* dialog;
    bool closeInstead;
};

TEST_F(MainWindowTest, CancelAndCloseDuringAJob)
{
    const std::string first = makeZip(src / "a.zip", {{"one.txt", "new"}});
    const std::string second = makeZip(src / "b.zip", {{"two.txt", "b"}});
    writeFile(out / "one.txt", "old");
    settings->DefaultDirectory = out.path();
    drop({first, second});

    // The question holds the worker; Cancel pressed while it is open stops the job there.
    wxTEST_DIALOG(runJob(), CancelAfterAnswer(dialog, false));
    EXPECT_EQ(readFile(out / "one.txt"), "old") << "nothing is written after Cancel, whatever the answer";
    EXPECT_FALSE(exists(out / "two.txt"));
    EXPECT_EQ(logLines().Last(), "Job cancelled!");

    // Closing asks whether to stop the job and quit.
    bool stayedWhileRunning = false;
    wxTEST_DIALOG(
        {
            click(dialog->getExtractButton());
            ASSERT_TRUE(pumpUntil([&] {
                stayedWhileRunning = stayedWhileRunning || (dialog && dialog->isJobRunning() && !dialog->IsBeingDeleted());
                return !dialog;
            })) << "the window closes once the job has ended";
        },
        CancelAfterAnswer(dialog, true), wxExpectModal<wxMessageDialog>(wxID_YES));
    EXPECT_TRUE(stayedWhileRunning) << "the window stays while its job runs";
    EXPECT_FALSE(exists(out / "two.txt"));
}

// A large entry, being written over an existing file, when Cancel is pressed
// or the window is closed for good (the session ends).
class LargeEntryJob : public MainWindowTest
{
protected:
    void startInsideTheEntry()
    {
        // Large enough to be caught inside on a busy machine; only a part of it is ever written.
        archive = archiveOfZeros("zip", src.path(), "big.bin", "2G");
        writeFile(out / "big.bin", "old");
        settings->DefaultDirectory = out.path();
        settings->WarnIfFileExists = false;  // written over without a question, through a named partial file
        drop({archive});
        click(dialog->getExtractButton());
        ASSERT_TRUE(pumpUntil([this] { return partialSize(out.path()) >= (8 << 20) || !dialog->isJobRunning(); }));
        ASSERT_GE(partialSize(out.path()), 8 << 20) << "the job is inside the entry";
    }
    void expectNothingOfTheEntry()
    {
        // Not EXPECT_EQ: a failure would print hundreds of megabytes of the entry.
        EXPECT_TRUE(readFile(out / "big.bin") == "old") << "the file the entry was to replace stays as it was";
        EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
        EXPECT_TRUE(exists(archive));
    }
    std::string archive;
};

TEST_F(LargeEntryJob, CancelStopsInsideTheEntry)
{
    startInsideTheEntry();
    click(dialog->getExtractButton());
    EXPECT_EQ(dialog->getExtractButton()->GetLabelText(), "Cancelling ...");
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([this] { return !dialog->isJobRunning(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10))
        << "only a guard against a job that does not stop";
    EXPECT_EQ(logLines().Last(), "Job cancelled!");
    EXPECT_EQ(dialog->getExtractButton()->GetLabelText(), "Extract");
    expectNothingOfTheEntry();
}

TEST_F(LargeEntryJob, ACloseThatCannotBeVetoedWaitsForTheJob)
{
    startInsideTheEntry();
    // The settings record and the window go right after this: the worker must have let go.
    dialog->Close(true);
    expectNothingOfTheEntry();
    EXPECT_TRUE(pumpUntil([this] { return !dialog; }));
}

// A ZIP archive of many entries written on several threads, cancelled while
// they are written: the gauge only grows while entries finish out of order,
// the job stops soon, and every file left is whole.
TEST_F(MainWindowTest, JobOnAllCoresCancelledInTheMiddle)
{
    TempDir stage;
    // Large enough that the job is still writing when the first files are out.
    run(stage.path(), "python3 -c 'import base64, os\n"
                      "for i in range(300):\n"
                      "    os.makedirs(\"tree/d%d\" % (i // 10), exist_ok=True)\n"
                      "    open(\"tree/d%d/f%03d.txt\" % (i // 10, i), \"wb\").write(base64.encodebytes(os.urandom(225000)))' && "
                      "cd tree && zip -q -1 -r ../many.zip .");
    // Cancel comes with the question about a file two thirds of the way in,
    // however fast the machine writes the ones before it.
    writeFile(out / "d20/f200.txt", "old");
    settings->DefaultDirectory = out.path();
    settings->entryThreads = 4;
    settings->WarnIfFileExists = true;
    drop({stage / "many.zip"});
    int shown = 0;
    bool grows = true;
    const auto watch = [&] {
        const int value = dialog->getProgressGauge()->GetValue();
        grows = grows && value >= shown;
        shown = value;
    };
    wxTEST_DIALOG(
        {
            click(dialog->getExtractButton());
            ASSERT_TRUE(pumpUntil([&] {
                if (dialog->isJobRunning())
                    watch();
                return !dialog->isJobRunning();
            }));
        },
        CancelAfterAnswer(dialog, false));
    EXPECT_TRUE(grows) << "the gauge went back";
    EXPECT_EQ(logLines().Last(), "Job cancelled!");
    EXPECT_EQ(leftovers(out.path()), std::vector<std::string>{});
    const std::vector<std::string> left = treeOf(out.path());
    EXPECT_LT(left.size(), treeOf(stage / "tree").size()) << "the job stopped part way";
    EXPECT_EQ(readFile(out / "d20/f200.txt"), "old");
    for (const std::string& path : left)
        if (path.back() != '/' && path != "d20/f200.txt")
        {
            EXPECT_EQ(readFile(out / path), readFile(stage / ("tree/" + path))) << path;
        }
    EXPECT_TRUE(exists(stage / "many.zip"));
}

namespace
{
// The program's arguments as main and the toolkit would have them, and the
// working directory they are relative to, for the life of the object.
class GivenCommandLine
{
public:
    GivenCommandLine(const std::string& workingDir, std::vector<std::string> arguments) : bytes(std::move(arguments))
    {
        char* previous = getcwd(nullptr, 0);
        savedDir = previous;
        free(previous);
        EXPECT_EQ(chdir(workingDir.c_str()), 0);
        saved = wxGetApp().argv.GetArguments();
        std::vector<char*> pointers;
        for (std::string& argument : bytes)
            pointers.push_back(argument.data());
        MyApp::keepCommandLine(static_cast<int>(pointers.size()), pointers.data());
        wxGetApp().argc = static_cast<int>(pointers.size());
        wxGetApp().argv.Init(wxGetApp().argc, pointers.data());
    }
    ~GivenCommandLine()
    {
        std::vector<std::wstring> text;
        for (const wxString& argument : saved)
            text.push_back(argument.ToStdWstring());
        std::vector<wchar_t*> pointers;
        for (std::wstring& argument : text)
            pointers.push_back(argument.data());
        wxGetApp().argc = static_cast<int>(pointers.size());
        wxGetApp().argv.Init(wxGetApp().argc, pointers.data());
        MyApp::keepCommandLine(0, nullptr);
        EXPECT_EQ(chdir(savedDir.c_str()), 0);
    }

private:
    std::vector<std::string> bytes;
    std::string savedDir;
    wxArrayString saved;
};
} // namespace

// What a file manager or a shell hands over: absolute and relative names, a
// folder, a name that is not valid UTF-8, and one that names nothing.
TEST_F(MainWindowTest, FilesNamedOnTheCommandLineAreAddedToTheList)
{
    writeFile(src / "a.zip", "x");
    writeFile(src / "caf\xe9.rar", "x");
    run(src.path(), "mkdir folder");
    wxArrayString paths;
    {
        GivenCommandLine given(src.path(), {"quarvel", "a.zip", src / "folder", "caf\xe9.rar", "gone.7z"});
        paths = wxGetApp().commandLinePaths();
    }
    dialog->addGivenPaths(paths);
    EXPECT_EQ(listed(), (std::vector<wxString>{src / "a.zip", src / "folder",
                                               fileNameText((src / "caf\xe9.rar").c_str())}));
    ASSERT_EQ(listed().size(), 3u);
    EXPECT_TRUE(wxFileExists(listed()[2])) << "the name's bytes were not kept";
    pumpUntil([] { return true; });
    wxTheApp->ProcessIdle();
    EXPECT_TRUE(dialog->getLogText()->GetValue().Contains("'" + src / "gone.7z" + "' is not added"))
        << dialog->getLogText()->GetValue();
}

TEST_F(MainWindowTest, AboutBoxDescribesTheProgramAndShowsItsIcon)
{
    const wxAboutDialogInfo info = QuarvelDlg::aboutInfo("/home/someone/.quarvel/quarvel.xml");
    EXPECT_TRUE(info.HasWebSite());
    EXPECT_TRUE(info.GetWebSiteURL().StartsWith("https://"));
    const wxString description = info.GetDescription();
    for (const char* expected : {"Linux", "RAR archives are read by the UnRAR library",
                                 "7z, tar, gzip, xz, bzip2, zstd, lz4, cpio, ISO and CAB archives are read by libarchive",
                                 "ZIP archives are read by Quarvel itself with zlib", "/home/someone/.quarvel/quarvel.xml"})
        EXPECT_TRUE(description.Contains(expected)) << expected;
    for (const char* wrong : {"Windows", "Mac", "depcompressed", "wxWidgets toolkit"})
        EXPECT_FALSE(description.Contains(wrong)) << wrong;
    // Run from the build tree, as here: the build keeps the icon where an installation would.
    ASSERT_TRUE(info.HasIcon()) << "no icon at " << programIconPath();
    EXPECT_GE(info.GetIcon().GetWidth(), 48);
    EXPECT_FALSE(dialog->GetIcons().IsEmpty());
}

TEST_F(MainWindowTest, EveryControlFitsItsTextInEnglish)
{
    expectBothWindowsFit(dialog, "en");
}

// The theme alone would draw the bar a few pixels high.
TEST_F(MainWindowTest, TheProgressBarIsDrawnAsTallAsALineOfText)
{
    wxGauge* gauge = dialog->getProgressGauge();
    gauge->Enable();
    gauge->SetRange(100);
    gauge->SetValue(100);
    TempDir shots;
    ASSERT_TRUE(saveScreenshot(dialog, shots / "window.png"));
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);  // the toolkit owns its handlers
    wxImage picture;
    ASSERT_TRUE(picture.LoadFile(shots / "window.png", wxBITMAP_TYPE_PNG));
    const wxPoint at = gauge->GetScreenPosition() - dialog->GetScreenPosition();
    const int x = at.x + gauge->GetSize().x / 2;
    ASSERT_TRUE(picture.GetSize().x > x && picture.GetSize().y >= at.y + gauge->GetSize().y);
    // The rows of the gauge's middle column that are not the window's background, as just above the gauge.
    const auto colour = [&](int y) {
        return std::make_tuple(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y));
    };
    const auto background = colour(at.y - 2);
    int filledRows = 0;
    for (int y = at.y; y < at.y + gauge->GetSize().y; ++y)
        filledRows += colour(y) != background;
    EXPECT_GE(filledRows, gauge->FromDIP(12));
}

// A late click lands where the person aimed: no button of the row moves
// when a job starts, while it runs, nor when it ends.
TEST_F(MainWindowTest, TheButtonRowNeverMoves)
{
    const std::vector<wxWindow*> row = {dialog->getExtractButton(), dialog->getOpenFolderButton(),
                                        dialog->getPreferencesButton(), dialog->getCloseButton(),
                                        dialog->getAboutButton()};
    const auto places = [&] {
        dialog->Layout();  // as a resize or a new label would
        std::vector<wxRect> rects;
        for (wxWindow* button : row)
            rects.push_back(button->GetRect());
        return rects;
    };
    const std::vector<wxRect> idle = places();
    EXPECT_FALSE(dialog->getOpenFolderButton()->IsEnabled());

    drop({makeZip(src / "a.zip", {{"one.txt", "1"}})});
    dialog->getDestCombo()->SetValue(out.path());
    click(dialog->getExtractButton());
    ASSERT_TRUE(dialog->isJobRunning());
    EXPECT_EQ(places(), idle) << "running";
    ASSERT_TRUE(pumpUntil([this] { return !dialog->isJobRunning(); }));
    EXPECT_EQ(places(), idle) << "ended";
    EXPECT_TRUE(dialog->getOpenFolderButton()->IsEnabled());
}

// At 800 pixels a long archive name gives way, in its middle; the speed and
// the time left stay in view.
TEST_F(MainWindowTest, TheStatusLineCutsTheNameNotTheCounts)
{
    dialog->SetSize(800, 600);
    dialog->Layout();
    JobStatus status;
    status.archive = "/data/" + wxString('n', 150) + "-the-end-of-the-name.zip";
    status.entry = "photos/" + wxString('e', 80) + ".jpg";
    status.bytesPerSecond = 12.5 * 1024 * 1024;
    status.secondsLeft = 3;
    wxThreadEvent update(wxEVT_COMMAND_MYTHREAD_UPDATE);
    update.SetInt(JOB_STATUS);
    update.SetPayload(status);
    dialog->GetEventHandler()->ProcessEvent(update);
    wxStaticText* line = dialog->getStatusText();
    const wxString shown = line->GetLabel();
    EXPECT_TRUE(shown.EndsWith(wxString::FromUTF8(" \u2013 12.5 MiB/s \u2013 3 s left"))) << shown;
    EXPECT_TRUE(shown.Contains("...")) << shown;
    EXPECT_TRUE(shown.Contains(".zip")) << "the end of the name stays: " << shown;
    EXPECT_LE(line->GetTextExtent(shown).x, line->GetClientSize().x);
}

// Screen readers read a name for every control, and the pointer finds a tooltip on each.
TEST_F(MainWindowTest, EveryControlHasAnAccessibleNameAndATooltip)
{
    refreshUpdateUI(dialog);
    const auto atkName = [](GtkWidget* widget) {
        const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
        return wxString::FromUTF8(name ? name : "");
    };
    const struct
    {
        wxWindow* control;
        const char* name;
    } named[] = {
        {dialog->getDirTree()->GetTreeCtrl(), "Folder tree"},
        {dialog->getFileList(), "Archives to extract"},
        {dialog->getDestCombo(), "Destination folder"},
        {dialog->getLogText(), "Log"},
        {dialog->getProgressGauge(), "Progress"},
        {dialog->getStatusText(), "Status"},
    };
    for (const auto& c : named)
    {
        SCOPED_TRACE(c.name);
        auto* widget = static_cast<GtkWidget*>(c.control->GetHandle());
        EXPECT_EQ(atkName(widget), c.name);
        // The part that takes the focus, and so is read, carries it too.
        if (GTK_IS_BIN(widget) && gtk_bin_get_child(GTK_BIN(widget)))
        {
            EXPECT_EQ(atkName(gtk_bin_get_child(GTK_BIN(widget))), c.name);
        }
    }
    for (wxWindow* child : dialog->GetChildren())
    {
        SCOPED_TRACE(child->GetClassInfo()->GetClassName() + (" " + child->GetLabel()));
        if (child->IsKindOf(wxCLASSINFO(wxStaticText)) && child != dialog->getStatusText())
            continue;  // labels are read as the names of what they label
        EXPECT_FALSE(atkName(static_cast<GtkWidget*>(child->GetHandle())).empty());
        EXPECT_FALSE(child->GetToolTipText().empty());
    }
}

// With a large scale or font the window never outgrows the screen: a stored
// size beyond it, or a minimum beyond it, is cut to the work area.
TEST_F(MainWindowTest, TheWindowStaysInsideTheWorkArea)
{
    const wxRect area = workAreaOf(dialog);
    dialog->restoreGeometry(area.GetSize() * 2, wxPoint(area.x, area.y));
    EXPECT_LE(dialog->GetSize().x, area.width);
    EXPECT_LE(dialog->GetSize().y, area.height);

    // A screen of 640 x 480 points: a 1280 x 960 one at GDK_SCALE=2.
    const wxRect small(0, 0, 640, 480);
    fitToWorkArea(dialog, small);
    EXPECT_TRUE(small.Contains(dialog->GetRect())) << dialog->GetRect().width << " x " << dialog->GetRect().height;
    EXPECT_LE(dialog->GetMinSize().y, small.height);
}
