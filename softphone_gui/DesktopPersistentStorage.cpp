/*
 * Translates key names and texts between UTF-8 views and the QStrings of a per-user QSettings
 * store. A write goes through to the store before setValue returns, and a failure there leaves as
 * an exception.
 */
#include "DesktopPersistentStorage.h"

#include "core/qor_exception.h"

#include <QByteArray>
#include <QVariant>

namespace
{
QString fromUtf8(qor::array_const_ref<char> text)
{
    return QString::fromUtf8(text.data(), text.size());
}
} // namespace

DesktopPersistentStorage::DesktopPersistentStorage(const QString& organisation, const QString& application)
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, organisation, application)
{
}

qor::stable_string DesktopPersistentStorage::getValue(qor::array_const_ref<char> name)
{
    // The bytes need a name of their own because the view below points into them. A name without a
    // value gives an invalid QVariant, whose text is empty.
    const QByteArray text = m_settings.value(fromUtf8(name)).toString().toUtf8();
    return qor::stable_string(qor::array_const_ref<char>(text.constData(), int32_t(text.size())));
}

void DesktopPersistentStorage::setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text)
{
    m_settings.setValue(fromUtf8(name), fromUtf8(text));
    // QSettings delays its writes, so the status checked next can tell of a failed one only after
    // this call.
    m_settings.sync();
    // A store that cannot be written is reported to the key, which notes its name.
    qor::throw_general_exception_if(m_settings.status() != QSettings::NoError,
                                    "The application's settings file cannot be written", QOR_LOCATION);
}
