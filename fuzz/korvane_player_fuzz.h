// What the player's fuzz targets share: the input as a file stream, and a drive of a byte filter through the sample
// filters with seeks and read sizes taken from the input, to the end or to a cap.
#pragma once

#include "qor_fuzz_support.h"

#include "Player/Player_DataFilter.h"
#include "Player/Player_Reverse.h"
#include "Player/Player_Speed.h"
#include "Player/Player_Stereo2Mono.h"
#include "core/qor_shared_ptr.h"

#include "Player_TestStreams.h"

#include <cstdint>
#include <vector>

namespace player_fuzz
{
inline qor::shared_ptr<qor::deserializer> stream(const uint8_t* data, size_t size)
{
    return qor::shared_ptr<qor::deserializer>(
        new qor_fuzz::memory_source(qor::array_const_ref<unsigned char>(data, int32_t(size)), 4096));
}

// The byte at a fraction of the input, 0 for an empty one: choices that stay put while the file's bytes mutate.
inline uint8_t choice(const uint8_t* data, size_t size, size_t numerator, size_t denominator)
{
    return size == 0 ? 0 : data[size * numerator / denominator];
}

inline bool loops(const uint8_t* data, size_t size)
{
    return choice(data, size, 1, 7) & 1;
}

// Reads until the chain ends or two samples a byte of the input (and 16384 more) came, which ends a looping file
// too, seeking where the input says; no read delivers more than it was asked for.
inline void drive(Player::DataFilter& bytes, int32_t channels, const uint8_t* data, size_t size)
{
    Player::test::SamplesOf samples(bytes);
    Player::Stereo2Mono mono(samples);
    Player::SampleFilter& channelStage = channels == 2 ? static_cast<Player::SampleFilter&>(mono) : samples;
    Player::Speed speed(channelStage);
    speed.factor = 1 + choice(data, size, 2, 7) % 3;
    Player::Reverse reverse(speed);
    reverse.reverse = choice(data, size, 3, 7) % 5 == 0;
    (void)bytes.duration();
    (void)bytes.length();
    std::vector<int16_t> buffer(4096);
    int64_t total = 0;
    // Reading backwards seeks before every read and never ends by itself.
    const int32_t turns = reverse.reverse ? 64 : 4096;
    const int64_t cap = 16384 + 2 * int64_t(size);
    for (int32_t turn = 0; turn < turns && total < cap; ++turn) {
        const int32_t want = 1 + (choice(data, size, size_t(turn) % 5, 5) * 16 + turn) % 4096;
        const int32_t got = reverse.read(buffer.data(), want);
        QOR_FUZZ_CHECK(got <= want);
        if (turn % 97 == 13)
            reverse.seek(int32_t(choice(data, size, 4, 7)) * 1000 - 20000);
        if (got <= 0 && !reverse.reverse)
            break;
        total += got > 0 ? got : 0;
        (void)reverse.position();
    }
}
} // namespace player_fuzz
