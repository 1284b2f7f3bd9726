// What the user names to call or watch: a dialable phone number, an address (a URI or other text), or nothing.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor
{
class dialable_address
{
public:
    enum kind_value : int32_t
    {
        empty = 0,
        number = 1,
        address = 2,
    };

    dialable_address() noexcept = default;
    // Trims and cleans the text; a plain number keeps only its dial characters.
    static dialable_address parse(array_const_ref<char> text);
    // Every code point a separator or dial character, and at least one ASCII digit.
    static bool is_number_text(array_const_ref<char> text) noexcept;

    int32_t kind() const noexcept { return m_kind; }
    const string& text() const noexcept { return m_text; }

    // The leading run of scheme characters when a ":" follows it; empty for numbers.
    array_const_ref<char> scheme() const noexcept;
    // After the scheme and its ":" up to the first "@"; the whole text for numbers.
    array_const_ref<char> user_part() const noexcept;
    // After the first "@"; empty for numbers.
    array_const_ref<char> host_part() const noexcept;

    // The address's own scheme or the default one, then its rest, or the user part, "@" and the default host.
    string to_uri(array_const_ref<char> default_scheme, array_const_ref<char> default_host) const;
    // Same text, or the same user part where at most one side names a host.
    bool is_same_as(const dialable_address& other) const noexcept;

private:
    // The position after the scheme's ":", or 0.
    int32_t user_start() const noexcept;

    int32_t m_kind = empty;
    string m_text;
};
} // namespace qor
