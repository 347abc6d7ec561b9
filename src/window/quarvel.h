// The application object: start-up, shutdown and the objects that live for the whole run.
#ifndef QUARVEL_QUARVEL_H
#define QUARVEL_QUARVEL_H

#include <memory>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/weakref.h>

#include "window/QuarvelDlg.h"
#include "job/PasswordBook.h"
#include "settings/wxMorvantaCfg.h"

class pmXMLConfig;
class SingleInstance;

class MyApp : public wxApp
{
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
    int FilterEvent(wxEvent& event) override;
    // The desktop asks to open a file (the toolkit calls this on macOS only).
    void MacOpenFile(const wxString& fileName);

    wxMorvantaCfg* getCfg() { return appSettings.get(); }
    void setCfg(const wxMorvantaCfg& settings) { *appSettings = settings; }
    QuarvelDlg* getMainDialog() { return mainDialog; }
    // The passwords given in this run, offered again to archives of the same name.
    PasswordBook& getPasswords() { return passwords; }

    // Finds or creates the configuration file, installs the store over it and
    // loads the settings; false (with the reason logged) when the file cannot be made.
    bool initSettings();
    void initLanguageSupport();
    // On the first start, takes the language of the user's session where a catalog has it.
    void followSystemLanguage();
    // Opens the main window at the stored size and position.
    void createMainDialog();
    // Later starts of the program hand their files to this one's window.
    bool listenForLaterStarts();

    // Keeps the arguments' bytes as given, before the toolkit converts them to
    // text; main calls it before the toolkit starts.
    static void keepCommandLine(int argc, char** argv);
    // The files and folders named on the command line, made absolute.
    wxArrayString commandLinePaths() const;

protected:
    // Tests install a record of their own without the configuration file.
    void setSettings(std::unique_ptr<wxMorvantaCfg> settings) { appSettings = std::move(settings); }

private:
    std::unique_ptr<pmXMLConfig> appConfig;
    std::unique_ptr<wxMorvantaCfg> appSettings;
    PasswordBook passwords;
    wxWeakRef<QuarvelDlg> mainDialog;  // owned by the toolkit; cleared when it is destroyed
    std::unique_ptr<wxLocale> locale;
    std::unique_ptr<SingleInstance> instance;
    bool handedOver = false;  // another window took this start's files
};

wxDECLARE_APP(MyApp);

#endif
