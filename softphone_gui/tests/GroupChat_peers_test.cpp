// Start Chat against the HTTP group service on 127.0.0.1: nginx answers the creation with scripted JSON (or an error)
// and keeps the request's body, so that the members and the name that arrived can be read back.
#include "GroupChatTestSupport.h"
#include "Messaging_TestHttpGroups.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include "EventHistory/EventHistory_EventStream.h"

#include "Conversations/GroupChatParticipantsScreen.h"
#include "MainWindow/MainApplicationScreen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using groupchat_test::ChatAgent;
using groupchat_test::GroupChatWorld;
namespace EventHistory = Softphone::EventHistory;

// Binary mode keeps the CR LF pairs of the multipart body as they arrived, which the check of the
// name in the test below matches literally. A file that cannot be opened reads as an empty string.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bodies nginx kept, in no particular order.
std::vector<std::string> keptBodies(const qor::test::nginx_peer& nginx)
{
    std::vector<std::string> bodies;
    const std::filesystem::path folder = nginx.folder().root() / "body";
    // The recursive iterator's constructor throws for a missing directory, so a run in which nginx
    // kept nothing gives an empty list, and the caller's check of the count reports it.
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                bodies.push_back(readAll(entry.path()));
    return bodies;
}

// The first click makes the transport post to /create, the answer's stream_id "grp9" comes back,
// and the window is asked for "showStreamForEvent grp9". The second click goes to the refusing
// address and must end in a message box, with no further request to the window.
TEST(GroupChatPeers, StartChatCreatesTheGroupThroughTheServiceAndOpensItOrShowsTheServicesError)
{
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    // nginx refuses a POST to a static file with 405, so /create keeps the body on disk and
    // proxies to its own server as a GET for the scripted JSON. The inner request is sent without
    // the body and with its length and type headers blanked, so that nothing waits for a body that
    // never comes.
    qor::test::nginx_peer nginx(
        "    access_log " + log +
            " calls;\n"
            "    location = /create {\n      client_body_in_file_only on;\n"
            "      proxy_pass http://127.0.0.1:$server_port/replies/create.json;\n"
            "      proxy_method GET;\n      proxy_pass_request_body off;\n"
            "      proxy_set_header Content-Length \"\";\n      proxy_set_header Content-Type \"\";\n    }\n"
            "    location = /refusing/create {\n      default_type application/json;\n"
            "      return 403 '{\"error\":\"quota exceeded\"}';\n    }\n"
            "    location /replies/ { default_type application/json; }\n",
        {"127.0.0.1"}, false, "  log_format calls '$request_method $uri $status';\n");
    nginx.serve("replies/create.json", R"({"stream_id":"grp9"})");
    QOR_START_PEER(nginx.peer());

    GroupChatWorld world;
    MainApplicationScreen window;
    ChatAgent& agent = world.addAccount("a2", {}, true);
    Softphone::Messaging::test::TestHost host;
    host.agents.push_back("a2");
    host.account = &agent.account();
    // The agent's unique_ptr takes ownership just below. The raw pointer remains the test's handle
    // on the root, the journal and the last error, and is valid only until the agent is given
    // another transport.
    auto* groups = new Softphone::Messaging::test::ScriptedGroups(world.storage(), agent.account(), host);
    groups->root = "http://127.0.0.1:" + std::to_string(nginx.port());
    groups->withUpload = false;
    agent.groupTransport.reset(groups);
    // The conversation the service's answer names.
    EventHistory::StreamPointer made(new EventHistory::EventStream("grp9"));
    made->markModified();
    made->store();

    GroupChatModel* selection = GroupChatModel::instance();
    GroupChatParticipantsScreen screen;
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // As the compose list hands them over: a recent party, a contact's entry and a typed number.
    EventHistory::StreamParty recent = GroupChatWorld::party("sip:bob@example.com", "Bob");
    // Only this party has a transport address besides the generic one. The body is expected to
    // list all three alike, as plain addresses in the order they were added.
    recent.currentTransportUri = "sip:bob@example.com";
    selection->addMember(recent);
    selection->addMember(GroupChatWorld::party("sip:carol@example.com"));
    selection->addMember(GroupChatWorld::party("+12015550100"));
    QTest::keyClicks(screen.findChild<QLineEdit*>("chatTitleTextField"), "Peers");
    auto* start = screen.findChild<QPushButton*>("startChatButton");
    QTest::mouseClick(start, Qt::LeftButton);
    // The answer arrives asynchronously, so each round runs the history's pending work and then
    // Qt's events until the window has recorded a request.
    ASSERT_TRUE(qor::test::pump_until([&] {
        world.history.run();
        QApplication::processEvents();
        return !window.requests.isEmpty();
    }));
    EXPECT_EQ(window.requests, QStringList{"showStreamForEvent grp9"});
    EXPECT_EQ(groups->journal, std::vector<std::string>{"create 200"});
    // The proxied GET for create.json passes through the same server and its log too, so only
    // lines that begin with "POST " are counted.
    EXPECT_EQ(qor::test::access_log_lines(log, 1, [](const std::string& line) { return line.rfind("POST ", 0) == 0; }),
              std::vector<std::string>{"POST /create 200"})
        << "one creation request";
    const std::vector<std::string> bodies = keptBodies(nginx);
    // This has to be fatal, because the checks below index the first body.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find(R"(["sip:bob@example.com","sip:carol@example.com","+12015550100"])"), std::string::npos)
        << "the members in order: " << bodies[0];
    // The line ends on both sides of the value make this match the whole title: "Peers2" or an
    // empty name would not pass.
    EXPECT_NE(bodies[0].find("form-data;name=name\r\n\r\nPeers\r\n"), std::string::npos) << bodies[0];

    // The refusing service's text is shown.
    groups->root += "/refusing";
    std::string shown;
    // A message box may run its own event loop, in which case the click below does not return
    // until the box closes. The timer still fires inside such a loop, copies the text first and
    // then presses OK. Ticks without a box do nothing.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(20);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(qor::test::pump_until([&] {
        world.history.run();
        QApplication::processEvents();
        return !shown.empty();
    }));
    // The box is compared with the transport's own error. Checking that the error is not empty
    // keeps a box with only the fixed sentence from passing.
    const std::string error = groups->getLastError().c_str();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(shown, "Unable to create group chat.\n\n" + error);
    // Still the one request of the successful creation: the refusal opened no conversation.
    EXPECT_EQ(window.requests.size(), 1);
    made->markRemoved(true);
}
} // namespace
