// The contact store over 10^5 stored contacts: a lookup by contact id (the direct index and a cached block) beside a
// std::map lookup of the same ids, and a filtered count over the sort-key index beside a plain loop over the same
// entries in a vector.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts_TestStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int32_t contactCount = 100000;

// 10^5 contacts in 4096 blocks on /dev/shm where there is one, and the store over them.
struct StoredContacts
{
    StoredContacts()
    {
        std::vector<qor::json::dict> contacts;
        for (int32_t i = 0; i < contactCount; ++i) {
            qor::json::value contact;
            contact.parse(qor::formatted("{\"src\":\"ws\",\"contactId\":\"id%{}\",\"fname\":\"First %{}\","
                                         "\"lname\":\"Last %{}\",\"contactEntries\":[{\"type\":\"%{}\","
                                         "\"uri\":\"+1555%{07}\"}]}",
                                         i, i, i, i % 3 == 0 ? "tel" : "sip", i));
            contacts.push_back(contact.as_dict());
        }
        files.putAll(std::move(contacts), 12);
        store = files.open({"ws"});
    }

    qor::message_loop loop;
    qor::test::temp_folder home{std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path()};
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root()) / u"contacts"};
    qor::auto_ptr<Softphone::Contacts::PersistentStorage> store;
};

StoredContacts& stored()
{
    static StoredContacts made;
    return made;
}

void ContactById_vs_std_map_find(benchmark::State& state)
{
    Softphone::Contacts::PersistentStorage& store = *stored().store;
    // The ids of one block, which stays cached; the map holds every id.
    const qor::auto_ptr<Softphone::Contacts::ContactBlock> block = store.copyBlock("ws", {0, 12});
    std::vector<std::string> ids;
    for (const qor::json::dict& contact : block->contacts)
        ids.push_back(contact.get("contactId").get_string().c_str());
    std::map<std::string, size_t> anchor;
    for (int32_t i = 0; i < contactCount; ++i)
        anchor.emplace("id" + std::to_string(i), size_t(i));
    size_t next = 0;
    size_t other = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::json::dict* found = store.contactById("ws", ids[next++ % ids.size()].c_str());
            benchmark::DoNotOptimize(found);
        },
        [&] {
            const auto found = anchor.find(ids[other++ % ids.size()]);
            benchmark::DoNotOptimize(found);
        },
        1.0 / 3.0);
}
BENCHMARK(ContactById_vs_std_map_find)->Unit(benchmark::kNanosecond)->Iterations(15);

void CountContactsFiltered_vs_vector_loop(benchmark::State& state)
{
    Softphone::Contacts::PersistentStorage& store = *stored().store;
    struct Entry
    {
        std::string contactId;
        std::string sortKey;
        uint64_t flags;
    };
    // The same entries in the same order, read through the store.
    std::vector<Entry> entries;
    for (int32_t i = 0; i < store.contactCount("ws"); ++i) {
        const qor::json::dict& contact = *store.contactAt("ws", i);
        const qor::json::value& entry = contact.get("contactEntries").get_array()[0];
        const bool tel = entry.get_dict().get("type").get_string() == "tel";
        entries.push_back(Entry{contact.get("contactId").get_string().c_str(),
                                contact.get("sortKey").get_string().c_str(), tel ? 1u : 0u});
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(
                store.countContacts("ws", [](auto, auto, uint64_t flags) { return (flags & 1) != 0; }));
        },
        [&] {
            int32_t count = 0;
            for (const Entry& entry : entries)
                if ((entry.flags & 1) != 0)
                    ++count;
            benchmark::DoNotOptimize(count);
        },
        1.0 / 1.5);
}
BENCHMARK(CountContactsFiltered_vs_vector_loop)->Unit(benchmark::kNanosecond)->Iterations(15);
} // namespace
