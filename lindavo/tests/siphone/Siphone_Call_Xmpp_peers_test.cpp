// Two of our XMPP phone user agents logged in to prosody on 127.0.0.1: a Jingle call through the server, rung,
// answered, each side hearing the other's tone over real media sockets, held by a re-offer and hung up.
#include "Rtp_TestLoopback.h"
#include "Siphone_TestXmppPhones.h"
#include "Xmpp_TestProsody.h"

#include "qor_test_tls.h"

#include "siphone/Siphone_Call_Xmpp.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace siphone_test;

bool until(const qor::callback<bool()>& done)
{
    return qor::message_loop::run_until(done, 10000);
}

TEST(SiphoneXmppCallPeers, TwoOfOurPhonesCallEachOtherThroughProsodyHearEachOtherAndHoldByAReOffer)
{
    Xmpp::Test::ProsodyPeer server;
    QOR_REQUIRE_PEER_PROGRAM(server.peer());
    ASSERT_TRUE(server.configure());
    ASSERT_TRUE(server.addUser("alice", "secret"));
    ASSERT_TRUE(server.addUser("bob", "secret"));
    ASSERT_TRUE(server.peer().start());

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    communicator.set_certificate_store(qor::test::store_trusting(server.caPem()));
    // Each phone has its own device, the mixer over it and media sockets on 127.0.0.1.
    Rtp::Test::ToneDevice aliceDevice(440);
    Rtp::Test::ToneDevice bobDevice(700);
    Siphone::Shared aliceMedia(&communicator, dispatcher, {.audio = aliceDevice.makeMixer()});
    Siphone::Shared bobMedia(&communicator, dispatcher, {.audio = bobDevice.makeMixer()});
    for (Siphone::Shared* media : {&aliceMedia, &bobMedia})
        media->setInterfaceRating(Rtp::Test::loopbackOnly());
    qor::auto_ptr<XmppPhone> alice(new XmppPhone(aliceMedia, xmppAccountAt(server.port(), "alice"), "Alice"));
    qor::auto_ptr<XmppPhone> bob(new XmppPhone(bobMedia, xmppAccountAt(server.port(), "bob"), "Bob"));
    ASSERT_TRUE(registerBoth(*alice, *bob));

    qor::auto_ptr<XmppCall> caller =
        alice->makeCall(Xmpp::Jid::parse(qor::array_const_ref<char>("bob@localhost/Tessaron")), Rtp::HoldState::Active,
                        Rtp::MediaKind::Audio);
    ASSERT_TRUE(until([&] { return bob->peekIncomingCall() != nullptr; }));
    qor::auto_ptr<XmppCall> callee = bob->takeIncomingCall();
    callee->ringing();
    EXPECT_TRUE(until([&] { return caller->callState() == PhoneState::Ringing; }));
    callee->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio);
    ASSERT_TRUE(until([&] {
        return caller->callState() == PhoneState::Established && callee->callState() == PhoneState::Established;
    }));

    // Both devices play in 20 ms steps of the loop; each hears the other's tone.
    for (int block = 0; block < 150; ++block) {
        aliceDevice.playBlock();
        bobDevice.playBlock();
        qor::message_loop::run_for(20);
    }
    EXPECT_NEAR(aliceDevice.heardHz(), 700, 3);
    EXPECT_NEAR(bobDevice.heardHz(), 440, 3);

    caller->hold();
    EXPECT_TRUE(until([&] {
        return callee->session() && callee->session()->holdState().remote == Rtp::HoldState::Held &&
               caller->session() && caller->session()->state() == Rtp::Session::State::NotInTransaction;
    }));
    EXPECT_EQ(caller->callState(), PhoneState::Established);

    callee.reset();
    EXPECT_TRUE(until([&] { return caller->callState() == PhoneState::Terminated; }));
    caller.reset();
    unregisterBoth(alice, bob);
}
} // namespace
