#include "WebRTC/WebRTC_AECM.h"

#include "WebRTC/WebRTC_Library.h"

#include "qor_test_allocations.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

constexpr int32_t kBlock = 160;

std::vector<int16_t> tone(int32_t count, int32_t seed)
{
    std::vector<int16_t> samples(static_cast<size_t>(count));
    uint32_t state = uint32_t(seed) * 2654435761u + 1;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = int16_t(int32_t(state >> 16) % 8000 - 4000);
    }
    return samples;
}

// Counts and keeps what the wrapper hands on.
class RecordingSink : public WebRTC::AECM::DiagnosticSink
{
public:
    void speakerBlock(qor::array_const_ref<int16_t> samples) override { speaker.push_back(copy(samples)); }
    void noisyMikeBlock(qor::array_const_ref<int16_t> samples) override { noisy.push_back(copy(samples)); }
    void cleanMikeBlock(qor::array_const_ref<int16_t> samples) override { clean.push_back(copy(samples)); }
    void outputBlock(qor::array_const_ref<int16_t> samples) override { output.push_back(copy(samples)); }

    std::vector<std::vector<int16_t>> speaker, noisy, clean, output;

private:
    static std::vector<int16_t> copy(qor::array_const_ref<int16_t> samples)
    {
        return {samples.data(), samples.data() + samples.size()};
    }
};

std::string describeFailure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const WebRTC::AECM::LibraryException& e) {
        qor::string text;
        e.append_message(text);
        return std::string(text.data(), size_t(text.size()));
    }
    return "no exception";
}

TEST(WebRTCAECM, SpeakerQueueKeepsTheNewestFifteenBlocks)
{
    WebRTC::AECM aecm(16000, false);
    const std::vector<int16_t> speaker = tone(17 * kBlock, 1);
    // Delivered in odd lengths, as a device does.
    for (int32_t at = 0; at < 17 * kBlock; at += 70)
        aecm.bufferSpeaker(speaker.data() + at, std::min(70, 17 * kBlock - at));
    RecordingSink sink;
    WebRTC::AECM::Block output;
    const std::vector<int16_t> noisy = tone(100, 2);
    EXPECT_EQ(aecm.process(noisy.data(), 100, nullptr, 0, output, 40, &sink), 0);
    EXPECT_EQ(output.mLength, 0);
    ASSERT_EQ(sink.speaker.size(), 15u);
    EXPECT_EQ(sink.speaker.front(), std::vector<int16_t>(speaker.begin() + 2 * kBlock, speaker.begin() + 3 * kBlock));
    EXPECT_EQ(sink.speaker.back(), std::vector<int16_t>(speaker.end() - kBlock, speaker.end()));
    EXPECT_TRUE(sink.noisy.empty());
}

TEST(WebRTCAECM, NoiseSuppressionWaitsForCleanBlocks)
{
    WebRTC::AECM aecm(16000, true);
    const std::vector<int16_t> noisy = tone(3 * kBlock, 3);
    const std::vector<int16_t> clean = tone(2 * kBlock, 4);
    RecordingSink sink;
    WebRTC::AECM::Block output;
    EXPECT_EQ(aecm.process(noisy.data(), 3 * kBlock, clean.data(), 2 * kBlock, output, 40, &sink), 2 * kBlock);
    EXPECT_EQ(output.mLength, 2 * kBlock);
    ASSERT_EQ(sink.clean.size(), 2u);
    EXPECT_EQ(sink.clean[1], std::vector<int16_t>(clean.begin() + kBlock, clean.end()));
    ASSERT_EQ(sink.output.size(), 2u);
    EXPECT_EQ(sink.output[0], std::vector<int16_t>(output.mSamples.get(), output.mSamples.get() + kBlock));
    // The third noisy block goes out with the next clean one; the output buffer keeps its longer length.
    const std::vector<int16_t> more = tone(kBlock, 5);
    EXPECT_EQ(aecm.process(nullptr, 0, more.data(), kBlock, output, 40, &sink), kBlock);
    EXPECT_EQ(output.mLength, 2 * kBlock);
    EXPECT_EQ(sink.noisy[2], std::vector<int16_t>(noisy.end() - kBlock, noisy.end()));
}

TEST(WebRTCAECM, WithoutNoiseSuppressionTheSinkGetsTheFiller)
{
    WebRTC::AECM aecm(8000, false);
    const std::vector<int16_t> noisy = tone(80, 6);
    RecordingSink sink;
    WebRTC::AECM::Block output;
    EXPECT_EQ(aecm.process(noisy.data(), 80, noisy.data(), 80, output, 0, &sink), 80);
    ASSERT_EQ(sink.clean.size(), 1u);
    const int16_t pattern[8] = {0, 1, 2, 1, 0, -1, -2, -1};
    ASSERT_EQ(sink.clean[0].size(), 80u);
    for (size_t i = 0; i < 80; ++i)
        EXPECT_EQ(sink.clean[0][i], pattern[i % 8]) << i;
}

TEST(WebRTCAECM, ReadyListCapDropsTheNewestBlocks)
{
    WebRTC::AECM aecm(8000, true);
    const std::vector<int16_t> clean = tone(70 * 80, 7);
    WebRTC::AECM::Block output;
    EXPECT_EQ(aecm.process(nullptr, 0, clean.data(), 70 * 80, output, 0, nullptr), 0);
    const std::vector<int16_t> noisy = tone(70 * 80, 8);
    RecordingSink sink;
    EXPECT_EQ(aecm.process(noisy.data(), 70 * 80, nullptr, 0, output, 0, &sink), 64 * 80);
    ASSERT_EQ(sink.clean.size(), 64u);
    EXPECT_EQ(sink.clean.back(), std::vector<int16_t>(clean.begin() + 63 * 80, clean.begin() + 64 * 80));
}

TEST(WebRTCAECM, LibraryFailuresRaiseWithTheirTexts)
{
    EXPECT_EQ(describeFailure([] { WebRTC::AECM aecm(44100, false); }),
              "WebRTC AECM: Failed to initialize WebRTC AECM instance: Bad parameter");
    WebRTC::AECM aecm(16000, false);
    aecm.configureEchoMode(3);
    EXPECT_EQ(describeFailure([&] { aecm.configureEchoMode(5); }),
              "WebRTC AECM: Failed to set echo mode: Bad parameter");

    WebRTC::AECM::Block output;
    const std::vector<int16_t> noisy = tone(2 * kBlock, 9);
    EXPECT_EQ(describeFailure([&] { aecm.process(noisy.data(), 2 * kBlock, nullptr, 0, output, 600, nullptr); }),
              "WebRTC AECM: Failed to process microphone data: Unknown error");
    EXPECT_EQ(output.mLength, 2 * kBlock);
}

TEST(WebRTCAECM, OutputEqualsTheBareLibraryCalls)
{
    WebRTC::AECM aecm(16000, false);
    aecm.configureEchoMode(2);
    void* bare = WebRtcAecm_Create();
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(WebRtcAecm_Init(bare, 16000), 0);
    ASSERT_EQ(WebRtcAecm_set_config(bare, AecmConfig{1, 2}), 0);
    const std::vector<int16_t> far = tone(50 * kBlock, 10);
    std::vector<int16_t> near = far;
    for (size_t i = 0; i < near.size(); ++i)
        near[i] = int16_t(near[i] / 2 + int(i % 13) * 10);
    WebRTC::AECM::Block output;
    std::vector<int16_t> expected(kBlock);
    for (int32_t b = 0; b < 50; ++b) {
        aecm.bufferSpeaker(far.data() + b * kBlock, kBlock);
        ASSERT_EQ(aecm.process(near.data() + b * kBlock, kBlock, nullptr, 0, output, 40, nullptr), kBlock);
        ASSERT_EQ(WebRtcAecm_BufferFarend(bare, far.data() + b * kBlock, kBlock), 0);
        ASSERT_EQ(WebRtcAecm_Process(bare, near.data() + b * kBlock, nullptr, expected.data(), kBlock, 40), 0);
        ASSERT_EQ(std::vector<int16_t>(output.mSamples.get(), output.mSamples.get() + kBlock), expected) << b;
    }
    WebRtcAecm_Free(bare);
}

TEST(WebRTCAECM, SteadyStateAllocatesNothing)
{
    REQUIRE_ALLOCATION_HOOKS();
    WebRTC::AECM aecm(16000, true);
    const std::vector<int16_t> samples = tone(3 * kBlock, 12);
    RecordingSink* none = nullptr;
    WebRTC::AECM::Block output;
    // Odd lengths, so that blocks fill across calls; the spare lists fill during the warm-up.
    for (int i = 0; i < 20; ++i) {
        aecm.bufferSpeaker(samples.data(), 230);
        aecm.process(samples.data(), 230, samples.data(), 230, output, 40, none);
    }
    qor::test::allocations::counter counted;
    for (int i = 0; i < 50; ++i) {
        aecm.bufferSpeaker(samples.data(), 230);
        aecm.process(samples.data(), 230, samples.data(), 230, output, 40, none);
    }
    EXPECT_EQ(counted.count(), 0);
}

TEST(WebRTCAECM, EveryHundredthCallLogs)
{
    qor_test::incident_recorder recorder;
    {
        WebRTC::AECM aecm(16000, false);
        const std::vector<int16_t> samples = tone(10, 11);
        WebRTC::AECM::Block output;
        for (int i = 0; i < 201; ++i) {
            aecm.bufferSpeaker(samples.data(), 10);
            aecm.process(samples.data(), 10, nullptr, 0, output, 0, nullptr);
        }
        aecm.useNoiseSuppression(true);
    }
    std::vector<qor_test::logged_entry> entries;
    for (const auto& entry : recorder.entries())
        if (entry.message.rfind("WebRTC::AECM::", 0) == 0)
            entries.push_back(entry);
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0].message, "WebRTC::AECM::AECM");
    EXPECT_EQ(entries[1].message, "WebRTC::AECM::bufferSpeaker");
    EXPECT_EQ(entries[2].message, "WebRTC::AECM::process");
    EXPECT_EQ(entries[5].message, "WebRTC::AECM::bufferSpeaker");
    EXPECT_EQ(entries[5].attribute("Buffer Speaker Count"), "200");
    EXPECT_EQ(entries[6].attribute("Process Count"), "200");
    const std::vector<std::string> keys = {"Sampling Rate",
                                           "Block Size",
                                           "Speaker Blocks",
                                           "Noisy Mike Blocks",
                                           "Clean Mike Blocks",
                                           "Buffer Speaker Count",
                                           "Process Count",
                                           "Use Noise Suppression",
                                           "---",
                                           "New Use Noise Suppression"};
    ASSERT_EQ(entries[7].message, "WebRTC::AECM::useNoiseSuppression");
    ASSERT_EQ(entries[7].attributes.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(entries[7].attributes[i].first, keys[i]);
    EXPECT_EQ(entries[7].attribute("Use Noise Suppression"), "No");
    EXPECT_EQ(entries[7].attribute("New Use Noise Suppression"), "Yes");
    EXPECT_EQ(entries[8].message, "WebRTC::AECM::~AECM");
}

} // namespace
