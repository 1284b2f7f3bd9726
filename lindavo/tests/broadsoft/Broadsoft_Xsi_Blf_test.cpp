/*
 * Checks the list of monitored users against an HTTP server that plays back scripted replies, so
 * the order of the replies must match the order of the requests. Fixture builds the features on a
 * single connection, and waitLoaded() pumps the message loop until the list is in and the next
 * cycle is armed. A local addition then shows in the list at once, and a cycle of GET, PUT and GET
 * carries it to the server. Pending additions and removals are the state that links the local
 * edits to that cycle.
 */
#include "broadsoft/Broadsoft_Xsi_Features.h"

#include "qor_test_dispatcher.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Broadsoft::Xsi;
using qor_test::script_server;
using reply = script_server::reply;
using view = qor::array_const_ref<char>;

std::string text(view value)
{
    return std::string(value.data(), size_t(value.size()));
}

reply answer(const std::string& status, const std::string& body = "")
{
    // The length is taken from the body, and the reply closes its connection, so a later request
    // needs a new one.
    return reply{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body};
}

std::string list(const std::vector<std::string>& ids, const char* listUri = "sip:list@example.com")
{
    // A null listUri leaves the element out. The extension is the first character of the id
    // followed by 1, so "carol@x" gets "c1".
    std::string out = "<BusyLampField xmlns=\"http://schema.broadsoft.com/xsi\">";
    if (listUri)
        out += std::string("<listURI>") + listUri + "</listURI>";
    out += "<monitoredUserList>";
    for (const std::string& id : ids)
        out += "<userDetails><userId>" + id + "</userId><additionalDetails><extension>" + id.substr(0, 1) +
               "1</extension></additionalDetails></userDetails>";
    return out + "</monitoredUserList></BusyLampField>";
}

std::vector<std::string> ids(const qor::array<Blf::User>& users)
{
    std::vector<std::string> out;
    for (const Blf::User& user : users)
        out.push_back(text(user.userId));
    return out;
}

qor::array<qor::string> idList(std::initializer_list<const char*> items)
{
    qor::array<qor::string> out;
    for (const char* item : items)
        out.push_back(qor::string(item));
    return out;
}

struct Fixture
{
    explicit Fixture(const script_server& server, bool availableUsers = false)
    {
        root = "http://127.0.0.1:" + std::to_string(server.port());
        settings.rootUrl = view(root.data(), int32_t(root.size()));
        settings.userName = "alice@example.com";
        // One connection keeps the requests in sequence, so each scripted reply meets the request
        // it was written for.
        settings.maxConnections = 1;
        settings.blfAvailableUsers = availableUsers;
        features.reset(new Features(communicator, settings, ""));
    }
    Blf& blf() { return features->blf; }
    void waitLoaded()
    {
        // Loaded alone does not show that the next cycle is scheduled, and the tests that edit the
        // list depend on that cycle.
        ASSERT_TRUE(qor::test::pump_until([&] { return blf().state() == Blf::State::Loaded && blf().syncArmed(); }));
    }

    // The communicator takes the dispatcher, and the features take the communicator, so the
    // members are declared in that order and destroyed in reverse.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
    std::string root;
    Settings settings;
    qor::auto_ptr<Features> features;
};

TEST(BroadsoftXsiBlf, UserIdsOrderByThePartBeforeTheLastAt)
{
    struct Row
    {
        const char* a;
        const char* b;
        int order;
        bool same;
    };
    // Order and sameness are separate questions. "a" sorts before "a@x", yet the two count as the
    // same user because one has no host. "a@b@x" splits at its last @ into "a@b" and "x", so it
    // differs from "a@b", whose user part is "a". Letter case plays no part in either.
    for (const Row& row : {Row{"a", "a@x", -1, true}, Row{"a@x", "a@y", -1, false}, Row{"A@X", "a@x", 0, true},
                           Row{"a", "A", 0, true}, Row{"a", "ab", -1, false}, Row{"b@x", "a@y", 1, false},
                           Row{"a@b@x", "a@b", 1, false}, Row{"ab@x", "a", 1, false}}) {
        SCOPED_TRACE(std::string(row.a) + " " + row.b);
        const int order = Blf::compareIds(row.a, row.b);
        EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), row.order);
        // Swapping the operands must flip the sign. The result is negated so that it can be held
        // against the same row; a comparison without this property could not sort a list.
        EXPECT_EQ(-Blf::compareIds(row.b, row.a) < 0 ? -1 : (-Blf::compareIds(row.b, row.a) > 0 ? 1 : 0), row.order);
        EXPECT_EQ(Blf::sameIds(row.a, row.b), row.same);
    }
}

TEST(BroadsoftXsiBlf, LoadsSortedAndRunsOneCycleForALocalAddition)
{
    // The first list is unsorted and names bob twice in different case; loading sorts it and keeps
    // "bob@x". The other three replies serve the GET, PUT and GET of one cycle.
    script_server server({answer("200 OK", list({"carol@x", "bob@x", "Bob@x"})),
                          answer("200 OK", list({"bob@x", "carol@x"})), answer("204 No Content"),
                          answer("200 OK", list({"bob@x", "carol@x", "dave@x"}))});
    Fixture f(server);
    f.blf().start();
    f.waitLoaded();
    EXPECT_EQ(ids(f.blf().monitoredUsers()), (std::vector<std::string>{"bob@x", "carol@x"}));
    EXPECT_EQ(text(f.blf().listUri()), "sip:list@example.com");
    EXPECT_EQ(Blf::findByExtension(f.blf().monitoredUsers(), "C1"), 1);
    // A miss gives the list size, here 2, and not -1. Callers must compare with the size before
    // they index.
    EXPECT_EQ(Blf::findByExtension(f.blf().monitoredUsers(), "z1"), 2);
    // By id: a bare user part finds its user whatever the host, a whole id only the same one.
    EXPECT_EQ(Blf::findUser(f.blf().monitoredUsers(), "CAROL@x"), 1);
    EXPECT_EQ(Blf::findUser(f.blf().monitoredUsers(), "carol"), 1);
    EXPECT_EQ(Blf::findUser(f.blf().monitoredUsers(), "carol@y"), 2);
    EXPECT_EQ(Blf::findUser(f.blf().monitoredUsers(), "dave@x"), 2);
    EXPECT_TRUE(f.blf().availableUsers().empty());
    ASSERT_EQ(server.requests().size(), 1u);

    // "a@x" beside "A" is no new user; "dave@x" is, at once and without details.
    f.blf().addMonitoredUsers(idList({"dave@x", "BOB"}));
    EXPECT_EQ(ids(f.blf().monitoredUsers()), (std::vector<std::string>{"bob@x", "carol@x", "dave@x"}));
    // The request count reaches 4 before the fourth reply is handled. Waiting for the armed sync
    // as well makes sure that reply has been taken in.
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 4 && f.blf().syncArmed(); }));
    const std::vector<script_server::request> seen = server.requests();
    EXPECT_EQ(seen[1].line,
              "GET /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services/BusyLampField HTTP/1.1");
    EXPECT_EQ(seen[2].line,
              "PUT /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services/BusyLampField HTTP/1.1");
    // The PUT carries the whole list, the users just read plus the addition, and returns the
    // listURI as it was read.
    EXPECT_EQ(seen[2].body, "<BusyLampField\n  xmlns=\"http://schema.broadsoft.com/xsi\"\n"
                            "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                            "    <listURI>sip:list@example.com</listURI>\n    <monitoredUserList>\n"
                            "      <userDetails>\n        <userId>bob@x</userId>\n      </userDetails>\n"
                            "      <userDetails>\n        <userId>carol@x</userId>\n      </userDetails>\n"
                            "      <userDetails>\n        <userId>dave@x</userId>\n      </userDetails>\n"
                            "    </monitoredUserList>\n</BusyLampField>\n");
    EXPECT_EQ(seen[3].line, seen[1].line);
    EXPECT_TRUE(f.blf().pendingAdditions().empty());
    // The local addition had no details, so this extension can only come from the last GET.
    EXPECT_EQ(text(Blf::extension(f.blf().monitoredUsers()[2])), "d1");
}

TEST(BroadsoftXsiBlf, RemovalsWinAndAFailedWriteFails)
{
    // The server already lists eve in the second reply, so the removal has something to take out
    // in the write that follows.
    script_server server({answer("200 OK", list({"bob@x"}, nullptr)),
                          answer("200 OK", list({"bob@x", "eve@x"}, nullptr)), answer("403 Forbidden")});
    Fixture f(server);
    f.blf().start();
    f.waitLoaded();
    f.blf().addMonitoredUsers(idList({"eve@x"}));
    f.blf().removeMonitoredUsers(idList({"eve@x"}));
    EXPECT_TRUE(f.blf().pendingAdditions().empty());
    // The removal cancels the pending addition but stays pending itself, because the server may
    // know the user already.
    ASSERT_EQ(f.blf().pendingRemovals().size(), 1);
    ASSERT_TRUE(qor::test::pump_until([&] { return f.blf().state() == Blf::State::Failed; }));
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].body.find("eve@x"), std::string::npos);
    // The server sent no listURI, so the write leaves the element out.
    EXPECT_EQ(seen[2].body.find("listURI"), std::string::npos);
    // A refused write drops the pending changes and arms no further cycle.
    EXPECT_TRUE(f.blf().pendingRemovals().empty());
    EXPECT_FALSE(f.blf().syncArmed());
}

TEST(BroadsoftXsiBlf, AvailableUsersComeFirstWhenAsked)
{
    // The first reply answers the request for available users and the second the monitored list.
    // The entry with an empty id is dropped, and the rest are sorted, amy before zed.
    script_server server({answer("200 OK", "<AvailableUsers><userDetails><userId>zed@x</userId></userDetails>"
                                           "<userDetails><userId></userId></userDetails>"
                                           "<userDetails><userId>amy@x</userId></userDetails></AvailableUsers>"),
                          answer("200 OK", list({}))});
    Fixture f(server, true);
    f.blf().start();
    f.waitLoaded();
    EXPECT_EQ(ids(f.blf().availableUsers()), (std::vector<std::string>{"amy@x", "zed@x"}));
    ASSERT_EQ(server.requests().size(), 2u);
    // The trailing space in the searched text marks the end of the path in the request line, so a
    // longer path would not match.
    EXPECT_NE(server.requests()[0].line.find("/services/BusyLampField/AvailableUsers "), std::string::npos);

    // A bad answer fails; reset goes back to Idle with the lists empty.
    script_server bad({answer("200 OK", "<Other/>")});
    Fixture g(bad);
    g.blf().start();
    ASSERT_TRUE(qor::test::pump_until([&] { return g.blf().state() == Blf::State::Failed; }));
    g.blf().reset();
    EXPECT_EQ(g.blf().state(), Blf::State::Idle);
    EXPECT_TRUE(g.blf().monitoredUsers().empty());
}
} // namespace
