// The fixed data the settings screens share: the table of English row labels with their translation keys, and the
// key names of the language setting.
#pragma once

#include <QHash>
#include <QString>

namespace SettingsLabels
{
// The preference key of the language row, and the application-settings key of the language in effect.
inline constexpr char languageKey[] = "language";
// The application-settings key under which the language row keeps the language the user picked.
inline constexpr char userSelectedLanguageKey[] = "USER_SELECTED_LANGUAGE_KEY";
// The application-settings boolean: the user picked the system language.
inline constexpr char autoLanguageSelectedKey[] = "AUTO_LANGUAGE_SELECTED";

// English label to translation key, compared exactly. Made on first use and never changed; any thread.
const QHash<QString, QString>& labelTable();
} // namespace SettingsLabels
