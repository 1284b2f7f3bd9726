#include "DesktopApplication/DesktopApplication.h"

#include "BuildIdentity.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Storage/DesktopPersistentStorage.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/DesktopFolders.h"

#include <QFileInfo>

namespace
{
bool servicesRegistered = false;

// The engine's registry with the application's storages, once until the application object ends it: the two INI
// files have one owner in the process, which the persistent keys share.
void registerServices()
{
    if (servicesRegistered)
        return;
    servicesRegistered = true;
    const std::string_view id = BuildIdentity::applicationId();
    const qor::shared_ptr<QSettingsStorageService> storages = qor::make_shared<QSettingsStorageService>();
    Softphone::SdkServiceHolder::setApplication(
        {qor::stable_string::intern(qor::array_const_ref<char>(id.data(), int32_t(id.size()))),
         [storages] { return qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage(storages)); },
         [storages] { return qor::shared_ptr<Softphone::StorageService>(storages); }});
    Softphone::SdkServiceHolder::instance();
}
} // namespace

DesktopApplication::DesktopApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The platform services live as long as the application; the registry ends with it.
    registerServices();
}

DesktopApplication::~DesktopApplication()
{
    Softphone::SdkServiceHolder::destroy();
    Softphone::SdkServiceHolder::setApplication({});
    servicesRegistered = false;
}

void DesktopApplication::prepare()
{
    registerServices();
}

bool DesktopApplication::isProvisioned()
{
    const QString data = DesktopFolders::data();
    if (data.isEmpty() || QFileInfo::exists(DesktopFolders::file(data, QStringLiteral("do.reset"))))
        return false;
    return QFileInfo(DesktopFolders::file(data, QStringLiteral("provisioning.xml"))).isFile();
}
