// A quick-dial storage over a settings document with the key catalogue in a temporary data folder, and the
// country-code detector that knows the numbers of a table.
#pragma once

#include "CountryCode_TestDetector.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys_TestSettings.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace Softphone::QuickDial::test
{
using PreferenceKeys::test::text;
using Softphone::CountryCode::test::TableDetector;

// An "item" element from its attributes and child values.
inline qor::xml::tree item(const std::map<std::string, std::string>& attributes,
                           const std::map<std::string, std::string>& values = {})
{
    qor::xml::tree out(qor::stable_string::intern("item"));
    for (const auto& [name, value] : attributes)
        out.attributes[qor::array_const_ref<char>(name.c_str())] = qor::stable_string::intern(value.c_str());
    for (const auto& [name, value] : values)
        out.children.add(qor::stable_string::intern(name.c_str()), qor::stable_string::intern(value.c_str()));
    return out;
}

inline std::string value(const qor::xml::tree* record, const char* name)
{
    return record ? text(record->children.get(name).text) : "<no record>";
}

inline std::string idOf(const qor::xml::tree* record)
{
    return record ? text(record->attributes.get("id").value) : "<no record>";
}

// The data folder holds the settings document; the storage is made again by `reopen`.
struct StorageFixture : ::testing::Test
{
    PreferenceKeys::test::SettingsFolder data;
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    TableDetector detector{{{"+420601234567", "+420601234567"}, {"00420601234567", "+420601234567"}}};
    qor::auto_ptr<PreferenceKeys::Settings> settings;
    qor::auto_ptr<PreferenceKeys::Keys> keys;
    qor::auto_ptr<Softphone::QuickDial::PortraitStorage> portraits;
    qor::auto_ptr<Softphone::QuickDial::Storage> storage;

    StorageFixture() { reopen(); }
    ~StorageFixture() override
    {
        storage.reset();
        keys.reset();
    }

    void reopen()
    {
        storage.reset();
        keys.reset();
        settings = data.make();
        keys = qor::auto_ptr<PreferenceKeys::Keys>(new PreferenceKeys::Keys(*settings));
        EXPECT_TRUE(settings->load());
        portraits = qor::auto_ptr<Softphone::QuickDial::PortraitStorage>(
            new Softphone::QuickDial::PortraitStorage(PreferenceKeys::test::pathOf(data.folder.root())));
        storage = qor::auto_ptr<Softphone::QuickDial::Storage>(
            new Softphone::QuickDial::Storage(*settings, communicator, *portraits, &detector));
    }

    void runLoop()
    {
        while (qor::message_loop::dispatch_one(0)) {
        }
    }

    // The ids of the stored "items" children, in order.
    std::string storedIds()
    {
        std::string out;
        for (const qor::xml::tree& child : storage->itemsElement().children)
            out += (out.empty() ? "" : ",") + text(child.attributes.get("id").value);
        return out;
    }
    std::string recordIds()
    {
        std::string out;
        for (int32_t i = 0; i < storage->size(); ++i)
            out += (out.empty() ? "" : ",") + idOf(storage->at(i));
        return out;
    }
};
} // namespace Softphone::QuickDial::test
