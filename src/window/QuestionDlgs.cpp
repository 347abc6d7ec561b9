// The job's questions as the window asks them.
#include "window/QuestionDlgs.h"

#include <wx/filename.h>
#include <wx/sizer.h>

// Fills the two question dialogs with the details of a question and turns what the user did into
// an answer. In the overwrite dialog each button ends ShowModal with its own id, which answerFor
// then translates. The password dialog has a masked and a plain field, of which one is visible at
// a time; the check box decides which one is shown and which one password() reads.
OverwriteDlg::OverwriteDlg(wxWindow* parent, const OverwriteQuestion& question) : OverwriteDlgGUI(parent)
{
    headline->SetLabel(wxString::Format(_("'%s' already exists in the destination."), question.relative));
    existingSize->SetLabel(describeSize(question.existing.size));
    existingTime->SetLabel(describeTime(question.existing.modified));
    incomingSize->SetLabel(describeSize(question.incoming.size));
    incomingTime->SetLabel(describeTime(question.incoming.modified));
    // Enter keeps the existing file; so do Escape and the close box.
    skipButton->SetDefault();
    skipButton->SetFocus();
    SetEscapeId(ID_SKIP);
    // The base class fitted the dialog while its labels were empty, so it is fitted again to the
    // real texts.
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

OverwriteAnswer OverwriteDlg::answerFor(int result)
{
    switch (result)
    {
    case ID_REPLACE:
        return OverwriteAnswer::Replace;
    case ID_CANCEL_JOB:
        return OverwriteAnswer::CancelJob;
    default:
        return OverwriteAnswer::Skip;
    }
}

void OverwriteDlg::onReplace(wxCommandEvent&)
{
    EndModal(ID_REPLACE);
}

void OverwriteDlg::onSkip(wxCommandEvent&)
{
    EndModal(ID_SKIP);
}

void OverwriteDlg::onCancelJob(wxCommandEvent&)
{
    EndModal(ID_CANCEL_JOB);
}

PasswordDlg::PasswordDlg(wxWindow* parent, const PasswordQuestion& question) : PasswordDlgGUI(parent)
{
    const wxString name = wxFileName(question.archive).GetFullName();
    wrongLine->SetLabel(question.afterWrongOne ? wxString::Format(_("Wrong password for %s"), name) : wxString());
    // Hidden on the first try, so that the line takes no room when the dialog is fitted below.
    wrongLine->Show(question.afterWrongOne);
    prompt->SetLabel(wxString::Format(_("Enter the password for %s"), name));
    prompt->SetToolTip(question.archive);
    okButton->SetDefault();
    hiddenText->SetFocus();
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

wxString PasswordDlg::password() const
{
    return showCheck->IsChecked() ? shownText->GetValue() : hiddenText->GetValue();
}

void PasswordDlg::onShowPassword(wxCommandEvent&)
{
    const bool show = showCheck->IsChecked();
    wxTextCtrl* from = show ? hiddenText : shownText;
    wxTextCtrl* to = show ? shownText : hiddenText;
    // Only the field about to be shown is brought up to date; the other keeps its old text until
    // the next switch. ChangeValue sends no text event.
    to->ChangeValue(from->GetValue());
    from->Hide();
    to->Show();
    Layout();
    to->SetFocus();
    to->SetInsertionPointEnd();
}
