// The live-event registry's lookup among 100 000 ids beside std::map's, an attribute lookup in a 20-entry map
// beside std::unordered_map's find, and a message result written and read on an event of 20 attributes beside the
// same insert and lookup on a bare qor::array_map.
#include "qor_bench_pair.h"

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_map.h"
#include "core/qor_integer_text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;

void RegistryFind_vs_std_map(benchmark::State& state)
{
    constexpr uint32_t count = 100000;
    std::vector<EventPointer<Event>> events;
    std::map<int64_t, Event*> anchor;
    events.reserve(count);
    for (uint32_t id = 1; id <= count; ++id) {
        EventPointer<Event> event = Event::create(EventType::message);
        event->setEventId(id);
        event->markStored();
        anchor.emplace(int64_t(id), event.get());
        events.push_back(std::move(event));
    }
    // Both look the ids up in the same scattered order.
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i)
        order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    size_t ours = 0;
    size_t theirs = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(Event::findLive(order[ours]));
            ours = ours + 1 == count ? 0 : ours + 1;
        },
        [&] {
            benchmark::DoNotOptimize(anchor.find(int64_t(order[theirs]))->second);
            theirs = theirs + 1 == count ? 0 : theirs + 1;
        },
        1.0);
}
BENCHMARK(RegistryFind_vs_std_map);

void AttributeGet_vs_std_unordered_map(benchmark::State& state)
{
    static const char* const keys[] = {
        "body",       "contentType",  "callErrorCode", "callDuration", "transportId", "messageId",     "deliveryStatus",
        "readStatus", "subject",      "fileName",      "fileSize",     "thumbnail",   "encryptionKey", "hash",
        "smartUri",   "conferenceId", "recordingPath", "customAlert",  "replyTo",     "reactionEmoji",
    };
    AttributeMap ours;
    std::unordered_map<std::string, std::string> anchor;
    std::vector<std::string> wanted;
    for (const char* key : keys) {
        const std::string value = std::string("value of ") + key;
        ours.setText(key, qor::array_const_ref<char>(value.data(), int32_t(value.size())));
        anchor.emplace(key, value);
        wanted.push_back(key);
    }
    const size_t total = wanted.size();
    size_t next = 0;
    size_t theirs = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const std::string& key = wanted[next];
            benchmark::DoNotOptimize(&ours.get(qor::array_const_ref<char>(key.data(), int32_t(key.size()))));
            next = next + 1 == total ? 0 : next + 1;
        },
        [&] {
            benchmark::DoNotOptimize(&anchor.find(wanted[theirs])->second);
            theirs = theirs + 1 == total ? 0 : theirs + 1;
        },
        1.0);
}
BENCHMARK(AttributeGet_vs_std_unordered_map);

void MessageResult_vs_array_map(benchmark::State& state)
{
    static const char* const keys[] = {
        "body",     "contentType", "callErrorCode", "callDuration",  "transportId",   "messageId",     "subject",
        "fileName", "fileSize",    "thumbnail",     "hash",          "smartUri",      "conferenceId",  "replyTo",
        "imdnId",   "accountName", "customAlert",   "recordingPath", "reactionEmoji", "messageResult",
    };
    EventPointer<Event> event = Event::create(EventType::message);
    qor::array_map<qor::string, qor::string> anchor;
    for (const char* key : keys) {
        event->attributes.setText(key, "2");
        anchor.set(qor::array_const_ref<char>(key), qor::string("2"));
    }
    MessageResult next = MessageResult::sent;
    int32_t nextAnchor = 8;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            event->setMessageResult(next);
            benchmark::DoNotOptimize(event->getMessageResult());
            next = next == MessageResult::sent ? MessageResult::sending : MessageResult::sent;
        },
        [&] {
            anchor.set(qor::array_const_ref<char>("messageResult"), qor::to_string(nextAnchor));
            int32_t value = 0;
            benchmark::DoNotOptimize(
                qor::parse_int32(value, anchor.find_entry(qor::array_const_ref<char>("messageResult"))->value));
            benchmark::DoNotOptimize(value);
            nextAnchor = nextAnchor == 8 ? 2 : 8;
        },
        1.0 / 1.5);
}
BENCHMARK(MessageResult_vs_array_map);
} // namespace
