#include "text/qor_secrets.h"

#include "text/qor_xml_tree.h"

namespace qor::secrets
{
namespace
{
using view = array_const_ref<char>;

constexpr view anywhere[] = {"password", "passwd", "paswd", "pswrd", "pword",       "passphrase",
                             "pwd",      "secret", "token", "hash",  "certificate", "authorization"};
constexpr view words[] = {"pass", "key", "signature", "credential"};
constexpr view wholes[] = {"pin", "code", "sig", "auth", "session", "apikey"};

bool is_letter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_upper(char c) noexcept
{
    return c >= 'A' && c <= 'Z';
}

// Whether a word may end before `at` and the next begin there.
bool is_word_boundary(view name, int32_t at) noexcept
{
    if (at == 0 || at == name.size())
        return true;
    const char before = name[at - 1];
    const char after = name[at];
    return !is_letter(before) || !is_letter(after) || (!is_upper(before) && is_upper(after));
}

bool holds_word(view name, view word) noexcept
{
    for (int32_t from = 0; from + word.size() <= name.size();) {
        const int32_t at = from + view::index_of_nocase(name.slice(from), word);
        if (at + word.size() > name.size())
            return false;
        if (is_word_boundary(name, at) && is_word_boundary(name, at + word.size()))
            return true;
        from = at + 1;
    }
    return false;
}
} // namespace

bool is_secret_name(view name) noexcept
{
    for (view fragment : anywhere)
        if (view::contains_nocase(name, fragment))
            return true;
    for (view word : words)
        if (holds_word(name, word))
            return true;
    for (view whole : wholes)
        if (view::equals_nocase(name, whole))
            return true;
    return false;
}

bool holds_private_key(view value) noexcept
{
    constexpr view opening = "-----BEGIN ";
    constexpr view dashes = "-----";
    constexpr view label_end = "PRIVATE KEY";
    for (int32_t from = 0; from < value.size();) {
        const int32_t at = from + view::index_of_nocase(value.slice(from), opening);
        if (at >= value.size())
            return false;
        const view rest = value.slice(at + opening.size());
        const int32_t close = view::index_of_nocase(rest, dashes);
        if (close < rest.size() && view::ends_with_nocase(rest.slice(0, close), label_end))
            return true;
        from = at + 1;
    }
    return false;
}

bool is_secret_element(const xml::tree& element) noexcept
{
    return element.attributes.get("secure").value.view() == "1" || is_secret(element.name.view(), element.text.view());
}
} // namespace qor::secrets
