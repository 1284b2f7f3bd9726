#include "WebService/WebService_Request.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::WebService::LogLevel;
using Softphone::WebService::Method;
using Softphone::WebService::Request;

qor::xml::tree settings(const std::vector<std::pair<const char*, const char*>>& values)
{
    qor::xml::tree out(qor::stable_string::intern("account"));
    for (const auto& [key, value] : values)
        out.children.add(qor::stable_string::intern(key), qor::stable_string::intern(value));
    return out;
}

std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(WebServiceRequest, NoKeysGiveAnInvalidRequest)
{
    const Request r = Request::fromSettings(settings({{"otherUrl", "https://x"}}), "genericBalanceCheck");
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.method, Method::Invalid);
    EXPECT_EQ(text(r.contentType), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.timeout, 0);
    EXPECT_EQ(r.logging, LogLevel::Debug);
    EXPECT_TRUE(r.url.empty() && r.postData.empty() && r.customHeaders.empty() && r.authUsername.empty() &&
                r.authPassword.empty() && r.badTokenStatusCode.empty());
}

TEST(WebServiceRequest, EveryKeyUnderThePrefix)
{
    const Request r = Request::fromSettings(settings({{"wsurl", "https://ws.example.com/{n}"},
                                                      {"wsPostData", " a=1 "},
                                                      {"wsContentType", "application/json"},
                                                      {"wsCustomHeaders", "X-A: 1\nX-B: 2"},
                                                      {"wsMethod", "PUT"},
                                                      {"wsTimeout", "+30"},
                                                      {"wsAuthUsername", "u"},
                                                      {"wsAuthPassword", "p"},
                                                      {"wsLogging", "FULL"},
                                                      {"wsBadTokenStatusCode", "401"},
                                                      {"wsUrl", "https://second"}}),
                                            "ws");
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(text(r.url), "https://ws.example.com/{n}");
    EXPECT_EQ(text(r.postData), " a=1 ");
    EXPECT_EQ(text(r.contentType), "application/json");
    EXPECT_EQ(text(r.customHeaders), "X-A: 1\nX-B: 2");
    EXPECT_EQ(r.method, Method::Put);
    EXPECT_EQ(r.timeout, 30);
    EXPECT_EQ(text(r.authUsername), "u");
    EXPECT_EQ(text(r.authPassword), "p");
    EXPECT_EQ(r.logging, LogLevel::Full);
    EXPECT_EQ(text(r.badTokenStatusCode), "401");
}

TEST(WebServiceRequest, MethodTimeoutAndLoggingTexts)
{
    const struct
    {
        const char* method;
        const char* postData;
        Method expected;
    } methods[] = {
        {nullptr, nullptr, Method::Get},   {nullptr, "b", Method::Post},    {"", "b", Method::Post},
        {"OPTIONS", nullptr, Method::Get}, {"delete", "b", Method::Delete}, {"Patch", nullptr, Method::Patch},
        {"head", nullptr, Method::Head},   {"post ", nullptr, Method::Get},
    };
    for (const auto& c : methods) {
        std::vector<std::pair<const char*, const char*>> values = {{"xUrl", "https://x"}};
        if (c.method)
            values.push_back({"xMethod", c.method});
        if (c.postData)
            values.push_back({"xPostData", c.postData});
        EXPECT_EQ(Request::fromSettings(settings(values), "x").method, c.expected) << (c.method ? c.method : "-");
    }
    const struct
    {
        const char* text;
        int32_t expected;
    } timeouts[] = {{"30", 30}, {" 30", 0}, {"30s", 0}, {"-5", 0}, {"", 0}, {"4294967295", -1}, {"4294967296", 0}};
    for (const auto& c : timeouts)
        EXPECT_EQ(Request::fromSettings(settings({{"xTimeout", c.text}}), "x").timeout, c.expected) << c.text;
    const struct
    {
        const char* text;
        LogLevel expected;
    } levels[] = {{"basic", LogLevel::Basic},
                  {"includeresponse", LogLevel::IncludeResponse},
                  {"Full", LogLevel::Full},
                  {"debug", LogLevel::Debug},
                  {"verbose", LogLevel::Debug}};
    for (const auto& c : levels)
        EXPECT_EQ(Request::fromSettings(settings({{"xLogging", c.text}}), "x").logging, c.expected) << c.text;
}

TEST(WebServiceRequest, CompletionOfARequestFilledInCode)
{
    Request r;
    r.url = "https://x";
    r.method = Method::Delete;
    r.postData = "body";
    r.complete();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.method, Method::Delete);
    Request empty;
    empty.postData = "body";
    empty.complete();
    EXPECT_FALSE(empty.valid);
    EXPECT_EQ(empty.method, Method::Invalid);
}

TEST(WebServiceRequest, DumpShowsTheTemplatesButNoSecrets)
{
    const Request r = Request::fromSettings(settings({{"xUrl", "https://x/%account[username]%"},
                                                      {"xPostData", "p=%account[password]%"},
                                                      {"xCustomHeaders", "X-A: 1"},
                                                      {"xAuthUsername", "alice"},
                                                      {"xAuthPassword", "s3cret"},
                                                      {"xBadTokenStatusCode", "498"},
                                                      {"xTimeout", "10"},
                                                      {"xLogging", "includeResponse"}}),
                                            "x");
    EXPECT_EQ(text(r.dump()), "--- wsd dump ---\nvalid:1\nurl:https://x/%account[username]%\nmethod=post\n"
                              "content-type:application/x-www-form-urlencoded\nheaders:X-A: 1\n"
                              "post-data:p=%account[password]%\ntimeout:10\nlogging=includeResponse\n---\n");
    const std::string empty = text(Request().dump());
    EXPECT_NE(empty.find("valid:0\nurl:\nmethod=invalid\n"), std::string::npos) << empty;
    EXPECT_NE(empty.find("logging=debug\n"), std::string::npos) << empty;
    EXPECT_EQ(text(Softphone::WebService::methodText(Method(9))), "<invalid>");
    EXPECT_EQ(text(Softphone::WebService::logLevelText(LogLevel(-1))), "<invalid>");
}
} // namespace
