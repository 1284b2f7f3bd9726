// The voice unit's audio threads hand frames to the repository while the main thread adds, moves, groups and buries
// calls: only calls of the active group record them.
#include "Call_TestCalls.h"

#include "Call/Call_Repository.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Call::test;

// Two threads push silent frames into the repository's two monitor streams while the main thread
// runs a thousand rounds of adding, regrouping and removing recorded calls. Even rounds put the
// call into the active group; odd rounds keep it out and set its recorder log aside. Once both
// threads are joined, the logs set aside must show no frames, the group tap must have counted
// some, and the anchor must be the one call left.
TEST(CallRepositoryConcurrency, AudioThreadsRecordOnlyTheActiveGroup)
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestEnvironment environment;
    TestRecorderFactory factory;
    Call::Repository repository(environment);
    std::atomic<int32_t> groupFrames{0};
    repository.setAudioTaps([&groupFrames](const qor::string&, int32_t, const int16_t*,
                                           int32_t) { groupFrames.fetch_add(1, std::memory_order_relaxed); },
                            {});

    // Made with its own recorder log, recording; the repository owns it.
    auto add = [&](const std::string& stream, const char* groupId) {
        Call::CallEventPointer event = makeEvent(stream);
        if (groupId)
            event->properties["callGroupId"] = groupId;
        TestCall* call = new TestCall(event);
        // A fresh log goes in before the recording starts, so frames can be told apart by call.
        // The check below is non-fatal because a fatal one cannot return from a lambda that yields
        // a value.
        factory.log = std::make_shared<RecorderLog>();
        EXPECT_TRUE(call->startRecording(factory, false, environment));
        repository.add(qor::auto_ptr<Call::Base>(call));
        return std::make_pair(call, factory.log);
    };
    // The anchor keeps the active group alive throughout.
    add("anchor", "active");
    ASSERT_TRUE(repository.setActiveGroup("active"));
    ASSERT_TRUE(repository.startGroupRecording("active", factory, false));

    std::atomic<bool> stop{false};
    const int16_t frame[160] = {};
    auto audio = [&](bool first) {
        while (!stop.load(std::memory_order_relaxed))
            first ? repository.monitorStream1(8000, frame, 160) : repository.monitorStream2(8000, frame, 160);
    };
    // Until the joins, failures must not return early: destroying a joinable thread ends the
    // process.
    std::thread first(audio, true), second(audio, false);

    std::vector<std::shared_ptr<RecorderLog>> outsiders;
    for (int i = 0; i < 1000; ++i) {
        const std::string stream = "s" + std::to_string(i);
        if (i % 2 == 1) {
            // Recording, but never in the active group.
            auto [call, log] = add(stream, nullptr);
            // The shared log stays readable after its call has left the repository.
            outsiders.push_back(log);
            if (i % 3 == 0)
                repository.moveToGroup(*call->event(), "side");
            call->current = Call::State::Terminated;
            repository.remove(*call->event());
        } else {
            auto [call, log] = add(stream, "active");
            if (i % 4 == 0) {
                // Rounds 0, 4, 8 and so on take the call out of the active group while frames
                // arrive; its log goes unchecked, as it may rightly hold some.
                repository.moveToGroup(*call->event(), "elsewhere");
                repository.separate(*call->event());
            }
            call->current = Call::State::Terminated;
            repository.remove(*call->event());
        }
        clock.run_ready();
    }
    stop = true;
    first.join();
    second.join();

    EXPECT_GT(groupFrames.load(), 0);
    for (const std::shared_ptr<RecorderLog>& log : outsiders) {
        EXPECT_EQ(log->first.load(), 0);
        EXPECT_EQ(log->second.load(), 0);
    }
    // Neither "side" nor "elsewhere" may outlive its calls.
    EXPECT_EQ(repository.groupCount(), 1);
    EXPECT_EQ(repository.groupCallCount("active"), 1);
}
} // namespace
