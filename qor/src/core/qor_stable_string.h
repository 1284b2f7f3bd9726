// Interned, immutable, reference-counted texts made through process-wide pools of recent texts.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <atomic>
#include <cstdint>

namespace qor
{
namespace hidden
{
// The 8 bytes in front of every interned text; the length is fixed once the block exists.
struct interned_header
{
    int32_t count;
    int32_t length;
};

// Texts whose count is never touched (the empty text and permanent ones) start 4 bytes past a multiple of 8;
// every counted block's text starts on a multiple of 8, its block and header being whole words. Copies and
// ends tell the two apart by the address alone, reading no count.
inline constexpr uintptr_t uncounted_address_bit = 4;

template <text_unit Ch>
struct alignas(8) interned_empty_block
{
    int32_t padding;
    interned_header header;
    Ch text[4 / sizeof(Ch)];
};

// The count of a block that is never freed; nothing reads it.
inline constexpr int32_t permanent_count = INT32_MIN;
// Set beside the count of a block carved from a slab, which goes back to its slab with its last holder.
inline constexpr int32_t carved_count_flag = 1 << 30;

// The shared empty text, never counted.
template <text_unit Ch>
inline constexpr interned_empty_block<Ch> interned_empty = {0, {0, 0}, {}};

template <text_unit Ch>
[[gnu::always_inline]] inline bool is_counted(const Ch* text) noexcept
{
    return (reinterpret_cast<uintptr_t>(text) & uncounted_address_bit) == 0;
}

template <text_unit Ch>
inline const interned_header* interned_header_of(const Ch* text) noexcept
{
    return reinterpret_cast<const interned_header*>(reinterpret_cast<const char*>(text) - sizeof(interned_header));
}

// The block's count, which holders on any thread change.
inline std::atomic_ref<int32_t> count_of(const interned_header* header) noexcept
{
    return std::atomic_ref<int32_t>(const_cast<interned_header*>(header)->count);
}

// The pools' entry points. Each result carries one reference for the caller.
template <text_unit Ch>
const Ch* intern_text(array_const_ref<Ch> text);

// Copies and ends change the count in the block's header in place, and only a last release makes a call; the
// empty text and permanent ones are told by their address and left as they are.
template <text_unit Ch>
[[gnu::always_inline]] inline void acquire_text(const Ch* text) noexcept
{
    if (is_counted(text))
        count_of(interned_header_of(text)).fetch_add(1, std::memory_order_relaxed);
}

// Ends a counted block's reference; the last one gives the block back.
template <text_unit Ch>
void release_counted_text(const Ch* text) noexcept;

template <text_unit Ch>
[[gnu::always_inline]] inline void release_text(const Ch* text) noexcept
{
    if (is_counted(text))
        release_counted_text(text);
}

// The number of narrow texts a bucket of the pool holds; tests look for a bucket nothing else uses.
int32_t interned_bucket_size(int32_t bucket);
} // namespace hidden

// An interned narrow text; equal texts may live in different blocks, so equality is by content.
class stable_string
{
public:
    using view_type = array_const_ref<char>;

    stable_string() noexcept : m_text(hidden::interned_empty<char>.text) {}
    explicit stable_string(view_type text) : m_text(hidden::intern_text(text)) {}
    explicit stable_string(const string& text) : stable_string(view_type(text)) {}
    // Inlined everywhere: a copy or an end is a test of the address, and the call would cost more.
    [[gnu::always_inline]] stable_string(const stable_string& other) noexcept : m_text(other.m_text)
    {
        hidden::acquire_text(m_text);
    }
    stable_string(stable_string&& other) noexcept : m_text(other.m_text)
    {
        other.m_text = hidden::interned_empty<char>.text;
    }
    [[gnu::always_inline]] ~stable_string() { hidden::release_text(m_text); }

    stable_string& operator=(const stable_string& other) noexcept
    {
        hidden::acquire_text(other.m_text);
        hidden::release_text(m_text);
        m_text = other.m_text;
        return *this;
    }
    stable_string& operator=(stable_string&& other) noexcept
    {
        if (&other != this) {
            const char* taken = other.m_text;
            other.m_text = hidden::interned_empty<char>.text;
            hidden::release_text(m_text);
            m_text = taken;
        }
        return *this;
    }
    stable_string& operator=(view_type text);

    static stable_string intern(view_type text) { return stable_string(hidden::intern_text(text), adopt); }
    // A text that is never freed, for the fixed names that a program uses throughout: its copies and their
    // ends touch no memory. Each call makes a block of its own, outside the pools.
    static stable_string permanent(view_type text);
    // A text made outside the pools, for a text that no other holder is likely to share (a message body):
    // no lookup, and the block goes with its last holder rather than staying among the recent texts. While
    // the thread has a carving scope open, a short one is carved from the scope's carver.
    static stable_string unshared(view_type text);
    // Interns a string the caller gives up; on a miss a heap string's own block becomes the
    // interned block and the string is left empty.
    static stable_string intern_moved(string&& text);

    // Numbers as decimal text; the float form is "%f" of the C locale (six decimals).
    stable_string& assign(int value);
    stable_string& assign(unsigned int value);
    stable_string& assign(uint16_t value);
    stable_string& assign(int64_t value);
    stable_string& assign(float value);

    void swap(stable_string& other) noexcept
    {
        const char* held = m_text;
        m_text = other.m_text;
        other.m_text = held;
    }

    const char* data() const noexcept { return m_text; }
    const char* c_str() const noexcept { return m_text; }
    int32_t size() const noexcept { return hidden::interned_header_of(m_text)->length; }
    int32_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return m_text; }
    const char* end() const noexcept { return m_text + size(); }
    view_type view() const noexcept { return view_type(m_text, size()); }
    operator view_type() const noexcept { return view(); }

    friend bool operator==(const stable_string& a, const stable_string& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const stable_string& a, view_type b) noexcept { return a.view() == b; }

private:
    enum adopt_tag
    {
        adopt
    };
    // Takes over a reference that the pool handed out.
    stable_string(const char* interned, adopt_tag) noexcept : m_text(interned) {}
    void replace_with(view_type text);

    const char* m_text;
};

static_assert(sizeof(stable_string) == 8);

// The UTF-16 sibling, interned in a pool of its own.
class stable_wstring
{
public:
    using view_type = array_const_ref<char16_t>;

    stable_wstring() noexcept : m_text(hidden::interned_empty<char16_t>.text) {}
    explicit stable_wstring(view_type text) : m_text(hidden::intern_text(text)) {}
    explicit stable_wstring(const wstring& text) : stable_wstring(view_type(text)) {}
    stable_wstring(const stable_wstring& other) noexcept : m_text(other.m_text) { hidden::acquire_text(m_text); }
    stable_wstring(stable_wstring&& other) noexcept : m_text(other.m_text)
    {
        other.m_text = hidden::interned_empty<char16_t>.text;
    }
    ~stable_wstring();

    stable_wstring& operator=(const stable_wstring& other) noexcept;
    stable_wstring& operator=(stable_wstring&& other) noexcept;
    stable_wstring& operator=(view_type text);

    static stable_wstring intern(view_type text) { return stable_wstring(text); }

    void swap(stable_wstring& other) noexcept
    {
        const char16_t* held = m_text;
        m_text = other.m_text;
        other.m_text = held;
    }

    const char16_t* data() const noexcept { return m_text; }
    const char16_t* c_str() const noexcept { return m_text; }
    int32_t size() const noexcept { return hidden::interned_header_of(m_text)->length; }
    int32_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char16_t* begin() const noexcept { return m_text; }
    const char16_t* end() const noexcept { return m_text + size(); }
    view_type view() const noexcept { return view_type(m_text, size()); }
    operator view_type() const noexcept { return view(); }

    friend bool operator==(const stable_wstring& a, const stable_wstring& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const stable_wstring& a, view_type b) noexcept { return a.view() == b; }

private:
    const char16_t* m_text;
};
} // namespace qor
