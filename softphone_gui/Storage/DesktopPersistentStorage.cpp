#include "Storage/DesktopPersistentStorage.h"

#include "Storage/QSettingsStorage.h"
#include "core/qor_exception.h"

#include <utility>

DesktopPersistentStorage::DesktopPersistentStorage(qor::shared_ptr<QSettingsStorageService> service)
    : m_service(std::move(service))
{
}

DesktopPersistentStorage::~DesktopPersistentStorage() = default;

qor::stable_string DesktopPersistentStorage::getValue(qor::array_const_ref<char> name)
{
    return qor::stable_string(m_service->storage(true).readString(name));
}

void DesktopPersistentStorage::setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text)
{
    QSettingsStorage& storage = m_service->storage(true);
    storage.writeString(name, text);
    // A store that cannot be written is reported to the key, which notes its name.
    qor::throw_general_exception_if(storage.status() != QSettings::NoError,
                                    "The application's settings file cannot be written", QOR_LOCATION);
}
