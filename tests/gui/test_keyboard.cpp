// The main window from the keyboard: Enter, the shortcuts, and a focused button, with real key presses.
#include <functional>

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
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

    // A job that lasts some seconds: a folder of large archives, listed and ready.
    void prepareLongJob()
    {
        archiveOfZeros("zip", src.path(), "big.bin", "300M");
        run(src.path(), "mkdir many && for i in 1 2 3 4 5 6 7 8; do cp zeros.zip many/$i.zip; done");
        drop({src / "many"});
        dialog->getDestCombo()->SetValue(out.path());
        settings->WarnIfFileExists = false;
    }

    void startLongJob()
    {
        prepareLongJob();
        click(dialog->getExtractButton());
        ASSERT_TRUE(dialog->isJobRunning());
    }

    // Opens the window again after a shortcut closed it.
    void reopen()
    {
        if (dialog)
            return;
        dialog = new QuarvelDlg(nullptr, wxGetApp().getCfg(), &wxGetApp().getPasswords());
        dialog->Show();
        dialog->Raise();
        ASSERT_TRUE(pumpUntil([this] { return dialog->IsActive(); }));
    }

    // F1's About box is the desktop's own, not a modal dialog of the toolkit:
    // found among GTK's windows, and answered as its Close button would.
    static bool aboutBoxShown()
    {
        bool found = false;
        const wxLongLong until = wxGetLocalTimeMillis() + 3000;
        pumpUntil([&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next)
                if (GTK_IS_ABOUT_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                {
                    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
                    found = true;
                }
            g_list_free(windows);
            return found || wxGetLocalTimeMillis() > until;
        });
        return found;
    }

    // Every shortcut works once `reach` has left the window as a person would;
    // Ctrl+W and Ctrl+Q close it, so it is opened and reached again for each.
    void expectShortcutsWork(const std::function<void()>& reach)
    {
        reach();
        wxWindow* focus = wxWindow::FindFocus();
        EXPECT_TRUE(focus && focus->IsEnabled()) << "the window has the keyboard again";
        wxTEST_DIALOG(press('o', wxMOD_CONTROL), wxExpectModal<wxFileDialog>(wxEmptyString, wxID_CANCEL));
        press(WXK_F1);
        EXPECT_TRUE(aboutBoxShown()) << "F1";
        for (const int key : {'w', 'q'})
        {
            SCOPED_TRACE(char(key));
            reopen();
            reach();
            keyboard.Char(key, wxMOD_CONTROL);
            EXPECT_TRUE(pumpUntil([this] { return !dialog; })) << "the window is closed";
        }
        reopen();
    }

    wxUIActionSimulator keyboard;
    int jobsEnded = 0;
};
} // namespace

// A control that loses the focus by being disabled or emptied takes the
// window's shortcuts with it unless the window takes the focus back.
TEST_F(KeyboardTest, ShortcutsWorkAfterClearAndAfterAJob)
{
    const std::string zip = makeZip(src / "a.zip", {{"one.txt", "1"}});
    {
        SCOPED_TRACE("after Clear");
        expectShortcutsWork([&] {
            drop({zip});
            refreshUpdateUI(dialog);
            focusOn(dialog->getClearButton());
            click(dialog->getClearButton());
            ASSERT_EQ(dialog->getFileList()->GetItemCount(), 0);
            refreshUpdateUI(dialog);  // Clear turns itself off, with the focus
            press(WXK_SHIFT);
        });
    }
    {
        SCOPED_TRACE("after a job");
        settings->WarnIfFileExists = false;
        expectShortcutsWork([&] {
            drop({zip});
            dialog->getDestCombo()->SetValue(out.path());
            focusOn(dialog->getFileList());
            const int before = jobsEnded;
            keyboard.Char(WXK_RETURN);
            ASSERT_TRUE(pumpUntil([&] { return jobsEnded > before || !dialog->isJobRunning(); }));
            press(WXK_SHIFT);
        });
    }
}

TEST_F(KeyboardTest, ShortcutsWorkDuringAJobStartedWithEnter)
{
    prepareLongJob();
    focusOn(dialog->getFileList());
    keyboard.Char(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([this] { return dialog->isJobRunning(); }));
    press(WXK_SHIFT);
    EXPECT_NE(wxWindow::FindFocus(), nullptr) << "the list is disabled, the window keeps the keyboard";
    press(WXK_F1);
    EXPECT_TRUE(aboutBoxShown()) << "F1";
    // Closing asks first while a job runs; the answer here is to go on.
    for (const int key : {'w', 'q'})
    {
        SCOPED_TRACE(char(key));
        wxTEST_DIALOG(press(key, wxMOD_CONTROL), wxExpectModal<wxMessageDialog>(wxID_NO));
        EXPECT_TRUE(dialog->isJobRunning());
    }
    click(dialog->getExtractButton());
    ASSERT_TRUE(pumpUntil([this] { return !dialog->isJobRunning(); }));
}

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
