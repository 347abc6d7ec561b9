// The application object: start-up, shutdown and the objects that live for the whole run.
#include "quarvel.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/xrc/xmlres.h>

#include "engine/Placement.h"

#include "QuarvelDlg.h"
#include "pmxmlconfig.h"

MyApp::MyApp() = default;

MyApp::~MyApp() = default;

bool MyApp::initSettings()
{
    const wxString path = wxMorvantaCfg::standardConfigFilePath();
    appSettings = std::make_unique<wxMorvantaCfg>();
    appSettings->configFilePath = path;
    if (!wxFileExists(path))
    {
        const wxString dir = wxFileName(path).GetPath();
        if (!wxDirExists(dir))
            wxFileName::Mkdir(dir, 0777);
        if (!appSettings->save(path))
        {
            wxLogError("Failed to create configuration file %s", path);
            return false;
        }
    }
    appConfig = std::make_unique<pmXMLConfig>(wxEmptyString, wxEmptyString, path, wxEmptyString);
    wxConfigBase::Set(appConfig.get());
    appSettings->load();
    appSettings->update();
    return true;
}

void MyApp::initLanguageSupport()
{
    if (!appSettings)
        return;
    const int language = appSettings->languageId;
    // English is built in: it needs no catalog, and no locale of its own
    // (many systems have none, and the program would complain at every start).
    if (language == wxLANGUAGE_ENGLISH)
        return;
    bool available;
    {
        wxLogNull quiet;  // the toolkit's own complaints are replaced by ours
        available = wxLocale::IsAvailable(language);
    }
    if (!available)
    {
        wxLogMessage("The selected language is not supported by your system. Quarvel is going to use English.");
        return;
    }
    {
        wxLogNull quiet;
        locale = std::make_unique<wxLocale>(language, wxLOCALE_LOAD_DEFAULT);
        wxLocale::AddCatalogLookupPathPrefix(appSettings->LanguageDirectory);
        wxLocale::AddCatalogLookupPathPrefix("/usr");
        wxLocale::AddCatalogLookupPathPrefix("/usr/local");
        wxLocale::AddCatalogLookupPathPrefix(wxStandardPaths::Get().GetInstallPrefix());
        locale->AddCatalog("quarvel");
    }
    if (!locale->IsOk())
    {
        locale.reset();
        wxLogError(_("Selected language is wrong"));
    }
}

bool MyApp::OnInit()
{
    // The program takes no arguments: the base class's command-line parsing is not run.
    keepFileNameBytes();
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    if (!initSettings())
        return false;
    initLanguageSupport();

    createMainDialog();
    return true;
}

void MyApp::createMainDialog()
{
    mainDialog = new QuarvelDlg(nullptr);  // a top-level window: the toolkit owns it
    // Resizing records the window's current place in the settings, so the
    // stored place is taken first.
    const wxPoint storedPosition(appSettings->windowX, appSettings->windowY);
    mainDialog->restoreGeometry(wxSize(appSettings->windowWidth, appSettings->windowHeight), storedPosition);
    SetTopWindow(mainDialog);
    mainDialog->Show(true);
}

int MyApp::OnExit()
{
    // The record saves itself through the store, so it goes first.
    appSettings.reset();
    if (appConfig)
    {
        appConfig->Flush();
        wxConfigBase::Set(nullptr);
        appConfig.reset();
    }
    return 0;
}

int MyApp::FilterEvent(wxEvent&)
{
    return Event_Skip;
}

void MyApp::MacOpenFile(const wxString& fileName)
{
    if (mainDialog)
        mainDialog->addFile(fileName);
}
