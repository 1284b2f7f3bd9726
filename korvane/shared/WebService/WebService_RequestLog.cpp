#include "WebService/WebService_RequestLog.h"

#include "WebService/WebService_UrlTemplate.h"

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

bool isSecretFieldName(text name) noexcept
{
    for (const char* secret : {"password", "pass", "pwd", "token", "sso_token", "secret", "hash"})
        if (text::equals_nocase(name, secret))
            return true;
    return false;
}

qor::string maskSecretFields(text all)
{
    qor::string out;
    int32_t copied = 0;
    int32_t i = 0;
    auto replace = [&](int32_t from, int32_t to, text mask) {
        out.append(all.slice(copied, from - copied));
        out.append(mask);
        copied = to;
        i = to;
    };
    while (i < all.size()) {
        const char c = all[i];
        const bool pairStart = i == 0 || all[i - 1] == '?' || all[i - 1] == '&';
        if (c == '"' || c == '<' || pairStart) {
            const int32_t nameStart = c == '"' || c == '<' ? i + 1 : i;
            int32_t nameEnd = nameStart;
            while (nameEnd < all.size() && isNameChar(all[nameEnd]))
                ++nameEnd;
            const text name = all.slice(nameStart, nameEnd - nameStart);
            if (!name.empty() && isSecretFieldName(name)) {
                if (c == '"' && nameEnd < all.size() && all[nameEnd] == '"') {
                    int32_t colon = nameEnd + 1;
                    while (colon < all.size() && isSpace(all[colon]))
                        ++colon;
                    if (colon < all.size() && all[colon] == ':') {
                        int32_t value = colon + 1;
                        while (value < all.size() && isSpace(all[value]))
                            ++value;
                        replace(value, jsonValueEnd(all, value), "\"*****\"");
                        continue;
                    }
                } else if (c == '<' && nameEnd < all.size() && (all[nameEnd] == '>' || isSpace(all[nameEnd]))) {
                    // An element with attributes (a SOAP parameter's "xsi:type") hides its text too.
                    int32_t close = nameEnd;
                    while (close < all.size() && all[close] != '>')
                        ++close;
                    if (close < all.size() && all[close - 1] != '/') {
                        int32_t end = close + 1;
                        while (end < all.size() && all[end] != '<')
                            ++end;
                        replace(close + 1, end, secretMask);
                        continue;
                    }
                } else if (c != '"' && c != '<' && nameEnd < all.size() && all[nameEnd] == '=') {
                    int32_t end = nameEnd + 1;
                    while (end < all.size() && all[end] != '&' && all[end] != '#')
                        ++end;
                    replace(nameEnd + 1, end, secretMask);
                    continue;
                }
            }
        }
        ++i;
    }
    out.append(all.slice(copied, all.size() - copied));
    return out;
}

qor::string headersForLog(const qor::network::http::headers& headers)
{
    qor::network::http::headers shown;
    for (const qor::network::http::header& field : headers)
        shown.add(field.name, isSecretFieldName(field.name) ? text(secretMask) : text(field.value));
    qor::string out;
    shown.write_for_log(out, "\n");
    return out;
}
} // namespace Softphone::WebService
