// The engine's contact matcher among 10 000 contacts: a repeated match answered from the cache beside a std::map
// lookup of the same key plus one party copy, and a fresh match beside the one contact-index search it makes.
#include "qor_bench_pair.h"

#include "Registrator_TestEngine.h"

#include "Contacts/Contacts_MemoryContacts.h"
#include "Contacts_TestStore.h"
#include "Context/Softphone_EngineContactMatcher.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::StreamParty;

constexpr int32_t contactCount = 10000;

// The engine with 10 000 address-book contacts of distinct mobile numbers, and its matcher.
struct MatchingEngine
{
    MatchingEngine()
    {
        engine.storeAccount("a1");
        std::vector<qor::json::dict> stored;
        for (int32_t i = 0; i < contactCount; ++i) {
            qor::json::value contact;
            contact.parse(qor::formatted("{\"src\":\"ab\",\"contactId\":\"%{}\",\"displayName\":\"Contact %{}\","
                                         "\"contactEntries\":[{\"entryId\":\"e%{}\",\"label\":\"mobile\","
                                         "\"uri\":\"06%{08}\"}]}",
                                         i, i, i, i * 7 + 11));
            indexed.put(contact.as_dict());
            stored.push_back(contact.as_dict());
        }
        files.putAll(std::move(stored));
        index = new Softphone::Contacts::MemoryContactIndex(indexed);
        engine.context.setContacts(qor::auto_ptr<Softphone::Contacts::ContactIndex>(index), files.open({"ab"}));
    }

    // The number of a contact half-way through the list, at the account's own host.
    static StreamParty caller()
    {
        StreamParty party;
        party.currentTransportUri = qor::formatted("sip:06%{08}@example.com", (contactCount / 2) * 7 + 11);
        return party;
    }

    Softphone::Contacts::MemoryContactStore indexed;
    qor::test::temp_folder home;
    // Declared before the engine, whose store borrows its keys.
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root()) / u"contacts"};
    Registrator::test::Engine engine;
    Softphone::Contacts::MemoryContactIndex* index = nullptr;
};

void CachedMatch_vs_std_map_find_and_copy(benchmark::State& state)
{
    MatchingEngine setup;
    Softphone::EngineContactMatcher matcher(setup.engine.context);
    const StreamParty input = MatchingEngine::caller();
    StreamParty first = input;
    if (matcher.match(first, "a1", false) != 1) {
        state.SkipWithError("the caller was not found");
        return;
    }
    // The same outcome under a key of the same length, as the cache keeps it.
    std::map<std::string, StreamParty> anchor;
    const std::string key(120, 'k');
    anchor.emplace(key, first);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            StreamParty party = input;
            benchmark::DoNotOptimize(matcher.match(party, "a1", false));
            benchmark::DoNotOptimize(party.displayName.data());
        },
        [&] {
            StreamParty party = input;
            party = anchor.find(key)->second;
            benchmark::DoNotOptimize(party.displayName.data());
        },
        0.5);
    qor::message_loop::run_for(0);
}
BENCHMARK(CachedMatch_vs_std_map_find_and_copy);

void UncachedMatch_vs_IndexSearch(benchmark::State& state)
{
    MatchingEngine setup;
    Softphone::EngineContactMatcher matcher(setup.engine.context);
    const StreamParty input = MatchingEngine::caller();
    // The terms the matcher asks for: the last nine digits, alone and with the account's domain.
    const qor::string number = qor::formatted("06%{08}", (contactCount / 2) * 7 + 11);
    const qor::string reversed = Softphone::Contacts::ContactIndex::reversed(number);
    const qor::string user(qor::array_const_ref<char>(reversed).slice(0, 9));
    qor::array<Softphone::Contacts::ContactIndex::Term> terms;
    terms.push_back({qor::string(Softphone::Contacts::ContactIndex::reversedEntriesField), user,
                     Softphone::Contacts::ContactIndex::Term::prefix});
    terms.push_back({qor::string(Softphone::Contacts::ContactIndex::reversedEntriesField),
                     qor::string("moc.elpmaxe@").append(user), Softphone::Contacts::ContactIndex::Term::prefix});
    qor_bench::compare_with_anchor(
        state,
        [&] {
            matcher.clearCache();
            StreamParty party = input;
            benchmark::DoNotOptimize(matcher.match(party, "a1", false));
        },
        [&] { benchmark::DoNotOptimize(setup.index->search(terms).size()); }, 0.7);
    qor::message_loop::run_for(0);
}
BENCHMARK(UncachedMatch_vs_IndexSearch);
} // namespace
