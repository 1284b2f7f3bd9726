// The tone manager and its players over the scripted SDK: the ring rules against the calls, the players it makes and
// replaces, the ringtone file and volume it follows, the devices it moves to, and the engine's desktop ringtone that
// drives it.
#include "DesktopApplicationTestSupport.h"
#include "Interface_TestEngine.h"
#include "qor_test_incidents.h"

#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "DesktopApplication/DesktopApplication.h"
#include "EngineLogSink.h"
#include "Ringtone/DesktopRingtone.h"
#include "Ringtone/DesktopToneManager.h"
#include "Ringtone/ToneProxy.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAudio>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace State = Call::State;
using Softphone::test::SdkEngine;

// The constructor leaves the manager without players: a test calls start() or addTone() itself,
// then drives the manager by its slots and reads the outcome from the players and from the log.
class ToneManagerTest : public ::testing::Test
{
protected:
    ToneManagerTest()
    {
        Logging::setEnabled(true);
        // The log's shared pointer owns the sink from here on; the member `sink` stays a plain
        // view of it for reading the texts, so no test may delete it.
        sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        // Resources is one instance for the whole process, so each test reloads it rather than
        // relying on what an earlier one left there.
        Resources::instance().reload();
    }
    // This body runs before the members are destroyed, so the sink is taken out of the log while
    // the engine still exists.
    ~ToneManagerTest() override { Logging::setCustomSink({}); }

    // The engine holds the call and the test keeps the pointer, so a state can be changed later by
    // assigning `current`, without the manager being told.
    Call::test::ScriptedCall* call(const std::string& party, State::Type state)
    {
        return sdk.hold(new Call::test::ScriptedCall(Softphone::test::callEvent(party.c_str()), "a1", state));
    }
    // Gives null for a type that has no player yet. Look the player up again after a stop of the
    // ringtone, which deletes the old one.
    ToneProxy* proxy(int type) const { return manager.tones().value(type, nullptr); }
    // The texts of the entries with this message, in order.
    std::vector<std::string> entries(const std::string& message, const std::string& attribute) const
    {
        // The message must be equal as a whole, so "ToneProxy::play" does not collect entries of
        // longer messages. An empty result means that nothing of the kind was logged since the
        // recorder's last clear().
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message == message)
                out.push_back(entry.attribute(attribute));
        return out;
    }
    bool logged(const std::string& line) const
    {
        // A part of the line is enough here, unlike in entries(): a row may give just "there is no
        // incoming call".
        for (const std::string& text : sink->texts)
            if (text.find(line) != std::string::npos)
                return true;
        return false;
    }
    // Writing the preference is half of a change: the tests call onSettingsChanged() themselves to
    // have the manager act on it.
    void setPreference(const char* key, const char* value) { PreferenceStorage().writeString(key, value); }
    void setRingtone(const char* file)
    {
        sdk.root->settings->setSpecificValue("TessaronDesktop", "callRingtone", qor::stable_string::intern(file));
    }
    // Asked anew at each call, as the path follows the setting: after setRingtone("Ring.wav") it
    // ends with "/Ring.wav".
    static QString ringtonePath() { return QtText::fromPath(Resources::instance().ringtonePath()); }
    static QString textTonePath() { return QtText::fromPath(Resources::instance().textTonePath()); }
    static float volumeOf(int percent)
    {
        // The preference is a position on a logarithmic scale while QAudioOutput takes a linear
        // volume: 50 becomes about 0.15 and 40 about 0.11, not 0.5 and 0.4.
        return QAudio::convertVolume(float(percent) / 100.0f, QAudio::LogarithmicVolumeScale,
                                     QAudio::LinearVolumeScale);
    }
    bool ringing() const { return manager.isPlaying(ToneType::ringtone); }
    // The changed flags stay set until they are cleared, so each step of a test clears them before
    // the next write; otherwise the next onSettingsChanged() would act on the old change too.
    void resetChanged() { sdk.engine.settings().resetChanged(); }

    // Members are built in this order and destroyed in reverse: the application exists before the
    // manager's media objects, and the manager goes before the recorder, the engine and the
    // application.
    softphone_test::OffscreenApplication offscreen;
    SdkEngine sdk;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
    qor_test::incident_recorder recorder;
    DesktopToneManager manager;
    // No sound is needed behind this path: the rows look at the player's state directly after
    // play().
    const QString ringFile = QStringLiteral("/nonexistent/ring.wav");
};

// Two conditions decide together: some call must be ringing or trying in, and no call may be
// established. The last row meets the first and fails the second.
TEST_F(ToneManagerTest, TheRingtonePlaysOnlyWhileACallRingsInAndNoneIsEstablished)
{
    struct Row
    {
        const char* name;
        std::vector<State::Type> calls;
        bool played;
        // Part of the reason expected in the log, or null for a row that rings and so has no
        // refusal to look for.
        const char* line;
    };
    const Row rows[] = {
        {"no call", {}, false, "ToneProxy::play there is no incoming call, will not play the ringtone"},
        {"outgoing ringing only", {State::Ringing}, false, "there is no incoming call"},
        {"one ringing in", {State::IncomingRinging}, true, nullptr},
        {"trying in", {State::IncomingTrying}, true, nullptr},
        {"established and ringing in",
         {State::Established, State::IncomingRinging},
         false,
         "ToneProxy::play there is already an established call, will not play the ringtone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the second row would pass on the first row's refusal, whose text contains
        // the same words.
        sink->texts.clear();
        std::vector<Call::test::ScriptedCall*> made;
        // The size is read before the call is appended, so the parties of the last row are caller0
        // and caller1, two different callers.
        for (const State::Type state : row.calls)
            made.push_back(call("sip:caller" + std::to_string(made.size()) + "@example.com", state));
        manager.addTone(ToneType::ringtone, ringFile);
        // Valid up to the stop() below, which replaces the ringtone's player.
        ToneProxy* ringtone = proxy(ToneType::ringtone);
        manager.play(ToneType::ringtone);
        EXPECT_EQ(ringtone->player()->playbackState() == QMediaPlayer::PlayingState, row.played);
        // Checked in the refused rows as well: the endless loop does not depend on whether the
        // ring was allowed to start.
        EXPECT_EQ(ringtone->player()->loops(), QMediaPlayer::Infinite);
        if (row.line) {
            EXPECT_TRUE(logged(row.line));
        }
        manager.stop(ToneType::ringtone);
        // The engine still holds the calls of earlier rows. Left ringing in, the call of the third
        // row would make the fourth ring whatever its own trying call did.
        for (Call::test::ScriptedCall* ended : made)
            ended->current = State::Terminated;
    }
    // The other tones play once, whatever the calls.
    for (const int type : {ToneType::textTone, ToneType::doNotDisturb, ToneType::messagePop}) {
        manager.addTone(type, QStringLiteral("qrc:/Sounds/Resources/Sounds/messagePop.wav"));
        manager.play(type);
        EXPECT_EQ(proxy(type)->player()->playbackState(), QMediaPlayer::PlayingState) << type;
        EXPECT_EQ(proxy(type)->player()->loops(), 1);
    }
}

TEST_F(ToneManagerTest, StartMakesTheFourPlayersInItsOrderWithTheirFilesAndSources)
{
    // Before the start: nothing plays and nothing stops, but stopping the ringtone makes its player.
    for (const int type : {ToneType::textTone, ToneType::doNotDisturb, ToneType::messagePop}) {
        // Playing or stopping a type without a player is harmless and makes none, which the empty
        // tones() below confirms.
        manager.play(type);
        manager.stop(type);
        EXPECT_FALSE(manager.isPlaying(type));
    }
    EXPECT_TRUE(manager.tones().isEmpty());
    // Stopping the ringtone ends in a new player, even when there was none to stop.
    manager.stop(ToneType::ringtone);
    ASSERT_NE(proxy(ToneType::ringtone), nullptr);
    EXPECT_EQ(proxy(ToneType::ringtone)->tonePath(), ringtonePath());

    // Drops the entry of the player just made, so that the list below holds what start() created.
    recorder.clear();
    manager.start();
    // The numbers are the types: text tone 1, ringtone 0, message pop 3, do not disturb 2. The
    // ringtone is made again although one exists, and replaces it, hence four players and not
    // five.
    EXPECT_EQ(entries("ToneProxy created", "type"), (std::vector<std::string>{"1", "0", "3", "2"}));
    EXPECT_EQ(manager.tones().size(), 4);
    const std::pair<int, QString> paths[] = {
        {ToneType::ringtone, ringtonePath()},
        {ToneType::textTone, textTonePath()},
        {ToneType::messagePop, QStringLiteral("qrc:/Sounds/Resources/Sounds/messagePop.wav")},
        {ToneType::doNotDisturb, QStringLiteral("qrc:/Sounds/Resources/Sounds/dnd_notification.wav")}};
    for (const auto& [type, path] : paths) {
        SCOPED_TRACE(type);
        EXPECT_EQ(proxy(type)->tonePath(), path);
        // Ringtone 0 and text tone 1 lie below doNotDisturb, 2, and are local files; the other two
        // paths are qrc addresses and are taken as URLs unchanged. Renumbering the types would
        // break this comparison.
        EXPECT_EQ(proxy(type)->player()->source(),
                  type < ToneType::doNotDisturb ? QUrl::fromLocalFile(path) : QUrl(path));
        EXPECT_EQ(proxy(type)->player()->audioOutput(), proxy(type)->output());
        // As children of the manager the players are deleted with it at the latest.
        EXPECT_EQ(proxy(type)->parent(), &manager);
    }
    const std::vector<std::string> logged = entries("ToneProxy created", "tone path");
    // The text tone is created first, so its path is in entry 0.
    EXPECT_EQ(logged.at(0), QtText::toUtf8(textTonePath()).c_str());

    // The embedded chimes play once and end by themselves.
    manager.play(ToneType::messagePop);
    EXPECT_TRUE(manager.isPlaying(ToneType::messagePop));
    // No stop() is called: the state has to change because the sound ran out. The limit just keeps
    // a chime that does not end from hanging the run.
    EXPECT_TRUE(softphone_test::waitFor([&] { return !manager.isPlaying(ToneType::messagePop); }, 10000));
}

TEST_F(ToneManagerTest, EveryStopOfTheRingtoneLeavesAFreshPlayerAndPlayingAgainOnlyLogsItsState)
{
    call("sip:ann@example.com", State::IncomingRinging);
    manager.start();
    // A QPointer turns null when its object is deleted, which is how the replacement is noticed
    // below.
    QPointer<ToneProxy> first = proxy(ToneType::ringtone);
    manager.play(ToneType::ringtone);
    ASSERT_TRUE(ringing());
    recorder.clear();
    sink->texts.clear();
    manager.play(ToneType::ringtone);
    // One entry in all: playing a ringing tone again neither creates a player nor restarts the
    // ring, it just logs the state.
    ASSERT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(recorder.entries().at(0).message, "ToneProxy::play");
    EXPECT_EQ(recorder.entries().at(0).attribute("Media player state"), "Playing");
    EXPECT_EQ(recorder.entries().at(0).attribute("Type"), "0");
    EXPECT_EQ(recorder.entries().at(0).attribute("Tone changed during play"), "false");
    const std::string address = recorder.entries().at(0).attribute("ToneProxy address");
    // "0x" and 16 hexadecimal digits, a 64-bit address padded with zeros.
    EXPECT_EQ(address.size(), 18u);
    // With start position 0, rfind() can match at the beginning alone, so this asks whether the
    // text starts with "0x".
    EXPECT_EQ(address.rfind("0x", 0), 0u) << address;

    manager.stop(ToneType::ringtone);
    // The old player is gone when stop() returns, with no event loop run in between, so a plain
    // pointer to it must not be used after the call.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(proxy(ToneType::ringtone), nullptr);
    EXPECT_FALSE(ringing());
    // The other players stay.
    EXPECT_EQ(manager.children().size(), 4);
}

TEST_F(ToneManagerTest, ANewRingtoneFileWaitsForTheEndOfTheRingAndTheSamePathChangesNothing)
{
    call("sip:ann@example.com", State::IncomingRinging);
    // Set before start(), so that the ringtone's player is created with this file.
    setRingtone("ring.wav");
    manager.start();
    manager.play(ToneType::ringtone);
    ASSERT_TRUE(ringing());
    // Kept for comparison, as the player must hold on to this source while the ring lasts.
    const QUrl playing = proxy(ToneType::ringtone)->player()->source();

    // The same path: no new path at all.
    recorder.clear();
    manager.onApplicationThemeUpdated();
    EXPECT_TRUE(entries("ToneProxy::setTonePath", "type").empty());

    // Another letter case is another file: it waits while the ring goes on.
    setRingtone("Ring.wav");
    manager.onApplicationThemeUpdated();
    EXPECT_EQ(entries("ToneProxy::setTonePath", "media player state"), std::vector<std::string>{"Playing"});
    EXPECT_TRUE(ringing());
    // During the wait the two differ on purpose: the player keeps the old source, tonePath()
    // already gives the new file, and toneChangedDuringPlay() marks the difference.
    EXPECT_EQ(proxy(ToneType::ringtone)->player()->source(), playing);
    EXPECT_TRUE(proxy(ToneType::ringtone)->toneChangedDuringPlay());
    EXPECT_EQ(proxy(ToneType::ringtone)->tonePath(), ringtonePath());

    manager.stop(ToneType::ringtone);
    // The stop resolves the wait: the fresh player starts out with the current path as its source,
    // so its flag is false.
    EXPECT_EQ(proxy(ToneType::ringtone)->player()->source(), QUrl::fromLocalFile(ringtonePath()));
    EXPECT_TRUE(ringtonePath().endsWith(QStringLiteral("/Ring.wav"))) << ringtonePath().toStdString();
    EXPECT_FALSE(proxy(ToneType::ringtone)->toneChangedDuringPlay());

    // A player that is not playing loads a new path at once and clears nothing it did not set.
    ToneProxy* text = proxy(ToneType::textTone);
    text->setTonePath(QStringLiteral("/tmp/other.wav"));
    EXPECT_EQ(text->player()->source(), QUrl::fromLocalFile(QStringLiteral("/tmp/other.wav")));
    EXPECT_FALSE(text->toneChangedDuringPlay());
    // The settings check gives the text tone its file back.
    manager.onSettingsChanged();
    // The path is compared on each settings change, so the text tone returns to its file although
    // no setting for it was written.
    EXPECT_EQ(text->tonePath(), textTonePath());
}

TEST_F(ToneManagerTest, SettingsChangesFollowTheirChangedFlags)
{
    // Written before start(), so all players are created with it, the text tone included, and the
    // flag is cleared afterwards so that it does not count as a change.
    setPreference("volumeRingtone", "40");
    manager.start();
    resetChanged();
    const float created = volumeOf(40);
    EXPECT_FLOAT_EQ(proxy(ToneType::textTone)->output()->volume(), created);
    EXPECT_FLOAT_EQ(proxy(ToneType::ringtone)->output()->volume(), created);

    // The ringtone volume: the ringtone's player only.
    setPreference("volumeRingtone", "50");
    manager.onSettingsChanged();
    EXPECT_FLOAT_EQ(proxy(ToneType::ringtone)->output()->volume(), volumeOf(50));
    // Still the volume of 40: a later change of the ringtone volume does not reach the text tone's
    // existing output.
    EXPECT_FLOAT_EQ(proxy(ToneType::textTone)->output()->volume(), created);
    resetChanged();

    // No flag set: only the two path checks, no device is updated.
    recorder.clear();
    manager.onSettingsChanged();
    EXPECT_TRUE(entries("ToneProxy::updateOutputDevice", "type").empty());
    EXPECT_TRUE(entries("DesktopToneManager::onSettingsChanged ringtone device changed", "new output device").empty());

    // The ringtone device while nothing rings: the ringtone's device is updated.
    setPreference("preferredRingtoneDeviceUid", "ringB");
    manager.onSettingsChanged();
    EXPECT_EQ(entries("DesktopToneManager::onSettingsChanged ringtone device changed", "new output device"),
              std::vector<std::string>{"ringB"});
    EXPECT_EQ(entries("DesktopToneManager::onSettingsChanged will update ringtone proxy", "is playing"),
              std::vector<std::string>{"false"});
    // A single entry, so the other three players kept their device.
    EXPECT_EQ(entries("ToneProxy::updateOutputDevice", "device uid"), std::vector<std::string>{"ringB"});
    resetChanged();

    // ... and while it rings: the ring restarts.
    call("sip:ann@example.com", State::IncomingRinging);
    manager.play(ToneType::ringtone);
    ASSERT_TRUE(ringing());
    recorder.clear();
    // It has to differ from the "ringB" stored above to count as a change.
    setPreference("preferredRingtoneDeviceUid", "ringA");
    manager.onSettingsChanged();
    EXPECT_EQ(entries("ToneProxy::restart", "Type"), std::vector<std::string>{"0"});
    EXPECT_TRUE(ringing());
    resetChanged();

    // The output device: every player but the ringtone's.
    recorder.clear();
    setPreference("preferredOutputDeviceUid", "ringB");
    manager.onSettingsChanged();
    EXPECT_EQ(entries("DesktopToneManager::onSettingsChanged output device changed", "new output device"),
              std::vector<std::string>{"ringB"});
    std::vector<std::string> updated = entries("ToneProxy::updateOutputDevice", "type");
    // The order in which the players are updated is not part of the rule, so the types are sorted
    // first. Type 0, the ringtone, is missing from the expected list.
    std::sort(updated.begin(), updated.end());
    EXPECT_EQ(updated, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ToneManagerTest, DeviceChangesMoveTheRingOnlyWhileACallStillRingsIn)
{
    Call::test::ScriptedCall* ringingCall = call("sip:ann@example.com", State::IncomingRinging);
    manager.start();

    // An input device: the entry alone.
    recorder.clear();
    // The device argument is left empty, as the type decides here: for an input no player is
    // touched.
    manager.onCurrentAudioDeviceChanged({}, Softphone::AudioDeviceType::Input);
    ASSERT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(recorder.entries().at(0).attribute("deviceType is input"), "true");

    // An output device while it rings: the ring restarts on it.
    manager.play(ToneType::ringtone);
    ASSERT_TRUE(ringing());
    recorder.clear();
    manager.onCurrentAudioDeviceChanged({}, Softphone::AudioDeviceType::Output);
    EXPECT_EQ(entries("DesktopToneManager::onCurrentAudioDeviceChanged", "deviceType is input"),
              std::vector<std::string>{"false"});
    EXPECT_EQ(entries("DesktopToneManager::onCurrentAudioDeviceChanged will update ringtone proxy", "is playing"),
              std::vector<std::string>{"true"});
    EXPECT_TRUE(ringing());

    // The list changed while it rings on its device: it goes on, not restarted (the sound server reports the ring's
    // own state changes as device changes); a restart after the ring ended: paused and not resumed.
    ASSERT_TRUE(proxy(ToneType::ringtone)->isOnPreferredDevice());
    recorder.clear();
    manager.onAudioDevicesChanged({});
    EXPECT_TRUE(ringing());
    EXPECT_TRUE(entries("ToneProxy::restart", "Type").empty());
    ringingCall->current = State::Established;
    // A restart pauses the player and resumes it when a call still rings in. The call is
    // established now, so the player stays paused, which differs from the stopped state a list
    // change leads to below.
    proxy(ToneType::ringtone)->restart();
    EXPECT_FALSE(ringing());
    EXPECT_EQ(proxy(ToneType::ringtone)->player()->playbackState(), QMediaPlayer::PausedState);
    // With no call ringing in, a list change stops the ringtone.
    manager.onAudioDevicesChanged({});
    EXPECT_EQ(proxy(ToneType::ringtone)->player()->playbackState(), QMediaPlayer::StoppedState);
}

// The engine's ringtone over the application object's tone manager.
class DesktopRingtoneTest : public ::testing::Test, public softphone_test::DesktopApplicationFixture
{};

TEST_F(DesktopRingtoneTest, TheEnginesRingtoneGivesNoGeneratorAndRingsThroughTheToneManager)
{
    DesktopToneManager& manager = *application->toneManager();
    // Without a call ringing in, the tone manager would refuse the ringtone and createGenerator()
    // below would start nothing.
    sdk.hold(new Call::test::ScriptedCall(Softphone::test::callEvent("sip:ann@example.com"), "a1",
                                          Call::State::IncomingRinging));
    DesktopRingtone ringtone(Softphone::test::callEvent("sip:ann@example.com"));
    EXPECT_STREQ(ringtone.kind(), "desktopRingtone");
    EXPECT_FALSE(ringtone.isPlaying());
    // The engine gets no generator to play from, but asking for one is what starts the ring in the
    // tone manager.
    EXPECT_EQ(ringtone.createGenerator(48000).get(), nullptr);
    EXPECT_TRUE(manager.isPlaying(ToneType::ringtone));
    EXPECT_TRUE(ringtone.isPlaying());
    const qor::auto_ptr<Ringtone::Base> copy = ringtone.clone();
    EXPECT_NE(dynamic_cast<DesktopRingtone*>(copy.get()), nullptr);
    // The clone reports playing although nothing was started on it: the state is the tone
    // manager's, not the object's.
    EXPECT_TRUE(copy->isPlaying());
    QPointer<ToneProxy> ringing = manager.tones().value(ToneType::ringtone);
    ringtone.stop();
    EXPECT_TRUE(ringing.isNull());
    EXPECT_FALSE(ringtone.isPlaying());
    EXPECT_EQ(tones(), QList<int>{ToneType::ringtone});
}
} // namespace
