#include "files/qor_filesystem2_path.h"

#include "core/qor_convert_platform.h"
#include "core/qor_utf8.h"

#include <clocale>
#include <cwctype>
#include <utility>

namespace qor::filesystem2
{
namespace
{
// Name rules must not change with the process locale, which the application switches.
locale_t unicode_locale() noexcept
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

bool is_space(char16_t c) noexcept
{
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    const locale_t locale = unicode_locale();
    return locale && iswspace_l(wint_t(c), locale) != 0;
}

bool is_control(char16_t c) noexcept
{
    if (c < 0x80)
        return c < 0x20 || c == 0x7F;
    const locale_t locale = unicode_locale();
    return locale ? iswcntrl_l(wint_t(c), locale) != 0 : c <= 0x9F;
}

bool contains_unit_of(array_const_ref<char16_t> text, array_const_ref<char16_t> set) noexcept
{
    for (char16_t c : text)
        for (char16_t s : set)
            if (c == s)
                return true;
    return false;
}

bool passes_common_rules(array_const_ref<char16_t> name, array_const_ref<char16_t> forbidden) noexcept
{
    if (name.empty() || is_space(name[0]) || is_space(name[name.size() - 1]))
        return false;
    for (char16_t c : name)
        if (is_control(c))
            return false;
    return !contains_unit_of(name, forbidden);
}

bool is_dot(array_const_ref<char16_t> name) noexcept
{
    return name.size() == 1 && name[0] == u'.';
}

bool is_dot_dot(array_const_ref<char16_t> name) noexcept
{
    return name.size() == 2 && name[0] == u'.' && name[1] == u'.';
}
} // namespace

fitted_name fit_name(array_const_ref<char> stem, int32_t suffix_bytes, array_const_ref<char> extension) noexcept
{
    const int32_t dot = extension.empty() ? 0 : 1;
    fitted_name fitted;
    fitted.extension = utf8::prefix_length(extension, max_name_bytes - suffix_bytes - dot);
    fitted.stem = utf8::prefix_length(stem, max_name_bytes - suffix_bytes - dot - fitted.extension);
    return fitted;
}

bool is_drive_letter(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const locale_t locale = unicode_locale();
    return locale && iswalpha_l(wint_t(c), locale) != 0;
}

bool is_valid_name(array_const_ref<char16_t> name) noexcept
{
    return name.size() < 260 && passes_common_rules(name, u"<>:\"/\\|?*");
}

bool is_valid_server_name(array_const_ref<char16_t> name) noexcept
{
    return passes_common_rules(name, u"\"/\\[]:|<>+=;,?");
}

path::path(path&& other) noexcept
    : root(std::exchange(other.root, root_kind::none)),
      root_name(std::move(other.root_name)),
      components(std::move(other.components))
{
}

path& path::operator=(path&& other) noexcept
{
    if (this != &other) {
        root = std::exchange(other.root, root_kind::none);
        root_name = std::move(other.root_name);
        components = std::move(other.components);
    }
    return *this;
}

bool path::parse(array_const_ref<char16_t> text)
{
    const int32_t n = text.size();
    root_kind kind = root_kind::none;
    wstring name;
    int32_t at = 0;
    if (n > 1 && text[1] == u':' && (n == 2 || is_separator(text[2]))) {
        kind = root_kind::drive;
        name.assign(text.slice(0, 1));
        at = n == 2 ? 2 : 3;
    } else if (n >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2])) {
        int32_t end = 2;
        while (end < n && !is_separator(text[end]))
            ++end;
        kind = root_kind::server;
        name.assign(text.slice(2, end - 2));
        at = end < n ? end + 1 : end;
    } else if (n > 0 && is_separator(text[0])) {
        kind = root_kind::separator;
        at = 1;
    }

    array<wstring> pieces;
    int32_t start = at;
    for (int32_t i = at; i <= n; ++i) {
        if (i < n && !is_separator(text[i]))
            continue;
        // A separator at the very end closes no further component.
        if (i < n || i > start)
            pieces.emplace_back(text.slice(start, i - start));
        start = i + 1;
    }

    root = kind;
    root_name = std::move(name);
    components = std::move(pieces);
    return true;
}

bool path::parse_utf8(array_const_ref<char> text)
{
    return parse(wstring::from_utf8(text));
}

void path::append_root(wstring& out) const
{
    switch (root) {
    case root_kind::none:
        break;
    case root_kind::separator:
        out.push_back(u'/');
        break;
    case root_kind::drive:
        out.append(root_name).append(u":/");
        break;
    case root_kind::server:
        out.append(u"//").append(root_name).push_back(u'/');
        break;
    }
}

void path::format_wide(wstring& out, int32_t n) const
{
    append_root(out);
    n = n < 0 ? 0 : (n > components.size() ? components.size() : n);
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0)
            out.push_back(u'/');
        out.append(components[i]);
    }
}

void path::format_utf8(string& out, int32_t n) const
{
    wstring wide;
    format_wide(wide, n);
    convert::append_utf16_as_utf8(out, wide);
}

string path::to_native() const
{
    string out;
    if (has_native_form())
        format_utf8(out, components.size());
    return out;
}

string& path::append_piece(string& out, array_const_ref<char16_t> piece)
{
    return convert::append_utf16_as_utf8(out, piece);
}

bool path::is_valid() const noexcept
{
    switch (root) {
    case root_kind::none:
        if (components.empty())
            return false;
        break;
    case root_kind::separator:
        break;
    case root_kind::drive:
        if (root_name.size() != 1 || !is_drive_letter(root_name[0]))
            return false;
        break;
    case root_kind::server:
        if (!has_unc_root())
            return false;
        break;
    }
    for (const wstring& component : components)
        if (!is_dot(component) && !is_dot_dot(component) && !is_valid_name(component))
            return false;
    if (root == root_kind::none)
        return true;
    // From the last component back: a ".." that no later name makes up for climbs above the root.
    int32_t depth = 0;
    for (int32_t i = components.size(); i-- > 0;) {
        if (is_dot_dot(components[i]))
            --depth;
        else if (!is_dot(components[i]) && depth < 0)
            ++depth;
    }
    return depth >= 0;
}

bool path::has_same_root(const path& other) const noexcept
{
    if (root != other.root)
        return false;
    switch (root) {
    case root_kind::none:
    case root_kind::separator:
        return true;
    case root_kind::drive:
        return array_const_ref<char16_t>::equals_nocase(root_name, other.root_name);
    case root_kind::server:
        return has_unc_root() && other.has_unc_root() &&
               array_const_ref<char16_t>::equals_nocase(root_name, other.root_name);
    }
    return false;
}

int32_t path::extension_position(array_const_ref<char16_t> name) noexcept
{
    if (is_dot(name) || is_dot_dot(name))
        return name.size();
    for (int32_t i = name.size(); i-- > 0;)
        if (name[i] == u'.')
            return i;
    return name.size();
}

wstring& path::replace_extension(wstring& name, array_const_ref<char16_t> extension)
{
    const int32_t position = extension_position(name);
    if (!extension.empty() && extension[0] == u'.')
        return name.replace(position, npos, extension);
    if (position == name.size())
        name.push_back(u'.');
    return name.replace(position + 1, npos, extension);
}

path operator/(path base, array_const_ref<char16_t> component)
{
    base.components.emplace_back(component);
    return base;
}
} // namespace qor::filesystem2
