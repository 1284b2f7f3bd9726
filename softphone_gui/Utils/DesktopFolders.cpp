/*
 * Asks the engine for the per-user folders under this build's application identifier and hands
 * them on as Qt strings.
 */
#include "Utils/DesktopFolders.h"

#include "BuildIdentity.h"
#include "Softphone/Softphone_Folders.h"
#include "Utils/QtText.h"

#include <QDir>

qor::array_const_ref<char> DesktopFolders::applicationId()
{
    return QtText::fromStd(BuildIdentity::applicationId());
}

QString DesktopFolders::data()
{
    return QtText::fromPath(Softphone::Folders::data(applicationId()));
}

QString DesktopFolders::temp()
{
    return QtText::fromPath(Softphone::Folders::temp(applicationId()));
}

QString DesktopFolders::persistentStorageFile()
{
    // Without a data folder there is no place for the file, so the answer stays empty.
    if (Softphone::Folders::data(applicationId()).empty())
        return QString();
    return QtText::fromPath(Softphone::Folders::persistentStorageFile(applicationId()));
}

QString DesktopFolders::file(const QString& folder, const QString& name)
{
    // An empty QDir means the current directory, so without this check the name would land there.
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}
