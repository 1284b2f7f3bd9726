// Two of our sessions in one call over real media sockets on 127.0.0.1: offer, answer, then a tone each way through
// the mixer, the streams and the sockets, plain and keyed by SDES, DTLS-SRTP and ZRTP, and with ICE.
#include "Rtp_TestDtls.h"
#include "Rtp_TestLoopback.h"
#include "qor_test_folder.h"
#include "qor_test_stun_servers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Rtp::KeyExchange;
using Rtp::Session;
using Rtp::Settings;
using Rtp::Test::LoopbackSide;
using Mode = Settings::Srtp::Mode;

// The tones differ so that a side hearing its own tone instead of the other's fails the test.
constexpr int32_t callerHz = 440;
constexpr int32_t calleeHz = 700;

// The key exchange of both directions of the call.
qor::auto_ptr<Settings> settingsWith(KeyExchange exchange)
{
    // At most one exchange is Required and the others are Disabled, so a call cannot fall back to
    // another one and still pass. With None all three are off. The certificate is set in every
    // case, but matters only with DTLS.
    qor::auto_ptr<Settings> settings = rtp_test::defaultSettings();
    for (Settings::Srtp* srtp : {&settings->outgoingSrtp, &settings->incomingSrtp}) {
        srtp->sdes.mode = exchange == KeyExchange::Sdes ? Mode::Required : Mode::Disabled;
        srtp->dtls.mode = exchange == KeyExchange::Dtls ? Mode::Required : Mode::Disabled;
        srtp->dtls.certificate = rtp_test::keyFixtureCertificate("ec_P-256");
        srtp->zrtp.mode = exchange == KeyExchange::Zrtp ? Mode::Required : Mode::Disabled;
    }
    return settings;
}

// Without a key exchange, with ICE over the STUN server on the port.
qor::auto_ptr<Settings> iceSettings(uint16_t stunPort)
{
    // No key exchange, so a failure here points at ICE or the media path rather than at keying.
    qor::auto_ptr<Settings> settings = settingsWith(KeyExchange::None);
    settings->natTraversal.mode = Settings::NatTraversal::Mode::IceWithStun;
    settings->natTraversal.servers.emplace_back().address = qor::test::loopback(stunPort);
    return settings;
}

struct LoopbackCall
{
    // A port other than 0 selects the ICE settings for both sides, and the exchange is then
    // ignored because iceSettings() always uses None. With port 0 the exchange decides.
    explicit LoopbackCall(KeyExchange exchange, uint16_t stunPort = 0)
        : caller(sockets, Rtp::Direction::Outgoing, callerPort,
                 stunPort ? iceSettings(stunPort) : settingsWith(exchange), callerHz, 0xAA),
          callee(sockets, Rtp::Direction::Incoming, Rtp::Test::portApartFrom(callerPort),
                 stunPort ? iceSettings(stunPort) : settingsWith(exchange), calleeHz, 0xBB)
    {
    }

    static bool reaches(LoopbackSide& side, Session::State state)
    {
        // Runs the message loop while it waits, since the sessions make progress there. Gives
        // false if the state has not come within 10 seconds.
        return qor::message_loop::run_until([&] { return side.session->state() == state; }, 10000);
    }
    // Offer, answer, and both sessions out of the transaction.
    void connect()
    {
        // Each step waits for the state that makes its result available: the offer is read after
        // OurOfferChanged, the answer taken after OurAnswerReady. A failed ASSERT only leaves this
        // function, so the caller has to look at HasFatalFailure() before going on.
        caller.session->prepareOurOffer();
        ASSERT_TRUE(reaches(caller, Session::State::OurOfferChanged));
        const qor::auto_ptr<qor::sdp::session_description> offer = caller.session->ourOffer();
        ASSERT_TRUE(offer);
        callee.session->processTheirOfferAndConclude(*offer, true);
        ASSERT_TRUE(reaches(callee, Session::State::OurAnswerReady));
        const qor::auto_ptr<qor::sdp::session_description> answer = callee.session->takeOurAnswer();
        ASSERT_TRUE(answer);
        // The first answer of a session names its origin too.
        EXPECT_EQ(rtp_test::text(answer->origin.address_type), "IP4");
        EXPECT_FALSE(answer->origin.address.empty());
        // The caller gets its own offer back along with the answer, so the offer has to be kept
        // until here.
        caller.session->processTheirFinalAnswer(*offer, *answer);
        ASSERT_TRUE(reaches(caller, Session::State::NotInTransaction));
        ASSERT_TRUE(reaches(callee, Session::State::NotInTransaction));
    }
    // Both devices play in 20 ms steps of the loop.
    void talk(int32_t blocks)
    {
        // Both sides play before the loop runs, so neither gets ahead of the other. 100 blocks
        // take about two seconds.
        for (int32_t i = 0; i < blocks; ++i) {
            caller.playBlock();
            callee.playBlock();
            qor::message_loop::run_for(20);
        }
    }

    // The order of these members matters: they are built from the top and destroyed from the
    // bottom. Both sides need the sockets and the caller's port in their constructors, and the
    // loop has to outlast everything that runs on it.
    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    const uint16_t callerPort = Rtp::Test::evenFreePort();
    LoopbackSide caller;
    LoopbackSide callee;
};

Session::SecurityStatus audioSecurity(LoopbackSide& side)
{
    // The session reports audio and video together; these calls carry audio, so the video part is
    // dropped.
    Session::SecurityStatus audio;
    Session::SecurityStatus video;
    side.session->securityStatus(audio, video);
    return audio;
}

TEST(RtpSessionCall, ATwoSessionCallCarriesEachSidesToneToTheOther)
{
    // Each exchange gets a new call, so no keys, ports or counters carry over from the one before.
    for (const KeyExchange exchange : {KeyExchange::None, KeyExchange::Sdes, KeyExchange::Dtls, KeyExchange::Zrtp}) {
        SCOPED_TRACE(int32_t(exchange));
        LoopbackCall call(exchange);
        call.connect();
        if (testing::Test::HasFatalFailure())
            return;
        call.talk(100);
        for (LoopbackSide* side : {&call.caller, &call.callee}) {
            // 100 blocks would give 100 packets of 20 ms, so the floor of 40 leaves about 1.2
            // seconds for the key exchange.
            const Session::Statistics figures = side->statistics();
            // Two seconds of 20 ms packets, less what the key exchange held back.
            EXPECT_GT(figures.packetsSent, 40u);
            EXPECT_GT(figures.datagramsReceived, 40u);
            EXPECT_EQ(audioSecurity(*side).keyExchange, exchange);
        }
        EXPECT_EQ(call.caller.heardHz(), calleeHz);
        EXPECT_EQ(call.callee.heardHz(), callerHz);
        if (exchange == KeyExchange::Zrtp) {
            // In ZRTP both ends derive the short authentication string from the same exchange, so
            // it must be present and equal on both sides.
            const Session::SecurityStatus ours = audioSecurity(call.caller);
            EXPECT_FALSE(ours.confirmInfo.sas.empty());
            EXPECT_EQ(rtp_test::text(ours.confirmInfo.sas), rtp_test::text(audioSecurity(call.callee).confirmInfo.sas));
        }
    }
}

TEST(RtpSessionCallPeers, IceChecksThroughTheMediaSocketsCompleteAndCarryTheTone)
{
    const qor::test::temp_folder folder;
    qor::test::peer stun(qor::test::coturn_peer(folder));
    // The server is started before the call is built, because its port goes into the settings of
    // both sides.
    QOR_START_PEER(stun);
    LoopbackCall call(KeyExchange::None, stun.port());
    call.connect();
    if (testing::Test::HasFatalFailure())
        return;
    // The sessions leaving the transaction does not mean that the connectivity checks are over.
    // The tone starts only after both lists are Completed, so the packet counts and the heard tone
    // belong to the chosen pair.
    for (LoopbackSide* side : {&call.caller, &call.callee})
        EXPECT_TRUE(qor::message_loop::run_until(
            [&] { return side->session->natTraversalStatus().iceState == Rtp::CheckListState::Completed; }, 10000))
            << int32_t(side->session->natTraversalStatus().iceState);
    call.talk(100);
    for (LoopbackSide* side : {&call.caller, &call.callee}) {
        const Session::NatTraversalStatus nat = side->session->natTraversalStatus();
        EXPECT_TRUE(nat.iceFoundSomeValidPair);
        EXPECT_GT(side->statistics().datagramsReceived, 40u);
    }
    EXPECT_EQ(call.caller.heardHz(), calleeHz);
    EXPECT_EQ(call.callee.heardHz(), callerHz);
}
} // namespace
