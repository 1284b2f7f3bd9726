/*
 * Checks the builders that derive new SIP messages from received ones: a response, a 100 Trying
 * and the ACK for a failed INVITE. Inputs come either as XML text turned into a tree or as wire
 * text parsed like a datagram. Two small helpers flatten attributes and child names into strings,
 * so one comparison fixes both content and order, while the written form shows what would go on
 * the wire. The tests also compare the input tree with an earlier copy, because building must
 * leave the request untouched.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "qor_test_sip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor_test::sip::parse_datagram;
using qor_test::sip::tree_of;
using qor_test::sip::xml;
namespace message = qor::network::sip::layer::message;

// Joins the attributes in stored order as "key=value " pairs, each with a trailing space, so
// expected strings must end in a space too. An attribute with an empty value still shows, as in
// "port= ", which tells it apart from a missing one.
std::string attributes_of(const qor::xml::tree& element)
{
    std::string out;
    for (const qor::xml::attribute& a : element.attributes)
        out += std::string(a.key.data(), size_t(a.key.size())) + "=" +
               std::string(a.value.data(), size_t(a.value.size())) + " ";
    return out;
}

// Lists direct children only, in stored order, with a space after each name; what a header holds
// inside needs a check of its own.
std::string names_of(const qor::xml::tree& element)
{
    std::string out;
    for (const qor::xml::tree& child : element.children)
        out += std::string(child.name.data(), size_t(child.name.size())) + " ";
    return out;
}

// A request as received: the dialog headers in another order than a response lists them, and more.
qor::xml::tree request_with(const std::string& root_attributes, const std::string& via)
{
    // The caller supplies the root attributes that tell where the request came from and the XML of
    // the top Via. A second Via with host "second" always follows, so tests can see whether a
    // builder takes one Via or both. Contact, Record-Route and the body are there to be left out
    // of a response.
    return tree_of(
        "<Request method=\"INVITE\" uri=\"sip:b@h\" version=\"SIP/2.0\" " + root_attributes + "><Headers>" +
        R"(<To uri="sip:b@h"><Uri scheme="sip" user="b" host="h"/></To>)" + "<Via-List>" + via +
        R"(<Via protocol="SIP" version="2.0" transport="UDP" host="second"/></Via-List>)" +
        R"(<Contact-List><Contact uri="sip:a@c"><Uri scheme="sip" user="a" host="c"/></Contact></Contact-List>)" +
        R"(<CSeq method="INVITE">7</CSeq><Call-ID>c1</Call-ID>)" +
        R"(<From uri="sip:a@h"><Uri scheme="sip" user="a" host="h"/><Params tag="f1"/></From>)" +
        R"(<Record-Route-List><Record-Route uri="sip:p"><Uri scheme="sip" host="p"/></Record-Route>)" +
        "</Record-Route-List></Headers><Body>v=0</Body></Request>");
}

TEST(SipBuilders, AResponseGoesWhereTheRequestAndItsTopViaSay)
{
    // These values share nothing with h1, h2 and h3 of the Via, so the expected string shows at
    // once which source the address was taken from.
    const std::string from_root = R"(host-name="pbx.example" host="198.51.100.1" port="5099")";
    // A null via_port leaves the port attribute out of the Via. For "udp" the host is maddr, else
    // received, else the Via's host; the port is rport, else the Via's port, else 5060. With
    // received h2, maddr h3, rport 6000 and Via port 5070 the result is h3 and 6000.
    struct row
    {
        std::string transport;
        std::string via_params;
        const char* via_port;
        const char* destination;
    } rows[] = {
        {"udp", R"(rport="6000" received="h2")", "5070", "host=h2 port=6000 transport=udp "},
        {"udp", R"(rport="6000" received="h2" maddr="h3")", "5070", "host=h3 port=6000 transport=udp "},
        {"udp", "", "5070", "host=h1 port=5070 transport=udp "},
        {"udp", "", nullptr, "host=h1 port=5060 transport=udp "},
        // The rule as it stands: a bare rport empties the port (the transport fills it on receipt).
        {"udp", R"(rport="")", nullptr, "host=h1 port= transport=udp "},
        {"udp", R"(received="h2")", nullptr, "host=h2 port=5060 transport=udp "},
        // Only the exact "udp" follows the Via; anything else goes back to where the request came from.
        {"tcp", R"(rport="6000" received="h2")", "5070",
         "host-name=pbx.example host=198.51.100.1 port=5099 transport=tcp "},
        {"UDP", R"(received="h2")", "5070", "host-name=pbx.example host=198.51.100.1 port=5099 transport=UDP "},
        {"tls", "", nullptr, "host-name=pbx.example host=198.51.100.1 port=5099 transport=tls "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.transport + " " + r.via_params);
        std::string via = R"(<Via protocol="SIP" version="2.0" transport="UDP" host="h1")";
        if (r.via_port)
            via += std::string(" port=\"") + r.via_port + "\"";
        // Without parameters the Via element closes itself and has no Params child at all, so
        // those rows also cover a lookup in a Via that lacks one.
        via += r.via_params.empty() ? "/>" : "><Params branch=\"z9hG4bK1\" " + r.via_params + "/></Via>";
        const qor::xml::tree request = request_with(from_root + " transport=\"" + r.transport + "\"", via);
        // Stops here if the assembled text gave no usable root, since the address checks below
        // would then compare nothing of interest.
        ASSERT_FALSE(request.name.empty());
        const auto response = message::create_response("486", "Busy Here", request);
        EXPECT_EQ(attributes_of(*response), "code=486 phrase=Busy Here " + std::string(r.destination));
    }
    // Without a top Via even "udp" takes the request's own address; missing ones are empty.
    const qor::xml::tree no_via = tree_of(R"(<Request method="OPTIONS" uri="sip:b@h" transport="udp" host="a"/>)");
    // This request has no Headers element either, so the builder must cope with its absence. The
    // host-name and port it lacks appear as empty attributes instead of being dropped.
    EXPECT_EQ(attributes_of(*message::create_response("200", "OK", no_via)),
              "code=200 phrase=OK host-name= host=a port= transport=udp ");
}

TEST(SipBuilders, AResponseHoldsCopiesOfTheFiveDialogHeadersInTheirOrder)
{
    const qor::xml::tree request = request_with(R"(transport="udp")", R"(<Via protocol="SIP" version="2.0" )"
                                                                      R"(transport="UDP" host="h1"/>)");
    // A full copy taken before the call, to prove that building the response changes nothing in
    // the request.
    const qor::xml::tree before = request;
    const auto response = message::create_response("180", "Ringing", request);
    EXPECT_EQ(request, before);
    // One child means Headers alone: the request's body is not carried over. This has to be an
    // ASSERT because the next line indexes the child.
    ASSERT_EQ(response->children.size(), 1);
    const qor::xml::tree& headers = response->children[0];
    EXPECT_EQ(xml(headers.children.get("To")), xml(request.children.get("Headers").children.get("To")));
    EXPECT_EQ(names_of(headers), "From Call-ID CSeq Via-List To ");
    EXPECT_EQ(headers.children.get("Via-List").children.size(), 2);
    const qor::xml::tree& request_headers = request.children.get("Headers");
    for (const char* name : {"From", "Call-ID", "CSeq", "Via-List", "To"})
        EXPECT_EQ(headers.children.get(name), request_headers.children.get(name)) << name;
    // The tree has no Content-Length, so the writer adds it, with 0 for the missing body. Via-List
    // becomes one line per Via, top one first, which a proxy chain needs to route the response
    // back. To has no tag here because the request's had none and the builder adds none.
    EXPECT_EQ(qor_test::sip::written(*response), "SIP/2.0 180 Ringing\r\n"
                                                 "From: <sip:a@h>;tag=f1\r\n"
                                                 "Call-ID: c1\r\n"
                                                 "CSeq: 7 INVITE\r\n"
                                                 "Via: SIP/2.0/UDP h1\r\n"
                                                 "Via: SIP/2.0/UDP second\r\n"
                                                 "To: <sip:b@h>\r\n"
                                                 "Content-Length: 0\r\n\r\n");
}

TEST(SipBuilders, TheTryingResponseCarriesTheTimestampLast)
{
    // With "tcp" the destination is the request's own a and 1, not h1 from the Via, so the 100
    // response follows the same address rule as any other.
    qor::xml::tree request = request_with(R"(transport="tcp" host="a" port="1")",
                                          R"(<Via protocol="SIP" version="2.0" transport="TCP" host="h1"/>)");
    auto trying = message::create_trying_response(request);
    EXPECT_EQ(attributes_of(*trying), "code=100 phrase=Trying host-name= host=a port=1 transport=tcp ");
    EXPECT_EQ(names_of(trying->children[0]), "From Call-ID CSeq Via-List To ");
    // Inserted as the first header on purpose: it must still come out last, which shows that the
    // builder sets the order and not the request.
    request["Headers"].children.insert(
        0, qor::xml::tree(qor::stable_string::intern("Timestamp"), qor::stable_string::intern("54.3 0.2")));
    trying = message::create_trying_response(request);
    EXPECT_EQ(names_of(trying->children[0]), "From Call-ID CSeq Via-List To Timestamp ");
    EXPECT_EQ(xml(trying->children[0].children.get("Timestamp")), "<Timestamp>54.3 0.2</Timestamp>");
}

TEST(SipBuilders, TheAckOfAFailedInviteTakesTheInvitesDialogAndTheResponsesTo)
{
    // The INVITE has two Vias, two routes, a Max-Forwards of 69 and a body, so that each thing the
    // ACK keeps, replaces or drops can be told from the result.
    const auto invite = parse_datagram("INVITE sip:bob@biloxi.example.com;transport=udp SIP/2.0\r\n"
                                       "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                                       "Via: SIP/2.0/UDP older.example.com;branch=z9hG4bKolder\r\n"
                                       "Max-Forwards: 69\r\n"
                                       "Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\r\n"
                                       "To: Bob <sip:bob@biloxi.example.com>\r\n"
                                       "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                                       "Call-ID: a84b4c76e66710\r\n"
                                       "CSeq: 314159 INVITE\r\n"
                                       "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
                                       "Content-Type: application/sdp\r\n"
                                       "Content-Length: 3\r\n\r\nv=0");
    const auto busy = parse_datagram("SIP/2.0 486 Busy Here\r\n"
                                     "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                                     "To: Bob <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
                                     "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                                     "Call-ID: a84b4c76e66710\r\n"
                                     "CSeq: 314159 INVITE\r\n"
                                     "Content-Length: 0\r\n\r\n");
    // Both results are dereferenced from here on, so a failed parse has to end the test.
    ASSERT_TRUE(invite && busy);
    (*invite).attributes["host"] = "192.0.2.4";
    (*invite).attributes["port"] = "5060";
    (*invite).attributes["transport"] = "udp";
    // Copied after the address attributes are set, so the comparison below covers them as well.
    const qor::xml::tree invite_before = *invite;
    auto ack = message::create_ack(*invite, *busy);
    EXPECT_EQ(*invite, invite_before);
    EXPECT_EQ(attributes_of(*ack), "method=ACK version=SIP/2.0 host=192.0.2.4 port=5060 transport=udp "
                                   "uri=sip:bob@biloxi.example.com;transport=udp ");
    // Only the top Via is kept, with its branch, as SIP requires for the ACK of a failed INVITE.
    // The sequence number 314159 stays while the method turns into ACK. To comes from the response
    // and so has the tag a6c85cf that the INVITE lacked. Max-Forwards starts afresh at 70 instead
    // of repeating 69, both routes stay in order, and Contact, Content-Type and the body are gone.
    EXPECT_EQ(qor_test::sip::written(*ack), "ACK sip:bob@biloxi.example.com;transport=udp SIP/2.0\r\n"
                                            "Max-Forwards: 70\r\n"
                                            "Call-ID: a84b4c76e66710\r\n"
                                            "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                                            "To: \"Bob\" <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
                                            "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                                            "CSeq: 314159 ACK\r\n"
                                            "Route: <sip:p1.example.com;lr>\r\n"
                                            "Route: <sip:p2.example.com;lr>\r\n"
                                            "Content-Length: 0\r\n\r\n");
    // Refers to the first ACK, so it must not be used once ack is assigned again below; the later
    // checks fetch Headers anew.
    const qor::xml::tree& headers = ack->children.get("Headers");
    EXPECT_EQ(headers.children.get("To"), busy->children.get("Headers").children.get("To"));
    EXPECT_EQ(headers.children.get("From"), invite->children.get("Headers").children.get("From"));
    EXPECT_EQ(headers.children.get("Route-List"), invite->children.get("Headers").children.get("Route-List"));

    // Without a Route-List none is made; without a transport of its own the response's is taken.
    (*invite)["Headers"].children.erase_by_name("Route-List");
    (*invite).attributes.remove("transport");
    (*busy).attributes["transport"] = "tcp";
    // Host and port still come from the INVITE; just the transport falls back to the response's
    // "tcp". The transport=udp inside the URI is part of the request target and does not change
    // with it.
    ack = message::create_ack(*invite, *busy);
    EXPECT_EQ(names_of(ack->children.get("Headers")), "Max-Forwards Call-ID From To Via-List CSeq ");
    EXPECT_EQ(attributes_of(*ack), "method=ACK version=SIP/2.0 host=192.0.2.4 port=5060 transport=tcp "
                                   "uri=sip:bob@biloxi.example.com;transport=udp ");
}
} // namespace
