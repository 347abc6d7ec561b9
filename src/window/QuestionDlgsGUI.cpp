// Generated-style layout of the job's question dialogs: controls, sizers and handler bindings only.
#include "window/QuestionDlgsGUI.h"

#include <wx/intl.h>
#include <wx/sizer.h>

// Lays out the two question dialogs with empty texts and binds their controls to virtual handlers.
// The derived constructors run afterwards, fill in the texts and fit the dialogs again. The
// overwrite dialog's buttons have ids of their own, so each needs a handler that ends the dialog.
// The password dialog uses the standard OK and Cancel ids, which wxDialog handles itself, so only
// its check box is bound.
OverwriteDlgGUI::OverwriteDlgGUI(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, _("Replace existing file?"), pos, size, style)
{
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);

    headline = new wxStaticText(this, wxID_ANY, wxEmptyString);
    headline->SetFont(headline->GetFont().Bold());
    dialogSizer->Add(headline, 0, wxALL | wxEXPAND, 10);

    // Three rows of three cells, 4 pixels apart vertically and 16 horizontally. Cells fill row by
    // row, so the order of the Add calls is the layout.
    auto* factsGrid = new wxFlexGridSizer(3, 3, 4, 16);
    // Holds the empty corner above the row labels; without it both headings would move one column
    // to the left.
    factsGrid->AddSpacer(0);
    auto* sizeHeading = new wxStaticText(this, wxID_ANY, _("Size"));
    sizeHeading->SetFont(sizeHeading->GetFont().Bold());
    factsGrid->Add(sizeHeading);
    auto* timeHeading = new wxStaticText(this, wxID_ANY, _("Modified"));
    timeHeading->SetFont(timeHeading->GetFont().Bold());
    factsGrid->Add(timeHeading);
    existingLabel = new wxStaticText(this, wxID_ANY, _("Existing file:"));
    factsGrid->Add(existingLabel);
    existingSize = new wxStaticText(this, wxID_ANY, wxEmptyString);
    factsGrid->Add(existingSize);
    existingTime = new wxStaticText(this, wxID_ANY, wxEmptyString);
    factsGrid->Add(existingTime);
    incomingLabel = new wxStaticText(this, wxID_ANY, _("New file:"));
    factsGrid->Add(incomingLabel);
    incomingSize = new wxStaticText(this, wxID_ANY, wxEmptyString);
    factsGrid->Add(incomingSize);
    incomingTime = new wxStaticText(this, wxID_ANY, wxEmptyString);
    factsGrid->Add(incomingTime);
    dialogSizer->Add(factsGrid, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

    applyToAllCheck = new wxCheckBox(this, wxID_ANY, _("Apply to all remaining files of this job"));
    dialogSizer->Add(applyToAllCheck, 0, wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Pushes the buttons to the right edge.
    buttons->AddStretchSpacer();
    cancelJobButton = new wxButton(this, ID_CANCEL_JOB, _("&Cancel job"));
    buttons->Add(cancelJobButton, 0, wxALL, 5);
    replaceButton = new wxButton(this, ID_REPLACE, _("&Replace"));
    buttons->Add(replaceButton, 0, wxALL, 5);
    skipButton = new wxButton(this, ID_SKIP, _("&Skip"));
    buttons->Add(skipButton, 0, wxALL, 5);
    dialogSizer->Add(buttons, 0, wxEXPAND | wxALL, 5);

    // Here the labels are still empty, so this size is only provisional.
    SetSizerAndFit(dialogSizer);
    Centre(wxBOTH);

    replaceButton->Bind(wxEVT_BUTTON, &OverwriteDlgGUI::onReplace, this);
    skipButton->Bind(wxEVT_BUTTON, &OverwriteDlgGUI::onSkip, this);
    cancelJobButton->Bind(wxEVT_BUTTON, &OverwriteDlgGUI::onCancelJob, this);
}

OverwriteDlgGUI::~OverwriteDlgGUI()
{
    // Repeats the constructor's bindings. The buttons still exist, as the base class deletes them
    // later.
    replaceButton->Unbind(wxEVT_BUTTON, &OverwriteDlgGUI::onReplace, this);
    skipButton->Unbind(wxEVT_BUTTON, &OverwriteDlgGUI::onSkip, this);
    cancelJobButton->Unbind(wxEVT_BUTTON, &OverwriteDlgGUI::onCancelJob, this);
}

PasswordDlgGUI::PasswordDlgGUI(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, _("Password"), pos, size, style)
{
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);

    wrongLine = new wxStaticText(this, wxID_ANY, wxEmptyString);
    wrongLine->SetFont(wrongLine->GetFont().Bold());
    // Colour and font are set once here; the derived class changes only the text and whether the
    // line is shown.
    wrongLine->SetForegroundColour(*wxRED);
    dialogSizer->Add(wrongLine, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 10);

    prompt = new wxStaticText(this, wxID_ANY, wxEmptyString);
    dialogSizer->Add(prompt, 0, wxALL | wxEXPAND, 10);

    hiddenText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(320, -1), wxTE_PASSWORD);
    dialogSizer->Add(hiddenText, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
    // Masking is chosen when a field is created, so the readable view is a second field. It has
    // the same width and the next place in the sizer, and a hidden field takes no room, so the two
    // appear to be one.
    shownText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(320, -1));
    shownText->Hide();
    dialogSizer->Add(shownText, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);

    showCheck = new wxCheckBox(this, wxID_ANY, _("Show password"));
    dialogSizer->Add(showCheck, 0, wxALL, 10);

    // This sizer puts the buttons in the platform's usual order, recognising them by their ids.
    // Realize does the arranging and must follow the last AddButton.
    auto* buttons = new wxStdDialogButtonSizer();
    okButton = new wxButton(this, wxID_OK);
    buttons->AddButton(okButton);
    cancelButton = new wxButton(this, wxID_CANCEL);
    buttons->AddButton(cancelButton);
    buttons->Realize();
    dialogSizer->Add(buttons, 0, wxEXPAND | wxALL, 5);

    SetSizerAndFit(dialogSizer);
    Centre(wxBOTH);

    showCheck->Bind(wxEVT_CHECKBOX, &PasswordDlgGUI::onShowPassword, this);
}

PasswordDlgGUI::~PasswordDlgGUI()
{
    // The only binding this dialog made, so the only one to undo.
    showCheck->Unbind(wxEVT_CHECKBOX, &PasswordDlgGUI::onShowPassword, this);
}
