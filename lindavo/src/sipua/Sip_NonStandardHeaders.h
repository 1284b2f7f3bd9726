// The extra headers an account writes into its new requests by method, and into its responses by method
// and status pattern.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace Sip
{
// The extra headers an account writes into its requests and responses. Method and pattern keys are case-sensitive; "*"
// stands for every method. A pattern is a status code whose last digits may be "x" ("4xx", "48x"); the most specific
// entry wins, an exact method over "*". A value of the account's settings, read on the engine's loop thread.
class NonStandardHeaders
{
public:
    void setRequestHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> name,
                          qor::array_const_ref<char> value);
    void removeRequestHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> name);
    void setResponseHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> pattern,
                           qor::array_const_ref<char> name, qor::array_const_ref<char> value);
    void removeResponseHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> pattern,
                              qor::array_const_ref<char> name);

    // `headers` is the message's "Headers" element; a header it has keeps its place and gets the new text.
    void addToRequest(qor::xml::tree& headers, qor::array_const_ref<char> method) const;
    void addToResponse(qor::xml::tree& headers, qor::array_const_ref<char> method,
                       qor::array_const_ref<char> code) const;

private:
    using HeaderMap = qor::small_string_map<>;
    using PatternMap = qor::array_map<qor::string, HeaderMap>;

    static void apply(qor::xml::tree& headers, const HeaderMap& working);
    static void overlay(HeaderMap& working, const HeaderMap& entries);

    qor::array_map<qor::string, HeaderMap> mRequestHeaders;
    qor::array_map<qor::string, PatternMap> mResponseHeaders;
};
} // namespace Sip
