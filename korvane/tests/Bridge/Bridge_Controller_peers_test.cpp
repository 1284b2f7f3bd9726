// The media bridge controller under a real call: alice's engine, registered at kamailio, calls baresip behind it,
// the audio mixer's device is the controller and a device-less voice unit plays its threads. What each side heard:
// the ringback while baresip rings, then baresip's file; our sox tone and in-band key in baresip's dump, our
// telephone event in its log; the end-call tone after its hang-up, and the modes the controller chose.
#include "Bridge_TestController.h"
#include "Bridge_TestMixer.h"
#include "Registrator_TestPeerEngine.h"
#include "Rtp_TestLoopback.h"
#include "Rtp_TestTone.h"
#include "Tones_TestSpectrum.h"
#include "VoiceUnit_TestUnit.h"

#include "qor_test_baresip.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Bridge::test;
using namespace Registrator::test;
namespace State = Call::State;
using Controller = Rtp::Bridge::ControllerBase;

constexpr int32_t kRate = 16000;
constexpr int32_t kBlock = kRate / 50;

// The call environment of the test's repository: every change of a call reaches the controller, as the engine's does.
struct BridgedEnvironment : Call::test::TestEnvironment
{
    void callChanged(Call::Base& call) override
    {
        if (controller)
            controller->callStateChanged(call);
    }
    Controller* controller = nullptr;
};

struct BridgePeers : ::testing::Test
{
    void SetUp() override
    {
        startProxyAndBaresip(folder, kamailio, baresip);
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_EQ(qor::test::run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed",
                                          folder.path("tone.raw"), "synth", "60", "sine", "700", "vol", "0.25"}),
                  0);
        const std::string raw = folder.read("tone.raw");
        microphone.resize(raw.size() / 2);
        std::memcpy(microphone.data(), raw.data(), microphone.size() * 2);
        ASSERT_GT(microphone.size(), size_t(kRate * 30));

        environment.controller = &controller;
        device.controller = &controller;
        controller.updateFeeds();
        VoiceUnitBase::DeviceConfig& capture = unit.config(VoiceUnitBase::Direction::Capture);
        // As the unit's loop would set a mono 16000 Hz device up, in 20 ms frames.
        capture.ChannelCount = 1;
        capture.DeviceSampleRate = kRate;
        capture.IoFrameSize = kBlock;
        capture.PaddedBuffer.resize(4 * kBlock);
        capture.PaddedFill = 0;
        unit.config(VoiceUnitBase::Direction::Render).ChannelCount = 1;
        unit.setProbe(VoiceUnitBase::InputProbe, [this](int16_t* samples, int32_t count, int32_t) {
            for (int32_t i = 0; i < count; ++i)
                samples[i] = microphone[(played + size_t(i)) % microphone.size()];
            played += size_t(count);
            return count;
        });
        unit.setProbe(VoiceUnitBase::SendSink, [this](int16_t* samples, int32_t count, int32_t) {
            return controller.processMicrophoneSamples(samples, count);
        });
        unit.setProbe(VoiceUnitBase::RenderFeed,
                      [this](int16_t* samples, int32_t count, int32_t) { return controller.render(samples, count); });

        engine.phones.setInterfaceRating(Rtp::Test::loopbackOnly());
        // The codecs the platform would announce: the mixer's.
        Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
        // Our offers name 127.0.0.1 itself, not the substitute for local addresses, and offer telephone events.
        engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake",
                                     {{"addressSubstitute.ipv4", "0.0.0.0"}, {"dtmfOrder", "rfc2833,info,audio"}});
        engine.context.createAgents();
        agents = engine.context.getAgents();
        ASSERT_NE(agents, nullptr);
        ASSERT_NE(PeerEngine::registeredAgent(*agents, "a1"), nullptr) << kamailio.output();
    }
    void TearDown() override
    {
        if (call && !State::isTerminal(call->state()))
            call->hangup({});
        run(200);
        // The call keeps the phones' registry, and with it the mixer's handle, until it goes: before the controller.
        if (call)
            repository.remove(*call->event());
        run(100);
        Siphone::SupportedCodecs::set({}, {});
    }

    // One 20 ms block each way through the unit's two threads.
    void playBlock()
    {
        int16_t block[4 * kBlock];
        unit.ioCapture(unit.config(VoiceUnitBase::Direction::Capture), block, kBlock);
        unit.ioRender(unit.config(VoiceUnitBase::Direction::Render), block, kBlock);
        const size_t at = heard.size();
        heard.resize(at + kBlock);
        std::copy(unit.config(VoiceUnitBase::Direction::Render).WorkBuffer.data(),
                  unit.config(VoiceUnitBase::Direction::Render).WorkBuffer.data() + kBlock,
                  heard.begin() + int64_t(at));
    }
    void run(int64_t ms) { pacer.run(ms); }
    template <typename Condition>
    bool runUntil(Condition done, int64_t ms)
    {
        return pacer.runUntil(done, ms);
    }
    std::string awaitBaresip(const std::string& type, int64_t ms = 10000)
    {
        return pacer.awaitEvent(baresip, type, ms);
    }
    // The strongest frequency our speaker played over the blocks since `from`.
    int32_t heardHz(size_t from) const
    {
        return rtp_test::peakFrequency(heard.data() + from, heard.size() - from, kRate, 200, 1500);
    }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600",
         .answer_mode = "manual",
         .tone_hz = 1000,
         .dumps = true}};
    std::vector<int16_t> microphone;
    size_t played = 0;
    std::vector<int16_t> heard;
    BlockPacer pacer{[this] { playBlock(); }};

    PreferenceKeys::test::SettingsFolder settingsFolder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = settingsFolder.make();
    BridgedEnvironment environment;
    Call::Repository repository{environment};
    TestTones tones;
    TestController controller{*settings, repository, tones};
    VoiceUnit::test::TestUnit unit;
    LateDevice device;
    PeerEngine engine{mixerPlatform(device)};
    Registrator::Agents* agents = nullptr;
    Call::Base* call = nullptr;
};

TEST_F(BridgePeers, OurCallToBaresipRingsTalksSendsKeysAndEndsWithTheEndCallTone)
{
    Softphone::EventHistory::RemoteUser bob;
    bob.transportUri = qor::string(("sip:bob@127.0.0.1:" + std::to_string(kamailio.port())).c_str());
    Call::CallEventPointer event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, std::move(bob)));
    event->accountId = qor::string("a1");
    qor::auto_ptr<Call::Base> made = agents->makeCall(event, {});
    ASSERT_TRUE(made);
    call = made.get();
    repository.add(std::move(made));
    repository.setActiveGroup(repository.groupIdOf(*event));

    // baresip rings: our speaker plays the ringback (the test's 440 Hz), not baresip's 1000 Hz file.
    ASSERT_FALSE(awaitBaresip("CALL_INCOMING").empty()) << baresip.program.output();
    ASSERT_TRUE(runUntil([&] { return call->state() == State::Ringing; }, 5000))
        << std::string(State::name(call->state()).data(), size_t(State::name(call->state()).size()));
    const size_t ringing = heard.size();
    run(600);
    EXPECT_NEAR(heardHz(ringing), 440, 3);
    EXPECT_EQ(controller.modes.back(), Mode::Call);

    // Answered: baresip's file reaches our speaker, our sox tone its decoder.
    EXPECT_FALSE(baresip.command("accept").empty());
    ASSERT_TRUE(runUntil([&] { return call->state() == State::Established; }, 10000)) << baresip.program.output();
    const size_t answered = heard.size();
    run(2000);
    EXPECT_NEAR(heardHz(answered + kRate / 2), 1000, 3) << "baresip's file after the ringback stopped";

    // A key as a telephone event.
    controller.playDtmf(Controller::DtmfTelephoneEvent, '5', {});
    run(300);
    controller.stopDtmf();
    const std::string key = awaitBaresip("CALL_DTMF_START", 5000);
    EXPECT_NE(key.find("\"5\""), std::string::npos) << key << baresip.program.output();
    run(1000);
    // And one in band.
    controller.playDtmf(Controller::DtmfInBand, '5', {});
    run(600);
    controller.stopDtmf();
    run(1000);

    // baresip hangs up: the end-call tone, then silence; the modes end Call, Idle once the tone is over.
    EXPECT_FALSE(baresip.command("hangup").empty());
    ASSERT_TRUE(runUntil([&] { return State::isTerminal(call->state()); }, 10000)) << baresip.program.output();
    const size_t ended = heard.size();
    run(3500);
    EXPECT_NEAR(heardHz(ended), 480, 3) << "the end-call tone";
    size_t lastLoud = ended;
    for (size_t i = ended; i < heard.size(); ++i)
        if (std::abs(heard[i]) > 100)
            lastLoud = i;
    EXPECT_LE(int64_t(lastLoud - ended) * 1000 / kRate, 3000) << "the end-call tone lasts at most 3000 ms";
    ASSERT_GE(controller.modes.size(), 2u);
    EXPECT_EQ(controller.modes[controller.modes.size() - 2], Mode::Call);
    EXPECT_EQ(controller.modes.back(), Mode::Idle);

    // What baresip decoded of us: the sox tone, and the in-band key's two frequencies where it played.
    uint32_t rate = 0;
    const std::vector<int16_t> decoded = baresip.dump("dec", rate);
    ASSERT_EQ(rate, 8000u);
    ASSERT_GT(decoded.size(), size_t(8000 * 3));
    const std::vector<int16_t> talk(decoded.begin() + 4000, decoded.begin() + 16000);
    const std::vector<double> talkPeaks = Tones::test::peaks(talk, rate, 1);
    ASSERT_EQ(talkPeaks.size(), 1u);
    EXPECT_NEAR(talkPeaks[0], 700, 3);
    double bestKey = 0;
    size_t keyAt = 0;
    constexpr size_t window = 3200;
    for (size_t at = 0; at + window <= decoded.size(); at += 400) {
        const double level = std::min(rtp_test::toneAmplitude(decoded.data() + at, window, int32_t(rate), 770),
                                      rtp_test::toneAmplitude(decoded.data() + at, window, int32_t(rate), 1336));
        if (level > bestKey) {
            bestKey = level;
            keyAt = at;
        }
    }
    const std::vector<int16_t> keyWindow(decoded.begin() + int64_t(keyAt), decoded.begin() + int64_t(keyAt + window));
    const std::vector<double> keyPeaks = Tones::test::peaks(keyWindow, rate, 2);
    ASSERT_EQ(keyPeaks.size(), 2u);
    EXPECT_NEAR(keyPeaks[0], 770, 3);
    EXPECT_NEAR(keyPeaks[1], 1336, 3);
}
} // namespace
