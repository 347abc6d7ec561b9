// The application object: start-up, shutdown and the objects that live for the whole run.
#include "window/quarvel.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/xrc/xmlres.h>

#include "engine/Placement.h"

#include "window/QuarvelDlg.h"
#include "settings/pmxmlconfig.h"

namespace
{
wxArrayString givenArguments;
} // namespace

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

void MyApp::keepCommandLine(int argc, char** argv)
{
    keepFileNameBytes();
    givenArguments.clear();
    for (int i = 1; i < argc; ++i)
        givenArguments.Add(fileNameText(argv[i]));
}

wxArrayString MyApp::commandLinePaths() const
{
    // GTK takes out the options meant for it. When it took none, the bytes as
    // given are used, so that a name that is not valid text still names its file.
    wxArrayString paths = givenArguments;
    if (static_cast<size_t>(argc - 1) != givenArguments.size())
    {
        paths.clear();
        for (int i = 1; i < argc; ++i)
            paths.Add(argv[i]);
    }
    for (wxString& path : paths)
    {
        wxFileName name(path);
        name.MakeAbsolute();
        path = name.GetFullPath();
    }
    return paths;
}

bool MyApp::OnInit()
{
    // Every argument is a file or folder to add: the base class's command-line
    // parsing, which would take them for options, is not run.
    keepFileNameBytes();
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    if (!initSettings())
        return false;
    initLanguageSupport();

    createMainDialog();
    mainDialog->addGivenPaths(commandLinePaths());
    return true;
}

void MyApp::createMainDialog()
{
    mainDialog = new QuarvelDlg(nullptr, appSettings.get(), &passwords);  // a top-level window: the toolkit owns it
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
