/*
 * Holds the ownership and lookup logic of JSON values, their keys and their sorted dictionaries. A
 * value builds its text, array or dictionary by placement new in a 16-byte payload, and its
 * assignments go through take_payload, which needs a null target, so reset comes before it. A key
 * keeps short text in its own bytes and longer text in a block whose tag tells how to release it.
 * A dictionary is an array of entries in strict key order: lookups search it by halves, and bulk
 * additions are first sorted and stripped of repeats, then merged with the entries present.
 */
#include "text/qor_json.h"

#include "core/qor_block_cache.h"
#include "core/qor_byte_order.h"
#include "core/qor_convert_platform.h"
#include "core/qor_default_comparator.h"
#include "core/qor_number_text.h"
#include "core/qor_text_block_cache.h"
#include "core/qor_wipe.h"
#include "text/qor_json_key_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor::json
{
// These types are built inside the 16 payload bytes, aligned to 8; a larger one would overwrite
// what follows the value.
static_assert(sizeof(qor::string) <= 16 && sizeof(json::array) <= 16 && sizeof(dict) <= 16);
static_assert(alignof(qor::string) <= 8 && alignof(json::array) <= 8 && alignof(dict) <= 8);

namespace
{
// Initialised at compile time, so a lookup made during the start-up of another static object
// already finds it ready.
constinit const value shared_null;

// A text of at most 16 bytes, zero-padded, as two words put together in registers from loads of words at both
// ends of it (single bytes below 4): a key stored from them is stored in two words, which a following load of the
// whole key can take from the stores.
struct padded_words
{
    uint64_t low = 0;
    uint64_t high = 0;
};

[[gnu::always_inline]] inline padded_words padded_words_of(array_const_ref<char> text) noexcept
{
    using byte_order::load_le;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int32_t n = text.size();
    padded_words words;
    // The second load ends at the text's last byte and the shift drops what the first already
    // holds: for 11 bytes it reads bytes 3 to 10, and a shift by 40 bits leaves 8 to 10. Exactly 8
    // bytes skip it, as a shift by 64 is undefined.
    if (n >= 8) {
        words.low = load_le<uint64_t>(p);
        if (n > 8)
            words.high = load_le<uint64_t>(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        // The two loads may overlap, which is harmless as the shared bytes land on themselves: for
        // 6 bytes the second holds bytes 2 to 5 and is shifted by 16 bits.
        words.low = load_le<uint32_t>(p) | uint64_t(load_le<uint32_t>(p + n - 4)) << (8 * (n - 4));
    } else if (n > 0) {
        // First, middle and last byte cover the lengths 1 to 3; for one byte all three are the
        // same byte at shift 0.
        words.low = uint64_t(p[0]) | uint64_t(p[n / 2]) << (8 * (n / 2)) | uint64_t(p[n - 1]) << (8 * (n - 1));
    }
    return words;
}

// The whole text as a signed decimal integer in the 64-bit range.
bool parse_whole_integer(int64_t& out, array_const_ref<char> text) noexcept
{
    array_const_ref<char> rest;
    int64_t parsed = 0;
    // Trailing characters make the whole text fail, so "12a" is no integer; the output is written
    // on success alone.
    if (!parse_signed_decimal(parsed, INT64_MIN, INT64_MAX, text, &rest) || !rest.empty())
        return false;
    out = parsed;
    return true;
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// The number at the start of a text: an optional sign before a digit, digits, and a "." with
// fraction digits; no exponent. Read in double precision; nothing read gives 0.
double leading_number(array_const_ref<char> text)
{
    const int32_t n = text.size();
    int32_t i = 0;
    if (n >= 2 && (text[0] == '+' || text[0] == '-') && is_digit(text[1]))
        i = 1;
    while (i < n && is_digit(text[i]))
        ++i;
    // The point counts only with a digit after it: "12.50kg" gives "12.50", "3." gives "3", and
    // ".5" is read although no digit precedes it.
    if (i + 1 < n && text[i] == '.' && is_digit(text[i + 1])) {
        i += 2;
        while (i < n && is_digit(text[i]))
            ++i;
    }
    convert::parsed_number number;
    convert::text_to_double(number, text.slice(0, i));
    return number.value;
}
} // namespace

const value& null_value() noexcept
{
    return shared_null;
}

value::value(const value& other)
{
    switch (other.kind()) {
    case value_kind::string:
        new (m_payload) qor::string(other.payload<qor::string>());
        break;
    case value_kind::array:
        new (m_payload) json::array(other.payload<json::array>());
        break;
    case value_kind::dict:
        new (m_payload) dict(other.payload<dict>());
        break;
    // Null, boolean, integer and real own nothing, so their bytes are copied as they stand.
    default:
        std::memcpy(m_payload, other.m_payload, sizeof m_payload);
        break;
    }
    m_kind = other.m_kind;
}

value::value(array_const_ref<char> text)
{
    new (m_payload) qor::string(text);
    m_kind = int32_t(value_kind::string);
}

value::value(qor::string&& text) noexcept
{
    new (m_payload) qor::string(std::move(text));
    m_kind = int32_t(value_kind::string);
}

value::value(dict&& entries) noexcept
{
    new (m_payload) dict(std::move(entries));
    m_kind = int32_t(value_kind::dict);
}

// The old payload is overwritten without a destructor call, so this value must be null here or its
// block would leak.
void value::take_payload(value& other) noexcept
{
    switch (other.kind()) {
    case value_kind::string:
        new (m_payload) qor::string(std::move(other.payload<qor::string>()));
        break;
    case value_kind::array:
        new (m_payload) json::array(std::move(other.payload<json::array>()));
        break;
    case value_kind::dict:
        new (m_payload) dict(std::move(other.payload<dict>()));
        break;
    default:
        std::memcpy(m_payload, other.m_payload, sizeof m_payload);
        break;
    }
    m_kind = other.m_kind;
    // A moved-from text, array or dictionary is still an object to destroy; reset does that and
    // leaves the source null.
    other.reset();
}

value& value::operator=(const value& other)
{
    if (this != &other) {
        // Built first, so that a value assigned from inside itself reads its source intact.
        value copy(other);
        reset();
        take_payload(copy);
    }
    return *this;
}

value& value::operator=(value&& other) noexcept
{
    // A null value holds nothing that the other could lie in.
    if (kind() == value_kind::null) {
        if (this != &other)
            take_payload(other);
        return *this;
    }
    if (this != &other) {
        // The other may be an element inside this value's own array or dictionary, which reset
        // destroys; its payload is therefore moved out first.
        value taken(std::move(other));
        reset();
        take_payload(taken);
    }
    return *this;
}

value& value::operator=(array_const_ref<char> text)
{
    if (kind() == value_kind::string) {
        payload<qor::string>().assign(text);
        return *this;
    }
    // The text may point into the payload that reset destroys, so it is copied before.
    value copy(text);
    reset();
    take_payload(copy);
    return *this;
}

value& value::operator=(qor::string&& text) noexcept
{
    // The string may be this value's own payload, hence the move out of it before reset.
    value taken(std::move(text));
    reset();
    take_payload(taken);
    return *this;
}

void value::swap(value& other) noexcept
{
    if (this == &other)
        return;
    // Each step moves into a value that the step before has made null, as take_payload requires.
    value held(std::move(other));
    other.take_payload(*this);
    take_payload(held);
}

void value::reset() noexcept
{
    switch (kind()) {
    case value_kind::string:
        payload<qor::string>().~basic_string();
        break;
    case value_kind::array:
        payload<json::array>().~array();
        break;
    case value_kind::dict:
        payload<dict>().~dict();
        break;
    default:
        break;
    }
    m_kind = int32_t(value_kind::null);
    // A null value has an all-zero payload; set_kind relies on this to start a boolean, integer or
    // real at false, 0 or 0.0 without writing it.
    std::memset(m_payload, 0, sizeof m_payload);
}

void value::set_kind(value_kind kind) noexcept
{
    if (kind == this->kind())
        return;
    // Destroys the old content, so the as_ methods lose it when they change the kind; use the get_
    // methods to read without that effect.
    if (this->kind() != value_kind::null)
        reset();
    switch (kind) {
    case value_kind::string:
        new (m_payload) qor::string();
        break;
    case value_kind::array:
        new (m_payload) json::array();
        break;
    case value_kind::dict:
        new (m_payload) dict();
        break;
    default:
        break;
    }
    m_kind = int32_t(kind);
}

json::array& value::as_array() noexcept
{
    set_kind(value_kind::array);
    return payload<json::array>();
}

dict& value::as_dict() noexcept
{
    set_kind(value_kind::dict);
    return payload<dict>();
}

bool& value::as_bool() noexcept
{
    set_kind(value_kind::boolean);
    return payload<bool>();
}

int64_t& value::as_int64() noexcept
{
    set_kind(value_kind::integer);
    return payload<int64_t>();
}

double& value::as_real() noexcept
{
    set_kind(value_kind::real);
    return payload<double>();
}

const qor::string& value::empty_string() noexcept
{
    // Built on the first call and shared by all later ones, so a returned reference does not
    // depend on the value it was asked of.
    static const qor::string empty;
    return empty;
}

const json::array& value::empty_array() noexcept
{
    static const json::array empty;
    return empty;
}

const dict& value::empty_dict() noexcept
{
    static const dict empty;
    return empty;
}

bool value::get_bool() const noexcept
{
    // No conversion takes place: an integer 1 gives false here but true from to_bool.
    return kind() == value_kind::boolean && payload<bool>();
}

int64_t value::get_int64() const noexcept
{
    return kind() == value_kind::integer ? payload<int64_t>() : 0;
}

double value::get_real() const noexcept
{
    return kind() == value_kind::real ? payload<double>() : 0.0;
}

// Text is true when it is a whole integer other than 0, so "true" and "1.5" give false. Numbers
// are true above zero only: the integer -1 gives false, the text "-1" true.
bool value::to_bool() const noexcept
{
    switch (kind()) {
    case value_kind::string: {
        int64_t number = 0;
        return parse_whole_integer(number, payload<qor::string>()) && number != 0;
    }
    case value_kind::boolean:
        return payload<bool>();
    case value_kind::integer:
        return payload<int64_t>() > 0;
    case value_kind::real:
        return payload<double>() > 0.0;
    default:
        return false;
    }
}

double value::to_double() const noexcept
{
    switch (kind()) {
    case value_kind::string:
        // Takes the number the text starts with, unlike to_int64, which needs the whole text to be
        // an integer: "12kg" gives 12.0 here and 0 there.
        return leading_number(payload<qor::string>());
    case value_kind::boolean:
        return payload<bool>() ? 1.0 : 0.0;
    case value_kind::integer:
        return double(payload<int64_t>());
    case value_kind::real:
        return payload<double>();
    default:
        return 0.0;
    }
}

int64_t value::to_int64() const noexcept
{
    switch (kind()) {
    case value_kind::string: {
        int64_t number = 0;
        return parse_whole_integer(number, payload<qor::string>()) ? number : 0;
    }
    case value_kind::boolean:
        return payload<bool>() ? 1 : 0;
    case value_kind::integer:
        return payload<int64_t>();
    case value_kind::real: {
        // Truncated toward zero; reals beyond the range saturate and NaN gives 0 instead of undefined behaviour.
        const double real = payload<double>();
        if (std::isnan(real))
            return 0;
        // The bound is 2^63, which a double holds exactly while INT64_MAX has no double of its
        // own; 2^63 itself no longer fits and saturates. At the lower end -2^63 does fit, so that
        // test is strict.
        if (real >= 9'223'372'036'854'775'808.0)
            return INT64_MAX;
        if (real < -9'223'372'036'854'775'808.0)
            return INT64_MIN;
        return int64_t(real);
    }
    default:
        return 0;
    }
}

qor::string value::to_string() const
{
    qor::string out;
    switch (kind()) {
    case value_kind::string:
        out = payload<qor::string>();
        break;
    case value_kind::boolean:
        out = payload<bool>() ? "1" : "0";
        break;
    case value_kind::integer:
        append_decimal(out, payload<int64_t>());
        break;
    case value_kind::real:
        hidden::append_real(out, payload<double>());
        break;
    // Null, arrays and dictionaries give an empty text, not their JSON form.
    default:
        break;
    }
    return out;
}

bool operator==(const value& a, const value& b) noexcept
{
    // Kinds are not converted for the comparison: the integer 1 and the real 1.0 differ. A real
    // NaN differs from itself, and so does any value containing one.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case value_kind::string:
        return a.payload<qor::string>() == b.payload<qor::string>();
    case value_kind::array:
        return a.payload<json::array>() == b.payload<json::array>();
    case value_kind::dict:
        return a.payload<dict>() == b.payload<dict>();
    case value_kind::boolean:
        return a.payload<bool>() == b.payload<bool>();
    case value_kind::integer:
        return a.payload<int64_t>() == b.payload<int64_t>();
    case value_kind::real:
        return a.payload<double>() == b.payload<double>();
    default:
        return true;
    }
}

bool operator==(const array& a, const array& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

dict::dict(std::initializer_list<entry> pairs)
{
    qor::array<entry> items;
    items.reserve(int32_t(pairs.size()));
    for (const entry& pair : pairs)
        items.push_back(pair);
    add_unsorted(std::move(items));
}

key& key::operator=(const key& other)
{
    return *this = array_const_ref<char>(other);
}

key& key::operator=(key&& other) noexcept
{
    if (this != &other) {
        wipe_and_free();
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        // The block's address now belongs to this key. Zero bytes make the source an empty inside
        // key, whose destructor frees nothing.
        std::memset(other.m_bytes, 0, sizeof other.m_bytes);
    }
    return *this;
}

key& key::operator=(array_const_ref<char> text)
{
    // The text may lie in this key, and a new block must be taken before the old one goes.
    key replacement(text);
    return *this = std::move(replacement);
}

void key::clear() noexcept
{
    wipe_and_free();
}

// Picks one of three homes by length: up to 14 bytes inside the key, then a carved block while the
// text and its NUL fit the largest one, else a block of its own through the plain assignment.
void key::assign_carved(array_const_ref<char> text, block_carver& carver)
{
    const int32_t n = text.size();
    if (n <= inline_capacity) {
        // Read first, as the text may lie in this key; the two words overwrite an inside key whole.
        const padded_words words = padded_words_of(text);
        // A longer key must give back its block before the two words overwrite the address of it.
        if (!is_inside())
            wipe_and_free();
        set_inside(words.low, words.high, n);
        return;
    }
    const size_t size = size_t(n) + 1;
    if (size > block_carver::largest_carved_block) {
        *this = text;
        return;
    }
    uint32_t offset = 0;
    auto* block = static_cast<char*>(carver.carve_unlinked(size, 1, offset));
    // The text may lie in this key's old block, so it is copied before that block is wiped and
    // freed.
    std::memcpy(block, text.data(), size - 1);
    block[size - 1] = 0;
    wipe_and_free();
    set_outside(block, text.size(), carved_tag, uint16_t(offset));
}

// Frees nothing, so it suits only a key that holds no block, as in the constructors.
void key::set(array_const_ref<char> text)
{
    const int32_t n = text.size();
    if (n <= inline_capacity) {
        const padded_words words = padded_words_of(text);
        set_inside(words.low, words.high, n);
        return;
    }
    auto* block = static_cast<char*>(allocate_text_block(size_t(n) + 1));
    std::memcpy(block, text.data(), size_t(n));
    block[n] = 0;
    set_outside(block, n, heap_tag, 0);
}

void key::set_outside(char* text, int32_t size, unsigned char tag, uint16_t offset) noexcept
{
    std::memcpy(m_bytes, &text, sizeof text);
    std::memcpy(m_bytes + 8, &size, sizeof size);
    std::memcpy(m_bytes + 12, &offset, sizeof offset);
    // Both tags are above 14, the longest inside length, which is how is_inside tells the two
    // layouts apart.
    m_bytes[tag_at] = char(tag);
}

void key::outside_order_words(uint64_t& first, uint64_t& second) const noexcept
{
    const array_const_ref<char> text(outside_text(), outside_size());
    first = hidden::key_prefix(text);
    // An outside key has at least 15 bytes, so the slice from byte 8 is never empty.
    second = hidden::key_prefix(text.slice(8));
}

// Leaves the key's own bytes pointing at the freed block; wipe_and_free clears them right after.
void key::free_outside() noexcept
{
    char* text = outside_text();
    // The NUL is counted, as it was when the block was taken, so that the release gets the same
    // size.
    const size_t size = size_t(outside_size()) + 1;
    qor::hidden::wipe(text, size);
    if (static_cast<unsigned char>(m_bytes[tag_at]) == carved_tag) {
        uint16_t offset;
        std::memcpy(&offset, m_bytes + 12, sizeof offset);
        release_unlinked_block(text, offset, size);
    } else {
        release_text_block(text, size);
    }
}

dict& dict::operator=(const dict& other)
{
    if (this != &other)
        m_entries.assign(other.m_entries);
    return *this;
}

dict& dict::operator=(dict&& other) noexcept
{
    m_entries = std::move(other.m_entries);
    return *this;
}

int32_t dict::lower_bound(array_const_ref<char> key) const noexcept
{
    int32_t first = 0;
    int32_t n = m_entries.size();
    // Entries before first are less than the key, those from first + n on are not. With keys a, c,
    // e, g, i and the key f: e is less, so first is 3 and n is 2; i and then g are not, so n falls
    // to 0 and the result is 3.
    while (n > 0) {
        const int32_t half = n / 2;
        if (default_comparator::less(m_entries[first + half].key, key)) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}

value* dict::find(array_const_ref<char> key) noexcept
{
    const int32_t index = lower_bound(key);
    // The index equals the size when every key is less, so it is tested before the entry is read.
    // The pointer returned lasts until entries are added or removed.
    if (index < m_entries.size() && default_comparator::equal(m_entries[index].key, key))
        return &m_entries[index].value;
    return nullptr;
}

const value* dict::find(array_const_ref<char> key) const noexcept
{
    return const_cast<dict*>(this)->find(key);
}

const value& dict::get(array_const_ref<char> key) const noexcept
{
    const value* found = find(key);
    return found ? *found : shared_null;
}

value& dict::operator[](array_const_ref<char> key)
{
    // Keys that arrive in order, as written by the writer, go to the end without a search.
    if (m_entries.empty() || default_comparator::less(m_entries.back().key, key)) {
        m_entries.emplace_back(entry{json::key(key), value()});
        return m_entries.back().value;
    }
    const int32_t index = lower_bound(key);
    // No bounds test is needed: the last key is not less than this one, or the branch above would
    // have returned, so the search ends on an existing entry.
    if (!default_comparator::equal(m_entries[index].key, key))
        m_entries.insert(index, entry{json::key(key), value()});
    return m_entries[index].value;
}

void dict::set(array_const_ref<char> key, value&& item)
{
    operator[](key).swap(item);
}

bool dict::remove(array_const_ref<char> key) noexcept
{
    const int32_t index = lower_bound(key);
    if (index == m_entries.size() || !default_comparator::equal(m_entries[index].key, key))
        return false;
    m_entries.erase(index);
    return true;
}

void dict::assign(array_const_ref<entry> items)
{
    m_entries.assign(items);
}

// Works in two stages: the new items are brought into strict key order, the last of equal keys
// staying, and are then merged with the entries already here.
void dict::add_unsorted(qor::array<entry>&& items)
{
    const auto key_less = [](const entry& a, const entry& b) { return hidden::key_less(a.key, b.key); };
    const auto key_equal = [](const entry& a, const entry& b) { return default_comparator::equal(a.key, b.key); };
    // Documents written by the writer arrive sorted; those need neither the sort nor the merge of runs.
    const int32_t n = items.size();
    // Counts the strictly ascending start. Equal neighbours end it too, so a count reaching n
    // proves the items both sorted and unique; an empty array passes as well.
    int32_t ascending = 1;
    while (ascending < n && key_less(items[ascending - 1], items[ascending]))
        ++ascending;
    if (ascending < n && n <= 16) {
        // A small object is sorted where it lies, so that its entries keep their block: a stable insertion
        // sort, then of each run of equal keys the last one stays.
        for (int32_t i = ascending; i < n; ++i) {
            if (!key_less(items[i], items[i - 1]))
                continue;
            entry moving = std::move(items[i]);
            int32_t j = i;
            // The strict comparison stops at an equal key, so a later duplicate stays behind the
            // earlier one and the pass below can keep the last.
            for (; j > 0 && key_less(moving, items[j - 1]); --j)
                items[j] = std::move(items[j - 1]);
            items[j] = std::move(moving);
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < n; ++i) {
            // Skips an entry whose successor has the same key. From a=2, b=1, b=3 the first b is
            // passed over, b=3 moves to slot 1, and one leftover is popped.
            if (i + 1 < n && key_equal(items[i], items[i + 1]))
                continue;
            if (kept != i)
                items[kept] = std::move(items[i]);
            ++kept;
        }
        items.pop_back(n - kept);
    } else if (ascending < n) {
        // The entries are put in order once; the sort moves pointers to them.
        hidden::key_order<entry> order(n);
        for (entry& e : items)
            order.add(e);
        order.sort();
        qor::array<entry> sorted;
        sorted.reserve(order.staying());
        for (int32_t i = 0; i < n; ++i)
            if (order.stays(i))
                sorted.push_back(std::move(order[i]));
        items = std::move(sorted);
    }
    if (m_entries.empty()) {
        m_entries = std::move(items);
        return;
    }
    qor::array<entry> merged;
    merged.reserve(m_entries.size() + items.size());
    int32_t old_index = 0;
    int32_t new_index = 0;
    while (old_index < m_entries.size() || new_index < items.size()) {
        // An old entry goes first only when its key is strictly less, so on equal keys control
        // reaches the lines below, where the old one is skipped. Old a=1, c=2 with new b=3, c=4
        // gives a=1, b=3, c=4.
        if (new_index == items.size() ||
            (old_index < m_entries.size() && key_less(m_entries[old_index], items[new_index]))) {
            merged.push_back(std::move(m_entries[old_index++]));
            continue;
        }
        if (old_index < m_entries.size() && key_equal(m_entries[old_index], items[new_index]))
            ++old_index;
        merged.push_back(std::move(items[new_index++]));
    }
    m_entries = std::move(merged);
    // The entries were moved from one by one and still count in the array; this empties it as
    // promised to the caller.
    items.clear();
}

bool operator==(const dict& a, const dict& b) noexcept
{
    if (a.size() != b.size())
        return false;
    // Both sides are sorted with unique keys, so comparing position by position is enough,
    // whatever order the entries were added in.
    for (int32_t i = 0; i < a.size(); ++i)
        if (!(a.at(i).key == b.at(i).key) || !(a.at(i).value == b.at(i).value))
            return false;
    return true;
}
} // namespace qor::json
