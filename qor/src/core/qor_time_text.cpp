/*
 * Turns calendar parts into ISO 8601, RFC 3339 and RFC 1123 text and reads such text back. The ISO
 * and RFC 3339 writers pick a run of pieces and leave the writing to `append_pieces`; the RFC 1123
 * writer spells out its own line. The parsers walk a position through the text with small readers,
 * fill a copy of the parts, check its ranges and store it only on success, so a refused text
 * leaves the caller's parts as they were. Zone offsets are handed back in minutes, east positive,
 * and are not applied to the parts.
 */
#include "core/qor_fixed_string.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"

namespace qor::time
{
namespace
{
using text_view = array_const_ref<char>;

// Indexed by `weekday_of_julian_date`, so 0 stands for Monday.
constexpr const char* day_names[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Serves the writer and the parser: the index is the month less one, and the parser compares
// case-sensitively.
constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The forms are built from these pieces in this order; a form is the run from one piece to another.
enum piece : int32_t
{
    // The values double as the precision of `append_iso8601w3c` and are compared with `>=` to
    // decide on the "Z", so reordering them changes the output.
    year_piece,
    month_piece,
    day_piece,
    minute_piece,      // "Thh:mm"
    second_piece,      // ":ss"
    millisecond_piece, // ".mmm"
};

// Writes the pieces `from` to `to`, both included. Separators belong to the piece they precede, so
// a run can stop after any piece without a trailing separator.
void append_pieces(string& out, const parts& p, int32_t from, int32_t to, bool zone)
{
    for (int32_t piece = from; piece <= to; ++piece) {
        switch (piece) {
        case year_piece:
            append_padded(out, p.year, 4);
            break;
        case month_piece:
            out.push_back('-');
            append_padded(out, p.month, 2);
            break;
        case day_piece:
            out.push_back('-');
            append_padded(out, p.day, 2);
            break;
        case minute_piece:
            // The "T" only parts a date from a time: a run that begins with the clock gives
            // "07:08", not "T07:08".
            if (from != minute_piece)
                out.push_back('T');
            append_padded(out, p.hour, 2);
            out.push_back(':');
            append_padded(out, p.minute, 2);
            break;
        case second_piece:
            out.push_back(':');
            append_padded(out, p.second, 2);
            break;
        default:
            out.push_back('.');
            append_padded(out, p.millisecond, 3);
            break;
        }
    }
    // The parts are written as they stand. Nothing here converts them, so they must hold UTC
    // already for the "Z" to be true.
    if (zone)
        out.push_back('Z');
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}
bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

// Moves on only when the byte matches. A failed call leaves the position alone, which lets callers
// try one alternative after another, such as 'T' and then 't'.
bool expect(text_view text, int32_t& position, char c) noexcept
{
    if (position >= text.size() || text[position] != c)
        return false;
    ++position;
    return true;
}

// Second 60 is refused, so a leap second does not parse. Milliseconds are not tested, because the
// parsers that call this produce only 0 to 999 themselves.
bool clock_is_valid(const parts& p) noexcept
{
    return p.is_valid_date() && p.hour >= 0 && p.hour <= 23 && p.minute >= 0 && p.minute <= 59 && p.second >= 0 &&
           p.second <= 59;
}

// "hh:mm:ss" and "YYYY-MM-DD" share one reader of digit groups between separators.
bool read_fields(text_view text, int32_t& position, int16_t* fields, const int32_t* widths, int32_t count,
                 char separator) noexcept
{
    // The separator is expected before every field but the first, so nothing is consumed after the
    // last one. A failure may leave the position midway; the callers give up then.
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0 && !expect(text, position, separator))
            return false;
        const bool read =
            widths[i] == 4 ? read_four_digits(text, position, fields[i]) : read_two_digits(text, position, fields[i]);
        if (!read)
            return false;
    }
    return true;
}

// Reads the digits only. Month 13 passes here, and the callers must check the date before they
// store it.
bool read_date(text_view text, int32_t& position, parts& p) noexcept
{
    int16_t fields[3];
    constexpr int32_t widths[3] = {4, 2, 2};
    if (!read_fields(text, position, fields, widths, 3, '-'))
        return false;
    p.year = fields[0];
    p.month = fields[1];
    p.day = fields[2];
    return true;
}

// Comments run from "(" to the matching ")", nest, and "\" quotes the next byte.
bool skip_comment(text_view text, int32_t& position) noexcept
{
    // The position stands on the opening "(", which brings the depth to 1. In "(a(b)\))" the depth
    // goes 1, 2, 1, the quoted ")" is stepped over, and the last one brings it to 0. The position
    // moves only when the comment is closed.
    int32_t depth = 0;
    for (int32_t i = position; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0) {
            position = i + 1;
            return true;
        }
    }
    return false;
}

// At most one blank, then comments that follow each other directly. The result says whether the
// skip separates: a blank and no comment, or a comment, whose ")" ends a word. -1 for an open comment.
int32_t skip(text_view text, int32_t& position) noexcept
{
    bool blank = false;
    if (position < text.size() && is_blank(text[position])) {
        ++position;
        blank = true;
    }
    bool comment = false;
    // A blank after a comment is not taken, so callers that allow more blanks call `skip` again.
    while (position < text.size() && text[position] == '(') {
        if (!skip_comment(text, position))
            return -1;
        comment = true;
    }
    return blank || comment ? 1 : 0;
}

struct zone_name
{
    const char* name;
    int32_t offset;
};
// Minutes east of UTC, hence negative: EST is five hours behind, -300.
constexpr zone_name zone_names[] = {{"EDT", -240}, {"EST", -300}, {"CDT", -300}, {"CST", -360},
                                    {"MDT", -360}, {"MST", -420}, {"PDT", -420}, {"PST", -480}};

bool starts_with(text_view text, int32_t position, text_view prefix) noexcept
{
    return text.slice(position, prefix.size()) == prefix;
}

// The position is taken by value, since the zone is the last thing read. Numeric zones have no
// colon here, unlike in RFC 3339: "-0530" gives -(5 * 60 + 30) = -330.
bool read_zone(text_view text, int32_t position, int32_t& offset) noexcept
{
    if (starts_with(text, position, "GMT") || starts_with(text, position, "UT")) {
        offset = 0;
        return true;
    }
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        const bool west = text[position] == '-';
        int32_t at = position + 1;
        int16_t hours = 0;
        int16_t minutes = 0;
        if (!read_two_digits(text, at, hours) || !read_two_digits(text, at, minutes))
            return false;
        offset = (west ? -1 : 1) * (hours * 60 + minutes);
        return true;
    }
    for (const zone_name& zone : zone_names) {
        if (starts_with(text, position, zone.name)) {
            offset = zone.offset;
            return true;
        }
    }
    return false;
}

// The length selects the form: 4 for "YYYY", 7 for "YYYY-MM", 8 for "YYYYMMDD". Other lengths are
// refused, among them "YYYYMM" and "YYYY-MM-DD".
bool read_basic_date(text_view text, parts& p) noexcept
{
    int32_t position = 0;
    parts date = p;
    int16_t year = 0;
    if (!read_four_digits(text, position, year))
        return false;
    date.year = year;
    // Parts missing from the text stand for the first: "2024" means 1 January 2024.
    date.month = 1;
    date.day = 1;
    if (text.size() == 7) {
        if (!expect(text, position, '-') || !read_two_digits(text, position, date.month))
            return false;
    } else if (text.size() == 8) {
        if (!read_two_digits(text, position, date.month) || !read_two_digits(text, position, date.day))
            return false;
    } else if (text.size() != 4) {
        return false;
    }
    if (!date.is_valid_date())
        return false;
    // Only the date is copied back, so the clock fields keep what the caller had in them.
    p.year = date.year;
    p.month = date.month;
    p.day = date.day;
    return true;
}
} // namespace

// Pads with zeros on the left and, when the number is too long, keeps its last `width` characters:
// 7 at width 3 gives "007", 12345 at width 4 gives "2345".
string& append_padded(string& out, int32_t value, int32_t width)
{
    fixed_string<22> digits;
    digits.append_decimal(value);
    const int32_t length = digits.size();
    if (length < width)
        out.append('0', width - length);
    return out.append(length > width ? digits.view().slice(length - width) : digits.view());
}

string& parts::append_iso8601w3c_full(string& out) const
{
    append_pieces(out, *this, year_piece, millisecond_piece, true);
    return out;
}
string parts::to_iso8601w3c_string() const
{
    string out;
    append_iso8601w3c_full(out);
    return out;
}
string& parts::append_iso8601w3c(string& out, int32_t precision) const
{
    // Out-of-range precisions are clamped, not refused: -1 gives the year alone, 9 the
    // milliseconds. Precision 2 gives "2024-03-05", and from 3 on the clock and the "Z" appear, as
    // in "2024-03-05T07:08Z".
    const int32_t last = precision < 0 ? 0 : (precision > 5 ? 5 : precision);
    append_pieces(out, *this, year_piece, last, last >= minute_piece);
    return out;
}
string parts::to_iso8601w3c_string(int32_t precision) const
{
    string out;
    append_iso8601w3c(out, precision);
    return out;
}
string& parts::append_date(string& out) const
{
    append_pieces(out, *this, year_piece, day_piece, false);
    return out;
}
string& parts::append_time(string& out) const
{
    append_pieces(out, *this, minute_piece, millisecond_piece, true);
    return out;
}

// The weekday is worked out from the date, and milliseconds are dropped: "Tue, 05 Mar 2024
// 07:08:09 GMT". The month must be within 1 to 12, because it indexes the name table unchecked.
string& parts::append_rfc1123(string& out) const
{
    const int32_t weekday = weekday_of_julian_date(to_julian_date());
    out.append(day_names[weekday]);
    out.append(", ");
    append_padded(out, day, 2);
    out.push_back(' ');
    out.append(month_names[month - 1]);
    out.push_back(' ');
    append_padded(out, year, 4);
    out.push_back(' ');
    append_padded(out, hour, 2);
    out.push_back(':');
    append_padded(out, minute, 2);
    out.push_back(':');
    append_padded(out, second, 2);
    return out.append(" GMT");
}
string parts::to_rfc1123_string() const
{
    string out;
    append_rfc1123(out);
    return out;
}

// Names must match exactly. For an unknown name the result is false and nothing has been appended,
// which `append_time_argument` relies on for its fallback.
bool parts::append_formatted(string& out, array_const_ref<char> name) const
{
    struct named_form
    {
        const char* name;
        int32_t from;
        int32_t to;
    };
    static constexpr named_form forms[] = {
        {"iso8601w3c", year_piece, millisecond_piece},    {"iso8601w3c:datehmsm", year_piece, millisecond_piece},
        {"iso8601w3c:datehms", year_piece, second_piece}, {"iso8601w3c:datehm", year_piece, minute_piece},
        {"iso8601w3c:date", year_piece, day_piece},       {"rfc3339", year_piece, millisecond_piece},
        {"rfc3339:date", year_piece, day_piece},          {"rfc3339:time", minute_piece, millisecond_piece},
    };
    if (name == text_view("rfc1123")) {
        append_rfc1123(out);
        return true;
    }
    for (const named_form& form : forms) {
        if (name == text_view(form.name)) {
            // The last piece decides on the "Z": "rfc3339:time" has it, the date-only forms do
            // not.
            append_pieces(out, *this, form.from, form.to, form.to >= minute_piece);
            return true;
        }
    }
    return false;
}

bool parts::try_parse_rfc3339(array_const_ref<char> text, parts& out, int32_t& offset) noexcept
{
    // Starting from `out` keeps any field that the text does not set.
    parts p = out;
    int32_t position = 0;
    int16_t clock[3];
    constexpr int32_t clock_widths[3] = {2, 2, 2};
    if (!read_date(text, position, p))
        return false;
    if (!expect(text, position, 'T') && !expect(text, position, 't'))
        return false;
    if (!read_fields(text, position, clock, clock_widths, 3, ':'))
        return false;
    p.hour = clock[0];
    p.minute = clock[1];
    p.second = clock[2];
    p.millisecond = 0;
    if (expect(text, position, '.')) {
        if (position >= text.size() || !is_digit(text[position]))
            return false;
        // Digits beyond the third are consumed but count nothing, since the scale has reached 0:
        // ".1239" gives 100 + 20 + 3 = 123, cut off and not rounded. ".5" gives 500.
        for (int32_t scale = 100; position < text.size() && is_digit(text[position]); ++position, scale /= 10)
            p.millisecond = int16_t(p.millisecond + (text[position] - '0') * scale);
    }
    int32_t zone = 0;
    if (expect(text, position, 'Z') || expect(text, position, 'z')) {
        zone = 0;
    } else if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        const bool west = text[position++] == '-';
        int16_t hours = 0;
        int16_t minutes = 0;
        if (!read_two_digits(text, position, hours) || !expect(text, position, ':') ||
            !read_two_digits(text, position, minutes))
            return false;
        zone = (west ? -1 : 1) * (hours * 60 + minutes);
    } else {
        // A zone is compulsory: a time without one is refused instead of being taken as UTC.
        return false;
    }
    // Nothing may follow the zone, and the ranges are checked only now, once every field is in
    // place.
    if (position != text.size() || !clock_is_valid(p))
        return false;
    out = p;
    offset = zone;
    return true;
}

bool parts::try_parse_rfc1123(array_const_ref<char> text, parts& out, int32_t& offset) noexcept
{
    parts p = out;
    int32_t position = 0;
    if (skip(text, position) < 0)
        return false;
    // The weekday is optional and recognised by the comma alone. Its three letters are neither
    // compared with the names nor checked against the date.
    if (position + 3 < text.size() && text[position + 3] == ',') {
        position += 4;
        if (skip(text, position) < 0)
            return false;
    }
    if (skip(text, position) < 0)
        return false;
    int32_t day = 0;
    const int32_t day_start = position;
    // One or two digits are taken, so "5 Mar" and "05 Mar" both parse. The `skip` after them must
    // find a separator, which also refuses a third digit.
    while (position < text.size() && position - day_start < 2 && is_digit(text[position]))
        day = day * 10 + (text[position++] - '0');
    if (position == day_start || skip(text, position) != 1)
        return false;
    int32_t month = 0;
    while (month < 12 && !starts_with(text, position, month_names[month]))
        ++month;
    if (month == 12)
        return false;
    position += 3;
    if (skip(text, position) != 1)
        return false;
    const int32_t year_start = position;
    int16_t year = 0;
    if (!read_four_digits(text, position, year)) {
        // The two-digit attempt has to begin at the same byte, wherever the failed read left the
        // position. Two digits count from 1900: "94" gives 1994.
        position = year_start;
        if (!read_two_digits(text, position, year))
            return false;
        year = int16_t(1900 + year);
    }
    // Only a blank ends the year, whereas a comment would do after the day and the month. The
    // increment inside the condition steps over that blank.
    if (position >= text.size() || !is_blank(text[position++]) || skip(text, position) < 0)
        return false;
    int16_t clock[2];
    constexpr int32_t clock_widths[2] = {2, 2};
    if (!read_fields(text, position, clock, clock_widths, 2, ':'))
        return false;
    int16_t second = 0;
    // Seconds are optional: without a second colon they stay 0, but a colon must be followed by
    // two digits.
    if (expect(text, position, ':') && !read_two_digits(text, position, second))
        return false;
    if (position >= text.size() || !is_blank(text[position++]))
        return false;
    int32_t zone = 0;
    if (!read_zone(text, position, zone))
        return false;
    p.year = year;
    p.month = int16_t(month + 1);
    p.day = int16_t(day);
    p.hour = clock[0];
    p.minute = clock[1];
    p.second = second;
    p.millisecond = 0;
    // The day was read without a range check, so this is where day 0 or 31 February is refused.
    if (!clock_is_valid(p))
        return false;
    out = p;
    offset = zone;
    return true;
}

bool parts::try_parse_date(array_const_ref<char> text) noexcept
{
    parts p = *this;
    int32_t position = 0;
    // Only the date is validated, because the clock fields are the caller's own and stay
    // untouched.
    if (!read_date(text, position, p) || position != text.size() || !p.is_valid_date())
        return false;
    *this = p;
    return true;
}

bool parts::try_parse_iso8601_date(array_const_ref<char> text) noexcept
{
    return read_basic_date(text, *this);
}

bool parts::try_parse_iso8601_basic(array_const_ref<char> text) noexcept
{
    int32_t split = 0;
    while (split < text.size() && text[split] != 'T')
        ++split;
    if (split == text.size())
        return false;
    parts p = *this;
    // Any form of `read_basic_date` may stand before the "T", so "2024T07" is 07:00 on 1 January
    // 2024.
    if (!read_basic_date(text.slice(0, split), p))
        return false;
    const text_view clock = text.slice(split + 1);
    // The even lengths "hh", "hhmm" and "hhmmss" keep the loop below within three fields and make
    // it end exactly at the end of the text. A trailing "Z" makes the length odd and is refused.
    if (clock.size() != 2 && clock.size() != 4 && clock.size() != 6)
        return false;
    int16_t fields[3] = {0, 0, 0};
    for (int32_t i = 0, position = 0; position < clock.size(); ++i)
        if (!read_two_digits(clock, position, fields[i]))
            return false;
    p.hour = fields[0];
    p.minute = fields[1];
    p.second = fields[2];
    p.millisecond = 0;
    if (!clock_is_valid(p))
        return false;
    *this = p;
    return true;
}
} // namespace qor::time

namespace qor::format
{
// A spec that names no form is not an error: the full ISO form is written instead.
void append_time_argument(string& out, const time::parts& value, array_const_ref<char> spec)
{
    if (!value.append_formatted(out, spec))
        value.append_iso8601w3c_full(out);
}
} // namespace qor::format
