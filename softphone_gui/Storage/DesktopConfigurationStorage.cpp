#include "Storage/DesktopConfigurationStorage.h"

DesktopConfigurationStorage::~DesktopConfigurationStorage() = default;

void DesktopConfigurationStorage::setFieldError(const QString& key, bool valid, const QString& message)
{
    if (valid)
        m_fieldErrors.remove(key);
    else if (!m_fieldErrors.contains(key))
        m_fieldErrors.insert(key, message);
}
