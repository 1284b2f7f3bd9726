// Fuzzes the SMS readers as an incoming MESSAGE body meets them, and the text codec: a failed read keeps its
// record, joining segments the fuzzer makes never misbehaves, and encoded text decodes to itself.
#include "qor_fuzz_support.h"

#include "core/qor_utf8.h"
#include "protocols/qor_protocol_sms.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
namespace sms = qor::protocol::sms;
using qor::array;
using qor::array_const_ref;
using qor::string;

// A failed read leaves the record as it was; a successful one leaves the rest inside the input.
template <typename Record, typename Read>
bool read_over_sample(Record& r, sms::bytes_view input, Read read)
{
    // Marks the record with values that show any write by a failed read; a negative length cannot
    // be mistaken for a parsed one.
    r.user_data.push_back(0xA5);
    r.user_data_length = -7;
    sms::bytes_view rest;
    array_const_ref<char> error;
    const bool ok = read(r, input, &rest, error);
    if (!ok) {
        QOR_FUZZ_CHECK(!error.empty());
        QOR_FUZZ_CHECK(r.user_data_length == -7 && r.user_data.size() == 1 && r.user_data[0] == 0xA5);
    } else {
        // The rest must be a tail of the input: it starts no earlier and ends at exactly the same
        // byte. For 10 bytes with 3 left over, it has to start at offset 7.
        QOR_FUZZ_CHECK(rest.data() >= input.data() && rest.data() + rest.size() == input.data() + input.size());
    }
    return ok;
}

// The TPDU is tried as both a deliver and a status report, whatever type the peek found, so each
// parser also meets input meant for the other. Segments that result are collected for the joining
// test.
void decode_received(array<sms::segment>& segments, sms::bytes_view tpdu)
{
    uint8_t type = 0;
    if (!sms::peek_tp_message_type(type, tpdu))
        return;
    sms::segment s;
    string text;
    sms::deliver d;
    if (read_over_sample(d, tpdu,
                         [](sms::deliver& r, sms::bytes_view in, sms::bytes_view* rest, array_const_ref<char>& e) {
                             return r.parse(in, rest, e);
                         })) {
        // Also shows that a successful parse replaced the sample, since the stored octets must
        // match what the scheme and length call for.
        QOR_FUZZ_CHECK(d.user_data.size() == sms::user_data_octets(d.data_coding_scheme, d.user_data_length));
        QOR_FUZZ_CHECK(s.from_deliver(d));
        QOR_FUZZ_CHECK(s.sequence >= 1 && s.sequence <= s.total);
        // A lone segment must never be reported as missing parts, even when its total is above 1.
        QOR_FUZZ_CHECK(sms::decode_text(text, s) != sms::decode_result::missing_parts);
        segments.push_back(s);
    }
    sms::status_report r;
    if (read_over_sample(r, tpdu,
                         [](sms::status_report& x, sms::bytes_view in, sms::bytes_view* rest,
                            array_const_ref<char>& e) { return x.parse(in, rest, e); })) {
        // A status report may yield no segment, whereas a parsed deliver always has to.
        if (s.from_status_report(r)) {
            QOR_FUZZ_CHECK(sms::decode_text(text, s) != sms::decode_result::missing_parts);
            segments.push_back(s);
        }
    }
}

// Segments from the fuzzer's bytes: sequence, total, scheme, header flag, length, size, then the user data.
void add_made_segments(array<sms::segment>& segments, sms::bytes_view data)
{
    // Six bytes are needed for the fields. The limit of 12 counts the segments already decoded
    // from the input, not just those made here.
    while (data.size() >= 6 && segments.size() < 12) {
        sms::segment s;
        // Sequence and total are independent, so impossible pairs such as 7 of 2, or a sequence of
        // 0, occur on purpose. The claimed length need not fit the data either.
        s.sequence = data[0] % 8;
        s.total = data[1] % 8;
        s.data_coding_scheme = data[2];
        s.user_data_header_indicator = data[3] & 1;
        s.user_data_length = data[4];
        // The size is cut to what is left: with 10 bytes and a size byte of 200, 4 are taken and
        // the loop ends.
        const int32_t size = data[5] < data.size() - 6 ? data[5] : data.size() - 6;
        s.user_data.append(data.slice(6, size));
        data = data.slice(6 + size);
        segments.push_back(s);
    }
}

// The text as the encoder reads it: malformed bytes skipped, code points beyond U+10FFFF dropped.
string readable(array_const_ref<char> text)
{
    string out;
    while (!text.empty()) {
        uint32_t c = 0;
        const int32_t n = qor::utf8::decode(c, text);
        if (n != 0 && c < 0x110000)
            out.append(text.slice(0, n));
        // Steps over at least one byte, so the loop ends even where nothing decodes.
        text = text.slice(n == 0 ? 1 : n);
    }
    return out;
}

void round_trip(array_const_ref<char> text, int32_t locking)
{
    array<sms::segment> segments;
    sms::encode_text(segments, text, 0x1234, locking);
    // Even an empty text must give a segment.
    QOR_FUZZ_CHECK(!segments.empty());
    for (const sms::segment& s : segments) {
        // 140 octets is the most user data one SMS can carry.
        QOR_FUZZ_CHECK(s.user_data.size() <= 140);
        QOR_FUZZ_CHECK(s.user_data.size() == sms::user_data_octets(s.data_coding_scheme, s.user_data_length));
        QOR_FUZZ_CHECK(s.total == segments.size());
    }
    string joined;
    QOR_FUZZ_CHECK(sms::join_text_with_placeholder(joined, segments) == sms::decode_result::ok);
    // A surrogate written alone reads back as U+FFFD, or joins a neighbour into a pair.
    if (!qor_fuzz::holds_surrogate(text)) {
        const string expected = readable(text);
        QOR_FUZZ_CHECK(array_const_ref<char>(joined) == array_const_ref<char>(expected));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const sms::bytes_view input(data, int32_t(size));
    array<sms::segment> segments;

    uint8_t type = 0;
    if (sms::peek_rp_message_type(type, input)) {
        sms::rp_data rp;
        // A marker that a failed parse must leave untouched.
        rp.message_reference = 77;
        sms::bytes_view rest;
        array_const_ref<char> error;
        if (rp.parse_mt(input, &rest, error)) {
            // The parse may succeed only for message type 1.
            QOR_FUZZ_CHECK(type == 1);
            decode_received(segments, rp.user_data);
        } else {
            QOR_FUZZ_CHECK(rp.message_reference == 77 && !error.empty());
        }
    }
    // The same bytes are read again as a bare TPDU, so the decoder is reached even when they form
    // no RP message.
    decode_received(segments, input);

    sms::segment header_target;
    sms::bytes_view text;
    if (sms::parse_user_data_header(input, &text, header_target))
        QOR_FUZZ_CHECK(text.size() < input.size() && header_target.sequence >= 1 &&
                       header_target.sequence <= header_target.total);

    add_made_segments(segments, input);
    string joined;
    // The list may mix segments decoded from the RP user data, from the bare input and from made
    // fields, so parts can clash, repeat or be absent. Any defined result will do.
    const sms::decode_result r = sms::join_text(joined, segments, "(?)");
    QOR_FUZZ_CHECK(r >= sms::decode_result::ok && r <= sms::decode_result::compressed);
    for (const sms::segment& s : segments) {
        string one;
        QOR_FUZZ_CHECK(sms::decode_text(one, s) != sms::decode_result::missing_parts);
    }

    const array_const_ref<char> as_text(reinterpret_cast<const char*>(data), int32_t(size));
    // The first byte chooses the locking argument and is left out of the text: 37 gives 37 % 16 =
    // 5.
    round_trip(as_text.slice(1), size == 0 ? 0 : data[0] % 16);
    return 0;
}
