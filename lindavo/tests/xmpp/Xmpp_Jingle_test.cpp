/*
 * Exercises the conversion between SDP session descriptions and Jingle XML trees in both
 * directions, then the merging of received transports into stored contents. Many tests are tables:
 * a row holds input text and the wanted result, and one loop parses the text, calls the JingleXml
 * function and compares. Small builders compose XML and flatten parsed structures to strings, so a
 * mismatch prints readably. Later tests lean on rules pinned by earlier ones; the round trips, for
 * instance, count on the ranking of candidate types. The last group reads sample stanzas from the
 * repository and hands written XML to a Python script, so it needs those files, a temporary folder
 * and lxml.
 */
#include "Xmpp_TestCore.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"

#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_random_uniform.h"
#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Jingle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace Jx = Xmpp::JingleXml;
using qor::sdp::media_description;
using qor::sdp::session_description;
using qor::xml::tree;
using view = qor::array_const_ref<char>;
using Xmpp::Test::sdpOf;

// Copies by pointer and length, so the text needs no terminating zero and the result owns its
// characters. gtest can then compare and print it whatever library type it came from.
std::string str(view text)
{
    return std::string(text.data(), size_t(text.size()));
}

// Failure messages use this text, and HostileSizes parses it again, so it must stay well-formed
// XML and not turn into a mere display format.
std::string pretty(const tree& element)
{
    return str(element.to_pretty_string(2, 0, true));
}

// A parse failure is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value; the caller goes on with whatever tree the parser left. Prefixes such as iudp: need no
// declaration here, since many rows omit it and still have to parse.
tree xmlOf(const std::string& text)
{
    tree parsed;
    EXPECT_TRUE(parsed.parse(view(text.data(), int32_t(text.size())))) << text;
    return parsed;
}

// Both arguments appear twice in the expansion, but the streamed part is evaluated only on a
// failure. An argument that calls a writer then runs again for the message, so it has to give the
// same tree both times.
#define EXPECT_TREE(expected, actual)                                                                                  \
    EXPECT_TRUE((expected) == (actual)) << pretty(actual) << "\nwanted\n" << pretty(expected)

// Stops after the s= line. Tests add their own c= and t= lines, which lets them vary the
// connection or leave it to the media section.
constexpr char sessionHead[] = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\n";
// Declarations and the marker are ordinary attributes to the tree comparison, so expected XML has
// to spell them out. writeContent gives the marker as 'false'; withholdP2pCandidates turns it to
// 'true'.
constexpr char p2pNs[] = "xmlns:p2p='http://www.google.com/transport/p2p' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
                         "tessaron:expect-more-candidates='false'";
constexpr char iceNs[] = "xmlns:iudp='urn:xmpp:jingle:transports:ice-udp:1' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
                         "tessaron:expect-more-candidates='false'";
// Raw UDP carries no expect-more-candidates marker, and the namespace script near the end insists
// on its absence.
constexpr char rawNs[] = "xmlns:rudp='urn:xmpp:jingle:transports:raw-udp:1'";

// The transport a media section is written as, through the content writer.
tree writtenTransport(const session_description& sdp, int32_t index = 0, int32_t generation = 0)
{
    tree content(qor::stable_string::intern("jin:content"));
    Jx::writeContent(content, sdp, *sdp.media[index], false, generation);
    // The content starts empty, so writeContent must leave exactly two children, the description
    // first and the transport second. The size is tested again in the return so that a wrong count
    // yields an empty tree and not an index past the end.
    EXPECT_EQ(content.children.size(), 2) << pretty(content);
    return content.children.size() == 2 ? content.children[1] : tree();
}

// Pins which transport a section turns into. Legacy candidates win and give p2p even beside ICE
// lines; without them, ICE candidates give ICE-UDP; with neither, a connection gives raw UDP with
// two candidates; with no connection either, a bare transport element is left.
TEST(JingleTransports, WrittenFromTheMediaSection)
{
    // The sdp text lacks the session head, which the loop puts in front. The optional change edits
    // the parsed description before it is written.
    struct Row
    {
        const char* name;
        std::string sdp;
        std::string transport;
        std::function<void(session_description&)> change = nullptr;
    };
    // Credentials and a host candidate shared by two rows: one where legacy candidates override
    // them and one where they are written.
    const std::string ice = "a=ice-ufrag:aaaa\na=ice-pwd:bbbb\na=candidate:7 1 UDP 2130706431 10.0.0.1 5004 typ host\n";
    // The raw UDP RTCP port is the media port plus one, 5004 giving 5005, unless a=rtcp names
    // another, such as 6000 with its own address. The port text is copied as it stands, while the
    // sum takes a non-number as 0, so "abc" stays "abc" for component 1 and gives 1 for component
    // 2. Legacy components 1 and 2 become rtp and rtcp, with video_ in front in a video section.
    const Row rows[] = {
        {"ICE and legacy candidates give p2p only",
         "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n" + ice +
             "a=legacy-candidate:1 user pass UDP 10.0.0.1 5004 local 0 1.0 3\n"
             "a=legacy-candidate:2 user pass UDP 10.0.0.1 5005 stun 0 0.9 3\n",
         std::string("<p2p:transport ") + p2pNs +
             "><p2p:candidate name='rtp' username='user' password='pass' protocol='udp' preference='1.0' "
             "address='10.0.0.1' port='5004' type='local' network='0' generation='0'/>"
             "<p2p:candidate name='rtcp' username='user' password='pass' protocol='udp' preference='0.9' "
             "address='10.0.0.1' port='5005' type='stun' network='0' generation='0'/></p2p:transport>"},
        {"video p2p names",
         "c=IN IP4 10.0.0.1\nt=0 0\nm=video 5006 RTP/AVP 96\na=rtpmap:96 VP8/90000\n"
         "a=legacy-candidate:1 u p udp 10.0.0.1 5006 relay 0 1.0 0\n"
         "a=legacy-candidate:2 u p udp 10.0.0.1 5007 relay 0 1.0 0\n",
         std::string("<p2p:transport ") + p2pNs +
             "><p2p:candidate name='video_rtp' username='u' password='p' protocol='udp' preference='1.0' "
             "address='10.0.0.1' port='5006' type='relay' network='0' generation='0'/>"
             "<p2p:candidate name='video_rtcp' username='u' password='p' protocol='udp' preference='1.0' "
             "address='10.0.0.1' port='5007' type='relay' network='0' generation='0'/></p2p:transport>"},
        {"ICE candidates with their ids",
         "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n" + ice +
             "a=candidate:8 1 UDP 1694498815 192.0.2.3 45664 typ srflx raddr "
             "10.0.0.1 rport 5004\na=remote-candidates:1 192.0.2.9 7000\n",
         std::string("<iudp:transport ") + iceNs +
             " ufrag='aaaa' pwd='bbbb'><iudp:candidate component='1' foundation='7' priority='2130706431' "
             "protocol='udp' ip='10.0.0.1' port='5004' type='host' id='DC3352D403E65E9B356933142CB203BDF037BC80' "
             "generation='0'/><iudp:candidate component='1' foundation='8' priority='1694498815' protocol='udp' "
             "ip='192.0.2.3' port='45664' type='srflx' id='B9B1A87828F99B54070E0A50306DAB1C53B21F27"
             "' generation='0' rel-addr='10.0.0.1' rel-port='5004'/>"
             "<iudp:remote-candidate component='1' ip='192.0.2.9' port='7000'/></iudp:transport>"},
        {"numbers written as they stand, small or not, leading zeros kept",
         "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\na=ice-ufrag:aaaa\na=ice-pwd:bbbb\n"
         "a=candidate:007 1 UDP 127 10.0.0.1 5004 typ host\n"
         "a=candidate:128 2 UDP 0 10.0.0.1 5006 typ prflx raddr 10.0.0.1 rport 09\n",
         std::string("<iudp:transport ") + iceNs +
             " ufrag='aaaa' pwd='bbbb'><iudp:candidate component='1' foundation='007' priority='127' "
             "protocol='udp' ip='10.0.0.1' port='5004' type='host' id='49EF17517F68D167D285E8796709213B71DA369D' "
             "generation='0'/><iudp:candidate component='2' foundation='128' priority='0' protocol='udp' "
             "ip='10.0.0.1' port='5006' type='prflx' id='81624FE718BFAB0979E5C88B8AF34F02121BE080"
             "' generation='0' rel-addr='10.0.0.1' rel-port='09'/></iudp:transport>"},
        {"no candidates and no connection", "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n", "<transport/>",
         [](session_description& d) { d.connection.reset(); }},
        {"raw UDP: RTCP one port up", "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n",
         std::string("<rudp:transport ") + rawNs +
             "><rudp:candidate component='1' generation='0' id='1' ip='10.0.0.1' port='5004'/>"
             "<rudp:candidate component='2' generation='0' id='2' ip='10.0.0.1' port='5005'/></rudp:transport>"},
        {"raw UDP: a port that is no number", "t=0 0\nm=audio 5004 RTP/AVP 0\nc=IN IP4 10.0.0.2\n",
         std::string("<rudp:transport ") + rawNs +
             "><rudp:candidate component='1' generation='0' id='1' ip='10.0.0.2' port='abc'/>"
             "<rudp:candidate component='2' generation='0' id='2' ip='10.0.0.2' port='1'/></rudp:transport>",
         [](session_description& d) { d.media[0]->line.port = "abc"; }},
        {"raw UDP: the RTCP attribute's address and port",
         "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\na=rtcp:6000 IN IP4 10.0.0.9\n",
         std::string("<rudp:transport ") + rawNs +
             "><rudp:candidate component='1' generation='0' id='1' ip='10.0.0.1' port='5004'/>"
             "<rudp:candidate component='2' generation='0' id='2' ip='10.0.0.9' port='6000'/></rudp:transport>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_description sdp = sdpOf(sessionHead + row.sdp);
        // Two rows need a state set on the parsed structure: one drops the session's connection,
        // the other puts letters into the port. An empty std::function tests false, so the
        // remaining rows skip this.
        if (row.change)
            row.change(sdp);
        EXPECT_TREE(xmlOf(row.transport), writtenTransport(sdp));
    }
    // The generation is the caller's.
    const tree raw =
        writtenTransport(sdpOf(std::string(sessionHead) + "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"), 0, 3);
    // Generation 3 is looked up on the RTP candidate and 130 below on the RTCP one, so between
    // them both raw candidates are seen to take the argument.
    EXPECT_EQ(str(raw.children[0].attributes.get("generation").value), "3");
    const tree later = writtenTransport(
        sdpOf(std::string(sessionHead) + "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"), 0, 130);
    EXPECT_EQ(str(later.children[1].attributes.get("generation").value), "130");
}

// The id is SHA-1 over ufrag, pwd, component, foundation, transport and type, joined without
// separators, here "aaaabbbb17UDPhost", written as upper-case hex. Address, port and priority are
// left unset and play no part: the transport table expects the same id for a candidate 7 that has
// all three.
TEST(JingleTransports, CandidateIdIsTheDigestOfCredentialsAndFields)
{
    media_description media;
    media.attributes.ice.ufrag = "aaaa";
    media.attributes.ice.pwd = "bbbb";
    qor::sdp::candidate candidate;
    candidate.component = "1";
    candidate.foundation = "7";
    candidate.transport = "UDP";
    candidate.type = "host";
    EXPECT_EQ(str(Jx::iceCandidateId(media, candidate)), "DC3352D403E65E9B356933142CB203BDF037BC80");
    // The transport as stored, not lower-cased.
    candidate.transport = "udp";
    // The written protocol attribute is lower-cased, but the id must not be made from that form:
    // "aaaabbbb17udphost" has another digest.
    EXPECT_NE(str(Jx::iceCandidateId(media, candidate)), "DC3352D403E65E9B356933142CB203BDF037BC80");
}

// Credentials and fields of 55 bytes fit one block with the padding, from 56 on they take two; and credentials
// alone may outgrow a block. Each id is the digest of the whole text, however it is split.
TEST(JingleTransports, CandidateIdsAcrossTheBlockBoundary)
{
    // The hashed text is 4 + pwdLength + 11 bytes long. A length of 40 gives 55, which with
    // SHA-1's one marker byte and eight length bytes fills a 64-byte block exactly; 41 gives 56
    // and spills into a second. At 60 the credentials alone fill a block, and at 130 they pass
    // two.
    for (const int32_t pwdLength : {4, 40, 41, 42, 43, 44, 60, 70, 130}) {
        media_description media;
        media.attributes.ice.ufrag = "F7gh";
        media.attributes.ice.pwd = qor::string(std::string(size_t(pwdLength), 'p').c_str());
        qor::sdp::candidate candidate;
        candidate.component = "1";
        candidate.foundation = "12";
        candidate.transport = "UDP";
        candidate.type = "srflx";
        // Component 1 comes before foundation 12, so the tail reads "112UDPsrflx". With the two
        // swapped it would read "121UDPsrflx" and the digests would part.
        const std::string whole = "F7gh" + std::string(size_t(pwdLength), 'p') + "112UDPsrflx";
        // The library's own computer, fed the joined text in one update, is the reference.
        // iceCandidateId may split or pad the text differently as long as the digest agrees.
        qor::hash::sha1::computer_optimized sha1;
        sha1.update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(whole.data()),
                                                        int32_t(whole.size())));
        const qor::hash::sha1::digest digest = sha1.finish();
        // Ids are compared as text, so the hex here has to come out in the same upper case.
        // Streaming the size tells which length failed.
        EXPECT_EQ(str(Jx::iceCandidateId(media, candidate)),
                  str(qor::to_hex_string(qor::array_const_ref<unsigned char>(digest.data(), digest.size()), false)))
            << whole.size();
    }
}

// A transport's ids are made two candidates at a time where both fit a block: each equals the candidate's own
// id, for lists of every parity and with long candidates (which take the general computer) anywhere in them.
TEST(JingleTransports, WrittenCandidateIdsEqualEachCandidatesOwn)
{
    // With a 4-byte ufrag, a 22-byte pwd, component 1, UDP and host, a one-digit foundation makes
    // 35 bytes and this 32-byte one makes 66. So a short candidate fits one block and a long one
    // does not.
    const std::string longFoundation(32, 'f');
    // In a pattern, s is a candidate with a short foundation and l one with a long. Odd and even
    // counts occur, and long candidates stand first, last, in between and side by side, where a
    // pairing that slips by one would hand a candidate its neighbour's id.
    for (const std::string pattern : {"s", "ss", "sss", "sssss", "ls", "sl", "lsl", "slss", "llss"}) {
        std::string text =
            std::string(sessionHead) +
            "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\na=ice-ufrag:F7gh\na=ice-pwd:" + std::string(22, 'p') +
            "\n";
        // Of the fields that vary with the index, only the foundation enters the id. Short
        // candidates therefore get distinct ids and a swapped pair shows, while the long ones
        // within a pattern share one id.
        for (size_t i = 0; i < pattern.size(); ++i)
            text += "a=candidate:" + (pattern[i] == 'l' ? longFoundation : std::to_string(i + 1)) + " 1 UDP " +
                    std::to_string(2130706431 - i) + " 10.0.0." + std::to_string(i + 1) + " 5004 typ host\n";
        const session_description sdp = sdpOf(text);
        const media_description& media = *sdp.media[0];
        // Both counts are asserted before the loop, because it uses positions from the transport's
        // children to index the SDP candidates. Written order must therefore equal SDP order.
        ASSERT_EQ(media.attributes.ice.candidates.size(), int32_t(pattern.size())) << pattern;
        const tree transport = writtenTransport(sdp);
        ASSERT_EQ(transport.children.size(), int32_t(pattern.size())) << pattern;
        for (int32_t i = 0; i < transport.children.size(); ++i)
            EXPECT_EQ(str(transport.children[i].attributes.get("id").value),
                      str(Jx::iceCandidateId(media, media.attributes.ice.candidates[i])))
                << pattern << " " << i;
    }
}

// What a transport reader left in the section.
struct ReadResult
{
    // What the reader returned. The other fields are filled in even when this is false, so a row
    // can state what a failed read leaves behind.
    bool ok = false;
    std::string port;
    // A semicolon follows each connection, so none gives an empty string and an unexpected second
    // one shows.
    std::string connection;
    // The port, then a space and the address only when the attribute carries its own. "1001" alone
    // means that RTCP shares the RTP address.
    std::string rtcp;
    // ICE and legacy candidates together; remote candidates are not counted.
    int32_t candidates = 0;

    // The defaulted comparison takes in a new field by itself, but the printer below and
    // readTransport have to be extended by hand.
    friend bool operator==(const ReadResult&, const ReadResult&) = default;
};

// gtest finds this operator by argument-dependent lookup and prints both sides of a failed
// EXPECT_EQ with it; otherwise it would show the struct as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadResult& r)
{
    return out << (r.ok ? "true" : "false") << " port " << r.port << " c " << r.connection << " rtcp " << r.rtcp
               << " candidates " << r.candidates;
}

// Picks the reader by the prefixed element name; a name other than the ICE-UDP and p2p ones goes
// to the raw UDP reader. The section belongs to the caller, so a test can go on to inspect fields
// that ReadResult leaves out.
ReadResult readTransport(media_description& media, const std::string& xml)
{
    const tree transport = xmlOf(xml);
    ReadResult r;
    const view name = transport.name.view();
    if (name == view("iudp:transport"))
        r.ok = Jx::readIceUdpTransport(media, transport);
    else if (name == view("p2p:transport"))
        r.ok = Jx::readP2pTransport(media, transport);
    else
        r.ok = Jx::readRawUdpTransport(media, transport);
    r.port = str(media.line.port);
    for (const auto& c : media.connections)
        r.connection += str(c->network_type) + " " + str(c->address_type) + " " + str(c->address) + ";";
    r.rtcp = str(media.attributes.rtcp.port);
    if (media.attributes.rtcp.address)
        r.rtcp += " " + str(media.attributes.rtcp.address->address);
    r.candidates = media.attributes.ice.candidates.size() + media.attributes.legacy_candidates.size();
    return r;
}

// Foundation, priority and id are the same for all candidates built here. When a row expects one
// of several to become the default, the type or the order must have decided it, not the priority.
std::string iceCandidate(const char* component, const char* type, const char* ip, const char* port,
                         const char* protocol = "udp")
{
    return std::string("<iudp:candidate component='") + component + "' foundation='1' priority='1' protocol='" +
           protocol + "' ip='" + ip + "' port='" + port + "' type='" + type + "' id='x' generation='0'/>";
}

// The preference is fixed likewise. The name stands where ICE has a component number, and the
// protocol can be set so that rows can show TCP candidates being passed over.
std::string p2pCandidate(const char* name, const char* type, const char* address, const char* port,
                         const char* protocol = "udp")
{
    return std::string("<p2p:candidate name='") + name + "' username='u' password='p' protocol='" + protocol +
           "' preference='1' address='" + address + "' port='" + port + "' type='" + type +
           "' network='0' generation='0'/>";
}

// A section has a single port, so the reader must pick a default among the UDP candidates of
// component 1. Rows put relay above host and srflx, prflx above relay, and the earlier of two
// equals first; the sample stanzas further down put srflx above host. Without such a candidate the
// read returns false, though UDP candidates already read stay in the section.
TEST(JingleTransports, ReadIntoTheMediaSection)
{
    struct Row
    {
        const char* name;
        std::string transport;
        ReadResult wanted;
    };
    const std::string ice = "<iudp:transport ufrag='u' pwd='p'>";
    // RTCP comes from component 2, and its address is recorded only when it differs from the
    // default's. For p2p, "myrtp" ends in rtp and is the relay, so port 2000 wins; of the five
    // candidates sent, the TCP one is dropped, leaving 4. In raw UDP, port 0 suppresses RTCP, and
    // together with the all-zero address it suppresses the connection too.
    const Row rows[] = {
        {"the relay of host, relay, srflx",
         ice + iceCandidate("1", "host", "10.0.0.1", "1000") + iceCandidate("1", "relay", "10.0.0.2", "2000") +
             iceCandidate("1", "srflx", "10.0.0.3", "3000") + "</iudp:transport>",
         {true, "2000", "IN IP4 10.0.0.2;", "", 3}},
        {"the first of two relays",
         ice + iceCandidate("1", "relay", "10.0.0.2", "2000") + iceCandidate("1", "relay", "10.0.0.4", "4000") +
             "</iudp:transport>",
         {true, "2000", "IN IP4 10.0.0.2;", "", 2}},
        {"prflx above relay",
         ice + iceCandidate("1", "relay", "10.0.0.2", "2000") + iceCandidate("1", "prflx", "10.0.0.5", "5000") +
             "</iudp:transport>",
         {true, "5000", "IN IP4 10.0.0.5;", "", 2}},
        {"only TCP",
         ice + iceCandidate("1", "host", "10.0.0.1", "1000", "tcp") + "</iudp:transport>",
         {false, "", "", "", 0}},
        {"only component 2",
         ice + iceCandidate("2", "host", "10.0.0.1", "1001") + "</iudp:transport>",
         {false, "", "", "", 1}},
        {"a type outside the table stays a candidate but never the default",
         ice + iceCandidate("1", "weird", "10.0.0.7", "7000") + iceCandidate("1", "host", "10.0.0.1", "1000") +
             "</iudp:transport>",
         {true, "1000", "IN IP4 10.0.0.1;", "", 2}},
        {"UDP in capitals, RTCP on another address",
         ice + iceCandidate("1", "host", "10.0.0.1", "1000", "UDP") + iceCandidate("2", "host", "10.0.0.8", "1001") +
             "</iudp:transport>",
         {true, "1000", "IN IP4 10.0.0.1;", "1001 10.0.0.8", 2}},
        {"RTCP on the same address",
         ice + iceCandidate("1", "host", "10.0.0.1", "1000") + iceCandidate("2", "host", "10.0.0.1", "1001") +
             "</iudp:transport>",
         {true, "1000", "IN IP4 10.0.0.1;", "1001", 2}},
        {"the address type stays IP4",
         ice + iceCandidate("1", "host", "2001:db8::1", "1000") + "</iudp:transport>",
         {true, "1000", "IN IP4 2001:db8::1;", "", 1}},
        {"p2p: relay over local and stun; any name ending rtp is RTP",
         "<p2p:transport>" + p2pCandidate("rtp", "local", "10.0.0.1", "1000") +
             p2pCandidate("myrtp", "relay", "10.0.0.2", "2000") + p2pCandidate("rtp", "stun", "10.0.0.3", "3000") +
             p2pCandidate("rtcp", "stun", "10.0.0.9", "3001") +
             p2pCandidate("rtp", "relay", "10.0.0.4", "4000", "tcp") + "</p2p:transport>",
         {true, "2000", "IN IP4 10.0.0.2;", "3001 10.0.0.9", 4}},
        {"p2p video names",
         "<p2p:transport>" + p2pCandidate("video_rtp", "local", "10.0.0.1", "1000") +
             p2pCandidate("video_rtcp", "local", "10.0.0.1", "1001") + "</p2p:transport>",
         {true, "1000", "IN IP4 10.0.0.1;", "1001", 2}},
        {"p2p without an RTP candidate",
         "<p2p:transport>" + p2pCandidate("rtcp", "local", "10.0.0.1", "1001") + "</p2p:transport>",
         {false, "", "", "", 1}},
        {"raw UDP 0.0.0.0 port 0: no connection",
         "<rudp:transport><rudp:candidate component='1' id='1' ip='0.0.0.0' port='0'/></rudp:transport>",
         {true, "0", "", "", 0}},
        {"raw UDP port 0 elsewhere: the connection, not RTCP",
         "<rudp:transport><rudp:candidate component='1' id='1' ip='10.0.0.1' port='0'/>"
         "<rudp:candidate component='2' id='2' ip='10.0.0.2' port='9'/></rudp:transport>",
         {true, "0", "IN IP4 10.0.0.1;", "", 0}},
        {"raw UDP with RTCP elsewhere",
         "<rudp:transport><rudp:candidate component='2' id='2' ip='10.0.0.2' port='9'/>"
         "<rudp:candidate component='1' id='1' ip='10.0.0.1' port='8'/></rudp:transport>",
         {true, "8", "IN IP4 10.0.0.1;", "9 10.0.0.2", 0}},
        {"raw UDP without component 1",
         "<rudp:transport><rudp:candidate component='2' id='2' ip='10.0.0.2' port='9'/></rudp:transport>",
         {false, "", "", "", 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh section, since failed reads are expected to leave port and
        // connection empty and values from an earlier row would show there.
        media_description media;
        EXPECT_EQ(readTransport(media, row.transport), row.wanted);
    }

    media_description media;
    readTransport(media, ice +
                             "<iudp:candidate component='1' foundation='4' priority='9' protocol='udp' ip='192.0.2.1' "
                             "port='77' type='srflx' rel-addr='10.0.0.1' rel-port='66' network='1' id='x' "
                             "generation='0'/><iudp:remote-candidate component='1' ip='192.0.2.2' port='88'/>"
                             "</iudp:transport>");
    ASSERT_EQ(media.attributes.ice.candidates.size(), 1);
    const qor::sdp::candidate& c = media.attributes.ice.candidates[0];
    // The fields are joined as foundation, component, transport, priority, address, port, type,
    // related address and related port. The received 'udp' is stored as 'UDP', and candidate ids
    // are hashed from the stored form.
    EXPECT_EQ(str(c.foundation) + " " + str(c.component) + " " + str(c.transport) + " " + str(c.priority) + " " +
                  str(c.address) + " " + str(c.port) + " " + str(c.type) + " " + str(c.related_address) + " " +
                  str(c.related_port),
              "4 1 UDP 9 192.0.2.1 77 srflx 10.0.0.1 66");
    EXPECT_EQ(str(media.attributes.ice.ufrag) + "/" + str(media.attributes.ice.pwd), "u/p");
    // Remote candidates go to a list of their own, which is why the local count above is 1
    // although two elements were sent.
    ASSERT_EQ(media.attributes.ice.remote_candidates.size(), 1);
    EXPECT_EQ(str(media.attributes.ice.remote_candidates[0].address), "192.0.2.2");
}

// ---- contents

constexpr char audioPlain[] = "m=audio 5004 RTP/AVP 0\nc=IN IP4 10.0.0.1\na=sendrecv\n";
// The port differs from audioPlain, 5006 against 5004, so the expected transport shows which of
// the two sections supplied it.
constexpr char audioSecure[] =
    "m=audio 5006 RTP/SAVP 0\nc=IN IP4 10.0.0.1\na=sendrecv\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32 "
    "KDR=1 UNENCRYPTED_SRTCP\n";
// The crypto line above as an element. Tag, suite, key parameters and session parameters become
// four attributes, and the two session parameters stay together in one value with a space between.
constexpr char cryptoXml[] = "<rtp:crypto tag='1' crypto-suite='AES_CM_128_HMAC_SHA1_80' "
                             "key-params='inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32' "
                             "session-params='KDR=1 UNENCRYPTED_SRTCP'/>";

// The RTCP port is passed in and not computed, so a test states outright that it expects 5007
// beside 5006.
std::string rawTransportXml(const char* ip, const char* port, const char* rtcpPort)
{
    return std::string("<rudp:transport ") + rawNs + "><rudp:candidate component='1' generation='0' id='1' ip='" + ip +
           "' port='" + port + "'/><rudp:candidate component='2' generation='0' id='2' ip='" + ip + "' port='" +
           rtcpPort + "'/></rudp:transport>";
}

// Adds session-level connection and time lines, so a media block without its own c= still has an
// address to write. Generation 0 matches the one in rawTransportXml.
tree written(const std::string& media, const tree* previous = nullptr, const char* role = "initiator")
{
    qor::auto_ptr<tree> jingle = Jx::newJingle("sid1", "session-initiate");
    Jx::writeContents(*jingle, sdpOf(std::string(sessionHead) + "c=IN IP4 10.0.0.1\nt=0 0\n" + media), role, previous,
                      0);
    // Returns a copy, because the auto_ptr destroys its tree when the function ends.
    return *jingle;
}

// Namespace, action and sid repeat what written() passes to newJingle, which lets a test compare
// the complete jingle and not only its contents.
std::string jingleXml(const std::string& contents)
{
    return "<jin:jingle xmlns:jin='urn:xmpp:jingle:1' action='session-initiate' sid='sid1'>" + contents +
           "</jin:jingle>";
}

// The media sections as protocol, port and crypto count, one per line.
std::string sections(const session_description& sdp)
{
    std::string out;
    for (const auto& m : sdp.media)
        out += str(m->line.media) + " " + str(m->line.proto) + " " + str(m->line.port) + " crypto " +
               std::to_string(m->attributes.crypto.size()) + "\n";
    return out;
}

// SDP expresses optional encryption as two sections of one medium, plain and secure, while Jingle
// has one content with an encryption element. Writing merges the pair and reading splits it:
// encryption without 'required' gives both sections, required='true' only the secure one, and no
// encryption only the plain one.
TEST(JingleContents, EncryptionFollowsThePlainAndSecureSections)
{
    // The description is left open so that a row can add an encryption element before closing it.
    const std::string description = "<rtp:description xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                                    "<rtp:payload-type id='0' name='PCMU' clockrate='8000'/>";
    struct Row
    {
        const char* name;
        std::string media;
        std::string jingle;
        std::string readBack;
    };
    // In the first row the transport is taken from the secure section, so its ports are 5006 and
    // 5007. Reading back then gives 5006 for both sections, and the plain one's 5004 is not kept.
    // In the last row the secure section has port 0, so neither it nor its crypto line is written.
    const Row rows[] = {
        {"plain and secure: optional", std::string(audioPlain) + audioSecure,
         jingleXml("<jin:content creator='initiator' name='audio' senders='both'>" + description + "<rtp:encryption>" +
                   cryptoXml + "</rtp:encryption></rtp:description>" + rawTransportXml("10.0.0.1", "5006", "5007") +
                   "</jin:content>"),
         "audio RTP/AVP 5006 crypto 0\naudio RTP/SAVP 5006 crypto 1\n"},
        {"secure only: required", audioSecure,
         jingleXml("<jin:content creator='initiator' name='audio' senders='both'>" + description +
                   "<rtp:encryption required='true'>" + cryptoXml + "</rtp:encryption></rtp:description>" +
                   rawTransportXml("10.0.0.1", "5006", "5007") + "</jin:content>"),
         "audio RTP/SAVP 5006 crypto 1\n"},
        {"plain only", audioPlain,
         jingleXml("<jin:content creator='initiator' name='audio' senders='both'>" + description +
                   "</rtp:description>" + rawTransportXml("10.0.0.1", "5004", "5005") + "</jin:content>"),
         "audio RTP/AVP 5004 crypto 0\n"},
        {"the secure section at port 0 leaves the plain one",
         std::string(audioPlain) + "m=audio 0 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJD\n",
         jingleXml("<jin:content creator='initiator' name='audio' senders='both'>" + description +
                   "</rtp:description>" + rawTransportXml("10.0.0.1", "5004", "5005") + "</jin:content>"),
         "audio RTP/AVP 5004 crypto 0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const tree jingle = written(row.media);
        EXPECT_TREE(xmlOf(row.jingle), jingle);
        session_description back;
        // Reads the very tree the writer made, with no text in between, so the writer has to use
        // the prefixed names that the reader looks up.
        ASSERT_TRUE(Jx::readSessionDescription(back, jingle));
        EXPECT_EQ(sections(back), row.readBack);
    }
}

TEST(JingleContents, WhichContentsAreWritten)
{
    // Port 0 writes no content; with both audio sections at 0 there is no audio at all.
    EXPECT_EQ(written("m=audio 0 RTP/AVP 0\nc=IN IP4 10.0.0.1\n").children.size(), 0);
    // The single content left is the video: a disabled pair of audio sections does not hold back
    // the media after it.
    EXPECT_EQ(
        written("m=audio 0 RTP/AVP 0\nc=IN IP4 10.0.0.1\nm=audio 0 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                "inline:QUJD\nm=video 7000 RTP/AVP 96\na=rtpmap:96 VP8/90000\n")
            .children.size(),
        1);
    // Audio first, video second, other media and second sections ignored.
    const tree both = written("m=video 7000 RTP/AVP 96\nc=IN IP4 10.0.0.1\na=rtpmap:96 VP8/90000\nm=text 9 RTP/AVP "
                              "98\nm=audio 5004 RTP/AVP 8\nm=audio 5008 RTP/AVP 0\n",
                              nullptr, "responder");
    ASSERT_EQ(both.children.size(), 2);
    EXPECT_EQ(str(both.children[0].attributes.get("name").value), "audio");
    EXPECT_EQ(str(both.children[0].attributes.get("creator").value), "responder");
    // Payload 8 belongs to the audio section at port 5004 and payload 0 to the one at 5008, so
    // this id tells that the first was used.
    EXPECT_EQ(str(both.children[0].children[0].children[0].attributes.get("id").value), "8");
    EXPECT_EQ(str(both.children[1].attributes.get("name").value), "video");

    // A previous content's name and creator are kept, whoever initiated.
    const tree previous = xmlOf("<jin:jingle><jin:content creator='initiator' name='cam'><rtp:description "
                                "media='video'/></jin:content><jin:content creator='responder' name='voice'>"
                                "<rtp:description media='audio'/></jin:content></jin:jingle>");
    // The previous jingle lists video before audio, the new SDP the other way round. The names
    // still land on the right media, so the match goes by the description's media attribute and
    // not by position. The role passed here is the default "initiator", yet the audio content
    // keeps 'responder'.
    const tree again = written("m=audio 5004 RTP/AVP 0\nc=IN IP4 10.0.0.1\nm=video 7000 RTP/AVP 96\na=rtpmap:96 "
                               "VP8/90000\n",
                               &previous);
    ASSERT_EQ(again.children.size(), 2);
    EXPECT_EQ(str(again.children[0].attributes.get("name").value) + "/" +
                  str(again.children[0].attributes.get("creator").value),
              "voice/responder");
    EXPECT_EQ(str(again.children[1].attributes.get("name").value) + "/" +
                  str(again.children[1].attributes.get("creator").value),
              "cam/initiator");
}

// The video rows set width 640, height 400 and framerate 30 on the payload types. A value already
// there is overwritten in its place and under its own spelling, so WIDTH=1280 becomes WIDTH=640
// between a and b, and the missing ones follow at the end.
TEST(JingleContents, PayloadTypesWritten)
{
    struct Row
    {
        const char* name;
        std::string media;
        std::string description;
    };
    // An iLBC mode gains a bitrate, 30 giving 13300 and 20 giving 15200, and "ilbc" is written as
    // iLBC. The section's ptime and maxptime are repeated on both payload types of the second row.
    // A telephone-event fmtp such as "0-15" has no name=value form, so it is put under the name
    // 'events'.
    const Row rows[] = {
        {"iLBC mode 30 gains the bitrate", "m=audio 5004 RTP/AVP 97\na=rtpmap:97 ilbc/8000\na=fmtp:97 mode=30\n",
         "<rtp:description xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='audio'><rtp:payload-type id='97' "
         "name='iLBC' clockrate='8000'><rtp:parameter name='mode' value='30'/><rtp:parameter name='bitrate' "
         "value='13300'/></rtp:payload-type></rtp:description>"},
        {"iLBC mode 20, packet times and channels",
         "m=audio 5004 RTP/AVP 97 103\na=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\na=rtpmap:103 L16/16000/2\n"
         "a=ptime:20\na=maxptime:40\n",
         "<rtp:description xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='audio'><rtp:payload-type id='97' "
         "name='iLBC' clockrate='8000' ptime='20' maxptime='40'><rtp:parameter name='mode' value='20'/>"
         "<rtp:parameter name='bitrate' value='15200'/></rtp:payload-type><rtp:payload-type id='103' name='L16' "
         "channels='2' clockrate='16000' ptime='20' maxptime='40'/></rtp:description>"},
        {"telephone events", "m=audio 5004 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n",
         "<rtp:description xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='audio'><rtp:payload-type id='0' "
         "name='PCMU' clockrate='8000'/><rtp:payload-type id='101' name='telephone-event' clockrate='8000'>"
         "<rtp:parameter name='events' value='0-15'/></rtp:payload-type></rtp:description>"},
        {"every video payload gets the picture size, replacing the SDP's",
         "m=video 5004 RTP/AVP 96 97\na=rtpmap:96 VP8/90000\na=rtpmap:97 H264/90000\n"
         "a=fmtp:97 profile-level-id=42e01f; width=1280\n",
         "<rtp:description xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='video'><rtp:payload-type id='96' "
         "name='VP8' clockrate='90000'><rtp:parameter name='width' value='640'/><rtp:parameter name='height' "
         "value='400'/><rtp:parameter name='framerate' value='30'/></rtp:payload-type><rtp:payload-type id='97' "
         "name='H264' clockrate='90000'><rtp:parameter name='profile-level-id' value='42e01f'/><rtp:parameter "
         "name='width' value='640'/><rtp:parameter name='height' value='400'/><rtp:parameter name='framerate' "
         "value='30'/></rtp:payload-type></rtp:description>"},
        {"a picture size in another case is replaced where it stands",
         "m=video 5004 RTP/AVP 97\na=rtpmap:97 H264/90000\na=fmtp:97 a=1; WIDTH=1280; b=2\n",
         "<rtp:description xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='video'><rtp:payload-type id='97' "
         "name='H264' clockrate='90000'><rtp:parameter name='a' value='1'/><rtp:parameter name='WIDTH' "
         "value='640'/><rtp:parameter name='b' value='2'/><rtp:parameter name='height' value='400'/>"
         "<rtp:parameter name='framerate' value='30'/></rtp:payload-type></rtp:description>"},
        {"format parameters named as attributes in any case become attributes, the others keep their order",
         "m=audio 5004 RTP/AVP 99\na=rtpmap:99 codec/8000\na=fmtp:99 x=1; MAXPTIME=50; y=2\n",
         "<rtp:description xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='audio'><rtp:payload-type id='99' "
         "name='codec' clockrate='8000' maxptime='50'><rtp:parameter name='x' value='1'/><rtp:parameter "
         "name='y' value='2'/></rtp:payload-type></rtp:description>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const tree jingle = written(row.media);
        ASSERT_EQ(jingle.children.size(), 1);
        // The first child of the only content is the description; the transport after it is left
        // to other tests.
        EXPECT_TREE(xmlOf(row.description), jingle.children[0].children[0]);
    }
}

// With the role "initiator", sendonly is written as senders 'initiator' and recvonly as
// 'responder'. An unset direction writes no attribute, which keeps it apart from sendrecv, and it
// comes back unset.
TEST(JingleContents, SendersAndDirections)
{
    const struct
    {
        const char* direction;
        const char* senders;
    } rows[] = {{"sendrecv", "both"},
                {"sendonly", "initiator"},
                {"recvonly", "responder"},
                {"inactive", "none"},
                {"", nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.direction);
        // An empty direction adds no line at all, so the parsed section has its direction unset.
        const std::string line = *row.direction ? std::string("a=") + row.direction + "\n" : "";
        const tree jingle = written("m=audio 5004 RTP/AVP 0\nc=IN IP4 10.0.0.1\n" + line);
        ASSERT_EQ(jingle.children.size(), 1);
        const tree& content = jingle.children[0];
        if (row.senders) {
            EXPECT_EQ(str(content.attributes.get("senders").value), row.senders);
        } else {
            // find_index gives the size of the list when the name is absent, so equality means
            // that there is no senders attribute.
            EXPECT_EQ(content.attributes.find_index("senders"), content.attributes.size());
        }
        session_description back;
        ASSERT_TRUE(Jx::readSessionDescription(back, jingle));
        // The last row relies on direction_name giving an empty text for an unset direction.
        EXPECT_EQ(str(qor::sdp::direction_name(back.media[0]->attributes.direction)), row.direction);
    }
    // Compared exactly.
    session_description back;
    ASSERT_TRUE(Jx::readSessionDescription(
        back, xmlOf(jingleXml("<jin:content creator='initiator' name='a' senders='Both'><rtp:description "
                              "media='audio'><rtp:payload-type id='0'/></rtp:description>" +
                              rawTransportXml("10.0.0.1", "1", "2") + "</jin:content>"))));
    // 'Both' is not recognised, yet the read succeeds. The direction stays unset and does not fall
    // back to sendrecv.
    EXPECT_EQ(back.media[0]->attributes.direction, qor::sdp::direction_kind::none);

    // An existing description is replaced in place; senders go when the direction is unset.
    tree content = xmlOf("<jin:content creator='initiator' name='audio' senders='both'><jin:other/><rtp:description "
                         "media='video'/><transport/></jin:content>");
    const session_description sdp = sdpOf(std::string(sessionHead) + "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 1 RTP/AVP 0\n");
    // writeContent also has to work on a content that is already filled. The description changes
    // from video to audio where it stands, the unprefixed transport gives way to a raw UDP one,
    // and jin:other keeps its place in front. Creator and name stay, as the call supplies neither.
    Jx::writeContent(content, sdp, *sdp.media[0], false, 0);
    EXPECT_TREE(xmlOf("<jin:content creator='initiator' name='audio'><jin:other/><rtp:description "
                      "xmlns:rtp='urn:xmpp:jingle:apps:rtp:1' media='audio'><rtp:payload-type id='0' name='PCMU' "
                      "clockrate='8000'/></rtp:description>" +
                      rawTransportXml("10.0.0.1", "1", "2") + "</jin:content>"),
                content);
}

// The payload formats of a section as "format encoding [fmtp]" items, and the packet times.
std::string formats(const media_description& m)
{
    std::string out;
    for (const qor::string& f : m.line.formats) {
        out += str(f);
        // payload_encoding also answers for a static format with no rtpmap of its own: format 0
        // alone gives "PCMU/8000".
        out += " " + str(qor::sdp::payload_encoding(f, m));
        // find_entry gives null for a format without an fmtp line. The brackets are then left out,
        // so a missing line and an empty one look different.
        if (const auto* fmtp = m.attributes.fmtp.find_entry(f))
            out += " [" + str(fmtp->value) + "]";
        out += "; ";
    }
    // The items before this end in "; ", so ptime needs no separator, while maxptime brings its
    // own leading space.
    if (!m.attributes.ptime.empty())
        out += "ptime " + str(m.attributes.ptime);
    if (!m.attributes.maxptime.empty())
        out += " maxptime " + str(m.attributes.maxptime);
    return out;
}

// A received jingle of one content with the description's payload types and a usable transport.
std::string receivedJingle(const std::string& media, const std::string& payloadTypes,
                           const std::string& encryption = "")
{
    // The raw UDP transport puts the section at port 4000, which the expected texts repeat. The
    // encryption element goes inside the description, after the payload types.
    return jingleXml("<jin:content creator='initiator' name='a'><rtp:description media='" + media + "'>" +
                     payloadTypes + encryption + "</rtp:description>" + rawTransportXml("10.0.0.1", "4000", "4001") +
                     "</jin:content>");
}

// Checks how gaps in a received payload type are filled. Id 0 alone becomes PCMU/8000, but under a
// name that is not the static one only that name counts, with a default rate. Case is ignored in
// that test: 'dvi4' on id 6 keeps the static 16000. A name with no listed rate gets 8000 for
// audio, and the VP8 row gets 90000.
TEST(JingleContents, PayloadTypesRead)
{
    struct Row
    {
        const char* name;
        const char* media;
        std::string payloadTypes;
        std::string formats;
    };
    // A missing iLBC mode is derived from the bitrate if there is one, else from the packet time:
    // bitrate 13300 gives mode 30 even beside ptime 20, and ptime 40 alone gives mode 20. A
    // repeated parameter keeps its first spelling and takes the last value, so annexb=no followed
    // by AnnexB=yes reads annexb=yes. Id 99 without a name cannot be resolved and is dropped, as
    // is a name without an id.
    const Row rows[] = {
        {"a static id alone", "audio", "<rtp:payload-type id='0'/>", "0 PCMU/8000; "},
        {"a static id under another name drops the static values", "audio", "<rtp:payload-type id='0' name='G722'/>",
         "0 G722/8000; "},
        {"a static id under its name in other case keeps them", "audio", "<rtp:payload-type id='6' name='dvi4'/>",
         "6 dvi4/16000; "},
        {"an unlisted name without clock rate: 8000 for audio", "audio", "<rtp:payload-type id='99' name='FOO'/>",
         "99 FOO/8000; "},
        {"the default rates by name", "audio",
         "<rtp:payload-type id='99' name='AMR-WB'/><rtp:payload-type id='98' name='opus' clockrate='48000' "
         "channels='2'/>",
         "99 AMR-WB/16000; 98 opus/48000/2; "},
        {"video at 90000", "video", "<rtp:payload-type id='96' name='VP8'/>", "96 VP8/90000; "},
        {"iLBC: ptime 40 gives mode 20", "audio", "<rtp:payload-type id='97' name='iLBC' ptime='40'/>",
         "97 iLBC/8000 [mode=20]; ptime 40"},
        {"iLBC: bitrate 15200 gives mode 20", "audio",
         "<rtp:payload-type id='97' name='iLBC'><rtp:parameter name='bitrate' value='15200'/></rtp:payload-type>",
         "97 iLBC/8000 [bitrate=15200; mode=20]; "},
        {"iLBC: bitrate 13300 gives mode 30 over the packet time", "audio",
         "<rtp:payload-type id='97' name='ilbc' ptime='20'><rtp:parameter name='bitrate' value='13300'/>"
         "</rtp:payload-type>",
         "97 ilbc/8000 [bitrate=13300; mode=30]; ptime 20"},
        {"iLBC: a mode of its own stays", "audio",
         "<rtp:payload-type id='97' name='iLBC' ptime='20'><rtp:parameter name='MODE' value='30'/></rtp:payload-type>",
         "97 iLBC/8000 [MODE=30]; ptime 20"},
        {"parameters by name ignoring case, in order", "audio",
         "<rtp:payload-type id='101' name='telephone-event' clockrate='8000'><rtp:parameter name='events' "
         "value='0-15'/></rtp:payload-type><rtp:payload-type id='18' name='G729'><rtp:parameter name='annexb' "
         "value='no'/><rtp:parameter name='AnnexB' value='yes'/></rtp:payload-type>",
         "101 telephone-event/8000 [0-15]; 18 G729/8000 [annexb=yes]; "},
        {"without id or name nothing", "audio",
         "<rtp:payload-type name='PCMU'/><rtp:payload-type id='99'/><rtp:payload-type id='8'/>", "8 PCMA/8000; "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_description back;
        ASSERT_TRUE(Jx::readSessionDescription(back, xmlOf(receivedJingle(row.media, row.payloadTypes))));
        ASSERT_EQ(back.media.size(), 1);
        EXPECT_EQ(formats(*back.media[0]), row.formats);
    }
    // Under "application" an unlisted name has no clock rate: no format, so no section.
    session_description untouched = sdpOf(std::string(sessionHead) + "t=0 0\n");
    // The only content yields nothing, so the read as a whole returns false.
    EXPECT_FALSE(Jx::readSessionDescription(
        untouched, xmlOf(receivedJingle("application", "<rtp:payload-type id='99' name='FOO'/>"))));
    // The origin is still the one from sessionHead. A successful read replaces it with a loopback
    // address, so this shows that the failed one did not write to its target.
    EXPECT_EQ(str(untouched.origin.address), "10.0.0.1");
}

// Encryption counts as optional when 'required' is absent, 0 or FALSE. Other values, even 'no' and
// an empty one, leave only the secure section, so an unclear value does not lead to an offer of
// plain audio.
TEST(JingleContents, EncryptionRead)
{
    const std::string pcmu = "<rtp:payload-type id='0'/>";
    struct Row
    {
        const char* name;
        std::string encryption;
        std::string sections;
    };
    // A std::string copy is needed because + cannot join two character arrays.
    const std::string crypto = cryptoXml;
    // Where one crypto element has key parameters that do not parse, that line is dropped and the
    // second still counts, hence crypto 1 and not 2. An empty session-params does not cost the
    // line.
    const Row rows[] = {
        {"no encryption", "", "audio RTP/AVP 4000 crypto 0\n"},
        {"required true", "<rtp:encryption required='true'>" + crypto + "</rtp:encryption>",
         "audio RTP/SAVP 4000 crypto 1\n"},
        {"required 1", "<rtp:encryption required='1'>" + crypto + "</rtp:encryption>",
         "audio RTP/SAVP 4000 crypto 1\n"},
        {"required FALSE", "<rtp:encryption required='FALSE'>" + crypto + "</rtp:encryption>",
         "audio RTP/AVP 4000 crypto 0\naudio RTP/SAVP 4000 crypto 1\n"},
        {"required 0", "<rtp:encryption required='0'>" + crypto + "</rtp:encryption>",
         "audio RTP/AVP 4000 crypto 0\naudio RTP/SAVP 4000 crypto 1\n"},
        {"required no", "<rtp:encryption required='no'>" + crypto + "</rtp:encryption>",
         "audio RTP/SAVP 4000 crypto 1\n"},
        {"required empty", "<rtp:encryption required=''>" + crypto + "</rtp:encryption>",
         "audio RTP/SAVP 4000 crypto 1\n"},
        {"no attribute", "<rtp:encryption>" + crypto + "</rtp:encryption>",
         "audio RTP/AVP 4000 crypto 0\naudio RTP/SAVP 4000 crypto 1\n"},
        {"lines that do not parse still give the secure section",
         "<rtp:encryption required='true'><rtp:crypto tag='1' crypto-suite='X' key-params='nonsense'/>"
         "<rtp:crypto tag='2' crypto-suite='AES_CM_128_HMAC_SHA1_32' key-params='inline:QUJDRA=='/></rtp:encryption>",
         "audio RTP/SAVP 4000 crypto 1\n"},
        {"a session-params attribute that is present but empty",
         "<rtp:encryption required='true'><rtp:crypto tag='1' "
         "crypto-suite='X' key-params='inline:QUJD' "
         "session-params=''/></rtp:encryption>",
         "audio RTP/SAVP 4000 crypto 1\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_description back;
        ASSERT_TRUE(Jx::readSessionDescription(back, xmlOf(receivedJingle("audio", pcmu, row.encryption))));
        EXPECT_EQ(sections(back), row.sections);
    }
    session_description back;
    ASSERT_TRUE(Jx::readSessionDescription(
        back, xmlOf(receivedJingle("audio", pcmu, "<rtp:encryption>" + crypto + "</rtp:encryption>"))));
    // The plain section is read first, so the secure one with the crypto line is at index 1.
    const qor::sdp::crypto& line = *back.media[1]->attributes.crypto[0];
    qor::string keys;
    line.append_key_params(keys);
    qor::string params;
    line.append_session_params(params);
    // append_session_params begins its text with a space, so keys and parameters are joined here
    // without a separator and still give "1:32 KDR=1".
    EXPECT_EQ(str(line.tag) + " " + str(line.suite) + " " + str(keys) + str(params),
              "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32 KDR=1 "
              "UNENCRYPTED_SRTCP");
}

TEST(JingleContents, SessionDescriptionReadOrLeftAlone)
{
    session_description back;
    ASSERT_TRUE(Jx::readSessionDescription(back, xmlOf(receivedJingle("audio", "<rtp:payload-type id='0'/>"))));
    // The whole output is fixed, line order and CRLF included, with the sid as the origin's user
    // name. RTCP at 4001 shares the media address, so a=rtcp holds only the port. The content has
    // no senders attribute, so there is no direction line.
    EXPECT_EQ(str(back.to_string()),
              "v=0\r\no=- sid1 1 IN IP4 127.0.0.1\r\ns=Jingle Call\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"
              "c=IN IP4 10.0.0.1\r\na=rtcp:4001\r\na=rtpmap:0 PCMU/8000\r\n");

    const std::string sdp = std::string(sessionHead) + "t=0 0\nm=audio 1 RTP/AVP 0\n";
    const std::string noTransport = "<rtp:description media='audio'><rtp:payload-type id='0'/></rtp:description>";
    // Six jingles that yield no section: an unprefixed transport, ICE-UDP without candidates, a
    // description without its media attribute, a wrong element around the parts, a content without
    // a description, and no content at all.
    const std::string unusable[] = {
        jingleXml("<jin:content creator='initiator' name='a'>" + noTransport + "<transport/></jin:content>"),
        jingleXml("<jin:content creator='initiator' name='a'>" + noTransport +
                  "<iudp:transport ufrag='a' pwd='b'/></jin:content>"),
        jingleXml("<jin:content creator='initiator' name='a'><rtp:description><rtp:payload-type id='0'/>"
                  "</rtp:description>" +
                  rawTransportXml("10.0.0.1", "1", "2") + "</jin:content>"),
        jingleXml("<jin:other><rtp:description media='audio'><rtp:payload-type id='0'/></rtp:description>" +
                  rawTransportXml("10.0.0.1", "1", "2") + "</jin:other>"),
        jingleXml("<jin:content creator='initiator' name='a'>" + rawTransportXml("10.0.0.1", "1", "2") +
                  "</jin:content>"),
        jingleXml(""),
    };
    for (const std::string& jingle : unusable) {
        SCOPED_TRACE(jingle);
        // The target starts from a complete description so that a partial overwrite would show. It
        // is then compared with a second parse of the same text.
        session_description target = sdpOf(sdp);
        EXPECT_FALSE(Jx::readSessionDescription(target, xmlOf(jingle)));
        EXPECT_TRUE(target == sdpOf(sdp));
    }

    // A p2p reader that fails leaves its candidates for the raw-UDP reader that succeeds.
    ASSERT_TRUE(Jx::readSessionDescription(
        back, xmlOf(jingleXml("<jin:content creator='initiator' name='a'>" + noTransport + "<p2p:transport>" +
                              p2pCandidate("rtcp", "local", "10.0.0.5", "5001") + "</p2p:transport>" +
                              rawTransportXml("10.0.0.1", "4000", "4001") + "</jin:content>"))));
    // Port 4000 comes from the raw UDP transport. The p2p one offers only RTCP at 5001, which
    // cannot serve as the default, so its reader fails and the next transport is tried.
    EXPECT_EQ(str(back.media[0]->line.port), "4000");
    ASSERT_EQ(back.media[0]->attributes.legacy_candidates.size(), 1);
    // The p2p name 'rtcp' is stored as component 2, the reverse of what the writer does.
    EXPECT_EQ(str(back.media[0]->attributes.legacy_candidates[0].component), "2");
}

// Sections are compared field by field and not as whole descriptions, because the trip changes
// some things by rule: video gains a picture size, and port, connection and RTCP may be restated
// by the transport.
TEST(JingleContents, RoundTripsThroughContents)
{
    const std::string ice = "a=ice-ufrag:Fr4g\na=ice-pwd:secretpassword12\n"
                            "a=candidate:1 1 UDP 2130706431 10.0.0.1 5004 typ host\n"
                            "a=candidate:1 2 UDP 2130706430 10.0.0.1 5005 typ host\n"
                            "a=candidate:2 1 UDP 1694498815 192.0.2.3 45664 typ srflx raddr 10.0.0.1 rport 5004\n";
    // The plain and secure sections of the second offer agree in port, RTCP port, formats and
    // direction, since one content has to hold both. The other two offers bring ICE candidates,
    // the last with a raw UDP video section beside them.
    const std::string offers[] = {
        "c=IN IP4 192.0.2.3\nt=0 0\nm=audio 45664 RTP/AVP 0 8 9 101\na=rtpmap:101 telephone-event/8000\n"
        "a=fmtp:101 0-16\na=ptime:20\na=sendrecv\n" +
            ice,
        "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 96 0\na=rtpmap:96 opus/48000/2\na=fmtp:96 useinbandfec=1\n"
        "a=rtcp:5010\na=recvonly\nm=audio 5004 RTP/SAVP 96 0\na=rtpmap:96 opus/48000/2\na=fmtp:96 useinbandfec=1\n"
        "a=rtcp:5010\na=recvonly\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|2^20|1:4 KDR=2\n",
        "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/SAVP 18\na=fmtp:18 annexb=no\na=inactive\n"
        "a=crypto:7 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n" +
            ice + "m=video 6000 RTP/AVP 97\na=rtpmap:97 H264/90000\na=sendonly\n",
    };
    for (const std::string& text : offers) {
        SCOPED_TRACE(text);
        const session_description offer = sdpOf(sessionHead + text);
        qor::auto_ptr<tree> jingle = Jx::newJingle("r1", "session-initiate");
        Jx::writeContents(*jingle, offer, "initiator", nullptr, 0);
        session_description back;
        ASSERT_TRUE(Jx::readSessionDescription(back, *jingle));
        // Asserted before the loop, which indexes both lists with the same position.
        ASSERT_EQ(back.media.size(), offer.media.size()) << pretty(*jingle);
        for (int32_t i = 0; i < offer.media.size(); ++i) {
            const media_description& a = *offer.media[i];
            const media_description& b = *back.media[i];
            EXPECT_EQ(str(b.line.media) + " " + str(b.line.proto), str(a.line.media) + " " + str(a.line.proto));
            // Video gains the picture size.
            std::string wanted = formats(a);
            // The offer has no fmtp line for H264, and the writer adds the picture size, so the
            // text read back cannot equal formats(a).
            if (a.line.media == view("video"))
                wanted = "97 H264/90000 [width=640; height=400; framerate=30]; ";
            EXPECT_EQ(formats(b), wanted);
            EXPECT_EQ(b.attributes.direction, a.attributes.direction);
            ASSERT_EQ(b.attributes.crypto.size(), a.attributes.crypto.size());
            for (int32_t k = 0; k < a.attributes.crypto.size(); ++k) {
                qor::string x;
                qor::string y;
                // append_key_params returns the string it appended to, which allows the chain.
                // Key, tag and session parameters end up in one text, so a single comparison
                // covers them.
                a.attributes.crypto[k]->append_key_params(x).append(" ").append(a.attributes.crypto[k]->tag);
                b.attributes.crypto[k]->append_key_params(y).append(" ").append(b.attributes.crypto[k]->tag);
                a.attributes.crypto[k]->append_session_params(x);
                b.attributes.crypto[k]->append_session_params(y);
                EXPECT_EQ(str(y), str(x));
            }
            EXPECT_EQ(str(b.attributes.ice.ufrag) + "/" + str(b.attributes.ice.pwd),
                      str(a.attributes.ice.ufrag) + "/" + str(a.attributes.ice.pwd));
            ASSERT_EQ(b.attributes.ice.candidates.size(), a.attributes.ice.candidates.size());
            for (int32_t k = 0; k < a.attributes.ice.candidates.size(); ++k)
                EXPECT_TRUE(b.attributes.ice.candidates[k] == a.attributes.ice.candidates[k]) << k;
            // The reader puts the connection on the section even where the offer had it at session
            // level, so the wanted one is looked up in either place.
            const qor::sdp::connection& c = a.connections.empty() ? *offer.connection : *a.connections[0];
            // With ICE the reader takes port and connection from the default candidate: the third
            // offer's audio leaves with port 5004 and returns with the srflx candidate's 45664.
            // They are therefore compared only where there are no candidates.
            if (a.attributes.ice.candidates.empty()) {
                EXPECT_EQ(str(b.line.port), str(a.line.port));
                ASSERT_EQ(b.connections.size(), 1);
                EXPECT_TRUE(*b.connections[0] == c);
            }
            // Raw UDP fills in an RTCP port the offer did not state, such as 6001 for the video at
            // 6000, so it is compared only where the offer had one.
            if (!a.attributes.rtcp.port.empty()) {
                EXPECT_EQ(str(b.attributes.rtcp.port), str(a.attributes.rtcp.port));
            }
        }
    }
}

TEST(JingleContents, NewJingleAndSessionIds)
{
    EXPECT_TREE(xmlOf("<jin:jingle xmlns:jin='urn:xmpp:jingle:1' action='transport-info' sid='abc'/>"),
                *Jx::newJingle("abc", "transport-info"));
    // Twelve characters of the alphabet, from the strong source: no repeats, and every character appears.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::set<std::string> seen;
    std::set<char> used;
    // The thread's shared uniform generator, whose state follows from a 32-bit seed, is never drawn from.
    const qor::random::uniform::generator_ref uniform;
    // The generator's two lag positions are noted here and compared after the loop. They move when
    // a number is drawn, so equal values show that newSessionId left this generator alone.
    const int32_t lags[] = {uniform.get().lag_short(), uniform.get().lag_long()};
    // 2000 ids of 12 characters make 24000 draws from 62 symbols, about 387 for each, so a symbol
    // missing by chance is practically ruled out. So is a repeated id, with 62 to the 12th, about
    // 3.2e21, to choose from.
    for (int i = 0; i < 2000; ++i) {
        const std::string sid = str(Xmpp::Jingle::newSessionId());
        ASSERT_EQ(sid.size(), 12u);
        for (char c : sid) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << sid;
            used.insert(c);
        }
        seen.insert(sid);
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(used.size(), alphabet.size());
    EXPECT_EQ(uniform.get().lag_short(), lags[0]);
    EXPECT_EQ(uniform.get().lag_long(), lags[1]);
}

// ---- merging and completeness

TEST(JingleMerging, TransportsMergeIntoTheStoredContent)
{
    // A null generation leaves the attribute out, which the merge treats differently from one it
    // cannot read.
    const auto cand = [](const char* id, const char* generation, const char* port = "1") {
        std::string g = generation ? std::string(" generation='") + generation + "'" : "";
        return std::string("<iudp:candidate id='") + id + "' component='1' port='" + port + "'" + g + "/>";
    };
    // The ours text must become merged once received is merged into it. An existing ICE-UDP
    // transport keeps its credentials, while a new one takes the received ones and gets the marker
    // 'true' if none came. An id sent twice ends with its last values, so ports 9 and then 10
    // leave 10.
    struct Row
    {
        const char* name;
        std::string ours;
        std::string received;
        std::string merged;
    };
    const std::string content = "<jin:content creator='initiator' name='a'>";
    const std::string end = "</jin:content>";
    // Ours start with the marker at 'true', so a row shows whether the merge kept it or took over
    // a received 'false'.
    const std::string iceOpen = "<iudp:transport ufrag='u1' pwd='p1' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
                                "tessaron:expect-more-candidates='true'>";
    // Candidates of a generation below the highest are removed: one of generation 1 clears both of
    // generation 0. Beside a valid 0, the generations 'x' and 99999999999, too large for 32 bits,
    // are unreadable and their candidates go, while a candidate with no generation stays. If no
    // generation is valid, nothing is removed.
    const Row rows[] = {
        {"generation 1 removes generation 0",
         content + iceOpen + cand("a", "0") + cand("b", "0") + "</iudp:transport>" + end,
         content + "<iudp:transport ufrag='u1' pwd='p1'>" + cand("c", "1") + "</iudp:transport>" + end,
         content + iceOpen + cand("c", "1") + "</iudp:transport>" + end},
        {"a generation that is no number goes, none stays",
         content + iceOpen + cand("a", "x") + cand("b", nullptr) + cand("d", "99999999999") + "</iudp:transport>" + end,
         content + "<iudp:transport>" + cand("c", "0") + "</iudp:transport>" + end,
         content + iceOpen + cand("b", nullptr) + cand("c", "0") + "</iudp:transport>" + end},
        {"no valid generation drops nothing", content + iceOpen + cand("a", "x") + "</iudp:transport>" + end,
         content + "<iudp:transport>" + cand("b", "") + "</iudp:transport>" + end,
         content + iceOpen + cand("a", "x") + cand("b", "") + "</iudp:transport>" + end},
        {"the same id replaces in place; a new ufrag leaves ours",
         content + iceOpen + cand("a", "0") + cand("b", "0") + "</iudp:transport>" + end,
         content + "<iudp:transport ufrag='u2' pwd='p2' tessaron:expect-more-candidates='false'>" +
             cand("a", "0", "9") + cand("a", "0", "10") +
             "<iudp:remote-candidate component='1' ip='1.2.3.4' port='5'/></iudp:transport>" + end,
         content +
             "<iudp:transport ufrag='u1' pwd='p1' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
             "tessaron:expect-more-candidates='false'>" +
             cand("a", "0", "10") + cand("b", "0") +
             "<iudp:remote-candidate component='1' ip='1.2.3.4' port='5'/></iudp:transport>" + end},
        {"a content without ICE-UDP removes ours; a new transport takes the received attributes",
         content + iceOpen + cand("a", "0") + "</iudp:transport>" + end,
         content +
             "<rudp:transport xmlns:rudp='r'><rudp:candidate id='1' component='1' ip='1.1.1.1' port='2'/>"
             "</rudp:transport>" +
             end,
         content +
             "<rudp:transport xmlns:rudp='r'><rudp:candidate id='1' component='1' ip='1.1.1.1' port='2'/>"
             "</rudp:transport>" +
             end},
        {"a new ICE-UDP transport", content + end,
         content + "<iudp:transport ufrag='u' pwd='p'>" + cand("a", "0") + "</iudp:transport>" + end,
         content +
             "<iudp:transport ufrag='u' pwd='p' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
             "tessaron:expect-more-candidates='true'>" +
             cand("a", "0") + "</iudp:transport>" + end},
        {"p2p: UDP only, keyed by name, type, network and the protocol in any case",
         content + "<p2p:transport>" + p2pCandidate("rtp", "local", "10.0.0.1", "1") + "</p2p:transport>" + end,
         content + "<p2p:transport tessaron:expect-more-candidates='FALSE'>" +
             p2pCandidate("rtp", "local", "10.0.0.1", "2", "UDP") + p2pCandidate("rtp", "stun", "10.0.0.1", "3") +
             p2pCandidate("rtp", "relay", "10.0.0.1", "4", "tcp") + "</p2p:transport>" + end,
         content + "<p2p:transport xmlns:tessaron='urn:tessaron:xmpp:ice:1' tessaron:expect-more-candidates='FALSE'>" +
             p2pCandidate("rtp", "local", "10.0.0.1", "2", "UDP") + p2pCandidate("rtp", "stun", "10.0.0.1", "3") +
             "</p2p:transport>" + end},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tree ours = xmlOf(row.ours);
        // The merge changes its first argument in place. The received tree is a temporary that is
        // gone before the comparison, so ours must own what it took over.
        Jx::mergeTransports(ours, xmlOf(row.received));
        EXPECT_TREE(xmlOf(row.merged), ours);
    }
}

// Around the count from which the merge indexes ours, a received id still replaces the first of ours with
// that id in place, and a new id is appended once and matched by the later ones.
TEST(JingleMerging, CandidatesMatchWhateverTheirCount)
{
    const auto cand = [](const std::string& id, const std::string& port) {
        return "<iudp:candidate id='" + id + "' component='1' port='" + port + "' generation='0'/>";
    };
    const std::string content = "<jin:content creator='initiator' name='a'>";
    const std::string iceOpen = "<iudp:transport ufrag='u1' pwd='p1' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
                                "tessaron:expect-more-candidates='true'>";
    const std::string end = "</iudp:transport></jin:content>";
    // The values 15, 16 and 17 probe the change in how the merge matches ids. 0 and 1 cover an
    // empty and a single-entry list, and 40 a longer one.
    for (const int stored : {0, 1, 15, 16, 17, 40}) {
        SCOPED_TRACE(stored);
        // A plain vector searched from the front gives the reference result. Its order is the
        // document order that the merge has to keep.
        std::vector<std::pair<std::string, std::string>> model;
        // Overwrites the port of the first entry with this id, or appends a new entry. Stored and
        // received candidates go through the same rule.
        const auto take = [&](const std::string& id, const std::string& port) {
            for (auto& entry : model)
                if (entry.first == id) {
                    entry.second = port;
                    return;
                }
            model.emplace_back(id, port);
        };
        std::string ours = content + iceOpen;
        for (int i = 0; i < stored; ++i) {
            ours += cand("s" + std::to_string(i), "1");
            take("s" + std::to_string(i), "1");
        }
        std::vector<std::pair<std::string, std::string>> sent;
        // The odd-numbered stored ids are sent with port 2, which spreads replacements over the
        // stored list.
        for (int i = 1; i < stored; i += 2)
            sent.emplace_back("s" + std::to_string(i), "2");
        // Twenty new ids follow. Seven of them, n0, n3 and so on up to n18, then come again with
        // port 4, so a candidate appended moments earlier has to be found within the same merge.
        for (int j = 0; j < 20; ++j)
            sent.emplace_back("n" + std::to_string(j), "3");
        for (int j = 0; j < 20; j += 3)
            sent.emplace_back("n" + std::to_string(j), "4");
        // s0 was not among the odd ids and comes last, so the first stored place must still be
        // found after the appends. With 17 stored that makes 8 + 20 + 7 + 1 = 36 candidates sent
        // and 37 in the result.
        if (stored > 0)
            sent.emplace_back("s0", "5");
        std::string received = content + "<iudp:transport>";
        for (const auto& [id, port] : sent) {
            received += cand(id, port);
            take(id, port);
        }
        std::string merged = content + iceOpen;
        for (const auto& [id, port] : model)
            merged += cand(id, port);
        tree target = xmlOf(ours + end);
        Jx::mergeTransports(target, xmlOf(received + end));
        EXPECT_TREE(xmlOf(merged + end), target);
    }
}

// A jingle is complete when each of its contents is, so one without contents is complete. A marker
// of 0 or false, in any case, settles a content. Without it p2p is judged by its candidates, while
// ICE-UDP counts as incomplete unless raw UDP stands beside it.
TEST(JingleMerging, Completeness)
{
    const auto jingle = [](const std::string& contents) { return xmlOf("<jin:jingle>" + contents + "</jin:jingle>"); };
    const auto p2p = [](const std::string& attributes, const std::string& candidates) {
        return "<jin:content><p2p:transport " + attributes + ">" + candidates + "</p2p:transport></jin:content>";
    };
    // Two of the three kinds a p2p content needs: local, stun and relay. For audio the third may
    // come under the other name, so a relay for rtcp completes it, but only over UDP.
    const std::string rtpLocalStun = p2pCandidate("rtp", "local", "a", "1") + p2pCandidate("rtp", "stun", "a", "1");
    // Five of the six video candidates. Unlike audio, video needs the three kinds under both
    // names, and here only the relay of video_rtcp is lacking, so a row can complete the set by
    // adding it.
    const std::string video =
        p2pCandidate("video_rtp", "local", "a", "1") + p2pCandidate("video_rtp", "stun", "a", "1") +
        p2pCandidate("video_rtp", "relay", "a", "1") + p2pCandidate("video_rtcp", "local", "a", "1") +
        p2pCandidate("video_rtcp", "stun", "a", "1");
    const struct
    {
        const char* name;
        std::string jingle;
        bool complete;
    } rows[] = {
        {"p2p FALSE whatever the candidates", p2p("tessaron:expect-more-candidates='FALSE'", ""), true},
        {"p2p 0", p2p("tessaron:expect-more-candidates='0'", ""), true},
        {"p2p true without candidates", p2p("tessaron:expect-more-candidates='true'", ""), false},
        {"rtp local and stun, rtcp relay", p2p("", rtpLocalStun + p2pCandidate("rtcp", "relay", "a", "1")), true},
        {"the relay over TCP does not count", p2p("", rtpLocalStun + p2pCandidate("rtcp", "relay", "a", "1", "tcp")),
         false},
        {"video needs all three under both names", p2p("", video), false},
        {"video complete", p2p("", video + p2pCandidate("video_rtcp", "relay", "a", "1")), true},
        {"video and audio kinds do not mix",
         p2p("", p2pCandidate("video_rtp", "local", "a", "1") + p2pCandidate("video_rtp", "stun", "a", "1") +
                     p2pCandidate("rtp", "relay", "a", "1")),
         false},
        {"ICE-UDP without the attribute", "<jin:content><iudp:transport/></jin:content>", false},
        {"ICE-UDP with 0", "<jin:content><iudp:transport tessaron:expect-more-candidates='0'/></jin:content>", true},
        {"ICE-UDP with False", "<jin:content><iudp:transport tessaron:expect-more-candidates='False'/></jin:content>",
         true},
        {"ICE-UDP beside raw UDP", "<jin:content><iudp:transport/><rudp:transport/></jin:content>", true},
        {"every content counts",
         "<jin:content><rudp:transport/></jin:content><jin:content><iudp:transport/></jin:content>", false},
        {"no contents", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Jx::candidatesComplete(jingle(row.jingle)), row.complete);
    }
}

TEST(JingleMerging, WithholdingAndComparingTransports)
{
    // With ICE-UDP alone there is nothing to withhold: the call returns false and the tree is
    // unchanged, candidates included.
    tree none = xmlOf("<jin:jingle><jin:content><iudp:transport ufrag='a'><iudp:candidate id='1'/></iudp:transport>"
                      "</jin:content></jin:jingle>");
    const tree before = none;
    EXPECT_FALSE(Jx::withholdP2pCandidates(none));
    EXPECT_TREE(before, none);

    tree some =
        xmlOf(std::string("<jin:jingle><jin:content><rtp:description/><p2p:transport ") + p2pNs + ">" +
              p2pCandidate("rtp", "local", "a", "1") + "</p2p:transport></jin:content><jin:reason/></jin:jingle>");
    // Only the candidates are taken out. The transport element stays with its marker turned from
    // 'false' to 'true', and the description and the reason are untouched.
    EXPECT_TRUE(Jx::withholdP2pCandidates(some));
    EXPECT_TREE(xmlOf(std::string("<jin:jingle><jin:content><rtp:description/><p2p:transport ") +
                      "xmlns:p2p='http://www.google.com/transport/p2p' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
                      "tessaron:expect-more-candidates='true'/></jin:content><jin:reason/></jin:jingle>"),
                some);

    // Transports are compared literally, by number, by children and by attributes in their order,
    // so ufrag and pwd merely swapped count as a difference. A changed description does not.
    const struct
    {
        std::string a;
        std::string b;
        bool differ;
    } rows[] = {
        {"<iudp:transport ufrag='a'/>", "<iudp:transport ufrag='a'/>", false},
        {"<iudp:transport ufrag='a'/>", "<iudp:transport ufrag='b'/>", true},
        {"<iudp:transport ufrag='a' pwd='b'/>", "<iudp:transport pwd='b' ufrag='a'/>", true},
        {"<iudp:transport/>", "<iudp:transport/><rudp:transport/>", true},
        {"<p2p:transport><p2p:candidate/></p2p:transport>", "<p2p:transport/>", true},
        {"<rudp:transport/><rtp:description media='audio'/>", "<rudp:transport/><rtp:description media='video'/>",
         false},
        {"", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.a + " / " + row.b);
        EXPECT_EQ(Jx::transportsDiffer(xmlOf("<jin:content>" + row.a + "</jin:content>"),
                                       xmlOf("<jin:content>" + row.b + "</jin:content>")),
                  row.differ);
    }
}

// Checks results on very large input. Comparing 10000 candidates with every earlier one would take
// about fifty million id comparisons, which is where indexing in the merge pays; no time limit is
// asserted.
TEST(JingleMerging, HostileSizes)
{
    // Ten thousand candidates in one transport-info, a repeated id among them.
    std::string candidates;
    // Ids run from c0 to c9998, and i = 9999 gives c0 again, so 9999 are distinct. Candidate 5 has
    // a generation too large for 32 bits and goes, since the others have a valid 0. That leaves
    // 9998.
    for (int i = 0; i < 10000; ++i)
        candidates += "<iudp:candidate id='c" + std::to_string(i % 9999) + "' component='1' generation='" +
                      (i == 5 ? std::string("99999999999") : std::string("0")) + "' port='" + std::to_string(i) + "'/>";
    tree ours = xmlOf("<jin:content><iudp:transport/></jin:content>");
    Jx::mergeTransports(ours, xmlOf("<jin:content><iudp:transport>" + candidates + "</iudp:transport></jin:content>"));
    // The repeated id replaced its first place; the one with an oversized generation went.
    ASSERT_EQ(ours.children[0].children.size(), 9998);
    // The first child is still c0, now with the port of its second appearance.
    EXPECT_EQ(str(ours.children[0].children[0].attributes.get("port").value), "9999");
    // No marker of false or 0 was received, so even thousands of ICE-UDP candidates do not make
    // the content complete.
    EXPECT_FALSE(Jx::candidatesComplete(xmlOf("<jin:jingle>" + pretty(ours) + "</jin:jingle>")));

    // A thousand payload types and a 64 KiB key.
    std::string types;
    // The ids run past 127, the highest RTP payload type, and are kept all the same. Low ids do
    // not turn into static formats, since the X names match none of those.
    for (int i = 0; i < 1000; ++i)
        types += "<rtp:payload-type id='" + std::to_string(i) + "' name='X" + std::to_string(i) + "'/>";
    const std::string key = "inline:" + std::string(65536, 'A');
    session_description back;
    ASSERT_TRUE(Jx::readSessionDescription(
        back, xmlOf(receivedJingle("audio", types,
                                   "<rtp:encryption><rtp:crypto tag='1' crypto-suite='AES_CM_128_HMAC_SHA1_80' "
                                   "key-params='" +
                                       key + "'/></rtp:encryption>"))));
    // The encryption has no 'required' attribute, so a plain section comes first and the secure
    // one is at index 1.
    ASSERT_EQ(back.media.size(), 2);
    EXPECT_EQ(back.media[1]->line.formats.size(), 1000);
    ASSERT_EQ(back.media[1]->attributes.crypto.size(), 1);
    // Base64 packs three bytes into four characters: 65536 / 4 * 3 = 49152 bytes of key and salt.
    EXPECT_EQ(back.media[1]->attributes.crypto[0]->key_params[0].key_salt.size(), 49152);
}

// ---- standard stanzas

// A data file read as the stream reads a stanza: parsed, then normalised to the fixed prefixes.
tree standardJingle(const std::string& file)
{
    tree iq =
        xmlOf(qor::test::read_file(std::string(qor::test::repository_root()) + "/lindavo/tests/data/jingle/" + file));
    // Lookups go by fixed prefixes such as jin:, while a file may declare its namespaces in its
    // own way, so this has to run before find_path.
    iq.normalize_namespaces(Xmpp::namespacePrefixes());
    // The path asks for a content inside the jingle as well. If either is absent the pointer stays
    // null and the check below reports the stanza.
    const tree* jingle = iq.children.find_path("jin:jingle", "jin:content") ? &iq.children.get("jin:jingle") : nullptr;
    EXPECT_TRUE(jingle) << pretty(iq);
    // iq ends with this function, so a copy is returned. After a failure it is an empty tree, on
    // which the caller's read then fails too.
    return jingle ? *jingle : tree();
}

// Compares the complete SDP text, so the order of lines and attributes counts as well as the
// values.
TEST(JingleStandardStanzas, SessionInitiatesReadToTheirSdp)
{
    // The expected texts share one origin line, whose user name is the sid of the jingle that was
    // read.
    const std::string head = "v=0\r\no=- a73sjjvkla37jfea 1 IN IP4 127.0.0.1\r\ns=Jingle Call\r\nt=0 0\r\n";
    // The rtpmap lines come sorted by format as text, 0, 103, 18, 96, 97, 98, while the m= line
    // keeps the stanza's own order, 96 97 18 0 103 98.
    const std::string speex = "a=rtpmap:0 PCMU/8000\r\na=rtpmap:103 L16/16000/2\r\na=rtpmap:18 G729/8000\r\n"
                              "a=rtpmap:96 speex/16000\r\na=rtpmap:97 speex/8000\r\na=rtpmap:98 x-ISAC/8000\r\n";
    // The host candidate is at port 8998 and the srflx one at 45664. The rows expect 45664 in the
    // m= line, which ranks srflx above host as the default.
    const std::string iceLines =
        "a=ice-ufrag:8hhy\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n"
        "a=candidate:1 1 UDP 2130706431 10.0.1.1 8998 typ host\r\n"
        "a=candidate:2 1 UDP 1694498815 192.0.2.3 45664 typ srflx raddr 10.0.1.1 rport 8998\r\n";
    const struct
    {
        const char* file;
        std::string sdp;
    } rows[] = {
        {"xep0167-session-initiate.xml",
         head + "m=audio 45664 RTP/AVP 96 97 18 0 103 98\r\nc=IN IP4 192.0.2.3\r\n" + speex + iceLines},
        {"xep0167-srtp-session-initiate.xml",
         head + "m=audio 45664 RTP/SAVP 96 97 18 0 103 98\r\nc=IN IP4 192.0.2.3\r\n" + speex +
             "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32 KDR=1 "
             "UNENCRYPTED_SRTCP\r\n" +
             iceLines},
        {"xep0176-session-initiate.xml",
         head + "m=audio 45664 RTP/AVP 18\r\nc=IN IP4 192.0.2.3\r\na=rtpmap:18 G729/8000\r\n" + iceLines},
        {"xep0177-session-initiate.xml",
         head + "m=audio 13540 RTP/AVP 18\r\nc=IN IP4 10.1.1.104\r\na=rtpmap:18 G729/8000\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        session_description read;
        ASSERT_TRUE(Jx::readSessionDescription(read, standardJingle(row.file)));
        EXPECT_EQ(str(read.to_string()), row.sdp);
    }
}

// lxml's reading of our written jingle: every element in the namespace of its part, and no namespaced
// attribute but the expect-more marker, which the p2p and ICE-UDP transports carry.
constexpr char namespaceCheck[] = R"(import sys
from lxml import etree
J = 'urn:xmpp:jingle:1'
R = 'urn:xmpp:jingle:apps:rtp:1'
RAW = 'urn:xmpp:jingle:transports:raw-udp:1'
T = {'urn:xmpp:jingle:transports:ice-udp:1', RAW, 'http://www.google.com/transport/p2p'}
X = 'urn:tessaron:xmpp:ice:1'
def ns(e): return etree.QName(e).namespace
def plain(e):
    for k in e.attrib:
        if etree.QName(k).namespace: sys.exit('namespaced attribute %s' % k)
root = etree.parse(sys.argv[1]).getroot()
if root.tag != '{%s}jingle' % J: sys.exit(root.tag)
plain(root)
for content in root:
    if content.tag != '{%s}content' % J: sys.exit(content.tag)
    plain(content)
    for part in content:
        q = etree.QName(part)
        if q.localname == 'description' and q.namespace == R:
            for e in part.iter():
                if ns(e) != R: sys.exit(e.tag)
                plain(e)
        elif q.localname == 'transport' and q.namespace in T:
            for e in part.iter():
                if ns(e) != q.namespace: sys.exit(e.tag)
                if e is not part: plain(e)
            names = set(part.attrib)
            marker = '{%s}expect-more-candidates' % X
            if (marker in names) == (q.namespace == RAW): sys.exit('marker on %s' % q.namespace)
            for k in names - {marker}:
                if etree.QName(k).namespace: sys.exit(k)
        else:
            sys.exit(part.tag)
)";

// Elsewhere trees are compared by their prefixed names. Here a separate XML library resolves the
// namespaces from the written text, which is what a receiver goes by.
TEST(JingleStandardStanzas, WrittenJinglesResolveToTheStandardNamespaces)
{
    // The three descriptions lead to the three kinds of transport: raw UDP with encryption and a
    // video content, ICE-UDP with a remote candidate, and p2p.
    const std::string sdps[] = {
        "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"
        "m=audio 5004 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJDRA== KDR=1\n"
        "m=video 6000 RTP/AVP 96\na=rtpmap:96 VP8/90000\n",
        "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\na=ice-ufrag:aaaa\na=ice-pwd:bbbb\n"
        "a=candidate:7 1 UDP 2130706431 10.0.0.1 5004 typ host\na=remote-candidates:1 192.0.2.9 7000\n",
        "c=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\na=legacy-candidate:1 u p UDP 10.0.0.1 5004 local 0 1.0 0\n",
    };
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // The script is written once and run for each jingle, so a failure to write it would make the
    // runs below fail too.
    folder.write("check.py", namespaceCheck);
    int index = 0;
    for (const std::string& sdp : sdps) {
        // Withholding changes only the p2p jingle; the other two pass through it as they were. The
        // emptied p2p transport must still carry its marker, which the script demands of
        // transports other than raw UDP.
        for (bool withheld : {false, true}) {
            qor::auto_ptr<tree> jingle = Jx::newJingle("s", "session-initiate");
            Jx::writeContents(*jingle, sdpOf(sessionHead + sdp), "initiator", nullptr, 0);
            if (withheld)
                Jx::withholdP2pCandidates(*jingle);
            // As the stream writes a stanza.
            tree copy(*jingle);
            // An element without a prefix takes its namespace from the default declaration in
            // scope, so those declarations are what the script ends up checking.
            copy.strip_element_prefixes();
            const std::string xml = str(copy.to_pretty_string(2, 0, true));
            // A running number keeps the six files apart, and the failure message prints the XML
            // itself.
            const std::string file = "jingle" + std::to_string(index++) + ".xml";
            folder.write(file, xml);
            // sys.exit with a text prints it to stderr and ends the script with status 1, so 0
            // means that no check failed. A missing python3 or lxml gives a nonzero status as well
            // and fails the test. The quotes keep a temporary path with spaces in one piece.
            EXPECT_EQ(
                std::system(("/usr/bin/python3 '" + folder.path("check.py") + "' '" + folder.path(file) + "'").c_str()),
                0)
                << xml;
        }
    }
}
} // namespace
