// The Preferences dialog: the working copy, the enabling rules, languages, OK and Cancel.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "../support.h"
#include "window/QuarvelDlg.h"
#include "window/VoskSettingsDlg.h"
#include "window/WorkArea.h"
#include "gui_support.h"
#include "window/quarvel.h"

namespace
{
// Opens the Preferences dialog for real, works its controls with synthetic events and compares two
// records: the dialog's working copy, read through getSettings(), and the application's own,
// reached through `app`. The fixture first resets the application's record and points it at a
// scratch language directory. Tests then build a dialog from that record, act inside its modal
// loop and check afterwards what reached which record. The last tests leave the records aside and
// look at the Enter key, the size under a large font and the buttons.
class PreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Assigned through the pointer, so the record keeps its address while its contents go back
        // to those of a new wxMorvantaCfg. Without this, values set by one test would carry over
        // into the next, as the record belongs to the application and not to the fixture.
        app = wxGetApp().getCfg();
        *app = wxMorvantaCfg();
        writeFile(langs / "fr_FR/quarvel.mo", "");  // also built with the program
        writeFile(langs / "it_IT/quarvel.mo", "");
        writeFile(langs / "zh_TW/other.mo", "");      // no catalog
        writeFile(langs / "xx_YY/quarvel.mo", "");    // not a language
        writeFile(langs / ".hidden/quarvel.mo", "");  // hidden
        app->LanguageDirectory = langs.path();
        app->update();
    }

    // Shows the dialog modally; `act` runs inside its modal loop and must end it.
    int showWith(VoskSettingsDlg& dialog, const std::function<void()>& act)
    {
        // ShowModal blocks, so the actions are queued first and run once its loop handles pending
        // events. Capturing by reference is sound because this function does not return before the
        // loop ends. Where `act` leaves the dialog open, the Cancel click ends it, so a test that
        // only reads controls does not hang.
        dialog.CallAfter([&] {
            act();
            if (dialog.IsModal())
                click(dialog.getCancelButton());
        });
        return dialog.ShowModal();
    }

    // SetValue changes the box without sending an event, so the one a user's click would cause is
    // sent by hand; handlers bound to the box would otherwise not run.
    void check(wxCheckBox* box, bool value)
    {
        box->SetValue(value);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(value);
        event.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(event);
    }

    // Selecting from code sends no event either. The label must match an entry exactly: otherwise
    // the selection stays as it was and the event reports the old index.
    void chooseLanguage(VoskSettingsDlg& dialog, const wxString& label)
    {
        wxChoice* choice = dialog.getLangChoice();
        choice->SetStringSelection(label);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetInt(choice->GetSelection());
        event.SetEventObject(choice);
        choice->GetEventHandler()->ProcessEvent(event);
    }

    wxMorvantaCfg* app = nullptr;
    TempDir langs;
};
} // namespace

// The catalogs built with the program are offered without a language directory,
// once each, and each language is named in itself.
TEST_F(PreferencesTest, OnlyCanonicalVisibleDirectoriesWithACatalogAreOffered)
{
    VoskSettingsDlg dialog(nullptr, wxGetApp().getCfg());
    showWith(dialog, [&] {
        wxArrayString labels = dialog.getLangChoice()->GetStrings();
        // Sorted, so that the comparison does not depend on the order shown. German and French
        // come from the built catalogs and Italian from the scratch directory; French is in both
        // and must appear once.
        labels.Sort();
        EXPECT_EQ(labels, wxSplit(wxString::FromUTF8("Deutsch (de_DE)|English|Français (fr_FR)|Italiano (it_IT)"), '|'));
        // Entry 0 is English, the language of a fresh record. Later tests rely on this when they
        // take entry 1 as a different language.
        EXPECT_EQ(dialog.getLangChoice()->GetSelection(), 0);
        EXPECT_EQ(dialog.getLangDirText()->GetValue(), wxString(langs.path()));
    });
}

TEST_F(PreferencesTest, EnablingRulesFollowTheirCheckBoxesAndOkStoresDisabledOnes)
{
    app->DeleteTemp = false;
    app->KeepOverWritten = true;
    app->DeleteSrcAfterUnpacking = false;
    app->KeepSrcIfNoSfv = false;
    VoskSettingsDlg dialog(nullptr, wxGetApp().getCfg());
    const int result = showWith(dialog, [&] {
        refreshUpdateUI(&dialog);
        EXPECT_FALSE(dialog.getKeepOverWrittenCheck()->IsEnabled());
        EXPECT_FALSE(dialog.getKeepList()->IsEnabled());
        EXPECT_FALSE(dialog.getKeepSrcIfNoSfvCheck()->IsEnabled());
        EXPECT_FALSE(dialog.getDeleteList()->IsEnabled());

        check(dialog.getDeleteTempCheck(), true);
        refreshUpdateUI(&dialog);
        EXPECT_TRUE(dialog.getKeepOverWrittenCheck()->IsEnabled());
        EXPECT_TRUE(dialog.getKeepList()->IsEnabled());
        // DeleteSrcAfterUnpacking is still off, so ticking the other box must not enable this one:
        // the two rules are independent.
        EXPECT_FALSE(dialog.getKeepSrcIfNoSfvCheck()->IsEnabled());

        dialog.getKeepList()->SetStrings(wxArrayString(1, std::vector<wxString>{"*.nfo"}.data()));
        // No event goes out here, so the value can reach the settings only if OK reads the control
        // itself.
        dialog.getKeepSrcIfNoSfvCheck()->SetValue(true);  // disabled, but still stored
        EXPECT_EQ(dialog.getOwnFolderChoice()->GetStringSelection(), "Never");
        dialog.getOwnFolderChoice()->SetStringSelection("When it has more than one top-level entry");
        click(dialog.getOkButton());
    });
    EXPECT_EQ(result, wxID_OK);
    const wxMorvantaCfg& edited = dialog.getSettings();
    EXPECT_TRUE(edited.DeleteTemp);
    EXPECT_TRUE(edited.KeepSrcIfNoSfv);
    EXPECT_EQ(edited.OwnFolder, wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries);
    ASSERT_EQ(edited.FileToKeep.size(), 1u);
    // The pattern was entered as *.nfo and the name ends in .NFO, so this also shows that case is
    // ignored.
    EXPECT_TRUE(edited.needKeep("/x/readme.NFO")) << "OK rebuilds the extension sets";
    EXPECT_FALSE(app->DeleteTemp) << "the dialog never writes the application's record itself";
}

TEST_F(PreferencesTest, CancelLeavesTheApplicationsRecordWhileCrcActsAtOnce)
{
    VoskSettingsDlg dialog(nullptr, wxGetApp().getCfg());
    const int result = showWith(dialog, [&] {
        check(dialog.getCheckCrcCheck(), true);
        EXPECT_TRUE(dialog.getSettings().CheckCrc) << "the CRC box changes the working copy at once";
        chooseLanguage(dialog, dialog.getLangChoice()->GetString(1));
        click(dialog.getCancelButton());
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_FALSE(app->CheckCrc);
    EXPECT_EQ(app->Language, "English");
}

TEST_F(PreferencesTest, LanguageDirectoryIsTakenOnlyThroughRefreshOrTheChooser)
{
    TempDir other;
    VoskSettingsDlg dialog(nullptr, wxGetApp().getCfg());
    showWith(dialog, [&] {
        // ChangeValue, unlike SetValue, sends no text event.
        dialog.getLangDirText()->ChangeValue(other.path());
        click(dialog.getOkButton());
    });
    EXPECT_EQ(dialog.getSettings().LanguageDirectory, wxString(langs.path())) << "typed but not refreshed";

    // Starts from the scratch directory again, as the first dialog changed only its own copy.
    VoskSettingsDlg second(nullptr, wxGetApp().getCfg());
    showWith(second, [&] {
        second.getLangDirText()->ChangeValue("");
        click(second.getRefreshButton());
        EXPECT_EQ(second.getLangChoice()->GetCount(), 3u) << "no directory: English and the built catalogs";
        // The hook answers the chooser in place of a user and fails the test if none opens.
        // Italian returns with the directory, so the count goes from 3 to 4.
        wxTEST_DIALOG(click(second.getLangDirButton()), wxExpectModal<wxDirDialog>(langs.path(), wxID_OK));
        EXPECT_EQ(second.getLangChoice()->GetCount(), 4u);
        wxTEST_DIALOG(click(second.getLangDirButton()), wxExpectModal<wxDirDialog>(other.path(), wxID_CANCEL));
        EXPECT_EQ(second.getLangChoice()->GetCount(), 4u) << "a cancelled chooser changes nothing";
        click(second.getOkButton());
    });
    EXPECT_EQ(second.getSettings().LanguageDirectory, wxString(langs.path()));
}

TEST_F(PreferencesTest, ConfirmedLanguageChangeAsksForARestart)
{
    // The main window's Preferences button, with the dialog answered in place.
    class ChooseLanguage : public wxExpectModalBase<VoskSettingsDlg>
    {
    public:
        explicit ChooseLanguage(int index) : index(index) {}

    protected:
        // Stands in for ShowModal, so no modal loop runs and no OK button is clicked. InitDialog
        // must therefore be called here, and before the selection, as it fills the controls. The
        // choice event is sent by hand for the same reason.
        int OnInvoked(VoskSettingsDlg* dlg) const override
        {
            dlg->InitDialog();
            wxChoice* choice = dlg->getLangChoice();
            choice->SetSelection(index);
            wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
            event.SetInt(index);
            choice->GetEventHandler()->ProcessEvent(event);
            return wxID_OK;
        }

    private:
        int index;
    };
    class ExpectRestartNote : public wxExpectModal<wxMessageDialog>
    {
    public:
        ExpectRestartNote() : wxExpectModal<wxMessageDialog>(wxID_OK) {}

    protected:
        int OnInvoked(wxMessageDialog* dlg) const override
        {
            EXPECT_EQ(dlg->GetMessage(), "Quarvel will use the new language from its next start.");
            return wxExpectModal<wxMessageDialog>::OnInvoked(dlg);
        }
    };
    // Made on the heap because Destroy() deletes a top-level window later, once pending events are
    // handled.
    QuarvelDlg* window = new QuarvelDlg(nullptr, wxGetApp().getCfg(), &wxGetApp().getPasswords());
    // Nothing changed: no note, which the hook would report as unexpected.
    wxTEST_DIALOG(click(window->getPreferencesButton()), ChooseLanguage(0));
    // The expectations are met in order: first the dialog, then the note.
    wxTEST_DIALOG(click(window->getPreferencesButton()), ChooseLanguage(1), ExpectRestartNote());
    EXPECT_NE(app->Language, "English");
    window->Destroy();
}

// Enter in a field or on a check box confirms, as OK is the default button.
TEST_F(PreferencesTest, EnterConfirms)
{
    VoskSettingsDlg dialog(nullptr, wxGetApp().getCfg());
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.getOkButton());
    wxUIActionSimulator keyboard;
    EXPECT_EQ(showModalThen(dialog,
                            [&] {
                                // The simulator types into whichever control has the focus, so the
                                // field must get it first.
                                dialog.getLangDirText()->SetFocus();
                                keyboard.Char(WXK_RETURN);
                            }),
              wxID_OK);
}

// A 15-point font on a 1366 x 768 screen: the dialog fits the work area, its
// settings scroll, and OK and Cancel stay in view.
TEST_F(PreferencesTest, ALargeFontOnASmallScreenKeepsOkAndCancelInView)
{
    // These settings hold for the whole process, so the font is put back at the end. The inner
    // block destroys the dialog before that happens.
    GtkSettings* gtk = gtk_settings_get_default();
    gchar* font = nullptr;
    g_object_get(gtk, "gtk-font-name", &font, nullptr);
    g_object_set(gtk, "gtk-font-name", "Sans 15", nullptr);
    {
        VoskSettingsDlg dialog(nullptr, wxGetApp().getCfg());
        const wxRect screen(0, 0, 1366, 768 - 32);
        fitToWorkArea(&dialog, screen);
        dialog.Layout();
        EXPECT_TRUE(screen.Contains(dialog.GetRect()))
            << dialog.GetSize().x << " x " << dialog.GetSize().y;
        for (wxWindow* button : {dialog.getOkButton(), dialog.getCancelButton()})
        {
            // A button squeezed to no height would pass the next check, so its height is tested
            // too.
            EXPECT_GT(button->GetSize().y, 0);
            EXPECT_LE(button->GetRect().GetBottom(), dialog.GetClientSize().y);
        }
        // Below the fold, the last setting is reached by scrolling, not cut off.
        wxWindow* last = dialog.getKeepSrcIfNoSfvCheck();
        EXPECT_GE(last->GetBestSize().y, last->GetSize().y);
    }
    g_object_set(gtk, "gtk-font-name", font, nullptr);
    g_free(font);
}

// The desktop decides the order of OK and Cancel; the labels are its own.
TEST_F(PreferencesTest, OkAndCancelAreTheDesktopsButtons)
{
    VoskSettingsDlg dialog(nullptr, wxGetApp().getCfg());
    // GetLabelText leaves out mnemonic marks, so a label such as "&OK" compares as "OK".
    EXPECT_EQ(dialog.getOkButton()->GetLabelText(), "OK");
    EXPECT_EQ(dialog.getCancelButton()->GetLabelText(), "Cancel");
    // GTK puts the affirmative button last, at the right.
    EXPECT_GT(dialog.getOkButton()->GetPosition().x, dialog.getCancelButton()->GetPosition().x);
}
