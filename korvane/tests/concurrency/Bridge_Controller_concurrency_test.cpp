#include "Bridge_TestController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Bridge::test
{
namespace
{
using namespace Call::State;
using Controller = Rtp::Bridge::ControllerBase;

// The render and capture threads run the feeder and the send path while the main thread drives state changes,
// DTMF and handle swaps; the sanitizers watch, and the checked builds end the process if a thread held both locks.
TEST(BridgeControllerConcurrency, AudioThreadsBesideTheMainThread)
{
    Fixture f;
    f.controller.earlySession = true;
    f.controller.setRingtoneProvider(Controller::RingtoneProvider(
        [](const Call::CallEventPointer&) { return qor::auto_ptr<Ringtone::Base>(new TestRingtone); }));
    TestMediaPath first, second;
    auto handle = f.controller.create(16000, first, first);
    f.controller.updateFeeds();
    std::atomic<bool> done{false};
    std::atomic<int64_t> rendered{0}, captured{0};
    std::thread render([&] {
        int16_t block[160];
        while (!done.load())
            rendered += f.controller.render(block, 160);
    });
    std::thread capture([&] {
        int16_t block[160] = {};
        while (!done.load())
            captured += f.controller.processMicrophoneSamples(block, 160);
    });
    const Type cycle[] = {Trying, Ringing, Established, Busy, IncomingRinging, IncomingAnswered, Established, Error};
    FlaggedCall* call = &f.add(Trying);
    for (int32_t i = 0; i < 1000; ++i) {
        f.change(*call, cycle[i % 8]);
        if (i % 8 == 7) {
            f.repository.remove(*call->event());
            f.controller.callsChanged();
            call = &f.add(Trying);
        }
        if (i % 5 == 0)
            f.controller.playDtmf(Controller::DtmfKeyTone | Controller::DtmfInBand | Controller::DtmfTelephoneEvent,
                                  '7', {});
        if (i % 5 == 2)
            f.controller.stopDtmf();
        if (i % 50 == 0) {
            handle.reset();
            handle = f.controller.create(16000, i % 100 == 0 ? second : first, i % 100 == 0 ? second : first);
        }
        if (i % 100 == 10)
            f.controller.updateFeeds();
        f.advance(3);
    }
    done = true;
    render.join();
    capture.join();
    EXPECT_GT(rendered.load(), 0);
    EXPECT_GT(captured.load(), 0);
}
} // namespace
} // namespace Bridge::test
