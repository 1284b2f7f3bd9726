// A presence server between our writer and our reader: kamailio on loopback takes a PUBLISH that SIPp sends
// with our document, then NOTIFYs a SIPp subscriber, and the NOTIFY's body must read back with our tuple.
#include "protocols/qor_pidf.h"

#include "qor_test_child.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using qor::test::peer;
namespace pidf = qor::pidf;

std::string str(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// One request of a SIPp scenario towards the presentity, then the awaited answers, then a line on the
// output that the test waits for while SIPp holds still.
std::string scenario(const std::string& request, const std::string& answers, const std::string& done)
{
    // SIPp plays these steps in order, so the echo runs only once the awaited answers have
    // arrived. The long pause then keeps the process alive, which lets the test see the line as a
    // ready signal rather than as output of a program that has already exited.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario name=\"" + done + "\">\n<send><![CDATA[\n\n" +
           request + "\n]]></send>\n" + answers + "<nop><action><exec command=\"echo " + done +
           "\"/></action></nop>\n<pause milliseconds=\"60000\"/>\n</scenario>\n";
}

std::string headers(const std::string& method, const std::string& from_user, const std::string& presentity)
{
    // The text stops inside the header section: the caller appends the content headers. A request
    // with a body also supplies the blank line itself, while for one without a body the line break
    // that scenario() puts after the request completes the blank line. Bracketed words are SIPp
    // keywords, filled in when the message is sent.
    return method + " " + presentity +
           " SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:" +
           from_user + "@127.0.0.1>;tag=[pid]SIPpTag[call_number]\nTo: <" + presentity +
           ">\nCall-ID: [call_id]\nCSeq: 1 " + method + "\nContact: <sip:" + from_user +
           "@[local_ip]:[local_port]>\nMax-Forwards: 70\nEvent: presence\n";
}

// The body of the first NOTIFY in a SIPp message log.
std::string notify_body(const std::string& log)
{
    // If no NOTIFY was logged, end takes over npos from start, so one check covers both a missing
    // message and an unfinished header section.
    const size_t start = log.find("NOTIFY sip:");
    const size_t end = start == std::string::npos ? start : log.find("\r\n\r\n", start);
    if (end == std::string::npos)
        return "";
    const std::string head = log.substr(start, end - start);
    const size_t length_at = head.find("\r\nContent-Length:");
    if (length_at == std::string::npos)
        return "";
    // The 17 skips the line break and "Content-Length:", and stoul passes over the space before
    // the digits. The 4 skips the blank line. Cutting by the stated length keeps whatever SIPp
    // logged after the message out of the XML.
    return log.substr(end + 4, size_t(std::stoul(head.substr(length_at + 17))));
}

TEST(PidfKamailioPeers, PublishedDocumentComesBackInTheNotify)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder);
    QOR_START_PEER(kamailio);

    // Our own document as the presence packages publish it.
    const std::string presentity = "sip:alice@127.0.0.1";
    pidf::presence document;
    pidf::tuple& t = pidf::find_or_add_tuple(document.tuples, "t1");
    t.status.basic = "open";
    t.contact.uri = "sip:alice@127.0.0.1:5070";
    t.contact.priority = "0.8";
    pidf::set_note(t.notes, "en", "At the desk");
    // 1'700'000'000 seconds is 2023-11-14T22:13:20Z, the text expected from the NOTIFY further
    // down.
    pidf::set_timestamp(t.timestamp, qor::time::unix_timestamp(1'700'000'000));
    pidf::person& p = pidf::add_person(document.persons, "p1");
    pidf::find_or_add_rpid_values(p.activities, "").add_activity(pidf::activity::on_the_phone);
    qor::xml::tree written;
    // The entity comes from this argument, as document.entity is never set here. All permissions
    // are on, so the tuple, its note and the activity can all reach the server.
    document.write(written, qor::array_const_ref<char>(presentity.data(), int32_t(presentity.size())),
                   {pidf::sub_handling::allow, true, true, true, true, true});
    const std::string body = str(written.to_pretty_string(2, 0, true));
    // SIPp would take brackets for its keywords.
    ASSERT_EQ(body.find('['), std::string::npos);

    const std::string server = "127.0.0.1:" + std::to_string(kamailio.port());
    const std::vector<std::string> sipp = {"sipp",   "-m",       "1",        "-i", "127.0.0.1", "-p",
                                           "{port}", "-nostdin", "-timeout", "20", server};
    folder.write("publish.xml",
                 scenario(headers("PUBLISH", "alice", presentity) +
                              "Expires: 3600\nContent-Type: application/pidf+xml\nContent-Length: [len]\n\n" + body,
                          "<recv response=\"200\"/>\n", "PUBLISHED"));
    std::vector<std::string> publish_command = sipp;
    // Inserting behind the first element keeps the program name in front and the server address
    // last. The shared base command stays unchanged for the subscriber.
    publish_command.insert(publish_command.begin() + 1, {"-sf", folder.path("publish.xml")});
    // The patience of 25 seconds exceeds SIPp's own timeout of 20, so an exchange that hangs is
    // ended by SIPp first.
    peer publisher({.command = publish_command,
                    .package = "sip-tester",
                    .ready = peer::prints("^PUBLISHED$"),
                    .patience = std::chrono::milliseconds(25'000)});
    // This must come before the subscription: PUBLISHED is printed after the 200, so the document
    // has been accepted by then. notify_body() looks at the first NOTIFY only, which therefore has
    // to carry the document already.
    QOR_START_PEER(publisher);

    folder.write("subscribe.xml",
                 scenario(headers("SUBSCRIBE", "bob", presentity) +
                              "Accept: application/pidf+xml\nExpires: 60\nContent-Length: 0\n",
                          "<recv response=\"200\"/>\n<recv request=\"NOTIFY\"/>\n<send><![CDATA[\n\n"
                          "SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                          "Content-Length: 0\n\n]]></send>\n",
                          "NOTIFIED"));
    std::vector<std::string> subscribe_command = sipp;
    subscribe_command.insert(subscribe_command.begin() + 1, {"-sf", folder.path("subscribe.xml"), "-trace_msg",
                                                             "-message_file", folder.path("messages.log")});
    peer subscriber({.command = subscribe_command,
                     .package = "sip-tester",
                     .ready = peer::prints("^NOTIFIED$"),
                     .patience = std::chrono::milliseconds(25'000)});
    QOR_START_PEER(subscriber);

    const std::string notified = notify_body(folder.read("messages.log"));
    qor::auto_ptr<qor::xml::tree> received(new qor::xml::tree());
    ASSERT_TRUE(received->parse(qor::array_const_ref<char>(notified.data(), int32_t(notified.size())))) << notified;
    pidf::presence read;
    ASSERT_TRUE(read.read(received)) << notified;
    EXPECT_EQ(str(read.entity), presentity);
    const pidf::tuple* tuple = pidf::find_by_id(read.tuples, "t1");
    ASSERT_NE(tuple, nullptr) << notified;
    EXPECT_EQ(str(tuple->status.basic), "open");
    EXPECT_EQ(str(tuple->contact.uri), "sip:alice@127.0.0.1:5070");
    EXPECT_EQ(str(tuple->contact.priority), "0.8");
    EXPECT_EQ(str(pidf::get_note(tuple->notes, "en")), "At the desk");
    EXPECT_EQ(str(tuple->timestamp), "2023-11-14T22:13:20.000Z");
    ASSERT_EQ(read.persons.size(), 1) << notified;
    qor::array_set<int32_t> activities;
    qor::array_set<qor::string> others;
    pidf::collect_activities(read.persons[0]->activities, qor::time::unix_timestamp(1'700'000'000), activities, others);
    // The activity record has neither from nor until, so it counts at whatever time is asked for,
    // and exactly one value must survive the trip.
    ASSERT_EQ(activities.size(), 1) << notified;
    EXPECT_EQ(activities[0], int32_t(pidf::activity::on_the_phone));
}
} // namespace
