/*
 * Turns XML bytes, handed over in pieces of whatever length, into calls on an observer. feed
 * drives a state machine whose state, return stack and partly read names, values and references
 * live in the parser, so a token may be split between two calls. It first tries shortcuts that
 * take a run of bytes or a whole tag straight from the input, and gives what they leave to step,
 * one byte at a time. Both ways must report the same names, values and text. A refused event puts
 * the parser in the error state, which feed does not leave.
 */
#include "text/qor_xml_parser.h"

#include "core/qor_number_text.h"
#include "core/qor_utf8.h"

#include <array>

namespace qor::xml
{
namespace
{
// The lexer's states; the numbers are fixed because the return stack and its first entry hold them.
enum : int32_t
{
    // feed stops at this state and at s_done, and no transition leads out of either.
    s_error = 0,
    s_prolog = 1,
    s_prolog_open = 2,
    s_prolog_bang = 3,
    s_prolog_bang_dash = 4,
    s_prolog_instruction = 5,
    s_prolog_declaration = 6,
    s_prolog_closing = 7,
    s_prolog_comment = 8,
    s_prolog_comment_dash = 9,
    s_element_name = 10,
    s_empty_element_slash = 11,
    s_end_tag_open = 12,
    s_end_tag_name = 13,
    s_end_tag_space = 14,
    s_start_tag = 15,
    s_attribute_name = 16,
    s_after_attribute_name = 17,
    s_after_equals = 18,
    s_value_single = 19,
    s_value_double = 20,
    s_content = 21,
    // A reference in content returns here and not to s_content, because its text still waits in
    // m_name and has to reach the observer before the next byte does.
    s_content_after_reference = 22,
    s_content_open = 23,
    s_content_bang = 24,
    s_content_instruction = 25,
    s_content_declaration = 26,
    s_content_closing = 27,
    s_content_bang_dash = 28,
    s_content_comment = 29,
    s_content_comment_dash = 30,
    // One state for each byte of "CDATA[": 31 expects "C" and 36 expects "[". The states 32 to 35
    // have no names, so the range must stay as long as cdata_opening and clear of other states.
    s_cdata_open_first = 31,
    s_cdata_open_last = 36,
    s_cdata = 37,
    s_cdata_bracket = 38,
    s_cdata_brackets = 39,
    s_done = 40,
    // These five serve references in content and in attribute values alike; the return stack holds
    // the state to go back to.
    s_reference = 41,
    s_entity_name = 42,
    s_char_reference = 43,
    s_decimal_reference = 44,
    s_hex_reference = 45,
};

// Takes the four white space characters of XML. Unlike std::isspace, it leaves out vertical tab
// and form feed and does not depend on the locale.
constexpr bool is_space(unsigned char b) noexcept
{
    return b == ' ' || b == '\t' || b == '\n' || b == '\r';
}

constexpr bool is_digit(unsigned char b) noexcept
{
    return b >= '0' && b <= '9';
}

constexpr bool is_hex_digit(unsigned char b) noexcept
{
    return is_digit(b) || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}

// ASCII only: a byte of a multi-byte UTF-8 sequence ends the name, and step then keeps the
// reference as literal text.
constexpr bool is_entity_name_byte(unsigned char b) noexcept
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || is_digit(b) || b == '-' || b == '.' || b == ':' ||
           b == '_';
}

// The reference is stored with its "&" and ";" because end_named_reference compares it with
// m_reference, which holds both.
struct builtin_entity
{
    array_const_ref<char> reference;
    array_const_ref<char> replacement;
};

// Case-sensitive, whole references; "&nbsp;" gives an ordinary space.
constexpr builtin_entity builtin_entities[] = {
    {"&amp;", "&"},  {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&euro;", "\xE2\x82\xAC"},
    {"&nbsp;", " "},
};

constexpr array_const_ref<char> cdata_opening = "CDATA[";

// The bytes that end a run, by the runs they end: a scan tests one table entry per byte.
enum : uint8_t
{
    // Each class is one bit, so that one mask can stop a scan at several of them. The eight fill a
    // uint8_t; a ninth would need a wider type here, in the table and in run_without.
    c_space = 1,
    c_equals = 2,
    c_slash = 4,
    c_greater = 8,
    c_double_quote = 16,
    c_single_quote = 32,
    c_ampersand = 64,
    c_less = 128,
};

// Bytes not set below stay 0 and stop no scan, those of multi-byte UTF-8 sequences among them. The
// index is cast to unsigned char since a plain char may be negative.
constexpr std::array<uint8_t, 256> byte_classes = [] {
    std::array<uint8_t, 256> table{};
    for (char b : {' ', '\t', '\n', '\r'})
        table[static_cast<unsigned char>(b)] = c_space;
    table['='] = c_equals;
    table['/'] = c_slash;
    table['>'] = c_greater;
    table['"'] = c_double_quote;
    table['\''] = c_single_quote;
    table['&'] = c_ampersand;
    table['<'] = c_less;
    return table;
}();

// The count of bytes from `from` on that are none of the classes.
inline int32_t run_without(const char* data, int32_t from, int32_t length, uint8_t classes) noexcept
{
    // The result is a position in data, not a distance from `from`: for the bytes b="12", a scan
    // from 3 for the double quote gives 5. The two agree when `from` is 0, as in plain_run and
    // quiet_run. Without a stop byte the result is length, which whole_token reads as a token that
    // does not end in these bytes.
    int32_t n = from;
    while (n < length && (byte_classes[static_cast<unsigned char>(data[n])] & classes) == 0)
        ++n;
    return n;
}

// How many of the bytes the state only appends to its name or value; 0 when it does more.
int32_t plain_run(int32_t state, const char* data, int32_t length) noexcept
{
    // The classes given must cover the bytes for which step does more than append in that state;
    // one left out would be swallowed into the name or value. So "<" does not stop a value, and
    // "=" does not stop an element name.
    switch (state) {
    case s_value_single:
        return run_without(data, 0, length, c_single_quote | c_ampersand);
    case s_value_double:
        return run_without(data, 0, length, c_double_quote | c_ampersand);
    case s_element_name:
        return run_without(data, 0, length, c_space | c_slash | c_greater);
    case s_attribute_name:
        return run_without(data, 0, length, c_space | c_equals);
    case s_end_tag_name:
        return run_without(data, 0, length, c_space | c_greater);
    default:
        return 0;
    }
}

// How many of the bytes the content or start-tag state takes without changing state: character data up to
// the next markup or reference, or white space before the next attribute.
int32_t quiet_run(int32_t state, const char* data, int32_t length) noexcept
{
    if (state == s_content)
        return run_without(data, 0, length, c_less | c_ampersand);
    int32_t n = 0;
    while (n < length && byte_classes[static_cast<unsigned char>(data[n])] == c_space)
        ++n;
    return n;
}
} // namespace

observer::~observer() = default;

// A result below the size is the index of the refused byte. An observer that overrides this still
// gets single bytes through on_char: those of CDATA sections, the text of references and a plain
// byte right after a reference.
int32_t observer::on_chars(array_const_ref<char> bytes)
{
    for (int32_t i = 0; i < bytes.size(); ++i)
        if (!on_char(bytes[i]))
            return i;
    return bytes.size();
}

// An override gets the whole reference, "&" and ";" included. In an attribute value the string
// already holds the text before the reference, so the override has to append to it. Returning
// false leaves the reference to the built-in table.
bool observer::resolve_entity(array_const_ref<char>, string&)
{
    return false;
}

// Returning false lets end_numeric_reference write the character itself.
bool observer::resolve_char_ref(uint32_t, string&)
{
    return false;
}

parser::parser(observer& events) : m_events(events), m_state(s_prolog)
{
    // The bottom entry is where the root's end leads. With an element b inside the root a, opening
    // a pushes nothing, opening b pushes s_content, the end of b pops that, and the end of a pops
    // s_done.
    m_return_states.push_back(s_done);
}

parser::~parser() = default;

// Returns false once the parser is in the error state, in later calls too. After the root has
// closed it returns true and leaves the remaining bytes untaken; `consumed` tells the caller where
// they start. Null data takes no bytes and just reports the state.
bool parser::feed(const char* data, int32_t length, int32_t* consumed)
{
    int32_t taken = 0;
    if (data) {
        while (taken < length && m_state != s_error && m_state != s_done) {
            // A run of name or value bytes, which the states would take one by one, is appended at once.
            const int32_t run = plain_run(m_state, data + taken, length - taken);
            // A positive run means one of the five states of plain_run: the two value states fill
            // m_value, the three name states m_name.
            if (run > 0) {
                (m_state == s_value_single || m_state == s_value_double ? m_value : m_name)
                    .append(array_const_ref<char>(data + taken, run));
                taken += run;
                continue;
            }
            // Character data goes to the observer a run at a time, and the white space between attributes,
            // which the indented form is full of, is passed over at once. A tag or attribute that the bytes
            // hold whole is reported from them, without a copy.
            if (m_state == s_content || m_state == s_start_tag) {
                const int32_t quiet = quiet_run(m_state, data + taken, length - taken);
                if (quiet > 0 && m_state == s_content) {
                    // A refused byte counts as taken, as it does one byte at a time.
                    const int32_t accepted = m_events.on_chars(array_const_ref<char>(data + taken, quiet));
                    if (accepted < quiet) {
                        // With 2 bytes of a run of 5 accepted, `taken` grows by 3.
                        taken += accepted + 1;
                        m_state = s_error;
                        continue;
                    }
                }
                // What follows the run is markup, a reference or the next attribute.
                taken += quiet;
                // In a start tag whole_token reads its first byte without checking the length, so
                // it must be given at least one.
                if (taken == length)
                    continue;
                if (const int32_t whole = whole_token(data + taken, length - taken); whole > 0) {
                    taken += whole;
                    continue;
                }
            }
            step(static_cast<unsigned char>(data[taken++]));
        }
    }
    if (consumed)
        *consumed = taken;
    return m_state != s_error;
}

// Returns the count of bytes taken, or 0 with the state, the stack and the observer untouched. A
// return of 0 therefore has to come before the first push, pop or event: step reads the same token
// again from its start and would report it twice. After a refused event the count is still the
// token's length, and the state is s_error.
int32_t parser::whole_token(const char* p, int32_t n)
{
    const auto space = [](char c) { return is_space(static_cast<unsigned char>(c)); };
    if (m_state == s_start_tag) {
        // name="value": the first byte is a name byte whatever it is, as it is one byte at a time.
        if (p[0] == '/' || p[0] == '>')
            return 0;
        // For the bytes b="12", i is 1, the quote is at 2, the scan from 3 stops at j = 5, the
        // value is the 5 - 1 - 2 = 2 bytes from 3 on, and 6 bytes are taken. White space around
        // "=" is left to step, which has states for it.
        const int32_t i = run_without(p, 1, n, c_space | c_equals);
        if (i + 1 >= n || p[i] != '=' || (p[i + 1] != '"' && p[i + 1] != '\''))
            return 0;
        const char quote = p[i + 1];
        // An "&" stops the scan too. As it is not the quote, the value then goes to step, which
        // builds the decoded text in m_value.
        const int32_t j = run_without(p, i + 2, n, (quote == '"' ? c_double_quote : c_single_quote) | c_ampersand);
        if (j >= n || p[j] != quote)
            return 0;
        const bool accepted =
            m_events.on_attribute(array_const_ref<char>(p, i), array_const_ref<char>(p + i + 2, j - i - 2));
        m_state = accepted ? s_start_tag : s_error;
        return j + 1;
    }
    // A tag has at least three bytes, and the end tag's test reads p[2]. References, comments,
    // CDATA sections, declarations and instructions are left to step.
    if (n < 3 || p[0] != '<' || p[1] == '?' || p[1] == '!')
        return 0;
    if (p[1] == '/') {
        if (space(p[2]))
            return 0;
        // The scan starts at 3 because the byte after "/" belongs to the name whatever it is, as
        // in s_end_tag_open.
        const int32_t i = run_without(p, 3, n, c_space | c_greater);
        if (i >= n || p[i] != '>')
            return 0;
        // pop goes first because it sets the state that follows the end tag, which a refusal then
        // replaces with s_error. The name is not compared with the start tag here; the observer
        // receives it and can refuse it.
        if (!pop() || !m_events.on_end_element_named(array_const_ref<char>(p + 2, i - 2)))
            m_state = s_error;
        return i + 1;
    }
    // The byte after "<" is a name byte whatever it is, white space included.
    const int32_t i = run_without(p, 2, n, c_space | c_slash | c_greater);
    if (i >= n)
        return 0;
    // The element's end pops this entry. The root does not come this way, since feed calls this
    // function only in content and in start tags, and the root's name is read from the prolog.
    m_return_states.push_back(s_content);
    if (!m_events.on_start_element(array_const_ref<char>(p + 1, i - 1)))
        m_state = s_error;
    else
        m_state = p[i] == '/' ? s_empty_element_slash : (p[i] == '>' ? s_content : s_start_tag);
    // The byte that ended the name is taken as well; the new state already accounts for it.
    return i + 1;
}

// On an empty stack the state stays as it was, and the callers that end an element turn the false
// into an error.
bool parser::pop() noexcept
{
    if (m_return_states.empty())
        return false;
    m_state = m_return_states.back();
    m_return_states.pop_back();
    return true;
}

// The target is m_value or m_name, both members, so the pointer holds when a reference is split
// between two feeds. m_reference keeps the text as written, from "&" on, so that it can be put
// back if no valid reference comes of it.
void parser::start_reference(int32_t return_state, string& target)
{
    m_reference.assign("&");
    m_return_states.push_back(return_state);
    m_reference_target = &target;
    m_state = s_reference;
}

// Ends a reference that breaks off before ";". The byte that broke it is not part of the text;
// step hands it to the state popped here.
void parser::end_reference_raw()
{
    m_reference_target->append(m_reference);
    m_reference.clear();
    m_reference_target = nullptr;
    pop();
}

void parser::end_named_reference()
{
    m_reference.push_back(';');
    string& target = *m_reference_target;
    // The observer is asked before the table, so it can replace even "&amp;". True means that it
    // has dealt with the target itself. A name that neither knows stays as written, because the
    // replacement starts out as the reference.
    if (!m_events.resolve_entity(m_reference, target)) {
        array_const_ref<char> replacement = m_reference;
        for (const builtin_entity& entity : builtin_entities) {
            if (entity.reference == array_const_ref<char>(m_reference)) {
                replacement = entity.replacement;
                break;
            }
        }
        target.append(replacement);
    }
    m_reference.clear();
    m_reference_target = nullptr;
    pop();
}

void parser::end_numeric_reference(int32_t base)
{
    m_reference.push_back(';');
    // "&#x20AC;" has 8 bytes, so a prefix of 3 leaves 8 - 3 - 1 = 4 digits; "&#65;" has 5, and a
    // prefix of 2 leaves 2.
    const int32_t prefix = base == 16 ? 3 : 2;
    const array_const_ref<char> digits =
        array_const_ref<char>(m_reference).slice(prefix, m_reference.size() - prefix - 1);
    uint64_t value = 0;
    array_const_ref<char> rest;
    const bool parsed = base == 16 ? parse_unsigned_hex(value, 0, 0xFFFFFFFF, digits, &rest)
                                   : parse_unsigned_decimal(value, 0, 0xFFFFFFFF, digits, &rest);
    string& target = *m_reference_target;
    // Text that does not parse in full stays as written, and the observer is not asked about it.
    if (!parsed || !rest.empty()) {
        target.append(m_reference);
    } else {
        const uint32_t code_point = static_cast<uint32_t>(value);
        if (!m_events.resolve_char_ref(code_point, target)) {
            // Surrogates and values past Unicode have no well-formed UTF-8; they stay as written.
            if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
                target.append(m_reference);
            else
                utf8::append_code_point(target, code_point);
        }
    }
    m_reference.clear();
    m_reference_target = nullptr;
    pop();
}

// In content the text of a reference gathers in m_name, which is free there because names are
// cleared once reported. One reference can make several calls: "&euro;" gives three bytes.
void parser::flush_reference_text()
{
    for (char c : m_name) {
        if (!m_events.on_char(c)) {
            m_state = s_error;
            break;
        }
    }
    m_name.clear();
}

void parser::step(unsigned char b)
{
    // A state that hands the byte on to the state it returned to loops with `continue`.
    for (;;) {
        switch (m_state) {
        case s_prolog:
            if (b == '<')
                m_state = s_prolog_open;
            return;
        case s_prolog_open:
            if (b == '?') {
                m_state = s_prolog_instruction;
            } else if (b == '!') {
                m_state = s_prolog_bang;
            } else if (is_space(b) || b == '/') {
                // An end tag before any root element closes nothing.
                m_state = s_error;
            } else {
                // Nothing is pushed: the root element returns to the done state.
                m_name.push_back(char(b));
                m_state = s_element_name;
            }
            return;
        case s_prolog_bang:
            m_state = b == '-' ? s_prolog_bang_dash : s_prolog_declaration;
            return;
        case s_prolog_bang_dash:
            m_state = b == '-' ? s_prolog_comment : s_prolog_declaration;
            return;
        case s_prolog_instruction:
            if (b == '?') {
                // Pushed for the case that the next byte is not ">": the closing state then pops
                // back to here.
                m_return_states.push_back(s_prolog_instruction);
                m_state = s_prolog_closing;
            }
            return;
        case s_prolog_declaration:
            if (b == '>')
                m_state = s_prolog;
            return;
        case s_prolog_closing:
        case s_content_closing:
            // The byte after "?" or "--" is not examined again when it does not close.
            if (b == '>') {
                // The instruction or comment is over, so its return entry is dropped. Left on the
                // stack, it would be where the next end tag leads.
                m_return_states.pop_back();
                m_state = m_state == s_prolog_closing ? s_prolog : s_content;
            } else {
                pop();
            }
            return;
        case s_prolog_comment:
            if (b == '-')
                m_state = s_prolog_comment_dash;
            return;
        case s_prolog_comment_dash:
            if (b == '-') {
                m_return_states.push_back(s_prolog_comment_dash);
                m_state = s_prolog_closing;
            } else {
                m_state = s_prolog_comment;
            }
            return;
        case s_element_name:
            if (is_space(b) || b == '/' || b == '>') {
                // Reached for the root, and for a tag in content whose name did not end within the
                // bytes of one feed.
                const bool accepted = m_events.on_start_element(m_name);
                m_name.clear();
                if (!accepted)
                    m_state = s_error;
                else
                    m_state = b == '/' ? s_empty_element_slash : (b == '>' ? s_content : s_start_tag);
            } else {
                m_name.push_back(char(b));
            }
            return;
        case s_empty_element_slash:
            // The ">" must follow the "/" directly. pop sets the state after the element before
            // the event is made, so that a refusal can still replace it with s_error.
            if (b != '>' || !pop() || !m_events.on_end_element())
                m_state = s_error;
            return;
        case s_end_tag_open:
            if (is_space(b)) {
                m_state = s_error;
            } else {
                m_name.push_back(char(b));
                m_state = s_end_tag_name;
            }
            return;
        case s_end_tag_name:
        case s_end_tag_space:
            if (b == '>') {
                const bool accepted = pop() && m_events.on_end_element_named(m_name);
                m_name.clear();
                if (!accepted)
                    m_state = s_error;
            } else if (is_space(b)) {
                m_state = s_end_tag_space;
            } else if (m_state == s_end_tag_name) {
                m_name.push_back(char(b));
            } else {
                // Once white space has ended the name, more white space or ">" is all that may
                // follow.
                m_state = s_error;
            }
            return;
        case s_start_tag:
            if (b == '/') {
                m_state = s_empty_element_slash;
            } else if (b == '>') {
                m_state = s_content;
            } else if (!is_space(b)) {
                m_name.push_back(char(b));
                m_state = s_attribute_name;
            }
            return;
        case s_attribute_name:
            // "/" and ">" are name bytes here.
            if (b == '=')
                m_state = s_after_equals;
            else if (is_space(b))
                m_state = s_after_attribute_name;
            else
                m_name.push_back(char(b));
            return;
        case s_after_attribute_name:
            if (b == '=')
                m_state = s_after_equals;
            else if (!is_space(b))
                m_state = s_error;
            return;
        case s_after_equals:
            if (b == '\'')
                m_state = s_value_single;
            else if (b == '"')
                m_state = s_value_double;
            else if (!is_space(b))
                m_state = s_error;
            return;
        case s_value_single:
        case s_value_double:
            if (b == (m_state == s_value_single ? '\'' : '"')) {
                const bool accepted = m_events.on_attribute(m_name, m_value);
                // Both buffers are emptied even after a refusal; the next name would otherwise be
                // appended to this one.
                m_name.clear();
                m_value.clear();
                m_state = accepted ? s_start_tag : s_error;
            } else if (b == '&') {
                // The current state goes on the stack, so the value resumes with the quote that
                // opened it.
                start_reference(m_state, m_value);
            } else {
                m_value.push_back(char(b));
            }
            return;
        case s_content:
            if (b == '<')
                m_state = s_content_open;
            else if (b == '&')
                start_reference(s_content_after_reference, m_name);
            else if (!m_events.on_char(char(b)))
                m_state = s_error;
            return;
        case s_content_after_reference:
            // Set before the flush, because a refused byte makes the flush set s_error, which this
            // line would otherwise overwrite.
            m_state = s_content;
            flush_reference_text();
            continue;
        case s_content_open:
            if (b == '?') {
                m_state = s_content_instruction;
            } else if (b == '!') {
                m_state = s_content_bang;
            } else if (b == '/') {
                m_state = s_end_tag_open;
            } else {
                // White space is a name byte here.
                m_return_states.push_back(s_content);
                m_name.push_back(char(b));
                m_state = s_element_name;
            }
            return;
        case s_content_bang:
            m_state = b == '[' ? s_cdata_open_first : (b == '-' ? s_content_bang_dash : s_content_declaration);
            return;
        case s_content_instruction:
            if (b == '?') {
                m_return_states.push_back(s_content_instruction);
                m_state = s_content_closing;
            }
            return;
        case s_content_declaration:
            if (b == '>')
                m_state = s_content;
            return;
        case s_content_bang_dash:
            m_state = b == '-' ? s_content_comment : s_content_declaration;
            return;
        case s_content_comment:
            if (b == '-')
                m_state = s_content_comment_dash;
            return;
        case s_content_comment_dash:
            if (b == '-') {
                m_return_states.push_back(s_content_comment_dash);
                m_state = s_content_closing;
            } else {
                m_state = s_content_comment;
            }
            return;
        case s_cdata:
            if (b == ']')
                m_state = s_cdata_bracket;
            else if (!m_events.on_char(char(b)))
                m_state = s_error;
            return;
        // The first "]" is held back until this byte shows whether the section may be ending, so
        // it is reported here, before the byte itself.
        case s_cdata_bracket:
            if (b == ']')
                m_state = s_cdata_brackets;
            else
                m_state = m_events.on_char(']') && m_events.on_char(char(b)) ? s_cdata : s_error;
            return;
        case s_cdata_brackets:
            // Of a run of "]" before ">", only the last two close the section.
            if (b == '>') {
                m_state = s_content;
            } else if (b == ']') {
                // Two "]" stay held and the surplus one is reported. For "a]]]>" the "a" is
                // reported, two "]" are held, the third releases one and ">" closes the section,
                // which gives "a]".
                if (!m_events.on_char(']'))
                    m_state = s_error;
            } else {
                const bool accepted = m_events.on_char(']') && m_events.on_char(']') && m_events.on_char(char(b));
                m_state = accepted ? s_cdata : s_error;
            }
            return;
        case s_reference:
            if (b == '#') {
                m_reference.push_back('#');
                m_state = s_char_reference;
                return;
            }
            // The byte is not used up yet. So "&;" reaches end_named_reference with an empty name
            // and stays as written unless the observer resolves it.
            m_state = s_entity_name;
            continue;
        case s_entity_name:
            if (b == ';') {
                end_named_reference();
                return;
            }
            if (is_entity_name_byte(b)) {
                m_reference.push_back(char(b));
                return;
            }
            // For "&am<" in content, "&am" goes to m_name and the state becomes
            // s_content_after_reference. The same "<" then makes that state report the text, and
            // in s_content it opens markup.
            end_reference_raw();
            continue;
        case s_char_reference:
            // Only a lower-case "x" starts the hexadecimal form.
            if (b == 'x' || is_digit(b)) {
                m_reference.push_back(char(b));
                m_state = b == 'x' ? s_hex_reference : s_decimal_reference;
                return;
            }
            end_reference_raw();
            continue;
        case s_decimal_reference:
        case s_hex_reference:
            if (m_state == s_decimal_reference ? is_digit(b) : is_hex_digit(b)) {
                m_reference.push_back(char(b));
                return;
            }
            if (b == ';') {
                end_numeric_reference(m_state == s_decimal_reference ? 10 : 16);
                return;
            }
            end_reference_raw();
            continue;
        default:
            if (m_state >= s_cdata_open_first && m_state <= s_cdata_open_last) {
                // State 33 gives index 2 and expects the first "A"; a match moves on to 34. A
                // mismatch makes the whole a declaration, which is skipped up to a later ">".
                const int32_t index = m_state - s_cdata_open_first;
                if (b == static_cast<unsigned char>(cdata_opening[index]))
                    m_state = m_state == s_cdata_open_last ? s_cdata : m_state + 1;
                else
                    m_state = s_content_declaration;
            }
            // The error and done states ignore every byte.
            return;
        }
    }
}
} // namespace qor::xml
