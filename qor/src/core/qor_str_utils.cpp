/*
 * Cuts text into pieces at separator characters, and takes tokens or lines off its front. The
 * split functions share one loop, split_each, and differ only in the callback that stores each
 * piece: as a view into the caller's text or as a string of its own. next_token and next_line keep
 * no state; they advance the caller's text reference, so a caller repeats them until they return
 * false. Views point into the source text, which must outlive them.
 */
#include "core/qor_str_utils.h"

namespace qor
{
namespace
{
using text_view = array_const_ref<char>;

// The C-locale isspace set, tested here because <cctype> follows the process locale.
constexpr bool is_space(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

text_view trimmed(const char* begin, const char* end) noexcept
{
    // For a text of white space alone begin meets end here, so the second loop does nothing and
    // the view is empty.
    while (begin != end && is_space(*begin))
        ++begin;
    while (end != begin && is_space(end[-1]))
        --end;
    return text_view(begin, int32_t(end - begin));
}

bool is_separator(char c, text_view separators) noexcept
{
    for (int32_t i = separators.size() - 1; i >= 0; --i)
        if (separators[i] == c)
            return true;
    return false;
}

// The one splitting loop; `store` receives each piece in order. A max_count of 0 gives nothing,
// a negative one never stops the splitting.
template <typename Store>
void split_each(text_view text, text_view separators, int32_t max_count, bool trim, Store&& store)
{
    if (max_count == 0)
        return;
    const bool limited = max_count > 0;
    int32_t allowed = max_count;
    const char* begin = text.data();
    const char* const end = begin + text.size();
    for (;;) {
        const char* stop = begin;
        // The last allowed piece takes the rest unsplit: "a,b,c" with a limit of 2 gives "a", then
        // "b,c".
        if (limited && allowed == 1)
            stop = end;
        else
            while (stop != end && !is_separator(*stop, separators))
                ++stop;
        store(trim ? trimmed(begin, stop) : text_view(begin, int32_t(stop - begin)));
        // Tested after storing, so an empty text still gives one piece, and "a," gives "a" and an
        // empty one.
        if (stop == end)
            return;
        if (limited)
            --allowed;
        begin = stop + 1;
    }
}

int32_t index_of(text_view text, text_view pattern) noexcept
{
    const int32_t n = pattern.size();
    // With a pattern longer than the text the bound is negative, so the loop does not run.
    for (int32_t i = 0; i <= text.size() - n; ++i) {
        int32_t j = n - 1;
        while (j >= 0 && text[i + j] == pattern[j])
            --j;
        if (j < 0)
            return i;
    }
    return npos;
}

text_view rest_after(text_view text, int32_t position) noexcept
{
    return text_view(text.data() + position, text.size() - position);
}
} // namespace

namespace str
{
void split_to_refs(text_view text, array<text_view>& out, text_view separators, int32_t max_count, bool trim)
{
    split_each(text, separators, max_count, trim, [&out](text_view piece) { out.push_back(piece); });
}

void split_to_strings(text_view text, array<string>& out, text_view separators, int32_t max_count, bool trim)
{
    split_each(text, separators, max_count, trim, [&out](text_view piece) { out.emplace_back(piece); });
}

int32_t split_to_fixed_refs(text_view text, text_view* out, int32_t slots, text_view separators, bool trim)
{
    // No slots means no pieces; a negative count must not lift the limit on the caller's array.
    if (slots <= 0)
        return 0;
    int32_t filled = 0;
    split_each(text, separators, slots, trim, [out, &filled](text_view piece) { out[filled++] = piece; });
    return filled;
}

bool next_token(text_view& text, text_view separator, text_view& token)
{
    if (text.empty())
        return false;
    // An empty separator would match without consuming anything, so it never matches.
    const int32_t found = separator.empty() ? npos : index_of(text, separator);
    // The emptied text makes the next call return false. A trailing separator also leaves an empty
    // text, so "a," gives one token here but two pieces in split_each.
    if (found == npos) {
        token = text;
        text = rest_after(text, text.size());
        return true;
    }
    token = text_view(text.data(), found);
    text = rest_after(text, found + separator.size());
    return true;
}

bool next_line(text_view& text, text_view& line)
{
    if (text.empty())
        return false;
    int32_t i = 0;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n')
        ++i;
    line = text_view(text.data(), i);
    if (i < text.size()) {
        // Only the opposite character joins the break, so two LFs are two breaks: "a", CR, LF, LF,
        // "b" gives "a", an empty line and "b".
        const char other = text[i] == '\r' ? '\n' : '\r';
        ++i;
        if (i < text.size() && text[i] == other)
            ++i;
    }
    text = rest_after(text, i);
    return true;
}
} // namespace str

array<string> split(text_view text, text_view separators, int32_t max_count, bool trim)
{
    array<string> pieces;
    str::split_to_strings(text, pieces, separators, max_count, trim);
    return pieces;
}
} // namespace qor
