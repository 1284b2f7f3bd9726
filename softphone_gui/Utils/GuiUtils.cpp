// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_Platform.h"

#include "Utils/GuiUtils.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

namespace GuiUtils
{
QString formatCallDuration(int seconds)
{
    if (seconds < 0)
        return QString();
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(minutes).arg(rest);
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
}

bool isOnText(qor::array_const_ref<char> value)
{
    return value == qor::array_const_ref<char>("1") ||
           QtText::fromUtf8(value).compare(QStringLiteral("on"), Qt::CaseInsensitive) == 0;
}

QLocale applicationLocale()
{
    for (const qor::string& name : Softphone::Platform::preferredLocales()) {
        const QLocale locale(QtText::fromUtf8(name));
        // Qt answers a name it cannot read with its C locale.
        if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage)
            return locale;
    }
    return QLocale(QLocale::English);
}

QString formatEventTime(const QDateTime& eventTime, const QDateTime& now)
{
    const QLocale locale = applicationLocale();
    const qint64 days = eventTime.date().daysTo(now.date());
    const QString time = locale.toString(eventTime.time(), QLocale::ShortFormat);
    if (days == 1)
        return GuiTranslate::translate("yesterday_at_1", {time});
    if (days > 1)
        return locale.toString(eventTime.date(), QLocale::ShortFormat) + QLatin1Char(' ') + time;
    return time;
}

QString formatDuration(int seconds)
{
    if (seconds == 0)
        return QStringLiteral("---");
    const auto twoDigits = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds < 3600)
        return twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
    return QString::number(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':') +
           twoDigits(seconds % 60);
}
} // namespace GuiUtils

namespace Softphone::Gui
{
bool isMessagingAvailable()
{
    const qor::string mode = PreferenceStorage().readString("showSmsTab");
    if (mode == qor::array_const_ref<char>("always"))
        return true;
    if (mode != qor::array_const_ref<char>("auto"))
        return false;
    Instance* sdk = Implementation::instance();
    if (!sdk || !sdk->registration)
        return false;
    for (const int32_t index : sdk->registration->enabledAccountIndexes())
        if (sdk->registration->isMessagingAvailable(sdk->registration->accountIdAt(index)))
            return true;
    return false;
}
} // namespace Softphone::Gui

QJsonDocument GuiUtils::readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonDocument();
    // A parse error leaves the document null.
    return QJsonDocument::fromJson(file.readAll());
}
