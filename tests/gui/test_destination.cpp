// The main window's destination: typed or pasted, chosen, created when missing, remembered, and the recent ones.
#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "main_window_fixture.h"

namespace
{
// SetSelection sends no event, so the one a person's choice would cause is built by hand, with the
// same index and text. It is handled before this returns, including a modal chooser it opens.
void choose(wxComboBox* combo, int index)
{
    combo->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
    event.SetInt(index);
    event.SetString(combo->GetString(index));
    combo->GetEventHandler()->ProcessEvent(event);
}

std::vector<wxString> items(wxComboBox* combo)
{
    std::vector<wxString> all;
    for (unsigned int i = 0; i < combo->GetCount(); ++i)
        all.push_back(combo->GetString(i));
    return all;
}

std::string withoutSlash(const std::string& dir)
{
    return dir.substr(0, dir.size() - 1);
}

// Checks the offer to create a missing destination and answers it.
class ExpectCreateOffer : public wxExpectModal<wxMessageDialog>
{
public:
    // `dir` is compared as part of the exact message, so it must be spelled as the window shows
    // it, with the trailing slash.
    ExpectCreateOffer(const wxString& dir, int id) : wxExpectModal<wxMessageDialog>(id), dir(dir) {}

protected:
    // The checks run while the dialog is being invoked; the base class then returns the id given
    // to the constructor as the answer.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), "The destination folder " + dir + " does not exist. Create it?");
        wxString label = dlg->GetOKLabel();
        label.Replace("_", "&");  // the toolkit's form of the mnemonic
        EXPECT_EQ(label, "C&reate");
        return wxExpectModal<wxMessageDialog>::OnInvoked(dlg);
    }

private:
    wxString dir;
};

} // namespace

TEST_F(MainWindowTest, DestinationAsTypedOrPasted)
{
    const wxString home = wxGetHomeDir();
    // The default directory counts only when the field is empty: "Browse ..." gives no destination
    // even with a default set. In "/tmp/a/../b/./c" the ".." removes "a" and the "." drops out,
    // which leaves "/tmp/b/c/". Relative paths start at the home directory, not at the working
    // directory.
    const struct
    {
        const char* typed;
        const char* defaultDir;
        wxString expected;
    } cases[] = {
        {"", "", ""},
        {"", "/data/out", "/data/out/"},
        {"Browse ...", "/data/out/", ""},
        {"  /tmp/x  ", "", "/tmp/x/"},
        {"/tmp/a/../b/./c", "", "/tmp/b/c/"},
        {"~/out", "", home + "/out/"},
        {"rel/dir", "", home + "/rel/dir/"},
        {"file:///tmp/a%20b", "", "/tmp/a b/"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        settings->DefaultDirectory = c.defaultDir;
        dialog->getDestCombo()->SetValue(c.typed);
        EXPECT_EQ(dialog->destination(), c.expected);
    }
}

TEST_F(MainWindowTest, ATypedDestinationIsUsedAndRemembered)
{
    drop({makeZip(src / "a.zip", {{"one.txt", "1"}})});
    // Set after the drop, because dropping an archive into a window without a destination fills
    // the field with the archive's folder. The slash is left off here and expected back in the
    // remembered path.
    dialog->getDestCombo()->SetValue(withoutSlash(out.path()));
    refreshUpdateUI(dialog);
    EXPECT_TRUE(dialog->getExtractButton()->IsEnabled());
    runJob();
    EXPECT_EQ(readFile(out / "one.txt"), "1");
    EXPECT_EQ(settings->LastDirectory, out.path());
    EXPECT_EQ(settings->RecentDirectories, wxArrayString(1, wxString(out.path())));
    EXPECT_EQ(items(dialog->getDestCombo()), (std::vector<wxString>{out.path(), "Browse ..."}));

    // Used again, under another spelling, it is not added twice; a folder
    // differing only in case is another folder.
    settings->WarnIfFileExists = false;
    // This comes down to the same folder, so the list stays at one entry. The job meets one.txt
    // from the first run again, and with the warning off no overwrite question appears that the
    // test would have to answer.
    dialog->getDestCombo()->SetValue(out / "./");
    runJob();
    EXPECT_EQ(settings->RecentDirectories.size(), 1u);
    // Both folders are made beforehand, or the window would offer to create them. Together with
    // the first destination they make three entries; this needs a file system that tells case
    // apart.
    run(out.path(), "mkdir Sub sub");
    dialog->getDestCombo()->SetValue(out / "Sub");
    runJob();
    dialog->getDestCombo()->SetValue(out / "sub");
    runJob();
    EXPECT_EQ(settings->RecentDirectories.size(), 3u);
    EXPECT_EQ(readFile(out / "sub/one.txt"), "1");
}

TEST_F(MainWindowTest, AMissingDestinationIsOfferedToBeCreated)
{
    drop({makeZip(src / "a.zip", {{"one.txt", "1"}})});
    const std::string missing = out / "new/deeper/";

    dialog->getDestCombo()->SetValue(missing);
    // A plain click rather than runJob, which would fail here because a cancelled offer starts no
    // job. Neither the folder nor the remembered destination may change.
    wxTEST_DIALOG(click(dialog->getExtractButton()), ExpectCreateOffer(missing, wxID_CANCEL));
    EXPECT_FALSE(dialog->isJobRunning());
    EXPECT_FALSE(exists(out / "new"));
    EXPECT_TRUE(settings->LastDirectory.empty());

    // The offer is accepted inside runJob's click, so the job is already running when runJob
    // checks for it. Both missing levels, "new" and "deeper", have to be created.
    wxTEST_DIALOG(runJob(), ExpectCreateOffer(missing, wxID_OK));
    EXPECT_EQ(readFile(missing + "one.txt"), "1");
    EXPECT_EQ(settings->LastDirectory, missing);

    // A folder that cannot be made, and a file where the folder should be: told, nothing starts.
    class ExpectFileMessage : public wxExpectModal<wxMessageDialog>
    {
    public:
        explicit ExpectFileMessage(const wxString& file) : wxExpectModal<wxMessageDialog>(wxID_OK), file(file) {}

    protected:
        int OnInvoked(wxMessageDialog* dlg) const override
        {
            // The message names the path without a trailing slash, unlike the offer to create a
            // folder.
            EXPECT_EQ(dlg->GetMessage(), file + " is a file, not a folder. Choose a folder to extract into.");
            EXPECT_TRUE(dlg->GetMessageDialogStyle() & wxICON_ERROR);
            return wxExpectModal<wxMessageDialog>::OnInvoked(dlg);
        }

    private:
        wxString file;
    };
    // A regular file blocks both cases: "file/sub" cannot be created beneath it, and "file" itself
    // cannot serve as the destination.
    writeFile(out / "file", "x");
    {
        dialog->getDestCombo()->SetValue(out / "file/sub");
        // The failure is reported through the toolkit's log, so it is captured here instead of
        // opening a message box. The block ends the capture before the next case.
        LogCapture messages;
        wxTEST_DIALOG(click(dialog->getExtractButton()), ExpectCreateOffer(out / "file/sub/", wxID_OK));
        EXPECT_FALSE(dialog->isJobRunning());
        EXPECT_TRUE(messages.text.Contains("Could not create the folder " + wxString(out / "file/sub/") + ": "))
            << messages.text;
    }
    dialog->getDestCombo()->SetValue(out / "file");
    wxTEST_DIALOG(click(dialog->getExtractButton()), ExpectFileMessage(out / "file"));
    EXPECT_FALSE(dialog->isJobRunning());
    EXPECT_EQ(readFile(out / "file"), "x");
}

TEST_F(MainWindowTest, BrowseAddsTheChosenFolderAndACancelChangesNothing)
{
    run(out.path(), "mkdir -p chosen");
    wxComboBox* combo = dialog->getDestCombo();
    combo->SetValue(out / "typed");
    // The list holds only "Browse ..." at first, so index 0 opens the chooser. Selecting it
    // overwrites the typed text, which a cancel has to put back.
    wxTEST_DIALOG(choose(combo, 0), wxExpectModal<wxDirDialog>("/ignored", wxID_CANCEL));
    EXPECT_EQ(combo->GetValue(), out / "typed") << "a cancelled chooser gives back what was there";
    EXPECT_EQ(combo->GetCount(), 1u);

    wxTEST_DIALOG(choose(combo, 0), wxExpectModal<wxDirDialog>(withoutSlash(out / "chosen/"), wxID_OK));
    EXPECT_EQ(combo->GetValue(), out / "chosen/") << "the separator is appended";
    EXPECT_EQ(items(combo), (std::vector<wxString>{out / "chosen/", "Browse ..."}));
    // The chosen folder was inserted before "Browse ...", which has moved from index 0 to 1.
    wxTEST_DIALOG(choose(combo, 1), wxExpectModal<wxDirDialog>(withoutSlash(out / "chosen/"), wxID_OK));
    EXPECT_EQ(combo->GetCount(), 2u) << "a known folder is not added again";
}

// The desktop's own chooser, accepted at once with Enter, gives back the
// folder it started in: the current destination, or the nearest folder
// above it that exists.
TEST_F(MainWindowTest, BrowseStartsInTheCurrentDestination)
{
    run(out.path(), "mkdir -p current");
    wxComboBox* combo = dialog->getDestCombo();
    wxUIActionSimulator keyboard;
    // The second path does not exist below "current", so the chooser has to fall back two levels
    // to reach the same folder.
    for (const std::string& typed : {out / "current", out / "current/not/yet"})
    {
        SCOPED_TRACE(typed);
        combo->SetValue(typed);
        wxTimer accept;
        // No dialog expectation is set, so the real chooser opens and choose blocks in its modal
        // loop. The timer fires inside that loop and presses Enter, after a delay that lets the
        // chooser appear and take the focus.
        accept.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { keyboard.Char(WXK_RETURN); });
        accept.StartOnce(1500);
        // "Browse ..." is the last entry, wherever the first round's folder has moved it.
        choose(combo, combo->GetCount() - 1);
        EXPECT_EQ(combo->GetValue(), out / "current/");
    }
}

TEST_F(MainWindowTest, SetAsTheDefault)
{
    wxComboBox* combo = dialog->getDestCombo();
    // The button's state comes from an update-UI rule, so it has to be refreshed after each change
    // before it is read.
    refreshUpdateUI(dialog);
    EXPECT_FALSE(dialog->getSetDefaultButton()->IsEnabled()) << "nothing named";

    combo->SetValue(out.path());
    refreshUpdateUI(dialog);
    ASSERT_TRUE(dialog->getSetDefaultButton()->IsEnabled());
    click(dialog->getSetDefaultButton());
    EXPECT_EQ(settings->DefaultDirectory, out.path());
    // Making a folder the default also adds it to the recent ones.
    EXPECT_EQ(items(combo), (std::vector<wxString>{out.path(), "Browse ..."}));
    refreshUpdateUI(dialog);
    EXPECT_FALSE(dialog->getSetDefaultButton()->IsEnabled()) << "already the default";

    // An empty field stands for the default; "Browse ..." is never a folder.
    combo->SetValue("");
    EXPECT_EQ(dialog->destination(), out.path());
    refreshUpdateUI(dialog);
    EXPECT_FALSE(dialog->getSetDefaultButton()->IsEnabled());
    combo->SetValue("Browse ...");
    refreshUpdateUI(dialog);
    EXPECT_FALSE(dialog->getSetDefaultButton()->IsEnabled());
}

// What the field shows when the window opens, and the recent folders it offers.
TEST_F(MainWindowTest, StartingDestinationAndRecentFoldersThatVanished)
{
    // "elsewhere", "gone", "vanished" and "TWO" are deliberately not created. The third row shows
    // that a default is displayed even when it does not exist, while the last row shows that a
    // vanished last directory is not.
    run(out.path(), "mkdir one two last");
    const struct
    {
        const char* label;
        wxString defaultDir;
        wxString lastDir;
        wxString shown;
    } cases[] = {
        {"nothing yet", "", "", ""},
        {"the default, among the recent ones", out / "two/", out / "last/", out / "two/"},
        {"the default, not among them", out / "elsewhere/", out / "last/", out / "elsewhere/"},
        {"no default: the last one used", "", out / "last/", out / "last/"},
        {"the last one used is gone", "", out / "gone/", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The window reads the settings when it is built, so each row needs a new one. The weak
        // reference then follows the new window, which is the one TearDown destroys.
        dialog->Destroy();
        *settings = wxMorvantaCfg();
        // Of these four only "one/" and "two/" exist, and the window drops the other two from the
        // settings record as well as from its list.
        for (const char* dir : {"one/", "vanished/", "two/", "TWO/"})
            settings->RecentDirectories.Add(out / dir);
        settings->DefaultDirectory = c.defaultDir;
        settings->LastDirectory = c.lastDir;
        dialog = new QuarvelDlg(nullptr, wxGetApp().getCfg(), &wxGetApp().getPasswords());
        EXPECT_EQ(items(dialog->getDestCombo()),
                  (std::vector<wxString>{out / "one/", out / "two/", "Browse ..."}));
        EXPECT_EQ(settings->RecentDirectories.size(), 2u) << "the vanished ones are forgotten";
        EXPECT_EQ(dialog->getDestCombo()->GetValue(), c.shown);
    }
}

// With no destination yet, the folder of the first archive listed is offered;
// a destination already there, typed or the default, is left alone.
TEST_F(MainWindowTest, TheFirstArchivesFolderIsOfferedAsDestination)
{
    run(src.path(), "mkdir -p set/inner");
    // The content is no real archive; the files are only listed here, never extracted.
    writeFile(src / "set/inner/a.zip", "x");
    writeFile(src / "b.zip", "x");
    // A dropped folder is offered itself, "set/", not the "set/inner/" where its archive lies.
    // With a default folder the field stays empty, since an empty field already stands for the
    // default.
    const struct
    {
        const char* label;
        wxString defaultDir;
        wxString typed;
        std::vector<std::string> dropped;
        wxString shown;
    } cases[] = {
        {"an archive", "", "", {src / "set/inner/a.zip", src / "b.zip"}, src / "set/inner/"},
        {"a folder of archives", "", "", {src / "set", src / "b.zip"}, src / "set/"},
        {"typed already", "", out.path(), {src / "b.zip"}, out.path()},
        {"a default folder", out.path(), "", {src / "b.zip"}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        dialog->Destroy();
        *settings = wxMorvantaCfg();
        settings->DefaultDirectory = c.defaultDir;
        dialog = new QuarvelDlg(nullptr, wxGetApp().getCfg(), &wxGetApp().getPasswords());
        // Typed before the drop, because the drop is what may fill an empty field.
        dialog->getDestCombo()->SetValue(c.typed);
        drop(c.dropped);
        EXPECT_EQ(dialog->getDestCombo()->GetValue(), c.shown);
    }
}
