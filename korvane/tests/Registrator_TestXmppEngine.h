// The engine on the real clock for XMPP agents against prosody on 127.0.0.1, and the server's users alice and bob.
#pragma once

#include "Registrator_TestEngine.h"
#include "Siphone_TestPhone.h"
#include "Xmpp_TestProsody.h"

#include "Registrator/Registrator_XmppAgent.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_tls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Registrator::test
{
using Xmpp::Test::ProsodyPeer;

inline bool until(const qor::callback<bool()>& done, int32_t milliseconds = 15000)
{
    return qor::message_loop::run_until(done, milliseconds);
}

// The engine on the real clock, its network trusting the server's CA. Runs on the test's thread; the test owns it.
struct LiveEngine
{
    explicit LiveEngine(const std::string& caPem)
        : dispatcher(qor::make_shared<qor::test::test_dispatcher>()),
          communicator({.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher),
          phones(&communicator, dispatcher, siphone_test::Phone::platform()),
          context(folder.root(), &phones, &communicator)
    {
        EXPECT_TRUE(context.init());
        // After the start, whose settings step gives the communicator the trusted roots of the settings.
        communicator.set_certificate_store(qor::test::store_trusting(caPem));
    }

    // The account of the user, "x1" for alice, on the server.
    std::unique_ptr<XmppAgent> agent(const ProsodyPeer& server, const std::string& password = "secret",
                                     const std::string& user = "alice", const std::string& id = "x1")
    {
        return agent(server.port(), password, user, id);
    }
    // The same on the server's port, for a process that did not start the server.
    std::unique_ptr<XmppAgent> agent(uint16_t port, const std::string& password, const std::string& user,
                                     const std::string& id)
    {
        const Values values = {{"username", user},
                               {"host", "localhost"},
                               {"password", password},
                               {"proxy", "127.0.0.1:" + std::to_string(port)}};
        auto made = std::make_unique<XmppAgent>(
            context, ref(id), &controller,
            Account(storeAccountIn(*context.getSettings(), id, values, {}), *context.getSettings()), &presence);
        log.attach(*made);
        return made;
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher;
    qor::network::communicator2 communicator;
    Siphone::Shared phones;
    qor::test::temp_folder folder;
    TestContext context;
    FakeController controller;
    PresenceHolder presence;
    NotificationLog log;
};

inline ::testing::AssertionResult withUsers(ProsodyPeer& server)
{
    if (::testing::AssertionResult configured = server.configure(); !configured)
        return configured;
    for (const char* user : {"alice", "bob"})
        if (::testing::AssertionResult added = server.addUser(user, "secret"); !added)
            return added;
    return ::testing::AssertionSuccess();
}
} // namespace Registrator::test
