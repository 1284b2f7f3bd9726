#include "Utils/DesktopFolders.h"

#include "BuildIdentity.h"
#include "Softphone/Softphone_Folders.h"

#include <QDir>

namespace
{
QString nativeText(const qor::filesystem2::path& folder)
{
    const qor::string native = folder.to_native();
    return QString::fromUtf8(native.data(), native.size());
}
} // namespace

qor::array_const_ref<char> DesktopFolders::applicationId()
{
    const std::string_view id = BuildIdentity::applicationId();
    return qor::array_const_ref<char>(id.data(), int32_t(id.size()));
}

QString DesktopFolders::data()
{
    return nativeText(Softphone::Folders::data(applicationId()));
}

QString DesktopFolders::temp()
{
    return nativeText(Softphone::Folders::temp(applicationId()));
}

QString DesktopFolders::persistentStorageFile()
{
    if (Softphone::Folders::data(applicationId()).empty())
        return QString();
    return nativeText(Softphone::Folders::persistentStorageFile(applicationId()));
}

QString DesktopFolders::file(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}
