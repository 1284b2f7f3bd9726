// The audio player reads the length of a local WAV that sox makes (2.5 s) once the player reports it; nothing is
// played. The player runs in a child, whose leak check leaves out the blocks the sound libraries keep to the end.
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "Utils/AudioPlayer.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QAudioOutput>
#include <QSignalSpy>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// The child side: the file of the variable loaded, its length printed once known.
TEST(AudioPlayerProbe, Run)
{
    const char* wav = std::getenv("SOFTPHONE_AUDIO_PLAYER_WAV");
    if (!wav)
        GTEST_SKIP() << "the child of the audio player's test";
    softphone_test::OffscreenApplication offscreen;
    AudioPlayer player;
    std::printf("before %s\n", player.durationText().toUtf8().constData());
    // The file's stream needs somewhere to go before the player reads its length; nothing is played.
    QAudioOutput output;
    player.setAudioOutput(&output);
    QSignalSpy known(&player, &QMediaPlayer::durationChanged);
    player.setLocalFile(QString::fromUtf8(wav));
    EXPECT_EQ(player.source(), QUrl::fromLocalFile(QString::fromUtf8(wav)));
    ASSERT_TRUE(known.count() > 0 || known.wait(10'000));
    std::printf("duration %lld %s state %d\n", static_cast<long long>(player.duration()),
                player.durationText().toUtf8().constData(), int(player.playbackState()));
}

TEST(AudioPlayer, ALocalWavOfTwoAndAHalfSecondsReadsAsTwoSeconds)
{
    qor::test::peer sox({.command = {"sox", "--version"}, .package = "sox"});
    QOR_REQUIRE_PEER_PROGRAM(sox);
    softphone_test::Session session;
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
    const qor::test::temp_folder folder;
    const std::string wav = (folder / "tone.wav").string();
    const qor::test::child_result made = qor::test::run_child(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2.5", "sine", "440"}, folder);
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;

    const qor::test::child_result played =
        softphone_test::runProbe("AudioPlayerProbe", "SOFTPHONE_AUDIO_PLAYER_WAV", wav, folder);
    ASSERT_EQ(played.exit_code, 0) << played.output << played.errors;
    EXPECT_NE(played.output.find("before 00:00\n"), std::string::npos) << played.output;
    long long milliseconds = -1;
    const size_t at = played.output.find("duration ");
    ASSERT_NE(at, std::string::npos) << played.output;
    milliseconds = std::atoll(played.output.c_str() + at + 9);
    EXPECT_NEAR(double(milliseconds), 2500.0, 50.0);
    EXPECT_NE(played.output.find(" 00:02 state 0\n"), std::string::npos) << played.output;
}
} // namespace
