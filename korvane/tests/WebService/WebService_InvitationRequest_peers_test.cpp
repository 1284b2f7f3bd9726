// The invitation request against the python contact-sync stand-in on 127.0.0.1: the request as the service
// recorded it, the invitations it answers, and a refused token's message.
#include "WebService/WebService_InvitationRequest.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Softphone::InvitationRequest;

struct InvitationPeers : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::test::peer service{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/webservices/invitations.py",
                     "{port}"},
         .package = "python3"}};
    std::vector<std::string> outcomes;
    const qor::array<qor::string> friends = {qor::string("ann@example.com"), qor::string("bob@example.com")};

    qor::string base(const char* path) { return qor::formatted("http://127.0.0.1:%{}%{}", service.port(), path); }
    // The batch's outcome as "[error] invitations".
    std::string sent(InvitationRequest& request)
    {
        outcomes.clear();
        EXPECT_TRUE(request.send(
            "t0k3n", friends, "Join me", [this](const qor::string& error, const qor::json::array& invitations) {
                outcomes.push_back("[" + text(error) + "] " + text(qor::json::writer(invitations, "").text()));
            }));
        EXPECT_TRUE(qor::test::pump_until([&] { return !outcomes.empty(); }));
        return outcomes.empty() ? "none" : outcomes[0];
    }
};

TEST_F(InvitationPeers, TheServiceRecordsThePostWithItsTokenAndAnswersTheInvitations)
{
    QOR_START_PEER(service);
    InvitationRequest request(communicator, base("/ok"));
    EXPECT_EQ(sent(request), R"([] [{"invitee":"ann@example.com","state":"sent"},)"
                             R"({"invitee":"bob@example.com","state":"sent"}])");
    EXPECT_TRUE(qor::test::pump_until([&] { return service.output().find("request POST") != std::string::npos; }));
    EXPECT_NE(service.output().find("request POST /ok/invitations application/json t0k3n "
                                    R"({"invitations":[{"invitee":"ann@example.com"},{"invitee":"bob@example.com"}]})"),
              std::string::npos)
        << service.output();
}

TEST_F(InvitationPeers, OnlyASuccessWithAnArrayOfInvitationsDeliversThem)
{
    QOR_START_PEER(service);
    const struct
    {
        const char* path;
        const char* outcome;
    } rows[] = {
        {"/denied", "[token expired] []"},
        {"/object", "[Request failed] []"},
        // A success, but a 304 carries no body and so no invitations.
        {"/unchanged", "[Request failed] []"},
    };
    for (const auto& row : rows) {
        InvitationRequest request(communicator, base(row.path));
        EXPECT_EQ(sent(request), row.outcome) << row.path;
    }
}
} // namespace
