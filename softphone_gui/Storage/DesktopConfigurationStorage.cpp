#include "Storage/DesktopConfigurationStorage.h"

#include "text/qor_secrets.h"

#include <QByteArray>
#include <QDebug>

DesktopConfigurationStorage::~DesktopConfigurationStorage() = default;

void DesktopConfigurationStorage::setFieldError(const QString& key, bool valid, const QString& message)
{
    if (valid)
        m_fieldErrors.remove(key);
    else if (!m_fieldErrors.contains(key))
        m_fieldErrors.insert(key, message);
}

qor::string DesktopConfigurationStorage::toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return qor::string(qor::array_const_ref<char>(bytes.constData(), int32_t(bytes.size())));
}

void DesktopConfigurationStorage::logRead(qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    const QString shown = qor::secrets::is_secret(key, value) ? QStringLiteral("*****") : toQString(value);
    qDebug() << toQString(key) << shown;
}
