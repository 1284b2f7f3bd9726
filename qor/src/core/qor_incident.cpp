/*
 * Lays incident entries out as the text that logs write, and fills them for the statement builder.
 * entry::format puts a heading first, then the message, the aligned correlation id and attributes,
 * and the details. Messages, details and labelled values pass through for_each_line, so each kind
 * of line break comes out as a single LF. The time text is cached per thread and needs no lock.
 */
#include "core/qor_incident.h"

#include "core/qor_exception.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"

#include <cstring>

namespace qor::incident
{
namespace
{
// The length of "Correlation Id", the label that format passes; the two must change together or
// the columns shift.
constexpr int32_t correlation_label_width = 14;

// Calls `line` with each line of the text. CR, LF, CR LF and LF CR each end one line; a final break
// starts no further line. The breaks are searched with memchr: log lines are long and seldom broken.
template <typename F>
void for_each_line(array_const_ref<char> text, F&& line)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto next = [end](const char* from, char c) {
        // A missing character is reported as the end, so the smaller of two positions is the next
        // break, and the end means there is none.
        const void* found = from < end ? std::memchr(from, c, size_t(end - from)) : nullptr;
        return found ? static_cast<const char*>(found) : end;
    };
    const char* start = begin;
    const char* lf = next(start, '\n');
    const char* cr = next(start, '\r');
    for (;;) {
        const char* const at = lf < cr ? lf : cr;
        if (at == end)
            break;
        line(text.slice(int32_t(start - begin), int32_t(at - start)));
        const char* after = at + 1;
        // Only two different characters pair up: in "a\r\nb" the next line starts at 3, while
        // "\n\n" is two breaks with an empty line between them.
        if (after < end && (*after == '\r' || *after == '\n') && *after != *at)
            ++after;
        start = after;
        // Only a position already passed is searched for again, so a text with many LF and no CR
        // is not scanned to its end for CR at every line.
        if (lf < start)
            lf = next(start, '\n');
        if (cr < start)
            cr = next(start, '\r');
    }
    if (start < end)
        line(text.slice(int32_t(start - begin), int32_t(end - start)));
}

void append_lines(string& out, array_const_ref<char> text, array_const_ref<char> separator)
{
    bool first = true;
    for_each_line(text, [&](array_const_ref<char> line) {
        if (!first)
            out.append(separator);
        first = false;
        out.append(line);
    });
}

void append_block(string& out, array_const_ref<char> text)
{
    // An empty text adds no line at all; any other ends in exactly one LF, whether or not it came
    // with one.
    if (text.empty())
        return;
    append_lines(out, text, "\n");
    out.push_back('\n');
}

void append_labelled(string& out, int32_t width, array_const_ref<char> label, array_const_ref<char> value,
                     const string& continuation)
{
    // Shorter labels are padded on the left, so that the colons stand in one column.
    if (width - label.size() >= 1)
        out.append(' ', width - label.size());
    out.append(label).append(": ");
    append_lines(out, value, continuation);
    out.push_back('\n');
}

// "2024-05-06T07:08:09.123Z (1714979289123456)"; a time outside the calendar keeps only the number. Entries come
// many to a second: each thread keeps the text of the last second it converted and adds the milliseconds.
void append_time(string& out, int64_t microseconds)
{
    constexpr int64_t per_second = 1'000'000;
    thread_local int64_t cached_second = -1;
    thread_local char cached[32];
    thread_local int32_t cached_size = 0;
    const int64_t second = microseconds / per_second;
    // Division truncates towards zero, so -1 microsecond would also give second 0; the sign test
    // keeps times before 1970 out of the cache. The initial -1 matches no second that passes it.
    if (microseconds >= 0 && second != cached_second) {
        string text;
        try {
            time::unix_microseconds_to_parts(second * per_second).append_iso8601w3c_full(text);
        } catch (const general_exception&) {
            text.clear();
        }
        const array_const_ref<char> whole(text);
        // Only a text ending in ".000Z" is kept, without those five characters:
        // "2024-05-06T07:08:09.000Z" leaves 19. After a failed conversion the text is empty and
        // nothing is cached.
        const bool usual = whole.size() > 5 && whole.size() - 5 <= int32_t(sizeof cached) &&
                           whole.slice(whole.size() - 5, 5) == array_const_ref<char>(".000Z");
        cached_second = usual ? second : -1;
        cached_size = usual ? whole.size() - 5 : 0;
        if (usual)
            std::memcpy(cached, whole.data(), size_t(cached_size));
    }
    // The text and the number in one append: "(", up to 20 digits and a sign, ")".
    char text[sizeof cached + 6 + 23];
    int32_t size = 0;
    if (microseconds >= 0 && second == cached_second) {
        // Cut, not rounded: a remainder of 123456 microseconds gives 123.
        const int32_t millisecond = int32_t(microseconds % per_second / 1000);
        std::memcpy(text, cached, size_t(cached_size));
        size = cached_size;
        const char fraction[] = {
            '.', char('0' + millisecond / 100), char('0' + millisecond / 10 % 10), char('0' + millisecond % 10), 'Z',
            ' '};
        std::memcpy(text + size, fraction, sizeof fraction);
        size += int32_t(sizeof fraction);
    } else {
        try {
            // Goes straight into the output, ahead of the number that is still to be built in the
            // local buffer.
            time::unix_microseconds_to_parts(microseconds).append_iso8601w3c_full(out).push_back(' ');
        } catch (const general_exception&) {
            // "Timestamp overflow": the conversion raised before anything was appended.
        }
    }
    text[size++] = '(';
    char digits[21];
    // The magnitude is formed in unsigned arithmetic, because the smallest int64_t has no positive
    // counterpart and negating it as signed would overflow.
    char* start = qor::hidden::write_decimal_backward(
        digits + sizeof digits, microseconds < 0 ? 0 - uint64_t(microseconds) : uint64_t(microseconds));
    if (microseconds < 0)
        *--start = '-';
    const int32_t count = int32_t(digits + sizeof digits - start);
    std::memcpy(text + size, start, size_t(count));
    size += count;
    text[size++] = ')';
    out.append(array_const_ref<char>(text, size));
}
} // namespace

array_const_ref<char> level_name(level value) noexcept
{
    switch (value) {
    case level::request_only:
        return "Request Only";
    case level::debug:
        return "Debug";
    case level::info:
        return "Info";
    case level::warning:
        return "Warning";
    case level::error:
        return "Error";
    case level::bug:
        return "Bug";
    }
    return "???";
}

namespace general
{
array_const_ref<char> _domain::name() const noexcept
{
    return "GENERAL";
}

void _domain::describe(string& out, int32_t code_value) const
{
    out.append(code_value == 0 ? "Message" : code_value == 1 ? "Busy Code" : "???");
}

const incident::domain& domain() noexcept
{
    // Made on the first call and initialised once even when threads race; its address is what
    // identifies the domain in comparisons.
    static const _domain instance;
    return instance;
}
} // namespace general

filter make_filter(filter_function function)
{
    return filter(auto_ptr<const filter_function>(new filter_function(std::move(function))));
}

void entry::format(string& out, bool no_time) const
{
    // A plain debug message gets the short heading, the time line alone, with neither level nor
    // origin. A debug entry with another code takes the full form.
    if (level != level::debug || !code.is_plain_message()) {
        out.append(level_name(level)).push_back('\n');
        if (!code.is_plain_message()) {
            code.domain->describe(out, code.value);
            out.push_back('\n');
        }
        if (!no_time)
            append_time(out, time);
        // Written even without a time, so the lines that follow keep their places.
        out.push_back('\n');
        if (!origin.empty())
            out.append("Origin: ").append(origin).push_back('\n');
    } else {
        if (!no_time)
            append_time(out, time);
        out.push_back('\n');
    }
    append_block(out, message);
    // The labels line up at the widest one; most entries have none.
    if (!correlation_id.empty() || !attributes.empty()) {
        int32_t width = correlation_id.empty() ? 0 : correlation_label_width;
        for (const small_string_map_entry& a : attributes)
            width = a.key.size() > width ? a.key.size() : width;
        string continuation("\n");
        // The 2 stands for the ": " after the label, so continued lines begin under the value.
        // With a correlation id and the key "Host", the key gets 10 blanks before it and continued
        // lines get 16.
        continuation.append(' ', width + 2);
        if (!correlation_id.empty())
            append_labelled(out, width, "Correlation Id", correlation_id, continuation);
        for (const small_string_map_entry& a : attributes)
            append_labelled(out, width, a.key, a.value, continuation);
    }
    append_block(out, details);
    // An empty line closes the entry and separates it from the next.
    out.push_back('\n');
}

namespace hidden
{
log& log::message(array_const_ref<char> text)
{
    entry->message.append(text);
    return *this;
}

log& log::details(array_const_ref<char> text)
{
    entry->details.append(text);
    return *this;
}

// Both the formatted attributes and the ready-made stable_string ones end here, so this is the one
// place where the builder writes to the map.
void log::set(array_const_ref<char> key, stable_string&& value)
{
    entry->attributes[key] = std::move(value);
}

log& log::attribute(array_const_ref<char> key, const stable_string& text)
{
    set(key, stable_string(text));
    return *this;
}
} // namespace hidden
} // namespace qor::incident
