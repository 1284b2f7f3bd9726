/*
 * Exercises the SMS-over-IMS side of the text message manager against a simulated SIP agent.
 * Inbound, a TPDU is built from hex, wrapped by rpData and delivered as a MESSAGE; the outcome is
 * read from the relay units sent back and from the texts the notification collects. Outbound, Sent
 * creates a text, running the agent lets a unit leave, acceptAll plays the SIP answer and reply
 * the relay answer that settles it. One RP-MO-DATA is outstanding at a time, so the sending tests
 * alternate these calls in that order. Timeouts are reached by advancing the agent's clock.
 */
#include "Sip_TestAgent.h"
#include "Sip_TestCall.h"
#include "qor_test_sms.h"

#include "sipua/Sip_TextMessageManager.h"
#include "sipua/Sip_TextMessageManager_UmtsSms.h"

#include "protocols/qor_protocol_sms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace sms = qor::protocol::sms;
using qor::test::sms::byte_vector;
using qor::test::sms::bytes;
using qor::test::sms::hex;
using Sip::OutgoingTextMessage;
using Sip::TextMessage;
using Sip::TextMessageManager;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using State = OutgoingTextMessage::State;
using UmtsSms = TextMessageManager::UmtsSms;
using tree = qor::xml::tree;

// The service centre's time of the fixtures: 2012-03-14 09:58:02 at UTC-7.
constexpr int64_t fixtureTime = 1331719082 * int64_t(1000000);
// Semi-octets, low digit first: 21 30 41 is 12-03-14 and 90 85 20 is 09:58:02. The last octet is
// the zone in quarter hours with a sign bit: 28 quarters west make the seven hours of UTC-7.
const char centreTime[] = "21 30 41 90 85 20 8A";
const char centreUri[] = "sip:+447785016005@ims.example.com";

// The URI and the number of the centre serve different layers: the URI is the SIP target of what
// we send, the number becomes the RP destination address. Tests compare against both, so they must
// stay in step with centreUri and the number bytes in rpData.
qor::auto_ptr<Sip::Settings> imsAccount(bool requestStatusReport = false)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::proxiedAliceSettings();
    settings->optional.allowMessage = true;
    settings->optional.interopVariant = Sip::Settings::InteropVariant::IpMultimediaSubsystem;
    settings->optional.shortMessageService.serviceCentreUri = centreUri;
    settings->optional.shortMessageService.serviceCentreNumber = "+447785016005";
    settings->optional.shortMessageService.requestStatusReport = requestStatusReport;
    return settings;
}

std::string asText(const byte_vector& b)
{
    // The length is passed explicitly because relay units contain zero octets, at which a C string
    // would end.
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

byte_vector bodyOf(const tree& message)
{
    const qor::stable_string& text = message.children.get("Body").text;
    const qor::array_const_ref<char> view = text;
    return byte_vector(view.begin(), view.end());
}

// RP-DATA from the network with reference 7, from the centre, carrying the TPDU.
byte_vector rpData(const byte_vector& tpdu, const char* destination = "00", int reference = 7)
{
    // The type octet 01 is RP-DATA in the direction network to phone; the phone's own RP-DATA has
    // type 00, which is why sentUnits looks for even types and this helper writes an odd one.
    byte_vector out = bytes("01");
    out.push_back(uint8_t(reference));
    const byte_vector centre = bytes("07 91 44 77 58 10 06 50");
    out.insert(out.end(), centre.begin(), centre.end());
    // The default "00" is a zero length octet, an absent destination, as a unit sent to a phone
    // has it. FailuresAreRefusedWithTheirCause passes a filled one to provoke a refusal.
    const byte_vector da = bytes(destination);
    out.insert(out.end(), da.begin(), da.end());
    // The length is a single octet, so a TPDU of more than 255 octets would wrap here and give a
    // malformed unit.
    out.push_back(uint8_t(tpdu.size()));
    out.insert(out.end(), tpdu.begin(), tpdu.end());
    return out;
}

// An SMS-DELIVER of one segment from the originator (semi-octet address bytes).
byte_vector deliverOf(const sms::segment& s, const char* originator = "0B 91 94 71 12 34 56 F8")
{
    byte_vector out;
    // The low two bits 00 mean SMS-DELIVER and 0x04 says that no more messages wait at the centre.
    // 0x40 announces a user data header; without it the concatenation octets would be read as
    // text.
    out.push_back(uint8_t(0x04 | (s.user_data_header_indicator ? 0x40 : 0)));
    const byte_vector address = bytes(originator);
    out.insert(out.end(), address.begin(), address.end());
    // Protocol identifier, 0 for a plain short message. It must precede the coding scheme.
    out.push_back(0);
    out.push_back(s.data_coding_scheme);
    const byte_vector time = bytes(centreTime);
    out.insert(out.end(), time.begin(), time.end());
    // This length is not user_data.size(): 7-bit text is counted in septets. A full part of 153
    // characters plus 7 septets of header and fill is 160 here, yet occupies 140 octets.
    out.push_back(uint8_t(s.user_data_length));
    out.insert(out.end(), s.user_data.begin(), s.user_data.end());
    return out;
}

// The segments of a text as a sender would make them.
std::vector<sms::segment> segmentsOf(const std::string& text, int reference)
{
    qor::array<sms::segment> segments;
    sms::encode_text(segments, qor::array_const_ref<char>(text.data(), int32_t(text.size())), reference, 0);
    return std::vector<sms::segment>(segments.begin(), segments.end());
}

// A text of three segments: 153 "A", 153 "B", then "CCC".
std::string threePartText()
{
    // A single SMS holds 160 septets. The 6 octets of a concatenation header are 48 bits and take
    // 7 septets with padding, leaving 153. The 309 characters therefore split exactly at the
    // letter changes, so a swapped or lost part shows in the text.
    return std::string(153, 'A') + std::string(153, 'B') + "CCC";
}

// What an RP-MO-DATA that we sent carries.
struct MoData
{
    // References start at -1 because 0 is a valid value on the wire; a field that was not filled
    // in cannot pass for the first reference.
    int rpReference = -1;
    std::string destination;
    int tpFirst = 0;
    int tpReference = -1;
    int typeOfNumber = -1;
    std::string digits;
    int validity = -1;
    // Stays -1 when the TPDU has no user data header, as for a text that fits one SMS.
    int concatenation = -1;
    byte_vector submit;
};

// Reads digits starting at octet `at`, low nibble first. The octets 21 43 with digits = 3 give
// "123": 1 and 2 from the first octet, 3 from the low half of the second. The caller must make
// sure that the octets exist.
std::string semiOctets(const byte_vector& b, size_t at, size_t digits)
{
    // Nibbles 10 and 11 are the star and hash keys, which DestinationNumbers relies on. A filler
    // nibble F comes out as "?", so reading one digit too many is visible in a failed comparison.
    static const char table[] = "0123456789*#ABC?";
    std::string out;
    for (size_t i = 0; i < digits; ++i) {
        const uint8_t octet = b[at + i / 2];
        out.push_back(table[i % 2 ? octet >> 4 : octet & 15]);
    }
    return out;
}

// Walks the unit by its length octets without bounds checks, so it is meant for complete
// RP-MO-DATA units of our own, as selected by sentUnits(0).
MoData moDataOf(const byte_vector& b)
{
    MoData out;
    out.rpReference = b[1];
    size_t at = 3; // type, reference, empty RP-OA
    // This length counts the type-of-number octet as well as the digit octets. For the centre's 12
    // digits it is 7: the digits start two octets further on, and (7 - 1) * 2 gives 12.
    const size_t daLength = b[at];
    out.destination = semiOctets(b, at + 2, (daLength - 1) * 2);
    at += 1 + daLength;
    const size_t udLength = b[at++];
    out.submit.assign(b.begin() + long(at), b.begin() + long(at + udLength));
    const byte_vector& s = out.submit;
    out.tpFirst = s[0];
    out.tpReference = s[1];
    // Unlike the RP address above, a TP address gives its length in digits, not octets, and leaves
    // out the type octet.
    const size_t digits = s[2];
    // The top bit of the type octet is always set and is masked away: 0x91 >> 4 is 9, and 9 & 7 is
    // 1, an international number.
    out.typeOfNumber = (s[3] >> 4) & 7;
    out.digits = semiOctets(s, 4, digits);
    // The address starts after four octets and is rounded up to whole octets. With 13 digits this
    // is 4 + 7 + 2 = 13, where the validity period sits, the length at 14 and the user data at 15.
    size_t p = 4 + (digits + 1) / 2 + 2; // PID, DCS
    // Reading one octet assumes the relative validity format; the absolute format would take seven
    // and shift what follows. AShortTextGoesAsOneRpMoData checks the format bits.
    out.validity = s[p++];
    ++p; // UDL
    if (out.tpFirst & 0x40)
        out.concatenation = s[p + 3];
    return out;
}

// The account's SMS side as the phone user agent drives it: received texts taken as announced.
struct Sms
{
    // The manager is built from the agent, so agent has to stay declared before manager: members
    // are initialised in declaration order and destroyed in reverse.
    explicit Sms(qor::auto_ptr<Sip::Settings> settings = imsAccount()) : agent(std::move(settings)), manager(*agent)
    {
        arm();
    }
    void arm()
    {
        // A notification is good for one call, so the callback arms the next one itself, after
        // emptying the queue. It captures `this`, so an Sms must stay where it was constructed.
        manager.setMessageNotification(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                 while (manager.queuedMessageCount() > 0)
                                                                     received.push_back(manager.takeMessage());
                                                                 arm();
                                                             })));
    }
    void message(const byte_vector& body, const std::string& extraHeaders = "",
                 const std::string& contentType = "application/vnd.3gpp.sms")
    {
        // A failed ASSERT leaves this function only; the calling test goes on and reports its own
        // failures too.
        ASSERT_TRUE(agent.deliverRequestText(peer.request("MESSAGE", extraHeaders, asText(body), contentType)));
        agent.run();
    }
    // The MESSAGE requests we sent whose relay unit has the type (0 RP-MO-DATA, 2 RP-ACK, 4 RP-ERROR).
    std::vector<const tree*> sentUnits(int type) const
    {
        // The pointers refer to messages kept by the agent; they are not copies and are useful
        // only as long as the agent keeps them.
        std::vector<const tree*> out;
        for (const tree* m : agent.sentWith("MESSAGE")) {
            const byte_vector body = bodyOf(*m);
            // The message type is in the low three bits. The empty check has to come first, as
            // body[0] does not exist in an empty body.
            if (!body.empty() && (body[0] & 7) == type)
                out.push_back(m);
        }
        return out;
    }
    std::vector<std::string> sentUnitHex(int type) const
    {
        std::vector<std::string> out;
        for (const tree* m : sentUnits(type))
            out.push_back(hex(qor::test::sms::view(bodyOf(*m))));
        return out;
    }
    // The network takes every MESSAGE we sent that it has not answered.
    void acceptAll()
    {
        for (const tree* m : agent.sentWith("MESSAGE")) {
            // insert reports true just for a message not seen before, so repeated calls answer a
            // request once. This covers our RP-ACKs and RP-ERRORs as well as RP-MO-DATA, since
            // they travel as MESSAGE requests too.
            if (answered.insert(m).second)
                agent.answer(*m, "202", "Accepted");
        }
        agent.run();
    }
    // The network's RP-ACK (3) or RP-ERROR (5) for the RP reference.
    void reply(int type, int reference)
    {
        byte_vector body{uint8_t(type), uint8_t(reference)};
        if (type == 5) {
            // An RP-ERROR needs a cause: one octet of length, then the cause 111, which is 6F in
            // hex. AnRpErrorEndsTheWholeText finds these octets again as 0500016F.
            body.push_back(1);
            body.push_back(111);
        }
        message(body);
    }
    // Dereferences without a check, so the account's settings must be ones that give the manager
    // its SMS part, as those of imsAccount do.
    UmtsSms& part() { return *manager.umtsSms(); }

    Sip::Test::Agent agent;
    TextMessageManager manager;
    Sip::Test::Peer peer;
    std::vector<qor::auto_ptr<TextMessage>> received;
    std::set<const tree*> answered;
};

std::string bodyText(const TextMessage& message)
{
    return text_of(message.Body);
}

TEST(SipUmtsSms, OnlySmsContentIsConsumed)
{
    Sms account;
    // The upper-case type shows that the content type is matched without regard to case.
    account.message(bytes("01"), "", "APPLICATION/VND.3GPP.SMS");
    // A request without body gets no Content-Type from the peer helper: it is written out.
    account.message({}, "Content-Type: application/vnd.3gpp.sms\r\n");
    // Both SMS requests were answered at once, the empty one with nothing else.
    EXPECT_EQ(account.agent.sentWith("200").size(), 2u);
    // The octets are ASCII "Hi". Finding exactly one received text afterwards also proves that the
    // two SMS requests were not queued as messages.
    account.message(bytes("48 69"), "", "text/plain");
    // The plain one waited for the owner, who took it.
    ASSERT_EQ(account.received.size(), 1u);
    EXPECT_EQ(bodyText(*account.received[0]), "Hi");
    EXPECT_EQ(account.agent.sentWith("200").size(), 3u);
}

TEST(SipUmtsSms, FailuresAreRefusedWithTheirCause)
{
    struct Row
    {
        const char* name;
        byte_vector body;
        // The RP-ERROR sent, spaced hex; empty for none.
        const char* reply;
    };
    const byte_vector deliver = bytes(qor::test::sms::deliver_fixture);
    // Read a reply as type 04, RP reference, cause length, cause, then optionally element 41 with
    // a length and a delivery report. When the RP-DATA itself is refused the reference is 00
    // instead of the sender's 07. Once it parses, 07 is echoed, and a TPDU of the right kind that
    // cannot be used adds the report, whose failure octet is 90 for 8-bit data and B0 for
    // unreadable content.
    const Row rows[] = {
        {"unexpected RP type", bytes("07 01"), ""},
        {"unparsable RP-DATA", bytes("01 07 07"), "04 00 01 6F"},
        {"destination set", rpData(deliver, "02 91 44"), "04 00 01 6F"},
        {"empty RP user data", rpData({}), "04 07 01 61"},
        {"SMS-SUBMIT", rpData(bytes("01 00 00")), "04 07 01 61"},
        {"unparsable SMS-DELIVER", rpData(bytes("04 0B 91")), "04 07 01 6F 41 03 00 B0 00"},
        {"header longer than its data", rpData(bytes("44 0B 91 94 71 12 34 56 F8 00 00 21 30 41 90 85 20 8A 02 05 00")),
         "04 07 01 6F 41 03 00 B0 00"},
        {"8-bit data", rpData(bytes("04 0B 91 94 71 12 34 56 F8 00 04 21 30 41 90 85 20 8A 02 41 42")),
         "04 07 01 6F 41 03 00 90 00"},
        {"unparsable status report", rpData(bytes("06 2A 0B")), "04 07 01 6F 41 03 00 B0 00"},
    };
    // A fresh account per row keeps the counts of sent units and received texts from adding up
    // across rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sms account;
        account.message(row.body, "P-Asserted-Identity: <sip:+447785016005@ims.example.com>\r\n");
        EXPECT_TRUE(account.received.empty());
        EXPECT_TRUE(account.sentUnits(2).empty());
        const std::vector<std::string> errors = account.sentUnitHex(4);
        if (!*row.reply) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], row.reply);
        // The reply goes to the asserted identity, in reply to the request's Call-ID.
        const tree& reply = *account.sentUnits(4)[0];
        EXPECT_EQ(text_of(Sip::headerText(reply, "In-Reply-To")), account.peer.callId);
        EXPECT_EQ(attribute_of(reply, "uri"), "sip:+447785016005@ims.example.com");
        EXPECT_EQ(attribute_of(Sip::Test::headersOf(reply).children.get("Content-Type"), "type"),
                  "application/vnd.3gpp.sms");
    }
}

TEST(SipUmtsSms, ADeliverIsAcknowledgedThenHandedUp)
{
    Sms account;
    account.message(rpData(bytes(qor::test::sms::deliver_fixture)));
    // 02 is RP-ACK, 07 the reference that rpData put in, 41 the user data element with length 02,
    // and 00 00 a delivery report without optional fields.
    ASSERT_EQ(account.sentUnitHex(2), std::vector<std::string>{"02 07 41 02 00 00"});
    ASSERT_EQ(account.received.size(), 1u);
    const TextMessage& text = *account.received[0];
    EXPECT_EQ(text_of(text.Contact.scheme), "tel");
    EXPECT_EQ(text_of(text.Contact.userName), "+49172143658");
    EXPECT_EQ(text_of(text.ContentType.type), "text/plain");
    EXPECT_EQ(text_of(text.charset()), "utf-8");
    EXPECT_EQ(bodyText(text), "Hello");
    // fixtureTime is the centre's wall clock counted as if it were UTC. At UTC-7 the real instant
    // is seven hours later, 16:58:02 UTC, and Timestamp is in microseconds.
    EXPECT_EQ(text.Timestamp, fixtureTime + 7 * 3600 * int64_t(1000000));
    // Without an asserted identity the reply goes to the service centre; the replies end when taken.
    EXPECT_EQ(attribute_of(*account.sentUnits(2)[0], "uri"), centreUri);
    account.acceptAll();
}

TEST(SipUmtsSms, FragmentsAreReassembledInOrder)
{
    const std::vector<sms::segment> parts = segmentsOf(threePartText(), 42);
    ASSERT_EQ(parts.size(), 3u);
    Sms account;
    // The deliveries of this test share RP reference 7, so it cannot tell parts apart; that is
    // left to the originator and the concatenation header.
    account.message(rpData(deliverOf(parts[1])));
    account.message(rpData(deliverOf(parts[2])));
    EXPECT_TRUE(account.received.empty());
    EXPECT_EQ(account.part().openFragmentSets(), 1);
    // A repeated part is acknowledged again and otherwise dropped.
    account.message(rpData(deliverOf(parts[1])));
    // The first part comes last and completes the set. Four acknowledgements for three distinct
    // parts confirm that the repeat was answered, while the text contains it once.
    account.message(rpData(deliverOf(parts[0])));
    EXPECT_EQ(account.sentUnits(2).size(), 4u);
    ASSERT_EQ(account.received.size(), 1u);
    EXPECT_EQ(bodyText(*account.received[0]), threePartText());
    EXPECT_EQ(account.part().openFragmentSets(), 0);
}

TEST(SipUmtsSms, AnUndecodablePartReadsAsThePlaceholder)
{
    std::vector<sms::segment> parts = segmentsOf(threePartText(), 9);
    // Compressed user data is counted in octets.
    parts[1].data_coding_scheme = 0x20;
    parts[1].user_data_length = parts[1].user_data.size();
    Sms account;
    for (const sms::segment& part : parts)
        account.message(rpData(deliverOf(part)));
    // The undecodable part is acknowledged, not refused as the 8-bit row of
    // FailuresAreRefusedWithTheirCause is, so the rest of the text still completes.
    EXPECT_EQ(account.sentUnits(2).size(), 3u);
    ASSERT_EQ(account.received.size(), 1u);
    EXPECT_EQ(bodyText(*account.received[0]), std::string(153, 'A') + "(\xE2\x8B\xAF)" + "CCC");

    // Alone, that coding yields an empty text.
    sms::segment single = segmentsOf("Hi", 0)[0];
    single.data_coding_scheme = 0x20;
    single.user_data_length = single.user_data.size();
    account.message(rpData(deliverOf(single)));
    ASSERT_EQ(account.received.size(), 2u);
    // The text is still handed up although it is empty, so the user learns that something arrived.
    EXPECT_EQ(bodyText(*account.received[1]), "");
}

TEST(SipUmtsSms, OddFragmentsAreMessagesOfTheirOwn)
{
    const std::vector<sms::segment> three = segmentsOf(threePartText(), 5);
    struct Row
    {
        const char* name;
        // Changes the concatenation element of the second part: octets 3 to 5 of the header are
        // reference, count and sequence.
        int count;
        int sequence;
    };
    const Row rows[] = {{"sequence 0", 3, 0}, {"sequence above the count", 3, 4}, {"count 2 against 3", 2, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sms account;
        // Opens a regular set with reference 5 and count 3, which the odd part then meets from the
        // same originator with the same reference.
        account.message(rpData(deliverOf(three[0])));
        sms::segment odd = three[1];
        // Octets 0 to 2 are the header length, element identifier and element length. Changing 4
        // and 5 leaves the packed text behind the header untouched, hence the 153 "B" below.
        odd.user_data[4] = uint8_t(row.count);
        odd.user_data[5] = uint8_t(row.sequence);
        account.message(rpData(deliverOf(odd)));
        ASSERT_EQ(account.received.size(), 1u);
        EXPECT_EQ(bodyText(*account.received[0]), std::string(153, 'B'));
        // The set opened by the first part is still waiting: the odd part neither joined nor
        // closed it.
        EXPECT_EQ(account.part().openFragmentSets(), 1);
    }
}

TEST(SipUmtsSms, OriginatorsNeverMix)
{
    const std::vector<sms::segment> parts = segmentsOf(threePartText(), 77);
    Sms account;
    account.message(rpData(deliverOf(parts[0])));
    // Same reference and count, but the number ends in 9 instead of 8. Were sets keyed by
    // reference alone, this part would complete the text together with the next one.
    account.message(rpData(deliverOf(parts[1], "0B 91 94 71 12 34 56 F9")));
    account.message(rpData(deliverOf(parts[2])));
    EXPECT_TRUE(account.received.empty());
    EXPECT_EQ(account.part().openFragmentSets(), 2);
    account.message(rpData(deliverOf(parts[1])));
    ASSERT_EQ(account.received.size(), 1u);
    EXPECT_EQ(text_of(account.received[0]->Contact.userName), "+49172143658");
}

TEST(SipUmtsSms, AnIncompleteSetIsHandedUpWhenItsWaitPasses)
{
    const std::vector<sms::segment> parts = segmentsOf(threePartText(), 3);
    Sms account;
    account.message(rpData(deliverOf(parts[0])));
    // Stops one second short of the wait, so the part that follows finds the set still open and
    // restarts its wait.
    account.agent.advance(std::chrono::milliseconds(UmtsSms::fragmentWaitMilliseconds - 1000));
    account.message(rpData(deliverOf(parts[2])));
    // The wait runs from the latest part.
    account.agent.advance(std::chrono::milliseconds(UmtsSms::fragmentWaitMilliseconds - 1000));
    EXPECT_TRUE(account.received.empty());
    // Now exactly the full wait has passed since the latest part, so the limit itself already
    // counts as expired.
    account.agent.advance(std::chrono::milliseconds(1000));
    ASSERT_EQ(account.received.size(), 1u);
    EXPECT_EQ(bodyText(*account.received[0]), std::string(153, 'A') + "(\xE2\x8B\xAF)" + "CCC");
    EXPECT_EQ(account.part().openFragmentSets(), 0);

    // The missing part, late, opens a set of its own.
    account.message(rpData(deliverOf(parts[1])));
    EXPECT_EQ(account.received.size(), 1u);
    EXPECT_EQ(account.part().openFragmentSets(), 1);
}

TEST(SipUmtsSms, BeyondTheCapTheIdlestSetIsHandedUp)
{
    static_assert(UmtsSms::maxFragmentSets >= 16);
    Sms account;
    // Runs one time more than the cap allows, with a new reference each time, so the last round is
    // the one that pushes a set out.
    for (int reference = 0; reference <= UmtsSms::maxFragmentSets; ++reference) {
        account.message(rpData(deliverOf(segmentsOf(threePartText(), reference)[0])));
        // The small step gives the sets different ages, making reference 0 the idlest. The steps
        // together must stay below the fragment wait, or sets would leave by timeout instead of by
        // the cap.
        account.agent.advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(account.part().openFragmentSets(), UmtsSms::maxFragmentSets);
    ASSERT_EQ(account.received.size(), 1u);
    // Parts two and three are both missing, yet one placeholder stands for them: a gap is marked
    // once, however many neighbouring parts it spans.
    EXPECT_EQ(bodyText(*account.received[0]), std::string(153, 'A') + "(\xE2\x8B\xAF)");
    // The set of reference 0 went: its next part opens a new one.
    account.message(rpData(deliverOf(segmentsOf(threePartText(), 0)[1])));
    // Reopening reference 0 exceeds the cap again, so another set, by then the idlest, is handed
    // up as the second text.
    EXPECT_EQ(account.received.size(), 2u);
}

TEST(SipUmtsSms, StatusReportsSayWhatHappened)
{
    struct Row
    {
        const char* status;
        const char* text;
    };
    // The values sit on the edges of the ranges: 1F is the last that counts as delivered, 20
    // already means that the centre is still trying, and 41 and 63 are final failures.
    const Row rows[] = {
        {"00", "The message you sent to +49172143658 has been delivered."},
        {"1F", "The message you sent to +49172143658 has been delivered."},
        {"20", "The message you sent to +49172143658 has not been delivered yet; the service centre is still trying."},
        {"41", "The message you sent to +49172143658 could not be delivered."},
        {"63", "The message you sent to +49172143658 could not be delivered."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        Sms account;
        std::string report = qor::test::sms::status_report_fixture;
        // Overwrites the last two hex digits of the fixture, so the fixture has to end with the
        // status octet and have nothing after it.
        report.replace(report.size() - 2, 2, row.status);
        account.message(rpData(bytes(report)));
        EXPECT_EQ(account.sentUnitHex(2), std::vector<std::string>{"02 07 41 02 00 00"});
        ASSERT_EQ(account.received.size(), 1u);
        EXPECT_EQ(bodyText(*account.received[0]), row.text);
        // The notice comes from the service centre, not from the recipient, whose number appears
        // only in the text.
        EXPECT_EQ(text_of(account.received[0]->Contact.userName), "+447785016005");
        EXPECT_EQ(text_of(account.received[0]->Contact.domain), "ims.example.com");
        // The time is that of the outcome, 117 seconds after the centre's 09:58:02, which is
        // 09:59:59.
        EXPECT_EQ(account.received[0]->Timestamp, fixtureTime + (7 * 3600 + 117) * int64_t(1000000));
    }
    // A report with user data keeps its text, whatever its status.
    Sms account;
    // After the two times come status 41, an indicator 04 for a user data length, the length 02
    // and the packed "Hi": 48 and 69 give C8 34. Status 41 alone would read as a failed delivery.
    account.message(rpData(bytes("06 2A 0B 91 94 71 12 34 56 F8 21 30 41 90 85 20 8A 21 30 41 90 95 95 8A 41 "
                                 "04 02 C8 34")));
    ASSERT_EQ(account.received.size(), 1u);
    EXPECT_EQ(bodyText(*account.received[0]), "Hi");
}

TEST(SipUmtsSms, TextsQueueBehindMessagesAndAreReadInArrivalOrder)
{
    Sms account;
    // Without a notification nothing takes the texts, so they pile up in the manager's queue.
    account.manager.cancelMessageNotification();
    account.message(bytes("48 69"), "", "text/plain");
    account.message(rpData(bytes(qor::test::sms::deliver_fixture)));
    account.message(rpData(bytes(qor::test::sms::status_report_fixture)));
    EXPECT_EQ(account.manager.queuedMessageCount(), 3);
    // Arming with texts already queued still leads to a call on the next run, so texts that
    // arrived unobserved are not stranded.
    account.arm();
    account.agent.run();
    ASSERT_EQ(account.received.size(), 3u);
    EXPECT_EQ(bodyText(*account.received[0]), "Hi");
    EXPECT_EQ(bodyText(*account.received[1]), "Hello");
    EXPECT_EQ(bodyText(*account.received[2]), "The message you sent to +49172143658 has been delivered.");
}

// Sending.

struct Sent
{
    // The text exists in state Trying as soon as this returns. The callback captures `this`, so a
    // Sent must not be moved or copied.
    explicit Sent(Sms& account, const char* to, const std::string& text)
    {
        qor::auto_ptr<TextMessage> message = TextMessage::make();
        message->Contact.scheme = "tel";
        message->Contact.userName = to;
        message->setText(qor::charset::kind::utf_8, qor::array_const_ref<char>(text.data(), int32_t(text.size())),
                         qor::charset::kind::utf_8);
        outgoing = account.manager.createOutgoingTextMessage(std::move(message), {});
        arm();
    }
    void arm()
    {
        outgoing->notifyStateChanged(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                               // Counted before arming again, so `notifications` is
                                                               // the number of state changes reported and a doubled
                                                               // report would show as 2.
                                                               ++notifications;
                                                               arm();
                                                           })));
    }
    std::string firstError() const
    {
        qor::array<qor::error> errors;
        outgoing->error(errors);
        if (errors.empty())
            return "<none>";
        return text_of(errors[0].domain) + " " + std::to_string(errors[0].code) + " " + text_of(errors[0].message);
    }

    qor::auto_ptr<OutgoingTextMessage> outgoing;
    int notifications = 0;
};

std::vector<MoData> moData(const Sms& account)
{
    std::vector<MoData> out;
    for (const tree* m : account.sentUnits(0))
        out.push_back(moDataOf(bodyOf(*m)));
    return out;
}

TEST(SipUmtsSms, AShortTextGoesAsOneRpMoData)
{
    for (bool statusReport : {false, true}) {
        SCOPED_TRACE(statusReport);
        Sms account(imsAccount(statusReport));
        Sent sent(account, "+4915123456789", "Hello");
        account.agent.run();
        const std::vector<MoData> units = moData(account);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(attribute_of(*account.sentUnits(0)[0], "uri"), centreUri);
        EXPECT_EQ(units[0].rpReference, 0);
        EXPECT_EQ(units[0].destination, "447785016005");
        EXPECT_EQ(units[0].tpReference, 0);
        EXPECT_EQ(units[0].typeOfNumber, 1);
        EXPECT_EQ(units[0].digits, "4915123456789");
        // In the relative format the values 168 to 196 mean that number minus 166 in days, so 169
        // is three days.
        EXPECT_EQ(units[0].validity, 169);
        EXPECT_EQ((units[0].tpFirst & 0x20) != 0, statusReport);
        // The mask covers the message type (01, SMS-SUBMIT) and the validity format (10,
        // relative), together 0x11. The reject-duplicates bit 0x04 is left out, and the status
        // report bit is checked above.
        EXPECT_EQ(units[0].tpFirst & 0x1B, 0x11);
        account.acceptAll();
        // The 202 says merely that the request was taken; the text counts as delivered once the
        // centre's RP-ACK names its reference.
        EXPECT_EQ(sent.outgoing->state(), State::Trying);
        account.reply(3, 0);
        EXPECT_EQ(sent.outgoing->state(), State::Delivered);
        EXPECT_EQ(sent.notifications, 1);
        // The SIP answer is not exposed through the outgoing object, even after success.
        EXPECT_EQ(sent.outgoing->responseHeader("Call-ID"), nullptr);
        EXPECT_TRUE(sent.outgoing->lastResponseCodeAndPhrase().code.empty());
        EXPECT_EQ(account.part().dataState(), UmtsSms::DataState::Idle);
    }
}

TEST(SipUmtsSms, FragmentsLeaveOneAtATime)
{
    Sms account(imsAccount(true));
    // Uses up reference 0 of every kind, so the three-part text is seen with numbers that differ
    // from the initial ones. Its RP-ACK comes before any SIP answer and still lets the next text
    // go.
    Sent earlier(account, "+4915123456789", "x");
    account.reply(3, 0);
    Sent sent(account, "+4915123456789", threePartText());
    Sent later(account, "+4915123456789", "next");
    for (int i = 0; i < 3; ++i) {
        account.agent.run();
        // Counts the earlier text plus the fragments so far: 2, 3, then 4. A fragment that left
        // before the RP-ACK of its predecessor would raise the count early.
        ASSERT_EQ(moData(account).size(), size_t(2 + i));
        account.acceptAll();
        account.reply(3, 1 + i);
    }
    const std::vector<MoData> units = moData(account);
    ASSERT_EQ(units.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        const MoData& unit = units[size_t(1 + i)];
        EXPECT_EQ(unit.rpReference, 1 + i);
        EXPECT_EQ(unit.tpReference, 1 + i);
        EXPECT_EQ(unit.concatenation, units[1].concatenation);
        // A status report is requested on the last fragment alone, so a long text yields one
        // report instead of three.
        EXPECT_EQ((unit.tpFirst & 0x20) != 0, i == 2);
        EXPECT_EQ(unit.tpFirst & 0x40, 0x40);
    }
    // The earlier text took concatenation reference 0 although it had no header: a reference is
    // spent per text, not per split text.
    EXPECT_EQ(units[1].concatenation, 1);
    EXPECT_EQ(sent.outgoing->state(), State::Delivered);
    // The next text left only after the last fragment's RP-ACK.
    EXPECT_EQ(units[4].tpReference, 4);
    EXPECT_EQ(later.outgoing->state(), State::Trying);
}

TEST(SipUmtsSms, AnRpErrorEndsTheWholeText)
{
    Sms account;
    Sent sent(account, "+4915123456789", threePartText());
    account.agent.run();
    account.acceptAll();
    const MoData first = moData(account)[0];
    account.reply(5, 0);
    EXPECT_EQ(sent.outgoing->state(), State::Error);
    std::string submit = hex(qor::test::sms::view(first.submit));
    // hex separates octets by spaces while the error text runs them together, so the spaces are
    // removed before comparing.
    submit.erase(std::remove(submit.begin(), submit.end(), ' '), submit.end());
    EXPECT_EQ(sent.firstError(), "GENERIC 5 RP-MO-DATA-UD: " + submit + "\nRP-MT-ERROR: 0500016F");
    // Leaves ample time for a further fragment or a retry; the count stays at one because the
    // failure ends the text.
    account.agent.advance(std::chrono::seconds(60));
    EXPECT_EQ(moData(account).size(), 1u);
}

TEST(SipUmtsSms, NoAnswerTimesOutAndLateOrForeignAnswersAreIgnored)
{
    Sms account;
    Sent sent(account, "+4915123456789", "one");
    Sent next(account, "+4915123456789", "two");
    account.agent.run();
    account.acceptAll();
    // One millisecond short of the limit, so the step of 1 ms further down pins the timeout to its
    // exact value.
    account.agent.advance(std::chrono::milliseconds(UmtsSms::reportTimeoutMilliseconds - 1));
    EXPECT_EQ(sent.outgoing->state(), State::Trying);
    // An answer that names another RP-MO-DATA settles nothing.
    account.reply(3, 9);
    EXPECT_EQ(sent.outgoing->state(), State::Trying);
    account.agent.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(sent.outgoing->state(), State::Error);
    EXPECT_EQ(sent.firstError(), "GENERIC 5 We didn't receive RP-ACK nor RP-ERROR message in response to our "
                                 "outgoing RP-MO-DATA message.");
    // The next text left at once; the late RP-ACK of the first does not settle it.
    account.agent.run();
    ASSERT_EQ(moData(account).size(), 2u);
    EXPECT_EQ(moData(account)[1].rpReference, 1);
    account.acceptAll();
    // Both answers name reference 0, already timed out, while reference 1 is outstanding. Matching
    // by order of arrival instead of by reference would wrongly settle the second text.
    account.reply(3, 0);
    account.reply(5, 0);
    EXPECT_EQ(next.outgoing->state(), State::Trying);
    account.reply(3, 1);
    EXPECT_EQ(next.outgoing->state(), State::Delivered);
    // Nothing outstanding: an answer is ignored.
    account.reply(3, 2);
    EXPECT_EQ(account.part().dataState(), UmtsSms::DataState::Idle);
}

TEST(SipUmtsSms, SipFailuresOfTheRpMoData)
{
    struct Row
    {
        const char* code;
        State state;
        const char* error;
    };
    const Row rows[] = {
        {"403", State::Unauthorized, "<none>"},
        {"500", State::Error, "SIP 0 SIP/2.0 500 Server Internal Error\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        Sms account;
        Sent sent(account, "+4915123456789", threePartText());
        account.agent.run();
        // Answers with the row's code but the same phrase in both rows, so the resulting state
        // follows from the code alone.
        ASSERT_TRUE(account.agent.answer("MESSAGE", row.code, "Server Internal Error"));
        account.agent.run();
        EXPECT_EQ(sent.outgoing->state(), row.state);
        // rfind from position 0 yields 0 only when the error starts with the expected text; what
        // follows the status line is not compared.
        EXPECT_EQ(sent.firstError().rfind(row.error, 0), 0u) << sent.firstError();
        EXPECT_EQ(moData(account).size(), 1u);
        EXPECT_EQ(account.part().dataState(), UmtsSms::DataState::Idle);
    }
}

TEST(SipUmtsSms, DestinationNumbers)
{
    struct Row
    {
        const char* userName;
        int typeOfNumber;
        const char* digits;
    };
    // A leading plus selects type 1 and is dropped; other numbers get type 2. Spaces and dashes
    // disappear, star and hash remain, and the 25 digits of the third row are cut to 20, the most
    // a TP address can hold.
    const Row rows[] = {
        {"+4915123456789", 1, "4915123456789"},
        {"12 34-56", 2, "123456"},
        {"1234567890123456789012345", 2, "12345678901234567890"},
        {"*31#0171", 2, "*31#0171"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.userName);
        Sms account;
        Sent sent(account, row.userName, "Hi");
        account.agent.run();
        ASSERT_EQ(moData(account).size(), 1u);
        EXPECT_EQ(moData(account)[0].typeOfNumber, row.typeOfNumber);
        EXPECT_EQ(moData(account)[0].digits, row.digits);
    }
}

TEST(SipUmtsSms, ReferencesWrapAfter256)
{
    Sms account;
    for (int i = 0; i < 257; ++i) {
        // The last text has to be a long one, because a single SMS has no header from which its
        // concatenation reference could be read.
        Sent sent(account, "+49151", i == 256 ? threePartText() : "x");
        account.agent.run();
        account.acceptAll();
        // The 257th text gets no RP-ACK, so only its first fragment leaves and the total is 256 +
        // 1 units.
        if (i < 256)
            account.reply(3, i % 256);
    }
    const std::vector<MoData> units = moData(account);
    ASSERT_EQ(units.size(), 257u);
    EXPECT_EQ(units[255].rpReference, 255);
    EXPECT_EQ(units[256].rpReference, 0);
    EXPECT_EQ(units[256].tpReference, 0);
    // The 257th text took concatenation reference 256 modulo 256.
    EXPECT_EQ(units[256].concatenation, 0);
}

TEST(SipUmtsSms, ADroppedObjectsSmsIsStillSent)
{
    Sms account;
    {
        // Dropped at the end of the block, before the agent has run, so its SMS has to be sent
        // without the object that created it.
        Sent first(account, "+49151", "one");
    }
    Sent second(account, "+49151", "two");
    account.agent.run();
    account.acceptAll();
    account.reply(3, 0);
    account.agent.run();
    ASSERT_EQ(moData(account).size(), 2u);
    account.acceptAll();
    account.reply(3, 1);
    EXPECT_EQ(second.outgoing->state(), State::Delivered);
    // The RP-ACK for the dropped text reaches no one: the second object hears of its own outcome
    // and nothing else.
    EXPECT_EQ(second.notifications, 1);
}

TEST(SipUmtsSms, LoggingXmlOfTheOutgoingObject)
{
    Sms account;
    Sent sent(account, "+49151", "Hi");
    tree element(qor::stable_string::intern("Message"));
    sent.outgoing->toLoggingXml(element);
    // Read before the agent runs, so this is the state right after creation. StateChanged is
    // "armed" because the constructor of Sent registered its callback.
    EXPECT_EQ(attribute_of(element, "State"), "Trying");
    EXPECT_EQ(attribute_of(element, "StateChanged"), "armed");
    EXPECT_EQ(attribute_of(element.children.get("Message"), "SizeOfBody"), "2");
    EXPECT_EQ(text_of(element.children.get("From").text), "null");
    EXPECT_TRUE(element.children.get("Headers").children.empty());
}
} // namespace
