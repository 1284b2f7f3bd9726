#include "msrp/Msrp_Uri.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(MsrpUri, ParseAndWriteBack)
{
    struct Row
    {
        const char* uri;
        bool secure;
        const char* host;
        int port;
        const char* session;
        const char* transport;
        const char* written;
    } rows[] = {
        {"msrp://192.0.2.1:2855/abc;tcp", false, "192.0.2.1", 2855, "abc", "tcp", nullptr},
        {"MSRPS://bob@biloxi.example.com:12763/kjhd37s2s20w2a;tcp", true, "biloxi.example.com", 12763, "kjhd37s2s20w2a",
         "tcp", "msrps://bob@biloxi.example.com:12763/kjhd37s2s20w2a;tcp"},
        {"msrp://[2001:db8::1]:2855/a+b=c/d;tcp;key=value", false, "2001:DB8:0:0:0:0:0:1", 2855, "a+b=c/d", "tcp",
         "msrp://[2001:DB8:0:0:0:0:0:1]:2855/a+b=c/d;tcp;key=value"},
        {"msrp://relay.example;tcp", false, "relay.example", 0, "", "tcp", nullptr},
    };
    for (const Row& row : rows) {
        Msrp::Core::Uri uri;
        ASSERT_TRUE(uri.parse(row.uri)) << row.uri;
        EXPECT_EQ(uri.secure(), row.secure) << row.uri;
        EXPECT_EQ(text(uri.address().host_text()), row.host) << row.uri;
        EXPECT_EQ(uri.address().port, row.port) << row.uri;
        EXPECT_EQ(text(uri.sessionId()), row.session) << row.uri;
        EXPECT_EQ(text(uri.transport()), row.transport) << row.uri;
        const std::string again = text(uri.toString());
        EXPECT_EQ(again, row.written ? row.written : row.uri);
        Msrp::Core::Uri reread;
        EXPECT_TRUE(reread.parse(qor::array_const_ref<char>(again.data(), int32_t(again.size()))));
        EXPECT_EQ(text(reread.toString()), again);
    }
}
TEST(MsrpUri, MalformedTextLeavesTheUriAlone)
{
    for (const char* bad :
         {"msrp://192.0.2.1:2855/abc", "msrp://192.0.2.1:2855/abc;", "http://192.0.2.1:2855/abc;tcp",
          "msrp:192.0.2.1:2855/abc;tcp", "msrp://192.0.2.1:99999/abc;tcp", "msrp://192.0.2.1:28x5/abc;tcp",
          "msrp://192.0.2.1:2855/;tcp", "msrp://192.0.2.1:2855/a b;tcp", "msrp://[2001:db8::1:2855/abc;tcp",
          "msrp://:2855/abc;tcp", "msrp://192.0.2.1:2855/abc;t-cp", "msrp://192.0.2.1:2855/abc;tcp;=x"}) {
        Msrp::Core::Uri uri;
        ASSERT_TRUE(uri.parse("msrp://192.0.2.9:1/keep;tcp"));
        EXPECT_FALSE(uri.parse(bad)) << bad;
        EXPECT_EQ(text(uri.toString()), "msrp://192.0.2.9:1/keep;tcp") << bad;
    }
}
} // namespace
