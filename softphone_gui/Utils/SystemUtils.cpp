#include "Utils/SystemUtils.h"

#include "Settings/SettingsLabels.h"

QString SystemUtils::settingsLabelKey(const QString& text)
{
    if (text.startsWith(QLatin1Char('@')))
        return QString(text).remove(QLatin1Char('@'));
    return SettingsLabels::labelTable().value(text, text);
}
