// The Preferences dialog's behaviour: edits a working copy of the settings record.
#include "window/VoskSettingsDlg.h"

#include <wx/dirdlg.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include "window/WorkArea.h"

namespace
{
// The panel owns both the editor and the sizer, so nothing is freed here. Proportion 1 with
// wxEXPAND makes the editor follow the panel's size.
wxEditableListBox* addListEditor(wxPanel* panel, const wxString& label)
{
    auto* editor = new wxEditableListBox(panel, wxID_ANY, label);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(editor, 1, wxALL | wxEXPAND, 0);
    panel->SetSizer(sizer);
    return editor;
}
} // namespace

// Copies the caller's record, so nothing the user does reaches the original until the caller
// fetches getSettings(). Both lists start as null and stay so without a record; the other methods
// test for that.
VoskSettingsDlg::VoskSettingsDlg(wxWindow* parent, const wxMorvantaCfg* current)
    : VoskSettingsDlgGUI(parent, wxID_ANY, _("Preferences"), wxDefaultPosition, wxSize(640, 680),
                         wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      keepList(nullptr),
      deleteList(nullptr)
{
    if (!current)
    {
        // Nothing to edit: the dialog can only be cancelled.
        wxLogMessage("The application hasn't be initialized properly!");
        // keepList is still null here, which makes OnOkButton return early as well.
        okButton->Disable();
        return;
    }
    settings = *current;
    keepList = addListEditor(keepListPanel, _("File types to keep (for example *.txt)"));
    deleteList = addListEditor(deleteListPanel, _("Other file types to delete after extraction (for example *.sfv)"));
    // The editors' labels may need more width than the dialog had.
    SetMinClientSize(GetSizer()->GetMinSize());
    // IncTo raises each dimension on its own: 640 by 680 with a minimum of 700 by 500 becomes 700
    // by 680.
    wxSize size = GetSize();
    size.IncTo(GetMinSize());
    SetSize(size);
    Centre(wxBOTH);
    // Comes last, so that it works from the grown and centred window.
    fitToWorkArea(this, workAreaOf(this));
}

// Copies the record into the controls when the dialog is about to appear; OnOkButton makes the
// return trip.
void VoskSettingsDlg::OnInitDialog(wxInitDialogEvent& event)
{
    langDirectory = settings.LanguageDirectory;
    langDirText->Clear();
    langDirText->AppendText(langDirectory);
    updateLangChoice();
    showDirBrowserCheck->SetValue(settings.ShowDirBrowser);
    preserveSubDirCheck->SetValue(settings.PreserveSubDirectory);
    // The index follows the order of the entries in the layout: 0 is Never, 1 the rule for several
    // top-level entries.
    ownFolderChoice->SetSelection(settings.OwnFolder == wxMorvantaCfg::OwnFolderRule::Never ? 0 : 1);
    checkCrcCheck->SetValue(settings.CheckCrc);
    warnIfExistsCheck->SetValue(settings.WarnIfFileExists);
    deleteTempCheck->SetValue(settings.DeleteTemp);
    keepOverWrittenCheck->SetValue(settings.KeepOverWritten);
    deleteSrcCheck->SetValue(settings.DeleteSrcAfterUnpacking);
    keepSrcIfNoSfvCheck->SetValue(settings.KeepSrcIfNoSfv);
    if (keepList)
    {
        keepList->SetStrings(settings.FileToKeep);
        deleteList->SetStrings(settings.AdditionalSrcFileToDelete);
    }
    // Skipping lets wxWidgets run its own initialisation, which includes a first round of update
    // events for the dependent controls.
    event.Skip();
}

// The selection is a position in languageChoices, so both are read from the same record. Without
// the Clear, each call would append the languages again.
void VoskSettingsDlg::updateLangChoice()
{
    langChoice->Clear();
    langChoice->Append(settings.languageChoices);
    langChoice->SetSelection(static_cast<int>(settings.languageSelection));
}

// Stored at once, because OnOkButton does not read langChoice.
void VoskSettingsDlg::OnLangChoice(wxCommandEvent&)
{
    settings.setLangSelection(langChoice->GetSelection());
}

// Cancelling the chooser changes nothing. Otherwise the record is updated before the list is
// refilled, since the list is read from the record.
void VoskSettingsDlg::onLangDir(wxCommandEvent&)
{
    wxDirDialog chooser(this, _("Choose the folder of language files"), wxEmptyString, wxDD_DEFAULT_STYLE);
    if (chooser.ShowModal() != wxID_OK)
        return;
    langDirectory = chooser.GetPath();
    langDirText->Clear();
    langDirText->AppendText(langDirectory);
    settings.LanguageDirectory = langDirectory;
    settings.update();
    updateLangChoice();
}

// Takes the folder as typed in the field, where onLangDir takes it from the chooser.
void VoskSettingsDlg::onButtonRefresh(wxCommandEvent&)
{
    langDirectory = langDirText->GetLineText(0);
    settings.LanguageDirectory = langDirectory;
    settings.update();
    updateLangChoice();
}

void VoskSettingsDlg::onCheckBoxCRC(wxCommandEvent&)
{
    settings.CheckCrc = checkCrcCheck->IsChecked();
}

// Runs repeatedly while the dialog is idle. event.Enable reaches only the control that sent the
// event, keepOverWrittenCheck, so the list is switched by hand: clearing deleteTempCheck greys
// both.
void VoskSettingsDlg::onUpdateUIOverWritten(wxUpdateUIEvent& event)
{
    TransferDataFromWindow();
    const bool enabled = deleteTempCheck->IsChecked();
    event.Enable(enabled);
    if (keepList)
        keepList->Enable(enabled);
}

// The same scheme for the source archives: deleteSrcCheck governs keepSrcIfNoSfvCheck and
// deleteList.
void VoskSettingsDlg::onUpdateUINoSfv(wxUpdateUIEvent& event)
{
    TransferDataFromWindow();
    const bool enabled = deleteSrcCheck->IsChecked();
    event.Enable(enabled);
    if (deleteList)
        deleteList->Enable(enabled);
}

// The event is not skipped, so an early return leaves the dialog open; it closes only through
// EndModal, after the whole record has been filled.
void VoskSettingsDlg::OnOkButton(wxCommandEvent&)
{
    if (!TransferDataFromWindow() || !keepList)
        return;
    settings.ShowDirBrowser = showDirBrowserCheck->IsChecked();
    settings.PreserveSubDirectory = preserveSubDirCheck->IsChecked();
    settings.OwnFolder = ownFolderChoice->GetSelection() == 1 ? wxMorvantaCfg::OwnFolderRule::WhenSeveralTopLevelEntries
                                                              : wxMorvantaCfg::OwnFolderRule::Never;
    settings.CheckCrc = checkCrcCheck->IsChecked();
    settings.WarnIfFileExists = warnIfExistsCheck->IsChecked();
    settings.DeleteTemp = deleteTempCheck->IsChecked();
    settings.KeepOverWritten = keepOverWrittenCheck->IsChecked();
    settings.DeleteSrcAfterUnpacking = deleteSrcCheck->IsChecked();
    settings.KeepSrcIfNoSfv = keepSrcIfNoSfvCheck->IsChecked();
    keepList->GetStrings(settings.FileToKeep);
    deleteList->GetStrings(settings.AdditionalSrcFileToDelete);
    settings.LanguageDirectory = langDirectory;
    // Must precede EndModal, so that the caller fetches a record that is already updated.
    settings.update();
    EndModal(wxID_OK);
}

// The edited copy is simply left behind; the caller's record was never touched.
void VoskSettingsDlg::onCancelButton(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}
