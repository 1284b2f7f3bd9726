// Calls placed through the engine as a user meets them: the desktop's platform context made from its parts, alice's
// account made from the account template with her values (an empty "addressSubstitute.ipv4" among them) and
// registered at kamailio by her agent, her call placed by the context's call handler to baresip behind kamailio, which
// answers at once, plays a tone and dumps what it decodes. The audio goes through the voice unit on a headless sound
// server: a tone fed into our microphone, our speaker recorded. Each row is one transport to kamailio, one codec and
// one media keying; the offer names our own address, the tones are heard both ways at their level, and the call can be
// followed in the developer's log.
#include "Audio_TestSoundServer.h"
#include "Bridge_TestMixer.h"
#include "Call_TestPeers.h"
#include "Context_TestParts.h"
#include "Registrator_TestEngine.h"
#include "Rtp_TestLoopback.h"
#include "Sip_TestPeerAgent.h"
#include "VoiceUnit_TestUnit.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Account/Account_Factory.h"
#include "Context/Call_DefaultCallHandler.h"
#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_incident_standard_error.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;
using Registrator::test::Values;

// Our microphone's tone and baresip's, and both amplitudes: -12.3 dBFS.
constexpr int32_t kOurHz = 700;
constexpr int32_t kTheirHz = 1000;
constexpr double kAmplitude = 8000;
// The sound server's devices run at this rate.
constexpr int32_t kDeviceRate = 48000;

struct Row
{
    const char* name;
    // "udp", "tcp" or "tls", to kamailio.
    const char* transport;
    // The account's one codec, and what baresip's source file must be to feed it.
    const char* codec;
    uint32_t sourceRate;
    uint32_t sourceChannels;
    // The account's media keying, and what baresip's account asks for.
    Values keying;
    const char* theirEncryption;
    // The row that reads the developer's log of its call.
    bool readsLog;
};

// A row prints as its name, so that the test's listing stays the same from run to run.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const Row kRows[] = {
    {"UdpPcmu", "udp", "0", 8000, 1, {}, "", true},
    {"UdpG722", "udp", "9", 16000, 1, {}, "", false},
    {"UdpOpus", "udp", "103", 48000, 2, {}, "", false},
    {"TcpG722", "tcp", "9", 16000, 1, {}, "", false},
    {"TlsPcmu", "tls", "0", 8000, 1, {}, "", false},
    {"TlsSdesG722", "tls", "9", 16000, 1, {{"sdesOutgoing", "required"}}, ";mediaenc=srtp-mand", false},
    // Required SDES that UDP cannot carry leaves its demand to DTLS-SRTP.
    {"UdpDtlsG722",
     "udp",
     "9",
     16000,
     1,
     {{"sdesOutgoing", "required"}, {"dtlsOutgoing", "enabled"}},
     ";mediaenc=dtls_srtp",
     false},
};

struct EngineCallPeers : ::testing::TestWithParam<Row>
{
    void SetUp() override
    {
        const Row& row = GetParam();
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        QOR_START_PEER(sound.peer());
        const std::string modules = qor::test::kamailio_module_folder(folder, "sanity.so");
        ASSERT_FALSE(modules.empty());
        qor::test::kamailio_stream_listeners streams{.tcp_port = kamailio.port(1), .tls_port = kamailio.port(2)};
        ASSERT_TRUE(qor::test::make_kamailio_certificates(folder));
        folder.write("tls.cfg", qor::test::kamailio_tls_config(folder));
        streams.tls_config = folder.path("tls.cfg");
        folder.write("kamailio.cfg",
                     qor::test::kamailio_record_route_config(modules, kamailio.port(), "127.0.0.1", streams));
        QOR_START_PEER(kamailio);
        QOR_START_PEER(baresip.program);
        ASSERT_TRUE(baresip.connect_control());

        // The voice unit that the bridge controller takes talks to the test's sound server.
        ASSERT_TRUE(context.init());
        context.applicationDidBecomeActive();
        device.controller = context.getBridgeController();
        ASSERT_NE(device.controller, nullptr);
        phones.setInterfaceRating(Rtp::Test::loopbackOnly());
        ::Siphone::SupportedCodecs::set(phones.audioCodecs(), {});
        // The test CA's certificate is not the system's.
        if (std::string(row.transport) == "tls") {
            ASSERT_TRUE(PreferenceKeys::setKeyValue(*context.getSettings(), "verifyCerts", "0"));
        }

        const uint16_t proxyPort = std::string(row.transport) == "udp"   ? kamailio.port()
                                   : std::string(row.transport) == "tcp" ? kamailio.port(1)
                                                                         : kamailio.port(2);
        Values values{
            {"username", "alice"},         {"host", "127.0.0.1"}, {"proxy", "127.0.0.1:" + std::to_string(proxyPort)},
            {"transport", row.transport},  {"icm", "keepAwake"},  {"codecOrder", row.codec},
            {"addressSubstitute.ipv4", ""}};
        values.insert(values.end(), row.keying.begin(), row.keying.end());
        storeFromTemplate(values);
        context.createAgents();
        Registrator::Agents* agents = context.getAgents();
        ASSERT_NE(agents, nullptr);
        ASSERT_NE(Registrator::test::PeerEngine::registeredAgent(*agents, "a1"), nullptr) << kamailio.output();
        context.getSettings()->setActiveAccount("a1");

        sound.folder().write("mic.raw", Audio::test::rawTone(kOurHz, kAmplitude));
        microphone = sound.spawn("pacat", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", "feed",
                                           sound.folder().path("mic.raw")});
        ASSERT_GT(microphone, 0);
    }
    void TearDown() override
    {
        if (call && !State::isTerminal(call->state()))
            call->hangup({});
        qor::message_loop::run_for(300);
        // The call keeps the phones' registry, and with it the mixer's handle on the bridge controller: it goes
        // before the context deletes the controller.
        if (call)
            context.getCallRepository()->remove(*call->event());
        qor::message_loop::run_for(100);
        if (microphone > 0)
            Audio::test::SoundServer::finish(microphone);
        ::Siphone::SupportedCodecs::set({}, {});
    }

    // Alice's account as the settings screen stores it: the template's defaults, then her values.
    void storeFromTemplate(const Values& values)
    {
        Softphone::Account::Xml account(context.getAccountFactory().getDefaults(Softphone::Account::Type::sip));
        for (const auto& [key, value] : values)
            account[Registrator::test::ref(key)].text = qor::stable_string::intern(Registrator::test::ref(value));
        account.attributes["id"] = qor::stable_string::intern("a1");
        ASSERT_TRUE(context.getSettings()->addOrReplaceAccount(account));
    }

    static qor::test::baresip_peer::settings baresipFor(const Row& row, uint16_t proxy)
    {
        qor::test::baresip_peer::settings s{.account = "<sip:bob@127.0.0.1:" + std::to_string(proxy) + ">;regint=600" +
                                                       row.theirEncryption,
                                            .modules = {"g722.so", "opus.so", "srtp.so", "dtls_srtp.so"},
                                            .source_rate = row.sourceRate,
                                            .source_channels = row.sourceChannels,
                                            .tone_hz = kTheirHz,
                                            .dumps = true};
        return s;
    }

    VoiceUnit::test::SystemConfigScope config;
    qor::test::temp_folder folder;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=feed rate=48000 channels=1",
                                    "load-module module-remap-source master=feed.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{[this] {
        qor::test::peer::settings s = qor::test::kamailio_peer(folder);
        s.ports = 3;
        return s;
    }()};
    qor::test::baresip_peer baresip{baresipFor(GetParam(), kamailio.port())};
    PreferenceKeys::test::UserDataFolder userData{folder};
    Registrator::test::WithoutRelayClient withoutRelayClient;
    Bridge::test::LateDevice device;
    Sip::Test::PeerAgent side{Sip::Test::PeerAgent::EnvironmentOnly()};
    ::Siphone::Shared phones{&side.communicator, side.dispatcher, Bridge::test::mixerPlatform(device, "0,9,103")};
    Softphone::PlatformContext context{qor::stable_string::intern("engine.calls.test"), [this] {
                                           Softphone::Context::Parts parts =
                                               Registrator::test::fakeParts(&phones, &side.communicator);
                                           // The engine's own repository, which tells the bridge controller.
                                           parts.callRepository.reset();
                                           return parts;
                                       }()};
    pid_t microphone = -1;
    Call::Base* call = nullptr;
};

TEST_P(EngineCallPeers, TheCallOffersOurAddressAndCarriesBothTonesAtTheirLevel)
{
    const Row& row = GetParam();
    std::optional<qor_test::captured_standard_error> captured;
    std::optional<qor::incident::standard_error_log> log;
    if (row.readsLog) {
        captured.emplace();
        log.emplace(qor::incident::level::debug);
    }
    const pid_t speaker = sound.spawn("parecord", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d",
                                                   "spk.monitor", sound.folder().path("speaker.raw")});
    ASSERT_GT(speaker, 0);

    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(kamailio.port());
    const Call::CallEventPointer event = DefaultCallHandler::outgoingCallEvent("a1", Call::test::chars(bob));
    CallHandler* handler = context.getCallHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(handler->call(event, "a1", Softphone::DialAction::Id{qor::stable_string::intern("voiceCall")}));
    call = context.getCallRepository()->find(*event);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return call->state() == State::Established; }, 10000))
        << Call::test::text(State::name(call->state())) << kamailio.output() << baresip.program.output();
    // Three seconds of talk both ways.
    qor::message_loop::run_for(3000);
    Audio::test::SoundServer::finish(speaker);
    EXPECT_TRUE(context.getCallHandler()->hangupCall(event, ""));
    EXPECT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(call->state()); }, 10000));
    EXPECT_FALSE(Call::test::awaitEvent(baresip, "CALL_CLOSED").empty()) << baresip.program.output();
    qor::message_loop::run_for(200);

    // What baresip decoded of our microphone, and what our speaker played of baresip's file.
    uint32_t theirRate = 0;
    const double sent = Audio::test::dbfs(kAmplitude);
    const std::vector<int16_t> theyHeard = baresip.dump("dec", theirRate);
    EXPECT_TRUE(Audio::test::carriesTone(theyHeard, int32_t(theirRate), kOurHz, sent - 1, sent + 1))
        << "baresip heard us\n"
        << baresip.program.output();
    EXPECT_TRUE(Audio::test::carriesTone(Audio::test::readRaw(sound.folder() / "speaker.raw"), kDeviceRate, kTheirHz,
                                         sent - 1, sent + 1))
        << "we heard baresip";

    if (!row.readsLog)
        return;
    log.reset();
    const std::string text = captured->text();
    // Our offer, as sent, names the address our media is on.
    const size_t invite = text.find("INVITE sip:bob@");
    ASSERT_NE(invite, std::string::npos) << text.substr(0, 4000);
    EXPECT_NE(text.find("c=IN IP4 127.0.0.1", invite), std::string::npos);
    // No SDP of the call, ours or baresip's, names another address.
    for (size_t at = text.find("c=IN IP4 "); at != std::string::npos; at = text.find("c=IN IP4 ", at + 1))
        EXPECT_EQ(text.substr(at + 9, text.find_first_not_of("0123456789.", at + 9) - at - 9), "127.0.0.1");
    for (const char* step : {"SIP/2.0 200 OK", "Rtp::Session", "BYE sip:"})
        EXPECT_NE(text.find(step, invite), std::string::npos) << step;
}

INSTANTIATE_TEST_SUITE_P(Calls, EngineCallPeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });
} // namespace
