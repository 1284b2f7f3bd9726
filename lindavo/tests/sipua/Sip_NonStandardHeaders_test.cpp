#include "sipua/Sip_NonStandardHeaders.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string textOf(const qor::xml::tree& headers, const char* name)
{
    const qor::xml::tree& header = headers.children.get(name);
    return std::string(header.text.data(), size_t(header.text.size()));
}

qor::xml::tree requestHeaders(const Sip::NonStandardHeaders& table, const char* method)
{
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    table.addToRequest(headers, method);
    return headers;
}

qor::xml::tree responseHeaders(const Sip::NonStandardHeaders& table, const char* method, const char* code)
{
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    table.addToResponse(headers, method, code);
    return headers;
}

TEST(SipNonStandardHeaders, AnExactMethodWinsOverTheWildcard)
{
    Sip::NonStandardHeaders table;
    table.setRequestHeader("*", "X-Tenant", "any");
    table.setRequestHeader("INVITE", "X-Tenant", "calls");
    table.setRequestHeader("invite", "X-Lower", "never");
    EXPECT_EQ(textOf(requestHeaders(table, "INVITE"), "X-Tenant"), "calls");
    EXPECT_EQ(textOf(requestHeaders(table, "REGISTER"), "X-Tenant"), "any");
    EXPECT_EQ(requestHeaders(table, "INVITE").children.size(), 1);
}

TEST(SipNonStandardHeaders, ResponsePatternsFromGeneralToExact)
{
    struct Row
    {
        const char* method;
        const char* code;
        const char* expected;
    };
    Sip::NonStandardHeaders table;
    table.setResponseHeader("INVITE", "4xx", "X-Why", "client error");
    table.setResponseHeader("INVITE", "486", "X-Why", "busy");
    table.setResponseHeader("*", "486", "X-Busy", "wildcard");
    table.setResponseHeader("INVITE", "xxx", "X-Busy", "invite");
    const Row rows[] = {
        {"INVITE", "486", "busy"},
        {"INVITE", "404", "client error"},
        {"INVITE", "200", ""},
        {"OPTIONS", "486", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(textOf(responseHeaders(table, row.method, row.code), "X-Why"), row.expected)
            << row.method << " " << row.code;
    // An entry for the exact method wins even over a more specific pattern under "*".
    EXPECT_EQ(textOf(responseHeaders(table, "INVITE", "486"), "X-Busy"), "invite");
    EXPECT_EQ(textOf(responseHeaders(table, "BYE", "486"), "X-Busy"), "wildcard");
}

TEST(SipNonStandardHeaders, AnExistingHeaderKeepsItsPlaceAndGetsTheNewText)
{
    Sip::NonStandardHeaders table;
    table.setRequestHeader("*", "User-Agent", "Provider Phone");
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    headers.children.add(qor::stable_string::intern("User-Agent"), qor::stable_string::intern("old"));
    headers.children.add(qor::stable_string::intern("Call-ID"), qor::stable_string::intern("abc"));
    table.addToRequest(headers, "REGISTER");
    ASSERT_EQ(headers.children.size(), 2);
    EXPECT_EQ(textOf(headers, "User-Agent"), "Provider Phone");
    EXPECT_EQ(std::string(headers.children[0].name.data()), "User-Agent");
}

TEST(SipNonStandardHeaders, RemovingWhatWasNeverSetDoesNothing)
{
    Sip::NonStandardHeaders table;
    table.removeRequestHeader("REGISTER", "X-None");
    table.removeResponseHeader("INVITE", "4xx", "X-None");
    table.setRequestHeader("REGISTER", "X-One", "1");
    table.setRequestHeader("REGISTER", "X-Two", "2");
    table.removeRequestHeader("REGISTER", "X-One");
    const qor::xml::tree headers = requestHeaders(table, "REGISTER");
    ASSERT_EQ(headers.children.size(), 1);
    EXPECT_EQ(textOf(headers, "X-Two"), "2");
    table.setResponseHeader("BYE", "2xx", "X-Done", "yes");
    table.removeResponseHeader("BYE", "2xx", "X-Done");
    EXPECT_TRUE(responseHeaders(table, "BYE", "200").children.empty());
}
} // namespace
