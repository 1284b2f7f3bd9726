// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"

#include "Utils/GuiUtils.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/QtText.h"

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
