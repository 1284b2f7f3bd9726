// The program answers a real call: the `softphone` binary, offscreen with "/autoanswer=", an account of its stored
// settings registered at kamailio and a headless sound server. baresip, calling as "Extension 7", is answered at
// once; a tone goes each way; baresip's hang-up ends the call in the program, which keeps it in its history and
// shows no missed-call notification on its session bus.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Registrator_TestEngine.h"
#include "TestPaths.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PrivateSessionBus.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The program's microphone tone and baresip's, each at -12.3 dBFS.
constexpr int32_t kOurHz = 700;
// The two tones differ so that neither direction can pass its check by hearing its own side's tone
// come back.
constexpr int32_t kTheirHz = 1000;
// Of a 16-bit full scale of 32768 this is about 0.244, and 20 times its decimal logarithm gives
// -12.3 dB. The checks ask for -30, which leaves some 17 dB for losses on the way.
constexpr double kAmplitude = 8000;
// The sound server's devices run at this rate.
constexpr int32_t kDeviceRate = 48000;

// The name and the path serve twice: the mock is started under this name, and its recorded calls
// are looked up with both.
const QString notificationServer = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");

// The events the history database holds; -1 when it does not read.
int64_t storedEvents(const std::filesystem::path& file)
{
    // The pointers start as null because any of the steps below can fail; SQLite accepts null in
    // both finalize and close, so one clean-up serves every outcome.
    sqlite3* database = nullptr;
    int64_t count = -1;
    sqlite3_stmt* statement = nullptr;
    // Opening read-only keeps SQLite from creating a missing file, so a history that was never
    // written gives -1 and not an empty database. The chain stops at the first step that fails.
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(database, "SELECT COUNT(*) FROM Events", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    // The statement goes before the connection, as sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return count;
}

// Waits up to the time for the condition.
template <class Condition>
bool awaitTrue(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock is read, so it runs at least once even with a limit
    // of zero, and once more after the last sleep. The wait can therefore exceed the limit by one
    // pause and one run of the condition.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class DesktopApplicationIncomingPeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});
        // A session bus whose notification server records what it is handed.
        SOFTPHONE_START_PRIVATE_BUS(bus);
        ASSERT_TRUE(bus.startMock(notificationServer, {}, {}, {"--template", "notification_daemon"}));

        // The program is provisioned and themed, with the history in its database, and its settings hold alice's
        // account.
        offscreen.session.provision();
        std::filesystem::create_directories(offscreen.session.data() / "theme");
        qor::test::write_file(offscreen.session.data() / "theme" / "meta.json", "{}");
        // The history is switched to its SQL storage, since the test counts the events in the
        // database file.
        qor::test::write_file(offscreen.session.data() / "provisioning.xml",
                              "<doc><modifications><prefKeys><historyStorageType>sql</historyStorageType></prefKeys>"
                              "</modifications></doc>\n");
        PreferenceKeys::PlatformSettings settings(PreferenceKeys::test::pathOf(offscreen.session.data()),
                                                  qor::stable_string::intern("zorpa.morvik.winx"));
        ASSERT_TRUE(settings.load());
        // The server's port is known only at run time, so it goes into the proxy, while the host
        // stays the plain address that the caller dials too.
        Registrator::test::storeAccountIn(settings, "a1",
                                          {{"username", "alice"},
                                           {"host", "127.0.0.1"},
                                           {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
                                           {"transport", "udp"},
                                           {"icm", "keepAwake"}},
                                          {});
        settings.setActiveAccount(Registrator::test::ref("a1"));
        // The program is a separate process that reads its stored settings, so they must be on
        // disk before the test starts it.
        ASSERT_TRUE(settings.save());

        sound.folder().write("mic.raw", Audio::test::rawTone(kOurHz, kAmplitude));
        // The file has no header, so format, rate and channels are spelled out. The tone plays
        // into the "feed" sink, whose monitor is the source "mic", the default one, and so reaches
        // the program as its microphone.
        microphone = sound.spawn("pacat", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", "feed",
                                           sound.folder().path("mic.raw")});
        ASSERT_GT(microphone, 0);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the player may never
        // have started; the initial -1 keeps that case out.
        if (microphone > 0)
            Audio::test::SoundServer::finish(microphone);
    }

    // The order of the members matters: kamailio is built from the folder, and baresip's account
    // takes kamailio's port.
    qor::test::temp_folder folder;
    softphone_test::OffscreenApplication offscreen;
    // The modules load in this order because the remapped source needs the monitor of "feed" to
    // exist, and the defaults need the devices they name.
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=feed rate=48000 channels=1",
                                    "load-module module-remap-source master=feed.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "\"Extension 7\" <sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600",
         .tone_hz = kTheirHz,
         .dumps = true}};
    softphone_test::PrivateSessionBus bus;
    pid_t microphone = -1;
};

TEST_F(DesktopApplicationIncomingPeers, TheProgramAnswersExtension7AtOnceWithAudioBothWays)
{
    qor::test::peer program({.command = {softphone_test::programPath(), "/autoanswer="},
                             .environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address},
                             .ready = qor::test::peer::prints("Application is activated")});
    QOR_START_PEER(program);
    // Being activated is not yet being registered: a call dialled before kamailio has alice's
    // location would have nowhere to go.
    ASSERT_TRUE(
        awaitTrue([&] { return qor::test::kamailio_location_shows(folder, "alice", true); }, std::chrono::seconds(20)))
        << qor::test::kamcmd(folder, "ul.dump") << program.output();

    // The recording starts before the call and takes the monitor of the default sink, which is
    // what the program plays.
    const pid_t speaker = sound.spawn("parecord", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d",
                                                   "spk.monitor", sound.folder().path("speaker.raw")});
    ASSERT_GT(speaker, 0);
    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
    ASSERT_FALSE(baresip.event("CALL_ESTABLISHED", std::chrono::seconds(10)).empty())
        << "answered at once\n"
        << baresip.program.output() << program.output();
    // Lets the call carry a few seconds of sound in both directions for the checks below.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Audio::test::SoundServer::finish(speaker);
    EXPECT_NE(program.output().find("new state IncomingAnswered"), std::string::npos) << "answered by the program";
    EXPECT_FALSE(baresip.command("hangup").empty());
    // The program has to see the hang-up while it is still running; stopping it earlier would end
    // the call from its own side.
    EXPECT_TRUE(awaitTrue([&] { return program.output().find("new state Terminated") != std::string::npos; },
                          std::chrono::seconds(10)))
        << "the call ends in the program\n"
        << baresip.program.output();

    // The dump sets the rate, which is passed on to the tone check, as a wrong rate would shift
    // the frequency that is looked for.
    uint32_t theirRate = 0;
    const std::vector<int16_t> theyHeard = baresip.dump("dec", theirRate);
    EXPECT_TRUE(Audio::test::carriesTone(theyHeard, int32_t(theirRate), kOurHz, -30)) << "baresip heard the program\n"
                                                                                      << baresip.program.output();
    EXPECT_TRUE(
        Audio::test::carriesTone(Audio::test::readRaw(sound.folder() / "speaker.raw"), kDeviceRate, kTheirHz, -30))
        << "the program heard baresip";

    program.stop();
    // One call must leave exactly one event, and the -1 of an unreadable database fails as well.
    // The count comes after the stop, when the program no longer writes to the file.
    EXPECT_EQ(storedEvents(offscreen.session.data() / "eventHistory.db"), 1) << "the call ended and is kept";
    // This gives the next check its meaning: a program that never reached the mock would send no
    // notification either.
    EXPECT_FALSE(bus.calls(notificationServer, notificationPath, "GetCapabilities").empty())
        << "the program found the server";
    EXPECT_TRUE(bus.calls(notificationServer, notificationPath, "Notify").empty()) << "no missed-call notification";
    EXPECT_EQ(program.output().find("onMissedCalls"), std::string::npos);
}
} // namespace
