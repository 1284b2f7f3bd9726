/*
 * Turns the text body of a SIP message-summary notification into a MessageSummary. parse cuts the
 * body into lines and picks the field by prefix, ignoring case; lines with counts go on to
 * parseCounts, which consumes the value from the left through readInt and takeChar. Lines are
 * applied in order, so a repeated field ends with its last well-formed value.
 */
#include "broadsoft/Sip_MessageSummary.h"

#include "core/qor_number_text.h"

namespace Sip
{
namespace
{
using text = qor::array_const_ref<char>;

// The range given to the parser makes the narrowing cast lossless; rest moves only on success.
bool readInt(text& rest, int32_t& value)
{
    int64_t parsed = 0;
    text after;
    if (!qor::parse_signed_decimal(parsed, INT32_MIN, INT32_MAX, rest, &after))
        return false;
    value = int32_t(parsed);
    rest = after;
    return true;
}

bool takeChar(text& rest, char c)
{
    if (rest.empty() || rest[0] != c)
        return false;
    rest = rest.slice(1);
    return true;
}

// The value after a prefix matched ignoring case, trimmed; false when the line has another prefix.
bool valueAfter(text line, text prefix, text& value)
{
    if (!text::begins_with_nocase(line, prefix))
        return false;
    value = line.slice(prefix.size()).trim();
    return true;
}
} // namespace

bool MessageSummary::parseCounts(text value, Counts& counts)
{
    // Read into a local, so that a value such as "2/x" leaves the caller's counts as they were.
    Counts read;
    text rest = value;
    if (!readInt(rest, read.newCount) || !takeChar(rest, '/') || !readInt(rest, read.oldCount))
        return false;
    // For "2/8 (0/1)" the first part leaves " (0/1)" here; plain "2/8" leaves nothing and the
    // urgent counts stay 0.
    rest = rest.trim_left();
    if (!rest.empty()) {
        if (!takeChar(rest, '(') || !readInt(rest, read.urgentNew) || !takeChar(rest, '/') ||
            !readInt(rest, read.urgentOld) || !takeChar(rest, ')'))
            return false;
    }
    counts = read;
    return true;
}

bool MessageSummary::parse(text body)
{
    *this = MessageSummary();
    int32_t at = 0;
    while (at < body.size()) {
        int32_t end = at;
        while (end < body.size() && body[end] != '\r' && body[end] != '\n')
            ++end;
        const text line = body.slice(at, end - at);
        at = end;
        // CR LF and LF CR end one line.
        if (at < body.size()) {
            // Two equal breaks, such as LF LF, end two lines; the second is empty and skipped.
            const char first = body[at++];
            if (at < body.size() && (body[at] == '\r' || body[at] == '\n') && body[at] != first)
                ++at;
        }
        if (line.empty())
            continue;
        text value;
        if (valueAfter(line, "messages-waiting:", value))
            messagesWaiting = text::equals_nocase(value, "yes");
        else if (valueAfter(line, "message-account:", value))
            messageAccount = value;
        else if (valueAfter(line, "voicemail:", value) || valueAfter(line, "voice-message:", value))
            parseCounts(value, voice);
        else if (valueAfter(line, "email:", value))
            parseCounts(value, email);
        else if (valueAfter(line, "fax:", value) || valueAfter(line, "fax-message:", value))
            parseCounts(value, fax);
        else if (valueAfter(line, "video:", value))
            parseCounts(value, video);
    }
    return true;
}
} // namespace Sip
