// The job's questions as the window asks them: may an existing file be
// replaced, and what is an archive's password.
#ifndef QUARVEL_QUESTIONDLGS_H
#define QUARVEL_QUESTIONDLGS_H

#include "window/QuestionDlgsGUI.h"
#include "engine/Questions.h"

class OverwriteDlg : public OverwriteDlgGUI
{
public:
    OverwriteDlg(wxWindow* parent, const OverwriteQuestion& question);

    // The answer that ShowModal's result stands for; closing the dialog skips the file.
    static OverwriteAnswer answerFor(int result);
    bool appliesToAll() const { return applyToAllCheck->IsChecked(); }

protected:
    void onReplace(wxCommandEvent& event) override;
    void onSkip(wxCommandEvent& event) override;
    void onCancelJob(wxCommandEvent& event) override;
};

class PasswordDlg : public PasswordDlgGUI
{
public:
    PasswordDlg(wxWindow* parent, const PasswordQuestion& question);

    wxString password() const;

protected:
    void onShowPassword(wxCommandEvent& event) override;
};

#endif
