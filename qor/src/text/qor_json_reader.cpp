#include "text/qor_json.h"

#include "core/qor_block_cache.h"
#include "core/qor_convert_platform.h"
#include "core/qor_number_text.h"
#include "core/qor_utf16.h"
#include "core/qor_utf8.h"
#include "text/qor_json_key_order.h"
#include "text/qor_json_plain_bytes.h"
#include "text/qor_json_pull.h"
#include "text/qor_unicode.h"

namespace qor::json
{
namespace
{
constexpr bool is_digit(uint32_t c) noexcept
{
    return c >= '0' && c <= '9';
}

// A stack of slots in blocks that never move, so that a slot stays put while more are pushed above
// it. A block stays below 1 KiB: a larger block would make the allocator sort all its free small
// blocks, which a document freed just before leaves by the hundred thousand.
template <typename T>
class slot_stack
{
    static constexpr int32_t per_block = int32_t((1000 - 2 * sizeof(void*)) / sizeof(T));

    struct block
    {
        T slots[size_t(per_block)];
        block* below = nullptr;
        block* above = nullptr;
    };

public:
    slot_stack() noexcept = default;
    slot_stack(const slot_stack&) = delete;
    slot_stack& operator=(const slot_stack&) = delete;
    ~slot_stack()
    {
        while (m_bottom) {
            block* above = m_bottom->above;
            delete m_bottom;
            m_bottom = above;
        }
    }

    int32_t size() const noexcept { return m_size; }

    // A slot in its empty state.
    T& push()
    {
        if (!m_top || m_top_used == per_block) {
            block* next = m_top ? m_top->above : m_bottom;
            if (!next) {
                next = new block;
                next->below = m_top;
                (m_top ? m_top->above : m_bottom) = next;
            }
            m_top = next;
            m_top_used = 0;
        }
        ++m_size;
        return m_top->slots[m_top_used++];
    }

    // Gives up the top slot, which the caller has emptied.
    void pop() noexcept
    {
        if (m_top_used == 0) {
            m_top = m_top->below;
            m_top_used = per_block;
        }
        --m_top_used;
        --m_size;
    }

    // Hands the top n slots to `visit`, lowest first, and keeps them.
    template <typename Visit>
    void visit_top(int32_t n, Visit visit)
    {
        int32_t first = 0;
        block* at = lowest_of_top(n, first);
        for (int32_t i = 0; i < n; ++i) {
            if (first == per_block) {
                at = at->above;
                first = 0;
            }
            visit(at->slots[first++]);
        }
    }

    // Hands the top n slots to `take`, lowest first, and gives them up; `take` empties them.
    template <typename Take>
    void take_top(int32_t n, Take take)
    {
        visit_top(n, take);
        pop_top(n);
    }

    // Gives up the top n slots, which the caller has emptied.
    void pop_top(int32_t n) noexcept
    {
        int32_t first = 0;
        m_top = lowest_of_top(n, first);
        m_top_used = first;
        m_size -= n;
    }

private:
    // The block of the lowest of the top n slots, and its index there.
    block* lowest_of_top(int32_t n, int32_t& first) const noexcept
    {
        block* b = m_top;
        first = m_top_used - n;
        while (first < 0) {
            b = b->below;
            first += per_block;
        }
        return b;
    }

    block* m_bottom = nullptr;
    block* m_top = nullptr;
    int32_t m_top_used = 0;
    int32_t m_size = 0;
};

// strtod's reading of a run of the number's bytes (an optional "-", digits, at most one ".", then
// exponent letters each with an optional sign and digits) where the result is exact in one
// operation: at most 19 significant digits forming a value up to 2^53, scaled by a power of ten
// up to 10^22. False for the rest.
bool exact_real(double& out, array_const_ref<char> run) noexcept
{
    static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = run.data();
    const char* const end = p + run.size();
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    uint64_t digits = 0;
    int32_t significant = 0;
    int32_t scale = 0;
    bool any = false;
    bool point = false;
    for (; p != end && (is_digit(uint32_t(*p)) || (*p == '.' && !point)); ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        any = true;
        if (significant == 0 && *p == '0') {
            scale -= point ? 1 : 0;
            continue;
        }
        if (++significant > 19)
            return false;
        digits = digits * 10 + uint64_t(*p - '0');
        scale -= point ? 1 : 0;
    }
    // Without a digit nothing converts, and the value is a positive zero.
    if (!any) {
        out = 0.0;
        return true;
    }
    // An exponent counts only with a digit.
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool minus = q != end && *q == '-';
        if (q != end && (*q == '+' || *q == '-'))
            ++q;
        if (q != end && is_digit(uint32_t(*q))) {
            int32_t exponent = 0;
            for (; q != end && is_digit(uint32_t(*q)); ++q) {
                if (exponent > 1000)
                    return false;
                exponent = exponent * 10 + (*q - '0');
            }
            scale += minus ? -exponent : exponent;
        }
    }
    if (digits > (uint64_t(1) << 53))
        return false;
    double value = double(digits);
    if (digits != 0) {
        if (scale < -22 || scale > 22)
            return false;
        value = scale < 0 ? value / powers_of_ten[-scale] : value * powers_of_ten[scale];
    }
    out = negative ? -value : value;
    return true;
}
} // namespace

namespace hidden
{
// The code point at the position; a code point above U+10FFFF is malformed too, as the writer could not write
// it back. Value 0 at the end.
scanner::code_point scanner::look() const noexcept
{
    if (m_next == m_end)
        return {0, 0};
    if (*m_next < 0x80)
        return {*m_next, 1};
    uint32_t c = 0;
    const int32_t n = utf8::hidden::decode_sequence(c, m_next, int32_t(m_end - m_next));
    if (n != 0 && c <= 0x10FFFF)
        return {c, n};
    return {unicode::replacement_character, 1};
}

// The attempts run in order, each from where the previous one stopped: "tfalse" reads as false.
bool scanner::read_scalar(scalar& out)
{
    if (peek() == '"') {
        take();
        out.kind = token::string;
        return read_string(out.text);
    }
    if (read_literal("true")) {
        out.kind = token::boolean;
        out.truth = true;
        return true;
    }
    if (read_literal("false")) {
        out.kind = token::boolean;
        out.truth = false;
        return true;
    }
    if (read_number(out))
        return true;
    if (read_literal("null")) {
        out.kind = token::null;
        return true;
    }
    return false;
}

// Each letter in either case; the letters that matched stay consumed.
bool scanner::read_literal(const char* lower_case) noexcept
{
    for (const char* p = lower_case; *p != 0; ++p) {
        const uint32_t c = peek();
        if (c != uint32_t(*p) && c != uint32_t(*p - 'a' + 'A'))
            return false;
        take();
    }
    return true;
}

// An optional "-", then a run of digits, "." and exponent letters, each letter with an optional sign.
// A run with a point or an exponent is a real, converted as far as it is a number ("1.5e" is 1.5);
// any other run must be a whole 64-bit integer.
bool scanner::read_number(scalar& out)
{
    const unsigned char* start = m_next;
    if (peek() == '-')
        take();
    const unsigned char* run = m_next;
    bool digit = false;
    bool point = false;
    bool exponent = false;
    while (m_next != m_end) {
        const unsigned char c = *m_next;
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.') {
            if (point || exponent)
                return false;
            point = true;
        } else if (c == 'e' || c == 'E') {
            if (!point && !digit)
                return false;
            exponent = true;
            if (m_end - m_next >= 2 && (m_next[1] == '+' || m_next[1] == '-'))
                take();
        } else {
            break;
        }
        take();
    }
    if (m_next == run)
        return false;
    const array_const_ref<char> text(reinterpret_cast<const char*>(start), int32_t(m_next - start));
    if (point || exponent) {
        double real = 0.0;
        if (!exact_real(real, text)) {
            convert::parsed_number number;
            convert::text_to_double(number, text);
            real = number.value;
        }
        out.kind = token::real;
        out.real = real;
        return true;
    }
    int64_t integer = 0;
    const int32_t count = int32_t(m_next - run);
    if (count <= 18) {
        // Too few digits to pass the range.
        for (const unsigned char* p = run; p != m_next; ++p)
            integer = integer * 10 + (*p - '0');
        if (start != run)
            integer = -integer;
    } else {
        array_const_ref<char> rest;
        if (!parse_signed_decimal(integer, INT64_MIN, INT64_MAX, text, &rest) || !rest.empty())
            return false;
    }
    out.kind = token::integer;
    out.integer = integer;
    return true;
}

// After the opening quote. Control characters are taken as they are; a raw
// NUL fails. A string that holds no escape and no malformed byte is its own bytes, handed out at once.
bool scanner::read_string(array_const_ref<char>& out)
{
    const unsigned char* const start = m_next;
    const unsigned char* p = start;
    // Code points read since the start.
    int32_t read = 0;
    for (;;) {
        const unsigned char* run = skip_plain<1>(p, m_end);
        read += int32_t(run - p);
        p = run;
        if (p == m_end || *p == 0) {
            m_next = p;
            m_consumed += read;
            return false;
        }
        if (*p == '"') {
            out = array_const_ref<char>(reinterpret_cast<const char*>(start), int32_t(p - start));
            m_next = p + 1;
            m_consumed += read + 1;
            return true;
        }
        if (*p == '\\')
            break;
        uint32_t c = 0;
        const int32_t n = utf8::hidden::decode_sequence(c, p, int32_t(m_end - p));
        if (n == 0 || c > 0x10FFFF)
            break;
        p += n;
        ++read;
    }
    m_next = p;
    m_consumed += read;
    m_decoded.assign(array_const_ref<char>(reinterpret_cast<const char*>(start), int32_t(p - start)));
    for (;;) {
        // Runs of plain ASCII go in at once.
        const unsigned char* run = m_next;
        const unsigned char* run_end = skip_plain<1>(run, m_end);
        m_consumed += int32_t(run_end - run);
        m_next = run_end;
        if (m_next != run)
            m_decoded.append(array_const_ref<char>(reinterpret_cast<const char*>(run), int32_t(m_next - run)));
        const code_point c = look();
        if (c.value == '"') {
            take();
            out = m_decoded;
            return true;
        }
        if (c.value == '\\') {
            take();
            if (!read_escape(m_decoded))
                return false;
            continue;
        }
        if (c.value == 0)
            return false;
        // A well-formed sequence is its own UTF-8 form; a malformed byte becomes U+FFFD.
        if (c.value == unicode::replacement_character && c.length == 1)
            m_decoded.append("\xEF\xBF\xBD");
        else
            m_decoded.append(array_const_ref<char>(reinterpret_cast<const char*>(m_next), c.length));
        take(c);
    }
}

bool scanner::read_escape(qor::string& out)
{
    const code_point escaped = look();
    if (escaped.value == 0)
        return false;
    take(escaped);
    switch (escaped.value) {
    case '"':
    case '/':
    case '\\':
        out.push_back(char(escaped.value));
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u':
        break;
    default:
        // Dropped together with the backslash.
        return true;
    }
    uint32_t unit = 0;
    if (!read_hex_unit(unit))
        return false;
    uint32_t value = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        // Only a high surrogate followed at once by an escaped low one.
        if (peek() != '\\')
            return false;
        take();
        if (peek() != 'u')
            return false;
        take();
        uint32_t low = 0;
        if (!read_hex_unit(low))
            return false;
        const char16_t pair[2] = {char16_t(unit), char16_t(low)};
        if (utf16::decode(value, array_const_ref<char16_t>(pair, 2)) != 2)
            return false;
    }
    const utf8::encoded_char encoded = utf8::encode(value);
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(encoded.bytes), encoded.count));
    return true;
}

// Exactly four code points of value 255 or below, read together as a hexadecimal number.
bool scanner::read_hex_unit(uint32_t& unit) noexcept
{
    char digits[4];
    for (char& d : digits) {
        const code_point c = look();
        if (c.value == 0 || c.value > 0xFF)
            return false;
        take(c);
        d = char(c.value);
    }
    uint64_t parsed = 0;
    array_const_ref<char> rest;
    if (!parse_unsigned_hex(parsed, 0, 0xFFFF, array_const_ref<char>(digits, 4), &rest) || !rest.empty())
        return false;
    unit = uint32_t(parsed);
    return true;
}

} // namespace hidden

namespace
{
// The tree reader: the scanner's tokens into values. The elements and members of the open arrays and objects
// wait on two stacks, reused from one container to the next, so that each container gets one block of its
// final size when it closes. Strings and small containers take their blocks from the carver's slabs.
class reader
{
public:
    explicit reader(array_const_ref<char> text) noexcept : m_scan(text) {}

    bool read_value(value& out);
    bool read_dict(dict& out);
    bool read_array(json::array& out);

    hidden::scanner& scan() noexcept { return m_scan; }

private:
    bool enter() noexcept { return m_scan.enter(); }
    bool leave(bool result) noexcept
    {
        m_scan.leave();
        return result;
    }

    void pop_member(dict::entry& member) noexcept;
    void move_elements_into(json::array& out, int32_t first);
    void move_members_into(dict& out, int32_t first);

    bool read_members();
    bool read_nested(value& out, uint32_t open);
    bool read_element(value& out);
    bool read_scalar(value& out);

    hidden::scanner m_scan;
    // The document's strings take their blocks from slabs, which go with the last of them.
    block_carver m_carver;
    slot_stack<value> m_elements;
    slot_stack<dict::entry> m_members;
};

// A member that is not added leaves its slot empty.
void reader::pop_member(dict::entry& member) noexcept
{
    member.key.clear();
    member.value.reset();
    m_members.pop();
}

// The elements from `first` on go to the array, which takes them in one block when it was empty: a
// small one carved beside the document's strings.
void reader::move_elements_into(json::array& out, int32_t first)
{
    const int32_t n = m_elements.size() - first;
    if (n == 0)
        return;
    int32_t at = out.size();
    if (at == 0)
        out.reserve_carved(n, m_carver);
    out.resize(at + n);
    m_elements.take_top(n, [&](value& element) { out[at++] = std::move(element); });
}

// An object's members are put in key order as they leave their slots, so that each moves once, into a block of
// the object's size; the dictionary then finds them sorted. Of a key that repeats, the last member read stays.
void reader::move_members_into(dict& out, int32_t first)
{
    const int32_t n = m_members.size() - first;
    if (n == 0)
        return;
    hidden::key_order<dict::entry> order(n);
    m_members.visit_top(n, [&](dict::entry& member) { order.add(member); });
    order.sort();
    qor::array<dict::entry> members;
    members.reserve_carved(order.staying(), m_carver);
    for (int32_t i = 0; i < n; ++i) {
        dict::entry& member = order[i];
        // A moved member leaves its slot empty; one that is not added is emptied as pop_member does.
        if (order.stays(i)) {
            members.emplace_back(std::move(member));
        } else {
            member.key.clear();
            member.value.reset();
        }
    }
    m_members.pop_top(n);
    if (out.empty())
        out.assign(std::move(members));
    else
        out.add_unsorted(std::move(members));
}

bool reader::read_value(value& out)
{
    m_scan.skip_white_space();
    if (m_scan.peek() == 0)
        return false;
    return read_element(out);
}

// A nested array or object is read in place; a scalar is stored only when it was read whole.
bool reader::read_element(value& out)
{
    const uint32_t c = m_scan.peek();
    if (c == '[' || c == '{')
        return read_nested(out, c);
    value scalar;
    if (!read_scalar(scalar))
        return false;
    out = std::move(scalar);
    return true;
}

// At "[" or "{": reads the container into the value, which keeps what was read also after a failure.
bool reader::read_nested(value& out, uint32_t open)
{
    m_scan.take();
    if (open == '[')
        return read_array(out.as_array());
    return read_dict(out.as_dict());
}

bool reader::read_array(json::array& out)
{
    if (!enter())
        return leave(false);
    const int32_t first = m_elements.size();
    // "]" closes only an array that has read nothing yet, so "[1,]" fails.
    bool empty = true;
    bool read = false;
    for (;;) {
        m_scan.skip_white_space();
        const uint32_t c = m_scan.peek();
        if (c == 0)
            break;
        if (c == ']' && empty) {
            m_scan.take();
            read = true;
            break;
        }
        empty = false;
        value& element = m_elements.push();
        if (c == '[' || c == '{') {
            if (!read_nested(element, c))
                break;
        } else if (!read_scalar(element)) {
            element.reset();
            m_elements.pop();
            break;
        }
        m_scan.skip_white_space();
        const uint32_t after = m_scan.peek();
        if (after == ']') {
            m_scan.take();
            read = true;
            break;
        }
        // Anything but "," starts the next element at once.
        if (after == ',')
            m_scan.take();
    }
    move_elements_into(out, first);
    return leave(read);
}

// The members are added at once, also after a failure, so that a document's keys in any order
// take O(n log n) rather than a move of the later entries per key.
bool reader::read_dict(dict& out)
{
    if (!enter())
        return leave(false);
    const int32_t first = m_members.size();
    const bool read = read_members();
    move_members_into(out, first);
    return leave(read);
}

bool reader::read_members()
{
    for (;;) {
        m_scan.skip_white_space();
        uint32_t c = m_scan.peek();
        // Also after a ",", so a trailing comma is accepted.
        if (c == '}') {
            m_scan.take();
            return true;
        }
        if (c != '"')
            return false;
        m_scan.take();
        dict::entry& member = m_members.push();
        array_const_ref<char> key;
        if (!m_scan.read_string(key)) {
            pop_member(member);
            return false;
        }
        member.key.assign_carved(key, m_carver);
        m_scan.skip_white_space();
        if (m_scan.peek() != ':') {
            pop_member(member);
            return false;
        }
        m_scan.take();
        m_scan.skip_white_space();
        c = m_scan.peek();
        // A nested container is kept as far as it was read; a scalar only when it was read whole.
        if (c == '[' || c == '{') {
            if (!read_nested(member.value, c))
                return false;
        } else if (!read_scalar(member.value)) {
            pop_member(member);
            return false;
        }
        m_scan.skip_white_space();
        c = m_scan.peek();
        if (c == ',') {
            m_scan.take();
        } else if (c == '}') {
            m_scan.take();
            return true;
        } else {
            return false;
        }
    }
}

// A scalar is stored only when it was read whole.
bool reader::read_scalar(value& out)
{
    hidden::scalar read;
    if (!m_scan.read_scalar(read))
        return false;
    switch (read.kind) {
    case token::string:
        out.as_string().assign_carved(read.text, m_carver);
        break;
    case token::boolean:
        out.as_bool() = read.truth;
        break;
    case token::integer:
        out.as_int64() = read.integer;
        break;
    case token::real:
        out.as_real() = read.real;
        break;
    default:
        out.reset();
        break;
    }
    return true;
}

bool finish_read(reader& r, bool read, int32_t* position) noexcept
{
    const bool ok = read && r.scan().finish();
    if (position)
        *position = r.scan().consumed();
    return ok;
}
} // namespace

// The same walk as the tree reader's, a token at a time: the states stand for the places in its loops.
token pull_reader::next()
{
    hidden::scanner& scan = m_scanner;
    switch (m_state) {
    case state::value:
        return read_value();
    case state::array_open:
        if (take_closing(']'))
            return close(token::end_array);
        [[fallthrough]];
    case state::array_element:
        scan.skip_white_space();
        if (scan.peek() == 0)
            return fail();
        return read_value();
    case state::array_after:
        if (take_closing(']'))
            return close(token::end_array);
        // Anything but "," starts the next element at once.
        if (scan.peek() == ',')
            scan.take();
        m_state = state::array_element;
        return next();
    case state::object_after:
        // A "}" closes the object where a key could also have come.
        scan.skip_white_space();
        if (scan.peek() != '}') {
            if (scan.peek() != ',')
                return fail();
            scan.take();
        }
        [[fallthrough]];
    case state::object_key:
        // Also after a ",", so a trailing comma is accepted.
        if (take_closing('}'))
            return close(token::end_object);
        if (scan.peek() != '"')
            return fail();
        scan.take();
        if (!scan.read_string(m_scalar.text))
            return fail();
        scan.skip_white_space();
        if (scan.peek() != ':')
            return fail();
        scan.take();
        m_state = state::value;
        return token::key;
    case state::done:
        if (!scan.finish())
            return fail();
        return token::end;
    case state::failed:
        return token::error;
    }
    return fail();
}

token pull_reader::read_value()
{
    hidden::scanner& scan = m_scanner;
    scan.skip_white_space();
    const uint32_t c = scan.peek();
    if (c == '[' || c == '{') {
        scan.take();
        if (!scan.enter())
            return fail();
        const int32_t level = scan.depth() - 1;
        const uint64_t bit = uint64_t(1) << (level % 64);
        if (c == '{')
            m_objects[level / 64] |= bit;
        else
            m_objects[level / 64] &= ~bit;
        m_state = c == '{' ? state::object_key : state::array_open;
        return c == '{' ? token::begin_object : token::begin_array;
    }
    if (!scan.read_scalar(m_scalar))
        return fail();
    m_state = after_value();
    return m_scalar.kind;
}

bool pull_reader::take_closing(uint32_t closing) noexcept
{
    m_scanner.skip_white_space();
    if (m_scanner.peek() != closing)
        return false;
    m_scanner.take();
    return true;
}

token pull_reader::close(token closing)
{
    m_scanner.leave();
    m_state = after_value();
    return closing;
}

pull_reader::state pull_reader::after_value() const noexcept
{
    const int32_t depth = m_scanner.depth();
    if (depth == 0)
        return state::done;
    const int32_t level = depth - 1;
    return (m_objects[level / 64] >> (level % 64)) & 1 ? state::object_after : state::array_after;
}

bool pull_reader::skip(token first)
{
    if (first == token::error)
        return false;
    if (first != token::begin_object && first != token::begin_array)
        return true;
    const int32_t level = m_scanner.depth() - 1;
    while (m_scanner.depth() > level)
        if (next() == token::error)
            return false;
    return true;
}

bool value::parse(array_const_ref<char> text, int32_t* position)
{
    reader r(text);
    return finish_read(r, r.read_value(*this), position);
}

bool dict::parse(array_const_ref<char> text, int32_t* position)
{
    reader r(text);
    r.scan().skip_white_space();
    bool read = false;
    if (r.scan().peek() == '{') {
        r.scan().take();
        read = r.read_dict(*this);
    }
    return finish_read(r, read, position);
}

bool array::parse(array_const_ref<char> text, int32_t* position)
{
    reader r(text);
    bool read = false;
    if (r.scan().peek() == '[') {
        r.scan().take();
        read = r.read_array(*this);
    }
    return finish_read(r, read, position);
}
} // namespace qor::json
