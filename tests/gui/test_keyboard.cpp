// The main window from the keyboard: Enter, the shortcuts, and a focused button, with real key presses.
#include <gtest/gtest.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "window/VoskSettingsDlg.h"
#include "main_window_fixture.h"

namespace
{
class KeyboardTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        dialog->Bind(wxEVT_COMMAND_MYTHREAD_COMPLETED, [this](wxThreadEvent& event) {
            ++jobsEnded;
            event.Skip();
        });
        dialog->Raise();
    }

    // Gives the control the keyboard focus, as a click or Tab would.
    void focusOn(wxWindow* control)
    {
        control->SetFocus();
        ASSERT_TRUE(pumpUntil([&] {
            wxWindow* focus = wxWindow::FindFocus();
            return focus && (focus == control || control->IsDescendant(focus));
        })) << control->GetClassInfo()->GetClassName();
    }

    // Presses a key and lets the window take it; a key that does something
    // ends in a job or a dialog, which the callers wait for.
    void press(int key, int modifiers = wxMOD_NONE)
    {
        keyboard.Char(key, modifiers);
        const wxLongLong until = wxGetLocalTimeMillis() + 300;
        pumpUntil([&] { return wxGetLocalTimeMillis() > until; });
    }

    // The controls that take the focus and have no Enter of their own.
    std::vector<wxWindow*> plainControls()
    {
        return {dialog->getDirTreeCheck(), dialog->getDirTree()->GetTreeCtrl(), dialog->getFileList(),
                dialog->getDestCombo(), dialog->getLogText()};
    }

    // A job that lasts some seconds: a folder of large archives.
    void startLongJob()
    {
        archiveOfZeros("zip", src.path(), "big.bin", "300M");
        run(src.path(), "mkdir many && for i in 1 2 3 4 5 6 7 8; do cp zeros.zip many/$i.zip; done");
        drop({src / "many"});
        dialog->getDestCombo()->SetValue(out.path());
        settings->WarnIfFileExists = false;
        click(dialog->getExtractButton());
        ASSERT_TRUE(dialog->isJobRunning());
    }

    wxUIActionSimulator keyboard;
    int jobsEnded = 0;
};
} // namespace

TEST_F(KeyboardTest, EnterNeverClosesTheWindowAndExtractsWhenItCan)
{
    const bool treeShown = dialog->getDirTreeCheck()->GetValue();
    // Nothing to extract yet: Enter does nothing, wherever the focus is.
    for (wxWindow* control : plainControls())
    {
        SCOPED_TRACE(control->GetClassInfo()->GetClassName());
        focusOn(control);
        press(WXK_RETURN);
        ASSERT_TRUE(dialog);
        EXPECT_FALSE(dialog->IsBeingDeleted());
        EXPECT_FALSE(dialog->isJobRunning());
    }
    EXPECT_EQ(dialog->getDirTreeCheck()->GetValue(), treeShown) << "Enter does not tick the check box";

    // With an archive and a destination, Enter extracts.
    drop({makeZip(src / "a.zip", {{"one.txt", "1"}})});
    dialog->getDestCombo()->SetValue(out.path());
    settings->WarnIfFileExists = false;
    for (wxWindow* control : plainControls())
    {
        SCOPED_TRACE(control->GetClassInfo()->GetClassName());
        const int before = jobsEnded;
        focusOn(control);
        keyboard.Char(WXK_RETURN);
        EXPECT_TRUE(pumpUntil([&] { return jobsEnded == before + 1; }));
        EXPECT_FALSE(dialog->IsBeingDeleted());
    }
    EXPECT_EQ(readFile(out / "one.txt"), "1");
    EXPECT_EQ(dialog->getDirTreeCheck()->GetValue(), treeShown);

    // On the Close button Enter does nothing, not even Extract.
    focusOn(dialog->getCloseButton());
    const int before = jobsEnded;
    press(WXK_RETURN);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->IsBeingDeleted());
    EXPECT_FALSE(dialog->isJobRunning());
    EXPECT_EQ(jobsEnded, before);
}

// Another focused button takes Enter as a click, as everywhere on the desktop.
TEST_F(KeyboardTest, EnterOnAFocusedButtonPressesIt)
{
    class ExpectPreferences : public wxExpectModalBase<VoskSettingsDlg>
    {
    protected:
        int OnInvoked(VoskSettingsDlg*) const override { return wxID_CANCEL; }
    };
    focusOn(dialog->getPreferencesButton());
    wxTEST_DIALOG(press(WXK_RETURN), ExpectPreferences());
}

TEST_F(KeyboardTest, EnterDuringAJobDoesNotStopIt)
{
    startLongJob();
    for (wxWindow* control : {static_cast<wxWindow*>(dialog->getExtractButton()),
                              static_cast<wxWindow*>(dialog->getDirTree()->GetTreeCtrl())})
    {
        focusOn(control);
        press(WXK_RETURN);
        EXPECT_EQ(dialog->getExtractButton()->GetLabelText(), "Cancel") << "not cancelling";
    }
    EXPECT_EQ(jobsEnded, 0);
    click(dialog->getExtractButton());
    ASSERT_TRUE(pumpUntil([this] { return !dialog->isJobRunning(); }));
    EXPECT_EQ(logLines().Last(), "Job cancelled!");
}

TEST_F(KeyboardTest, CtrlQAndCtrlWClose)
{
    for (const int key : {'q', 'w'})
    {
        SCOPED_TRACE(char(key));
        if (!dialog)
        {
            dialog = new QuarvelDlg(nullptr, wxGetApp().getCfg(), &wxGetApp().getPasswords());
            dialog->Show();
            dialog->Raise();
        }
        focusOn(dialog->getFileList());
        keyboard.Char(key, wxMOD_CONTROL);
        EXPECT_TRUE(pumpUntil([this] { return !dialog; })) << "the window is closed";
    }
}
