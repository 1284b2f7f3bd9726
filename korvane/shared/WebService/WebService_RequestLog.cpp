/*
 * Masks secret values in a text of unknown format by a single left-to-right scan, without parsing
 * it as a whole. At a quote, an opening bracket or the start of a pair, the scan reads a name,
 * finds the value by that syntax and asks the secrets rule about both. Stretches between masked
 * values are copied unchanged, so the rest of the text reads as it was sent.
 */
#include "WebService/WebService_RequestLog.h"

#include "WebService/WebService_UrlTemplate.h"
#include "text/qor_secrets.h"

namespace Softphone::WebService
{
namespace
{
using text = qor::array_const_ref<char>;

bool isNameChar(char c) noexcept
{
    return c != '=' && c != '&' && c != '?' && c != '#' && c != '/' && c != '"' && c != '<' && c != '>' && c != ' ' &&
           c != '\n' && c != '\r' && c != ':' && c != ',' && c != '{' && c != '}';
}

bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of a JSON value that starts at `at`: past the closing quote of a string, else at the next delimiter.
int32_t jsonValueEnd(text all, int32_t at) noexcept
{
    if (at < all.size() && all[at] == '"') {
        for (int32_t i = at + 1; i < all.size(); ++i) {
            // Skips the escaped character, so that \" does not end the string. A string with no
            // closing quote runs to the end of the text.
            if (all[i] == '\\')
                ++i;
            else if (all[i] == '"')
                return i + 1;
        }
        return all.size();
    }
    int32_t end = at;
    while (end < all.size() && all[end] != ',' && all[end] != '}' && all[end] != ']' && !isSpace(all[end]))
        ++end;
    return end;
}
} // namespace

qor::string maskSecretFields(text all)
{
    qor::string out;
    int32_t copied = 0;
    int32_t i = 0;
    // `copied` marks how far the input has reached the output, and `i` is the scan position. If
    // "pin" is secret in "a=1&pin=22&b=3", the value spans 8 to 10: "a=1&pin=" and the mask are
    // written, and both positions move to 10.
    auto replace = [&](int32_t from, int32_t to, text mask) {
        out.append(all.slice(copied, from - copied));
        out.append(mask);
        copied = to;
        i = to;
    };
    while (i < all.size()) {
        const char c = all[i];
        // Position 0 counts as a pair start because a form body has no "?" before its first name.
        const bool pairStart = i == 0 || all[i - 1] == '?' || all[i - 1] == '&';
        if (c == '"' || c == '<' || pairStart) {
            const int32_t nameStart = c == '"' || c == '<' ? i + 1 : i;
            int32_t nameEnd = nameStart;
            while (nameEnd < all.size() && isNameChar(all[nameEnd]))
                ++nameEnd;
            const text name = all.slice(nameStart, nameEnd - nameStart);
            // The value's place by the field's syntax, and the mask it gets.
            int32_t from = -1;
            int32_t to = -1;
            text mask = secretMask;
            // A quoted name is a JSON member only when a colon follows its closing quote; a quoted
            // value fails that test and is passed over.
            if (!name.empty() && c == '"' && nameEnd < all.size() && all[nameEnd] == '"') {
                int32_t colon = nameEnd + 1;
                while (colon < all.size() && isSpace(all[colon]))
                    ++colon;
                if (colon < all.size() && all[colon] == ':') {
                    from = colon + 1;
                    while (from < all.size() && isSpace(all[from]))
                        ++from;
                    to = jsonValueEnd(all, from);
                    // The mask brings its own quotes because the replaced range includes those of
                    // a string; a number such as 1234 becomes a string as well.
                    mask = "\"*****\"";
                }
            } else if (!name.empty() && c == '<' && nameEnd < all.size() &&
                       (all[nameEnd] == '>' || isSpace(all[nameEnd]))) {
                // An element with attributes (a SOAP parameter's "xsi:type") hides its text too.
                int32_t close = nameEnd;
                while (close < all.size() && all[close] != '>')
                    ++close;
                // An element closed by "/>" has no text to hide, so it gets no range.
                if (close < all.size() && all[close - 1] != '/') {
                    from = close + 1;
                    to = from;
                    while (to < all.size() && all[to] != '<')
                        ++to;
                }
            } else if (!name.empty() && c != '"' && c != '<' && nameEnd < all.size() && all[nameEnd] == '=') {
                from = nameEnd + 1;
                to = from;
                while (to < all.size() && all[to] != '&' && all[to] != '#')
                    ++to;
            }
            if (from >= 0 && qor::secrets::is_secret(name, all.slice(from, to - from))) {
                replace(from, to, mask);
                continue;
            }
        }
        // Moves on by one character even after a complete field that is not secret, so fields
        // nested in its value are still examined.
        ++i;
    }
    out.append(all.slice(copied, all.size() - copied));
    return out;
}

} // namespace Softphone::WebService
