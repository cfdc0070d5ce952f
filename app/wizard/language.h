#pragma once

#include <QLocale>
#include <QString>
#include <optional>

namespace vx::wizard {

// The languages the window speaks. Its own texts are written in Chinese; English comes from the
// translation built into the program.
enum class WizardLanguage { kChinese, kEnglish };

// The language asked for by the --lang option ("zh" or "en", any case, a region allowed as in
// "en_GB"); without the option, English for an English locale and Chinese for every other.
// Empty when the option names a language the window does not speak.
std::optional<WizardLanguage> ChooseLanguage(const QString& option, const QLocale& locale);

// Makes the application speak the language: Chinese installs Qt's own Chinese texts and a
// Chinese default locale; English installs the window's English translation. A later call
// replaces what an earlier one installed. False when a translation it needs is missing (the
// window then shows its Chinese texts).
bool InstallLanguage(WizardLanguage language);

}  // namespace vx::wizard
