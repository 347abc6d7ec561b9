// Start-up in a chosen language: the catalogs the build compiled, and the fallback to English.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <wx/intl.h>

#include "window/QuarvelDlg.h"
#include "window/VoskSettingsDlg.h"
#include "language_support.h"
#include "layout_check.h"
#include "window/quarvel.h"
#include "job/wxMorvanta.h"

namespace
{
// French typography puts a no-break space before '!'.
const LanguageCase cases[] = {
    {"fr_FR", "French (France) (fr_FR)", "Français (fr_FR)", nullptr, true, "Extraire", "Préférences", "Fermer", "À propos", "Annuler",
     "Tâche annulée\u00a0! Il y a eu 3 erreurs\u00a0!", "Dossier personnel"},
    {"de_DE", "German (Germany) (de_DE)", "Deutsch (de_DE)", nullptr, true, "Entpacken", "Einstellungen", "Schließen", "Über",
     "Abbrechen", "Auftrag abgebrochen! Es sind 3 Fehler aufgetreten!", "Benutzerverzeichnis"},
    // A translation exists (the French catalog, so that a missed fallback shows
    // French), but the machine has no Japanese locale.
    {"ja_JP", "Japanese (Japan) (ja_JP)", "日本語 (ja_JP)", "fr_FR", false, "Extract", "Preferences", "Close", "About", "Cancel",
     "Job cancelled! There were 3 errors!", "Home directory"},
};

const char* const fallbackMessage =
    "The selected language is not supported by your system. Quarvel is going to use English.";

// Compared as UTF-8 so that a failure prints the texts.
std::string text(const wxString& shown)
{
    return shown.utf8_string();
}

class StartedInLanguage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        info = wxLocale::FindLanguageInfo(language.canonical);
        ASSERT_NE(info, nullptr) << language.canonical;
        const bool available = wxLocale::IsAvailable(info->Language);
        if (language.translated && !available)
            GTEST_SKIP() << "the " << language.canonical
                         << ".UTF-8 locale is not generated on this machine; scripts/setup.sh generates it";
        if (!language.translated && available)
            GTEST_SKIP() << "this machine has the " << language.canonical
                         << " locale, so the fallback to English cannot happen";
        window = wxGetApp().getMainDialog();
        ASSERT_NE(window, nullptr);
    }

    const LanguageCase& language = currentCase();
    const wxLanguageInfo* info = nullptr;
    QuarvelDlg* window = nullptr;
};
} // namespace

const LanguageCase* findLanguageCase(const char* canonical)
{
    for (const LanguageCase& entry : cases)
        if (std::strcmp(entry.canonical, canonical) == 0)
            return &entry;
    return nullptr;
}

TEST_F(StartedInLanguage, StoredLabelSelectsTheLanguageAndOnlyAMissingLocaleIsReported)
{
    // Without this the window would be English for the wrong reason: the scan did not offer the label.
    EXPECT_EQ(wxGetApp().getCfg()->languageId, info->Language) << language.label;
    int reports = 0;
    for (const LoggedLine& line : programLog())
        if (line.text == fallbackMessage)
        {
            ++reports;
            EXPECT_EQ(line.level, wxLOG_Message) << "reported at another level than information";
        }
    EXPECT_EQ(reports, language.translated ? 0 : 1);
    if (language.translated)
    {
        ASSERT_NE(wxGetLocale(), nullptr);
        EXPECT_EQ(text(wxGetLocale()->GetCanonicalName()), language.canonical);
    }
}

TEST_F(StartedInLanguage, MainWindowButtonsSpeakTheLanguage)
{
    EXPECT_EQ(text(window->getExtractButton()->GetLabelText()), language.extract);
    EXPECT_EQ(text(window->getPreferencesButton()->GetLabelText()), language.preferences);
    EXPECT_EQ(text(window->getCloseButton()->GetLabelText()), language.close);
    EXPECT_EQ(text(window->getAboutButton()->GetLabelText()), language.about);
    EXPECT_EQ(text(window->GetTitle()), "Quarvel");
}

TEST_F(StartedInLanguage, PreferencesDialogSpeaksTheLanguageAndShowsItChosen)
{
    VoskSettingsDlg preferences(window, wxGetApp().getCfg());
    preferences.InitDialog();
    EXPECT_EQ(text(preferences.GetTitle()), language.preferences);
    EXPECT_EQ(text(preferences.getCancelButton()->GetLabelText()), language.cancel);
    EXPECT_EQ(text(preferences.getLangChoice()->GetStringSelection()), language.shown);
    // However long the texts, it fits a 1366 x 768 screen with room for a title bar and a panel.
    EXPECT_LE(preferences.GetSize().x, 1366);
    EXPECT_LE(preferences.GetSize().y, 768 - 80);
}

// Credits of our own in a translation, so that the toolkit's placeholder
// ("Traduit par liste des traducteurs") never shows; none in English.
TEST_F(StartedInLanguage, AboutBoxNamesItsOwnTranslators)
{
    const wxAboutDialogInfo info = QuarvelDlg::aboutInfo("/x.xml");
    ASSERT_EQ(info.HasTranslators(), language.translated);
    if (language.translated)
    {
        EXPECT_NE(info.GetTranslators()[0], wxGetTranslation("translator-credits", "wxstd-3.2"));
    }
}

TEST_F(StartedInLanguage, EngineMessagesKeepTheirNumbersAndBlanks)
{
    // Built from three catalog entries, two of which start with a blank.
    EXPECT_EQ(text(wxMorvanta::summaryLine(true, 3)), language.summary);
}

TEST_F(StartedInLanguage, DirectoryTreeLabelsComeFromTheToolkitsCatalog)
{
    wxTreeCtrl* tree = window->getDirTree()->GetTreeCtrl();
    std::vector<std::string> labels;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie); item.IsOk();
         item = tree->GetNextChild(tree->GetRootItem(), cookie))
        labels.push_back(text(tree->GetItemText(item)));
    EXPECT_NE(std::find(labels.begin(), labels.end(), language.homeDirectory), labels.end())
        << "the toolkit's catalog (Debian's wx3.2-i18n) is not installed or not loaded";
}

// However long the texts, no control gets less room than it asks for.
TEST_F(StartedInLanguage, EveryControlFitsItsText)
{
    expectBothWindowsFit(window, language.canonical);
}
