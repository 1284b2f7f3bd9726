// The invitation request against a scripted server: the body and headers of a batch, the refusals before anything
// goes out, and a request dropped with its batch under way.
#include "WebService/WebService_InvitationRequest.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using qor_test::script_server;
using Softphone::InvitationRequest;

// The whole answer, sent as it stands (a plain text would be taken for a status line).
script_server::reply answer(const std::string& status, const std::string& body)
{
    return {"HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

struct InvitationFixture : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    std::vector<std::string> outcomes;
    const qor::array<qor::string> three = {qor::string("ann@example.com"), qor::string("bob@example.com"),
                                           qor::string("+4930123")};

    qor::string baseOf(const script_server& server) { return qor::formatted("http://127.0.0.1:%{}/v1", server.port()); }
    InvitationRequest::Completion record()
    {
        return InvitationRequest::Completion([this](const qor::string& error, const qor::json::array& invitations) {
            outcomes.push_back("[" + text(error) + "] " + text(qor::json::writer(invitations, "").text()));
        });
    }
    bool finished()
    {
        return qor::test::pump_until([&] { return !outcomes.empty(); });
    }
};

TEST_F(InvitationFixture, ABatchPostsItsInviteesInOrderWithTheTokenInItsHeader)
{
    script_server server({answer("201 Created", R"({"invitations":[{"invitee":"ann@example.com","id":7}]})")});
    InvitationRequest request(communicator, baseOf(server));
    ASSERT_TRUE(request.send("t0k3n", three, "Join me", record()));
    EXPECT_FALSE(request.send("t0k3n", three, "Again", record())) << "one batch at a time";
    ASSERT_TRUE(qor::test::pump_until([&] { return !server.requests().empty(); }));

    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << "the second send sent nothing";
    EXPECT_EQ(seen[0].line, "POST /v1/invitations HTTP/1.1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("x-vq-auth-token"), "t0k3n");
    EXPECT_EQ(seen[0].body, R"({"invitations":[{"invitee":"ann@example.com"},{"invitee":"bob@example.com"},)"
                            R"({"invitee":"+4930123"}]})");
    ASSERT_TRUE(finished());
    EXPECT_EQ(outcomes, std::vector<std::string>{R"([] [{"id":7,"invitee":"ann@example.com"}])"});
}

// Only a success whose "invitations" is an array hands them over; every other answer gives the response's message,
// or "Request failed" without one, and no invitation.
TEST_F(InvitationFixture, EachAnswerGivesTheInvitationsOrTheError)
{
    const struct
    {
        script_server::reply sent;
        const char* outcome;
    } rows[] = {
        {answer("200 OK", R"({"invitations":[]})"), "[] []"},
        {answer("200 OK", R"({"invitations":{"invitee":"ann@example.com"}})"), "[Request failed] []"},
        {answer("200 OK", R"({"other":[]})"), "[Request failed] []"},
        // A short body that does not parse is the message.
        {answer("200 OK", "not json"), "[not json] []"},
        {answer("401 Unauthorized", R"({"message":"token expired","invitations":[]})"), "[token expired] []"},
        {answer("500 Internal Server Error", ""), "[Request failed] []"},
        // A success that carries no body, so no invitations.
        {{"HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n"}, "[Request failed] []"},
    };
    for (const auto& row : rows) {
        script_server server({row.sent});
        InvitationRequest request(communicator, baseOf(server));
        outcomes.clear();
        ASSERT_TRUE(request.send("t0k3n", three, "Join me", record()));
        ASSERT_TRUE(finished()) << row.sent.bytes;
        EXPECT_EQ(outcomes, std::vector<std::string>{row.outcome}) << row.sent.bytes;
    }
}

TEST_F(InvitationFixture, ARefusedBatchDropsItsCallbackUncalledAndSendsNothing)
{
    script_server server({answer("200 OK", R"({"invitations":[]})")});
    auto held = std::make_shared<int>(0);
    int called = 0;
    const auto done = [&] {
        return InvitationRequest::Completion(
            [held, &called](const qor::string&, const qor::json::array&) { ++called; });
    };
    InvitationRequest request(communicator, baseOf(server));
    InvitationRequest hostless(communicator, qor::string());
    EXPECT_FALSE(request.send("", three, "m", done())) << "no token";
    EXPECT_FALSE(request.send("tok", {}, "m", done())) << "no invitee";
    EXPECT_FALSE(request.send("tok", three, "m", {})) << "no callback";
    // The token would go to "/invitations" of no known host.
    EXPECT_FALSE(hostless.send("tok", three, "m", done())) << "no base URL";
    EXPECT_EQ(held.use_count(), 1);

    // Dropped with its batch under way: the callback goes uncalled.
    {
        InvitationRequest dropped(communicator, baseOf(server));
        ASSERT_TRUE(dropped.send("tok", three, "m", done()));
    }
    for (int turn = 0; turn < 40; ++turn)
        qor::message_loop::dispatch_one(5);
    EXPECT_EQ(called, 0);
    EXPECT_EQ(held.use_count(), 1);
}
} // namespace
