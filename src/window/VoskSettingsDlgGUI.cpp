// Generated-style layout of the Preferences dialog: controls, sizers and handler bindings only.
#include "window/VoskSettingsDlgGUI.h"

#include <wx/intl.h>

#include "window/Accessibility.h"
#include <wx/sizer.h>
#include <wx/statbox.h>

// Builds the whole window once, as a scrolled body with two groups of settings above a fixed row
// of buttons. Controls are children of the body or the dialog, while nested sizers decide where
// they go and which of them grow. Two panels stay empty, for a derived dialog to put its list
// editors in. The last step binds the events to virtual handlers, so overrides receive them, and
// the destructor takes the same bindings off again.
VoskSettingsDlgGUI::VoskSettingsDlgGUI(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // Default sizes set no limits yet; the real minimum is known only once the sizers are filled,
    // near the end.
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    // Everything but OK and Cancel scrolls when a large font asks for more than the screen has.
    body = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxTAB_TRAVERSAL);
    // A horizontal rate of 0 switches sideways scrolling off, so the dialog must be wide enough
    // for its content. Vertically it moves in steps of 10 pixels.
    body->SetScrollRate(0, 10);
    auto* bodySizer = new wxBoxSizer(wxVERTICAL);

    // The box is created before the controls it frames. They are its siblings, children of body,
    // so the frame has to lie beneath them.
    auto* generalGroup = new wxStaticBoxSizer(new wxStaticBox(body, wxID_ANY, _("General")), wxVERTICAL);
    // Cells fill row by row, so the order of the Add calls matters: label, field and button for
    // the folder, then the same three for the language.
    auto* languageGrid = new wxFlexGridSizer(2, 3, 0, 0);
    // Columns count from 0, so the middle one, with the field and the choice, takes the spare
    // width.
    languageGrid->AddGrowableCol(1);
    // Columns may differ in width while the rows share one height. With the mode on the next line
    // only rows marked as growable would get taller, and none is.
    languageGrid->SetFlexibleDirection(wxHORIZONTAL);
    languageGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    langDirLabel = new wxStaticText(body, wxID_ANY, _("Folder of language files:"));
    // A width of -1 means the label is never wrapped.
    langDirLabel->Wrap(-1);
    languageGrid->Add(langDirLabel, 0, wxALL, 5);
    langDirText = new wxTextCtrl(body, wxID_ANY, wxEmptyString);
    // The visible label is a separate control, so the field is given its name here too.
    describeControl(langDirText, _("Folder of language files"),
                    _("A folder of further translations; those installed with Quarvel are always offered"));
    languageGrid->Add(langDirText, 1, wxALL | wxEXPAND, 5);
    langDirButton = new wxButton(body, wxID_ANY, _("..."));
    // Three dots say nothing about the button's purpose, so it gets a name in words.
    describeControl(langDirButton, _("Choose the folder of language files"),
                    _("Choose the folder of language files"));
    languageGrid->Add(langDirButton, 0, wxALL, 5);
    langLabel = new wxStaticText(body, wxID_ANY, _("Language:"));
    langLabel->Wrap(-1);
    languageGrid->Add(langLabel, 0, wxALL, 5);
    // Starts empty; the languages come from the settings record, which the layout does not know.
    langChoice = new wxChoice(body, wxID_ANY);
    langChoice->SetToolTip(_("The language of Quarvel's windows, from its next start"));
    languageGrid->Add(langChoice, 1, wxALL | wxEXPAND, 5);
    refreshButton = new wxButton(body, wxID_ANY, _("Refresh"));
    refreshButton->SetToolTip(_("Look again for languages in the folder of language files"));
    languageGrid->Add(refreshButton, 0, wxALL, 5);
    generalGroup->Add(languageGrid, 1, wxEXPAND, 5);

    // One row of two equally wide cells; a third check box would need another row or column here.
    auto* generalChecks = new wxGridSizer(1, 2, 0, 0);
    showDirBrowserCheck = new wxCheckBox(body, wxID_ANY, _("Show the folder tree at start"));
    showDirBrowserCheck->SetToolTip(_("Show the tree of folders to drag archives from when Quarvel starts"));
    generalChecks->Add(showDirBrowserCheck, 0, wxALL, 5);
    preserveSubDirCheck = new wxCheckBox(body, wxID_ANY, _("Keep the sub-folders of the source"));
    generalChecks->Add(preserveSubDirCheck, 0, wxALL, 5);
    generalGroup->Add(generalChecks, 0, wxEXPAND, 5);
    auto* ownFolderRow = new wxBoxSizer(wxHORIZONTAL);
    ownFolderLabel = new wxStaticText(body, wxID_ANY, _("Extract each archive into a folder of its own:"));
    ownFolderRow->Add(ownFolderLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // The order is a contract: VoskSettingsDlg turns index 0 into Never and 1 into the other rule.
    // Swapping or inserting entries means changing both its reading and its writing.
    const wxString ownFolderRules[] = {_("Never"), _("When it has more than one top-level entry")};
    ownFolderChoice = new wxChoice(body, wxID_ANY, wxDefaultPosition, wxDefaultSize, WXSIZEOF(ownFolderRules),
                                   ownFolderRules);
    ownFolderChoice->SetToolTip(_("The folder is named after the archive, next to where its entries would go"));
    ownFolderRow->Add(ownFolderChoice, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    generalGroup->Add(ownFolderRow, 0, wxEXPAND, 5);
    bodySizer->Add(generalGroup, 0, wxEXPAND, 5);

    auto* decompressionGroup = new wxStaticBoxSizer(new wxStaticBox(body, wxID_ANY, _("Decompression")), wxVERTICAL);
    auto* decompressionChecks = new wxGridSizer(1, 2, 0, 0);
    checkCrcCheck = new wxCheckBox(body, wxID_ANY, _("Verify CRC if .sfv file is found"));
    decompressionChecks->Add(checkCrcCheck, 0, wxALL, 5);
    warnIfExistsCheck = new wxCheckBox(body, wxID_ANY, _("Warn before overwriting files"));
    decompressionChecks->Add(warnIfExistsCheck, 0, wxALL, 5);
    decompressionGroup->Add(decompressionChecks, 0, wxEXPAND, 5);
    // Governs the exceptions below: VoskSettingsDlg greys them while this box is clear.
    deleteTempCheck = new wxCheckBox(body, wxID_ANY, _("Delete the files of a first pass that are archives themselves"));
    decompressionGroup->Add(deleteTempCheck, 0, wxALL, 5);

    auto* exceptionsGroup = new wxStaticBoxSizer(
        new wxStaticBox(body, wxID_ANY, _("Exceptional cases when deleting temporary files")), wxVERTICAL);
    keepOverWrittenCheck = new wxCheckBox(body, wxID_ANY, _("Keep those being overwritten"));
    exceptionsGroup->Add(keepOverWrittenCheck, 0, wxALL, 5);
    // Only a placeholder with no sizer or children yet; VoskSettingsDlg adds the list of file
    // types to keep.
    keepListPanel = new wxPanel(body, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // Holds room for a list 92 pixels high, while -1 leaves the width to the sizer.
    keepListPanel->SetMinSize(wxSize(-1, 92));
    exceptionsGroup->Add(keepListPanel, 1, wxALL | wxEXPAND, 5);
    decompressionGroup->Add(exceptionsGroup, 1, wxEXPAND, 5);

    deleteSrcCheck = new wxCheckBox(body, wxID_ANY, _("Delete original archives after decompression"));
    decompressionGroup->Add(deleteSrcCheck, 0, wxALL, 5);
    // Has a meaning only when originals are deleted at all, so it is enabled together with
    // deleteSrcCheck.
    keepSrcIfNoSfvCheck = new wxCheckBox(body, wxID_ANY, _("Don't delete original archives if no sfv file found"));
    decompressionGroup->Add(keepSrcIfNoSfvCheck, 0, wxALL, 5);
    deleteListPanel = new wxPanel(body, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    deleteListPanel->SetMinSize(wxSize(-1, 92));
    decompressionGroup->Add(deleteListPanel, 1, wxALL | wxEXPAND, 5);
    // Proportion 1 gives spare height to this group and none to the general one. Inside, the
    // exceptions and deleteListPanel share it, so the lists are what grows.
    bodySizer->Add(decompressionGroup, 1, wxEXPAND, 5);

    // Fixed: a stretching gap would double the height the dialog needs at least.
    bodySizer->Add(0, 10, 0, wxEXPAND, 5);

    // With a sizer set, the content's minimum size decides how far the body can scroll.
    body->SetSizer(bodySizer);

    // The desktop's order and labels for OK and Cancel, outside the scrolled part.
    auto* buttonRow = new wxStdDialogButtonSizer();
    // No label is passed: the stock ids supply the text and tell the button row which role each
    // button has.
    okButton = new wxButton(this, wxID_OK);
    okButton->SetDefault();
    buttonRow->AddButton(okButton);
    cancelButton = new wxButton(this, wxID_CANCEL);
    buttonRow->AddButton(cancelButton);
    // Must follow the last AddButton, as this is the step that puts the buttons into the sizer.
    buttonRow->Realize();

    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    // The body takes all spare height and gives way first when there is little, so the buttons
    // stay in view.
    dialogSizer->Add(body, 1, wxEXPAND, 0);
    dialogSizer->Add(buttonRow, 0, wxEXPAND | wxALL, 5);
    SetSizer(dialogSizer);
    // Measured with the two panels still empty; VoskSettingsDlg measures again after filling them.
    SetMinClientSize(dialogSizer->GetMinSize());
    Layout();
    Centre(wxBOTH);

    // A pointer to a virtual member calls the override, so binding here in the base class is
    // enough.
    Bind(wxEVT_INIT_DIALOG, &VoskSettingsDlgGUI::OnInitDialog, this);
    langDirButton->Bind(wxEVT_BUTTON, &VoskSettingsDlgGUI::onLangDir, this);
    langChoice->Bind(wxEVT_CHOICE, &VoskSettingsDlgGUI::OnLangChoice, this);
    refreshButton->Bind(wxEVT_BUTTON, &VoskSettingsDlgGUI::onButtonRefresh, this);
    checkCrcCheck->Bind(wxEVT_CHECKBOX, &VoskSettingsDlgGUI::onCheckBoxCRC, this);
    deleteTempCheck->Bind(wxEVT_CHECKBOX, &VoskSettingsDlgGUI::OnDeleteTempCheckBox, this);
    // Update events are bound on the dependent boxes, not on those that govern them: the handler
    // enables the sender after looking at the other box.
    keepOverWrittenCheck->Bind(wxEVT_UPDATE_UI, &VoskSettingsDlgGUI::onUpdateUIOverWritten, this);
    keepSrcIfNoSfvCheck->Bind(wxEVT_UPDATE_UI, &VoskSettingsDlgGUI::onUpdateUINoSfv, this);
    // Bound on the button itself, so the handler runs before wxDialog's own, which would otherwise
    // close the dialog.
    okButton->Bind(wxEVT_BUTTON, &VoskSettingsDlgGUI::OnOkButton, this);
    cancelButton->Bind(wxEVT_BUTTON, &VoskSettingsDlgGUI::onCancelButton, this);
}

// Mirrors the bindings of the constructor; an Unbind finds its entry only by the same event type,
// method and object. The child controls still exist here, since the wxDialog base destroys them
// later. A binding added above needs its counterpart here.
VoskSettingsDlgGUI::~VoskSettingsDlgGUI()
{
    Unbind(wxEVT_INIT_DIALOG, &VoskSettingsDlgGUI::OnInitDialog, this);
    langDirButton->Unbind(wxEVT_BUTTON, &VoskSettingsDlgGUI::onLangDir, this);
    langChoice->Unbind(wxEVT_CHOICE, &VoskSettingsDlgGUI::OnLangChoice, this);
    refreshButton->Unbind(wxEVT_BUTTON, &VoskSettingsDlgGUI::onButtonRefresh, this);
    checkCrcCheck->Unbind(wxEVT_CHECKBOX, &VoskSettingsDlgGUI::onCheckBoxCRC, this);
    deleteTempCheck->Unbind(wxEVT_CHECKBOX, &VoskSettingsDlgGUI::OnDeleteTempCheckBox, this);
    keepOverWrittenCheck->Unbind(wxEVT_UPDATE_UI, &VoskSettingsDlgGUI::onUpdateUIOverWritten, this);
    keepSrcIfNoSfvCheck->Unbind(wxEVT_UPDATE_UI, &VoskSettingsDlgGUI::onUpdateUINoSfv, this);
    okButton->Unbind(wxEVT_BUTTON, &VoskSettingsDlgGUI::OnOkButton, this);
    cancelButton->Unbind(wxEVT_BUTTON, &VoskSettingsDlgGUI::onCancelButton, this);
}
