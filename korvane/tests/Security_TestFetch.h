// A GET through a communicator, for the tests that judge real servers' certificates by whether the request goes
// through.
#pragma once

#include "Security_TestChain.h"

#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Security::test
{
// GETs the URL through the communicator: whether a successful status came back, and what came.
inline bool fetched(qor::network::communicator2& communicator, const std::string& url, std::string* answer = nullptr)
{
    Softphone::WebService::Request request;
    request.url = qor::array_const_ref<char>(url.data(), int32_t(url.size()));
    request.complete();
    Softphone::WebService::Agent agent(communicator, request, qor::array_const_ref<char>());
    std::optional<bool> answered;
    if (!agent.start(Softphone::WebService::Agent::Completion([&](Softphone::WebService::Response& r) {
                         answered = r.isReceived() && r.isSuccess();
                         if (answer)
                             *answer = text(r.dump());
                     }),
                     nullptr, nullptr, nullptr))
        return false;
    EXPECT_TRUE(qor::test::pump_until([&] { return answered.has_value(); }));
    return answered.value_or(false);
}
} // namespace Security::test
