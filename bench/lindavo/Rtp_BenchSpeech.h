// The codec tests' recorded sentences (espeak-ng, 16 kHz, 16-bit little-endian), as the media rows code them: at
// 16 kHz and taken to 8 kHz.
#pragma once

#include "qor_test_repository.h"

#include "dsp/qor_dsp_sample_rate_converter.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace rtp_bench
{
// Six seconds of speech at 16 kHz, read once.
inline const std::vector<int16_t>& recordedSpeech16k()
{
    static const std::vector<int16_t> samples = [] {
        std::ifstream file(std::filesystem::path(qor::test::repository_root()) /
                               "lindavo/tests/data/codecs/amrwb/speech_16k.raw",
                           std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::vector<int16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }();
    return samples;
}

// The same taken to 8 kHz by qor's converter.
inline const std::vector<int16_t>& recordedSpeech8k()
{
    static const std::vector<int16_t> samples = [] {
        const std::vector<int16_t>& wide = recordedSpeech16k();
        qor::dsp::sample_rate_converter converter(qor::dsp::resampling_ratio::of(8000, 16000));
        std::vector<int16_t> out(size_t(converter.output_length(int32_t(wide.size()))));
        out.resize(size_t(converter.convert({out.data(), int32_t(out.size())}, {wide.data(), int32_t(wide.size())})));
        return out;
    }();
    return samples;
}
} // namespace rtp_bench
