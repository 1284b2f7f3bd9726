// File-system paths: a root and UTF-16 components, parsed from either separator, rendered in POSIX form.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::filesystem2
{
constexpr bool is_separator(char16_t c) noexcept
{
    return c == u'\\' || c == u'/';
}
// Alphabetic in the Unicode sense, whatever the process locale.
bool is_drive_letter(char16_t c) noexcept;
// 1 to 259 units, no white space at either end, no control unit and none of < > : " / \ | ? *.
bool is_valid_name(array_const_ref<char16_t> name) noexcept;
// Not empty, no white space at either end, no control unit and none of " / \ [ ] : | < > + = ; , ?.
bool is_valid_server_name(array_const_ref<char16_t> name) noexcept;

// The longest file name the file systems take, in bytes of UTF-8.
inline constexpr int32_t max_name_bytes = 255;

// How many bytes of a stem and of an extension one file name keeps, with a suffix of `suffix_bytes` between them and
// "." before the extension: at most max_name_bytes in all, the stem giving way first and then the extension, each
// cut at a UTF-8 character boundary. The suffix stays whole.
struct fitted_name
{
    int32_t stem = 0;
    int32_t extension = 0;
};
fitted_name fit_name(array_const_ref<char> stem, int32_t suffix_bytes, array_const_ref<char> extension) noexcept;

class path
{
public:
    enum class root_kind : int32_t
    {
        // A relative path.
        none = 0,
        // One leading separator: the file-system root.
        separator = 1,
        // A letter, a colon and a separator; parsed and rendered, but no native path here.
        drive = 2,
        // Two separators, a server name and a separator; the share is the first component. No native path here.
        server = 3,
    };

    path() noexcept = default;
    explicit path(array_const_ref<char16_t> text) { parse(text); }
    path(const path&) = default;
    path& operator=(const path&) = default;
    // The moved-from path is left empty.
    path(path&& other) noexcept;
    path& operator=(path&& other) noexcept;

    // Replaces root and components by those of the text; any text parses.
    bool parse(array_const_ref<char16_t> text);
    // The same from UTF-8; malformed bytes become U+FFFD.
    bool parse_utf8(array_const_ref<char> text);

    // The root followed by the first n components, joined with "/"; the root ends in its own separator.
    void format_wide(wstring& out, int32_t n) const;
    void format_utf8(string& out, int32_t n) const;

    // True for a relative path or one under the file-system root, the forms that name files here.
    bool has_native_form() const noexcept { return root == root_kind::none || root == root_kind::separator; }
    // The UTF-8 text that system calls receive; empty when the path has no native form.
    string to_native() const;
    // Appends one piece (a component) in UTF-8.
    static string& append_piece(string& out, array_const_ref<char16_t> piece);

    bool is_valid() const noexcept;
    bool has_unc_root() const noexcept { return root == root_kind::server && is_valid_server_name(root_name); }
    bool has_same_root(const path& other) const noexcept;
    bool empty() const noexcept { return root == root_kind::none && components.empty(); }

    // The index of the name's last dot; the name's length when it has none or is "." or "..".
    static int32_t extension_position(array_const_ref<char16_t> name) noexcept;
    // An extension starting with "." replaces the name's from its dot on; any other replaces what
    // follows the dot, a dot being appended first when the name has none.
    static wstring& replace_extension(wstring& name, array_const_ref<char16_t> extension);

    root_kind root = root_kind::none;
    // The drive letter or the server name; empty for the other kinds.
    wstring root_name;
    array<wstring> components;

private:
    void append_root(wstring& out) const;
};

// The path with one more component.
path operator/(path base, array_const_ref<char16_t> component);
} // namespace qor::filesystem2
