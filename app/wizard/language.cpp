/*
 * Chooses and installs the window's language. ChooseLanguage maps the option text, or the locale
 * when there is none, to a language. InstallLanguage first removes every translator that an
 * earlier call installed. It then sets the default QLocale and loads one translation file. The
 * translators are kept in a function-static vector, because QCoreApplication holds only a pointer
 * to each.
 */
#include "app/wizard/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <vector>

namespace vx::wizard {
namespace {

// The translators the last InstallLanguage put in place.
std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> installed;
    return installed;
}

bool Install(const QString& name, const QString& directory) {
    auto translator = std::make_unique<QTranslator>();
    // On failure the translator is destroyed here and nothing is installed.
    if (!translator->load(name, directory)) {
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    Installed().push_back(std::move(translator));
    return true;
}

}  // namespace

std::optional<WizardLanguage> ChooseLanguage(const QString& option, const QLocale& locale) {
    if (option.isEmpty()) {
        // Only an English locale gives English; any other language, including the C locale's,
        // gives Chinese.
        return locale.language() == QLocale::English ? WizardLanguage::kEnglish
                                                     : WizardLanguage::kChinese;
    }
    // Example: "EN_gb" gives "EN", then "en"; "zh-CN" gives "zh".
    const QString language = option.section(u'_', 0, 0).section(u'-', 0, 0).toLower();
    if (language == QStringLiteral("en")) {
        return WizardLanguage::kEnglish;
    }
    if (language == QStringLiteral("zh")) {
        return WizardLanguage::kChinese;
    }
    return std::nullopt;
}

bool InstallLanguage(WizardLanguage language) {
    // Removal comes before clear so the application never keeps a pointer to a destroyed
    // translator.
    for (const auto& translator : Installed()) {
        QCoreApplication::removeTranslator(translator.get());
    }
    Installed().clear();
    if (language == WizardLanguage::kEnglish) {
        const QLocale system = QLocale::system();
        // An English system locale (en_GB, say) is kept for dates and numbers; otherwise en_US is
        // used.
        QLocale::setDefault(system.language() == QLocale::English
                                ? system
                                : QLocale(QLocale::English, QLocale::UnitedStates));
        // Built into the program from translations/vellumex_en.ts.
        return Install(QStringLiteral("vellumex_en"), QStringLiteral(":/i18n"));
    }
    // The window speaks Chinese; so do Qt's own dialogs and message boxes, and their dates.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Loaded from Qt's installed translations. A false result leaves the window's Chinese texts,
    // which need no translation.
    return Install(QStringLiteral("qtbase_zh_CN"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace vx::wizard
