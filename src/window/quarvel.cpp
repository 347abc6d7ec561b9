// The application object: start-up, shutdown and the objects that live for the whole run.
#include "window/quarvel.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/xrc/xmlres.h>

#include "engine/Placement.h"

#include "window/QuarvelDlg.h"
#include "window/SingleInstance.h"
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
    const bool firstStart = !wxFileExists(path);
    if (firstStart)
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
    if (firstStart)
        followSystemLanguage();
    return true;
}

void MyApp::followSystemLanguage()
{
    // The language of the user's session when a catalog has it, the exact
    // variant first ("fr_CA"), else another of the same language ("fr_FR").
    const wxLanguageInfo* system = wxLocale::GetLanguageInfo(wxLocale::GetSystemLanguage());
    if (!system)
        return;
    const wxArrayString& labels = appSettings->languageChoices;
    const wxString code = system->CanonicalName;
    long found = wxNOT_FOUND;
    for (size_t i = 1; i < labels.size() && found == wxNOT_FOUND; ++i)
        if (labels[i].AfterLast('(').BeforeLast(')') == code)
            found = static_cast<long>(i);
    for (size_t i = 1; i < labels.size() && found == wxNOT_FOUND; ++i)
        if (labels[i].AfterLast('(').BeforeLast(')').BeforeFirst('_') == code.BeforeFirst('_'))
            found = static_cast<long>(i);
    if (found != wxNOT_FOUND)
        appSettings->setLangSelection(found);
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
        for (const wxString& dir : wxMorvantaCfg::catalogDirectories())
            wxLocale::AddCatalogLookupPathPrefix(dir);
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
    // Started again while a window is open: the files go there, as with other desktop programs.
    instance = std::make_unique<SingleInstance>();
    handedOver = instance->handOver(commandLinePaths());
    if (handedOver)
        return true;  // and ends at once, successfully
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    if (!initSettings())
        return false;
    initLanguageSupport();

    createMainDialog();
    mainDialog->addGivenPaths(commandLinePaths());
    listenForLaterStarts();
    return true;
}

bool MyApp::listenForLaterStarts()
{
    if (!instance)
        instance = std::make_unique<SingleInstance>();
    return instance->listen([this](const wxArrayString& paths) {
        // The program's window, or in tests the one they opened.
        auto* window = dynamic_cast<QuarvelDlg*>(GetTopWindow());
        if (!window)
            return;
        wxArrayString given;
        for (const wxString& path : paths)
            if (!path.empty())
                given.Add(path);
        window->addGivenPaths(given);
        window->Iconize(false);
        window->Show();
        window->Raise();
    });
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

int MyApp::OnRun()
{
    return handedOver ? 0 : wxApp::OnRun();
}

int MyApp::OnExit()
{
    // The socket goes while the toolkit's networking is still there.
    instance.reset();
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
