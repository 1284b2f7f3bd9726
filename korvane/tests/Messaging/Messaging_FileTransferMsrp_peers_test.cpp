// MSRP file transfers against real peers on 127.0.0.1: between two of our phones through kamailio's MSRP relay, a
// megabyte from one file to the other and back, byte for byte, each side's event ending with the result of a
// finished transfer; and SIPp as the other SIP end of offers that are withdrawn, refused or redirected.
#include "EventHistory_TestStorage.h"
#include "FileTransfer_TestMsrpRun.h"
#include "Msrp_TestKamailio.h"
#include "Siphone_TestFilePhone.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"
#include "siphone/Siphone_BinaryMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

namespace
{
using namespace siphone_test;
using FileTransfer::State;
using FileTransfer::test::resultOf;
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::EventType;

std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file goes from one phone to the user at the other's port, byte for byte, both events ending 16.
void sendFile(FilePhone& from, FilePhone& to, uint16_t toPort, const std::filesystem::path& source,
              const std::filesystem::path& target, Softphone::EventHistory::Storage& storage,
              Msrp::Test::Kamailio& relay)
{
    const std::string content = contentOf(source);
    const FileTransfer::test::MsrpRun run =
        FileTransfer::test::sendOverMsrp(from, to, toPort, source, int64_t(content.size()), target, storage);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.offered) << relay.relay.output();
    EXPECT_EQ(run.offeredSize, int64_t(content.size()));
    ASSERT_TRUE(run.accepted);
    EXPECT_TRUE(run.ended) << int(run.sentState) << " " << run.sentResult << " " << int(run.receivedState) << " "
                           << run.receivedResult << " " << run.receivedBytes << "\n"
                           << relay.relay.output();
    EXPECT_EQ(run.sentState, State::Terminated);
    EXPECT_EQ(run.receivedState, State::Terminated);
    EXPECT_EQ(run.sentResult, "16");
    EXPECT_EQ(run.receivedResult, "16");
    EXPECT_EQ(run.receivedBytes, int64_t(content.size()));
    EXPECT_TRUE(contentOf(target) == content) << contentOf(target).size();
}

// Alice and bob, each calling the other's port, their files through the relay.
struct RelayedPhones
{
    explicit RelayedPhones(const Sip::Settings::MsrpRelay& relay)
        : alice(alicePort, bobPort, relay), bob(bobPort, alicePort, relay)
    {
    }

    const uint16_t alicePort = qor::test::free_port();
    const uint16_t bobPort = qor::test::free_port();
    FilePhone alice;
    FilePhone bob;
};

TEST(FileTransferMsrpPeers, AMegabyteGoesThroughKamailiosRelayEachWayByteForByte)
{
    Msrp::Test::Kamailio kamailio;
    MSRP_TEST_START_RELAY(kamailio);
    const Sip::Settings::MsrpRelay relay = relayAt(kamailio);

    RelayedPhones phones(relay);

    qor::test::temp_folder files;
    std::string content(1 << 20, '\0');
    std::mt19937 random(11);
    for (char& c : content)
        c = char(random());
    std::ofstream(files.root() / "photo.bin", std::ios::binary) << content;
    Softphone::EventHistory::test::TestStorage storage;

    {
        SCOPED_TRACE("alice to bob");
        sendFile(phones.alice, phones.bob, phones.bobPort, files.root() / "photo.bin", files.root() / "at-bob.bin",
                 storage, kamailio);
    }
    qor::message_loop::run_for(100);
    // The answerer of the first transfer sends back the file it received, which outlived the transfer.
    {
        SCOPED_TRACE("bob to alice");
        sendFile(phones.bob, phones.alice, phones.alicePort, files.root() / "at-bob.bin", files.root() / "at-alice.bin",
                 storage, kamailio);
    }
    EXPECT_TRUE(contentOf(files.root() / "at-alice.bin") == content);
    qor::message_loop::run_for(100);
}

// SIPp offers "a.bin" to alice at our port and waits for our 180; the steps follow, and then SIPp's end.
std::string sippOffers(const std::string& steps, const std::string& variables)
{
    using namespace Sip::Test::Sipp;
    return scenario(send("INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
                         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                         "From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                         "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
                         "Contact: <sip:bob@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
                         "Content-Type: application/sdp\nContent-Length: [len]\n\nv=0\n"
                         "o=sipp 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                         "m=message 2855 TCP/MSRP *\na=accept-types:*/*\n"
                         "a=path:msrp://127.0.0.1:2855/sipp1;tcp\na=file-transfer-id:tr1\n"
                         "a=file-selector:name:\"a.bin\" type:application/octet-stream size:4096\na=sendonly\n") +
                        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" + steps,
                    variables);
}

// SIPp's ACK of our final failure; the Via is the INVITE's, as the last response carried it.
std::string sippAcknowledges()
{
    return Sip::Test::Sipp::send(
        "ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
        "From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
        "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n");
}

// SIPp withdraws its offer with a CANCEL carrying the Reason lines. Our 487 may come before the CANCEL's 200, which
// then reaches the ended call.
std::string sippCancels(const std::string& reason)
{
    return Sip::Test::Sipp::send("CANCEL sip:alice@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
                                 "From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                                 "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 CANCEL\n"
                                 "Max-Forwards: 70\n" +
                                 reason + "Content-Length: 0\n\n") +
           "<recv response=\"200\" optional=\"true\"/>\n<recv response=\"487\"/>\n" + sippAcknowledges();
}

// An established transfer whose session fails is recorded as failed on both sides, not as ended normally: the
// receiver accepted into a folder that does not exist, so it refuses the chunks from the first it reads, and the
// sender's transfer fails. The file is a megabyte: the receiver's MSRP layer answers and reports what arrives before
// the transfer reads it, and a small file could arrive whole, reported as delivered, before the first is refused.
TEST(FileTransferMsrpPeers, AnEstablishedTransferWhoseSessionFailsRecordsTheFailure)
{
    Msrp::Test::Kamailio kamailio;
    MSRP_TEST_START_RELAY(kamailio);
    const Sip::Settings::MsrpRelay relay = relayAt(kamailio);
    RelayedPhones phones(relay);
    qor::test::temp_folder files;
    const int64_t size = 1 << 20;
    std::ofstream(files.root() / "photo.bin", std::ios::binary) << std::string(size_t(size), 'p');
    Softphone::EventHistory::test::TestStorage storage;

    const FileTransfer::test::MsrpRun run =
        FileTransfer::test::sendOverMsrp(phones.alice, phones.bob, phones.bobPort, files.root() / "photo.bin", size,
                                         files.root() / "missing" / "photo.bin", storage);
    ASSERT_TRUE(run.accepted) << kamailio.relay.output();
    ASSERT_TRUE(run.ended) << int(run.sentState) << " " << run.sentResult << " " << int(run.receivedState) << " "
                           << run.receivedResult;
    EXPECT_EQ(run.sentResult, "128");
    EXPECT_EQ(run.receivedResult, "128");
    EXPECT_EQ(run.receivedBytes, 0);
}

TEST(FileTransferMsrpPeers, SippsOfferIsRungThenWithdrawnOrRefusedByUs)
{
    struct Case
    {
        const char* name;
        std::string steps;
        std::function<void(FileTransfer::Msrp&)> act;
        State state;
        const char* result;
        bool stored;
        const char* variables = "";
    };
    using Sip::Test::Sipp::received;
    const Case cases[] = {
        {"cancelled, answered elsewhere", sippCancels("Reason: SIP;cause=200;text=\"Call completed elsewhere\"\n"),
         [](FileTransfer::Msrp&) {}, State::AnsweredElsewhere, "2048", false},
        {"cancelled with another cause", sippCancels("Reason: SIP;cause=487\n"), [](FileTransfer::Msrp&) {},
         State::IncomingMissed, "2", true},
        {"cancelled without a reason", sippCancels(""), [](FileTransfer::Msrp&) {}, State::IncomingMissed, "2", true},
        {"refused with a reason",
         received("response=\"486\"", "^ ?399 127.0.0.1 &quot;disk full&quot;$", "Warning:", "warning") +
             sippAcknowledges(),
         [](FileTransfer::Msrp& t) { EXPECT_TRUE(t.reject(false, "disk full")); }, State::IncomingRejected, "4", true,
         "warning"},
        {"declined by the user", received("response=\"486\"", ".", "Warning:", "warning", true) + sippAcknowledges(),
         [](FileTransfer::Msrp& t) { EXPECT_TRUE(t.reject(true, "")); }, State::IncomingRejected, "4", true, "warning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        Sip::Test::Sink sink;
        const uint16_t port = qor::test::free_port();
        FilePhone alice(port, sink.port, nullptr);
        qor::test::peer sipp(Sip::Test::sippCalling(folder, sippOffers(c.steps, c.variables), port));
        QOR_REQUIRE_PEER_PROGRAM(sipp);
        QOR_START_PEER(sipp);
        Softphone::EventHistory::test::TestStorage storage;

        qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer;
        ASSERT_TRUE(runUntil([&] { return bool(offer = alice.ua.takeIncomingBinaryMessage()); })) << sipp.output();
        FileTransfer::Base::EventPointer event(Softphone::EventHistory::Event::create(EventType::fileTransfer));
        FileTransfer::Msrp transfer(std::move(offer), event, &storage);
        EXPECT_EQ(transfer.getTotalSize(), 4096);
        EXPECT_TRUE(transfer.ring());
        qor::message_loop::run_for(20);
        c.act(transfer);
        Sip::Test::expectPassed(sipp, folder, "uac");
        qor::message_loop::run_for(50);
        EXPECT_EQ(transfer.getState(), c.state);
        EXPECT_EQ(resultOf(transfer), c.result);
        EXPECT_EQ(event->eventId() != 0 && storage.events.count(event->eventId()) == 1, c.stored);
    }
}

// SIPp as the user our offers go to: it answers the OPTIONS that binds our phone's channel with 200, and each
// offer with 486, or with a 302 to "carol" at its own port first when `redirect` is set; each INVITE is a call.
std::string sippRefusesOffers(bool redirect)
{
    using namespace Sip::Test::Sipp;
    const std::string head = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                             "[last_CSeq:]\n";
    return scenario(
        "<recv request=\"OPTIONS\" optional=\"true\" next=\"options\"/>\n<recv request=\"INVITE\">\n<action>"
        "<ereg regexp=\"m=message [0-9]+ TCP/MSRP\" search_in=\"body\" check_it=\"true\" assign_to=\"offer\"/>"
        "<ereg regexp=\"INVITE sip:carol@\" search_in=\"msg\" assign_to=\"redirected\"/></action>\n</recv>\n" +
            std::string(redirect ? "<nop test=\"redirected\" next=\"refuse\"/>\n" +
                                       send("SIP/2.0 302 Moved Temporarily\n" + head +
                                            "Contact: <sip:carol@127.0.0.1:[local_port]>\nContent-Length: 0\n\n") +
                                       "<recv request=\"ACK\" next=\"end\"/>\n<label id=\"refuse\"/>\n"
                                 : "") +
            send("SIP/2.0 486 Busy Here\n" + head + "Content-Length: 0\n\n") +
            "<recv request=\"ACK\" next=\"end\"/>\n<label id=\"options\"/>\n" +
            send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag02[call_number]\n"
                 "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n") +
            "<label id=\"end\"/>\n",
        redirect ? "offer" : "offer,redirected");
}

TEST(FileTransferMsrpPeers, OurOfferRefusedOrRedirectedBySippEndsUnanswered)
{
    Msrp::Test::Kamailio kamailio;
    MSRP_TEST_START_RELAY(kamailio);
    const Sip::Settings::MsrpRelay relay = relayAt(kamailio);
    qor::test::temp_folder files;
    std::ofstream(files.root() / "photo.bin", std::ios::binary) << "photo";

    for (const bool redirect : {false, true}) {
        SCOPED_TRACE(redirect ? "redirected" : "busy");
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        qor::test::peer sipp(qor::test::sipp_scenario(folder, "uas", sippRefusesOffers(redirect), redirect ? 3 : 2));
        QOR_START_PEER(sipp);
        FilePhone alice(qor::test::free_port(), sipp.port(), relay);
        Softphone::EventHistory::test::TestStorage storage;

        FileTransfer::Base::EventPointer event(Softphone::EventHistory::Event::create(
            EventType::fileTransfer, Softphone::EventHistory::test::userAt(qor::string("sip:bob@127.0.0.1"))));
        event->attributes.set(qor::string("path"),
                              Attribute{0, qor::string((files.root() / "photo.bin").string().c_str())});
        event->attributes.set(qor::string("size"), Attribute{0, qor::string("5")});
        FileTransfer::Msrp transfer(event, &storage);
        const uint16_t sippPort = sipp.port();
        ASSERT_TRUE(transfer.start(FileTransfer::Msrp::TargetToUri([sippPort](const qor::dialable_address&) {
                                       qor::auto_ptr<Sip::UriParts> uri(new Sip::UriParts);
                                       uri->scheme = "sip";
                                       uri->userName = "bob";
                                       uri->domain = "127.0.0.1";
                                       uri->domainPort = qor::string(std::to_string(sippPort).c_str());
                                       return uri;
                                   }),
                                   &alice.ua));
        Sip::Test::expectPassed(sipp, folder, "uas");
        ASSERT_TRUE(runUntil([&] { return transfer.getState() == State::Terminated; })) << int(transfer.getState());
        EXPECT_EQ(resultOf(transfer), "32");
        EXPECT_NE(event->eventId(), 0u);
    }
}
} // namespace
