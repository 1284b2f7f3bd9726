// Files over MSRP sessions that an INVITE sets up, against real peers on 127.0.0.1: two of our SIP phones move a
// file through kamailio's MSRP relay, and a relay whose certificate is never trusted is retried after pauses
// that grow to a minute on the manual clock.
#include "Msrp_TestKamailio.h"
#include "Msrp_TestStorage.h"
#include "Sip_TestPeerCall.h"
#include "Siphone_TestFilePhone.h"
#include "Siphone_TestPhone.h"

#include "qor_test_openssl.h"
#include "qor_test_peer.h"

#include "siphone/Siphone_BinaryMessage.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace
{
using namespace siphone_test;
using Message = Siphone::BinaryMessage<Siphone::Sip>;
using FileDescription = Msrp::BinaryMessage::FileDescription;
using RelayState = Msrp::Core::Shared::State;

// A megabyte from one phone to the user at the other's port, through the relay, byte for byte.
void moveAMegabyte(FilePhone& from, FilePhone& to, uint16_t toPort, Msrp::Test::Kamailio& kamailio)
{
    std::string file(1 << 20, '\0');
    std::mt19937 random(toPort);
    for (char& c : file)
        c = char(random());
    qor::auto_ptr<Msrp::Test::MemoryStorage> content(new Msrp::Test::MemoryStorage);
    content->bytes = file;
    FileDescription description;
    description.direction = FileDescription::sending;
    description.name = "photo.bin";
    description.size = int64_t(file.size());
    description.contentType.parse("application/octet-stream");
    Sip::UriParts target;
    target.scheme = "sip";
    target.userName = "alice";
    target.domain = "127.0.0.1";
    target.domainPort = qor::string(std::to_string(toPort).c_str());
    qor::auto_ptr<Message> sent = from.ua.sendBinaryMessage(
        target, std::move(description), qor::auto_ptr<Msrp::BinaryMessage::Storage>(content.release()));

    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer;
    ASSERT_TRUE(runUntil([&] { return bool(offer = to.ua.takeIncomingBinaryMessage()); })) << kamailio.relay.output();
    EXPECT_EQ(offer->descriptor.size, int64_t(file.size()));
    EXPECT_EQ(Sip::Test::text_of(offer->descriptor.name), "photo.bin");
    EXPECT_EQ(offer->descriptor.transferId, sent->descriptor().transferId);
    auto* into = new Msrp::Test::MemoryStorage;
    Message received(*offer, qor::auto_ptr<Msrp::BinaryMessage::Storage>(into));
    int progress = 0;
    received.setTransferCallback([&] { ++progress; });

    ASSERT_TRUE(runUntil([&] {
        return sent->state() == Message::State::Finished && received.state() == Message::State::Finished;
    })) << int(sent->state())
        << " " << int(received.state()) << " " << into->bytes.size() << "\n"
        << kamailio.relay.output();
    EXPECT_EQ(sent->result(), Message::Result::Done);
    EXPECT_EQ(received.result(), Message::Result::Done);
    EXPECT_TRUE(into->bytes == file) << into->bytes.size();
    // The whole file outlives the transfer.
    EXPECT_TRUE(into->kept);
    // Whole at the first go: no restart asked the sender again.
    EXPECT_TRUE(received.incoming());
    EXPECT_GT(progress, 0);
    sent.reset();
    qor::message_loop::run_for(100);
}

// Each phone sends to the other: the answerer of the first transfer offers the second.
TEST(SiphoneBinaryMessagePeers, TwoOfOurPhonesMoveAMegabyteEachWayThroughKamailiosRelayByteForByte)
{
    Msrp::Test::Kamailio kamailio;
    MSRP_TEST_START_RELAY(kamailio);
    const Sip::Settings::MsrpRelay relay = relayAt(kamailio);

    const uint16_t alicePort = qor::test::free_port();
    const uint16_t bobPort = qor::test::free_port();
    FilePhone bob(bobPort, alicePort, relay);
    FilePhone alice(alicePort, bobPort, relay);

    {
        SCOPED_TRACE("alice to bob");
        moveAMegabyte(alice, bob, bobPort, kamailio);
    }
    EXPECT_NE(kamailio.relay.output().find("msrp SEND"), std::string::npos);
    {
        SCOPED_TRACE("bob to alice");
        moveAMegabyte(bob, alice, alicePort, kamailio);
    }
}

// Each failure leaves the relay connection in Error (the certificate is refused before any MSRP); the phone
// reconnects at once, then after 10 s more each time, up to a minute. A retry is seen by its delay growing and
// by one more handshake the server saw refused: a fast server may have been refused again before the retry's
// run returns, so the state right after it proves nothing.
TEST(SiphoneBinaryMessagePeers, AFailingRelayIsRetriedAfterPausesThatGrowToAMinute)
{
    qor::test::openssl_server server({});
    QOR_REQUIRE_PEER_PROGRAM(server.server);
    ASSERT_TRUE(server.make_certificate());
    QOR_START_PEER(server.server);
    Siphone::SipUserAgentSettings settings = phoneSettings();
    Sip::Settings::MsrpRelay& entry = settings.sip->msrpRelays.emplace_back();
    entry.UseTls = true;
    entry.Address = qor::string(("127.0.0.1:" + std::to_string(server.server.port())).c_str());
    entry.UserName = "alice";
    entry.Password = "secret";
    Phone phone(std::move(settings));
    Msrp::Core::UserAgent* msrp = phone.ua->record().msrp();
    ASSERT_NE(msrp, nullptr);
    const auto refusedHandshakes = [&] {
        return int(qor::test::occurrences(server.server.output(), "alert bad certificate"));
    };
    // The session stays live through the failures, so that each recovery connects again.
    qor::auto_ptr<Msrp::Core::PrivateSession> session = msrp->createSession();
    int attempts = 1;
    for (const int seconds : {0, 10, 20, 30, 40, 50, 60, 60}) {
        // The first retry goes at once, so its attempt may already be under way; any later one waits for the
        // clock.
        ASSERT_TRUE(qor::test::pump_until([&] {
            return msrp->state() == RelayState::Error && (seconds == 0 || refusedHandshakes() == attempts);
        })) << seconds
            << " " << int(msrp->state()) << server.server.output();
        phone.agent.run();
        if (seconds != 0) {
            phone.agent.advance(std::chrono::milliseconds(seconds * 1000 - 1));
            EXPECT_EQ(msrp->state(), RelayState::Error) << seconds;
            EXPECT_EQ(phone.ua->relayRetryDelay(), seconds * 1000);
            phone.agent.advance(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(phone.ua->relayRetryDelay(), std::min(seconds * 1000 + 10000, 60000)) << seconds;
        ++attempts;
    }
    ASSERT_TRUE(qor::test::pump_until([&] { return refusedHandshakes() == attempts; })) << server.server.output();
    EXPECT_EQ(session->state(), Msrp::Core::Session::State::Initializing);
    EXPECT_EQ(phone.ua->relayRetryDelay(), 60000);
}
} // namespace
