/*
 * Runs UTF-8 text through an ICU transliterator reached by a table of function pointers. The
 * constructor opens the handle, a transliterate call converts its input to UTF-16 in the member
 * buffer, lets ICU rewrite it in place and appends the result as UTF-8, and the destructor closes
 * the handle. A null handle, from an incomplete table or a failed open, turns the call into a
 * plain append.
 */
#include "text/qor_icu.h"

#include "core/qor_incident.h"
#include "core/qor_utf16.h"
#include "text/qor_icu_entry_points.h"

namespace qor::icu
{
namespace
{
string handle_text(const void* handle)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(handle));
    string out("@0x");
    for (int shift = 60; shift >= 0; shift -= 4)
        out.append(hex[(value >> shift) & 15], 1);
    return out;
}

bool complete(const entry_points& icu) noexcept
{
    return icu.open_transliterator && icu.transliterate && icu.close_transliterator;
}

// Out of line: inlined, GCC 12 misreads the zero-filling growth as an overflow.
[[gnu::noinline]] void grow(array<unsigned char>& buffer, int32_t bytes)
{
    buffer.resize(bytes);
}

char16_t* units(array<unsigned char>& buffer) noexcept
{
    return reinterpret_cast<char16_t*>(buffer.data());
}
} // namespace

transliterator::transliterator(array_const_ref<char> transform_id, bool forward)
{
    const entry_points& icu = get_entry_points();
    if (!complete(icu))
        return;
    int32_t status = 0;
    m_handle = icu.open_transliterator(transform_id.data(), forward ? 0 : 1, nullptr, 0, nullptr, &status);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::icu::transliterator::transliterator")
            .attribute("Transform Id", transform_id)
            .attribute("Direction", forward ? array_const_ref<char>("Forward") : array_const_ref<char>("Reverse"))
            .attribute("Transliterator", handle_text(m_handle))
            .attribute("Status", status);
}

transliterator::~transliterator()
{
    if (m_handle) {
        get_entry_points().close_transliterator(m_handle);
        m_handle = nullptr;
    }
    m_buffer.clear();
}

void transliterator::transliterate(string& out, array_const_ref<char> input)
{
    if (!m_handle || input.empty()) {
        out.append(input);
        return;
    }
    const entry_points& icu = get_entry_points();
    m_buffer.pop_back(m_buffer.size());
    charset::append_utf8_as_utf16le(m_buffer, input);
    const int32_t u = m_buffer.size() / 2;
    // Half as many units again leave room for growth, rounded up to an even byte count: 5 units
    // give 10 + 5 + 1 = 16 bytes, a capacity of 8.
    grow(m_buffer, 2 * u + u + u % 2);
    const int32_t capacity = m_buffer.size() / 2;
    int32_t length = u;
    int32_t limit = u;
    int32_t status = 0;
    icu.transliterate(m_handle, units(m_buffer), &length, capacity, 0, &limit, &status);
    if (length > capacity) {
        const int32_t needed = length;
        // The first run worked on the buffer in place, so the text is converted afresh; limit,
        // length and status may have changed too and start over.
        m_buffer.pop_back(m_buffer.size());
        charset::append_utf8_as_utf16le(m_buffer, input);
        limit = u;
        grow(m_buffer, 2 * needed + 2);
        length = u;
        status = 0;
        icu.transliterate(m_handle, units(m_buffer), &length, needed + 1, 0, &limit, &status);
    }
    // A length outside the buffer would make the conversion below read past its end; nothing is
    // appended then.
    if (length < 0 || length > m_buffer.size() / 2)
        length = 0;
    charset::append_utf16le_as_utf8(out, array_const_ref<unsigned char>(m_buffer.data(), 2 * length));
}
} // namespace qor::icu
