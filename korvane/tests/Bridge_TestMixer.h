// The phones' audio for the tests against real peers: the engine's mixer platform over a media bridge controller made
// after the phones, and the loop run with the devices' 20 ms blocks.
#pragma once

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Context/Softphone_PhonePlatform.h"
#include "core/qor_message_loop.h"
#include "qor_test_baresip.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "siphone/Siphone_Shared.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace Bridge::test
{
// The controller the phones' audio opens through, which the test makes after the phones and sets before the first
// call. Main thread; the test owns it, and it outlives the phones.
struct LateDevice
{
    Rtp::Bridge::ControllerBase* controller = nullptr;
};

// The phones' audio: the engine's mixer platform with the codecs (G.711 both ways unless named), opened through the
// late controller, on real media sockets.
inline Siphone::Platform mixerPlatform(LateDevice& device, const char* codecs = "0,8")
{
    return Softphone::makePhonePlatform(Rtp::Codec::createAudioCodecInfos(codecs),
                                        Softphone::PhoneAudioController([&device] { return device.controller; }));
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
