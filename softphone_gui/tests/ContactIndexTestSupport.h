// The real contact store of the sources "a" and "b" under the scripted SDK, with the engine's contact index built over
// it, for the contact lists' models, their tests and their benchmark.
#pragma once

#include "Contacts_TestStore.h"
#include "Interface_TestEngine.h"

#include "Index/Index_ContactIndex.h"
#include "core/qor_message_loop.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace softphone_test
{
// The store that counts its enumerations in index order, with where each began and how many it asked for, and its
// sources' refreshes.
class CountingStore : public Softphone::Contacts::PersistentStorage
{
public:
    CountingStore(Sources sources, Softphone::Contacts::test::StoreFiles& files)
        : PersistentStorage(std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 25)
    {
    }
    using PersistentStorage::sortedContacts;
    Softphone::Contacts::ContactRange sortedContacts(qor::array_const_ref<char> id, int32_t start,
                                                     int32_t count) override
    {
        ranges.emplace_back(start, count);
        return PersistentStorage::sortedContacts(id, start, count);
    }
    // The sources whose synchronisation was restarted, in order.
    void refreshSource(qor::array_const_ref<char> id) override
    {
        refreshed.emplace_back(id.data(), size_t(id.size()));
        PersistentStorage::refreshSource(id);
    }
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<std::string> refreshed;
};

inline qor::json::dict contactRecord(const std::string& json)
{
    qor::json::dict contact;
    contact.parse(qor::array_const_ref<char>(json.c_str()));
    return contact;
}

// "Person 0…" of source "a", numbered with the digits given, each with the number 4000000 + i.
inline std::vector<qor::json::dict> people(int count, int digits = 3)
{
    std::vector<qor::json::dict> made;
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%0*d", digits, i);
        made.push_back(contactRecord(
            std::string(R"({"src": "a", "contactId": "p)") + number + R"(", "displayName": "Person )" + number +
            R"(", "contactEntries": [{"type": "tel", "uri": ")" + std::to_string(4000000 + i) + R"("}]})"));
    }
    return made;
}

// The store's files and keys, which outlive the SDK's store: made before the SDK. On the test's thread.
class IndexedContacts
{
public:
    // The contacts written to the store of the sources ("a" and "b" unless named), the index built over them, the
    // root made again; false when the index did not finish within a minute.
    bool open(Softphone::test::SdkEngine& sdk, std::vector<qor::json::dict> contacts,
              const std::vector<const char*>& ids = {"a", "b"})
    {
        files.putAll(std::move(contacts));
        Softphone::Contacts::Storage::Sources sources;
        for (const char* id : ids) {
            auto* source = new Softphone::Contacts::test::TestSource(qor::string(id));
            source->script[Softphone::Contacts::test::TestSource::count].mode =
                Softphone::Contacts::test::TestSource::Mode::park;
            sources.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(source));
        }
        store = new CountingStore(std::move(sources), files);
        sdk.root = {};
        sdk.engine.context.setContacts({}, qor::auto_ptr<Softphone::Contacts::Storage>(store));
        sdk.engine.context.createContactIndex();
        auto* index = dynamic_cast<Softphone::Index::ContactIndex*>(sdk.engine.context.getContactIndex());
        const int32_t jobs = int32_t(ids.size());
        if (!index)
            return false;
        const bool indexed = qor::message_loop::run_until(
            qor::callback<bool()>([index, jobs] { return index->startedJobs() >= jobs && index->isIdle(); }), 60'000);
        sdk.remakeRoot();
        return indexed;
    }

    qor::test::temp_folder home;
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
    // The SDK's, once open.
    CountingStore* store = nullptr;
};
} // namespace softphone_test
