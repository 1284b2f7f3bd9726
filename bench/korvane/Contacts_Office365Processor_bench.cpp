// A pull of 1 000 changes (replacements, new contacts, removals) applied to a stored list of 10^5 contacts, beside
// rebuilding the same list from the whole Graph result as a clone does.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_Office365Communicator.h"
#include "OAuth/OAuth_Office365AccountManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
constexpr int32_t stored = 100'000;
constexpr int32_t changes = 1'000;

// The same number gives the same id, which is how a change finds its stored contact; names and
// phone numbers are alike in all of them.
qor::json::dict graphContact(int32_t n)
{
    const std::string id = "AAMkAGI2TG93AAA" + std::to_string(n) + "=";
    qor::json::dict item;
    item["id"] = qor::string(qor::array_const_ref<char>(id.data(), int32_t(id.size())));
    item["givenName"] = qor::string("First");
    item["surname"] = qor::string("Last");
    item["companyName"] = qor::string("Example Works");
    item["mobilePhone"] = qor::string("+491701234567");
    item["businessPhones"].as_array().push_back(qor::string("+4930123456"));
    return item;
}

void Office365Processor_processDiff_1k_into_100k_vs_process(benchmark::State& state)
{
    // The field map as the account manager fills it.
    qor::small_string_map<> map;
    // Pairs a Graph field with the contact field it fills. The phone fields of the test contacts
    // have no entry here.
    for (const auto& [graphKey, contactKey] : {std::pair{"givenName", "fname"}, std::pair{"surname", "lname"},
                                               std::pair{"companyName", "company"}, std::pair{"id", "contactId"}})
        map.append_absent(qor::stable_string::intern(graphKey), qor::stable_string::intern(contactKey));
    const Softphone::Contacts::Office365ContactProcessor processor(map);
    const qor::xml::tree rules;
    qor::json::dict whole;
    qor::json::array& all = whole["value"].as_array();
    for (int32_t n = 0; n < stored; ++n)
        all.push_back(graphContact(n));
    const qor::json::dict list = processor.process(whole, rules);
    // A third each: renamed, new, removed (as many as are new); spread over the list.
    qor::json::dict diff;
    qor::json::array& items = diff["value"].as_array();
    // The step is 100: change 0 renames contact 0, change 1 adds id number 100001, change 2
    // removes contact 200. New numbers start above the stored 0 to 99999, so they cannot meet an
    // existing id.
    for (int32_t i = 0; i < changes; ++i) {
        const int32_t n = i * (stored / changes);
        if (i % 3 == 0) {
            qor::json::dict renamed = graphContact(n);
            renamed["givenName"] = qor::string("Renamed");
            items.push_back(std::move(renamed));
        } else if (i % 3 == 1) {
            items.push_back(graphContact(stored + i));
        } else {
            // A removal carries the id and the removal mark, with none of the contact's fields.
            qor::json::dict removed;
            removed["id"] = graphContact(n).get("id");
            removed["@removed"].as_dict()["reason"] = qor::string("deleted");
            items.push_back(std::move(removed));
        }
    }
    // Tried on a copy, so that the list stays as the rounds need it. The size test relies on 333
    // additions against 333 removals; with 1001 changes there would be 334 additions and it would
    // fail.
    qor::json::dict check = list;
    if (!processor.processDiff(diff, check, rules) || check.get("contacts").get_array().size() != stored) {
        state.SkipWithError("the changes did not apply");
        return;
    }
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            // The diff is applied in place, so each round needs an untouched list: in a used one
            // the removed contacts would already be gone. The copy is made before the clock starts
            // and does not count.
            qor::json::dict target = list;
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(processor.processDiff(diff, target, rules));
            return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
        },
        [&] { benchmark::DoNotOptimize(processor.process(whole, rules)); }, 5.0);
}
BENCHMARK(Office365Processor_processDiff_1k_into_100k_vs_process)->Unit(benchmark::kMillisecond);
} // namespace
