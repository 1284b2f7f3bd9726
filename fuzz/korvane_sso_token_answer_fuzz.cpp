// Fuzzes the token service's answer to the single sign-on agent: the first byte picks the status, then header lines
// "Name: value" up to an empty line, then the body. The agent is Valid exactly for a readable 201 whose "token" is a
// non-empty string, and then holds that token for the lifetime of the first "max-age=" Cache-Control (600 s
// without a usable one); a readable 401 is Unauthorized and anything else Failed.
#include "qor_fuzz_support.h"

#include "WebService/Sso_TessaronAgent.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <cstdint>

namespace
{
using Softphone::WebService::Response;
using State = Softphone::Sso::AgentBase::State;
using view = qor::array_const_ref<char>;

const char* const statuses[] = {"201", "401", "200", "500", "", "201 ", "2010", "401"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static qor::message_loop loop;
    static qor::network::communicator2 communicator{{}, {}};
    qor_fuzz::input_cursor in(data, size);
    const view status = statuses[in.take_byte() & 7];
    qor::array<Response::Header> headers;
    bool lifetimeNamed = false;
    for (int32_t i = 0; i < 16 && !in.empty(); ++i) {
        const view line = in.take_until('\n', 512);
        if (line.empty())
            break;
        int32_t colon = 0;
        while (colon < line.size() && line[colon] != ':')
            ++colon;
        const view name = line.slice(0, colon);
        const view value = colon < line.size() ? line.slice(colon + 1).trim() : view();
        if (!lifetimeNamed && view::equals_nocase(name, "Cache-Control") && view::begins_with_nocase(value, "max-age="))
            lifetimeNamed = true;
        headers.push_back({qor::string(name), qor::string(value)});
    }
    const qor::array_const_ref<unsigned char> body = in.rest_bytes();
    Response answer(qor::string("HTTP/1.1"), qor::string(status), qor::string(""), std::move(headers),
                    qor::array<unsigned char>(body));
    Response expected(qor::string("HTTP/1.1"), qor::string(status), qor::string(""), answer.getHeaders(),
                      answer.getBodyBytes());

    // A stored token that is still good: the agent asks nothing before the answer.
    Softphone::Sso::Settings settings;
    settings.token = "stored";
    settings.tokenExpiry = qor::time::absolute_time::now() + 1000;
    Softphone::Sso::TessaronAgent agent(communicator, settings);
    QOR_FUZZ_CHECK(agent.getState() == State::Valid);
    const double before = qor::time::absolute_time::now();
    agent.onPostRequestComplete(answer);

    const qor::json::value& token = expected.toJson().get("token");
    const bool valid = expected.isValid() && status == view("201") && token.kind() == qor::json::value_kind::string &&
                       !token.get_string().empty();
    if (valid) {
        QOR_FUZZ_CHECK(agent.getState() == State::Valid);
        QOR_FUZZ_CHECK(view(agent.getToken()) == view(token.get_string()));
        const int64_t lifetime = Softphone::Sso::TessaronAgent::lifetimeOf(expected);
        QOR_FUZZ_CHECK(lifetime >= 1);
        QOR_FUZZ_CHECK(lifetimeNamed || lifetime == Softphone::Sso::TessaronAgent::defaultLifetimeSeconds);
        QOR_FUZZ_CHECK(agent.getExpiry() >= before + double(lifetime) - 1.0);
    } else {
        QOR_FUZZ_CHECK(view(agent.getToken()) == view("stored"));
        QOR_FUZZ_CHECK(agent.getState() ==
                       (expected.isValid() && status == view("401") ? State::Unauthorized : State::Failed));
    }
    return 0;
}
