// What the settings rows' tests share: a storage that types its keys and records every write, and a fixture with the
// scripted SDK, the English texts and the owner's storage pointer the rows reach it through.
#pragma once

#include "Bridge_TestController.h"
#include "Interface_TestEngine.h"

#include "Context/Softphone_GuiTranslations.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Settings/Items/SettingsItemBaseWidget.h"
#include "SettingsTestStorage.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/DesktopPersistentStorage.h"
#include "Storage/QSettingsStorage.h"
#include "Translations_TestTables.h"
#include "Utils/DesktopFolders.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <set>
#include <string>
#include <vector>

namespace softphone_test
{
// Texts by key as `MemoryStorage` keeps them; the keys named in `booleans` and `integers` are of those types (the
// others are texts), and every write is recorded as "key=value". Main thread; the test owns it.
class ProbeStorage : public MemoryStorage
{
public:
    using MemoryStorage::MemoryStorage;

    bool supportsBool(qor::array_const_ref<char> key) override { return booleans.count(name(key)) != 0; }
    bool supportsInt(qor::array_const_ref<char> key) override { return integers.count(name(key)) != 0; }
    QVariant readValue(qor::array_const_ref<char> key) override
    {
        if (supportsBool(key))
            return readBool(key);
        if (supportsInt(key))
            return readInt(key);
        return MemoryStorage::readValue(key);
    }
    void writeInt(qor::array_const_ref<char> key, int value) override
    {
        writes.push_back(name(key) + "=" + std::to_string(value));
        MemoryStorage::writeInt(key, value);
    }
    void writeBool(qor::array_const_ref<char> key, bool value) override
    {
        writes.push_back(name(key) + "=" + (value ? "on" : "off"));
        MemoryStorage::writeBool(key, value);
    }
    void writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value) override
    {
        writes.push_back(name(key) + "=" + std::string(value.data(), size_t(value.size())));
        MemoryStorage::writeString(key, value);
    }

    std::set<std::string> booleans;
    std::set<std::string> integers;
    std::vector<std::string> writes;

private:
    static std::string name(qor::array_const_ref<char> key) { return std::string(key.data(), size_t(key.size())); }
};

// The item description written as JSON.
inline QJsonObject itemJson(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// The engine's registry with the application's two settings files, from before the engine until after it. Main thread.
class ApplicationServices
{
public:
    ApplicationServices() : storages(qor::make_shared<QSettingsStorageService>())
    {
        Softphone::SdkServiceHolder::setApplication(
            {qor::stable_string::intern(DesktopFolders::applicationId()),
             [storages = storages] {
                 return qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage(storages));
             },
             [storages = storages] { return qor::shared_ptr<Softphone::StorageService>(storages); }});
        Softphone::SdkServiceHolder::instance();
    }
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;
    ~ApplicationServices() { Softphone::SdkServiceHolder::destroy(); }

    // "applicationSettings.ini".
    QSettingsStorage& application() { return storages->storage(false); }

    qor::shared_ptr<QSettingsStorageService> storages;
};

// The offscreen application, the registry with the application's settings files, the scripted SDK with account a1 and
// the built-in English texts for the locale "en", and the probe storage behind the owner's storage pointer. Main
// thread.
class SettingsItemsFixture : public ::testing::Test
{
protected:
    SettingsItemsFixture()
    {
        Softphone::Platform::setPreferredLocales(Softphone::Translations::test::localeList({"en"}));
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
        sdk.addAccount("a1");
    }
    ~SettingsItemsFixture() override { Softphone::Platform::setPreferredLocales({}); }

    // An established call of a1, held by the repository.
    Call::test::ScriptedCall* startCall()
    {
        return sdk.hold(
            new Call::test::ScriptedCall(Softphone::test::callEvent("bob", "g1"), "a1", Call::State::Established));
    }

    OffscreenApplication offscreen;
    ApplicationServices services;
    // For a media bridge controller that a test gives the engine.
    Bridge::test::TestTones tones;
    Softphone::test::SdkEngine sdk;
    ProbeStorage storage;
    DesktopConfigurationStorage* current = &storage;
    SettingsItemBaseWidget::StorageReference owned = &current;
};
} // namespace softphone_test
