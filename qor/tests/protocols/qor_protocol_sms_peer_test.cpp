// The SMS codecs against other implementations: libosmocore's septet packing, tshark's dissectors and
// kamailio's SMS operations.
#include "protocols/qor_protocol_sms.h"

#include "qor_test_capture.h"
#include "qor_test_child.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sms.h"
#include "qor_test_sms_dissect.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

// Names the library's functions with C linkage, so that the calls to gsm_7bit_encode_n and
// gsm_7bit_decode_n resolve to unmangled symbols.
extern "C"
{
#include <osmocom/gsm/gsm_utils.h>
}

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace sms = qor::protocol::sms;
using qor::array;
using qor::array_const_ref;
using qor::string;
using qor::test::sms::byte_vector;
using qor::test::sms::bytes;
using qor::test::sms::dissect;
using qor::test::sms::hex;
using qor::test::sms::sip_message;
using qor::test::sms::text;
using qor::test::sms::text_view;
using qor::test::sms::view;

// The characters that both sides read as themselves: line feed, carriage return, printable ASCII but for the
// grave accent (no septet), the extension characters included.
std::vector<char> shared_characters()
{
    std::vector<char> set = {'\n', '\r'};
    for (int c = 0x20; c < 0x7F; ++c)
        if (c != 0x60)
            set.push_back(char(c));
    return set;
}

// Each round compares three things for one random message: the packed octets of both encoders,
// their decoder on our octets, and our decoder on theirs. An error that our encoder and decoder
// share would still show against the library.
TEST(SmsLibosmocore, DefaultAlphabetPackingAndUnpackingAgree)
{
    const std::vector<char> alphabet = shared_characters();
    // A fixed seed, and plain modulo instead of a standard distribution, give the same messages on
    // each platform, so a failing round can be repeated.
    std::mt19937 random(4646);
    for (int round = 0; round < 2000; ++round) {
        // Up to 160 septets, so that both write one unit.
        std::string message;
        // Counts septets, not characters: an extension character is an escape plus a code and
        // costs 2. With a target of 5, "ab{" takes 4 septets, and a further "{" would make 6, so
        // the message ends at 4. A target of 0 gives the empty message.
        int septets = 0;
        const int target = int(random() % 161);
        while (true) {
            const char c = alphabet[random() % alphabet.size()];
            const int cost = std::string("^{}\\[~]|").find(c) == std::string::npos ? 1 : 2;
            if (septets + cost > target)
                break;
            message.push_back(c);
            septets += cost;
        }
        SCOPED_TRACE(message);

        // 160 septets pack into 140 octets, so the longest message fits.
        uint8_t theirs[160] = {};
        int their_octets = 0;
        const int their_septets = gsm_7bit_encode_n(theirs, sizeof theirs, message.c_str(), &their_octets);
        array<sms::segment> ours;
        sms::encode_text(ours, text_view(message), 0, 0);
        // Must hold before ours[0] is read; the empty message too has to yield one segment.
        ASSERT_EQ(ours.size(), 1);
        // The length is in septets while the buffer is in octets: 8 septets have length 8 but fill
        // 7 octets.
        ASSERT_EQ(ours[0].user_data_length, their_septets);
        ASSERT_EQ(hex(ours[0].user_data), hex(array_const_ref<unsigned char>(theirs, their_octets)));

        char unpacked[400] = {};
        // The decoder wants the septet count, which is at most 160 here and so survives the cast
        // to uint8_t.
        gsm_7bit_decode_n(unpacked, sizeof unpacked, ours[0].user_data.data(), uint8_t(ours[0].user_data_length));
        ASSERT_EQ(std::string(unpacked), message);

        sms::segment s;
        s.user_data.append(array_const_ref<unsigned char>(theirs, their_octets));
        // The octets alone do not settle the length, since 7 octets can hold 7 or 8 septets. The
        // count has to come from their encoder.
        s.user_data_length = their_septets;
        string decoded;
        ASSERT_EQ(sms::decode_text(decoded, s), sms::decode_result::ok);
        ASSERT_EQ(text(decoded), message);
    }
}

std::string as_string(array_const_ref<unsigned char> b)
{
    // The explicit size keeps zero octets, which occur in these units; a terminator-based copy
    // would stop at the first one.
    return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.size()));
}

// The MESSAGE body that carries a one-segment text: RP-DATA to the network around an SMS-SUBMIT.
std::string submit_body(const std::string& message, int tp_reference, int rp_reference)
{
    array<sms::segment> segments;
    sms::encode_text(segments, text_view(message), 0, 0);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(segments.size(), 1);
    sms::submit submit;
    submit.message_reference = tp_reference;
    // The punctuation is there to be dropped: the peers must report 49301234567.
    submit.destination.digits.append(array_const_ref<char>("+49 (30) 1234567"));
    submit.destination.type_of_number = 1;
    submit.destination.numbering_plan = 1;
    sms::relative_validity_period(submit, 4320);
    segments[0].fill_submit(submit);
    sms::rp_data data;
    data.message_reference = rp_reference;
    data.service_centre.digits.append(array_const_ref<char>("+4917123"));
    data.service_centre.type_of_number = 1;
    data.service_centre.numbering_plan = 1;
    // The transfer unit is written straight into the relay unit's user data, so the submit must be
    // complete here, and write_mo has to come after.
    submit.write(data.user_data);
    array<unsigned char> body;
    data.write_mo(body);
    return as_string(body);
}

TEST(SmsTshark, ReadsOurSubmitInAnRpDataOfASipMessage)
{
    // Covers plain text, extension characters, a nearly full unit (150 + 7 = 157 septets, as each
    // bracket costs 2) and Cyrillic, which the default alphabet lacks.
    const std::string texts[] = {"Hello",
                                 "Price: 5 "
                                 "\xE2\x82\xAC"
                                 " {net}",
                                 std::string(150, 'x') + "[end]", "\xD0\x96\xD0\xB8\xD0\xB2"};
    std::vector<std::string> datagrams;
    // The two references start at different values and grow with the index, so swapped fields or
    // reordered messages would show.
    for (int i = 0; i < 4; ++i)
        datagrams.push_back(sip_message(submit_body(texts[i], 40 + i, 0x20 + i), "+49301234567"));
    const std::vector<std::string> lines = dissect(datagrams, {"gsm_a.rp.rp_message_reference", "gsm_sms.tp-mti",
                                                               "gsm_sms.tp-mr", "gsm_sms.tp-da", "gsm_sms.sms_text"});
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        char reference[8];
        std::snprintf(reference, sizeof reference, "0x%02x", 0x20 + i);
        // Fields come in the order requested, joined by bars. The first line is
        // "0x20|1|40|49301234567|Hello", where 1 is the type of a submit.
        EXPECT_EQ(lines[size_t(i)],
                  std::string(reference) + "|1|" + std::to_string(40 + i) + "|49301234567|" + texts[i]);
    }
}

TEST(SmsTshark, ReadsTheDeliverAndStatusReportFixturesAsWeDo)
{
    const byte_vector deliver_bytes = bytes(qor::test::sms::deliver_fixture);
    const byte_vector report_bytes = bytes(qor::test::sms::status_report_fixture);
    sms::deliver d;
    sms::status_report r;
    array_const_ref<char> error;
    ASSERT_TRUE(d.parse(view(deliver_bytes), nullptr, error));
    ASSERT_TRUE(r.parse(view(report_bytes), nullptr, error));
    sms::segment s;
    ASSERT_TRUE(s.from_deliver(d));
    string decoded;
    ASSERT_EQ(sms::decode_text(decoded, s), sms::decode_result::ok);

    // Builds the network's RP-DATA by hand, as the codec writes only the mobile's direction: type,
    // reference, service centre address, an empty destination, then one length octet, which limits
    // the unit to 255 octets.
    auto wrapped = [](const byte_vector& tpdu, int reference) {
        std::string rp = as_string(view(bytes("01")));
        rp.push_back(char(reference));
        rp += as_string(view(bytes("05 91 94 71 21 F3 00")));
        rp.push_back(char(tpdu.size()));
        rp += as_string(view(tpdu));
        return rp;
    };
    const std::vector<std::string> lines =
        dissect({sip_message(wrapped(deliver_bytes, 5), "alice"), sip_message(wrapped(report_bytes, 6), "alice")},
                {"gsm_sms.tp-mti", "gsm_sms.tp-oa", "gsm_sms.tp-ra", "gsm_sms.tp-mr", "gsm_sms.sms_text",
                 "gsm_sms.scts.year", "gsm_sms.scts.month", "gsm_sms.scts.day", "gsm_sms.scts.hour",
                 "gsm_sms.scts.minutes", "gsm_sms.scts.seconds", "gsm_sms.dis.field_st_reason"});
    ASSERT_EQ(lines.size(), 2u);
    // The dissector shows a two-digit year, so 2012 must become 12.
    auto time_fields = [](const sms::timestamp& t) {
        return std::vector<int>{t.parts.year - 2000, t.parts.month,  t.parts.day,
                                t.parts.hour,        t.parts.minute, t.parts.second};
    };
    // The empty columns are the recipient and the message reference, which a deliver does not
    // have; the bar added at the end stands before the empty status column.
    std::string expected_deliver = "0|" + text(d.originator.digits) + "|||" + text(decoded);
    for (int v : time_fields(d.service_centre_time))
        expected_deliver += "|" + std::to_string(v);
    EXPECT_EQ(lines[0], expected_deliver + "|");
    std::string expected_report = "2||" + text(r.recipient.digits) + "|" + std::to_string(r.message_reference) + "|";
    const std::vector<int> scts = time_fields(r.service_centre_time);
    const std::vector<int> dt = time_fields(r.discharge_time);
    // A report carries two timestamps under the same field names, and the dissector joins them
    // with a comma: minutes 58 and 59 read "58,59".
    for (size_t i = 0; i < scts.size(); ++i)
        expected_report += "|" + std::to_string(scts[i]) + "," + std::to_string(dt[i]);
    // Only the low five bits of the status form the reason field.
    EXPECT_EQ(lines[1], expected_report + "|" + std::to_string(r.status & 0x1F));
}
// Logs what smsops reads from an RP-DATA, at a level that debug=2 writes, and accepts it; refuses the rest.
std::string kamailio_config(const std::string& modules)
{
    // The square brackets in the log line enclose each value, so an extra or missing character at
    // either end breaks the match.
    return "#!KAMAILIO\n"
           "debug=2\n"
           "log_stderror=yes\n"
           "children=1\n"
           "mpath=\"" +
           modules +
           "/\"\n"
           "loadmodule \"sl.so\"\n"
           "loadmodule \"pv.so\"\n"
           "loadmodule \"xlog.so\"\n"
           "loadmodule \"smsops.so\"\n"
           "request_route {\n"
           "    if (method == \"MESSAGE\" && isRPDATA()) {\n"
           "        xlog(\"L_INFO\", \"SMS destination=[$tpdu(destination)] text=[$tpdu(payload)] "
           "reference=[$rpdata(reference)]\\n\");\n"
           "        sl_send_reply(\"200\", \"OK\");\n"
           "        exit;\n"
           "    }\n"
           "    sl_send_reply(\"404\", \"Not Here\");\n"
           "}\n";
}

TEST(SmsKamailioPeers, SeesTheDestinationTextAndReferenceOfAMessageWeSend)
{
    // Declared before the peer, so it is destroyed after it and the folder object outlives the
    // process that uses it.
    qor::test::temp_folder scratch;
    ASSERT_TRUE(scratch.valid());
    qor::test::peer::settings settings = qor::test::kamailio_peer(scratch, 64, 8);
    settings.command.insert(settings.command.end(), {"-l", "udp:127.0.0.1:{port}"});
    qor::test::peer kamailio(settings);
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    // The module folder differs between systems, so it is taken from the installed package's file
    // list; sl.so serves only to locate it.
    const std::string sl = qor::test::installed_file(qor::test::package_files("kamailio", scratch), "/modules/sl.so");
    ASSERT_FALSE(sl.empty()) << "dpkg -L kamailio lists no module folder";
    // Has to be written before start, as Kamailio reads its configuration when it starts.
    scratch.write("kamailio.cfg", kamailio_config(std::filesystem::path(sl).parent_path().string()));
    ASSERT_TRUE(kamailio.start());

    const std::string message = "Meet at 7:30, platform 2 (north side)!";
    // 0x2B is logged in decimal as 43. The transfer unit's own reference is 41, so the two cannot
    // be confused.
    ASSERT_TRUE(qor::test::udp_answers(kamailio.port(), sip_message(submit_body(message, 41, 0x2B), "+49301234567")))
        << kamailio.output();
    const std::string expected = "SMS destination=[49301234567] text=[" + message + "] reference=[43]";
    // The reply and the log output travel separately, so the line may show up after the answer;
    // polling waits up to five seconds for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kamailio.output().find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kamailio.output().find(expected), std::string::npos) << kamailio.output();
}
} // namespace
