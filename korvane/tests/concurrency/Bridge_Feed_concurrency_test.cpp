#include "Bridge_TestController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Bridge::test
{
namespace
{
using namespace Call::State;
using Rtp::Bridge::Feed;

// The render thread mixes the downlink, through the controller's feeder and directly, while the main thread adds,
// stops and reaps ten thousand feeds; the sanitizers watch, and the checked builds end the process if a thread
// held the controller lock and the feed lock together.
TEST(BridgeFeedConcurrency, TheRenderThreadMixesWhileTheMainThreadChangesTheLists)
{
    Fixture f;
    f.controller.updateFeeds();
    Rtp::Bridge::FeedList& list = f.controller.feeds().downlink;
    std::atomic<bool> done{false};
    std::atomic<int64_t> mixed{0};
    std::thread render([&] {
        int16_t block[160];
        while (!done.load()) {
            f.controller.render(block, 160);
            list.mix(block, 160);
            ++mixed;
            // A device asks for a block every few milliseconds; a loop that takes the lists' lock back at once
            // starves the main thread's changes under the thread checker.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    FlaggedCall* call = &f.add(Established);
    for (int32_t i = 0; i < 10'000; ++i) {
        qor::auto_ptr<Feed> feed(new Feed(TestTones::sine(16000, 440, 0),
                                          i % 4 == 0 ? Call::CallEventPointer() : call->event(),
                                          qor::string(i % 7 == 0 ? "other" : "")));
        feed->type = i % 8;
        feed->minimumMs = i % 3;
        feed->fadeOutMs = i % 5 == 0 ? 0 : 10;
        list.add(std::move(feed));
        if (i % 3 == 0)
            list.stopCallFeeds(call->event().get(), i % 2 == 0 ? Rtp::Bridge::FeedSet::anyType : i % 8);
        if (i % 10 == 0)
            f.controller.feeds().reapAll();
        if (i % 500 == 499) {
            call->current = Terminated;
            f.controller.feeds().reapAll();
            f.repository.remove(*call->event());
            call = &f.add(Established);
        }
        f.advance(1);
    }
    done = true;
    render.join();
    EXPECT_GT(mixed.load(), 0);
    list.stopCallFeeds(nullptr, Rtp::Bridge::FeedSet::anyType);
}
} // namespace
} // namespace Bridge::test
