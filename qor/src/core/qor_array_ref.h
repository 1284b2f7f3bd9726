// Non-owning views of contiguous elements: read-only text and byte views and writable ranges.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qor
{
namespace hidden
{
template <typename T>
concept text_unit = std::same_as<T, char> || std::same_as<T, char16_t>;

// The shared static empty text that stands in for null text pointers.
template <text_unit T>
inline constexpr T empty_text[1] = {};

template <typename Ch>
class basic_string;

// Case folding of the case-insensitive operations: ASCII letters for narrow text, the simple
// lower-case mapping for UTF-16 units.
constexpr char fold_case(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}
char16_t fold_case(char16_t c) noexcept;
// Reports an index outside a view, then ends the process (the checked builds' operator[]).
[[noreturn]] void index_check_failed(int32_t index, int32_t size) noexcept;
// The ASCII classes of the byte-level parsers, never the locale's: white space as trim sees it (space,
// tab to CR), and letters and digits.
constexpr bool is_ascii_space(unsigned c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_ascii_alphanumeric(unsigned c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace hidden

using string = hidden::basic_string<char>;
using wstring = hidden::basic_string<char16_t>;

// Absence of a search result in strings ("not found"), and the "to the end" count.
inline constexpr int32_t npos = 0x7FFFFFFF;

// A read-only view {pointer, int32 length}. Text views never hold a null pointer.
template <typename T>
class array_const_ref
{
public:
    constexpr array_const_ref() noexcept : m_data(initial_pointer()), m_size(0) {}
    constexpr array_const_ref(const T* data, int32_t size) noexcept
        : m_data(data ? data : initial_pointer()), m_size(data ? size : 0)
    {
    }
    // A whole array of elements; texts take the NUL-terminated form below instead.
    template <size_t N>
        requires(!hidden::text_unit<T>)
    constexpr array_const_ref(const T (&items)[N]) noexcept : m_data(items), m_size(int32_t(N)) {}
    // A NUL-terminated text; null reads as empty.
    constexpr array_const_ref(const T* text) noexcept requires hidden::text_unit<T>
        : m_data(text ? text : initial_pointer()), m_size(length_of(text))
    {
    }
    constexpr array_const_ref(const array_const_ref&) noexcept = default;
    constexpr array_const_ref& operator=(const array_const_ref&) noexcept = default;
    constexpr array_const_ref(array_const_ref&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
    {
        other.m_data = initial_pointer();
        other.m_size = 0;
    }
    constexpr array_const_ref& operator=(array_const_ref&& other) noexcept
    {
        if (this != &other) {
            m_data = other.m_data;
            m_size = other.m_size;
            other.m_data = initial_pointer();
            other.m_size = 0;
        }
        return *this;
    }

    constexpr const T* data() const noexcept { return m_data; }
    constexpr int32_t size() const noexcept { return m_size; }
    constexpr bool empty() const noexcept { return m_size == 0; }
    constexpr const T* begin() const noexcept { return m_data; }
    constexpr const T* end() const noexcept { return m_data + m_size; }
    // In the checked builds (QOR_THREAD_CHECKS) an index outside the view ends the process.
    constexpr const T& operator[](int32_t index) const noexcept
    {
#if QOR_THREAD_CHECKS
        if (uint32_t(index) >= uint32_t(m_size))
            hidden::index_check_failed(index, m_size);
#endif
        return m_data[index];
    }

    // The part [start, start + count), both clamped to the view.
    constexpr array_const_ref slice(int32_t start, int32_t count = npos) const noexcept
    {
        start = start < 0 ? 0 : (start > m_size ? m_size : start);
        const int32_t room = m_size - start;
        count = count < 0 ? 0 : (count > room ? room : count);
        return array_const_ref(m_data + start, count);
    }

    // Three-way order: elements as unsigned values over the common part, then the shorter first.
    static int compare(array_const_ref a, array_const_ref b) noexcept requires std::is_integral_v<T>
    {
        using unsigned_t = std::make_unsigned_t<T>;
        const int32_t common = a.m_size < b.m_size ? a.m_size : b.m_size;
        // memcmp orders bytes as unsigned values, as the loop below does for wider elements.
        if constexpr (sizeof(T) == 1) {
            if (common > 0) {
                if (const int order = std::memcmp(a.m_data, b.m_data, size_t(common)); order != 0)
                    return order < 0 ? -1 : 1;
            }
            return a.m_size == b.m_size ? 0 : (a.m_size < b.m_size ? -1 : 1);
        }
        for (int32_t i = 0; i < common; ++i) {
            const auto x = static_cast<unsigned_t>(a.m_data[i]);
            const auto y = static_cast<unsigned_t>(b.m_data[i]);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.m_size == b.m_size ? 0 : (a.m_size < b.m_size ? -1 : 1);
    }

    friend bool operator==(array_const_ref a, array_const_ref b) noexcept
    {
        if (a.m_size != b.m_size)
            return false;
        if constexpr (std::is_integral_v<T>)
            return a.m_size == 0 || std::memcmp(a.m_data, b.m_data, size_t(a.m_size) * sizeof(T)) == 0;
        else {
            for (int32_t i = 0; i < a.m_size; ++i)
                if (!(a.m_data[i] == b.m_data[i]))
                    return false;
            return true;
        }
    }

    // Byte-order reads; the caller guarantees the bytes exist. Other widths give 0.
    uint32_t get_int_be(int32_t position, int32_t width) const noexcept;
    uint64_t get_long_le(int32_t position, int32_t width) const noexcept;

    // ASCII case-insensitive operations; the wide forms fold UTF-16 units.
    static int compare_nocase(array_const_ref a, array_const_ref b) noexcept;
    static bool equals_nocase(array_const_ref a, array_const_ref b) noexcept;
    static bool begins_with_nocase(array_const_ref text, array_const_ref prefix) noexcept;
    static bool ends_with_nocase(array_const_ref text, array_const_ref suffix) noexcept;
    static int32_t index_of_nocase(array_const_ref text, array_const_ref needle) noexcept;
    static int32_t last_index_of_nocase(array_const_ref text, array_const_ref needle) noexcept;
    static bool contains_nocase(array_const_ref text, array_const_ref needle) noexcept;
    static int32_t index_of_char_nocase(array_const_ref text, char c) noexcept;
    static int32_t find_first_not_of_nocase(array_const_ref text, array_const_ref set) noexcept;

    // White-space trimming; the results are sub-views.
    array_const_ref trim() const noexcept;
    array_const_ref trim_left() const noexcept;
    array_const_ref trim_right() const noexcept;
    array_const_ref trim_left_of(array_const_ref set) const noexcept;

private:
    static constexpr const T* initial_pointer() noexcept
    {
        if constexpr (hidden::text_unit<T>)
            return hidden::empty_text<T>;
        else
            return nullptr;
    }
    static constexpr int32_t length_of(const T* text) noexcept
    {
        int32_t n = 0;
        if (text)
            while (text[n] != T(0))
                ++n;
        return n;
    }

    const T* m_data;
    int32_t m_size;
};

// The same pair as a text view, but a moved-from instance is left {null, 0}.
template <typename T>
class array_const_ptr
{
public:
    constexpr array_const_ptr() noexcept = default;
    constexpr array_const_ptr(const T* data, int32_t size) noexcept : m_data(data), m_size(data ? size : 0) {}
    constexpr array_const_ptr(array_const_ref<T> view) noexcept : m_data(view.data()), m_size(view.size()) {}
    constexpr array_const_ptr(const array_const_ptr&) noexcept = default;
    constexpr array_const_ptr& operator=(const array_const_ptr&) noexcept = default;
    constexpr array_const_ptr(array_const_ptr&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
    {
        other.reset();
    }
    constexpr array_const_ptr& operator=(array_const_ptr&& other) noexcept
    {
        if (this != &other) {
            m_data = other.m_data;
            m_size = other.m_size;
            other.reset();
        }
        return *this;
    }

    constexpr void reset() noexcept
    {
        m_data = nullptr;
        m_size = 0;
    }
    constexpr const T* data() const noexcept { return m_data; }
    constexpr int32_t size() const noexcept { return m_size; }
    constexpr operator array_const_ref<T>() const noexcept { return array_const_ref<T>(m_data, m_size); }

private:
    const T* m_data = nullptr;
    int32_t m_size = 0;
};

// A writable view {pointer, int32 length} where a callee fills a caller's buffer.
template <typename T>
class array_ref
{
public:
    constexpr array_ref() noexcept = default;
    constexpr array_ref(T* data, int32_t size) noexcept : m_data(data), m_size(data ? size : 0) {}
    template <size_t N>
    constexpr array_ref(T (&buffer)[N]) noexcept : m_data(buffer), m_size(int32_t(N))
    {
    }

    constexpr void reset() noexcept
    {
        m_data = nullptr;
        m_size = 0;
    }
    constexpr T* data() const noexcept { return m_data; }
    constexpr int32_t size() const noexcept { return m_size; }
    constexpr bool empty() const noexcept { return m_size == 0; }
    constexpr T* begin() const noexcept { return m_data; }
    constexpr T* end() const noexcept { return m_data + m_size; }
    constexpr T& operator[](int32_t index) const noexcept { return m_data[index]; }
    constexpr operator array_const_ref<T>() const noexcept { return array_const_ref<T>(m_data, m_size); }

    // Byte-order writes of the low `width` bytes; other widths write nothing.
    array_ref& set_int_be(int32_t position, uint32_t value, int32_t width) noexcept;
    array_ref& set_int_le(int32_t position, uint32_t value, int32_t width) noexcept;
    array_ref& set_long_be(int32_t position, uint64_t value, int32_t width) noexcept;
    array_ref& set_long_le(int32_t position, uint64_t value, int32_t width) noexcept;

    // Adds one to the range read as a little-endian number; returns the carry out.
    int increment_le() noexcept;
    // Shifts the range read as a big-endian number left; zeros enter at the end.
    array_ref& shift_left(int32_t bits) noexcept;
    array_ref& fill(uint32_t value) noexcept;

private:
    T* m_data = nullptr;
    int32_t m_size = 0;
};
// The byte-order, case-insensitive and trimming operations exist for these element types only; using
// them with any other element type fails to link.
template <>
uint32_t array_const_ref<unsigned char>::get_int_be(int32_t position, int32_t width) const noexcept;
template <>
uint64_t array_const_ref<unsigned char>::get_long_le(int32_t position, int32_t width) const noexcept;
template <>
int array_const_ref<char>::compare_nocase(array_const_ref a, array_const_ref b) noexcept;
template <>
int array_const_ref<char16_t>::compare_nocase(array_const_ref a, array_const_ref b) noexcept;
template <>
bool array_const_ref<char>::equals_nocase(array_const_ref a, array_const_ref b) noexcept;
template <>
bool array_const_ref<char16_t>::equals_nocase(array_const_ref a, array_const_ref b) noexcept;
template <>
bool array_const_ref<char>::begins_with_nocase(array_const_ref text, array_const_ref prefix) noexcept;
template <>
bool array_const_ref<char>::ends_with_nocase(array_const_ref text, array_const_ref suffix) noexcept;
template <>
bool array_const_ref<char16_t>::ends_with_nocase(array_const_ref text, array_const_ref suffix) noexcept;
template <>
int32_t array_const_ref<char>::index_of_nocase(array_const_ref text, array_const_ref needle) noexcept;
template <>
int32_t array_const_ref<char16_t>::index_of_nocase(array_const_ref text, array_const_ref needle) noexcept;
template <>
int32_t array_const_ref<char>::last_index_of_nocase(array_const_ref text, array_const_ref needle) noexcept;
template <>
bool array_const_ref<char>::contains_nocase(array_const_ref text, array_const_ref needle) noexcept;
template <>
int32_t array_const_ref<char>::index_of_char_nocase(array_const_ref text, char c) noexcept;
template <>
int32_t array_const_ref<char>::find_first_not_of_nocase(array_const_ref text, array_const_ref set) noexcept;
template <>
array_const_ref<char> array_const_ref<char>::trim() const noexcept;
template <>
array_const_ref<char16_t> array_const_ref<char16_t>::trim() const noexcept;
template <>
array_const_ref<char> array_const_ref<char>::trim_left() const noexcept;
template <>
array_const_ref<char16_t> array_const_ref<char16_t>::trim_left() const noexcept;
template <>
array_const_ref<char> array_const_ref<char>::trim_right() const noexcept;
template <>
array_const_ref<char16_t> array_const_ref<char16_t>::trim_right() const noexcept;
template <>
array_const_ref<char> array_const_ref<char>::trim_left_of(array_const_ref set) const noexcept;
template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_int_be(int32_t position, uint32_t value,
                                                               int32_t width) noexcept;
template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_int_le(int32_t position, uint32_t value,
                                                               int32_t width) noexcept;
template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_long_be(int32_t position, uint64_t value,
                                                                int32_t width) noexcept;
template <>
array_ref<unsigned char>& array_ref<unsigned char>::set_long_le(int32_t position, uint64_t value,
                                                                int32_t width) noexcept;
template <>
int array_ref<unsigned char>::increment_le() noexcept;
template <>
array_ref<unsigned char>& array_ref<unsigned char>::shift_left(int32_t bits) noexcept;
template <>
array_ref<unsigned int>& array_ref<unsigned int>::fill(uint32_t value) noexcept;
} // namespace qor
