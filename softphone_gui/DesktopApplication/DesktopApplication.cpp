#include "DesktopApplication/DesktopApplication.h"

#include "BuildIdentity.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "DesktopPersistentStorage.h"
#include "Utils/DesktopFolders.h"

#include <QFileInfo>

DesktopApplication::DesktopApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    const std::string_view id = BuildIdentity::applicationId();
    // The platform services live as long as the application; the registry ends with it.
    Softphone::SdkServiceHolder::setApplication(
        {qor::stable_string::intern(qor::array_const_ref<char>(id.data(), int32_t(id.size()))), [] {
             return qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage("softphone", "softphone"));
         }});
    Softphone::SdkServiceHolder::instance();
}

DesktopApplication::~DesktopApplication()
{
    Softphone::SdkServiceHolder::destroy();
}

void DesktopApplication::prepare() {}

bool DesktopApplication::isProvisioned()
{
    const QString data = DesktopFolders::data();
    if (data.isEmpty() || QFileInfo::exists(DesktopFolders::file(data, QStringLiteral("do.reset"))))
        return false;
    return QFileInfo(DesktopFolders::file(data, QStringLiteral("provisioning.xml"))).isFile();
}
