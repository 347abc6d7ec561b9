// GUI test support: the test application, dialog expectations and helpers to drive windows.
#ifndef QUARVEL_TESTS_GUI_SUPPORT_H
#define QUARVEL_TESTS_GUI_SUPPORT_H

#include <ostream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/log.h>

#include "window/QuestionDlgs.h"

// An unexpected or missing modal dialog fails the test and unwinds, instead of
// hanging the run on a dialog nobody answers.
class GTestDialogHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestDialogHook
#include <wx/testing.h>

class GTestDialogHook : public wxTestingModalHook
{
public:
    GTestDialogHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}
    void ReportFailure(const wxString& msg) override
    {
        ADD_FAILURE() << msg;
        throw std::runtime_error(msg.ToStdString());
    }
};

// Answers the overwrite question: ticks "Apply to all" when asked, and ends with `id`.
template <>
class wxExpectModal<OverwriteDlg> : public wxExpectModalBase<OverwriteDlg>
{
public:
    wxExpectModal(int id, bool applyToAll = false) : id(id), applyToAll(applyToAll) {}

protected:
    int OnInvoked(OverwriteDlg* dlg) const override
    {
        dlg->getApplyToAllCheck()->SetValue(applyToAll);
        return id;
    }

private:
    int id;
    bool applyToAll;
};

template <>
class wxExpectModal<PasswordDlg> : public wxExpectModalBase<PasswordDlg>
{
public:
    wxExpectModal(const wxString& value, int id) : value(value), id(id) {}

protected:
    int OnInvoked(PasswordDlg* dlg) const override
    {
        dlg->getHiddenText()->ChangeValue(value);
        return id;
    }

private:
    wxString value;
    int id;
};

template <>
class wxExpectModal<wxDirDialog> : public wxExpectModalBase<wxDirDialog>
{
public:
    wxExpectModal(const wxString& path, int id) : path(path), id(id) {}

protected:
    int OnInvoked(wxDirDialog* dlg) const override
    {
        // The native dialog's own SetPath only moves its widget; GetPath reads the base's value.
        dlg->wxDirDialogBase::SetPath(path);
        return id;
    }

private:
    wxString path;
    int id;
};

// Collects the toolkit's log messages while it lives.
class LogCapture : public wxLog
{
public:
    LogCapture() { previous = wxLog::SetActiveTarget(this); }
    ~LogCapture() override { wxLog::SetActiveTarget(previous); }
    wxString text;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { text += msg + "\n"; }

private:
    wxLog* previous;
};

// Failures show texts as text, not as arrays of characters.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_string() << '"';
}

// Sends a click to a button the way the toolkit does.
void click(wxWindow* button);
// Refreshes every update-UI rule of a window and its children.
void refreshUpdateUI(wxWindow* window);
// Processes events until `done` holds or a minute has passed; false on time-out.
bool pumpUntil(const std::function<bool()>& done);
// Shows the dialog modally and does `then` once it runs; a dialog still open
// after ten seconds is ended with wxID_NONE, so that a lost key never hangs the run.
int showModalThen(wxDialog& dialog, const std::function<void()>& then);

#endif
