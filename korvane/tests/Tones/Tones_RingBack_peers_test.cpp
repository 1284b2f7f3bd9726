// The ring-back tone on the wire: bob's baresip calls alice's account, registered at kamailio, whose call starts an
// early session with the account's ringing tone from the tone factory; the tone adapter feeds it to the media mixer,
// and baresip's dump of what it decoded holds that tone.
#include "Bridge_TestMixerEngine.h"
#include "Rtp_TestLoopback.h"
#include "Rtp_TestTone.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_Agents.h"
#include "Tones/Tones_Factory.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace State = Call::State;

// Alice's ringing tone: 700 Hz almost all the time, so that any second of the early media holds it; baresip's own
// source plays 440 Hz.
constexpr char ringingTone[] = "periodic(sine(2000ms,8000,700Hz),silence(100ms))";

// The loudest half second of the samples; empty without one.
std::vector<int16_t> loudestHalfSecond(const std::vector<int16_t>& samples, uint32_t rate)
{
    const size_t window = rate / 2;
    size_t best = 0;
    double bestEnergy = -1;
    for (size_t at = 0; window && at + window <= samples.size(); at += window / 4) {
        double energy = 0;
        for (size_t i = at; i < at + window; ++i)
            energy += double(samples[i]) * samples[i];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = at;
        }
    }
    if (bestEnergy < 0)
        return {};
    return std::vector<int16_t>(samples.begin() + std::ptrdiff_t(best),
                                samples.begin() + std::ptrdiff_t(best + window));
}

struct RingBackPeers : ::testing::Test
{
    void SetUp() override
    {
        Registrator::test::startProxyAndBaresip(folder, kamailio, baresip);
        if (HasFatalFailure() || IsSkipped())
            return;
        media.device.controller = &media.controller;
        media.controller.updateFeeds();
        media.engine.phones.setInterfaceRating(Rtp::Test::loopbackOnly());
        ::Siphone::SupportedCodecs::set(media.engine.phones.audioCodecs(), {});
        // Our answers name 127.0.0.1 itself, not the substitute for local addresses.
        media.engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake",
                                           {{"addressSubstitute.ipv4", "0.0.0.0"},
                                            {"allowEarlySessionForIncomingCalls", "1"},
                                            {"ringingTone", ringingTone}});
        media.engine.context.createAgents();
        agents = media.engine.context.getAgents();
        ASSERT_NE(agents, nullptr);
        agents->setIncomingCallListener(
            this, qor::callback<void(Call::CallEventPointer)>(
                      [this](Call::CallEventPointer event) { incoming.push_back(std::move(event)); }));
        ASSERT_NE(Registrator::test::PeerEngine::registeredAgent(*agents, "a1"), nullptr) << kamailio.output();
    }
    void TearDown() override
    {
        // The calls keep the phones' registry, and with it the mixer's handle, until they go: before the controller.
        media.calls.byEvent.clear();
        media.calls.taken.clear();
        media.pacer.run(100);
        ::Siphone::SupportedCodecs::set({}, {});
    }

    // The incoming call the agents reported, as the repository took it; null when none came in 10 s.
    Call::Base* nextIncoming()
    {
        if (!media.pacer.runUntil([&] { return !incoming.empty(); }, 10000))
            return nullptr;
        for (const auto& call : media.calls.taken)
            if (call->event() == incoming.front())
                return call.get();
        return nullptr;
    }
    std::string outputs() { return kamailio.output() + baresip.program.output(); }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600", .dumps = true}};

    Bridge::test::MixerEngine media;
    Registrator::Agents* agents = nullptr;
    std::vector<Call::CallEventPointer> incoming;
};

TEST_F(RingBackPeers, BaresipHearsTheAccountsRingingToneBeforeTheAnswer)
{
    ASSERT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
    Call::Base* call = nextIncoming();
    ASSERT_NE(call, nullptr) << outputs();
    ASSERT_TRUE(media.pacer.runUntil([&] { return call->canStartEarlySession(); }, 10000)) << outputs();

    Tones::Factory factory(media.engine.context.getSettings(), qor::stable_string::intern("korvane-tests"));
    qor::auto_ptr<ToneGenerator::Base> tree = factory.ringingTone("a1", 8000);
    ASSERT_TRUE(tree);
    call->startEarlySession(Call::DesiredMedia{}, std::move(tree));
    // Two seconds of early media, then bob gives up before anyone answers.
    media.pacer.run(2000);
    EXPECT_FALSE(State::isTerminal(call->state())) << Call::test::text(State::name(call->state()));
    // baresip's own hang-up of a call in progress tells its control socket nothing; its CANCEL ends our call, and
    // the dump is complete once baresip has let the call go.
    EXPECT_FALSE(baresip.command("hangup").empty());
    EXPECT_TRUE(media.pacer.runUntil([&] { return State::isTerminal(call->state()); }, 10000))
        << Call::test::text(State::name(call->state())) << outputs();
    media.pacer.run(200);

    uint32_t rate = 0;
    const std::vector<int16_t> heard = baresip.dump("dec", rate);
    ASSERT_EQ(rate, 8000u) << heard.size() << " samples\n" << outputs();
    const std::vector<int16_t> loudest = loudestHalfSecond(heard, rate);
    ASSERT_FALSE(loudest.empty()) << heard.size() << " samples";
    EXPECT_NEAR(rtp_test::peakFrequency(loudest.data(), loudest.size(), int32_t(rate), 200, 1500), 700, 3);
    // The tone's 8000 steps survive G.711; baresip's own 440 Hz is not in what it decoded.
    EXPECT_GT(rtp_test::toneAmplitude(loudest.data(), loudest.size(), int32_t(rate), 700), 4000);
    EXPECT_LT(rtp_test::toneAmplitude(loudest.data(), loudest.size(), int32_t(rate), 440), 200);
}
} // namespace
