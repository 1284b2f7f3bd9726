// The player's filters: µ-law expansion and its positions, stereo to mono, speed and reverse over scripted samples,
// and inner errors passed up as they are.
#include "Player/Player_Reverse.h"
#include "Player/Player_Speed.h"
#include "Player/Player_Stereo2Mono.h"
#include "Player/Player_UlawToLinear.h"
#include "Player/Player_WavFileSource.h"

#include "AudioFiles_TestTone.h"
#include "Player_TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace Player;
using namespace Player::test;

// Samples that it hands out from its position; a negative position stops at 0, as a file that does not loop does.
// With `failWith` set, every read answers that error.
class ScriptedSamples final : public SampleFilter
{
public:
    explicit ScriptedSamples(std::vector<int16_t> samples) : mSamples(std::move(samples)) {}

    int32_t read(int16_t* buffer, int32_t count) override
    {
        if (failWith < 0)
            return failWith;
        const int32_t n = std::max(0, std::min(count, int32_t(mSamples.size()) - mPosition));
        std::copy_n(mSamples.begin() + mPosition, n, buffer);
        mPosition += n;
        asked.push_back(count);
        return n;
    }
    int32_t seek(int32_t position) override { return mPosition = std::clamp(position, 0, int32_t(mSamples.size())); }
    int32_t position() override { return mPosition; }
    int32_t length() override { return int32_t(mSamples.size()); }
    Duration duration() override { return {1234, Duration::valid}; }

    int32_t failWith = 0;
    std::vector<int32_t> asked;

private:
    std::vector<int16_t> mSamples;
    int32_t mPosition = 0;
};

std::vector<int16_t> readSamples(SampleFilter& filter, int32_t count, int32_t* result = nullptr)
{
    std::vector<int16_t> out(size_t(std::max(count, 1)));
    const int32_t n = filter.read(out.data(), count);
    if (result)
        *result = n;
    out.resize(size_t(std::max(n, 0)));
    return out;
}

TEST(PlayerFilters, UlawExpansion)
{
    std::string codes = "\xFF\x7F";
    codes += std::string("\x00\x80\x01\x81", 4);
    codes += std::string(314, '\xFF');
    const std::string file =
        riffFile(riffChunk("fmt ", le(7, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2)) +
                 riffChunk("data", codes));
    WAVFileSource source(stream(file), false);
    ASSERT_TRUE(source.isValid());
    ULawToLinear ulaw(source);
    EXPECT_EQ(ulaw.length(), 640);
    std::vector<unsigned char> buffer(320);
    EXPECT_EQ(ulaw.read(buffer.data(), 320), 320);
    EXPECT_EQ(source.position(), 160);
    EXPECT_EQ(ulaw.position(), 320);
    const std::vector<int16_t> samples =
        AudioFiles::test::samplesOf(std::string(reinterpret_cast<const char*>(buffer.data()), 12));
    EXPECT_EQ(samples, (std::vector<int16_t>{0, 0, -32256, 32256, -31228, 31228}));
    EXPECT_EQ(ulaw.seek(101), 100);
    EXPECT_EQ(source.position(), 50);
    // An odd count reads the whole samples it holds; a count of one reads nothing.
    EXPECT_EQ(ulaw.read(buffer.data(), 7), 6);
    EXPECT_EQ(ulaw.read(buffer.data(), 1), 0);
    EXPECT_EQ(ulaw.duration().status, Duration::notProvided);
}

TEST(PlayerFilters, SampleFiltersOverScriptedSamples)
{
    const struct
    {
        const char* label;
        std::vector<int16_t> inner;
        int32_t startAt;
        int32_t kind;
        int32_t setting;
        int32_t count;
        std::vector<int16_t> expected;
        int32_t positionAfter;
    } cases[] = {
        // Kinds: 0 stereo to mono, 1 speed with the setting as factor, 2 reverse (setting 1 on, 0 off).
        {"pairs summed and held",
         {30000, 10000, -20000, 5000, -30000, -10000, 7},
         0,
         0,
         0,
         4,
         {32767, -15000, -32768},
         7},
        {"speed 2", {20000, 20000, 4, 6}, 0, 1, 2, 2, {20000, 5}, 4},
        {"speed 3, short last group", {1, 2, 3, 4, 5}, 0, 1, 3, 5, {2, 4}, 5},
        {"speed 3, negatives truncate toward zero", {-1, -1, 0, -7}, 0, 1, 3, 2, {0, -7}, 4},
        {"speed 0", {1, 2, 3}, 0, 1, 0, 3, {}, 0},
        {"speed 1", {1, 2, 3}, 0, 1, 1, 5, {1, 2, 3}, 3},
        {"reverse off", {1, 2, 3, 4}, 1, 2, 0, 2, {2, 3}, 3},
        {"reverse near the start: only what lies before", {1, 2, 3, 4, 5}, 2, 2, 1, 4, {2, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedSamples inner(c.inner);
        inner.seek(c.startAt);
        Stereo2Mono mono(inner);
        Speed speed(inner);
        speed.factor = c.setting;
        Reverse reverse(inner);
        reverse.reverse = c.setting == 1;
        SampleFilter* filters[] = {&mono, &speed, &reverse};
        EXPECT_EQ(readSamples(*filters[c.kind], c.count), c.expected);
        EXPECT_EQ(inner.position(), c.positionAfter);
        EXPECT_EQ(filters[c.kind]->duration().milliseconds, 1234);
    }
}

TEST(PlayerFilters, ReverseWalksBackwards)
{
    std::vector<int16_t> ramp(2000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i);
    ScriptedSamples inner(ramp);
    inner.seek(1000);
    Reverse reverse(inner);
    reverse.reverse = true;
    std::vector<int16_t> expected;
    for (int16_t s = 999; s >= 900; --s)
        expected.push_back(s);
    EXPECT_EQ(readSamples(reverse, 100), expected);
    EXPECT_EQ(reverse.position(), 900);
    EXPECT_EQ(readSamples(reverse, 100).front(), 899);
    EXPECT_EQ(reverse.position(), 800);
    EXPECT_TRUE(readSamples(reverse, 0).empty());
    EXPECT_EQ(reverse.seek(5), 5);
    EXPECT_EQ(reverse.length(), 2000);

    // At the start of a file that does not loop the walk ends: the five samples before the position, then none,
    // not the first block again and again.
    EXPECT_EQ(readSamples(reverse, 100), (std::vector<int16_t>{4, 3, 2, 1, 0}));
    EXPECT_EQ(reverse.position(), 0);
    int32_t result = -1;
    readSamples(reverse, 100, &result);
    EXPECT_EQ(result, 0);
}

TEST(PlayerFilters, PositionsOfStereoToMono)
{
    ScriptedSamples inner(std::vector<int16_t>(100, 1));
    Stereo2Mono mono(inner);
    EXPECT_EQ(mono.length(), 50);
    EXPECT_EQ(mono.seek(20), 20);
    EXPECT_EQ(inner.position(), 40);
    EXPECT_EQ(mono.position(), 20);
    Speed speed(inner);
    speed.factor = 4;
    EXPECT_EQ(speed.seek(10), 10);
    EXPECT_EQ(speed.position(), 10);
    EXPECT_EQ(speed.length(), 100);
    // The buffers grow to the largest read asked for and serve smaller ones.
    EXPECT_EQ(readSamples(speed, 5).size(), 5u);
    EXPECT_EQ(inner.asked.back(), 20);
}

TEST(PlayerFilters, InnerErrorsPassUnchanged)
{
    ScriptedSamples inner({1, 2, 3, 4});
    inner.failWith = -7;
    Stereo2Mono mono(inner);
    Speed speed(inner);
    speed.factor = 2;
    Reverse reverse(inner);
    reverse.reverse = true;
    inner.seek(4);
    for (SampleFilter* filter : std::initializer_list<SampleFilter*>{&mono, &speed, &reverse}) {
        int32_t result = 0;
        readSamples(*filter, 2, &result);
        EXPECT_EQ(result, -7);
    }
}
} // namespace
