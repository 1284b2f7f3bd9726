// The standard registration against a real registrar on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_RegistrationDefault.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using Sip::IRegistration;
using Sip::Test::PeerAgent;
using Sip::Test::text_of;
using State = IRegistration::State;

// The digest registrar with a floor of 60 s that it enforces with 423.
std::string registrarConfig(const std::string& modules, uint16_t port)
{
    std::string config = qor::test::kamailio_auth_config(modules, port, "wonderland", "MD5");
    const std::string anchor = "modparam(\"usrloc\", \"db_mode\", 0)\n";
    config.insert(config.find(anchor) + anchor.size(),
                  "modparam(\"registrar\", \"min_expires\", 60)\nmodparam(\"registrar\", \"min_expires_mode\", 1)\n");
    return config;
}

// Kamailio on a configuration made from its module folder and its port; a test returns when it did not start.
class SipRegistrationDefaultPeers : public ::testing::Test
{
protected:
    void startRegistrar(const char* module, const std::function<std::string(const std::string&, uint16_t)>& configure)
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, module);
        ASSERT_FALSE(modules.empty());
        folder.write("kamailio.cfg", configure(modules, kamailio.port()));
        QOR_START_PEER(kamailio);
    }
    bool started() const { return !IsSkipped() && !HasFatalFailure(); }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
};

TEST_F(SipRegistrationDefaultPeers, KamailioRegistersRaisesTheExpiresAndUnregisters)
{
    startRegistrar("auth.so", registrarConfig);
    if (!started())
        return;

    struct Row
    {
        const char* password;
        const char* expires;
        State state;
        const char* code;
    };
    for (const Row& row :
         {Row{"wonderland", "30", State::Registered, "200"}, Row{"wonderland", "300", State::Registered, "200"},
          Row{"looking-glass", "300", State::Unauthorized, "401"}}) {
        SCOPED_TRACE(std::string(row.password) + " " + row.expires);
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), row.password);
        settings->optional.preferredRegistrationExpires = row.expires;
        PeerAgent side(std::move(settings));
        IRegistration::Holder holder(*side.agent);
        IRegistration& registration = *holder.registration;
        registration.registerWithServer();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return registration.realState() == row.state; }, 10000))
            << text_of(IRegistration::stateName(registration.realState())) << "\n"
            << kamailio.output();
        EXPECT_EQ(text_of(registration.lastResponseCodeAndPhrase()).substr(0, 3), row.code);
        if (row.state != State::Registered)
            continue;
        // 30 s is too brief: the registrar's 423 named 60, which the account then asked for and got.
        const int32_t granted = std::string(row.expires) == "30" ? 60000 : 300000;
        EXPECT_GT(registration.actualExpires(), granted - 10000);
        EXPECT_LE(registration.actualExpires(), granted);
        EXPECT_EQ(registration.registrationState().registeredContacts.children.size(), 1);
        registration.unregisterFromServer(Sip::Warning("Going away"));
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return registration.realState() == State::NotRegistered; }, 10000))
            << kamailio.output();
        EXPECT_TRUE(registration.registrationState().registeredContacts.children.empty());
    }
}
// The contacts the registrar holds for alice, from a REGISTER without a Contact; -1 when it was not answered 200.
int bindingsOf(uint16_t registrar)
{
    PeerAgent query(Sip::Test::peerSettings(registrar, ""));
    qor::auto_ptr<qor::xml::tree> request = query.agent->newRequest("REGISTER");
    request->attributes["uri"] = qor::array_const_ref<char>("sip:example.com");
    qor::xml::tree& headers = (*request)["Headers"];
    Sip::UriParts(query.agent->settings()).toNameAddr(headers["To"], "sip");
    headers["Call-ID"].text = query.agent->newCallId();
    headers.children.erase_by_name("Contact-List");
    Sip::Test::Outcomes outcomes;
    qor::auto_ptr<Sip::Shared::ClientRequestId> id = query.agent->writeClientRequest(
        query.agent->currentRouteSet(), std::move(request), Sip::Shared::SequenceSource([] { return 1u; }),
        outcomes.onResponse(), outcomes.onError());
    if (!query.await(outcomes) || outcomes.responses.empty() || outcomes.responses[0].code != "200")
        return -1;
    const qor::xml::tree& list = outcomes.responses[0].response->children.get("Headers").children.get("Contact-List");
    return list.children.size();
}

TEST_F(SipRegistrationDefaultPeers, ASecondRunRemovesTheContactTheFirstLeft)
{
    startRegistrar("registrar.so", [](const std::string& modules, uint16_t port) {
        return qor::test::kamailio_udp_registrar_config(modules, port, false);
    });
    if (!started())
        return;

    Sip::Settings::RegistrationState left;
    {
        // The first run ends without unregistering, as a process that was killed.
        PeerAgent first(Sip::Test::peerSettings(kamailio.port(), ""));
        IRegistration::Holder holder(*first.agent);
        holder.registration->registerWithServer();
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return holder.registration->realState() == State::Registered; }, 10000))
            << kamailio.output();
        left = holder.registration->registrationState();
    }
    ASSERT_EQ(bindingsOf(kamailio.port()), 1);
    // The next run sits on another local port: the old contact goes first, then ours, leaving one.
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), "");
    settings->optional.registrationState = left;
    PeerAgent second(std::move(settings));
    IRegistration::Holder holder(*second.agent);
    holder.registration->registerWithServer();
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return holder.registration->realState() == State::Registered; }, 10000))
        << kamailio.output();
    EXPECT_EQ(bindingsOf(kamailio.port()), 1);
    const qor::xml::tree& ours = holder.registration->registrationState().registeredContacts.children.get("Contact");
    EXPECT_NE(
        text_of(ours.children.get("Uri").attributes.get("port").value),
        text_of(left.registeredContacts.children.get("Contact").children.get("Uri").attributes.get("port").value));
}
TEST_F(SipRegistrationDefaultPeers, TheRegistrarSeesTheBackgroundHint)
{
    startRegistrar("registrar.so", [](const std::string& modules, uint16_t port) {
        std::string config = qor::test::kamailio_udp_registrar_config(modules, port, false);
        const std::string save = "save(\"location\");";
        config.insert(config.find(save), "xlog(\"L_NOTICE\", \"hint $hdr(P-hint)\\n\"); ");
        return config;
    });
    if (!started())
        return;

    PeerAgent side(Sip::Test::peerSettings(kamailio.port(), ""));
    IRegistration::Holder holder(*side.agent);
    holder.registration->registerWithServer(IRegistration::ApplicationState::Background);
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return holder.registration->realState() == State::Registered; }, 10000))
        << kamailio.output();
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] { return kamailio.output().find("hint background") != std::string::npos; }, 2000))
        << kamailio.output();
}
} // namespace
