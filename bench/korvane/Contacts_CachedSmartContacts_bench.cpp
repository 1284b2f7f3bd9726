// The smart-contacts cache: its links rebuilt for 1 000 listed numbers over the engine's index of 10^5 contacts
// beside the same search run alone, and a number's lookup in a 10^4-member list beside a dictionary lookup.
#include "qor_bench_pair.h"

#include "Contacts_TestStore.h"
#include "Registrator_TestEngine.h"

#include "Contacts/Contacts_CachedSmartContacts.h"
#include "Index/Index_ContactIndex.h"
#include "Index/Index_Query.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "text/qor_bson.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Stored contacts, cache list, query and lookup key all take their numbers from here, so equal
// indexes give equal texts and an exact search can match them.
std::string numberOf(int32_t i)
{
    return std::string(qor::formatted("+1555%{07}", i).c_str());
}

// The cache file of the numbers, each with its address.
qor::filesystem2::path writeList(const qor::test::temp_folder& home, int32_t count, int32_t step)
{
    // Entry i gets the number of index i * step, while its address keeps plain i. With count 1000
    // and step 97 the last index is 999 * 97 = 96903, still below the 100000 stored contacts, so
    // each listed number has a contact to link to.
    qor::json::dict list;
    for (int32_t i = 0; i < count; ++i) {
        qor::json::dict entry;
        entry["uri"] = qor::json::value(qor::formatted("sip:n%{}@example.com", i));
        // The view points into a temporary string, which lives until the end of this statement.
        list[qor::array_const_ref<char>(numberOf(i * step).c_str())] = qor::json::value(std::move(entry));
    }
    qor::json::dict document;
    document["smartContacts"] = qor::json::value(std::move(list));
    const qor::filesystem2::path file = PreferenceKeys::test::pathOf(home.root() / "sc.bson");
    qor::bson::save_file(file, qor::json::value(std::move(document)));
    return file;
}

// The engine whose index holds 10^5 stored contacts, each with one number, rebuilt once. On the benchmark's thread.
struct IndexedEngine
{
    // The steps depend on their order: the contacts are written before the store opens over them,
    // and the index is built on that store before both pass to the engine.
    IndexedEngine()
    {
        std::vector<qor::json::dict> contacts;
        for (int32_t i = 0; i < 100000; ++i) {
            qor::json::value contact;
            contact.parse(qor::formatted("{\"src\":\"ws\",\"contactId\":\"id%{}\",\"fname\":\"First %{}\","
                                         "\"contactEntries\":[{\"entryId\":\"e%{}\",\"uri\":\"%{}\"}]}",
                                         i, i, i, numberOf(i).c_str()));
            contacts.push_back(contact.as_dict());
        }
        files.putAll(std::move(contacts), 12);
        qor::auto_ptr<Softphone::Contacts::PersistentStorage> store = files.open({"ws"});
        // The raw pointer stays usable after ownership has moved, because the wait below and the
        // benchmark both need the concrete index type.
        auto* made = new Softphone::Index::ContactIndex(PreferenceKeys::test::pathOf(home.root() / "index"), *store,
                                                        checksum, required, current, known);
        index = made;
        // Both conditions are needed: an index whose job has not started yet could also look idle,
        // and the benchmark would then search it too early.
        qor::message_loop::run_until([made] { return made->startedJobs() == 1 && made->isIdle(); }, 600000);
        // The context takes over both objects. The index was built on a reference to the store,
        // and releasing the pointer hands on that same object, so the reference stays good.
        engine.context.setContacts(qor::auto_ptr<Softphone::Contacts::ContactIndex>(made),
                                   qor::auto_ptr<Softphone::Contacts::Storage>(store.release()));
    }

    // Declared first and so destroyed last, after the store files, the keys and the engine that
    // work inside the folder.
    qor::test::temp_folder home{std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path()};
    // Declared before the engine, whose store borrows its keys.
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root()) / u"contacts"};
    PreferenceKeys::Key<qor::string> checksum{files.container, "contactIndexChecksum", ""};
    PreferenceKeys::ROKey<int32_t> required{files.container, "reqContactIndexVersion", 2};
    PreferenceKeys::Key<int32_t> current{files.container, "curContactIndexVersion", 0};
    PreferenceKeys::Key<qor::string> known{files.container, "lastKnownContactSources", ""};
    Registrator::test::Engine engine;
    // Borrowed: the engine's context owns the index, so this pointer is valid as long as the
    // engine is.
    Softphone::Index::ContactIndex* index = nullptr;
};

void SmartContactsRebuild1000_vs_IndexSearch(benchmark::State& state)
{
    // The engine must be up before the cache is made, since the cache is given a file and no
    // index. It also outlives the cache, being declared first.
    IndexedEngine setup;
    Softphone::Contacts::CachedSmartContacts cache(writeList(setup.home, 1000, 97));
    // With fewer links than listed numbers the two sides would do different work, so the run ends
    // here without a figure.
    if (cache.matchedContacts().size() != 1000) {
        state.SkipWithError("the listed numbers were not all linked");
        return;
    }
    // The anchor asks for the same 1000 numbers as the list, in one query with an exact clause for
    // each, built once outside the rounds.
    Softphone::Index::Query::Or query;
    for (int32_t i = 0; i < 1000; ++i)
        query.add(qor::auto_ptr<Softphone::Index::Query>(new Softphone::Index::Query::Exact(
            Softphone::Contacts::ContactIndex::entriesField, qor::string(numberOf(i * 97).c_str()))));
    Softphone::Index::Lucene& lucene = *setup.index;
    qor_bench::compare_with_anchor(
        state, [&] { cache.rebuildMatches(); }, [&] { benchmark::DoNotOptimize(lucene.search(query, 0, true).size()); },
        1 / 1.3);
}
BENCHMARK(SmartContactsRebuild1000_vs_IndexSearch)->Unit(benchmark::kMillisecond);

void SmartContactsFind10000_vs_dict_get(benchmark::State& state)
{
    qor::test::temp_folder home;
    const Softphone::Contacts::CachedSmartContacts cache(writeList(home, 10000, 1));
    // This is the dictionary the cache itself loaded, so both sides look among the same 10000
    // entries.
    const qor::json::dict& list = cache.document().get("smartContacts").get_dict();
    // With step 1 the list holds indexes 0 to 9999, so 6789 is a hit well inside it.
    const std::string key = numberOf(6789);
    // Parsed once here, so that the rounds time the lookup and not the reading of the address.
    const qor::dialable_address address = qor::dialable_address::parse(qor::array_const_ref<char>(key.c_str()));
    if (!cache.findSmartContact(address)) {
        state.SkipWithError("the number was not found");
        return;
    }
    const qor::array_const_ref<char> text(key.c_str());
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(cache.findSmartContact(address)); },
        [&] { benchmark::DoNotOptimize(&list.get(text)); }, 1.0 / 3);
}
BENCHMARK(SmartContactsFind10000_vs_dict_get);
} // namespace
