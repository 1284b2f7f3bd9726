// MSRP file transfers between two of our phones through kamailio's MSRP relay on 127.0.0.1: a megabyte from one
// file to the other and back, byte for byte, each side's event ending with the result of a finished transfer.
#include "EventHistory_TestStorage.h"
#include "Msrp_TestKamailio.h"
#include "Siphone_TestFilePhone.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "files/qor_filesystem2_path.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "siphone/Siphone_BinaryMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace
{
using namespace siphone_test;
using FileTransfer::State;
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::EventType;

std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string resultOf(const FileTransfer::Base& transfer)
{
    const qor::array_const_ref<char> value = transfer.event()->attributes.text("fileTransferResult");
    return std::string(value.begin(), value.end());
}

// The file goes from one phone to the user at the other's port, read from and written to disk by the transfers.
void sendFile(FilePhone& from, FilePhone& to, uint16_t toPort, const std::filesystem::path& source,
              const std::filesystem::path& target, Softphone::EventHistory::Storage& storage,
              Msrp::Test::Kamailio& relay)
{
    FileTransfer::Base::EventPointer outgoing(Softphone::EventHistory::Event::create(
        EventType::fileTransfer, Softphone::EventHistory::test::userAt(qor::string("sip:alice@127.0.0.1"))));
    outgoing->attributes.set(qor::string("path"), Attribute{0, qor::string(source.string().c_str())});
    outgoing->attributes.set(qor::string("contentType"), Attribute{0, qor::string("application/octet-stream")});
    outgoing->attributes.set(qor::string("size"),
                             Attribute{0, qor::string(std::to_string(contentOf(source).size()).c_str())});
    FileTransfer::Msrp sending(outgoing, &storage);
    const FileTransfer::Msrp::TargetToUri toPeer([toPort](const qor::dialable_address&) {
        qor::auto_ptr<Sip::UriParts> uri(new Sip::UriParts);
        uri->scheme = "sip";
        uri->userName = "alice";
        uri->domain = "127.0.0.1";
        uri->domainPort = qor::string(std::to_string(toPort).c_str());
        return uri;
    });
    ASSERT_TRUE(sending.start(toPeer, &from.ua));

    qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer;
    ASSERT_TRUE(runUntil([&] { return bool(offer = to.ua.takeIncomingBinaryMessage()); })) << relay.relay.output();
    FileTransfer::Base::EventPointer incoming(Softphone::EventHistory::Event::create(EventType::fileTransfer));
    FileTransfer::Msrp receiving(std::move(offer), incoming, &storage);
    EXPECT_EQ(receiving.getState(), State::IncomingRinging);
    EXPECT_EQ(receiving.getTotalSize(), int64_t(contentOf(source).size()));
    qor::filesystem2::path into;
    into.parse_utf8(qor::array_const_ref<char>(target.string().c_str()));
    ASSERT_TRUE(receiving.accept(into));

    ASSERT_TRUE(runUntil([&] {
        // The ends as the hooks saw them, each written into its event.
        return resultOf(sending) == "16" && resultOf(receiving) == "16";
    })) << int(sending.getState())
        << " " << resultOf(sending) << " " << int(receiving.getState()) << " " << resultOf(receiving) << " "
        << receiving.getTransferredBytes() << "\n"
        << relay.relay.output();
    EXPECT_EQ(sending.getState(), State::Terminated);
    EXPECT_EQ(receiving.getState(), State::Terminated);
    EXPECT_EQ(receiving.getTransferredBytes(), int64_t(contentOf(source).size()));
    EXPECT_TRUE(contentOf(target) == contentOf(source)) << contentOf(target).size();
}

TEST(FileTransferMsrpPeers, AMegabyteGoesThroughKamailiosRelayEachWayByteForByte)
{
    Msrp::Test::Kamailio kamailio;
    ASSERT_TRUE(kamailio.folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(kamailio.relay);
    ASSERT_TRUE(kamailio.configure()) << "kamailio's msrp.so is not installed";
    QOR_START_PEER(kamailio.relay);
    const Sip::Settings::MsrpRelay relay = relayAt(kamailio);

    const uint16_t alicePort = qor::test::free_port();
    const uint16_t bobPort = qor::test::free_port();
    FilePhone alice(alicePort, bobPort, relay);
    FilePhone bob(bobPort, alicePort, relay);

    qor::test::temp_folder files;
    std::string content(1 << 20, '\0');
    std::mt19937 random(11);
    for (char& c : content)
        c = char(random());
    std::ofstream(files.root() / "photo.bin", std::ios::binary) << content;
    Softphone::EventHistory::test::TestStorage storage;

    {
        SCOPED_TRACE("alice to bob");
        sendFile(alice, bob, bobPort, files.root() / "photo.bin", files.root() / "at-bob.bin", storage, kamailio);
    }
    qor::message_loop::run_for(100);
    // The answerer of the first transfer sends back the file it received, which outlived the transfer.
    {
        SCOPED_TRACE("bob to alice");
        sendFile(bob, alice, alicePort, files.root() / "at-bob.bin", files.root() / "at-alice.bin", storage, kamailio);
    }
    EXPECT_TRUE(contentOf(files.root() / "at-alice.bin") == content);
    qor::message_loop::run_for(100);
}
} // namespace
