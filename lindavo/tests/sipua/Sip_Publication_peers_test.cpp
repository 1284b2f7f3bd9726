// Publications against kamailio's presence server and a SIPp server on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_Publication.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using Sip::Publication;
using State = Publication::State;

const char* const document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:alice@127.0.0.1\">\n"
                             "  <tuple id=\"account-1\">\n    <status>\n      <basic>open</basic>\n    </status>\n"
                             "  </tuple>\n</presence>\n";

qor::auto_ptr<Publication> presencePublication(Sip::Shared& agent)
{
    qor::auto_ptr<Sip::PublicationRequest> request(new Sip::PublicationRequest);
    request->address = Sip::UriParts(agent.settings());
    request->package = "presence";
    request->seqNo = "1";
    return qor::auto_ptr<Publication>(new Publication(agent, std::move(request)));
}

// The loop runs until the publication is in the state.
bool reaches(const Publication& publication, State state)
{
    return qor::message_loop::run_until([&] { return publication.state() == state; }, 10000);
}

TEST(SipPublicationPeers, KamailioTakesPublishRefreshAndRemoval)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder);
    QOR_START_PEER(kamailio);

    Sip::Test::PeerAgent side(Sip::Test::localPeerSettings(kamailio.port()));
    qor::auto_ptr<Publication> publication = presencePublication(*side.agent);
    publication->publish("application/pidf+xml", document);
    ASSERT_TRUE(reaches(*publication, State::Published)) << kamailio.output();
    const std::string first = Sip::Test::text_of(publication->request().entityTag);
    EXPECT_FALSE(first.empty());

    // The refresh carries the tag and no body; the server answers with a new tag.
    publication->publish();
    EXPECT_EQ(publication->state(), State::Publishing);
    ASSERT_TRUE(reaches(*publication, State::Published)) << kamailio.output();
    EXPECT_FALSE(publication->request().entityTag.empty());

    publication->unpublish();
    ASSERT_TRUE(reaches(*publication, State::NotPublished)) << kamailio.output();
}

// One call: the initial PUBLISH 200 with a tag, the refresh 412, the initial one that follows 200 again.
std::string refusingServer()
{
    const std::string head = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                             "[last_Call-ID:]\n[last_CSeq:]\n";
    const std::string expectBody = "<action><ereg regexp=\"presence\" search_in=\"body\" check_it=\"true\" "
                                   "assign_to=\"b\"/><log message=\"[$b]\"/></action>";
    const std::string expectTag = "<action><ereg regexp=\"etag-1\" search_in=\"hdr\" header=\"SIP-If-Match:\" "
                                  "check_it=\"true\" assign_to=\"m\"/><log message=\"[$m]\"/></action>";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"publish server\">\n"
           "<recv request=\"PUBLISH\">" +
           expectBody + "</recv>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n" + head +
           "SIP-ETag: etag-1\nExpires: 3600\nContent-Length: 0\n\n]]></send>\n"
           "<recv request=\"PUBLISH\">" +
           expectTag + "</recv>\n<send><![CDATA[\n\nSIP/2.0 412 Conditional Request Failed\n" + head +
           "Content-Length: 0\n\n]]></send>\n"
           "<recv request=\"PUBLISH\">" +
           expectBody + "</recv>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n" + head +
           "SIP-ETag: etag-2\nExpires: 3600\nContent-Length: 0\n\n]]></send>\n</scenario>\n";
}

TEST(SipPublicationPeers, SippRefusingTheTagGetsAnInitialPublishAgain)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer sipp(qor::test::sipp_scenario(folder, "server", refusingServer(), 1));
    QOR_REQUIRE_PEER_PROGRAM(sipp);
    QOR_START_PEER(sipp);

    Sip::Test::PeerAgent side(Sip::Test::localPeerSettings(sipp.port()));
    qor::auto_ptr<Publication> publication = presencePublication(*side.agent);
    publication->publish("application/pidf+xml", document);
    ASSERT_TRUE(reaches(*publication, State::Published)) << sipp.output();
    EXPECT_EQ(Sip::Test::text_of(publication->request().entityTag), "etag-1");
    publication->publish();
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return Sip::Test::text_of(publication->request().entityTag) == "etag-2"; }, 10000))
        << sipp.output();
    EXPECT_EQ(publication->state(), State::Published);
    EXPECT_EQ(Sip::Test::text_of(publication->request().seqNo), "4");
    EXPECT_EQ(sipp.wait_exit(std::chrono::milliseconds(10000)), 0) << sipp.output() << folder.read("server-errors.log");
}
} // namespace
