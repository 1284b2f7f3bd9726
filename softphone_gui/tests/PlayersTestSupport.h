// What the players' tests share: the engine's playback as a test scripts it, the sox tones they play and the committed
// test video.
#pragma once

#include "Interface/Softphone_Instance.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace softphone_test
{
// The engine's playback as the test scripts it: a played file is active at rate 1 from position 0, and each command
// it gets is journalled. Main thread; owned by the scripted SDK's root.
class ScriptedPlayback final : public Softphone::Instance::Playback
{
public:
    explicit ScriptedPlayback(std::vector<std::string>& journal) : mJournal(journal) {}

    bool play(qor::auto_ptr<qor::deserializer>, bool) override { return start("play"); }
    bool playFile(const qor::filesystem2::path&, bool) override { return start("playFile"); }
    void pause() override { setRate(0); }
    void resume() override { setRate(1); }
    void setRate(int32_t rate) override
    {
        mJournal.push_back("rate " + std::to_string(rate));
        rateValue = rate;
    }
    int32_t rate() override { return rateValue; }
    void stop() override
    {
        mJournal.push_back("stop");
        active = false;
    }
    void seek(int32_t milliseconds) override
    {
        mJournal.push_back("seek " + std::to_string(milliseconds));
        positionMs = milliseconds;
    }
    int32_t duration() override { return lengthMs; }
    int32_t sourceDuration() override { return lengthMs / 1000; }
    int32_t position() override { return positionMs; }
    bool isActive() override { return active; }

    bool active = false;
    int32_t rateValue = 0;
    int32_t positionMs = 0;
    int32_t lengthMs = 0;

private:
    bool start(const char* what)
    {
        mJournal.push_back(what);
        active = true;
        rateValue = 1;
        positionMs = 0;
        return true;
    }

    std::vector<std::string>& mJournal;
};

// The tones' maker.
inline qor::test::peer::settings soxProgram()
{
    return {.command = {"sox", "--version"}, .package = "sox"};
}

// A mono 16-bit WAV file made by sox in the folder: `seconds` of a sine of `hz` at the volume and the sample rate, by
// default a quiet 300 Hz tone at 8 kHz; a test failure when sox fails.
inline std::string makeTone(const qor::test::temp_folder& folder, int seconds, int hz = 300,
                            const std::string& volume = "0.05", int rate = 8000)
{
    const std::string wav =
        folder.path("tone" + std::to_string(seconds) + (hz == 300 ? "" : "-" + std::to_string(hz)) + ".wav");
    const qor::test::child_result made =
        qor::test::run_child({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", wav, "synth",
                              std::to_string(seconds), "sine", std::to_string(hz), "vol", volume},
                             folder);
    EXPECT_EQ(made.exit_code, 0) << made.output << made.errors;
    return wav;
}

// The committed two-second 64x48 VP8 video in WebM, made by data/media/make-video.
inline std::string testVideoPath()
{
    return std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/media/test-video.webm";
}
} // namespace softphone_test
