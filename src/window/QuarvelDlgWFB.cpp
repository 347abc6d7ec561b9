// Generated-style layout of the main window: controls, sizers and handler bindings only.
#include "window/QuarvelDlgWFB.h"

#include <wx/accel.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include "window/Accessibility.h"

namespace
{
// The desktop's theme draws a progress bar a few pixels high, easy to miss
// below the log; this one is about as tall as a line of text.
class TallGauge : public wxGauge
{
public:
    // The range starts at 0, so the bar has nothing to fill until a range is set.
    explicit TallGauge(wxWindow* parent)
        : wxGauge(parent, wxID_ANY, 0, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH)
    {
#ifdef __WXGTK3__
        // GTK 3 takes the bar's thickness from CSS, not from the window's size, so both the trough
        // and the filled part are given a minimum height.
        GTKApplyCssStyle("progressbar trough, progressbar progress { min-height: 14px; }");
#endif
        // The -1 leaves the width to the sizer. FromDIP scales the height: where wxWidgets counts
        // physical pixels, 18 becomes 36 on a display at double scale.
        SetMinSize(wxSize(-1, FromDIP(18)));
    }
};
} // namespace

// Creates the controls first, then the shortcuts and the sizers, and binds the handlers last. Tab
// moves through the controls in the order they are created here, not in the order the sizers place
// them. The dialog owns its child windows and, through SetSizer, the sizers, so nothing made with
// new is deleted by hand.
QuarvelDlgWFB::QuarvelDlgWFB(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // Command events that nothing in this dialog handles stop here instead of climbing to the
    // parent window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);

    dirTreeCheck = new wxCheckBox(this, wxID_ANY, _("&Show folder tree for selection and drag and drop"));
    dirTreeCheck->SetToolTip(_("Show or hide a tree of your folders to drag archives from"));
    // wxDIRCTRL_MULTIPLE allows several entries to be selected, which is why onTreeBeginDrag asks
    // the tree for a list of paths.
    dirTree = new wxGenericDirCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxDIRCTRL_3D_INTERNAL | wxDIRCTRL_MULTIPLE | wxSUNKEN_BORDER, wxEmptyString, 0);
    dirTree->ShowHidden(false);
    dirTree->SetMinSize(wxSize(200, 120));
    describeControl(dirTree, _("Folder tree"), _("Drag archives or folders from here into the list of archives"));
    dropHint = new wxStaticText(this, wxID_ANY, _("Drag and Drop archives (.zip, .rar, .7z, etc) to the box below"));
    // Wrap puts line breaks into the label as it stands now, at 180 pixels. A label set later
    // would have to be wrapped again.
    dropHint->Wrap(180);
    addButton = new wxButton(this, wxID_ANY, _("&Add ..."));
    addButton->SetToolTip(_("Choose archives to add to the list (Ctrl+O)"));
    // The letter after "&" is the Alt key and should stay unique in the window: Clear uses L
    // because C belongs to Close, and About uses B because A belongs to Add.
    clearButton = new wxButton(this, wxID_ANY, _("C&lear"));
    clearButton->SetToolTip(_("Remove every archive from the list"));
    // Report mode without a header makes a plain list of lines, but no column is added here;
    // QuarvelDlg::addFileColumn does that. As wxLC_SINGLE_SEL is absent, several rows can be
    // selected, on which removing and the context menu rely.
    fileList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(80, -1),
                              wxLC_REPORT | wxLC_ALIGN_TOP | wxLC_NO_HEADER | wxHSCROLL);
    fileList->SetMinSize(wxSize(200, 100));
    describeControl(fileList, _("Archives to extract"),
                    _("The archives and folders to extract; drop more here, Delete removes the selected ones"));
    destLabel = new wxStaticText(this, wxID_ANY, _("Destination folder"));
    setDefaultButton = new wxButton(this, wxID_ANY, _("Set as the &default"));
    setDefaultButton->SetToolTip(_("Use this folder as the destination whenever Quarvel starts"));
    // "Browse ..." is an ordinary entry of the drop-down list, so choosing it arrives at
    // onDestDirSelected like any other choice. The box is not read-only, so a folder can also be
    // typed, which arrives at onDestDirText. The count of 1 must match this array.
    const wxString destChoices[] = {_("Browse ...")};
    destCombo = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 1, destChoices,
                               wxCB_DROPDOWN);
    destCombo->SetHint(_("Choose a destination folder"));
    describeControl(destCombo, _("Destination folder"), _("The folder the archives are extracted into"));
    logLabel = new wxStaticText(this, wxID_ANY, _("Log"));
    logText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, 200),
                             wxTE_MULTILINE | wxTE_READONLY | wxFULL_REPAINT_ON_RESIZE);
    logText->SetMinSize(wxSize(200, 120));
    describeControl(logText, _("Log"), _("What the last job did, file by file"));
    // Without automatic resizing a new text keeps the width the sizer gave, and a text too long
    // for it ends in an ellipsis.
    statusText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    describeControl(statusText, _("Status"), _("The job's progress, or how the last job ended"));
    progressGauge = new TallGauge(this);
    progressGauge->SetValue(0);
    describeControl(progressGauge, _("Progress"), _("How far the job has come"));
    extractButton = new wxButton(this, wxID_ANY, _("&Extract"));
    // Enter presses Extract when the focused control does not use the key itself.
    extractButton->SetDefault();
    // Always in the row, so that no button moves when a job ends.
    openFolderButton = new wxButton(this, wxID_ANY, _("&Open folder"));
    // No job has run yet, so there is no folder to open. Nothing in this class enables the button
    // again.
    openFolderButton->Disable();
    openFolderButton->SetToolTip(_("Open the folder the last job extracted into"));
    preferencesButton = new wxButton(this, wxID_ANY, _("&Preferences"));
    preferencesButton->SetToolTip(_("Change how archives are extracted and the language"));
    closeButton = new wxButton(this, wxID_ANY, _("&Close"));
    closeButton->SetToolTip(_("Close Quarvel (Ctrl+Q)"));
    aboutButton = new wxButton(this, wxID_ANY, _("A&bout"));
    aboutButton->SetToolTip(_("About Quarvel (F1)"));

    // A shortcut sends wxEVT_MENU with its id although the window has no menu, hence the
    // wxEVT_MENU bindings below. Ctrl+Q and Ctrl+W have ids of their own but share one handler;
    // Ctrl+O and F1 go to the handlers of the Add and About buttons.
    wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'Q', wxID_EXIT},
                                 {wxACCEL_CTRL, 'W', wxID_CLOSE},
                                 {wxACCEL_CTRL, 'O', wxID_OPEN},
                                 {wxACCEL_NORMAL, WXK_F1, wxID_ABOUT}};
    SetAcceleratorTable(wxAcceleratorTable(WXSIZEOF(keys), keys));

    // A grid of a single cell that may grow both ways, so all the extra room of a larger window
    // goes to mainBox.
    auto* grid = new wxFlexGridSizer(0, 1, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    auto* mainBox = new wxBoxSizer(wxVERTICAL);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);

    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(dirTreeCheck, 0, wxEXPAND | wxALL, 5);
    // The tree and the list of archives both have proportion 1 and share the spare height equally.
    // A sizer gives no room to hidden windows, so with the tree hidden the list gets all of it
    // after the next layout.
    left->Add(dirTree, 1, wxEXPAND | wxALL, 5);
    auto* hintRow = new wxBoxSizer(wxHORIZONTAL);
    hintRow->Add(dropHint, 0, wxALL, 5);
    // Takes up the spare width and so pushes the two buttons to the right edge.
    hintRow->AddStretchSpacer(1);
    hintRow->Add(addButton, 0, wxALL, 5);
    hintRow->Add(clearButton, 0, wxALL, 5);
    left->Add(hintRow, 0, wxEXPAND, 0);
    left->Add(fileList, 1, wxEXPAND | wxALL, 5);
    columns->Add(left, 1, wxEXPAND | wxALL, 0);

    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* destRow = new wxBoxSizer(wxHORIZONTAL);
    // The button makes the row taller than the label; aligned to the bottom, the label stays close
    // to the box it names.
    destRow->Add(destLabel, 0, wxALIGN_BOTTOM | wxALL, 5);
    destRow->AddStretchSpacer(1);
    destRow->Add(setDefaultButton, 0, wxALL, 5);
    right->Add(destRow, 0, wxEXPAND, 0);
    right->Add(destCombo, 0, wxEXPAND | wxALL, 5);
    right->Add(logLabel, 0, wxEXPAND | wxALL, 5);
    // The only item of the right column with a proportion, so the log alone gains height.
    right->Add(logText, 1, wxEXPAND | wxALL, 5);
    right->Add(statusText, 0, wxEXPAND | wxALL, 5);
    right->Add(progressGauge, 0, wxEXPAND | wxALL, 5);
    // Same proportion as the left column, so the window's width is split in halves unless one side
    // needs more.
    columns->Add(right, 1, wxEXPAND | wxALL, 0);

    mainBox->Add(columns, 1, wxEXPAND | wxALL, 5);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->Add(extractButton, 0, wxALL, 5);
    buttonRow->Add(openFolderButton, 0, wxALL, 5);
    buttonRow->Add(preferencesButton, 0, wxALL, 5);
    buttonRow->Add(closeButton, 0, wxALL, 5);
    buttonRow->Add(aboutButton, 0, wxALL, 5);
    mainBox->Add(buttonRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    grid->Add(mainBox, 1, wxEXPAND | wxALL, 5);
    SetSizer(grid);
    // Needs the finished sizer tree, so it comes after the last Add. The minimum is computed once;
    // a control that grows later does not raise it.
    SetMinClientSize(grid->GetMinSize());
    Layout();
    Centre(wxBOTH);

    // The bindings name the base class's methods, but these are virtual, so the call ends in the
    // override of the derived class.
    Bind(wxEVT_SIZE, &QuarvelDlgWFB::OnSizeDialog, this);
    // The dialog sees a key here before the focused control does, and the control gets it only if
    // the handler skips the event.
    Bind(wxEVT_CHAR_HOOK, &QuarvelDlgWFB::OnCharHook, this);
    Bind(wxEVT_MENU, &QuarvelDlgWFB::onCloseKey, this, wxID_EXIT);
    Bind(wxEVT_MENU, &QuarvelDlgWFB::onCloseKey, this, wxID_CLOSE);
    Bind(wxEVT_MENU, &QuarvelDlgWFB::onAddFiles, this, wxID_OPEN);
    Bind(wxEVT_MENU, &QuarvelDlgWFB::onBottonAbout, this, wxID_ABOUT);
    dirTreeCheck->Bind(wxEVT_CHECKBOX, &QuarvelDlgWFB::showDirectoryTree, this);
    dirTree->Bind(wxEVT_TREE_BEGIN_DRAG, &QuarvelDlgWFB::onTreeBeginDrag, this);
    addButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::onAddFiles, this);
    // wxWidgets sends update events when idle, so the handler works out the enabled state from the
    // current situation and no other code has to switch the button.
    addButton->Bind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::onUpdateAddButton, this);
    clearButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::onClearFiles, this);
    clearButton->Bind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::onUpdateClearButton, this);
    fileList->Bind(wxEVT_LIST_KEY_DOWN, &QuarvelDlgWFB::OnListKeyDown, this);
    fileList->Bind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::OnUpdateUIListFiles, this);
    fileList->Bind(wxEVT_CONTEXT_MENU, &QuarvelDlgWFB::onFileListMenu, this);
    setDefaultButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::onSetDefault, this);
    setDefaultButton->Bind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::onUpdateDefaultButton, this);
    destCombo->Bind(wxEVT_COMBOBOX, &QuarvelDlgWFB::onDestDirSelected, this);
    destCombo->Bind(wxEVT_TEXT, &QuarvelDlgWFB::onDestDirText, this);
    extractButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::extractFiles, this);
    extractButton->Bind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::OnUpdateUIExtract, this);
    preferencesButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::onPreferencesButton, this);
    closeButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::close, this);
    aboutButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::onBottonAbout, this);
    openFolderButton->Bind(wxEVT_BUTTON, &QuarvelDlgWFB::onOpenFolder, this);
}

QuarvelDlgWFB::~QuarvelDlgWFB()
{
    // Each Unbind repeats the event, method and id of a Bind in the constructor; a binding added
    // there needs its partner here. Once they are gone, events sent while the base class tears the
    // window down no longer reach handlers of an object that is half destroyed.
    Unbind(wxEVT_SIZE, &QuarvelDlgWFB::OnSizeDialog, this);
    Unbind(wxEVT_CHAR_HOOK, &QuarvelDlgWFB::OnCharHook, this);
    Unbind(wxEVT_MENU, &QuarvelDlgWFB::onCloseKey, this, wxID_EXIT);
    Unbind(wxEVT_MENU, &QuarvelDlgWFB::onCloseKey, this, wxID_CLOSE);
    Unbind(wxEVT_MENU, &QuarvelDlgWFB::onAddFiles, this, wxID_OPEN);
    Unbind(wxEVT_MENU, &QuarvelDlgWFB::onBottonAbout, this, wxID_ABOUT);
    // The child windows still exist at this point, since the base class's destructor deletes them
    // later, so these pointers may be used.
    dirTreeCheck->Unbind(wxEVT_CHECKBOX, &QuarvelDlgWFB::showDirectoryTree, this);
    dirTree->Unbind(wxEVT_TREE_BEGIN_DRAG, &QuarvelDlgWFB::onTreeBeginDrag, this);
    addButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::onAddFiles, this);
    addButton->Unbind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::onUpdateAddButton, this);
    clearButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::onClearFiles, this);
    clearButton->Unbind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::onUpdateClearButton, this);
    fileList->Unbind(wxEVT_LIST_KEY_DOWN, &QuarvelDlgWFB::OnListKeyDown, this);
    fileList->Unbind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::OnUpdateUIListFiles, this);
    fileList->Unbind(wxEVT_CONTEXT_MENU, &QuarvelDlgWFB::onFileListMenu, this);
    setDefaultButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::onSetDefault, this);
    setDefaultButton->Unbind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::onUpdateDefaultButton, this);
    destCombo->Unbind(wxEVT_COMBOBOX, &QuarvelDlgWFB::onDestDirSelected, this);
    destCombo->Unbind(wxEVT_TEXT, &QuarvelDlgWFB::onDestDirText, this);
    extractButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::extractFiles, this);
    extractButton->Unbind(wxEVT_UPDATE_UI, &QuarvelDlgWFB::OnUpdateUIExtract, this);
    preferencesButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::onPreferencesButton, this);
    closeButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::close, this);
    aboutButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::onBottonAbout, this);
    openFolderButton->Unbind(wxEVT_BUTTON, &QuarvelDlgWFB::onOpenFolder, this);
}
