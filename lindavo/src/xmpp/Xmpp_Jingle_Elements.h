// The element helpers that the Jingle parts share: names and attributes read and set, fixed and copied texts.
#pragma once

#include "xmpp/Xmpp_Jingle.h"

#include "core/qor_array.h"
#include "core/qor_integer_text.h"
#include "core/qor_stable_string.h"
#include "protocols/qor_sdp.h"
#include "text/qor_xml_tree.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Xmpp::JingleElements
{
using view = qor::array_const_ref<char>;
using qor::stable_string;
using qor::sdp::connection;
using qor::sdp::media_description;
using qor::sdp::session_description;
using qor::xml::tree;
using qor::xml::trees;

inline bool named(const tree& element, view name) noexcept
{
    return element.name.view() == name;
}

inline view attr(const tree& element, view key) noexcept
{
    return element.attributes.get(key).value.view();
}

inline bool hasAttr(const tree& element, view key) noexcept
{
    return element.attributes.find_index(key) < element.attributes.size();
}

// Attributes read in the order they are usually written: each search starts after the attribute found last.
// Made on the reader's stack and used on its thread, while the element lives.
class AttributeCursor
{
public:
    explicit AttributeCursor(const tree& element) noexcept : mAttributes(element.attributes) {}

    // Null when the element has no such attribute.
    const stable_string* find(view key) noexcept
    {
        const int32_t n = mAttributes.size();
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = mNext + k < n ? mNext + k : mNext + k - n;
            const qor::xml::attribute& entry = mAttributes.at(i);
            if (entry.key.view() == key) {
                mNext = i + 1 < n ? i + 1 : 0;
                return &entry.value;
            }
        }
        return nullptr;
    }
    // The empty text when the element has no such attribute.
    const stable_string& get(view key) noexcept
    {
        const stable_string* found = find(key);
        return found ? *found : qor::hidden::empty_small_string_map_entry().value;
    }

private:
    const qor::xml::attribute_map& mAttributes;
    int32_t mNext = 0;
};

// A literal as a template argument.
template <size_t N>
struct Literal
{
    constexpr Literal(const char (&text)[N]) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            chars[i] = text[i];
    }
    char chars[N];
};

// Whether the text is the literal ignoring case, compared inline: folding with 0x20 is exact for letters, whose
// two cases alone fold to the small one, so the literal must be small letters only.
template <Literal L>
[[gnu::always_inline]] inline bool isNocase(view text) noexcept
{
    constexpr size_t n = sizeof L.chars - 1;
    static_assert([] {
        for (size_t i = 0; i < n; ++i)
            if (L.chars[i] < 'a' || L.chars[i] > 'z')
                return false;
        return true;
    }());
    if (text.size() != int32_t(n))
        return false;
    unsigned differ = 0;
    for (size_t i = 0; i < n; ++i)
        differ |= (unsigned(static_cast<unsigned char>(text.data()[i])) | 0x20u) ^ unsigned(L.chars[i]);
    return differ == 0;
}

// The name made once: writing a jingle sets the same few names over and over, and the pool's lookup would
// cost more than the rest of the writing. For the same reason the values go outside the pool, and each use is
// inlined, its guard's test being cheaper than a call.
template <Literal L>
[[gnu::always_inline]] inline const stable_string& fixed()
{
    static const stable_string made = stable_string::permanent(view(L.chars, int32_t(sizeof L.chars - 1)));
    return made;
}

// The value's copy, through a view made anew from its parts: copying the caller's view whole, just after the
// caller stored it piece by piece, waits for those stores, which costs more than copying a short value.
inline stable_string copied(view value)
{
    return stable_string::unshared(view(value.data(), value.size()));
}

// The text as the first of the fixed ones it equals, else copied: most values are one of a few usual texts.
template <Literal... Usual>
stable_string usualOrCopied(view text)
{
    const stable_string* found = nullptr;
    // Sizes known here let each comparison inline rather than call.
    ((found = text.size() == int32_t(sizeof Usual.chars - 1) &&
                      std::memcmp(text.data(), Usual.chars, sizeof Usual.chars - 1) == 0
                  ? &fixed<Usual>()
                  : nullptr) ||
     ...);
    return found ? *found : copied(text);
}

inline void setAttr(tree& element, const stable_string& key, stable_string&& value)
{
    element.attributes[key].value = std::move(value);
}

inline void setAttr(tree& element, const stable_string& key, view value)
{
    setAttr(element, key, copied(value));
}

// For an element being written, which cannot have the key yet.
inline void addAttr(tree& element, const stable_string& key, stable_string&& value)
{
    element.attributes.append_absent(stable_string(key), std::move(value));
}

inline void addAttr(tree& element, const stable_string& key, view value)
{
    addAttr(element, key, copied(value));
}

// A text held elsewhere is shared: a fixed one's permanent text, whose copies and ends touch no count.
inline void addShared(tree& element, const stable_string& key, const stable_string& value)
{
    element.attributes.append_absent(stable_string(key), stable_string(value));
}

inline void setShared(tree& element, const stable_string& key, const stable_string& value)
{
    element.attributes[key] = value;
}

// Payload type ids, components, foundations and generations are mostly small numbers: their decimal forms
// below this bound are made once, as permanent texts.
inline constexpr int32_t smallNumbers = 128;

// The permanent texts of the numbers below the bound, made on first use.
inline const stable_string* smallNumberTexts()
{
    static const auto made = [] {
        qor::array<stable_string> texts;
        texts.reserve(smallNumbers);
        for (int32_t n = 0; n < smallNumbers; ++n)
            texts.push_back(stable_string::permanent(qor::to_string(int64_t(n))));
        return texts;
    }();
    return made.data();
}

// The text as a small number's permanent text when it is one in its shortest form, else copied. Each length
// is tested on its own: the digits' values then need no loop, and a leading zero is a zero first digit.
inline stable_string numberText(view text)
{
    const int32_t n = text.size();
    const char* const d = text.data();
    const auto digit = [](char c) { return unsigned(static_cast<unsigned char>(c)) - unsigned('0'); };
    if (n == 1 && digit(d[0]) < 10)
        return smallNumberTexts()[digit(d[0])];
    if (n == 2 && digit(d[0]) - 1 < 9 && digit(d[1]) < 10)
        return smallNumberTexts()[digit(d[0]) * 10 + digit(d[1])];
    if (n == 3 && digit(d[0]) - 1 < 9 && digit(d[1]) < 10 && digit(d[2]) < 10) {
        const unsigned value = digit(d[0]) * 100 + digit(d[1]) * 10 + digit(d[2]);
        if (value < unsigned(smallNumbers))
            return smallNumberTexts()[value];
    }
    return copied(text);
}

// The first child of the name, or null.
inline const tree* child(const tree& element, view name) noexcept
{
    const int32_t index = element.children.find_next(name, -1);
    return index < 0 ? nullptr : &element.children[index];
}

inline tree* child(tree& element, view name) noexcept
{
    const int32_t index = element.children.find_next(name, -1);
    return index < 0 ? nullptr : &element.children[index];
}

// "false" in any case, or "0": the values that switch a flag of the peer off.
inline bool isOff(view value) noexcept
{
    return view::equals_nocase(value, "false") || value == view("0");
}
} // namespace Xmpp::JingleElements

namespace Xmpp::JingleXml
{
// What stripping the transports leaves: a disabled content or anything else whole, of a live content its
// descriptions.
inline bool strippedWhole(const tree& child)
{
    return !JingleElements::named(child, "jin:content") || isContentDisabled(child);
}

inline bool keptOfContent(const tree& part)
{
    return JingleElements::named(part, "rtp:description");
}
} // namespace Xmpp::JingleXml
