// An XMPP account on scripted sockets and the manual clock of a scripted world, taken by a well-behaved server
// through DIGEST-MD5 and binding to Registered as alice@localhost/Tessaron; the test says the server's bytes
// and takes what the account wrote.
#pragma once

#include "Xmpp_TestServer.h"
#include "qor_test_sip_transport.h"

#include "xmpp/Xmpp.h"

#include <memory>
#include <string>
#include <utility>

namespace Xmpp::Test
{
class ScriptedAccount
{
public:
    // `node` names the user and the JID bound: node@localhost/Tessaron.
    explicit ScriptedAccount(qor_test::sip::scripted_world& world, const std::string& accountId = "account-1",
                             const std::string& node = "alice", int32_t maxStanzaBytes = Settings().maxStanzaBytes)
        : mWorld(world), mNode(node)
    {
        world.factory->initial_flags = 0;
        qor::auto_ptr<Settings> settings(new Settings);
        settings->maxStanzaBytes = maxStanzaBytes;
        settings->accountId = qor::string(accountId.c_str());
        settings->username = qor::string(node.c_str());
        settings->password = "secret";
        settings->domain = "localhost";
        settings->server = "127.0.0.1";
        account = new Shared(world.communicator, std::move(settings), "Test");
        account->addRef();
    }
    ~ScriptedAccount()
    {
        account->reset(false);
        account->release();
    }

    // Registers and logs in; false when a step did not give what a login gives.
    bool login()
    {
        account->registerWithServer();
        mWorld.clock.run_ready();
        if (mWorld.factory->made.empty())
            return false;
        server = mWorld.factory->made.back().get();
        const std::string header = serverHeader;
        say(header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                     "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>");
        say("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
            base64("realm=\"localhost\",nonce=\"n1\",qop=\"auth\",charset=utf-8,algorithm=md5-sess") + "</challenge>");
        const auto* digest = static_cast<const SaslDigestMd5*>(account->saslMechanism());
        if (!digest)
            return false;
        const qor::string& rspauth = digest->expectedRspauth();
        say("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
            base64("rspauth=" + std::string(rspauth.data(), size_t(rspauth.size()))) + "</challenge>");
        say("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        take();
        say(header + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        say("<iq type='result' id='" + lastId() + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + mNode +
            "@localhost/Tessaron</jid></bind></iq>");
        take();
        return account->mState == Shared::Registered;
    }

    // The server's bytes, read at once: a text is handed over, a shared one read where it is, neither copied.
    void say(std::string bytes) { say(std::make_shared<const std::string>(std::move(bytes))); }
    void say(qor::test::scripted_incoming::piece bytes)
    {
        server->incoming.push_back(std::move(bytes));
        server->change(0);
        mWorld.clock.run_ready();
    }
    // What the account wrote since the last take, its buffered writes flushed first.
    std::string take()
    {
        mWorld.clock.run_ready();
        std::string out;
        out.swap(server->written);
        return out;
    }
    // The id of the last stanza written that carries one, without taking it.
    std::string lastId()
    {
        mWorld.clock.run_ready();
        const std::string& written = server->written;
        const size_t at = written.rfind(" id=\"");
        if (at == std::string::npos)
            return {};
        return written.substr(at + 5, written.find('"', at + 5) - at - 5);
    }

    Shared* account = nullptr;
    qor::test::scripted_platform* server = nullptr;

private:
    qor_test::sip::scripted_world& mWorld;
    std::string mNode;
};
} // namespace Xmpp::Test
