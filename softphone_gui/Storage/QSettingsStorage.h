// The application's INI files as configuration storages, and the service that holds the process's two of them.
#pragma once

#include "Product/Product_StorageService.h"
#include "Storage/DesktopConfigurationStorage.h"
#include "core/qor_shared_ptr.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSettings>

// One INI file of the user's storage, read and written key by key (keys as they are, no group); every write reaches
// the file at once, which is its user's alone (mode 0600). Main (GUI) thread; `QSettingsStorageService` owns it.
class QSettingsStorage : public DesktopConfigurationStorage
{
public:
    // `shared`: "persistentStorage.ini", which the engine's persistent keys use too; otherwise
    // "applicationSettings.ini" in the data folder.
    explicit QSettingsStorage(bool shared);

    bool supportsString(qor::array_const_ref<char> key) override;
    bool supportsBool(qor::array_const_ref<char> key) override;
    bool supportsInt(qor::array_const_ref<char> key) override;
    QVariant readValue(qor::array_const_ref<char> key) override;
    qor::string readString(qor::array_const_ref<char> key) override;
    bool readBool(qor::array_const_ref<char> key) override;
    int readInt(qor::array_const_ref<char> key) override;
    void writeInt(qor::array_const_ref<char> key, int value) override;
    void writeBool(qor::array_const_ref<char> key, bool value) override;
    void writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value) override;
    // Writes the file (QSettings replaces it atomically) and narrows its mode to 0600 when it is wider.
    void save() override;
    // Removes every key of this file.
    void reset() override;

    virtual bool contains(qor::array_const_ref<char> key);
    // True only for a value stored as a date and time, not for a text that looks like one.
    virtual bool holdsDateTime(qor::array_const_ref<char> key);
    virtual QDateTime readDateTime(qor::array_const_ref<char> key);
    virtual QMap<QString, QVariant> readMap(qor::array_const_ref<char> key);
    virtual QByteArray readByteArray(qor::array_const_ref<char> key);
    virtual void writeByteArray(qor::array_const_ref<char> key, const QByteArray& value);
    virtual void writeMap(qor::array_const_ref<char> key, const QMap<QString, QVariant>& value);
    virtual void writeDateTime(qor::array_const_ref<char> key, const QDateTime& value);
    virtual void remove(qor::array_const_ref<char> key);

    QString fileName() const { return m_settings.fileName(); }
    // The outcome of the last write of the file.
    QSettings::Status status() const { return m_settings.status(); }

private:
    void write(qor::array_const_ref<char> key, const QVariant& value);

    QSettings m_settings;
};

// The process's two INI storages: the shared one first, then the application's. The engine's registry holds it in
// place of its storage stand-in, from the application's preparation until the registry ends; the application's
// start-up makes it. Main (GUI) thread.
class QSettingsStorageService : public Softphone::StorageService
{
public:
    QSettingsStorageService();
    ~QSettingsStorageService() override;

    // The shared storage ("persistentStorage.ini") when the flag is set, the application's otherwise.
    QSettingsStorage& storage(bool shared) { return shared ? m_shared : m_application; }

    // The service the engine's registry holds; empty when the registry holds only its stand-in.
    static qor::shared_ptr<QSettingsStorageService> find();

private:
    // Destroyed in the reverse order: the application storage, then the shared one.
    QSettingsStorage m_shared;
    QSettingsStorage m_application;
};
