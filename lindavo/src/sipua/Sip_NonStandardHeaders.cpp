/*
 * Keeps an account's extra headers in nested maps and writes the matching ones into a message's
 * header tree. Both add methods first merge the maps that apply into a working map, from the least
 * to the most specific, so that a later entry overwrites an earlier one of its name. The tree is
 * touched only once that merge is done, so each header name is written at most once per call.
 */
#include "sipua/Sip_NonStandardHeaders.h"

namespace Sip
{
using qor::array_const_ref;

void NonStandardHeaders::setRequestHeader(array_const_ref<char> method, array_const_ref<char> name,
                                          array_const_ref<char> value)
{
    mRequestHeaders[method][name] = value;
}

void NonStandardHeaders::removeRequestHeader(array_const_ref<char> method, array_const_ref<char> name)
{
    // Looked up rather than indexed, so that removing from an unknown method adds no empty map for
    // it.
    if (auto* entry = mRequestHeaders.find_entry(method))
        entry->value.remove(name);
}

void NonStandardHeaders::setResponseHeader(array_const_ref<char> method, array_const_ref<char> pattern,
                                           array_const_ref<char> name, array_const_ref<char> value)
{
    mResponseHeaders[method][pattern][name] = value;
}

void NonStandardHeaders::removeResponseHeader(array_const_ref<char> method, array_const_ref<char> pattern,
                                              array_const_ref<char> name)
{
    if (auto* patterns = mResponseHeaders.find_entry(method)) {
        if (auto* entry = patterns->value.find_entry(pattern))
            entry->value.remove(name);
    }
}

void NonStandardHeaders::overlay(HeaderMap& working, const HeaderMap& entries)
{
    for (const qor::small_string_map_entry& entry : entries)
        working[entry.key] = entry.value;
}

void NonStandardHeaders::apply(qor::xml::tree& headers, const HeaderMap& working)
{
    for (const qor::small_string_map_entry& entry : working)
        headers[entry.key].text = entry.value;
}

void NonStandardHeaders::addToRequest(qor::xml::tree& headers, array_const_ref<char> method) const
{
    HeaderMap working;
    if (const auto* any = mRequestHeaders.find_entry(array_const_ref<char>("*")))
        working = any->value;
    if (const auto* exact = mRequestHeaders.find_entry(method))
        overlay(working, exact->value);
    apply(headers, working);
}

void NonStandardHeaders::addToResponse(qor::xml::tree& headers, array_const_ref<char> method,
                                       array_const_ref<char> code) const
{
    HeaderMap working;
    qor::string pattern;
    // The method outranks the pattern, as all patterns of "*" are merged before those of the
    // method: for a 486 to INVITE, a header under INVITE "xxx" beats the same header under "*"
    // "486".
    for (const array_const_ref<char>& key : {array_const_ref<char>("*"), method}) {
        const auto* patterns = mResponseHeaders.find_entry(key);
        if (!patterns)
            continue;
        // From "xxx" to the exact code, so that the more specific entry is set last.
        for (int32_t digits = 0; digits <= code.size(); ++digits) {
            // The pattern keeps the length of the code: "486" is tried as "xxx", "4xx", "48x" and
            // "486".
            pattern.assign(code.slice(0, digits));
            pattern.append('x', code.size() - digits);
            if (const auto* entry = patterns->value.find_entry(array_const_ref<char>(pattern)))
                overlay(working, entry->value);
        }
    }
    apply(headers, working);
}
} // namespace Sip
