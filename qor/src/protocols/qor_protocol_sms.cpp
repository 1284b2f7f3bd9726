#include "protocols/qor_protocol_sms.h"

#include <utility>

namespace qor::protocol::sms
{
namespace
{
// A reading position; the readers copy it and commit the record and the rest only at the end.
struct cursor
{
    const unsigned char* p;
    int32_t n;

    explicit cursor(bytes_view v) noexcept : p(v.data()), n(v.size()) {}
    unsigned char take() noexcept
    {
        --n;
        return *p++;
    }
    void skip(int32_t count) noexcept
    {
        p += count;
        n -= count;
    }
    bytes_view view() const noexcept { return bytes_view(p, n); }
};

void store_rest(bytes_view* rest, const cursor& c)
{
    if (rest)
        *rest = c.view();
}

bool fail(array_const_ref<char>& error, const char* text)
{
    error = text;
    return false;
}

void append_byte(array<unsigned char>& out, unsigned char b)
{
    out.push_back(b);
}

void append_message_reference(array<unsigned char>& out, int32_t reference)
{
    append_byte(out, static_cast<unsigned char>(reference));
}

const char semi_octet_characters[] = "0123456789*#ABC";

// Adds the character of a semi-octet value; the checks keep the fixed text from raising.
bool append_semi_octet(address& a, uint32_t value, array_const_ref<char>& error)
{
    if (value > 15)
        return fail(error, "Address: Precondition violation");
    if (value == 15)
        return true;
    if (a.digits.size() == 20)
        return fail(error, "Address: Address field too long");
    a.digits.append(semi_octet_characters[value]);
    ++a.length;
    return true;
}

// One octet into `out`; false at the end of the input.
template <typename T>
bool take_octet(cursor& c, T& out) noexcept
{
    if (c.n == 0)
        return false;
    out = c.take();
    return true;
}

// TP-UDL and the octets it announces under the scheme; false when they are not all there.
bool take_user_data(cursor& c, uint8_t scheme, int32_t& length, array<unsigned char>& data)
{
    if (!take_octet(c, length))
        return false;
    const int32_t octets = user_data_octets(scheme, length);
    if (c.n < octets)
        return false;
    data.assign(bytes_view(c.p, octets));
    c.skip(octets);
    return true;
}

// Each half must be a decimal digit; the tens digit is in bits 3-0.
bool read_two_digits(int16_t& out, unsigned char octet) noexcept
{
    const int low = octet & 0x0F;
    const int high = octet >> 4;
    if (low > 9 || high > 9)
        return false;
    out = int16_t(10 * low + high);
    return true;
}
} // namespace

bool is_address_character(char c) noexcept
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'C') || (c >= 'a' && c <= 'c');
}

uint8_t address_semi_octet(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    switch (c) {
    case '*':
        return 0xA;
    case '#':
        return 0xB;
    case 'A':
    case 'a':
        return 0xC;
    case 'B':
    case 'b':
        return 0xD;
    case 'C':
    case 'c':
        return 0xE;
    default:
        return 0xF;
    }
}

bool address::parse(bool rp_form, bytes_view input, bytes_view* rest, array_const_ref<char>& error)
{
    cursor c(input);
    if (c.n < 2)
        return fail(error, "Address: Unexpected end of data");
    const unsigned char length_octet = c.p[0];
    const unsigned char type = c.p[1];
    if (!(type & 0x80))
        return fail(error, "Address: Invalid address type field (bit7 == 0)");
    address a;
    a.type_of_number = (type >> 4) & 7;
    a.numbering_plan = type & 0x0F;
    c.skip(2);
    if (a.type_of_number == 5)
        return fail(error, "Address: Alphanumeric numbers are not supported");
    const int32_t limit = c.n < 10 ? c.n : 10;
    int32_t octets = 0;
    if (rp_form) {
        if (length_octet == 0)
            return fail(error, "Address: Invalid address length");
        octets = length_octet - 1;
    } else {
        octets = (length_octet + 1) / 2;
    }
    if (octets > limit)
        return fail(error, "Address: Invalid address length");
    // Only filler is dropped: the length's parity does not cut the last semi-octet.
    for (int32_t i = 0; i < octets; ++i) {
        if (!append_semi_octet(a, c.p[i] & 0x0F, error) || !append_semi_octet(a, c.p[i] >> 4, error))
            return false;
    }
    c.skip(octets);
    *this = std::move(a);
    store_rest(rest, c);
    return true;
}

array<unsigned char>& address::write(array<unsigned char>& out, bool rp_form) const
{
    const int32_t length_at = out.size();
    append_byte(out, 0);
    append_byte(out, static_cast<unsigned char>(0x80 | (type_of_number & 7) << 4 | (numbering_plan & 0x0F)));
    int32_t written = 0;
    int32_t pending = -1;
    for (char ch : digits.view()) {
        if (!is_address_character(ch))
            continue;
        ++written;
        if (pending < 0) {
            pending = address_semi_octet(ch);
        } else {
            append_byte(out, static_cast<unsigned char>(pending | address_semi_octet(ch) << 4));
            pending = -1;
        }
    }
    if (pending >= 0)
        append_byte(out, static_cast<unsigned char>(pending | 0xF0));
    out[length_at] = static_cast<unsigned char>(rp_form ? out.size() - length_at - 1 : written);
    return out;
}

bool parse_timestamp(timestamp& out, bytes_view input, bytes_view* rest, array_const_ref<char>& error)
{
    cursor c(input);
    if (c.n < 7)
        return fail(error, "Timestamp: Unexpected end of data");
    timestamp t;
    struct field
    {
        int16_t& value;
        const char* error;
    };
    const field fields[6] = {
        {t.parts.year, "Timestamp: Invalid year encoding"},     {t.parts.month, "Timestamp: Invalid month encoding"},
        {t.parts.day, "Timestamp: Invalid day encoding"},       {t.parts.hour, "Timestamp: Invalid hour encoding"},
        {t.parts.minute, "Timestamp: Invalid minute encoding"}, {t.parts.second, "Timestamp: Invalid second encoding"},
    };
    for (int i = 0; i < 6; ++i) {
        if (!read_two_digits(fields[i].value, c.p[i]))
            return fail(error, fields[i].error);
    }
    t.parts.year = int16_t(t.parts.year + 2000);
    const unsigned char zone = c.p[6];
    if ((zone >> 4) > 9)
        return fail(error, "Timestamp: Invalid time-zone encoding");
    const int32_t quarters = 10 * (zone & 7) + (zone >> 4);
    t.zone_offset = (zone & 8) ? -15 * quarters : 15 * quarters;
    c.skip(7);
    out = t;
    store_rest(rest, c);
    return true;
}

bool is_compressed(uint8_t dcs) noexcept
{
    return dcs < 0x40 && (dcs & 0x20);
}

bool is_gsm7(uint8_t dcs) noexcept
{
    if (dcs < 0x40)
        return (dcs & 0x0C) == 0;
    return (dcs >= 0xC0 && dcs <= 0xDF) || (dcs >= 0xF0 && !(dcs & 0x04));
}

bool is_ucs2(uint8_t dcs) noexcept
{
    if (dcs < 0x40)
        return (dcs & 0x0C) == 0x08;
    return dcs >= 0xE0 && dcs <= 0xEF;
}

int32_t user_data_octets(uint8_t dcs, int32_t user_data_length) noexcept
{
    const bool octets = is_compressed(dcs) || (dcs < 0x40 && ((dcs & 0x0C) == 0x04 || (dcs & 0x0C) == 0x08)) ||
                        (dcs >= 0xE0 && dcs <= 0xEF) || (dcs >= 0xF0 && (dcs & 0x04));
    return octets ? user_data_length : (7 * user_data_length + 7) / 8;
}

bool deliver::parse(bytes_view input, bytes_view* rest, array_const_ref<char>& error)
{
    static constexpr const char* end_of_data = "Deliver: Unexpected end of data.";
    cursor c(input);
    if (c.n == 0)
        return fail(error, end_of_data);
    if ((c.p[0] & 3) != 0)
        return fail(error, "Deliver: Not a Deliver message.");
    deliver d;
    const unsigned char first = c.take();
    d.more_messages_to_send = first & 0x04;
    d.loop_prevention = first & 0x08;
    d.status_report_indication = first & 0x20;
    d.user_data_header_indicator = first & 0x40;
    d.reply_path = first & 0x80;
    bytes_view after;
    if (!d.originator.parse(false, c.view(), &after, error))
        return false;
    c = cursor(after);
    if (c.n < 2)
        return fail(error, end_of_data);
    d.protocol_identifier = c.take();
    d.data_coding_scheme = c.take();
    if (!parse_timestamp(d.service_centre_time, c.view(), &after, error))
        return false;
    c = cursor(after);
    if (!take_user_data(c, d.data_coding_scheme, d.user_data_length, d.user_data))
        return fail(error, end_of_data);
    *this = std::move(d);
    store_rest(rest, c);
    return true;
}

bool status_report::parse(bytes_view input, bytes_view* rest, array_const_ref<char>& error)
{
    static constexpr const char* end_of_data = "Status Report: Unexpected end of data.";
    cursor c(input);
    if (c.n == 0)
        return fail(error, end_of_data);
    if ((c.p[0] & 3) != 2)
        return fail(error, "Status Report: Not a Status Report message.");
    status_report r;
    const unsigned char first = c.take();
    r.more_messages_to_send = first & 0x04;
    r.loop_prevention = first & 0x08;
    r.status_report_qualifier = first & 0x20;
    r.user_data_header_indicator = first & 0x40;
    if (!take_octet(c, r.message_reference))
        return fail(error, end_of_data);
    bytes_view after;
    if (!r.recipient.parse(false, c.view(), &after, error) ||
        !parse_timestamp(r.service_centre_time, after, &after, error) ||
        !parse_timestamp(r.discharge_time, after, &after, error))
        return false;
    c = cursor(after);
    if (!take_octet(c, r.status))
        return fail(error, end_of_data);
    if (c.n > 0) {
        r.parameter_indicator = c.p[0] & 7;
        // Every octet with bit 7 set announces one more; only the first one's bits count.
        while (c.take() & 0x80) {
            if (c.n == 0)
                return fail(error, "Parameter Indicator: Unexpected end of data.");
        }
    }
    if ((r.parameter_indicator & 1) && !take_octet(c, r.protocol_identifier))
        return fail(error, end_of_data);
    if ((r.parameter_indicator & 2) && !take_octet(c, r.data_coding_scheme))
        return fail(error, end_of_data);
    if ((r.parameter_indicator & 4) && !take_user_data(c, r.data_coding_scheme, r.user_data_length, r.user_data))
        return fail(error, end_of_data);
    *this = std::move(r);
    store_rest(rest, c);
    return true;
}

array<unsigned char>& submit::write(array<unsigned char>& out) const
{
    const uint8_t format = validity_period_format & 3;
    append_byte(out, static_cast<unsigned char>((reply_path ? 0x80 : 0) | (user_data_header_indicator ? 0x40 : 0) |
                                                (status_report_request ? 0x20 : 0) | format << 3 |
                                                (reject_duplicates ? 0x04 : 0) | 0x01));
    append_message_reference(out, message_reference);
    destination.write(out, false);
    append_byte(out, protocol_identifier);
    append_byte(out, data_coding_scheme);
    if (format == 2)
        append_byte(out, validity_period[0]);
    else if (format == 3)
        out.append(bytes_view(validity_period));
    append_byte(out, static_cast<unsigned char>(user_data_length));
    out.append(user_data);
    return out;
}

void relative_validity_period(submit& s, int32_t m) noexcept
{
    int32_t code = 0;
    if (m < 1)
        code = 0;
    else if (m <= 720)
        code = (m + 4) / 5 - 1;
    else if (m <= 1440)
        code = 143 + (m - 691) / 30;
    else if (m <= 43200)
        code = 166 + (m + 1439) / 1440;
    else if (m <= 635040)
        code = 192 + (m + 10079) / 10080;
    else
        code = 255;
    s.validity_period_format = 2;
    s.validity_period[0] = static_cast<unsigned char>(code);
}

array<unsigned char>& deliver_report::write(array<unsigned char>& out, bool error_form) const
{
    append_byte(out, (parameter_indicator & 4) && user_data_header_indicator ? 0x40 : 0x00);
    if (error_form)
        append_byte(out, failure_cause);
    append_byte(out, parameter_indicator);
    if (parameter_indicator & 1)
        append_byte(out, protocol_identifier);
    if (parameter_indicator & 2)
        append_byte(out, data_coding_scheme);
    if (parameter_indicator & 4) {
        append_byte(out, static_cast<unsigned char>(user_data_length));
        out.append(user_data);
    }
    return out;
}

bool rp_data::parse_mt(bytes_view input, bytes_view* rest, array_const_ref<char>& error)
{
    static constexpr const char* end_of_data = "MT Data: Unexpected end of data.";
    cursor c(input);
    if (c.n == 0)
        return fail(error, end_of_data);
    if ((c.p[0] & 7) != 1)
        return fail(error, "MT Data: Not an MT Data message.");
    c.skip(1);
    rp_data d;
    if (!take_octet(c, d.message_reference))
        return fail(error, end_of_data);
    bytes_view after;
    if (!d.service_centre.parse(true, c.view(), &after, error))
        return false;
    c = cursor(after);
    if (c.n == 0)
        return fail(error, end_of_data);
    if (c.p[0] != 0)
        return fail(error, "MT Data: Unexpected destination address length (not 0).");
    c.skip(1);
    if (c.n == 0)
        return fail(error, end_of_data);
    const int32_t length = c.take();
    if (length > c.n)
        return fail(error, "MT Data: Invalid user data length.");
    d.user_data.assign(bytes_view(c.p, length));
    c.skip(length);
    *this = std::move(d);
    store_rest(rest, c);
    return true;
}

array<unsigned char>& rp_data::write_mo(array<unsigned char>& out) const
{
    append_byte(out, 0x00);
    append_message_reference(out, message_reference);
    append_byte(out, 0x00);
    service_centre.write(out, true);
    append_byte(out, static_cast<unsigned char>(user_data.size()));
    out.append(user_data);
    return out;
}

namespace
{
void append_rp_user_data(array<unsigned char>& out, bytes_view user_data)
{
    if (user_data.empty())
        return;
    append_byte(out, 0x41);
    append_byte(out, static_cast<unsigned char>(user_data.size()));
    out.append(user_data);
}
} // namespace

array<unsigned char>& rp_ack::write(array<unsigned char>& out, uint8_t message_type) const
{
    append_byte(out, message_type & 7);
    append_message_reference(out, message_reference);
    append_rp_user_data(out, user_data);
    return out;
}

array<unsigned char>& rp_error::write(array<unsigned char>& out, uint8_t message_type) const
{
    append_byte(out, message_type & 7);
    append_message_reference(out, message_reference);
    append_byte(out, has_diagnostic ? 2 : 1);
    append_byte(out, cause);
    if (has_diagnostic)
        append_byte(out, diagnostic);
    append_rp_user_data(out, user_data);
    return out;
}

bool peek_rp_message_type(uint8_t& out, bytes_view input) noexcept
{
    if (input.empty())
        return false;
    out = input[0] & 7;
    return true;
}

bool peek_tp_message_type(uint8_t& out, bytes_view input) noexcept
{
    if (input.empty())
        return false;
    out = input[0] & 3;
    return true;
}
} // namespace qor::protocol::sms
