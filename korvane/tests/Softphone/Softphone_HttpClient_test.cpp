/*
 * Checks the settings and headers that HTTP clients of the engine start with. The default settings
 * carry the redirect limit, agent and language; the client makers add a content type on top. The
 * tests read the headers back from the options of the finished client, so no request is sent.
 */
#include "Registrator_TestEngine.h"

#include "Softphone/Softphone_HttpClient.h"
#include "Softphone/Softphone_Platform.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Registrator::test::Engine;
using Registrator::test::text;

// The marker tells a header that is absent from one that is present but empty.
std::string header(const qor::network::http::client& client, const char* name)
{
    const qor::string* value = client.options().request_options.default_headers.value_of(name);
    return value ? text(*value) : "<none>";
}

TEST(SoftphoneHttpClient, TheDefaultSettingsFollowFiveRedirectsWithTheEnginesAgentAndLanguage)
{
    Engine engine;
    const qor::network::http::client_options settings = Softphone::makeDefaultRequestSettings(engine.context);
    EXPECT_EQ(settings.max_redirects, 5);
    const qor::network::http::headers& headers = settings.request_options.default_headers;
    ASSERT_NE(headers.value_of("User-Agent"), nullptr);
    EXPECT_EQ(text(*headers.value_of("User-Agent")), text(engine.context.makeUserAgent(qor::xml::tree())));
    ASSERT_NE(headers.value_of("Accept-Language"), nullptr) << "the platform always names a locale";
    EXPECT_EQ(text(*headers.value_of("Accept-Language")), text(Softphone::Platform::localeName()));
    // The defaults name no content type; the client makers put it in.
    EXPECT_EQ(headers.value_of("Content-Type"), nullptr);
}

TEST(SoftphoneHttpClient, AContentTypeReplacesOneOfAnyCaseAndEachContextMakerSendsItsOwn)
{
    Engine engine;
    qor::network::http::client_options settings;
    // Header names ignore letter case, so this entry has to give way to the new one.
    settings.request_options.default_headers.add("content-TYPE", "text/plain");
    settings.request_options.default_headers.add("X-Other", "kept");
    const auto client = Softphone::makeHttpClientWithContentType(engine.context.getAgentContext(), settings,
                                                                 Softphone::ContentType::json, "Test");
    const qor::network::http::headers& headers = client->options().request_options.default_headers;
    // Two headers in and two out: the old content type was replaced, not joined by a second one,
    // and nothing from the default settings was added to settings passed in by the caller.
    EXPECT_EQ(headers.size(), 2);
    EXPECT_EQ(header(*client, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(header(*client, "X-Other"), "kept");

    // An empty type means that no Content-Type header is set at all, not one with an empty value.
    const struct
    {
        const char* type;
        const char* sent;
    } rows[] = {
        {"", "<none>"},
        {Softphone::ContentType::protectedForm, "application/x-tessaron-protected-www-form-urlencoded"},
        {Softphone::ContentType::form, "application/x-www-form-urlencoded"},
        {Softphone::ContentType::json, "application/json; charset=utf-8"},
        {Softphone::ContentType::xml, "text/xml; charset=utf-8"},
    };
    for (const auto& row : rows) {
        const auto made = Softphone::makeContextHttpClient(engine.context, "Test", row.type);
        EXPECT_EQ(header(*made, "Content-Type"), row.sent) << row.type;
        // Clients made from the context start from the default settings, whatever their content
        // type.
        EXPECT_EQ(made->options().max_redirects, 5);
        EXPECT_EQ(header(*made, "User-Agent"), text(engine.context.makeUserAgent(qor::xml::tree())));
    }
}
} // namespace
