/*
 * Turns the value of one SIP header line into elements below a message's headers tree. A header
 * name is looked up, ignoring case, in a table whose row supplies the parsing function; a name
 * outside the table gets the last row, which stores plain text. Via and address values go first to
 * the direct readers and, when those decline, to the grammar automaton, and both routes build the
 * same kind of elements. The simpler headers are cut by small byte scanners that share one
 * quote-aware parameter reader. A function returns false when it refuses a value. The fixed
 * element names are created once, on first use, and are read-only from then on.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "sip/qor_net_sip_layer_message_grammar.h"
#include "sip/qor_net_sip_layer_message_names.h"

#include <cstring>

namespace qor::network::sip::layer::message
{
namespace
{
using view = array_const_ref<char>;
using grammar::match;
using grammar::rule;

// The elements that the table rows fix, by id.
enum element : int32_t
{
    // The order is tied to element_texts: name_of uses the id as an index into the strings built
    // from that array, so a new id and its text go in at the same position.
    call_id,
    content_encoding,
    subject,
    content_length,
    expires,
    max_forwards,
    min_expires,
    rseq,
    allow_list,
    allow_events_list,
    require_list,
    supported_list,
    unsupported_list,
    authorization_list,
    authorization,
    proxy_authorization_list,
    proxy_authorization,
    www_authenticate_list,
    www_authenticate,
    proxy_authenticate_list,
    proxy_authenticate,
    content_type,
    ms_text_format,
    event,
    subscription_state,
    from,
    to,
    p_asserted_identity,
    p_preferred_identity,
    refer_to,
    referred_by,
    remote_party_id,
    reply_to,
    roster_manager,
    contact_list,
    contact,
    route_list,
    route,
    record_route_list,
    record_route,
    endpoint_list,
    endpoint,
    // Not an element but the number of ids; it sizes the text array and the string array made from
    // it, so it has to stay last.
    element_count
};

// Indexed by the ids above. The size is fixed by element_count, so a forgotten text would still
// compile and leave a null pointer at the end, with the names after the gap shifted by one.
constexpr const char* element_texts[element_count] = {"Call-ID",
                                                      "Content-Encoding",
                                                      "Subject",
                                                      "Content-Length",
                                                      "Expires",
                                                      "Max-Forwards",
                                                      "Min-Expires",
                                                      "RSeq",
                                                      "Allow-List",
                                                      "Allow-Events-List",
                                                      "Require-List",
                                                      "Supported-List",
                                                      "Unsupported-List",
                                                      "Authorization-List",
                                                      "Authorization",
                                                      "Proxy-Authorization-List",
                                                      "Proxy-Authorization",
                                                      "WWW-Authenticate-List",
                                                      "WWW-Authenticate",
                                                      "Proxy-Authenticate-List",
                                                      "Proxy-Authenticate",
                                                      "Content-Type",
                                                      "Ms-Text-Format",
                                                      "Event",
                                                      "Subscription-State",
                                                      "From",
                                                      "To",
                                                      "P-Asserted-Identity",
                                                      "P-Preferred-Identity",
                                                      "Refer-To",
                                                      "Referred-By",
                                                      "Remote-Party-ID",
                                                      "Reply-To",
                                                      "Roster-Manager",
                                                      "Contact-List",
                                                      "Contact",
                                                      "Route-List",
                                                      "Route",
                                                      "Record-Route-List",
                                                      "Record-Route",
                                                      "EndPoint-List",
                                                      "EndPoint"};

// The text rows: a list header's repeated lines are joined, a single-valued one's last line wins.
struct text_row
{
    // Serves twice: it is the header name that is matched, and the name of the element that
    // receives the text.
    const char* name;
    // With lines "a" and "b", true gives the text "a, b" and false gives "b".
    bool joined;
};
// The position of a row is its identity: it is the template argument of listed_text, the index
// into interned::texts and the result of text_rows_by_name. A row without a listed_text entry in
// header_parsers would still be honoured, since parse_text_header finds it by name, at the cost of
// a second lookup.
constexpr text_row text_rows[] = {{"Accept", true},
                                  {"Accept-Encoding", true},
                                  {"Accept-Language", true},
                                  {"Alert-Info", true},
                                  {"Content-Disposition", false},
                                  {"Content-Language", true},
                                  {"Date", false},
                                  {"Error-Info", true},
                                  {"In-Reply-To", true},
                                  {"MIME-Version", false},
                                  {"Organization", false},
                                  {"Priority", false},
                                  {"Proxy-Require", true},
                                  {"Server", false},
                                  {"SIP-ETag", false},
                                  {"Timestamp", false},
                                  {"User-Agent", false},
                                  {"Warning", true}};
constexpr int32_t text_row_count = int32_t(sizeof(text_rows) / sizeof(text_rows[0]));

// An index of the rows' names, ignoring case.
template <typename Row>
names::text_index index_of_names(const Row* rows, int32_t count)
{
    // Filled in row order, so the position that the index reports for a name is the row number,
    // which callers use directly as an array index. Works for any row type with a `name` member;
    // both text_row and header_row are used.
    array<array_const_ref<char>> row_names;
    row_names.reserve(count);
    for (int32_t i = 0; i < count; ++i)
        row_names.push_back(rows[i].name);
    return names::text_index(row_names, true);
}

// The permanent strings of both tables, plus the lookup from a header name to its text row. The
// strings are made here once, so handling a message needs no new copy of a fixed name.
struct interned
{
    interned() : text_rows_by_name(index_of_names(text_rows, text_row_count))
    {
        for (int32_t i = 0; i < element_count; ++i)
            elements[i] = stable_string::permanent(element_texts[i]);
        for (int32_t i = 0; i < text_row_count; ++i)
            texts[i] = stable_string::permanent(text_rows[i].name);
    }
    stable_string elements[element_count];
    stable_string texts[text_row_count];
    names::text_index text_rows_by_name;
};

// The function-local static is built on the first call, and the language makes concurrent first
// calls wait for it. Because of noexcept, an exception while building it ends the program.
const interned& fixed() noexcept
{
    static const interned the_names;
    return the_names;
}

// The id must be one of the enumerators below element_count; it is used as an index without a
// check.
const stable_string& name_of(int32_t id) noexcept
{
    return fixed().elements[id];
}

int32_t find_byte(view text, char c, int32_t from) noexcept
{
    // Also keeps the length given to memchr from going negative, which the conversion to size_t
    // would turn into a huge count. Unlike find_any, a miss is npos and not the size, so callers
    // must test the result before slicing with it.
    if (from >= text.size())
        return npos;
    const void* hit = std::memchr(text.data() + from, c, size_t(text.size() - from));
    return hit ? int32_t(static_cast<const char*>(hit) - text.data()) : npos;
}

// The sets are a few separators: a loop over them costs less than a call for every byte. NUL is in no set.
bool in_set(char c, const char* set) noexcept
{
    for (; *set; ++set)
        if (*set == c)
            return true;
    return false;
}

// The index of the first byte at or after `from` that is in `set`, or the text's size.
int32_t find_any(view text, int32_t from, const char* set) noexcept
{
    // Looks at plain bytes and knows nothing of quotes; where a separator may stand inside a
    // quoted string, find_unquoted is the one to use.
    for (int32_t i = from; i < text.size(); ++i)
        if (in_set(text[i], set))
            return i;
    return text.size();
}

// Returns `from` unchanged when it is already at the end, so it can take the result of find_any or
// find_unquoted without a test for "not found".
int32_t skip_any(view text, int32_t from, const char* set) noexcept
{
    while (from < text.size() && in_set(text[from], set))
        ++from;
    return from;
}

// The next separator outside double quotes (a quote after a backslash inside quotes does not close them),
// or the text's size.
int32_t find_unquoted(view text, int32_t from, char separator) noexcept
{
    // The scan assumes that `from` lies outside quotes. In a="x,y",b with a comma as separator,
    // the comma at 4 is passed over and 7 is returned. A quote that is not closed hides all later
    // separators, and the rest of the text counts as one piece.
    bool quoted = false;
    for (int32_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            if (!(quoted && i > 0 && text[i - 1] == '\\'))
                quoted = !quoted;
        } else if (c == separator && !quoted) {
            return i;
        }
    }
    return text.size();
}

// The parameter of an item whose first separator byte is at `at` (npos for none).
void add_item(xml::attribute_map& params, view text, int32_t at, bool shared_names)
{
    // Without a separator the whole text is the name and the value is empty, which is how
    // flag-like parameters come through.
    const view name = trimmed(at == npos ? text : text.slice(0, at));
    view value = at == npos ? view() : trimmed(text.slice(at + 1));
    // The size test leaves a value that is a single quote character as it is. Backslashes inside
    // the quotes are kept as written, unlike in display names, which set_address unescapes.
    if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"'))
        value = value.slice(1, value.size() - 2);
    // Names recur from message to message; values may be credentials: they stay out of the recent texts and
    // the pool, and go with the message. So do the names of a scheme whose items are not name=value pairs
    // (a Basic or bearer token reads as a name).
    params[shared_names ? names::intern(name) : stable_string::unshared(name)] = stable_string::unshared(value);
}

// The bytes at which the reading of an item stops to look: a quote, either separator and "=".
struct item_stop_bytes
{
    // Indexed by the byte as uint8_t, since a plain char may be negative. The separators passed to
    // read_items are "," and ";"; another one would have to be added here as well, or the fast
    // scan would run past it without stopping.
    bool of[256] = {};
    constexpr item_stop_bytes() { of[uint8_t('"')] = of[uint8_t(',')] = of[uint8_t(';')] = of[uint8_t('=')] = true; }
};
constexpr item_stop_bytes item_stops;

constexpr int32_t max_reserved_items = 32;

// Items up to each separator (quote-aware) become parameters; after each the separators, spaces and tabs
// are skipped. One pass over each item finds its end and its first "=".
void read_items(xml::tree& params, view text, int32_t pos, char separator, bool shared_names = true)
{
    // Taking the separator into the skip set means that a run of them makes no empty items:
    // a=1;;b=2 gives two parameters.
    const char skip[] = {separator, ' ', '\t', '\0'};
    const char* bytes = text.data();
    const int32_t size = text.size();
    // Room for an item per separator, so that the credentials' ten or so grow the list once; capped, since a
    // line of bare separators holds no items at all. The count has no early stop, so that it runs on whole vectors.
    int32_t items = 1;
    for (int32_t i = pos; i < size; ++i)
        items += bytes[i] == separator;
    // Only a starting size, not a limit: 40 separators reserve room for 32 more entries, and
    // further items are still added.
    params.attributes.reserve(params.attributes.size() + (items < max_reserved_items ? items : max_reserved_items));
    while (pos < size) {
        bool quoted = false;
        int32_t equals = npos;
        int32_t next = pos;
        // Trace for a="x,y", b=2 with a comma: "=" at 1 sets `equals`, the quote at 2 opens,
        // memchr jumps to the quote at 6, which closes, and the comma at 7 ends the item [0, 7).
        // The comma at 4 is never looked at.
        for (;;) {
            while (next < size && !item_stops.of[uint8_t(bytes[next])])
                ++next;
            // The last item has no separator after it; it ends with the text.
            if (next == size)
                break;
            const char c = bytes[next];
            if (c == '"') {
                // A quote after a backslash inside quotes does not change the state, so the item
                // goes on past it.
                if (!(quoted && next > 0 && bytes[next - 1] == '\\'))
                    quoted = !quoted;
                if (quoted && equals != npos) {
                    // Inside quotes only a quote can matter once the "=" is known.
                    const void* close = std::memchr(bytes + next + 1, '"', size_t(size - next - 1));
                    // An unclosed quote takes everything up to the end of the text into this item,
                    // separators included.
                    next = close ? int32_t(static_cast<const char*>(close) - bytes) : size;
                    // Leaves `next` on the quote that was found instead of stepping over it, so
                    // the next round decides whether it closes the string or is escaped; when
                    // escaped, the state stays quoted and the search goes on from there.
                    continue;
                }
            } else if (c == separator && !quoted) {
                break;
            } else if (c == '=' && equals == npos) {
                // Counted from the start of the item, because add_item is given the slice that
                // begins at `pos`. Only the first "=" splits, so nonce=ab== has the name nonce and
                // the value ab==.
                equals = next - pos;
            }
            ++next;
        }
        add_item(params.attributes, text.slice(pos, next - pos), equals, shared_names);
        // At the end of the text this returns the size and the outer loop stops; otherwise it
        // moves at least past the separator, so each round makes progress.
        pos = skip_any(text, next, skip);
    }
}

// Changes ASCII letters in place and leaves other bytes alone, whatever the locale. The text is
// the received header value itself, so whoever reads those bytes later sees the new case.
void to_case(array_ref<char> text, bool upper) noexcept
{
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z')
            c = char(c - ('a' - 'A'));
        else if (!upper && c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    }
}

// A writable window on the same bytes, not a copy; start and count must lie within the text.
array_ref<char> sub(array_ref<char> text, int32_t start, int32_t count) noexcept
{
    return array_ref<char>(text.data() + start, count);
}

template <int32_t Element>
bool parse_single_text_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    // names::child gives the one element of that name, so a repeated line overwrites the text. The
    // full and the compact header name use the same id and therefore share the element.
    names::child(headers, name_of(Element)).text = names::intern(value);
    return true;
}

// Content-Length lines that disagree leave the framing ambiguous: the element then holds both values, as
// "13, 5", which the reader refuses as a length. Equal repeated values are one length.
template <int32_t Element>
bool parse_number_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    // Zeros go first, so that "007" is stored as "7" and equal numbers compare equal as text.
    // Whether the text is a number at all is not decided here.
    const view number = parser::skip_leading_zeros(value);
    // The other number headers skip this block, and for them the last line wins.
    if constexpr (Element == content_length) {
        const int32_t index = headers.children.find_next(name_of(Element), -1);
        if (index >= 0) {
            stable_string& text = headers.children[index].text;
            // After "13", a line "05" gives "13, 5", and a further "5" gives "13, 5, 5": once two
            // lines have disagreed, no later line brings the element back to a single length.
            if (text.view() != number) {
                string both(text.view());
                text = stable_string::intern_moved(std::move(both.append(", ").append(number)));
            }
            return true;
        }
    }
    names::child(headers, name_of(Element)).text = names::intern(number);
    return true;
}

// Case: 1 upper, -1 lower, 0 as received.
template <int32_t List, int32_t Case>
bool parse_token_list_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    // Fetched before any token is seen, so a header with no tokens still leaves a list element,
    // and repeated lines add to the same list.
    xml::tree& list = names::child(headers, name_of(List));
    int32_t pos = 0;
    while (pos < value.size()) {
        const int32_t comma = find_any(value, pos, ",");
        const view token = view(value.data() + pos, comma - pos).trim();
        // Happens for a comma at the start of the value; commas in a row after a token are already
        // passed over by skip_any below.
        if (!token.empty()) {
            // The cast is valid because the token points into `value`, which is writable. The
            // change has to come before the intern call, so that "invite" and "INVITE" end up as
            // the same stored text in a list with a fixed case.
            if (Case != 0)
                to_case(array_ref<char>(const_cast<char*>(token.data()), token.size()), Case > 0);
            list.children.add(names::intern(token));
        }
        pos = skip_any(value, comma, ", \t");
    }
    return true;
}

template <int32_t List, int32_t Item>
bool parse_credentials_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    // Each header line adds an item of its own and nothing is merged, so the challenges or
    // credentials of several lines stay apart. Within a line, commas separate parameters, not
    // items.
    xml::tree& item = names::child(headers, name_of(List)).children.add(name_of(Item));
    // When there is no blank this is the size of the value: the whole value is then the method,
    // and the parameter list stays empty.
    const int32_t scheme = find_any(value, 0, " \t");
    const view method = view(value).slice(0, scheme);
    item.attributes[n.method] = names::intern(method);
    xml::tree& params = item.children.add(n.params);
    // Only for Digest are the parameter names put among the shared texts. For "Bearer abc" the
    // reader produces a parameter named abc without a value, which is why its name must stay with
    // the message.
    read_items(params, value, skip_any(value, scheme, " \t"), ',', view::equals_nocase(method, "Digest"));
    return true;
}

bool parse_authentication_info_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    xml::tree& element = names::child(headers, n.authentication_info);
    // The scheme is optional in this header, and the order of the first blank and the first "="
    // tells the two forms apart. In Digest rspauth="x" the blank at 6 comes before the "=" at 14,
    // so Digest is the method. In nextnonce="a b" the "=" at 9 comes before the blank at 12, so
    // reading starts at 0 and no method is set.
    const int32_t space = find_any(value, 0, " \t");
    const int32_t equals = find_any(value, 0, "=");
    int32_t pos = 0;
    if (space < equals) {
        element.attributes[n.method] = view(value).slice(0, space);
        pos = skip_any(value, space, " \t");
    }
    read_items(names::child(element, n.params), value, pos, ',');
    return true;
}

// The media type (lower-cased for Content-Type) before the first ";", then the parameters after it.
template <int32_t Element, bool Lower>
bool parse_media_type_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    xml::tree& element = names::child(headers, name_of(Element));
    // Without a semicolon this is the size, and the whole value is the type. "Text/Plain
    // ;charset=UTF-8" gives the type text/plain under Lower, and a parameter charset whose value
    // keeps its case.
    const int32_t semicolon = find_any(value, 0, ";");
    const view type = view(value).slice(0, semicolon).trim_right();
    // The type begins at offset 0 and trim_right only shortens it, so this window covers exactly
    // its bytes. `type` looks at the same bytes, so the intern call below already reads the
    // lower-cased text.
    if (Lower)
        to_case(sub(value, 0, type.size()), false);
    element.attributes[n.type] = names::intern(type);
    read_items(names::child(element, n.params), value, skip_any(value, semicolon, "; \t"), ';');
    return true;
}

bool parse_cseq_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    const int32_t space = find_any(value, 0, " \t");
    // A value without a blank has no method. It is refused before the element is fetched, so a bad
    // line leaves the headers as they were.
    if (space == value.size())
        return false;
    xml::tree& element = names::child(headers, n.cseq);
    // For "007 INVITE" the element's text is "7" and its method is INVITE.
    element.text = names::intern(parser::skip_leading_zeros(view(value).slice(0, space)));
    element.attributes[n.method] = names::intern(view(value).slice(space + 1).trim_left());
    return true;
}

bool parse_rack_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    // For "1 2 INVITE" the four offsets are 1, 2, 3 and 4. When a field is missing, the later
    // offsets all equal the size and their slices come out empty, so the steps need no tests
    // between them.
    const int32_t first_end = find_any(value, 0, " \t");
    const int32_t second_start = skip_any(value, first_end, " \t");
    const int32_t second_end = find_any(value, second_start, " \t");
    const int32_t third_start = skip_any(value, second_end, " \t");
    const view first = parser::skip_leading_zeros(view(value).slice(0, first_end));
    const view second = parser::skip_leading_zeros(view(value).slice(second_start, second_end - second_start));
    const view third = view(value).slice(third_start);
    // One test covers every missing field. A field of "0" passes, since skip_leading_zeros keeps
    // the last digit. Nothing has been added to the headers yet, so a refusal changes nothing.
    if (first.empty() || second.empty() || third.empty())
        return false;
    xml::tree& element = names::child(headers, n.rack);
    element.attributes[n.rseq] = first;
    element.attributes[n.cseq_attribute] = second;
    element.attributes[n.method] = third;
    return true;
}

// The last occurrence wins, at the position of the first.
template <int32_t Element, bool State>
bool parse_event_like(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    // Built aside, because filling the existing element would leave behind parameters of an
    // earlier line that the new one does not have.
    xml::tree fresh(name_of(Element));
    const int32_t semicolon = find_any(value, 0, ";");
    // State picks the attribute that takes the text before the first semicolon: the state of a
    // Subscription-State, the package of an Event.
    fresh.attributes[State ? n.state : n.package] = view(value).slice(0, semicolon).trim_right();
    read_items(names::child(fresh, n.params), value, skip_any(value, semicolon, "; \t"), ';');
    // After the swap `fresh` holds the former content, if any, and drops it on return.
    names::child(headers, name_of(Element)).swap(fresh);
    return true;
}

bool parse_event_header(const parser& context, xml::tree& headers, view name, array_ref<char> value)
{
    return parse_event_like<event, false>(context, headers, name, value);
}

bool parse_subscription_state_header(const parser& context, xml::tree& headers, view name, array_ref<char> value)
{
    return parse_event_like<subscription_state, true>(context, headers, name, value);
}

bool parse_replaces_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    xml::tree& element = names::child(headers, n.replaces);
    // The Call-ID runs to the first semicolon or blank, and what follows are parameters:
    // a@b;to-tag=1;from-tag=2 gives the Call-ID a@b and two tags.
    const int32_t end = find_any(value, 0, "; \t");
    element.attributes[n.call_id] = view(value).slice(0, end);
    read_items(names::child(element, n.params), value, skip_any(value, end, "; \t"), ';');
    return true;
}

// A comment in parentheses is not recognised: its text becomes a parameter without value.
bool parse_retry_after_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    xml::tree& element = names::child(headers, n.retry_after);
    // "18 (busy);duration=60" gives 18 seconds, a parameter named "(busy)", parentheses included,
    // and duration with the value 60.
    const int32_t end = find_any(value, 0, "; \t(");
    element.attributes[n.seconds] = parser::skip_leading_zeros(view(value).slice(0, end));
    read_items(names::child(element, n.params), value, skip_any(value, end, "; \t)"), ';');
    return true;
}

bool parse_reason_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    xml::tree& list = names::child(headers, n.reason_list);
    int32_t pos = 0;
    while (pos < value.size()) {
        // Quote-aware because the reason text is often a quoted sentence: in SIP;text="a, b" the
        // comma does not start a new reason.
        const int32_t end = find_unquoted(value, pos, ',');
        const view item = view(value).slice(pos, end - pos);
        xml::tree& reason = list.children.add(n.reason);
        // An offset within `item`, not within `value`.
        const int32_t protocol_end = find_any(item, 0, "; \t");
        reason.attributes[n.protocol] = item.slice(0, protocol_end);
        // Given the item rather than the whole value, so that the reading ends with this reason
        // and does not take in parameters of the next one.
        read_items(names::child(reason, n.params), item, skip_any(item, protocol_end, "; \t"), ';');
        pos = skip_any(value, end, ", \t");
    }
    return true;
}

bool parse_call_info_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    xml::tree& list = names::child(headers, n.call_info_list);
    const view text = value;
    int32_t pos = 0;
    for (;;) {
        // Each entry starts at its "<", and text before the bracket is passed over. The same
        // search ends the loop: once `pos` reaches the size, or no bracket is left, find_byte
        // returns npos.
        const int32_t open = find_byte(text, '<', pos);
        if (open == npos)
            break;
        const int32_t close = find_unquoted(text, open, '>');
        // A bracket that is not closed ends the reading; the entries made so far stay and the
        // header still counts as parsed.
        if (close == text.size())
            break;
        // For <a>;purpose=icon, <b> the first entry closes at 2 and ends at the comma at 16, so
        // `rest` is ";purpose=icon". Without a comma the entry runs to the end of the value.
        const int32_t end = find_unquoted(text, close + 1, ',');
        xml::tree& info = list.children.add(n.call_info);
        info.attributes[n.uri] = text.slice(open + 1, close - open - 1).trim();
        xml::tree& params = names::child(info, n.params);
        const view rest = text.slice(close + 1, end - close - 1);
        int32_t at = skip_any(rest, 0, "; \t");
        while (at < rest.size()) {
            // Cuts out one parameter at a time, keeping semicolons inside quotes, since add_param
            // takes a single parameter and looks for nothing but its "=".
            const int32_t next = find_unquoted(rest, at, ';');
            parser::add_param(params.attributes, rest.slice(at, next - at), '=');
            at = skip_any(rest, next, "; \t");
        }
        // Left on the comma itself; the next search for "<" steps over it.
        pos = end;
    }
    return true;
}

void set_param(xml::tree& params, view name, view value)
{
    // The name is entered even when there is no value, so a bare parameter such as lr can be found
    // by its name.
    xml::attribute& entry = params.attributes[names::intern(name)];
    if (!value.empty())
        entry.value = names::intern(value);
}

// A new Via of the list; the port is null when there is none.
xml::tree& add_via(xml::tree& list, view protocol, view version, view transport, view host, const view* port)
{
    const names::table& n = names::get();
    xml::tree& via = list.children.add(n.via);
    // Protocol, version, transport, host and port.
    via.attributes.reserve(5);
    names::attribute(via, n.protocol, true) = names::intern(protocol);
    names::attribute(via, n.version, true) = names::intern(version);
    names::attribute(via, n.transport, true) = names::intern(transport);
    names::attribute(via, n.host, true) = names::intern(host);
    // A missing port makes no attribute at all, which a reader can tell from a port that is
    // present.
    if (port)
        names::attribute(via, n.port, true) = names::intern(*port);
    return via;
}

// The parameters of a Via or an address that the reader found, into a new "Params" child when there are any.
void add_parameter_parts(xml::tree& element, const grammar::parameter_part* parameters, int32_t count, view text)
{
    // No child for an item without parameters, as on the grammar routes, which test the children
    // of the chain first; the tree must not depend on which route read the text.
    if (!count)
        return;
    xml::tree& params = element.children.add(names::get().params);
    for (int32_t i = 0; i < count; ++i)
        set_param(params, parameters[i].name.text_in(text),
                  parameters[i].valued ? parameters[i].value.text_in(text) : view());
}

bool parse_via_header(const parser&, xml::tree& headers, view, array_ref<char> value)
{
    const names::table& n = names::get();
    const view text = value;
    // Kept on the stack with fixed room for items and parameters. It holds offsets into `text`,
    // not copies.
    grammar::list_parts<grammar::via_parts> parts;
    // False here does not mean that the value is bad, only that its shape is not one the reader
    // handles; the automaton below gives the verdict.
    if (grammar::read_via_list(text, parts)) {
        xml::tree& list = names::child(headers, n.via_list);
        for (int32_t i = 0; i < parts.count; ++i) {
            const grammar::via_parts& item = parts.items[i];
            // The first port is the one used, as child(), which returns the first match of a rule,
            // does on the grammar route. The named view is needed because add_via takes its
            // address.
            const view port = item.port_count ? item.ports[0].text_in(text) : view();
            xml::tree& via =
                add_via(list, item.protocol.text_in(text), item.version.text_in(text), item.transport.text_in(text),
                        item.host.text_in(text), item.port_count ? &port : nullptr);
            // The parameters of all items lie in one array, and each item knows where its own
            // begin and how many there are.
            add_parameter_parts(via, parts.parameters.items + item.first_parameter, item.parameter_count, text);
        }
        return true;
    }
    // Owns the storage of the matches, so it has to outlive every match pointer used below.
    grammar::match_scratch scratch;
    array<match>& matches = scratch.matches();
    if (!grammar::recognize(grammar::kind::via_list, value, matches))
        return false;
    // Fetched after the text is accepted, so that a refused line adds no empty list. Via values of
    // repeated lines are appended to the same list in the order received.
    xml::tree& list = names::child(headers, n.via_list);
    // The list is nested to the right: for "A, B" the root holds A and a second via_list, which
    // holds B and no further list, so child() returns null and the loop ends.
    for (const match* l = &matches.back(); l; l = l->child(rule::via_list)) {
        // In an accepted text the parm, the protocol and the sent-by are there, so they are used
        // without null tests; the port and the parameters are optional and are tested.
        const match* parm = l->child(rule::via_parm);
        const match* protocol = parm->child(rule::via_sent_protocol);
        const match* sent_by = parm->child(rule::via_sent_by);
        const match* port = sent_by->child(rule::via_port);
        const view port_text = port ? port->text_in(text) : view();
        xml::tree& via = add_via(list, protocol->child(rule::via_protocol_name)->text_in(text),
                                 protocol->child(rule::via_protocol_version)->text_in(text),
                                 protocol->child(rule::via_transport)->text_in(text),
                                 sent_by->child(rule::via_host)->text_in(text), port ? &port_text : nullptr);
        const match* chain = parm->child(rule::via_params);
        // A chain match without children is the empty end of the parameters, so it must not create
        // a "Params" child.
        if (chain && chain->children) {
            xml::tree& params = via.children.add(n.params);
            for (; chain && chain->children; chain = chain->child(rule::via_params)) {
                const match* param = chain->child(rule::via_param);
                const match* param_value = param->child(rule::via_param_value);
                set_param(params, param->child(rule::via_param_name)->text_in(text),
                          param_value ? param_value->text_in(text) : view());
            }
        }
    }
    return true;
}

// Runs the address grammar; null when the text is refused or is the wildcard.
const match* recognize_addresses(view text, array<match>& matches)
{
    // After a refusal `matches` is empty; after the wildcard it still holds the root, which then
    // has no list of addresses. parse_name_addr_named relies on this difference. The result points
    // into `matches` and is good only until that array is used again.
    if (!grammar::recognize(grammar::kind::address_list, text, matches))
        return nullptr;
    return matches.back().child(rule::address_addresses);
}

// The display name (null for none) and the URI of a new address element; false when its URI is not a sip, sips
// or tel URI.
bool set_address(const parser& context, xml::tree& element, const view* display, view spec)
{
    // On false the element may already carry the display name and the URI attribute, so callers
    // must discard it, as set_name_addr and parse_address_list_header do.
    const names::table& n = names::get();
    if (display) {
        const view written = display->trim_right();
        // Display names recur from message to message like hosts and tags: they go through the thread's
        // recent texts.
        xml::attribute& display_name = names::attribute(element, n.display_name, true);
        // The size test keeps a single quote character from counting as both the opening and the
        // closing one. The quotes are removed only as a pair.
        if (written.size() > 1 && written[0] == '"' && written[written.size() - 1] == '"') {
            const view inside = written.slice(1, written.size() - 2);
            // Without a backslash the inner text can be used as it stands, and no temporary string
            // is built.
            if (!std::memchr(inside.data(), '\\', size_t(inside.size()))) {
                display_name = names::intern(inside);
            } else {
                string unquoted;
                unquoted.reserve(inside.size());
                for (int32_t i = 0; i < inside.size(); ++i) {
                    // Drops the backslash and keeps the byte after it, whichever it is, so a\"b
                    // becomes a"b. A backslash at the very end has nothing to escape and is kept.
                    if (inside[i] == '\\' && i + 1 < inside.size())
                        ++i;
                    unquoted.push_back(inside[i]);
                }
                display_name = names::intern(unquoted);
            }
        } else {
            display_name = names::intern(written);
        }
    }
    // A bare URI keeps the white space before its parameters; the URI itself does not.
    const view uri = spec.trim_right();
    // The attribute is made even for an empty URI, which then stays without an assigned value.
    xml::attribute& uri_attribute = names::attribute(element, n.uri, true);
    if (!uri.empty())
        uri_attribute.value = names::uri_text(uri);
    // The element is new: its Uri and Params children are the first of their names.
    return context.parse_uri(element.children.add(n.uri_element), uri);
}

// One grammar item into `element`, a new one; false when its URI is not a sip, sips or tel URI.
bool build_address_element(const parser& context, const match& item, view text, xml::tree& element)
{
    // `text` must be the very text the matches were made from, because they hold offsets into it
    // and no characters.
    const names::table& n = names::get();
    const match* spec = item.child(rule::address_bare_addr_spec);
    const match* display = nullptr;
    // An item is either a bare URI or a name-addr. In the second case `spec` was null until here
    // and comes from inside the brackets; only this form can have a display name.
    if (const match* name_addr = item.child(rule::address_name_addr)) {
        spec = name_addr->child(rule::address_addr_spec);
        display = name_addr->child(rule::address_display_name);
    }
    const view display_text = display ? display->text_in(text) : view();
    if (!set_address(context, element, display ? &display_text : nullptr, spec->text_in(text)))
        return false;
    const match* chain = item.child(rule::address_params);
    // Same walk as for Via: each link holds one parameter and the rest of the chain, and a link
    // without children is the end.
    if (chain && chain->children) {
        xml::tree& params = element.children.add(n.params);
        for (; chain && chain->children; chain = chain->child(rule::address_params)) {
            const match* param = chain->child(rule::address_param);
            const match* param_value = param->child(rule::address_param_value);
            set_param(params, param->child(rule::address_param_name)->text_in(text),
                      param_value ? param_value->text_in(text) : view());
        }
    }
    return true;
}

// As above, from the parts that the reader found.
bool build_address_element(const parser& context, const grammar::list_parts<grammar::address_parts>& parts,
                           int32_t index, view text, xml::tree& element)
{
    // Taken from the item's start to display_end rather than from `written`, so it covers the same
    // bytes as the grammar's display name; set_address trims the white space at the end.
    const grammar::address_parts& item = parts.items[index];
    const view display = item.has_display ? text.slice(item.start, item.display_end - item.start) : view();
    if (!set_address(context, element, item.has_display ? &display : nullptr, item.uri.text_in(text)))
        return false;
    add_parameter_parts(element, parts.parameters.items + item.first_parameter, item.parameter_count, text);
    return true;
}

bool parse_name_addr_named(const parser& context, xml::tree& headers, const stable_string& element_name, view value);

// The template merely supplies the element's name, so the parsing itself exists once for all
// headers that hold a single address.
template <int32_t Element>
bool parse_name_addr(const parser& context, xml::tree& headers, view, array_ref<char> value)
{
    return parse_name_addr_named(context, headers, name_of(Element), value);
}

template <int32_t List, int32_t Item>
bool parse_address_list_header(const parser& context, xml::tree& headers, view, array_ref<char> value)
{
    grammar::list_parts<grammar::address_parts> parts;
    if (grammar::read_address_list(value, parts)) {
        xml::tree& list = names::child(headers, name_of(List));
        for (int32_t i = 0; i < parts.count; ++i) {
            // On failure the element just added is the last child, because building it adds
            // nothing to the list itself. Removing that one leaves the earlier addresses in place,
            // although the header as a whole returns false.
            if (!build_address_element(context, parts, i, value, list.children.add(name_of(Item)))) {
                list.children.extract(list.children.size() - 1).reset();
                return false;
            }
        }
        return true;
    }
    grammar::match_scratch scratch;
    array<match>& matches = scratch.matches();
    const match* addresses = recognize_addresses(value, matches);
    // Also taken for the wildcard, which has no addresses to build; the list element is not
    // created then.
    if (!addresses)
        return false;
    xml::tree& list = names::child(headers, name_of(List));
    for (const match* a = addresses; a; a = a->child(rule::address_addresses)) {
        // Each item is built where it stays: a failing one is removed, and the items before it remain.
        if (!build_address_element(context, *a->child(rule::address_address), value,
                                   list.children.add(name_of(Item)))) {
            list.children.extract(list.children.size() - 1).reset();
            return false;
        }
    }
    return true;
}

template <int32_t Element>
constexpr parser::header_parser single_text = &parse_single_text_header<Element>;
template <int32_t Element>
constexpr parser::header_parser number = &parse_number_header<Element>;
template <int32_t Element>
constexpr parser::header_parser name_addr = &parse_name_addr<Element>;
constexpr parser::header_parser plain_text = &parser::parse_text_header;

// Declared here for the row functions below and defined further down; both unnamed namespaces of a
// source file are the same one, so this is the same function.
bool add_text_header(xml::tree& headers, int32_t row, view name, array_ref<char> value);

// A text row's header: its row is known from the table, so its name is not looked up again.
template <int32_t Row>
bool parse_listed_text_header(const parser&, xml::tree& headers, view name, array_ref<char> value)
{
    // The row number skips the search by name; otherwise the result is the same as through
    // parse_text_header.
    return add_text_header(headers, Row, name, value);
}
// The table's row of a text row, named from that row so that the two lists cannot disagree.
template <int32_t Row>
constexpr parser::header_row listed_text = {text_rows[Row].name, &parse_listed_text_header<Row>};
} // namespace

// One-letter rows are the compact header names and carry the same function as the full name, so
// both forms reach the same element. The last row has no name and takes everything not listed.
// header_row_count must equal the number of named rows: if it were larger, the fallback position
// would hold a zeroed row with a null function.
const parser::header_row parser::header_parsers[header_row_count + 1] = {
    // The text rows, in their own order.
    listed_text<0>,
    listed_text<1>,
    listed_text<2>,
    listed_text<3>,
    listed_text<4>,
    listed_text<5>,
    listed_text<6>,
    listed_text<7>,
    listed_text<8>,
    listed_text<9>,
    listed_text<10>,
    listed_text<11>,
    listed_text<12>,
    listed_text<13>,
    listed_text<14>,
    listed_text<15>,
    listed_text<16>,
    listed_text<17>,
    {"Call-ID", single_text<call_id>},
    {"i", single_text<call_id>},
    {"Content-Encoding", single_text<content_encoding>},
    {"e", single_text<content_encoding>},
    {"Subject", single_text<subject>},
    {"s", single_text<subject>},
    {"Content-Length", number<content_length>},
    {"l", number<content_length>},
    {"Expires", number<expires>},
    {"Max-Forwards", number<max_forwards>},
    {"Min-Expires", number<min_expires>},
    {"RSeq", number<rseq>},
    {"Allow", &parse_token_list_header<allow_list, 1>},
    {"Allow-Events", &parse_token_list_header<allow_events_list, -1>},
    {"u", &parse_token_list_header<allow_events_list, -1>},
    {"Require", &parse_token_list_header<require_list, 0>},
    {"Supported", &parse_token_list_header<supported_list, 0>},
    {"k", &parse_token_list_header<supported_list, 0>},
    {"Unsupported", &parse_token_list_header<unsupported_list, 0>},
    {"Authorization", &parse_credentials_header<authorization_list, authorization>},
    {"Proxy-Authorization", &parse_credentials_header<proxy_authorization_list, proxy_authorization>},
    {"WWW-Authenticate", &parse_credentials_header<www_authenticate_list, www_authenticate>},
    {"Proxy-Authenticate", &parse_credentials_header<proxy_authenticate_list, proxy_authenticate>},
    {"Authentication-Info", &parse_authentication_info_header},
    {"Content-Type", &parse_media_type_header<content_type, true>},
    {"c", &parse_media_type_header<content_type, true>},
    {"Ms-Text-Format", &parse_media_type_header<ms_text_format, false>},
    {"CSeq", &parse_cseq_header},
    {"RAck", &parse_rack_header},
    {"Event", &parse_event_header},
    {"o", &parse_event_header},
    {"Subscription-State", &parse_subscription_state_header},
    {"Replaces", &parse_replaces_header},
    {"Retry-After", &parse_retry_after_header},
    {"Reason", &parse_reason_header},
    {"Call-Info", &parse_call_info_header},
    {"Via", &parse_via_header},
    {"v", &parse_via_header},
    {"From", name_addr<from>},
    {"f", name_addr<from>},
    {"To", name_addr<to>},
    {"t", name_addr<to>},
    {"P-Asserted-Identity", name_addr<p_asserted_identity>},
    {"P-Preferred-Identity", name_addr<p_preferred_identity>},
    {"Refer-To", name_addr<refer_to>},
    {"r", name_addr<refer_to>},
    {"Referred-By", name_addr<referred_by>},
    {"b", name_addr<referred_by>},
    {"Remote-Party-ID", name_addr<remote_party_id>},
    {"Reply-To", name_addr<reply_to>},
    {"Roster-Manager", name_addr<roster_manager>},
    {"Contact", &parse_address_list_header<contact_list, contact>},
    {"m", &parse_address_list_header<contact_list, contact>},
    {"Route", &parse_address_list_header<route_list, route>},
    {"Record-Route", &parse_address_list_header<record_route_list, record_route>},
    {"EndPoints", &parse_address_list_header<endpoint_list, endpoint>},
    {{}, plain_text},
};

const parser::header_row& parser::find_header_row(view name) noexcept
{
    // Covers the named rows and leaves the last one out, so that the fallback is reached by a
    // failed search and not by a match. Built once, on the first call.
    static const names::text_index rows = index_of_names(header_parsers, header_row_count);
    const int32_t at = rows.find(name);
    // A negative position means not found; the result thus refers to a row of the table in either
    // case, and callers need no test.
    return header_parsers[at < 0 ? header_row_count : at];
}

namespace
{
// Repeated lines of a list header are joined with ", " (each alone when the other is empty); a
// single-valued header keeps the last line. `row` is the text row of the name, or -1.
bool add_text_header(xml::tree& headers, int32_t row, view name, array_ref<char> value)
{
    // A listed header gets the spelling of the table whatever case was received, while an unlisted
    // one gets its element under the name of the first line that brought it. Unlisted headers are
    // joined.
    const interned& names_of = fixed();
    xml::tree* element = nullptr;
    bool joined = true;
    if (row >= 0) {
        element = &names::child(headers, names_of.texts[row]);
        joined = text_rows[row].joined;
    } else {
        const int32_t index = headers.children.find_next(name, -1);
        element = index >= 0 ? &headers.children[index] : &headers.children.add(names::intern(name));
    }
    // For a joined header, "a" then an empty line stays "a", an empty text then "b" becomes "b",
    // and "a" then "b" goes on to the join below. For a single-valued one the new value replaces
    // the old, even when it is empty.
    if (!joined || element->text.empty() || value.empty()) {
        // The listed headers carry no credentials, so their values may stay among the thread's recent texts;
        // others might.
        if (!value.empty() || !joined)
            element->text = row >= 0 ? names::intern(value) : stable_string::intern(value);
        return true;
    }
    string both(element->text.view());
    both.append(", ");
    both.append(value);
    element->text = stable_string::intern_moved(std::move(both));
    return true;
}
} // namespace

bool parser::parse_text_header(const parser&, xml::tree& headers, view name, array_ref<char> value)
{
    // Reached through the last table row for names that are not listed, where the search gives a
    // negative row. A listed name passed in directly is still found and keeps its own joining
    // rule.
    return add_text_header(headers, fixed().text_rows_by_name.find(name), name, value);
}

namespace
{
// The first occurrence is built where it stays, and removed when it fails; a later one replaces the element
// only once it is built.
template <typename Build>
bool set_name_addr(xml::tree& headers, const stable_string& element_name, Build build)
{
    // A repeated header that fails to build leaves the earlier element untouched, which is why it
    // is not filled in place. `build` must write to the element it is given and not add to the
    // headers, since the removal below takes the last child.
    const int32_t index = headers.children.find_next(element_name, -1);
    if (index < 0) {
        if (build(headers.children.add(element_name)))
            return true;
        headers.children.extract(headers.children.size() - 1).reset();
        return false;
    }
    xml::tree fresh(element_name);
    if (!build(fresh))
        return false;
    // Keeps the element's position among the headers; the old content leaves with `fresh`.
    headers.children[index].swap(fresh);
    return true;
}

bool parse_name_addr_named(const parser& context, xml::tree& headers, const stable_string& element_name, view value)
{
    grammar::list_parts<grammar::address_parts> parts;
    // The header holds one address, so the first item is used and any after a comma are ignored. A
    // text that the reader accepts but whose URI is then refused fails here, without a second try
    // by the grammar.
    if (grammar::read_address_list(value, parts))
        return set_name_addr(headers, element_name, [&](xml::tree& element) {
            return build_address_element(context, parts, 0, value, element);
        });
    grammar::match_scratch scratch;
    array<match>& matches = scratch.matches();
    // A variable of its own because the retry below moves it; it must match the text that
    // `matches` refers to when the element is built.
    view text = value;
    const match* addresses = recognize_addresses(text, matches);
    // An empty array means that the text was refused; for the wildcard the array is not empty, and
    // there is no point in trying again.
    if (!addresses && matches.empty()) {
        // A display name the grammar refuses: try the name-addr alone.
        const int32_t open = find_byte(value, '<', 0);
        if (open != npos) {
            // The offsets of the second run count from the "<", so the text moves along with them.
            // The element then has no display name, but its URI and parameters are kept.
            text = value.slice(open);
            addresses = recognize_addresses(text, matches);
        }
    }
    if (!addresses)
        return false;
    // The first address of the list, the same choice as item 0 on the reader's route.
    const match& address = *addresses->child(rule::address_address);
    return set_name_addr(headers, element_name,
                         [&](xml::tree& element) { return build_address_element(context, address, text, element); });
}
} // namespace

bool parser::parse_name_addr_header(const parser& context, xml::tree& headers, view element_name, view value)
{
    // For element names known only at run time; the name is interned to get the string type that
    // the shared function takes.
    return parse_name_addr_named(context, headers, names::intern(element_name), value);
}

void parser::add_param(xml::attribute_map& params, view text, char separator)
{
    // Splits at the first separator byte, quoted or not, so the text must already be cut down to
    // one parameter. The name goes among the shared texts, the value does not.
    add_item(params, text, find_byte(text, separator, 0), true);
}

view parser::skip_leading_zeros(view text) noexcept
{
    int32_t start = 0;
    // Stopping one byte before the end keeps the last digit: "000" gives "0", "0042" gives "42",
    // and an empty text stays empty.
    while (start + 1 < text.size() && text[start] == '0')
        ++start;
    return text.slice(start);
}

string& parser::strip_leading_zeros(string& text) noexcept
{
    // The view still points into `text`, so the difference of the two addresses is the number of
    // zeros to drop, 2 for "0042". It has to be taken before the erase moves the bytes.
    const int32_t start = int32_t(skip_leading_zeros(text).data() - text.data());
    return text.erase(0, start);
}
} // namespace qor::network::sip::layer::message
