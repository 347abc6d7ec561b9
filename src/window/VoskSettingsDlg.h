// The Preferences dialog's behaviour: edits a working copy of the settings record.
#ifndef QUARVEL_VOSKSETTINGSDLG_H
#define QUARVEL_VOSKSETTINGSDLG_H

#include <wx/editlbox.h>

#include "window/VoskSettingsDlgGUI.h"
#include "settings/wxMorvantaCfg.h"

class VoskSettingsDlg : public VoskSettingsDlgGUI
{
public:
    // Edits a copy of `current`; without one (nullptr) it can only be cancelled.
    VoskSettingsDlg(wxWindow* parent, const wxMorvantaCfg* current);

    // The edited settings; the caller takes them after the dialog ended with wxID_OK.
    const wxMorvantaCfg& getSettings() const { return settings; }
    wxEditableListBox* getKeepList() const { return keepList; }
    wxEditableListBox* getDeleteList() const { return deleteList; }

protected:
    void OnInitDialog(wxInitDialogEvent& event) override;
    void onLangDir(wxCommandEvent& event) override;
    void OnLangChoice(wxCommandEvent& event) override;
    void onButtonRefresh(wxCommandEvent& event) override;
    void onCheckBoxCRC(wxCommandEvent& event) override;
    void onUpdateUIOverWritten(wxUpdateUIEvent& event) override;
    void onUpdateUINoSfv(wxUpdateUIEvent& event) override;
    void OnOkButton(wxCommandEvent& event) override;
    void onCancelButton(wxCommandEvent& event) override;

private:
    void updateLangChoice();

    wxEditableListBox* keepList;
    wxEditableListBox* deleteList;
    wxMorvantaCfg settings;
    wxString langDirectory;
};

#endif
