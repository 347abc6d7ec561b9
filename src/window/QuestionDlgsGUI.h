// Generated-style layout of the job's question dialogs (an existing file, a
// password): controls, sizers and handler bindings only. Do not add behaviour
// here; OverwriteDlg and PasswordDlg override the handlers.
#ifndef QUARVEL_QUESTIONDLGSGUI_H
#define QUARVEL_QUESTIONDLGSGUI_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Lays out two questions as protected control pointers and virtual handlers, for a derived dialog
// to fill in and answer. The getters lend out the same pointers: wxWidgets destroys child windows
// with their parent, so a caller must not delete them. A handler that is not overridden only skips
// its event, which then goes on to the handling wxWidgets provides.
class OverwriteDlgGUI : public wxDialog
{
public:
    // The buttons end the dialog with these ids.
    enum
    {
        // Counting starts above wxID_HIGHEST, so these results cannot be mistaken for stock ids
        // such as wxID_OK or wxID_CANCEL.
        ID_REPLACE = wxID_HIGHEST + 1,
        ID_SKIP,
        ID_CANCEL_JOB
    };

    // The default style has no resize border, and there is no title parameter for a caller to set.
    OverwriteDlgGUI(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
    ~OverwriteDlgGUI() override;

    wxStaticText* getHeadline() const { return headline; }
    wxStaticText* getExistingSize() const { return existingSize; }
    wxStaticText* getExistingTime() const { return existingTime; }
    wxStaticText* getIncomingSize() const { return incomingSize; }
    wxStaticText* getIncomingTime() const { return incomingTime; }
    wxCheckBox* getApplyToAllCheck() const { return applyToAllCheck; }
    wxButton* getReplaceButton() const { return replaceButton; }
    wxButton* getSkipButton() const { return skipButton; }
    wxButton* getCancelJobButton() const { return cancelJobButton; }

protected:
    wxStaticText* headline;
    wxStaticText* existingLabel;
    wxStaticText* existingSize;
    wxStaticText* existingTime;
    wxStaticText* incomingLabel;
    wxStaticText* incomingSize;
    wxStaticText* incomingTime;
    wxCheckBox* applyToAllCheck;
    wxButton* replaceButton;
    wxButton* skipButton;
    wxButton* cancelJobButton;

    // wxDialog does not close itself for an id that is neither its affirmative nor its escape id,
    // so an override has to end the dialog with the matching id.
    virtual void onReplace(wxCommandEvent& event) { event.Skip(); }
    virtual void onSkip(wxCommandEvent& event) { event.Skip(); }
    virtual void onCancelJob(wxCommandEvent& event) { event.Skip(); }
};

// Unlike the overwrite question, this one declares no ids of its own, and showCheck is the only
// control with a handler to override.
class PasswordDlgGUI : public wxDialog
{
public:
    PasswordDlgGUI(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
    ~PasswordDlgGUI() override;

    wxStaticText* getWrongLine() const { return wrongLine; }
    wxStaticText* getPrompt() const { return prompt; }
    wxTextCtrl* getHiddenText() const { return hiddenText; }
    wxTextCtrl* getShownText() const { return shownText; }
    wxCheckBox* getShowCheck() const { return showCheck; }
    wxButton* getOkButton() const { return okButton; }
    wxButton* getCancelButton() const { return cancelButton; }

protected:
    wxStaticText* wrongLine;
    wxStaticText* prompt;
    // The toolkit cannot switch a text field between hidden and shown text: two fields, one shown.
    wxTextCtrl* hiddenText;
    wxTextCtrl* shownText;
    wxCheckBox* showCheck;
    wxButton* okButton;
    wxButton* cancelButton;

    virtual void onShowPassword(wxCommandEvent& event) { event.Skip(); }
};

#endif
