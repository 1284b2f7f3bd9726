// JSON values (null, text, array, object, boolean, integer, real), the lenient reader and the writer.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_byte_order.h"
#include "core/qor_string.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

namespace qor
{
class block_carver;
} // namespace qor

namespace qor::json
{
class array;
class dict;

enum class value_kind : int32_t
{
    null = 0,
    string = 1,
    array = 2,
    dict = 3,
    boolean = 4,
    integer = 5,
    real = 6,
};

// The readers refuse documents whose arrays and objects nest deeper than this; they recurse per level.
inline constexpr int32_t max_nesting_depth = 512;

// A tagged union that owns its payload: copies are deep, moves and swaps exchange payloads.
class value
{
public:
    constexpr value() noexcept = default;
    value(const value& other);
    value(value&& other) noexcept { take_payload(other); }
    value(array_const_ref<char> text);
    value(const char* text) : value(array_const_ref<char>(text)) {}
    value(const qor::string& text) : value(array_const_ref<char>(text)) {}
    value(qor::string&& text) noexcept;
    // Takes over the dictionary's entries; the source is left empty.
    value(dict&& entries) noexcept;
    // Only texts, arrays and objects hold blocks to give back; a text, the most common, goes straight to its
    // destructor, as a document's many values are freed one after another.
    ~value()
    {
        if (m_kind == int32_t(value_kind::string))
            payload<qor::string>().~basic_string();
        else if (m_kind == int32_t(value_kind::array) || m_kind == int32_t(value_kind::dict))
            reset();
    }

    // Assigning a value to itself does nothing.
    value& operator=(const value& other);
    value& operator=(value&& other) noexcept;
    value& operator=(array_const_ref<char> text);
    value& operator=(const char* text) { return *this = array_const_ref<char>(text); }
    value& operator=(const qor::string& text) { return *this = array_const_ref<char>(text); }
    value& operator=(qor::string&& text) noexcept;

    value_kind kind() const noexcept { return value_kind(m_kind); }
    void swap(value& other) noexcept;
    // The kind becomes null.
    void reset() noexcept;
    // A different kind starts from its empty content; the same kind keeps the payload.
    void set_kind(value_kind kind) noexcept;

    // Make the value of that kind as set_kind does and return its payload.
    json::array& as_array() noexcept;
    dict& as_dict() noexcept;
    bool& as_bool() noexcept;
    int64_t& as_int64() noexcept;
    double& as_real() noexcept;
    // The same for a text; a null value becomes one inline, as each text of a document being built does.
    qor::string& as_string() noexcept
    {
        if (m_kind == int32_t(value_kind::null)) {
            new (m_payload) qor::string();
            m_kind = int32_t(value_kind::string);
        } else if (m_kind != int32_t(value_kind::string)) {
            set_kind(value_kind::string);
        }
        return payload<qor::string>();
    }

    // The payload when the value is of that kind, else the kind's empty content; nothing changes. Inline: walks
    // over many values call them once per value.
    const qor::string& get_string() const noexcept
    {
        return kind() == value_kind::string ? payload<qor::string>() : empty_string();
    }
    const json::array& get_array() const noexcept
    {
        return kind() == value_kind::array ? payload<json::array>() : empty_array();
    }
    const dict& get_dict() const noexcept { return kind() == value_kind::dict ? payload<dict>() : empty_dict(); }
    bool get_bool() const noexcept;
    int64_t get_int64() const noexcept;
    double get_real() const noexcept;

    // Conversions across kinds; a string converts by its number text, a real to text as the writer writes it.
    bool to_bool() const noexcept;
    double to_double() const noexcept;
    int64_t to_int64() const noexcept;
    qor::string to_string() const;

    // Reads one JSON value of any kind. Stores the code points consumed when asked, on failure too;
    // after a failure the value keeps what was read before it. The texts read share larger blocks,
    // each freed with the last text in it, wherever that text has gone.
    bool parse(array_const_ref<char> text, int32_t* position = nullptr);

    friend bool operator==(const value& a, const value& b) noexcept;

private:
    template <typename T>
    T& payload() noexcept
    {
        return *std::launder(reinterpret_cast<T*>(m_payload));
    }
    template <typename T>
    const T& payload() const noexcept
    {
        return *std::launder(reinterpret_cast<const T*>(m_payload));
    }
    // Moves the other's payload into this null value and leaves the other null.
    void take_payload(value& other) noexcept;
    // The shared empty contents that the getters return for another kind.
    static const qor::string& empty_string() noexcept;
    static const json::array& empty_array() noexcept;
    static const dict& empty_dict() noexcept;

    int32_t m_kind = 0;
    alignas(8) unsigned char m_payload[16] = {};
};

// The shared constant null that lookups finding nothing return.
const value& null_value() noexcept;

// Values in document order, with the operations of qor::array.
class array : public qor::array<value>
{
public:
    using qor::array<value>::array;
    array() noexcept = default;

    // The first code point must be "["; the elements are appended to those already here.
    bool parse(array_const_ref<char> text, int32_t* position = nullptr);

    friend bool operator==(const array& a, const array& b) noexcept;
};

// An object's key, read-only text ending in a NUL: up to 14 bytes inside it, as nearly all keys are, so that
// a document's many keys take no block of their own; a longer one has a block of its own. Wiped when freed.
class alignas(8) key
{
public:
    static constexpr int32_t inline_capacity = 14;

    key() noexcept = default;
    key(array_const_ref<char> text) { set(text); }
    key(const char* text) : key(array_const_ref<char>(text)) {}
    key(const qor::string& text) : key(array_const_ref<char>(text)) {}
    key(const key& other) : key(array_const_ref<char>(other)) {}
    key(key&& other) noexcept
    {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        std::memset(other.m_bytes, 0, sizeof other.m_bytes);
    }
    ~key() { wipe_and_free(); }

    // Assigning a key to itself does nothing.
    key& operator=(const key& other);
    key& operator=(key&& other) noexcept;
    key& operator=(array_const_ref<char> text);

    const char* data() const noexcept { return is_inside() ? m_bytes : outside_text(); }
    int32_t size() const noexcept { return is_inside() ? int32_t(m_bytes[tag_at]) : outside_size(); }
    bool empty() const noexcept { return size() == 0; }
    operator array_const_ref<char>() const noexcept { return array_const_ref<char>(data(), size()); }

    void clear() noexcept;
    // The first sixteen bytes, zero-padded, as two big-endian words: keys whose words differ are in their order.
    void order_words(uint64_t& first, uint64_t& second) const noexcept
    {
        if (!is_inside()) {
            outside_order_words(first, second);
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_bytes);
        first = byte_order::load_be<uint64_t>(bytes);
        second = byte_order::load_be<uint64_t>(bytes + 8) & ~uint64_t(0xFF);
    }
    // A key too long to be held inside takes a block of its size carved from the carver.
    void assign_carved(array_const_ref<char> text, block_carver& carver);
    // The same from another key; one held inside is copied as it stands, inline, as a few keys made once are
    // copied into the many entries of a document being built.
    void assign_carved(const key& other, block_carver& carver)
    {
        if (is_inside() && other.is_inside()) {
            std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
            return;
        }
        assign_carved(array_const_ref<char>(other), carver);
    }

    friend bool operator==(const key& a, const key& b) noexcept
    {
        return array_const_ref<char>(a) == array_const_ref<char>(b);
    }
    friend bool operator==(const key& a, array_const_ref<char> b) noexcept { return array_const_ref<char>(a) == b; }

private:
    // The last byte: the length of a key inside, or how the block of a longer one was taken. A longer key
    // keeps its text's address in the first 8 bytes, its length in the next 4 and a carved block's offset in
    // its slab in the 2 after them.
    static constexpr int32_t tag_at = 15;
    static constexpr unsigned char heap_tag = 0xFF;
    static constexpr unsigned char carved_tag = 0xFE;

    bool is_inside() const noexcept { return static_cast<unsigned char>(m_bytes[tag_at]) <= inline_capacity; }
    char* outside_text() const noexcept
    {
        char* text;
        std::memcpy(&text, m_bytes, sizeof text);
        return text;
    }
    int32_t outside_size() const noexcept
    {
        int32_t n;
        std::memcpy(&n, m_bytes + 8, sizeof n);
        return n;
    }
    // Into an empty key.
    void set(array_const_ref<char> text);
    // A key held inside from its zero-padded bytes as two words; the length goes to the last byte.
    void set_inside(uint64_t low, uint64_t high, int32_t size) noexcept
    {
        auto* bytes = reinterpret_cast<unsigned char*>(m_bytes);
        byte_order::store_le<uint64_t>(bytes, low);
        byte_order::store_le<uint64_t>(bytes + 8, high | uint64_t(size) << (8 * (tag_at - 8)));
    }
    void set_outside(char* text, int32_t size, unsigned char tag, uint16_t offset) noexcept;
    // Inline, as a document's many keys are freed one after another; most are held inside.
    void wipe_and_free() noexcept
    {
        if (!is_inside())
            free_outside();
        qor::hidden::wipe(m_bytes, sizeof m_bytes);
    }
    void outside_order_words(uint64_t& first, uint64_t& second) const noexcept;
    // Wipes and frees the text of a key held outside.
    void free_outside() noexcept;

    char m_bytes[16] = {};
};

// Entries with unique keys, kept sorted by key bytes (unsigned, then the shorter first).
class dict
{
public:
    struct entry
    {
        json::key key;
        json::value value;
    };

    dict() noexcept = default;
    // A key that repeats takes the later pair's value.
    dict(std::initializer_list<entry> pairs);
    dict(const dict& other) = default;
    dict(dict&& other) noexcept = default;
    dict& operator=(const dict& other);
    dict& operator=(dict&& other) noexcept;

    int32_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }
    const entry& at(int32_t index) const noexcept { return m_entries[index]; }
    entry& at(int32_t index) noexcept { return m_entries[index]; }
    const entry* begin() const noexcept { return m_entries.begin(); }
    const entry* end() const noexcept { return m_entries.end(); }
    entry* begin() noexcept { return m_entries.begin(); }
    entry* end() noexcept { return m_entries.end(); }
    array_const_ref<entry> entries() const noexcept { return m_entries; }

    // The index of the first entry whose key is not less than the key.
    int32_t lower_bound(array_const_ref<char> key) const noexcept;
    value* find(array_const_ref<char> key) noexcept;
    const value* find(array_const_ref<char> key) const noexcept;
    // The value under the key, or the shared null.
    const value& get(array_const_ref<char> key) const noexcept;
    // Inserts a null entry at its sorted place when the key is absent.
    value& operator[](array_const_ref<char> key);
    // An existing entry swaps its value with the given one, which so takes back the old value.
    void set(array_const_ref<char> key, value&& item);
    // False when the key has no entry; the others keep their order.
    bool remove(array_const_ref<char> key) noexcept;
    // Copies the entries in their own order, reusing those already here: they must be sorted and unique.
    void assign(array_const_ref<entry> items);
    // Takes the entries and their block in their own order: they must be sorted and unique.
    void assign(qor::array<entry>&& items) noexcept { m_entries = std::move(items); }
    // Adds entries given in any order, in O(n log n) where inserting them one by one would move the
    // later entries each time. A key that repeats, among them or with an entry already here, takes
    // the value that comes last. The array is left empty.
    void add_unsorted(qor::array<entry>&& items);

    // Skips white space, then reads an object into the entries already here.
    bool parse(array_const_ref<char> text, int32_t* position = nullptr);

    friend bool operator==(const dict& a, const dict& b) noexcept;

private:
    qor::array<entry> m_entries;
};

static_assert(sizeof(value) == 24);
static_assert(sizeof(key) == 16);
static_assert(sizeof(dict::entry) == 40);

// The JSON text of an array, an object or any value. An empty indent gives the compact form; any
// other text is one level of the indented form, which ends with a line feed.
class writer
{
public:
    writer(const json::array& items, array_const_ref<char> indent);
    writer(const dict& entries, array_const_ref<char> indent);
    writer(const value& item, array_const_ref<char> indent);

    const qor::string& text() const noexcept { return m_text; }

private:
    qor::string m_text;
};

// The text as it stands between the quotes of a JSON string.
qor::string escape(array_const_ref<char> text);

namespace hidden
{
// The writer's form of a real: the shortest text that reads back to the same double, and as a real (qor's
// format::write_shortest_round_trip); "null" for infinities and NaN.
void append_real(qor::string& out, double number);
// Escaped text without the quotes.
void append_escaped(qor::string& out, array_const_ref<char> text);
} // namespace hidden
} // namespace qor::json
