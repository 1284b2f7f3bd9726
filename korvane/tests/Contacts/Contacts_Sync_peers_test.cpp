// The contact sync against a python stand-in of the contact-sync service behind a TLS front, so that the token is
// sent: block checksums computed on the other side agree with ours, a refused token is renewed once, a block that a
// second device rewrote is repaired, and the picture forms read back through python's e-mail parser.
#include "Contacts_TestSyncService.h"

#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Softphone::Contacts::test::refOf;
using Lines = std::vector<std::string>;

// A test calls startService first, then startSync, which needs the front's port, then settle to
// wait for the requests. What the service saw is read back from the state file it writes.
struct ContactSyncPeer : Softphone::Contacts::test::SyncTest
{
    ContactSyncPeer() : SyncTest("old")
    {
        // Returns true for every address and chain, so the sync accepts whatever certificate the
        // local front presents.
        engine.sip.communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    }

    // The stand-in with its script, and the TLS front before it.
    void startService(const std::string& script)
    {
        // The service has to be running before the front is made, because the front is built on
        // the service's port.
        service.reset(new qor::test::peer(
            {.command = {"python3",
                         std::string(qor::test::repository_root()) + "/korvane/tests/data/contacts/contact_sync.py",
                         "{port}", (home.root() / "state.json").string(), script},
             .package = "python3"}));
        // This macro and the one below can end this function by a failure or a skip, but that does
        // not end the test. Each test therefore checks HasFatalFailure() and IsSkipped() right
        // after the call.
        QOR_START_PEER(*service);
        front.reset(new qor_test::tls_front(service->port()));
        QOR_START_TLS_FRONT(*front);
    }
    void startSync(int contacts, int32_t bits = 0)
    {
        std::vector<qor::json::dict> stored;
        // The ids run from "p0" upwards; the picture test relies on "p0" being there.
        for (int i = 0; i < contacts; ++i)
            stored.push_back(qor::json::dict{{"src", qor::json::value("ws")},
                                             {"contactId", qor::json::value(qor::formatted("p%{}", i))},
                                             {"fname", qor::json::value(qor::formatted("Peer %{}", i))}});
        ContactSyncSettings s;
        s.baseUrl = refOf("https://127.0.0.1:" + std::to_string(front->port()));
        s.deviceId = "d1";
        s.deviceName = "Laptop";
        s.platform = "Linux";
        s.defaultCC = "44";
        SyncTest::startSync(std::move(stored), bits, std::move(s));
    }
    // The number is the total since the service started, not since the last call: a test that
    // settled at 5 waits for one more request with 6.
    bool settle(size_t requests)
    {
        return settleAfter([this] { return requestLines().size(); }, requests);
    }
    // A file that is absent or cannot be parsed, such as one read while it is being written, gives
    // an empty dict instead of a failure.
    qor::json::dict state() const
    {
        std::ifstream in(home.root() / "state.json");
        std::stringstream text;
        text << in.rdbuf();
        qor::json::value parsed;
        const std::string read = text.str();
        if (!parsed.parse(refOf(read)) || parsed.kind() != qor::json::value_kind::dict)
            return {};
        return parsed.as_dict();
    }
    Lines requestLines() const
    {
        Lines out;
        qor::json::dict s = state();
        for (qor::json::value& r : s["requests"].as_array())
            out.push_back(Softphone::Contacts::test::textOf(textValue(r.as_dict(), "line")));
        return out;
    }

    // Members are destroyed in reverse order, so the front goes before the service it passes
    // requests to.
    std::unique_ptr<qor::test::peer> service;
    std::unique_ptr<qor_test::tls_front> front;
};

TEST_F(ContactSyncPeer, TheServiceAgreesWithOurChecksumsAndARefusedTokenIsRenewedOnce)
{
    // The stored token is refused; the renewed one is taken.
    sso->tokens = {"new"};
    startService("{\"tokens\": [\"new\"]}");
    if (HasFatalFailure() || IsSkipped())
        return;
    startSync(30);
    ASSERT_TRUE(settle(5));
    // The first GET carries the refused token and the second repeats it with the renewed one. The
    // service does not know the device yet, so a PUT registers it before the block checksums are
    // read and the contacts sent.
    EXPECT_EQ(requestLines(), (Lines{"GET /devices/d1", "GET /devices/d1", "PUT /devices/d1",
                                     "GET /devices/d1/contacts", "POST /devices/d1/contacts"}));
    EXPECT_EQ(sso->requests, 1);
    qor::json::dict s = state();
    EXPECT_EQ(Softphone::Contacts::test::textOf(textValue(s["requests"].as_array()[1].as_dict(), "token")), "new");
    EXPECT_EQ(Softphone::Contacts::test::textOf(textValue(s["devices"].as_dict(), "d1")), "Laptop");
    EXPECT_EQ(sync->state(), Sync::Ready);

    // The service's checksum of what we sent is ours: nothing more goes.
    sync->syncNow();
    // One request more than the five before. Had the checksums differed, an upload would follow
    // and the total would pass 6.
    ASSERT_TRUE(settle(6));
    EXPECT_EQ(requestLines().size(), 6u);
    EXPECT_EQ(completions, 1);
}

TEST_F(ContactSyncPeer, ARefusalAfterTheRenewalFailsTheSequence)
{
    // The renewal hands out a token that the service does not accept either. The sequence stops
    // after two requests instead of renewing again.
    sso->tokens = {"still wrong"};
    startService("{\"tokens\": [\"never\"]}");
    if (HasFatalFailure() || IsSkipped())
        return;
    startSync(3);
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(requestLines(), (Lines{"GET /devices/d1", "GET /devices/d1"}));
    EXPECT_EQ(sync->state(), Sync::Failed);
}

TEST_F(ContactSyncPeer, ABlockThatASecondDeviceRewroteIsRepairedByTheNextSequence)
{
    // The device is already registered, so no PUT for it is needed. The four blocks of 2 bits hold
    // "0" as checksum, which ours do not match, so all four are sent: two reads and four uploads
    // make the 6 awaited below.
    startService("{\"devices\": {\"d1\": \"Laptop\"}, \"blocks\": {\"0:2\": \"0\", \"1:2\": \"0\", \"2:2\": \"0\", "
                 "\"3:2\": \"0\"}, \"other_device\": \"1:2\"}");
    if (HasFatalFailure() || IsSkipped())
        return;
    startSync(60, 1);
    ASSERT_TRUE(settle(6));
    qor::json::dict s = state();
    const qor::json::dict blocks = s["blocks"].as_dict();
    ASSERT_EQ(blocks.size(), 4);
    sync->syncNow();
    ASSERT_TRUE(settle(8));
    const Lines lines = requestLines();
    // Guards the indexes 6 and 7, the first two requests of the second sequence. It reads the
    // checksums and then sends block 1:2 alone, since the other three still agree.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[6], "GET /devices/d1/contacts");
    EXPECT_EQ(lines[7], "PUT /devices/d1/contacts/1:2");
    EXPECT_EQ(sync->state(), Sync::Ready);
}

TEST_F(ContactSyncPeer, APictureFormReadsBackAndALineBreakInTheTokenNeverMakesAHeader)
{
    startService("{\"devices\": {\"d1\": \"Laptop\"}}");
    if (HasFatalFailure() || IsSkipped())
        return;
    startSync(2);
    // Three requests suffice here: no token is refused and the device is known, so the first
    // test's five lose the repeated GET and the PUT.
    ASSERT_TRUE(settle(3));
    AvatarImage image;
    image.type = AvatarImage::png;
    image.name = "key-1";
    // The bytes include a line break and values outside plain text, so a form that altered them
    // would not read back as the same nine bytes in hex.
    image.data = qor::array<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 'x'};
    // The picture has to be on disk before the notice, which names it only by its key.
    ASSERT_TRUE(FilesystemStorage::saveAvatarFile(store->avatarFolder("ws"), image));
    store->notifyAvatarListeners("ws", "p0", "key-1");
    ASSERT_TRUE(settle(4));
    qor::json::dict s = state();
    ASSERT_EQ(s["avatars"].as_array().size(), 1);
    qor::json::dict fields = s["avatars"].as_array()[0].as_dict();
    // Reads one member of one form part, such as the "text" of "avatarId", from the first upload
    // recorded.
    const auto field = [&](const char* name, const char* member) {
        return Softphone::Contacts::test::textOf(textValue(fields[name].as_dict(), member));
    };
    EXPECT_EQ(field("avatarId", "text"), "key-1");
    EXPECT_EQ(field("mimeType", "text"), "image/png");
    EXPECT_EQ(field("deviceId", "text"), "d1");
    EXPECT_EQ(field("image", "filename"), "avatarpng");
    EXPECT_EQ(field("image", "type"), "image/png");
    EXPECT_EQ(field("image", "hex"), "89504e470d0a1a0a78");

    // A token with a line break in it: the upload does not go out as two headers.
    sso->tokens = {"tok\r\nx-injected: 1"};
    sso->finish();
    store->notifyAvatarListeners("ws", "p0", "key-1");
    ASSERT_TRUE(settle(4));
    s = state();
    // Looks through the header names of every request recorded so far, not just the last one.
    for (qor::json::value& request : s["requests"].as_array())
        for (qor::json::value& header : request.as_dict()["headers"].as_array())
            EXPECT_NE(Softphone::Contacts::test::textOf(header.get_string()), "x-injected");
}
} // namespace
