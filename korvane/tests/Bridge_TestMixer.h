// The phones' audio for the tests against real peers: the media mixer over a device that hands its handles to a
// media bridge controller made after the phones, and the loop run with the devices' 20 ms blocks.
#pragma once

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "core/qor_message_loop.h"
#include "qor_test_baresip.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_AudioIoMixer.h"
#include "siphone/Siphone_Shared.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace Bridge::test
{
// The audio mixer's device until the controller is made: the phones, made first, take it. Main thread; the test
// owns it and sets the controller before the first call.
struct LateDevice final : Rtp::Bridge::AudioIo::IDevice
{
    qor::auto_ptr<Rtp::Bridge::AudioIo::Handle> create(int32_t rate, Rtp::Bridge::IAudioDataSink& sink,
                                                       Rtp::Bridge::IAudioDataSource& source) override
    {
        return controller ? controller->create(rate, sink, source) : qor::auto_ptr<Rtp::Bridge::AudioIo::Handle>();
    }
    Rtp::Bridge::ControllerBase* controller = nullptr;
};

// The phones' audio: the mixer over the late device, with G.711 both ways, on real media sockets.
inline Siphone::Platform mixerPlatform(LateDevice& device)
{
    Siphone::Platform made;
    made.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(
        new Rtp::Private::AudioIoMixer(Rtp::Codec::createAudioCodecInfos("0,8"), device));
    return made;
}

// Runs the loop with one audio block played each 20 ms when due, as the device's threads would. Main thread; owned by
// the test.
class BlockPacer
{
public:
    explicit BlockPacer(std::function<void()> block) : mBlock(std::move(block)) {}

    void run(int64_t ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            while (std::chrono::steady_clock::now() >= mNext) {
                mBlock();
                mNext += std::chrono::milliseconds(20);
            }
            qor::message_loop::run_for(5);
        }
    }
    // Whether the condition held within the time; it is asked once per block and once more at the end.
    template <typename Condition>
    bool runUntil(Condition done, int64_t ms)
    {
        for (int64_t waited = 0; waited < ms; waited += 20) {
            if (done())
                return true;
            run(20);
        }
        return done();
    }
    // baresip's next event of the type; "" when none came in time.
    std::string awaitEvent(qor::test::baresip_peer& peer, const std::string& type, int64_t ms = 10000)
    {
        std::string got;
        runUntil(
            [&] {
                got = peer.event(type, std::chrono::milliseconds(1));
                return !got.empty();
            },
            ms);
        return got;
    }

private:
    std::function<void()> mBlock;
    std::chrono::steady_clock::time_point mNext = std::chrono::steady_clock::now();
};
} // namespace Bridge::test
