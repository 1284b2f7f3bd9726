/*
 * Checks the SMS codecs against hand-written octets, from the address and timestamp fields through
 * the transfer units to the relay units that carry them. The tables hold input or expected output
 * as hex text, which the loops turn into bytes, run through a parse or write call and compare.
 * Several parse tests fill the record with marker values first, so that a refused input can be
 * seen to leave it unchanged and an accepted one to replace them. Write calls append to their
 * output, which is why a reused buffer is cleared between them. The last test chains the pieces as
 * a receiver would: peek at the type, parse both layers, then write the acknowledgement.
 */
#include "protocols/qor_protocol_sms.h"

#include "qor_test_sms.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace sms = qor::protocol::sms;
using qor::array;
using qor::array_const_ref;
using qor::test::sms::byte_vector;
using qor::test::sms::bytes;
using qor::test::sms::hex;
using qor::test::sms::text;
using qor::test::sms::view;

// Marks a row that must be accepted: the loops look at the first character of the error text to
// choose between the success and the failure checks.
constexpr const char* no_error = "";

// Takes the result of a write call directly, so that writing and comparing fit in one expectation.
std::string written(const array<unsigned char>& out)
{
    return hex(out);
}

TEST(SmsAddress, ReadsBothFormsAndRefusesWhatTheyCannotHold)
{
    // The type octet holds a set bit 7, three bits of number type and four of numbering plan: 0x91
    // gives 1 and 1, 0xA1 gives 2 and 1. Digits sit low half first, so 65 87 reads "5678", and a
    // half of F is skipped wherever it stands: F1 23 reads "132".
    const struct
    {
        const char* input;
        // Chooses what the length octet counts. In the semi-octet form it is digits, so 03 is
        // followed by a type and two octets. In the relay form it is octets including the type, so
        // 05 covers the type and four octets, and 00 is refused. Both forms stop at ten digit
        // octets: 0x14 (20 digits) and 0x0B (11 octets) pass, 0x15 and 0x0C do not.
        bool rp_form;
        const char* error;
        const char* digits;
        int type_of_number;
        int numbering_plan;
        // What the parser must hand back as unread, such as the 99 after a two-digit address.
        const char* rest;
    } cases[] = {
        // The length's parity drops nothing: only filler semi-octets go.
        {"03 91 65 87", false, no_error, "5678", 1, 1, ""},
        {"03 91 65 F7", false, no_error, "567", 1, 1, ""},
        {"04 91 F1 23", false, no_error, "132", 1, 1, ""},
        {"04 81 BA DC", false, no_error, "*#AB", 0, 1, ""},
        {"02 A1 FE 99", false, no_error, "C", 2, 1, "99"},
        {"00 91", false, no_error, "", 1, 1, ""},
        {"00 91 AA", false, no_error, "", 1, 1, "AA"},
        {"14 91 21 43 65 87 09 21 43 65 87 09", false, no_error, "12345678901234567890", 1, 1, ""},
        {"01 91", true, no_error, "", 1, 1, ""},
        {"05 91 94 03 21 F3 AA", true, no_error, "4930123", 1, 1, "AA"},
        {"0B 91 21 43 65 87 09 21 43 65 87 09", true, no_error, "12345678901234567890", 1, 1, ""},
        {"", false, "Address: Unexpected end of data", "", 0, 0, ""},
        {"03", false, "Address: Unexpected end of data", "", 0, 0, ""},
        {"03 01 65 87", false, "Address: Invalid address type field (bit7 == 0)", "", 0, 0, ""},
        {"03 D0 65 87", false, "Address: Alphanumeric numbers are not supported", "", 0, 0, ""},
        {"05 91 65", false, "Address: Invalid address length", "", 0, 0, ""},
        // Eleven octets do follow, but a field holds ten at most.
        {"15 91 21 43 65 87 09 21 43 65 87 09 F1", false, "Address: Invalid address length", "", 0, 0, ""},
        {"FF 91 21 43 65 87 09 21 43 65 87 09 21", false, "Address: Invalid address length", "", 0, 0, ""},
        {"00 91 21", true, "Address: Invalid address length", "", 0, 0, ""},
        {"0C 91 21 43 65 87 09 21 43 65 87 09 21", true, "Address: Invalid address length", "", 0, 0, ""},
        {"04 91 94 03", true, "Address: Invalid address length", "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        const byte_vector input = bytes(c.input);
        sms::address a;
        // Old content that a successful parse must replace, not extend, and that a failed one must
        // keep.
        a.digits.append(array_const_ref<char>("99"));
        a.length = 2;
        array_const_ref<char> error;
        sms::bytes_view rest;
        const bool ok = a.parse(c.rp_form, view(input), &rest, error);
        SCOPED_TRACE(c.input);
        if (*c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(text(error), c.error);
            // A failure leaves the record as it was.
            EXPECT_EQ(text(a.digits), "99");
            EXPECT_EQ(a.length, 2);
            // 0xFF is the value of a fresh record, so the type field was not touched either.
            EXPECT_EQ(a.type_of_number, 0xFF);
            continue;
        }
        ASSERT_TRUE(ok) << text(error);
        EXPECT_EQ(text(a.digits), c.digits);
        // The length is the number of characters kept, not the length octet: "03 91 65 87"
        // announces 3 but yields 4.
        EXPECT_EQ(a.length, a.digits.size());
        EXPECT_EQ(a.type_of_number, c.type_of_number);
        EXPECT_EQ(a.numbering_plan, c.numbering_plan);
        EXPECT_EQ(hex(rest), c.rest);
    }
}

TEST(SmsAddress, WritesOnlyAddressCharacters)
{
    // Both forms carry the same digits and differ only in the length octet. "+49 (30) 123" keeps
    // seven digits, so the semi-octet form starts with 07, and the relay form with 05 for the type
    // and four octets. An odd count is filled up with F, hence the last octet F3. Lower-case
    // letters share the codes of the upper-case ones: "*#abc" gives A, B, C, D, E.
    const struct
    {
        const char* digits;
        int type_of_number;
        int numbering_plan;
        const char* semi_octet_form;
        const char* rp_form;
    } cases[] = {
        {"+49 (30) 123", 1, 1, "07 91 94 03 21 F3", "05 91 94 03 21 F3"},
        {"1234", 1, 1, "04 91 21 43", "03 91 21 43"},
        {"*#abc", 0, 1, "05 81 BA DC FE", "04 81 BA DC FE"},
        {"", 1, 1, "00 91", "01 91"},
        {"+-()", 2, 9, "00 A9", "01 A9"},
        // A fresh record's type fields are 0xFF: the octet keeps bit 7 and the field widths.
        {"5", 0xFF, 0xFF, "01 FF F5", "02 FF F5"},
    };
    for (const auto& c : cases) {
        sms::address a;
        a.digits.append(array_const_ref<char>(c.digits));
        a.type_of_number = uint8_t(c.type_of_number);
        a.numbering_plan = uint8_t(c.numbering_plan);
        array<unsigned char> out;
        // A byte already in the buffer shows that write appends and does not start afresh.
        out.push_back(0xEE);
        EXPECT_EQ(written(a.write(out, false)), std::string("EE ") + c.semi_octet_form) << c.digits;
        array<unsigned char> rp;
        EXPECT_EQ(written(a.write(rp, true)), c.rp_form) << c.digits;

        // What is written reads back as the kept characters, upper case.
        sms::address back;
        array_const_ref<char> error;
        // The null argument tells the parser that the caller does not want the unread bytes.
        ASSERT_TRUE(back.parse(true, rp, nullptr, error)) << c.digits;
        std::string kept;
        // The expected text is built with the codec's own character test, which the next test
        // checks against a literal set. The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        for (const char* p = c.digits; *p; ++p)
            if (sms::is_address_character(*p))
                kept.push_back(char(std::toupper(static_cast<unsigned char>(*p))));
        EXPECT_EQ(text(back.digits), kept);
    }
}

TEST(SmsAddress, CharacterClassAndSemiOctets)
{
    // Goes through all 256 byte values, so characters that are negative where char is signed are
    // covered too.
    for (int c = 0; c < 256; ++c) {
        const char ch = char(c);
        // The order matters: up to "C" a character's position is its semi-octet, from 0 for '0'
        // through 10 for '*' to 14 for 'C'.
        const std::string set = "0123456789*#ABCabc";
        const size_t at = set.find(ch);
        const bool expected = c != 0 && at != std::string::npos;
        EXPECT_EQ(sms::is_address_character(ch), expected) << c;
        // Lower-case letters start at position 15 and map back by 3, so 'b' at 16 becomes 13 like
        // 'B'. Characters outside the set give 15, the filler.
        const int semi_octet = !expected ? 15 : at < 15 ? int(at) : int(at) - 3;
        EXPECT_EQ(sms::address_semi_octet(ch), semi_octet) << c;
    }
}

TEST(SmsTimestamp, ReadsSwappedDigitsAndQuarterHours)
{
    // Each octet holds two digits with the low half first: 21 is 12. The zone counts quarter
    // hours, with bit 3 as the sign: 8A has the sign, tens 2 and units 8, so 28 quarters or -420
    // minutes, and 07 is 70 quarters or 1050. Halves above 9 are refused, but the calendar is not
    // checked: month 0 and day 39 pass.
    const struct
    {
        const char* input;
        const char* error;
        // The defaults let the failing rows leave out the fields, which are not compared for them.
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
    } cases[] = {
        {"21 30 41 90 85 20 8A", no_error, 2012, 3, 14, 9, 58, 2, -420},
        {"99 21 13 32 95 95 40", no_error, 2099, 12, 31, 23, 59, 59, 60},
        {"00 00 93 00 00 00 08", no_error, 2000, 0, 39, 0, 0, 0, 0},
        {"00 10 10 00 00 00 07", no_error, 2000, 1, 1, 0, 0, 0, 1050},
        {"00 10 10 00 00 00 9F", no_error, 2000, 1, 1, 0, 0, 0, -1185},
        {"21 30 41 90 85 2A 00", "Timestamp: Invalid second encoding"},
        {"A1 30 41 90 85 20 00", "Timestamp: Invalid year encoding"},
        {"21 3A 41 90 85 20 00", "Timestamp: Invalid month encoding"},
        {"21 30 F1 90 85 20 00", "Timestamp: Invalid day encoding"},
        {"21 30 41 9B 85 20 00", "Timestamp: Invalid hour encoding"},
        {"21 30 41 90 C5 20 00", "Timestamp: Invalid minute encoding"},
        {"21 30 41 90 85 20 A0", "Timestamp: Invalid time-zone encoding"},
        {"21 30 41 90 85 20", "Timestamp: Unexpected end of data"},
    };
    for (const auto& c : cases) {
        // The extra octet shows that the parser takes exactly seven and returns the remainder.
        const byte_vector input = bytes(std::string(c.input) + " 77");
        const byte_vector exact = bytes(c.input);
        sms::timestamp t;
        // A value that no zone octet can produce, so a failed parse that wrote to the record would
        // be noticed.
        t.zone_offset = 12345;
        array_const_ref<char> error;
        sms::bytes_view rest;
        // The six-octet row has to go in without the extra octet. With it, 77 would be read as a
        // valid zone and the parse would not run out of data.
        const bool ok = sms::parse_timestamp(t, view(*c.error && exact.size() < 7 ? exact : input), &rest, error);
        SCOPED_TRACE(c.input);
        if (*c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(text(error), c.error);
            EXPECT_EQ(t.zone_offset, 12345);
            continue;
        }
        ASSERT_TRUE(ok) << text(error);
        EXPECT_EQ(t.parts.year, c.year);
        EXPECT_EQ(t.parts.month, c.month);
        EXPECT_EQ(t.parts.day, c.day);
        EXPECT_EQ(t.parts.hour, c.hour);
        EXPECT_EQ(t.parts.minute, c.minute);
        EXPECT_EQ(t.parts.second, c.second);
        EXPECT_EQ(t.parts.millisecond, 0);
        EXPECT_EQ(t.zone_offset, c.zone);
        EXPECT_EQ(hex(rest), "77");
    }
}

TEST(SmsDataCodingScheme, ClassesAndUserDataLength)
{
    const struct
    {
        int scheme;
        bool compressed, gsm7, ucs2;
        // The octets for a TP-UDL of 160.
        int octets;
    } cases[] = {
        {0x00, false, true, false, 140},  {0x04, false, false, false, 160}, {0x08, false, false, true, 160},
        {0x0C, false, false, false, 140}, {0x11, false, true, false, 140},  {0x15, false, false, false, 160},
        {0x20, true, true, false, 160},   {0x28, true, false, true, 160},   {0x3C, true, false, false, 160},
        {0x40, false, false, false, 140}, {0x48, false, false, false, 140}, {0xBF, false, false, false, 140},
        {0xC0, false, true, false, 140},  {0xDF, false, true, false, 140},  {0xE0, false, false, true, 160},
        {0xEF, false, false, true, 160},  {0xF0, false, true, false, 140},  {0xF4, false, false, false, 160},
        {0xF8, false, true, false, 140},  {0xFF, false, false, false, 160},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sms::is_compressed(uint8_t(c.scheme)), c.compressed) << c.scheme;
        EXPECT_EQ(sms::is_gsm7(uint8_t(c.scheme)), c.gsm7) << c.scheme;
        EXPECT_EQ(sms::is_ucs2(uint8_t(c.scheme)), c.ucs2) << c.scheme;
        EXPECT_EQ(sms::user_data_octets(uint8_t(c.scheme), 160), c.octets) << c.scheme;
    }
    // Septets are rounded up to whole octets: 1 needs 7 bits and so 1 octet, 8 fill 56 bits or
    // exactly 7 octets, 9 need 63 bits and so 8.
    EXPECT_EQ(sms::user_data_octets(0x00, 0), 0);
    EXPECT_EQ(sms::user_data_octets(0x00, 1), 1);
    EXPECT_EQ(sms::user_data_octets(0x00, 8), 7);
    EXPECT_EQ(sms::user_data_octets(0x00, 9), 8);
}

// Puts a space before each octet, so the result can be appended directly to a hex string that does
// not end in one.
std::string repeat(const char* octet, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(" ") + octet;
    return s;
}

TEST(SmsDeliver, ReadsTheFixture)
{
    // Two octets beyond the unit check that the parser stops at the announced end.
    const byte_vector input = bytes(std::string(qor::test::sms::deliver_fixture) + " 01 02");
    sms::deliver d;
    array_const_ref<char> error;
    sms::bytes_view rest;
    ASSERT_TRUE(d.parse(view(input), &rest, error)) << text(error);
    EXPECT_EQ(text(d.originator.digits), "49172143658");
    EXPECT_EQ(d.originator.type_of_number, 1);
    EXPECT_EQ(d.service_centre_time.parts.year, 2012);
    EXPECT_EQ(d.service_centre_time.parts.second, 2);
    EXPECT_EQ(d.service_centre_time.zone_offset, -420);
    EXPECT_EQ(d.protocol_identifier, 0);
    EXPECT_EQ(d.data_coding_scheme, 0);
    // Five septets are 35 bits and also need five octets, so length and size agree here; longer
    // texts tell them apart.
    EXPECT_EQ(d.user_data_length, 5);
    EXPECT_EQ(hex(d.user_data), "C8 32 9B FD 06");
    EXPECT_TRUE(d.more_messages_to_send);
    EXPECT_FALSE(d.loop_prevention || d.reply_path || d.user_data_header_indicator || d.status_report_indication);
    // Bytes after the unit are the caller's.
    EXPECT_EQ(hex(rest), "01 02");
}

TEST(SmsDeliver, FlagsLengthsAndFailures)
{
    // The shared middle of each unit: a three-digit address and protocol identifier 7F. The rows
    // supply the first octet before it and the coding scheme after it, since those two decide the
    // type and how the length is counted.
    const std::string head = "03 91 21 F3 7F";
    const std::string scts = " 21 30 41 90 85 20 8A";
    // The same 140 octets are announced as A0 (160 septets) under scheme 00 and as 8C (140 octets)
    // under scheme 08, and one octet fewer fails in both. The failing rows end at different
    // fields, and errors found in the address or the timestamp keep the text of their own parser.
    const struct
    {
        std::string input;
        const char* error;
        int user_data_octets;
    } cases[] = {
        {"00 " + head + " 00" + scts + " A0" + repeat("41", 140), no_error, 140},
        {"00 " + head + " 00" + scts + " A0" + repeat("41", 139), "Deliver: Unexpected end of data.", 0},
        {"00 " + head + " 08" + scts + " 8C" + repeat("41", 140), no_error, 140},
        {"00 " + head + " 08" + scts + " 8C" + repeat("41", 139), "Deliver: Unexpected end of data.", 0},
        {"00 " + head + " F4" + scts + " 0A" + repeat("41", 10), no_error, 10},
        {"00 " + head + " F0" + scts + " 08" + repeat("41", 7), no_error, 7},
        {"00 " + head + " 00" + scts + " 00", no_error, 0},
        {"", "Deliver: Unexpected end of data.", 0},
        {"01 " + head + " 00" + scts + " 00", "Deliver: Not a Deliver message.", 0},
        {"02 " + head + " 00" + scts + " 00", "Deliver: Not a Deliver message.", 0},
        {"00", "Address: Unexpected end of data", 0},
        {"00 03 D0 21 F3", "Address: Alphanumeric numbers are not supported", 0},
        {"00 03 91 21 F3", "Deliver: Unexpected end of data.", 0},
        {"00 03 91 21 F3 00", "Deliver: Unexpected end of data.", 0},
        {"00 " + head + " 00 21 30 41 90 85 20", "Timestamp: Unexpected end of data", 0},
        {"00 " + head + " 00 21 30 41 90 85 2A 00 00", "Timestamp: Invalid second encoding", 0},
        {"00 " + head + " 00" + scts, "Deliver: Unexpected end of data.", 0},
    };
    for (const auto& c : cases) {
        const byte_vector input = bytes(c.input);
        sms::deliver d;
        // Markers for both outcomes: a failure must keep 99 and 55, and a success must drop the
        // 55, or the size would be one too large.
        d.user_data_length = 99;
        d.user_data.push_back(0x55);
        array_const_ref<char> error;
        const bool ok = d.parse(view(input), nullptr, error);
        // Cuts the trace short, as the full rows run to over 400 characters; substr accepts
        // strings shorter than 60.
        SCOPED_TRACE(c.input.substr(0, 60));
        if (*c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(text(error), c.error);
            EXPECT_EQ(d.user_data_length, 99);
            EXPECT_EQ(hex(d.user_data), "55");
            continue;
        }
        ASSERT_TRUE(ok) << text(error);
        EXPECT_EQ(d.user_data.size(), c.user_data_octets);
        EXPECT_EQ(d.protocol_identifier, 0x7F);
    }

    // Each flag from its own bit; bit 4 is ignored.
    const struct
    {
        int first;
        // The columns follow bits 2, 3, 5, 6 and 7 of the first octet. The low two bits stay 0 in
        // each row, because they hold the message type and another value would be refused.
        bool mms, lp, sri, udhi, rp;
    } flags[] = {
        {0x04, true, false, false, false, false},  {0x08, false, true, false, false, false},
        {0x20, false, false, true, false, false},  {0x40, false, false, false, true, false},
        {0x80, false, false, false, false, true},  {0xFC, true, true, true, true, true},
        {0x10, false, false, false, false, false},
    };
    for (const auto& f : flags) {
        // The text starts with a valid first octet that is then overwritten, so the rows differ in
        // nothing but the flags. The user data is empty, and the header flag must still be
        // accepted.
        byte_vector input = bytes("00 " + head + " 00" + scts + " 00");
        input[0] = uint8_t(f.first);
        sms::deliver d;
        array_const_ref<char> error;
        ASSERT_TRUE(d.parse(view(input), nullptr, error)) << f.first;
        EXPECT_EQ(d.more_messages_to_send, f.mms) << f.first;
        EXPECT_EQ(d.loop_prevention, f.lp) << f.first;
        EXPECT_EQ(d.status_report_indication, f.sri) << f.first;
        EXPECT_EQ(d.user_data_header_indicator, f.udhi) << f.first;
        EXPECT_EQ(d.reply_path, f.rp) << f.first;
    }
}

TEST(SmsStatusReport, ReadsTheFixture)
{
    const byte_vector input = bytes(qor::test::sms::status_report_fixture);
    sms::status_report r;
    array_const_ref<char> error;
    sms::bytes_view rest;
    ASSERT_TRUE(r.parse(view(input), &rest, error)) << text(error);
    EXPECT_EQ(r.message_reference, 42);
    EXPECT_EQ(text(r.recipient.digits), "49172143658");
    // The two timestamps differ in their minutes, 58 and 59, so reading them in the wrong order
    // would show.
    EXPECT_EQ(r.service_centre_time.parts.minute, 58);
    EXPECT_EQ(r.discharge_time.parts.minute, 59);
    EXPECT_EQ(r.discharge_time.parts.second, 59);
    EXPECT_EQ(r.discharge_time.zone_offset, -420);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.parameter_indicator, 0);
    EXPECT_TRUE(r.more_messages_to_send);
    EXPECT_FALSE(r.loop_prevention || r.status_report_qualifier || r.user_data_header_indicator);
    EXPECT_TRUE(r.user_data.empty());
    EXPECT_EQ(hex(rest), "");
}

TEST(SmsStatusReport, ParameterIndicatorAndWhatItAnnounces)
{
    // The mandatory part, which ends with the status octet. A report may stop there, as the first
    // row without a tail does.
    const std::string head = "02 2A 03 91 21 F3 21 30 41 90 85 20 8A 21 30 41 90 95 95 8A 46"; // status 0x46
    // Bits 0, 1 and 2 of the indicator announce the protocol identifier, the coding scheme and the
    // user data, in that order. Bit 7 says that another indicator octet follows, and it is not
    // stored: 87 FF 80 00 is one indicator that reads as 7, followed by 7F, 08, a length of 4 and
    // the data. In 81 80 FF each octet promises another, so the data runs out inside the
    // indicator.
    const struct
    {
        std::string tail;
        const char* error;
        int indicator = 0, pid = 0, dcs = 0, udl = 0;
        const char* user_data = "";
        const char* rest = "";
    } cases[] = {
        {"", no_error, 0, 0, 0, 0, "", ""},
        // A continued indicator: only the first octet's bits count, TP-UDL comes next.
        {" 84 00 05 C8 32 9B FD 06", no_error, 4, 0, 0, 5, "C8 32 9B FD 06", ""},
        {" 87 FF 80 00 7F 08 04 00 41 00 42 EE", no_error, 7, 0x7F, 0x08, 4, "00 41 00 42", "EE"},
        // User data without TP-DCS counts septets.
        {" 04 08 41 42 43 44 45 46 47", no_error, 4, 0, 0, 8, "41 42 43 44 45 46 47", ""},
        {" 03 7F 00 99", no_error, 3, 0x7F, 0, 0, "", "99"},
        {" 00 AA", no_error, 0, 0, 0, 0, "", "AA"},
        {" 84", "Parameter Indicator: Unexpected end of data."},
        {" 81 80 FF", "Parameter Indicator: Unexpected end of data."},
        {" 01", "Status Report: Unexpected end of data."},
        {" 03 7F", "Status Report: Unexpected end of data."},
        {" 04", "Status Report: Unexpected end of data."},
        {" 04 08 41 42 43 44 45 46", "Status Report: Unexpected end of data."},
        {" 06 08 05 00 41 00 42", "Status Report: Unexpected end of data."},
    };
    for (const auto& c : cases) {
        const byte_vector input = bytes(head + c.tail);
        sms::status_report r;
        // Together with the fresh status of 0xFF below, this shows that nothing is stored before
        // the whole unit has been read.
        r.message_reference = 7;
        array_const_ref<char> error;
        sms::bytes_view rest;
        const bool ok = r.parse(view(input), &rest, error);
        SCOPED_TRACE(c.tail);
        if (*c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(text(error), c.error);
            EXPECT_EQ(r.message_reference, 7);
            EXPECT_EQ(r.status, 0xFF);
            continue;
        }
        ASSERT_TRUE(ok) << text(error);
        EXPECT_EQ(r.status, 0x46);
        EXPECT_EQ(r.parameter_indicator, c.indicator);
        EXPECT_EQ(r.protocol_identifier, c.pid);
        EXPECT_EQ(r.data_coding_scheme, c.dcs);
        EXPECT_EQ(r.user_data_length, c.udl);
        EXPECT_EQ(hex(r.user_data), c.user_data);
        EXPECT_EQ(hex(rest), c.rest);
    }

    const struct
    {
        // The input breaks at a later field from row to row: type, address, first timestamp, zone
        // of the second one, and last the missing status. The prefix of the message tells which
        // parser refused it.
        std::string input;
        const char* error;
    } failures[] = {
        {"", "Status Report: Unexpected end of data."},
        {"02", "Status Report: Unexpected end of data."},
        {"00 2A", "Status Report: Not a Status Report message."},
        {"03 2A", "Status Report: Not a Status Report message."},
        {"02 2A 03 11 21 F3", "Address: Invalid address type field (bit7 == 0)"},
        {"02 2A 03 91 21 F3 21 30 41 90 85 20", "Timestamp: Unexpected end of data"},
        {"02 2A 03 91 21 F3 21 30 41 90 85 20 8A 21 30 41 90 95 95 AA", "Timestamp: Invalid time-zone encoding"},
        {"02 2A 03 91 21 F3 21 30 41 90 85 20 8A 21 30 41 90 95 95 8A", "Status Report: Unexpected end of data."},
    };
    for (const auto& f : failures) {
        const byte_vector input = bytes(f.input);
        sms::status_report r;
        array_const_ref<char> error;
        EXPECT_FALSE(r.parse(view(input), nullptr, error)) << f.input;
        EXPECT_EQ(text(error), f.error) << f.input;
    }

    const struct
    {
        // Each value includes 0x02, the type of a status report, so 0x06 is only bit 2 on top of
        // it, and 0xFE sets all flags with the type intact.
        int first;
        bool mms, lp, srq, udhi;
    } flags[] = {
        {0x06, true, false, false, false}, {0x0A, false, true, false, false}, {0x22, false, false, true, false},
        {0x42, false, false, false, true}, {0xFE, true, true, true, true},
    };
    for (const auto& f : flags) {
        byte_vector input = bytes(head);
        input[0] = uint8_t(f.first);
        sms::status_report r;
        array_const_ref<char> error;
        ASSERT_TRUE(r.parse(view(input), nullptr, error)) << f.first;
        EXPECT_EQ(r.more_messages_to_send, f.mms) << f.first;
        EXPECT_EQ(r.loop_prevention, f.lp) << f.first;
        EXPECT_EQ(r.status_report_qualifier, f.srq) << f.first;
        EXPECT_EQ(r.user_data_header_indicator, f.udhi) << f.first;
    }
}

TEST(SmsRpData, ReadsNetworkDataAndRefusesADestination)
{
    // The unit is 24 octets long, which is the 18 written before it in the rows; announcing 19
    // asks for one octet more than there is and must fail.
    const std::string tpdu = qor::test::sms::deliver_fixture;
    // The order is type, reference, originator address, destination length, user data length and
    // user data. From the network the destination has to be empty, so any length but 00 is
    // refused. F9 still counts as type 1, since F9 & 7 is 1.
    const struct
    {
        std::string input;
        const char* error;
        const char* rest = "";
    } cases[] = {
        {"01 05 05 91 94 71 21 F3 00 18 " + tpdu, no_error, ""},
        // Only bits 2-0 name the type.
        {"F9 05 05 91 94 71 21 F3 00 18 " + tpdu + " 41 42", no_error, "41 42"},
        {"", "MT Data: Unexpected end of data."},
        {"00 05", "MT Data: Not an MT Data message."},
        {"03 05", "MT Data: Not an MT Data message."},
        {"01", "MT Data: Unexpected end of data."},
        {"01 05 05 91 94", "Address: Invalid address length"},
        {"01 05 00 91", "Address: Invalid address length"},
        {"01 05 05 91 94 71 21 F3", "MT Data: Unexpected end of data."},
        {"01 05 05 91 94 71 21 F3 01 91 18 " + tpdu, "MT Data: Unexpected destination address length (not 0)."},
        {"01 05 05 91 94 71 21 F3 03 91 21 F3 18 " + tpdu, "MT Data: Unexpected destination address length (not 0)."},
        {"01 05 05 91 94 71 21 F3 00", "MT Data: Unexpected end of data."},
        {"01 05 05 91 94 71 21 F3 00 19 " + tpdu, "MT Data: Invalid user data length."},
    };
    for (const auto& c : cases) {
        const byte_vector input = bytes(c.input);
        sms::rp_data d;
        // The accepted rows all carry reference 5, so 99 can only remain if the parser left the
        // record alone.
        d.message_reference = 99;
        array_const_ref<char> error;
        sms::bytes_view rest;
        const bool ok = d.parse_mt(view(input), &rest, error);
        SCOPED_TRACE(c.input.substr(0, 60));
        if (*c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(text(error), c.error);
            EXPECT_EQ(d.message_reference, 99);
            continue;
        }
        ASSERT_TRUE(ok) << text(error);
        EXPECT_EQ(d.message_reference, 5);
        EXPECT_EQ(text(d.service_centre.digits), "4917123");
        EXPECT_EQ(hex(d.user_data), hex(view(bytes(tpdu))));
        EXPECT_EQ(hex(rest), c.rest);
    }
}

TEST(SmsSubmit, WritesTheFieldsInOrder)
{
    sms::submit s;
    // Wider than the field on purpose: only the low octet, 2A, is written.
    s.message_reference = 0x12A;
    s.destination.digits.append(array_const_ref<char>("+49 30 123"));
    s.destination.type_of_number = 1;
    s.destination.numbering_plan = 1;
    s.protocol_identifier = 0x00;
    s.data_coding_scheme = 0x00;
    s.user_data_length = 5;
    // The vector from bytes is a temporary that lasts until the end of this statement, so its
    // content has to be copied here.
    s.user_data.append(sms::bytes_view(bytes("C8 32 9B FD 06").data(), 5));
    array<unsigned char> out;
    // The first octet is the bare type 1. No validity period was chosen, so the length follows the
    // coding scheme directly.
    EXPECT_EQ(written(s.write(out)), "01 2A 07 91 94 03 21 F3 00 00 05 C8 32 9B FD 06");

    sms::relative_validity_period(s, 4320);
    s.reject_duplicates = true;
    s.status_report_request = true;
    out.clear();
    // 35 is the type 01 plus 04 for rejecting duplicates, 10 for the relative validity format and
    // 20 for the report request. The one-octet period A9, three days, stands between the coding
    // scheme and the length.
    EXPECT_EQ(written(s.write(out)), "35 2A 07 91 94 03 21 F3 00 00 A9 05 C8 32 9B FD 06");

    // Format 3 means an absolute time, which takes all seven octets in the layout of a timestamp,
    // where the relative form takes one.
    s.validity_period_format = 3;
    const unsigned char absolute[7] = {0x21, 0x30, 0x41, 0x90, 0x85, 0x20, 0x8A};
    std::copy(absolute, absolute + 7, s.validity_period);
    s.reject_duplicates = false;
    s.status_report_request = false;
    s.reply_path = true;
    s.user_data_header_indicator = true;
    out.clear();
    // D9 is the type 01 plus 18 for format 3, 40 for the header flag and 80 for the reply path;
    // the two flags cleared above are gone from it.
    EXPECT_EQ(written(s.write(out)), "D9 2A 07 91 94 03 21 F3 00 00 21 30 41 90 85 20 8A 05 C8 32 9B FD 06");
}

TEST(SmsSubmit, RelativeValidityPeriodIsTheSmallestCodeThatLastsLongEnough)
{
    // The rows sit on both sides of each change of unit. Up to 720 minutes a code is worth 5
    // minutes, up to 1440 it is 30, up to 43200 a day, and above that a week. So 1441 minutes has
    // to become 168, two days, and 43201 becomes 197, five weeks. Zero and negative requests give
    // the shortest period, and anything above 63 weeks is capped at 255.
    const struct
    {
        int minutes;
        int code;
    } cases[] = {
        {-5, 0},      {0, 0},       {1, 0},       {5, 0},       {6, 1},        {720, 143},    {721, 144},
        {750, 144},   {751, 145},   {1440, 167},  {1441, 168},  {2880, 168},   {2881, 169},   {4320, 169},
        {43200, 196}, {43201, 197}, {50400, 197}, {50401, 198}, {635040, 255}, {635041, 255}, {0x7FFFFFFF, 255},
    };
    for (const auto& c : cases) {
        sms::submit s;
        sms::relative_validity_period(s, c.minutes);
        EXPECT_EQ(s.validity_period_format, 2) << c.minutes;
        EXPECT_EQ(s.validity_period[0], c.code) << c.minutes;
    }
    // Each code's period, from the standard's formulas, is at least the minutes asked for, and the code below
    // it is shorter.
    auto period = [](int code) {
        // Turns a code back into minutes: 168 gives (168 - 166) * 1440 = 2880.
        return code <= 143   ? (code + 1) * 5
               : code <= 167 ? 720 + (code - 143) * 30
               : code <= 196 ? (code - 166) * 1440
                             : (code - 192) * 10080;
    };
    // A step of 7 shares no factor with the 5-minute, 30-minute and one-day units, so the samples
    // drift through the positions inside each of those steps.
    for (int m = 1; m <= 635040; m += 7) {
        sms::submit s;
        sms::relative_validity_period(s, m);
        const int code = s.validity_period[0];
        ASSERT_GE(period(code), m) << m;
        // Code 0 has no shorter neighbour to compare with.
        if (code > 0) {
            ASSERT_LT(period(code - 1), m) << m;
        }
    }
}

TEST(SmsDeliverReport, PlainAndErrorForms)
{
    const byte_vector user_data = bytes("00 41");
    // The indicator decides what is written, whatever the record holds: 3 writes the two scheme
    // octets but no user data, 4 only the length and data. The header flag appears as 40 only when
    // user data is written too, so it is dropped for 0 and 3. The error form inserts the cause
    // after the first octet.
    const struct
    {
        int indicator;
        bool header;
        bool error_form;
        const char* expected;
    } cases[] = {
        {0, false, false, "00 00"},
        {0, true, false, "00 00"},
        {0, false, true, "00 D3 00"},
        {7, true, true, "40 D3 07 7F 08 02 00 41"},
        {7, false, false, "00 07 7F 08 02 00 41"},
        {3, true, false, "00 03 7F 08"},
        {4, true, false, "40 04 02 00 41"},
    };
    for (const auto& c : cases) {
        sms::deliver_report r;
        // Set in each row, so the plain rows also check that the cause stays out of them.
        r.failure_cause = 0xD3;
        r.parameter_indicator = uint8_t(c.indicator);
        r.protocol_identifier = 0x7F;
        r.data_coding_scheme = 0x08;
        r.user_data_header_indicator = c.header;
        r.user_data_length = 2;
        r.user_data = view(user_data);
        array<unsigned char> out;
        EXPECT_EQ(written(r.write(out, c.error_form)), c.expected) << c.indicator << c.header << c.error_form;
    }
}

TEST(SmsRelay, WritesDataAcknowledgementAndError)
{
    sms::rp_data d;
    d.message_reference = 0x111;
    d.service_centre.digits.append(array_const_ref<char>("+4917123"));
    d.service_centre.type_of_number = 1;
    d.service_centre.numbering_plan = 1;
    d.user_data.append(sms::bytes_view(bytes("01 02 03").data(), 3));
    array<unsigned char> out;
    // The reference 0x111 is cut to 11. The 00 after it is the empty originator, then come the
    // service centre as destination and the user data with its length.
    EXPECT_EQ(written(d.write_mo(out)), "00 11 00 05 91 94 71 21 F3 03 01 02 03");
    sms::rp_data empty;
    out.clear();
    // A fresh record still gives a complete unit: the address shrinks to its type octet FF, with
    // length 01.
    EXPECT_EQ(written(empty.write_mo(out)), "00 00 00 01 FF 00");

    const byte_vector tpdu = bytes("00 00");
    sms::rp_ack ack;
    ack.message_reference = 5;
    out.clear();
    // Without user data the optional element is left out altogether, not written with length 0.
    EXPECT_EQ(written(ack.write(out, 2)), "02 05");
    ack.user_data = view(tpdu);
    out.clear();
    // Only the low three bits of the given type are used, so 0xFA writes 02. The user data goes in
    // as an element of its own: identifier 41, length 02, then the octets.
    EXPECT_EQ(written(ack.write(out, 0xFA)), "02 05 41 02 00 00");

    sms::rp_error e;
    e.message_reference = 5;
    e.cause = 0x6F;
    out.clear();
    EXPECT_EQ(written(e.write(out, 4)), "04 05 01 6F");
    // The diagnostic belongs to the cause element, so the cause length grows from 01 to 02 and the
    // octet follows the cause.
    e.has_diagnostic = true;
    e.diagnostic = 0x01;
    e.user_data = view(tpdu);
    out.clear();
    EXPECT_EQ(written(e.write(out, 4)), "04 05 02 6F 01 41 02 00 00");
}

TEST(SmsRelay, PeeksTheMessageTypes)
{
    // A marker that neither mask could give, to show that an empty input leaves the output as it
    // was.
    uint8_t type = 0xEE;
    EXPECT_FALSE(sms::peek_rp_message_type(type, sms::bytes_view()));
    EXPECT_FALSE(sms::peek_tp_message_type(type, sms::bytes_view()));
    EXPECT_EQ(type, 0xEE);
    // The relay type is the low three bits and the transfer type the low two, so 0x05 reads as 5
    // in one layer and 1 in the other.
    const struct
    {
        int first;
        int rp;
        int tp;
    } cases[] = {{0x01, 1, 1}, {0x03, 3, 3}, {0x05, 5, 1}, {0xFE, 6, 2}, {0x04, 4, 0}};
    for (const auto& c : cases) {
        const unsigned char first = uint8_t(c.first);
        ASSERT_TRUE(sms::peek_rp_message_type(type, sms::bytes_view(&first, 1)));
        EXPECT_EQ(type, c.rp) << c.first;
        ASSERT_TRUE(sms::peek_tp_message_type(type, sms::bytes_view(&first, 1)));
        EXPECT_EQ(type, c.tp) << c.first;
    }
}

// The incoming path end to end: relay unit, transfer unit, acknowledgement with a deliver report.
TEST(SmsRelay, NetworkDataIsReadAndAcknowledged)
{
    const byte_vector input = bytes(std::string("01 05 05 91 94 71 21 F3 00 18 ") + qor::test::sms::deliver_fixture);
    uint8_t type = 0;
    // The type decides which parser applies, so it is read first: 1 is data from the network.
    ASSERT_TRUE(sms::peek_rp_message_type(type, view(input)));
    ASSERT_EQ(type, 1);
    sms::rp_data data;
    array_const_ref<char> error;
    ASSERT_TRUE(data.parse_mt(view(input), nullptr, error));
    // The same variable now takes the inner type, read from the user data and not from the whole
    // input; 0 is a deliver.
    ASSERT_TRUE(sms::peek_tp_message_type(type, data.user_data));
    ASSERT_EQ(type, 0);
    sms::deliver d;
    ASSERT_TRUE(d.parse(data.user_data, nullptr, error));
    EXPECT_EQ(text(d.originator.digits), "49172143658");

    // A report with no field set writes two zero octets, the plain form without optional parts.
    sms::deliver_report report;
    array<unsigned char> report_bytes;
    report.write(report_bytes, false);
    sms::rp_ack ack;
    // The acknowledgement repeats the reference of the unit it answers, 5 here, which is how the
    // two are paired.
    ack.message_reference = data.message_reference;
    ack.user_data = report_bytes;
    array<unsigned char> out;
    EXPECT_EQ(written(ack.write(out, 2)), "02 05 41 02 00 00");
}
} // namespace
