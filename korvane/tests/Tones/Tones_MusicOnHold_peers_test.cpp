// Music on hold on the wire: alice's account, registered at kamailio, calls linphonec, which answers and records
// what it hears into a WAV file; alice holds the call with the music of "mohTone" and resumes it. The recording
// holds the music while the call is held and only then: before the hold and after the resumption linphonec hears
// alice's silent microphone.
#include "Bridge_TestMixerEngine.h"
#include "Call_TestCalls.h"
#include "Rtp_TestLoopback.h"
#include "Rtp_TestTone.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_Agents.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using Call::test::chars;
namespace State = Call::State;

constexpr uint32_t musicHz = 700;

qor::filesystem2::path pathOf(const std::string& text)
{
    qor::filesystem2::path made;
    made.parse_utf8(chars(text));
    return made;
}

// The test's keys, with the music played from its file as the platform context plays it: looping.
struct MusicEnvironment final : Call::test::TestEnvironment
{
    qor::auto_ptr<ToneGenerator::Base> fileTone(qor::array_const_ref<char> path, int32_t sampleRate) override
    {
        toneRates.push_back(sampleRate);
        return qor::auto_ptr<ToneGenerator::Base>(
            new ToneGenerator::WAVFileToneGenerator2(sampleRate, pathOf(Call::test::text(path)), true));
    }
};

// linphonec on 127.0.0.1 in a scratch HOME without a sound card, answering every call, driven by the commands the
// test types at its console. With sound files instead of a card it records what it plays, the call's audio, into
// the file its "record" command names.
struct Linphonec
{
    Linphonec()
    {
        // Without its data folder its database does not open, and it never starts its SIP transports.
        std::filesystem::create_directories(home / ".local/share/linphone");
        home.write(".asoundrc", "pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n");
        home.write("linphonerc", "[sip]\nsip_port=" + std::to_string(program.port()) +
                                     "\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\n[rtp]\nbind_address=127.0.0.1\n"
                                     "audio_rtp_port=" +
                                     std::to_string(rtpPort) + "\n[sound]\necho_cancellation=0\n");
    }
    // Started, on sound files and recording.
    ::testing::AssertionResult start()
    {
        if (::testing::AssertionResult started = program.start(); !started)
            return started;
        if (!program.type("soundcard use files") || !program.type("record " + recording()))
            return ::testing::AssertionFailure() << "linphonec's console takes no command" << program.output();
        return ::testing::AssertionSuccess();
    }
    std::string recording() const { return home.path("heard.wav"); }
    std::string address() const { return "sip:linphone@127.0.0.1:" + std::to_string(program.port()); }
    size_t said(const std::string& part) const { return qor::test::occurrences(program.output(), part); }

    qor::test::temp_folder home;
    const uint16_t rtpPort = qor::test::free_port(true);
    qor::test::peer program{{.command = {"linphonec", "-c", home.path("linphonerc"), "-a"},
                             .package = "linphone-cli",
                             .launcher = {"env", "HOME=" + home.path("")},
                             .typed_input = true,
                             .ready = qor::test::peer::answers_sip_options()}};
};

struct MusicOnHoldPeers : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        QOR_REQUIRE_PEER_PROGRAM(linphonec.program);
        ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
        QOR_START_PEER(kamailio);
        ASSERT_TRUE(linphonec.start());
        folder.write("music.wav", qor::test::wav_tone(8000, musicHz));
        environment.keys = {{"musicOnHoldEnabled", "on"}, {"mohTone", folder.path("music.wav")}};

        media.device.controller = &media.controller;
        media.controller.updateFeeds();
        media.engine.phones.setInterfaceRating(Rtp::Test::loopbackOnly());
        ::Siphone::SupportedCodecs::set(media.engine.phones.audioCodecs(), {});
        // Our offers name 127.0.0.1 itself, not the substitute for local addresses.
        media.engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake", {{"addressSubstitute.ipv4", "0.0.0.0"}});
        media.engine.context.createAgents();
        agents = media.engine.context.getAgents();
        ASSERT_NE(agents, nullptr);
        ASSERT_NE(Registrator::test::PeerEngine::registeredAgent(*agents, "a1"), nullptr) << kamailio.output();
        media.calls.environment.accountRecords["a1"] = agents->findAccount("a1");
    }
    void TearDown() override
    {
        if (call && !State::isTerminal(call->state()))
            call->hangup({});
        media.pacer.run(200);
        // The call keeps the phones' registry, and with it the mixer's handle, until it goes: before the controller.
        if (call)
            media.calls.remove(*call->event());
        media.pacer.run(100);
        ::Siphone::SupportedCodecs::set({}, {});
    }

    // Alice's call to linphonec, in the active group; null unless it is established and linphonec says so.
    Call::Base* dial()
    {
        Softphone::EventHistory::RemoteUser user;
        user.transportUri = qor::string(chars(linphonec.address()));
        Call::CallEventPointer event(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, std::move(user)));
        event->accountId = qor::string("a1");
        qor::auto_ptr<Call::Base> made = agents->makeCall(event, {});
        if (!made)
            return nullptr;
        call = made.get();
        media.calls.add(std::move(made));
        media.calls.setActiveGroup(media.calls.groupIdOf(*event));
        if (media.pacer.runUntil([&] { return call->state() == State::Established && linphonec.said(" connected."); },
                                 10000))
            return call;
        ADD_FAILURE() << "the call stays in state " << Call::test::text(State::name(call->state())) << "\n"
                      << outputs();
        return nullptr;
    }
    // Our side's hold state is the one asked for and linphonec has taken the re-INVITE.
    bool settled(int32_t local, const std::string& said, size_t times)
    {
        return media.pacer.runUntil([&] { return call->holdStates().local == local && linphonec.said(said) >= times; },
                                    10000);
    }
    std::string outputs() { return kamailio.output() + linphonec.program.output(); }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    Linphonec linphonec;
    MusicEnvironment environment;

    Bridge::test::MixerEngine media;
    Registrator::Agents* agents = nullptr;
    Call::Base* call = nullptr;
};

// What a quarter second of the recording holds.
enum class Heard
{
    quiet,
    music,
    other,
};

Heard heardIn(const int16_t* samples, size_t count, uint32_t rate)
{
    double energy = 0;
    for (size_t i = 0; i < count; ++i)
        energy += double(samples[i]) * samples[i];
    const double rms = std::sqrt(energy / double(count));
    if (rms < 200)
        return Heard::quiet;
    // The file's 8000 steps survive G.711 and linphonec's resampling; its tone is most of what is there.
    const double amplitude = rtp_test::toneAmplitude(samples, count, int32_t(rate), musicHz);
    return amplitude > 4000 && amplitude > rms ? Heard::music : Heard::other;
}

TEST_F(MusicOnHoldPeers, TheHeldPartyHearsTheMusicWhileHeldAndOnlyThen)
{
    ASSERT_NE(dial(), nullptr);
    media.pacer.run(1500);
    const auto holding = std::chrono::steady_clock::now();
    ASSERT_TRUE(call->holdWithMusic(environment));
    ASSERT_TRUE(settled(Call::HoldStates::held, "has been paused by", 1)) << outputs();
    EXPECT_EQ(environment.toneRates, std::vector<int32_t>{8000});
    media.pacer.run(2000);
    ASSERT_TRUE(call->unhold());
    // linphonec names its streams at the answer and again once it is resumed, not when it is paused.
    ASSERT_TRUE(settled(Call::HoldStates::active, "Media streams established", 2)) << outputs();
    // The longest the music may have played: from the hold asked to the resumption settled.
    const auto heldFor = std::chrono::steady_clock::now() - holding;
    media.pacer.run(1500);
    call->hangup({});
    ASSERT_TRUE(media.pacer.runUntil([&] { return linphonec.said(" ended ("); }, 10000)) << outputs();
    // linphonec writes the file's sizes once its call has let the recorder go.
    media.pacer.run(300);

    uint32_t rate = 0;
    const std::vector<int16_t> heard = qor::test::wav_samples(linphonec.home.read("heard.wav"), rate);
    ASSERT_GT(rate, 0u) << outputs();
    const size_t window = rate / 4;
    std::string shape;
    for (size_t at = 0; at + window <= heard.size(); at += window) {
        const Heard h = heardIn(heard.data() + at, window, rate);
        shape += h == Heard::quiet ? '.' : h == Heard::music ? 'M' : '?';
    }
    // One run of music, as long as the hold, between quiet stretches as long as the call's parts around it; a window
    // at each edge may hold both.
    SCOPED_TRACE("quarter seconds heard (. quiet, M music, ? other): " + shape);
    const size_t first = shape.find('M');
    const size_t last = shape.rfind('M');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(shape.substr(first, last - first + 1).find_first_not_of('M'), std::string::npos) << "no gap in the music";
    EXPECT_GE(last - first + 1, 2000u / 250 - 2);
    EXPECT_LE(last - first + 1,
              size_t(std::chrono::duration_cast<std::chrono::milliseconds>(heldFor).count() / 250 + 2));
    const std::string before = shape.substr(0, first);
    const std::string after = shape.substr(last + 1);
    EXPECT_GE(qor::test::occurrences(before, "."), 4u) << "the call's start is quiet";
    EXPECT_GE(qor::test::occurrences(after, "."), 4u) << "the resumed call is quiet";
    EXPECT_LE(qor::test::occurrences(before + after, "?"), 2u);
}
} // namespace
