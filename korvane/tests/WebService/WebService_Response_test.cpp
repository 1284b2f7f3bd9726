#include "WebService/WebService_Response.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_error.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::WebService;
using PreferenceKeys::test::text;

Response responseOf(const char* status, const char* contentType, const std::string& body,
                    const char* lastModified = nullptr)
{
    qor::array<Response::Header> headers;
    if (contentType)
        headers.push_back({qor::string("content-type"), qor::string(contentType)});
    if (lastModified)
        headers.push_back({qor::string("Last-Modified"), qor::string(lastModified)});
    return Response(qor::string("HTTP/1.1"), qor::string(status), qor::string("R"), std::move(headers),
                    qor::array<unsigned char>(qor::array_const_ref<unsigned char>(
                        reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()))));
}

TEST(WebServiceResponse, BodiesByContentType)
{
    struct Case
    {
        const char* status;
        const char* contentType;
        std::string body;
        bool valid;
        bool success;
        const char* message;
    };
    const Case cases[] = {
        {"304", nullptr, "", true, true, ""},
        {"404", "application/json", "{\"message\": 17}", true, false, "17"},
        {"500", "text/html", "<html><body>" + std::string(200, 'x'), false, false, ""},
        {"400", "text/plain", "not xml at all, sorry", false, false, "not xml at all, sorry"},
        {"200", "text/json; charset=utf-8", "{\"a\": 1}", true, true, ""},
        {"200", "application/json", "[1, 2]", false, true, "[1, 2]"},
        {"403", nullptr, "<error><message>No entry</message></error>", true, false, "No entry"},
        {"200", "application/json", "{oops", false, true, "{oops"},
        {"401", "application/json", "{\"message\": true}", true, false, "1"},
        {"200", "application/x-www-form-urlencoded", "a=1&b=x%3D", true, true, ""},
        {"200", "application/x-www-form-urlencoded", "a=1&b=x=", false, true, "a=1&b=x="},
        {"200", "application/x-www-form-urlencoded", "a=1&flag", false, true, "a=1&flag"},
        {"400", "APPLICATION/X-WWW-FORM-URLENCODED", "error=denied", true, false, "error=denied"},
    };
    for (const Case& c : cases) {
        Response r = responseOf(c.status, c.contentType, c.body);
        EXPECT_EQ(r.isValid(), c.valid) << c.status;
        EXPECT_EQ(r.isSuccess(), c.success) << c.status;
        EXPECT_EQ(text(r.getMessage()), c.message) << c.status;
        EXPECT_TRUE(r.isReceived());
    }
    EXPECT_FALSE(Response().isReceived());
    EXPECT_FALSE(Response().isValid());
}

TEST(WebServiceResponse, ViewsAndLastModified)
{
    Response json = responseOf("200", "application/json",
                               "{\"account\": {\"username\": \"bob\", \"@id\": \"a1\", \"codec\": [\"a\", \"b\"]}, "
                               "\"on\": true}");
    const qor::xml::tree& xml = json.toXml();
    EXPECT_EQ(text(xml.name), "root");
    const qor::xml::tree& account = xml.children.get("account");
    EXPECT_EQ(text(account.attributes.get("id").value), "a1");
    EXPECT_EQ(text(account.children.get("username").text), "bob");
    EXPECT_EQ(account.children.find_next("codec", account.children.find_next("codec", -1)) >= 0, true);
    EXPECT_EQ(text(xml.children.get("on").text), "1");
    EXPECT_EQ(json.toJson().size(), 2);

    EXPECT_EQ(responseOf("200", nullptr, "", "Sun, 06 Nov 1994 08:49:37 GMT").getLastModified(), 784111777);
    EXPECT_EQ(responseOf("200", nullptr, "", "Sun, 06 Nov 1994 09:49:37 +0100").getLastModified(), 784111777);
    EXPECT_EQ(responseOf("200", nullptr, "", "yesterday").getLastModified(), 0);
    EXPECT_EQ(responseOf("200", nullptr, "").getLastModified(), 0);
    EXPECT_EQ(httpDateSeconds("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
}

TEST(WebServiceResponse, FormFieldsAndTheirXml)
{
    Response form = responseOf("200", "application/x-www-form-urlencoded", " name=Al+Smith & k=1 &k=%32&e=");
    ASSERT_TRUE(form.isValid());
    const qor::json::dict& fields = form.toJson();
    EXPECT_EQ(fields.size(), 3);
    EXPECT_EQ(text(fields.get("name").get_string()), "Al Smith");
    EXPECT_EQ(text(fields.get("k").get_string()), "2");
    EXPECT_EQ(text(fields.get("e").get_string()), "");
    EXPECT_EQ(text(form.toXml().children.get("name").text), "Al Smith");
}

TEST(WebServiceResponse, XmlBecomesJsonByTheElementRule)
{
    Response xml = responseOf("200", "application/xml",
                              "<list version=\"2\"><item>a</item><item><n>b</n></item><empty/>"
                              "<note lang=\"en\">hi</note>text</list>");
    ASSERT_TRUE(xml.isValid());
    const qor::json::dict& json = xml.toJson();
    EXPECT_EQ(text(json.get("@version").get_string()), "2");
    const qor::json::value& items = json.get("item");
    ASSERT_EQ(items.kind(), qor::json::value_kind::array);
    ASSERT_EQ(items.get_array().size(), 2);
    EXPECT_EQ(text(items.get_array()[0].get_string()), "a");
    EXPECT_EQ(text(items.get_array()[1].get_dict().get("n").get_string()), "b");
    EXPECT_EQ(json.get("empty").kind(), qor::json::value_kind::dict);
    EXPECT_TRUE(json.get("empty").get_dict().empty());
    EXPECT_EQ(text(json.get("note").get_dict().get("#text").get_string()), "hi");
    EXPECT_EQ(json.find("#text"), nullptr);

    Response single = responseOf("200", "text/xml", "<token>abc</token>");
    EXPECT_EQ(text(single.toJson().get("token").get_string()), "abc");

    Response array = responseOf("200", "application/json", "{\"codec\": [\"a\", {\"@rate\": 8}], \"n\": null}");
    const qor::xml::tree& root = array.toXml();
    const int32_t first = root.children.find_next("codec", -1);
    ASSERT_GE(first, 0);
    const int32_t second = root.children.find_next("codec", first);
    ASSERT_GE(second, 0);
    EXPECT_EQ(text(root.children[first].text), "a");
    EXPECT_EQ(text(root.children[second].attributes.get("rate").value), "8");
    EXPECT_TRUE(root.children.get("n").text.empty());
}

TEST(WebServiceResponse, TransportFailureAndDump)
{
    qor::error_stack errors;
    errors.entries.push_back({qor::error_code(), QOR_LOCATION, qor::string("refused")});
    Response failed(std::move(errors));
    EXPECT_FALSE(failed.isValid());
    EXPECT_FALSE(failed.isSuccess());
    EXPECT_FALSE(failed.getErrors().entries.empty());
    EXPECT_TRUE(failed.toJson().empty());
    EXPECT_EQ(text(failed.toXml().name), "root");
    EXPECT_TRUE(failed.toXml().children.empty());

    qor::array<Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string("text/plain;charset=utf-8")});
    headers.push_back({qor::string("Content-Length"), qor::string("200")});
    const std::string body(200, 'b');
    const Response big(qor::string("HTTP/1.1"), qor::string("500"), qor::string("E"), std::move(headers),
                       qor::array<unsigned char>(qor::array_const_ref<unsigned char>(
                           reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()))));
    EXPECT_EQ(text(big.dump()), "--- http response ---\ncode: 500\ncontent-type: text/plain;charset=utf-8\n"
                                "content-length: 200\nbody: " +
                                    std::string(128, 'b') + "\n---\n");
}
} // namespace
