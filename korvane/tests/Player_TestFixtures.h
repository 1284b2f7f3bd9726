// Sound files made at test time: the seeded tone coded by ffmpeg into the format that a test asks for.
#pragma once

#include "AudioFiles_TestTone.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Player::test
{
// The tone at the rate and channel count, `seconds` long, coded by ffmpeg with the output options (codec, format);
// the file's bytes, empty (and a test failure) when ffmpeg fails.
inline std::string ffmpegTone(const qor::test::temp_folder& folder, int32_t rate, int32_t channels, double seconds,
                              const std::vector<std::string>& output, const std::string& name)
{
    folder.write("tone.raw", AudioFiles::test::bytesOf(AudioFiles::test::tone(rate, channels, seconds)));
    std::vector<std::string> arguments = {"ffmpeg",       "-nostdin",
                                          "-hide_banner", "-loglevel",
                                          "error",        "-y",
                                          "-f",           "s16le",
                                          "-ar",          std::to_string(rate),
                                          "-ac",          std::to_string(channels),
                                          "-i",           folder.path("tone.raw")};
    arguments.insert(arguments.end(), output.begin(), output.end());
    arguments.push_back(folder.path(name));
    const qor::test::child_result result = qor::test::run_child(arguments, folder);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    return result.exit_code == 0 ? folder.read(name) : std::string();
}

inline std::string mp3Tone(const qor::test::temp_folder& folder, int32_t rate, int32_t channels, double seconds = 2)
{
    return ffmpegTone(folder, rate, channels, seconds,
                      {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-write_xing", "0", "-f", "mp3"},
                      "tone.mp3");
}
} // namespace Player::test
