#include "Theme/Resources.h"

#include "Utils/DesktopFolders.h"

#include <QDir>
#include <QFileInfo>

Resources& Resources::instance()
{
    static Resources resources;
    return resources;
}

QString Resources::themeFolder()
{
    return DesktopFolders::file(DesktopFolders::data(), QStringLiteral("theme"));
}

bool Resources::isThemeInstalled() const
{
    const QString meta = DesktopFolders::file(themeFolder(), QStringLiteral("meta.json"));
    return !meta.isEmpty() && QFileInfo(meta).isFile();
}

void Resources::removePreparedFolder()
{
    const QString prepared = DesktopFolders::file(themeFolder(), QStringLiteral("prepared"));
    if (!prepared.isEmpty())
        QDir(prepared).removeRecursively();
}

void Resources::applyProvisioningStyle(QApplication&) {}

void Resources::loadAndApplyTheme(QApplication&) {}

QString Resources::callRingtone() const
{
    return QString();
}

QPair<QString, QString> Resources::initialsColors(const QString&)
{
    return {QStringLiteral("#515354"), QStringLiteral("#DADBDC")};
}

QString Resources::iconPath(const QString& keyOrPath)
{
    if (keyOrPath.startsWith(QLatin1Char(':')))
        return keyOrPath;
    return QStringLiteral(":/Resources/DefaultTheme/%1.svg").arg(keyOrPath);
}
