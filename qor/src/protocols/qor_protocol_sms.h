// SMS over IP: the transfer-layer units (TS 23.040) and relay-layer units (TS 24.011), and the user-data text codec.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_fixed_string.h"
#include "core/qor_string.h"
#include "core/qor_time.h"

#include <cstdint>

namespace qor::protocol::sms
{
using bytes_view = array_const_ref<unsigned char>;

// Readers take the input by value, store the unread rest through `rest` when it is not null, and return false
// with a static text in `error` on failure; the output is then left as it was. Writers append and return `out`.

// TP-OA, TP-DA, TP-RA, RP-OA or RP-DA.
struct address
{
    int32_t length = 0;
    // At most 20 characters: digits, '*', '#', 'A', 'B', 'C'.
    fixed_string<21> digits;
    // Bits 6-4 and 3-0 of the type-of-address octet.
    uint8_t type_of_number = 0xFF;
    uint8_t numbering_plan = 0xFF;

    // The semi-octet form, or with `rp_form` the relay form whose length octet counts the octets after it.
    bool parse(bool rp_form, bytes_view input, bytes_view* rest, array_const_ref<char>& error);
    // Characters that are not address characters (a leading '+', spaces, brackets) are left out.
    array<unsigned char>& write(array<unsigned char>& out, bool rp_form) const;
};

// True for '0' to '9', '*', '#', 'A' to 'C' and 'a' to 'c'.
bool is_address_character(char c) noexcept;
// The semi-octet of an address character (lower case as upper case), 15 for any other character.
uint8_t address_semi_octet(char c) noexcept;

// TP-SCTS or TP-DT.
struct timestamp
{
    time::parts parts;
    // The sender's local time minus UTC in minutes, a multiple of 15.
    int32_t zone_offset = 0;
};

// No calendar check: month 0 or day 39 read when their digits are decimal.
bool parse_timestamp(timestamp& out, bytes_view input, bytes_view* rest, array_const_ref<char>& error);

// The data coding scheme classes of TS 23.038.
bool is_compressed(uint8_t data_coding_scheme) noexcept;
bool is_gsm7(uint8_t data_coding_scheme) noexcept;
bool is_ucs2(uint8_t data_coding_scheme) noexcept;
// The octets that TP-UD takes for a TP-UDL: the length itself, or (7 x length + 7) / 8 when it counts septets.
int32_t user_data_octets(uint8_t data_coding_scheme, int32_t user_data_length) noexcept;

// SMS-DELIVER, read only.
struct deliver
{
    address originator;
    timestamp service_centre_time;
    int32_t user_data_length = 0;
    // Includes the user-data header when `user_data_header_indicator` is set.
    array<unsigned char> user_data;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool more_messages_to_send = false;
    bool loop_prevention = false;
    bool reply_path = false;
    bool user_data_header_indicator = false;
    bool status_report_indication = false;

    bool parse(bytes_view input, bytes_view* rest, array_const_ref<char>& error);
};

// SMS-STATUS-REPORT, read only.
struct status_report
{
    int32_t message_reference = 0;
    address recipient;
    timestamp service_centre_time;
    timestamp discharge_time;
    int32_t user_data_length = 0;
    array<unsigned char> user_data;
    uint8_t status = 0xFF;
    // Bits 2-0 of the first TP-PI octet: 1 TP-PID, 2 TP-DCS, 4 TP-UDL and TP-UD follow; 0 without TP-PI.
    uint8_t parameter_indicator = 0;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool user_data_header_indicator = false;
    bool more_messages_to_send = false;
    bool loop_prevention = false;
    bool status_report_qualifier = false;

    bool parse(bytes_view input, bytes_view* rest, array_const_ref<char>& error);
};

// SMS-SUBMIT, written only.
struct submit
{
    int32_t message_reference = 0;
    address destination;
    // 0 none, 2 relative (the first octet of `validity_period`), 3 absolute (all seven, already coded).
    uint8_t validity_period_format = 0;
    unsigned char validity_period[7] = {};
    int32_t user_data_length = 0;
    array<unsigned char> user_data;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool reject_duplicates = false;
    bool reply_path = false;
    bool user_data_header_indicator = false;
    bool status_report_request = false;

    array<unsigned char>& write(array<unsigned char>& out) const;
};

// Sets the relative format with the smallest code whose period is at least `minutes`; code 0 below 5 minutes.
void relative_validity_period(submit& s, int32_t minutes) noexcept;

// SMS-DELIVER-REPORT, written only.
struct deliver_report
{
    int32_t user_data_length = 0;
    bytes_view user_data;
    // TP-FCS, written in the error form only.
    uint8_t failure_cause = 0;
    // Bit 0 announces TP-PID, bit 1 TP-DCS, bit 2 TP-UDL and TP-UD.
    uint8_t parameter_indicator = 0;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool user_data_header_indicator = false;

    // The error form, with TP-FCS, goes in an RP-ERROR; the plain form in an RP-ACK.
    array<unsigned char>& write(array<unsigned char>& out, bool error_form) const;
};

// RP-DATA in either direction.
struct rp_data
{
    int32_t message_reference = 0;
    // RP-OA from the network, RP-DA to it.
    address service_centre;
    // One TPDU.
    array<unsigned char> user_data;

    bool parse_mt(bytes_view input, bytes_view* rest, array_const_ref<char>& error);
    array<unsigned char>& write_mo(array<unsigned char>& out) const;
};

struct rp_ack
{
    int32_t message_reference = 0;
    // One TPDU or empty.
    bytes_view user_data;

    // Bits 2-0 of `message_type` (2 to the network) make the first octet.
    array<unsigned char>& write(array<unsigned char>& out, uint8_t message_type) const;
};

struct rp_error
{
    int32_t message_reference = 0;
    uint8_t cause = 0;
    uint8_t diagnostic = 0;
    bool has_diagnostic = false;
    bytes_view user_data;

    // Bits 2-0 of `message_type` (4 to the network) make the first octet.
    array<unsigned char>& write(array<unsigned char>& out, uint8_t message_type) const;
};

// Bits 2-0 of the first octet: 1 RP-DATA, 3 RP-ACK, 5 RP-ERROR from the network; false on empty input.
bool peek_rp_message_type(uint8_t& out, bytes_view input) noexcept;
// Bits 1-0 of the first octet: 0 SMS-DELIVER, 2 SMS-STATUS-REPORT; false on empty input.
bool peek_tp_message_type(uint8_t& out, bytes_view input) noexcept;

// The text codec.

// The national language identifiers of TS 23.038; they index both table sets.
enum national_language : int32_t
{
    unspecified = 0,
    turkish = 1,
    spanish = 2,
    portuguese = 3,
    bengali = 4,
    gujarati = 5,
    hindi = 6,
    kannada = 7,
    malayalam = 8,
    oriya = 9,
    punjabi = 10,
    tamil = 11,
    telugu = 12,
    urdu = 13,
};
inline constexpr int32_t national_language_count = 14;

// "Unspecified", "Turkish" ... "Urdu", or "!!!" for a value outside 0 to 13.
array_const_ref<char> national_language_name(int32_t language) noexcept;

// Code points of the septets, per language: the locking shift tables (0 and 2 the default alphabet) and the
// single shift tables (0 the default extension table). Empty and reserved positions hold U+0020; the escape
// 0x1B holds U+00A0 in the locking tables and U+0020 in the single shift tables.
extern const uint32_t* const locking_shift_tables[national_language_count];
extern const uint32_t* const single_shift_tables[national_language_count];

enum class decode_result : int32_t
{
    ok = 1,
    // The user-data header length is not smaller than the user data.
    bad_header = 2,
    // Segments are missing from a joined message.
    missing_parts = 3,
    unsupported_coding = 4,
    compressed = 5,
};

// The user data of one SMS with its place in a concatenated message.
struct segment
{
    // 0 to 255, or 0 to 65535 for a 16-bit reference; 0 for an unconcatenated incoming message.
    int32_t reference = 0;
    int32_t total = 1;
    // From 1.
    int32_t sequence = 1;
    // Septets (header and fill bits included) for GSM 7-bit, octets for UCS-2.
    int32_t user_data_length = 0;
    // The user-data header included.
    array<unsigned char> user_data;
    uint8_t data_coding_scheme = 0;
    bool user_data_header_indicator = false;

    // Concatenation from the user-data header when there is one; true.
    bool from_deliver(const deliver& d);
    // False, leaving the segment as it was, unless the report carries user data.
    bool from_status_report(const status_report& r);
    void fill_submit(submit& s) const;
};

// Appends the segments of a UTF-8 text: GSM 7-bit with the locking shift language (0 to 13; others count as 0)
// and the single shift language it needs, else UCS-2 (code points above U+FFFF as surrogate pairs, never split).
void encode_text(array<segment>& out, array_const_ref<char> text, int32_t reference, int32_t locking_language);
// The single shift language (0 to 13) the text needs with the locking language, or -1 when no table covers it.
int32_t choose_single_shift(array_const_ref<char> text, int32_t locking_language);
int32_t count_gsm7_segments(array_const_ref<char> text, int32_t locking_language, int32_t single_language);
int32_t count_ucs2_segments(array_const_ref<char> text);

// Reads the header at the start of `user_data` into the concatenation values of `s` when it holds a consistent
// element; `rest` receives the text after it. False when the data is empty or the header length does not fit.
bool parse_user_data_header(bytes_view user_data, bytes_view* rest, segment& s);

// Appends the UTF-8 text of one segment; never missing_parts.
decode_result decode_text(string& out, const segment& s);
// Appends the text of one message's segments in the given order, with the placeholder where parts are missing
// or undecodable: missing_parts when a sequence number is missing, else the first segment's code that is not ok.
decode_result join_text(string& out, array_const_ref<segment> segments, array_const_ref<char> placeholder);
// join_text with "(⋯)".
decode_result join_text_with_placeholder(string& out, array_const_ref<segment> segments);

namespace hidden
{
// The septet of a code point in a table: the highest position that holds it, never the escape; U+0020 takes
// 0x20 in a locking table. -1 when none does.
int32_t locking_position(int32_t language, uint32_t code_point) noexcept;
int32_t single_shift_position(int32_t language, uint32_t code_point) noexcept;
} // namespace hidden
} // namespace qor::protocol::sms
