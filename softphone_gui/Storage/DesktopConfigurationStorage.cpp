#include "Storage/DesktopConfigurationStorage.h"

#include "Utils/QtText.h"
#include "text/qor_secrets.h"

#include <QDebug>
#include <QLoggingCategory>

DesktopConfigurationStorage::~DesktopConfigurationStorage() = default;

void DesktopConfigurationStorage::setFieldError(const QString& key, bool valid, const QString& message)
{
    if (valid)
        m_fieldErrors.remove(key);
    else if (!m_fieldErrors.contains(key))
        m_fieldErrors.insert(key, message);
}

void DesktopConfigurationStorage::logRead(qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    // A level without debug lines would drop the line only after it was formatted.
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    const QString shown = qor::secrets::is_secret(key, value) ? QStringLiteral("*****") : QtText::fromUtf8(value);
    qDebug() << QtText::fromUtf8(key) << shown;
}
