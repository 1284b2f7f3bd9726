// Group stream updates: a 50-member full information object parsed and applied to its group stream beside parsing
// the same JSON and setting 50 parties' attributes directly.
#include "qor_bench_pair.h"

#include "EventHistory_TestStorage.h"
#include "Messaging_TestIdleGroups.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Messaging/Messaging_GroupUpdates.h"
#include "core/qor_integer_text.h"
#include "text/qor_json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using Softphone::EventHistory::StreamParty;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

std::string fiftyMembers()
{
    std::string json = R"({"stream_id":"g1","name":"Team","description":"Desc","version":7,"parties":[)";
    // Each entry but the first is preceded by a comma, so the array has no trailing one and stays
    // valid JSON.
    for (int i = 0; i < 50; ++i)
        json += (i ? "," : "") + std::string(R"({"uri":"sip:member)") + std::to_string(i) +
                R"(@example.com","display_name":"Member )" + std::to_string(i) + R"(","rights":)" +
                std::to_string(i % 2) + "}";
    return json + "]}";
}

void GroupFullInformation50_vs_parse_and_set(benchmark::State& state)
{
    Registrator::test::Engine engine;
    engine.context.setContactMatcher(
        qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EventHistory::ContactMatcher));
    Softphone::Messaging::test::TestHost host;
    Softphone::Messaging::test::IdleGroups groups(engine.context.history);
    Softphone::EventHistory::test::TestStorage::StreamRow row;
    // The row carries the same id as the JSON's "stream_id" and the same owning account, "a1",
    // that applyStreamInfo is given below. Change one of them and the other has to follow.
    row.attributes.setText("id", "g1");
    row.attributes.setText("owningAccountId", "a1");
    engine.context.history->putStream("gen:g1", row);
    const std::string json = fiftyMembers();
    const qor::array_const_ref<char> text(json.data(), int32_t(json.size()));
    // Held, so that every update finds the same live stream.
    Softphone::EventHistory::StreamPointer held;
    // Sized once outside the timed part, so the anchor overwrites the same 50 parties on each pass
    // and is not charged for allocating the array itself.
    qor::array<StreamParty> anchorParties;
    anchorParties.resize(50);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // A fresh dict on each pass keeps the parsing inside the measurement, as the anchor
            // does with the same text.
            qor::json::dict info;
            info.parse(text);
            held = Groups::applyStreamInfo(groups, host, info, "a1", {}, {});
            benchmark::DoNotOptimize(held.get());
        },
        [&] {
            qor::json::value parsed;
            benchmark::DoNotOptimize(parsed.parse(text));
            const qor::json::array& members = parsed.get_dict().get("parties").get_array();
            // Bounded by both sizes, so a longer member list would not write past the 50 prepared
            // parties.
            for (int32_t i = 0; i < members.size() && i < anchorParties.size(); ++i) {
                const qor::json::dict& member = members[i].get_dict();
                StreamParty& party = anchorParties[i];
                party.currentTransportUri = member.get("uri").get_string();
                party.displayName = member.get("display_name").get_string();
                // "rights" is a number in the JSON and is turned into text for setText. The color
                // index comes from the position instead, so the last party gets "49".
                party.attributes.setText("rights", member.get("rights").to_string());
                party.attributes.setText("colorIndex", qor::to_string(int64_t(i)));
            }
            benchmark::DoNotOptimize(anchorParties.data());
        },
        0.3);
}
BENCHMARK(GroupFullInformation50_vs_parse_and_set);
} // namespace
