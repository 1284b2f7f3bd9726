// The program rings for a real call: the `softphone` binary, offscreen, with alice's account of its stored settings
// registered at kamailio and a headless sound server of two ringtone sinks beside the default one. baresip calls
// alice; the program's ring plays on the preferred ringtone sink "ringA", where its monitor hears it, and not on
// "ringB", without restarts while the sinks' states change; baresip's hang-up silences it.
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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const QString notificationServer = QStringLiteral("org.freedesktop.Notifications");

// The sink's name of each sink input, from pactl's short lists.
std::vector<std::string> sinkInputSinks(const Audio::test::SoundServer& sound)
{
    // A sink input names its sink by index, so the sinks are read first to turn indexes into
    // names: a sink "1 ringA" and an input "7 1" give "ringA".
    std::map<std::string, std::string> sinks;
    std::istringstream sinkLines(sound.pactl({"list", "short", "sinks"}));
    for (std::string line; std::getline(sinkLines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name)
            sinks[index] = name;
    }
    std::vector<std::string> out;
    std::istringstream inputLines(sound.pactl({"list", "short", "sink-inputs"}));
    for (std::string line; std::getline(inputLines, line);) {
        std::istringstream fields(line);
        std::string index, sink;
        // A sink that is not in the first list, for instance one added between the two pactl
        // calls, gives an empty name, which equals none of the sinks asked for.
        if (fields >> index >> sink)
            out.push_back(sinks[sink]);
    }
    return out;
}

bool playsOn(const Audio::test::SoundServer& sound, const std::string& sink)
{
    // True for any stream open on the sink, even a silent one. Whether something is heard has to
    // be measured with peakDbfs().
    const std::vector<std::string> sinks = sinkInputSinks(sound);
    return std::find(sinks.begin(), sinks.end(), sink) != sinks.end();
}

// The loudest sample's level.
double peakDbfs(const std::vector<int16_t>& samples)
{
    int32_t peak = 0;
    // Widened before abs(), since the value of -32768 is 32768, which an int16_t cannot hold. With
    // no samples the peak stays 0.
    for (const int16_t sample : samples)
        peak = std::max(peak, std::abs(int32_t(sample)));
    return Audio::test::dbfs(peak);
}

// What the sink's monitor hears for the time.
std::vector<int16_t> recorded(const Audio::test::SoundServer& sound, const std::string& sink,
                              std::chrono::milliseconds time)
{
    // Sink and time make the name, so a second recording of ringA for 1000 ms uses
    // "ringA-1000.raw" again; each is read before the function returns.
    const std::string file = sound.folder().path(sink + "-" + std::to_string(time.count()) + ".raw");
    // Raw 16-bit mono at 48000 matches the sinks loaded below and the int16_t samples that
    // readRaw() returns.
    const pid_t recorder = sound.spawn(
        "parecord", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", sink + ".monitor", file});
    // An ASSERT would not compile here, since it returns without a value from a function that has
    // one to give.
    EXPECT_GT(recorder, 0);
    std::this_thread::sleep_for(time);
    // The recorder has to end before the file is read, so that its last samples are in it.
    Audio::test::SoundServer::finish(recorder);
    return Audio::test::readRaw(file);
}

// Members are built in declaration order: the folder comes before kamailio, which is given it, and
// kamailio before baresip, whose account needs its port.
class RingtonePeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});
        SOFTPHONE_START_PRIVATE_BUS(bus);
        ASSERT_TRUE(bus.startMock(notificationServer, {}, {}, {"--template", "notification_daemon"}));

        offscreen.session.provision();
        std::filesystem::create_directories(offscreen.session.data() / "theme");
        qor::test::write_file(offscreen.session.data() / "theme" / "meta.json", "{}");
        // This makes ringA the preferred ringtone device, while the sound server's default sink is
        // spk, so a ring on ringA shows that the preference was followed.
        qor::test::write_file(offscreen.session.data() / "provisioning.xml",
                              "<doc><modifications><prefKeys><preferredRingtoneDeviceUid>ringA"
                              "</preferredRingtoneDeviceUid></prefKeys></modifications></doc>\n");
        // The program is another process and learns of the account from the stored settings, so
        // they are loaded, changed and saved in the session's folder before it starts.
        PreferenceKeys::PlatformSettings settings(PreferenceKeys::test::pathOf(offscreen.session.data()),
                                                  qor::stable_string::intern("zorpa.morvik.winx"));
        ASSERT_TRUE(settings.load());
        Registrator::test::storeAccountIn(settings, "a1",
                                          {{"username", "alice"},
                                           {"host", "127.0.0.1"},
                                           {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
                                           {"transport", "udp"},
                                           {"icm", "keepAwake"}},
                                          {});
        // Must name the account stored above, "a1".
        settings.setActiveAccount(Registrator::test::ref("a1"));
        ASSERT_TRUE(settings.save());
    }

    qor::test::temp_folder folder;
    softphone_test::OffscreenApplication offscreen;
    // Null sinks play to nowhere, but each has a monitor to record from. The order counts: "mic"
    // needs the monitor of "feed", and the defaults can be set once their sink and source exist.
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=ringA rate=48000 channels=1 "
                                    "sink_properties=device.form_factor=headset",
                                    "load-module module-null-sink sink_name=ringB rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=feed rate=48000 channels=1",
                                    "load-module module-remap-source master=feed.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    softphone_test::PrivateSessionBus bus;
};

TEST_F(RingtonePeers, AnIncomingCallRingsOnThePreferredSinkUntilTheCallerHangsUp)
{
    qor::test::peer program({.command = {softphone_test::programPath()},
                             .environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address},
                             .ready = qor::test::peer::prints("Application is activated")});
    QOR_START_PEER(program);
    // Kamailio has to know where alice is before baresip dials her, otherwise the call would not
    // reach the program.
    ASSERT_TRUE(Audio::test::eventually([&] { return qor::test::kamailio_location_shows(folder, "alice", true); },
                                        std::chrono::seconds(20)))
        << qor::test::kamcmd(folder, "ul.dump") << program.output();
    // Sets the baseline: -60 dBFS is a thousandth of full scale, a peak of about 33 out of 32768.
    EXPECT_LT(peakDbfs(recorded(sound, "ringA", std::chrono::milliseconds(1000))), -60) << "no ring before the call";

    // Started before the dialling and left running beside the checks, so the beginning of the ring
    // is in it; recorded() would block for its whole time.
    const pid_t ring = sound.spawn("parecord", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d",
                                                "ringA.monitor", sound.folder().path("ringA.raw")});
    ASSERT_GT(ring, 0);
    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
    ASSERT_TRUE(Audio::test::eventually([&] { return playsOn(sound, "ringA"); }, std::chrono::seconds(10)))
        << "the ring plays on ringA\n"
        << program.output() << baresip.program.output();
    // Gives the monitor a stretch of the ring to record, and the program time to react to the
    // changed sink state.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Audio::test::SoundServer::finish(ring);
    // Asked while the call still rings; after the hang-up it would show nothing.
    EXPECT_FALSE(playsOn(sound, "ringB"));
    // -40 dBFS is a hundredth of full scale, a peak of about 328, well above the -60 taken for
    // silence.
    EXPECT_GT(peakDbfs(Audio::test::readRaw(sound.folder() / "ringA.raw")), -40) << "the monitor hears the ring";
    // The ring's own start changed the sink's state, which the engine reports as a device change: the ring went on.
    EXPECT_EQ(program.output().find("ToneProxy::restart"), std::string::npos) << program.output();

    EXPECT_FALSE(baresip.command("hangup").empty());
    // The fresh player of the next ring may keep a silent stream open on the sink: what counts is that none plays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(peakDbfs(recorded(sound, "ringA", std::chrono::milliseconds(1000))), -60) << "the ring ended\n"
                                                                                        << program.output();
    // The default sink is checked too, as a ring that fell back to it would go unnoticed on ringA.
    EXPECT_LT(peakDbfs(recorded(sound, "spk", std::chrono::milliseconds(1000))), -60) << "nothing else rings";
    program.stop();
}
} // namespace
