// Generated-style layout of the main window: controls, sizers and handler bindings only.
// Do not add behaviour here; QuarvelDlg overrides the handlers.
#ifndef QUARVEL_QUARVELDLGWFB_H
#define QUARVEL_QUARVELDLGWFB_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/dirctrl.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

// Builds the main window's controls and routes their events to virtual handlers, which a derived
// class overrides to give the window its behaviour. The constructor fills the protected pointers
// and then binds the handlers; the destructor unbinds them again. The handlers here merely skip
// their event, so one that is not overridden leaves wxWidgets' own processing in place. An
// override replaces that skip and must call it itself where the default processing is still
// wanted.
class QuarvelDlgWFB : public wxDialog
{
public:
    QuarvelDlgWFB(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxSize(900, 600),
                  long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
    ~QuarvelDlgWFB() override;

    // The getters lend pointers to child windows that the dialog owns: callers must not delete
    // them or keep them longer than the dialog.
    wxCheckBox* getDirTreeCheck() const { return dirTreeCheck; }
    wxGenericDirCtrl* getDirTree() const { return dirTree; }
    wxButton* getAddButton() const { return addButton; }
    wxButton* getClearButton() const { return clearButton; }
    wxListCtrl* getFileList() const { return fileList; }
    wxButton* getSetDefaultButton() const { return setDefaultButton; }
    wxComboBox* getDestCombo() const { return destCombo; }
    wxTextCtrl* getLogText() const { return logText; }
    wxStaticText* getStatusText() const { return statusText; }
    wxButton* getOpenFolderButton() const { return openFolderButton; }
    // The object is a TallGauge, a type known only to the source file, so it is handed out as a
    // plain wxGauge.
    wxGauge* getProgressGauge() const { return progressGauge; }
    wxButton* getExtractButton() const { return extractButton; }
    wxButton* getPreferencesButton() const { return preferencesButton; }
    wxButton* getCloseButton() const { return closeButton; }
    wxButton* getAboutButton() const { return aboutButton; }

protected:
    // None of these has an initial value; they may be used only once this class's constructor has
    // run.
    wxCheckBox* dirTreeCheck;
    wxGenericDirCtrl* dirTree;
    wxStaticText* dropHint;
    wxButton* addButton;
    wxButton* clearButton;
    wxListCtrl* fileList;
    wxStaticText* destLabel;
    wxButton* setDefaultButton;
    wxComboBox* destCombo;
    wxStaticText* logLabel;
    wxTextCtrl* logText;
    wxStaticText* statusText;
    wxButton* openFolderButton;
    wxGauge* progressGauge;
    wxButton* extractButton;
    wxButton* preferencesButton;
    wxButton* closeButton;
    wxButton* aboutButton;

    // Skipping lets wxDialog lay out its sizer after a resize; an override that does not skip
    // stops that.
    virtual void OnSizeDialog(wxSizeEvent& event) { event.Skip(); }
    virtual void showDirectoryTree(wxCommandEvent& event) { event.Skip(); }
    virtual void onTreeBeginDrag(wxTreeEvent& event) { event.Skip(); }
    // Called for the Add button and for Ctrl+O, so the event's source need not be the button.
    virtual void onAddFiles(wxCommandEvent& event) { event.Skip(); }
    virtual void onUpdateAddButton(wxUpdateUIEvent& event) { event.Skip(); }
    virtual void onClearFiles(wxCommandEvent& event) { event.Skip(); }
    virtual void onUpdateClearButton(wxUpdateUIEvent& event) { event.Skip(); }
    virtual void OnListKeyDown(wxListEvent& event) { event.Skip(); }
    virtual void OnUpdateUIListFiles(wxUpdateUIEvent& event) { event.Skip(); }
    virtual void onFileListMenu(wxContextMenuEvent& event) { event.Skip(); }
    virtual void onSetDefault(wxCommandEvent& event) { event.Skip(); }
    virtual void onUpdateDefaultButton(wxUpdateUIEvent& event) { event.Skip(); }
    virtual void onDestDirSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void onDestDirText(wxCommandEvent& event) { event.Skip(); }
    virtual void extractFiles(wxCommandEvent& event) { event.Skip(); }
    virtual void OnUpdateUIExtract(wxUpdateUIEvent& event) { event.Skip(); }
    virtual void onPreferencesButton(wxCommandEvent& event) { event.Skip(); }
    virtual void close(wxCommandEvent& event) { event.Skip(); }
    virtual void onBottonAbout(wxCommandEvent& event) { event.Skip(); }
    // An override must skip the keys it does not use, or the controls never receive them.
    virtual void OnCharHook(wxKeyEvent& event) { event.Skip(); }
    virtual void onCloseKey(wxCommandEvent& event) { event.Skip(); }
    virtual void onOpenFolder(wxCommandEvent& event) { event.Skip(); }
};

#endif
