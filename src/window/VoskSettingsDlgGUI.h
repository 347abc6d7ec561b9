// Generated-style layout of the Preferences dialog: controls, sizers and handler bindings only.
// Do not add behaviour here; VoskSettingsDlg overrides the handlers.
#ifndef QUARVEL_VOSKSETTINGSDLGGUI_H
#define QUARVEL_VOSKSETTINGSDLGGUI_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Gives the Preferences window its controls and leaves every reaction to virtual handlers, so a
// derived dialog can add behaviour without touching the layout. The constructor creates the
// controls and binds their events, so the pointers are valid by the time the derived constructor's
// body runs. The getters lend out controls that the window keeps owning. A handler left as it is
// passes its event on to wxWidgets.
class VoskSettingsDlgGUI : public wxDialog
{
public:
    // Unlike the other arguments, the title has no default; VoskSettingsDlg also passes a size and
    // style of its own.
    VoskSettingsDlgGUI(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(584, 792), long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~VoskSettingsDlgGUI() override;

    wxTextCtrl* getLangDirText() const { return langDirText; }
    wxButton* getLangDirButton() const { return langDirButton; }
    wxChoice* getLangChoice() const { return langChoice; }
    wxButton* getRefreshButton() const { return refreshButton; }
    wxCheckBox* getShowDirBrowserCheck() const { return showDirBrowserCheck; }
    wxCheckBox* getPreserveSubDirCheck() const { return preserveSubDirCheck; }
    wxChoice* getOwnFolderChoice() const { return ownFolderChoice; }
    wxCheckBox* getCheckCrcCheck() const { return checkCrcCheck; }
    wxCheckBox* getWarnIfExistsCheck() const { return warnIfExistsCheck; }
    wxCheckBox* getDeleteTempCheck() const { return deleteTempCheck; }
    wxCheckBox* getKeepOverWrittenCheck() const { return keepOverWrittenCheck; }
    wxCheckBox* getDeleteSrcCheck() const { return deleteSrcCheck; }
    wxCheckBox* getKeepSrcIfNoSfvCheck() const { return keepSrcIfNoSfvCheck; }
    wxButton* getOkButton() const { return okButton; }
    wxButton* getCancelButton() const { return cancelButton; }

protected:
    // Parent of all controls but OK and Cancel; one created on the dialog instead would not scroll
    // with the rest.
    wxScrolledWindow* body;
    wxStaticText* langDirLabel;
    wxTextCtrl* langDirText;
    wxButton* langDirButton;
    wxStaticText* langLabel;
    wxChoice* langChoice;
    wxButton* refreshButton;
    wxCheckBox* showDirBrowserCheck;
    wxCheckBox* preserveSubDirCheck;
    wxStaticText* ownFolderLabel;
    // Read and written by index, 0 or 1, not by the text shown, which is translated.
    wxChoice* ownFolderChoice;
    wxCheckBox* checkCrcCheck;
    wxCheckBox* warnIfExistsCheck;
    wxCheckBox* deleteTempCheck;
    wxCheckBox* keepOverWrittenCheck;
    // Empty in the layout, as is deleteListPanel; a derived class puts one editor into each.
    wxPanel* keepListPanel;
    wxCheckBox* deleteSrcCheck;
    wxCheckBox* keepSrcIfNoSfvCheck;
    wxPanel* deleteListPanel;
    wxButton* okButton;
    wxButton* cancelButton;

    // An override should skip the event too, or the initialisation built into wxWidgets does not
    // run.
    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void onLangDir(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLangChoice(wxCommandEvent& event) { event.Skip(); }
    virtual void onButtonRefresh(wxCommandEvent& event) { event.Skip(); }
    virtual void onCheckBoxCRC(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDeleteTempCheckBox(wxCommandEvent& event) { event.Skip(); }
    // Update events arrive over and over in idle time, so an override of this or the next handler
    // should stay quick and open no windows.
    virtual void onUpdateUIOverWritten(wxUpdateUIEvent& event) { event.Skip(); }
    virtual void onUpdateUINoSfv(wxUpdateUIEvent& event) { event.Skip(); }
    // Without an override wxDialog validates the controls and closes with wxID_OK. One that does
    // not skip has to call EndModal itself.
    virtual void OnOkButton(wxCommandEvent& event) { event.Skip(); }
    virtual void onCancelButton(wxCommandEvent& event) { event.Skip(); }
};

#endif
