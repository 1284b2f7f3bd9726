/*
 * Drives one echo canceller from a render thread and a capture thread, 500 calls each with the
 * same samples, and checks the total output once both are joined.
 */
#include "WebRTC/WebRTC_AECM.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{

// The render and capture threads share one wrapper under the caller's one lock.
TEST(WebRTCAECMConcurrency, RenderAndCaptureUnderOneLock)
{
    WebRTC::AECM aecm(16000, false);
    std::mutex lock;
    std::vector<int16_t> samples(240);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t((i * 37) % 2000);
    std::thread render([&] {
        for (int i = 0; i < 500; ++i) {
            std::lock_guard guard(lock);
            aecm.bufferSpeaker(samples.data(), 240);
        }
    });
    int64_t produced = 0;
    std::thread capture([&] {
        WebRTC::AECM::Block output;
        for (int i = 0; i < 500; ++i) {
            std::lock_guard guard(lock);
            produced += aecm.process(samples.data(), 240, nullptr, 0, output, 40, nullptr);
        }
    });
    render.join();
    capture.join();
    // From left to right this is 120000 / 160 * 160 = 120000; dropping the half block of each
    // 240-sample call would give only 80000.
    EXPECT_EQ(produced, 500 * 240 / 160 * 160);
}

} // namespace
