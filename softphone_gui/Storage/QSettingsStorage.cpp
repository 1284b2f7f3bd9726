#include "Storage/QSettingsStorage.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "Utils/DesktopFolders.h"
#include "Utils/QtText.h"

#include <sys/stat.h>

namespace
{
QString fileOf(bool shared)
{
    return shared ? DesktopFolders::persistentStorageFile()
                  : DesktopFolders::file(DesktopFolders::data(), QStringLiteral("applicationSettings.ini"));
}

// The file is its user's alone; a mode that is already narrower stays.
void narrowToOwner(const QString& file)
{
    const QByteArray path = file.toUtf8();
    struct stat status = {};
    if (::stat(path.constData(), &status) == 0 && (status.st_mode & mode_t(0177)) != 0)
        ::chmod(path.constData(), status.st_mode & mode_t(0600));
}
} // namespace

QSettingsStorage::QSettingsStorage(bool shared) : m_settings(fileOf(shared), QSettings::IniFormat) {}

bool QSettingsStorage::supportsString(qor::array_const_ref<char>)
{
    return true;
}

bool QSettingsStorage::supportsBool(qor::array_const_ref<char>)
{
    return true;
}

bool QSettingsStorage::supportsInt(qor::array_const_ref<char>)
{
    return true;
}

QVariant QSettingsStorage::readValue(qor::array_const_ref<char> key)
{
    return m_settings.value(QtText::fromUtf8(key));
}

qor::string QSettingsStorage::readString(qor::array_const_ref<char> key)
{
    return QtText::toUtf8(readValue(key).toString());
}

bool QSettingsStorage::readBool(qor::array_const_ref<char> key)
{
    return readValue(key).toBool();
}

int QSettingsStorage::readInt(qor::array_const_ref<char> key)
{
    return readValue(key).toInt();
}

void QSettingsStorage::writeInt(qor::array_const_ref<char> key, int value)
{
    write(key, QVariant(value));
}

void QSettingsStorage::writeBool(qor::array_const_ref<char> key, bool value)
{
    write(key, QVariant(value));
}

void QSettingsStorage::writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    write(key, QVariant(QtText::fromUtf8(value)));
}

void QSettingsStorage::save()
{
    m_settings.sync();
    narrowToOwner(m_settings.fileName());
}

void QSettingsStorage::reset()
{
    m_settings.clear();
}

bool QSettingsStorage::contains(qor::array_const_ref<char> key)
{
    return m_settings.contains(QtText::fromUtf8(key));
}

bool QSettingsStorage::holdsDateTime(qor::array_const_ref<char> key)
{
    const QVariant value = readValue(key);
    return value.isValid() && value.metaType().id() == QMetaType::QDateTime;
}

QDateTime QSettingsStorage::readDateTime(qor::array_const_ref<char> key)
{
    return readValue(key).toDateTime();
}

QMap<QString, QVariant> QSettingsStorage::readMap(qor::array_const_ref<char> key)
{
    return readValue(key).toMap();
}

QByteArray QSettingsStorage::readByteArray(qor::array_const_ref<char> key)
{
    return readValue(key).toByteArray();
}

void QSettingsStorage::writeByteArray(qor::array_const_ref<char> key, const QByteArray& value)
{
    write(key, QVariant(value));
}

void QSettingsStorage::writeMap(qor::array_const_ref<char> key, const QMap<QString, QVariant>& value)
{
    write(key, QVariant(value));
}

void QSettingsStorage::writeDateTime(qor::array_const_ref<char> key, const QDateTime& value)
{
    write(key, QVariant(value));
}

void QSettingsStorage::remove(qor::array_const_ref<char> key)
{
    m_settings.remove(QtText::fromUtf8(key));
    save();
}

void QSettingsStorage::write(qor::array_const_ref<char> key, const QVariant& value)
{
    m_settings.setValue(QtText::fromUtf8(key), value);
    save();
}

QSettingsStorageService::QSettingsStorageService() : m_shared(true), m_application(false) {}

QSettingsStorageService::~QSettingsStorageService() = default;

qor::shared_ptr<QSettingsStorageService> QSettingsStorageService::find()
{
    qor::shared_ptr<Softphone::StorageService> registered =
        Softphone::SdkServiceHolder::get<Softphone::StorageService>();
    if (!dynamic_cast<QSettingsStorageService*>(registered.get()))
        return {};
    return qor::static_pointer_cast<QSettingsStorageService>(registered);
}
