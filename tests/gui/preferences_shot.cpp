// Shows the Preferences dialog without a modal loop, so that scripts/screenshot.sh can photograph it.
//
//   preferences_shot [LANGUAGE_DIR]
//
// Runs the program's start-up (configuration file under $HOME, language), then
// opens the dialog over the given language directory; it stays until killed.
#include <wx/app.h>

#include "VoskSettingsDlg.h"
#include "quarvel.h"

namespace
{
class PreferencesShotApp : public MyApp
{
public:
    bool OnInit() override
    {
        SetAppName("quarvel");
        if (!initSettings())
            return false;
        if (argc > 1)
        {
            getCfg()->LanguageDirectory = argv[1];
            getCfg()->update();
        }
        initLanguageSupport();
        auto* dialog = new VoskSettingsDlg(nullptr);
        dialog->InitDialog();  // what ShowModal would do first: fill the controls
        SetTopWindow(dialog);
        dialog->Show();
        return true;
    }
};

wxAppConsole* createApp()
{
    return new PreferencesShotApp;
}
wxAppInitializer appInitializer(createApp);
} // namespace

// The program's code finds the application through wxGetApp() as MyApp.
MyApp& wxGetApp()
{
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
