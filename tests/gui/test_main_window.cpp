// The main window driven as a person would: the file list, destinations, jobs, questions, cancel and close.
#include <chrono>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/msgdlg.h>

#include "main_window_fixture.h"

TEST_F(MainWindowTest, FreshWindowLayout)
{
    wxComboBox* combo = dialog->getDestCombo();
    ASSERT_EQ(combo->GetCount(), 2u);
    EXPECT_EQ(combo->GetString(0), "Choose a desitination directory");
    EXPECT_EQ(combo->GetString(1), "Browse ...");
    EXPECT_EQ(combo->GetSelection(), 0);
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

    writeFile(src / "a.zip", "x");
    drop({src / "a.zip"});
    refreshUpdateUI(dialog);
    EXPECT_TRUE(dialog->getClearButton()->IsEnabled());
    EXPECT_FALSE(dialog->getExtractButton()->IsEnabled()) << "no destination yet";

    settings->DefaultDirectory = out.path();
    refreshUpdateUI(dialog);
    EXPECT_TRUE(dialog->getExtractButton()->IsEnabled());
}

TEST_F(MainWindowTest, JobReportsProgressAndLinesInOrder)
{
    const std::string zip = makeZip(src / "a.zip", {{"one.txt", "1"}, {"two.txt", "2"}});
    settings->DefaultDirectory = out.path();
    drop({zip});
    runJob();
    EXPECT_EQ(readFile(out / "one.txt"), "1");
    const wxArrayString lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], wxString(zip));
    EXPECT_EQ(lines[3], "1 archive extracted, 0 failed.");
    EXPECT_EQ(lines[4], "Done.");
    EXPECT_EQ(dialog->getProgressGauge()->GetValue(), 0) << "the summary returns the gauge to 0";
    EXPECT_FALSE(dialog->getProgressGauge()->IsEnabled());
    EXPECT_EQ(dialog->getExtractButton()->GetLabelText(), "Extract");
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
    EXPECT_NE(lines.Index(out / "clear\\e[2J"), wxNOT_FOUND) << dialog->getLogText()->GetValue();
    EXPECT_NE(lines.Index(out / "forged\\nDone."), wxNOT_FOUND);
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
    settings->passwords.clear();
    wxTEST_DIALOG(runJob(), Expect("ignored", wxID_CANCEL, false));
    EXPECT_TRUE(treeOf(out.path()).empty()) << "no empty folder left behind";
    EXPECT_TRUE(exists(src / "locked.rar"));
    EXPECT_TRUE(logLines().Index("'" + wxString(src / "locked.rar") + "' is not extracted: no password was given.") !=
                wxNOT_FOUND);
    EXPECT_EQ(logLines().Last(), "Done. There was an error!");
    EXPECT_TRUE(settings->getPassword(src / "locked.rar").empty());
}

TEST_F(MainWindowTest, CancelAndCloseDuringAJob)
{
    const std::string first = makeZip(src / "a.zip", {{"one.txt", "new"}});
    const std::string second = makeZip(src / "b.zip", {{"two.txt", "b"}});
    writeFile(out / "one.txt", "old");
    settings->DefaultDirectory = out.path();
    drop({first, second});

    // The question holds the worker; Cancel pressed while it is open stops the job there.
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
        archive = archiveOfZeros("zip", src.path(), "big.bin", "300M");
        writeFile(out / "big.bin", "old");
        settings->DefaultDirectory = out.path();
        settings->WarnIfFileExists = false;  // written over without a question, through a named partial file
        settings->skipExistingFiles = false;
        drop({archive});
        click(dialog->getExtractButton());
        ASSERT_TRUE(pumpUntil([this] { return partialSize(out.path()) >= (8 << 20) || !dialog->isJobRunning(); }));
        ASSERT_GE(partialSize(out.path()), 8 << 20) << "the job is inside the entry";
    }
    void expectNothingOfTheEntry()
    {
        EXPECT_EQ(readFile(out / "big.bin"), "old");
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
