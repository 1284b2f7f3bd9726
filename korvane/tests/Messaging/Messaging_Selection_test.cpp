// The choice of an account's transports: one table of settings, agent types and activation states against the
// three kinds and the classes made; the messaging service's request descriptions; and an agent that keeps its
// service transport across a change of the service URL and replaces it when the URL goes.
#include "Messaging_TestTransport.h"
#include "Registrator_TestAgents.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_Gateways.h"
#include "Messaging/Messaging_Selection.h"
#include "Messaging/Messaging_Tessaron.h"
#include "Registrator/Messaging_GatewayTransports.h"
#include "Registrator/Messaging_Simple_Outgoing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Registrator::test::Values;
using Softphone::Messaging::TransportChoice;
using Softphone::Messaging::TransportKind;
using Softphone::Messaging::TransportSelection;
using Softphone::Messaging::test::text;
using Softphone::WebService::Request;
namespace Kinds = Softphone::Messaging::TransportKinds;
namespace Outgoing = Softphone::Messaging::OutgoingTransport;
namespace Incoming = Softphone::Messaging::IncomingTransport;
namespace Groups = Softphone::Messaging::GroupManagementTransport;
using State = Softphone::Messaging::ActivationAgentContextFree::ActivationState;

// The name of a kind for the table; "none" for none.
std::string nameOf(TransportKind kind)
{
    // The generic kind and the service's kind are listed once for each of the three directions and
    // share a name. The name alone therefore does not tell an outgoing kind from an incoming one;
    // the caller knows which it asked for.
    const struct
    {
        TransportKind kind;
        const char* name;
    } names[] = {
        {Outgoing::Generic::kindToken, "Generic"},
        {Incoming::Generic::kindToken, "Generic"},
        {Groups::Generic::kindToken, "Generic"},
        {Outgoing::Tessaron::kindToken, "Tessaron"},
        {Incoming::Tessaron::kindToken, "Tessaron"},
        {Groups::Tessaron::kindToken, "Tessaron"},
        {Kinds::simple, "Simple"},
        {Kinds::betamax, "Betamax"},
        {Kinds::pennytel, "Pennytel"},
        {Kinds::sipme, "Sipme"},
    };
    if (!kind)
        return "none";
    for (const auto& entry : names)
        if (entry.kind == kind)
            return entry.name;
    // A kind missing from the table must not pass for "none", so it gets a name that no row
    // expects and the comparison fails.
    return "<unknown>";
}

// A transport of a kind from outside this area, as its maker would build it.
class MadeOutgoing final : public Softphone::Messaging::test::TestTransport
{
public:
    // The kind is handed in, so one class can stand for several outgoing kinds and report back the
    // one its maker was registered for.
    MadeOutgoing(Softphone::EventHistory::Storage* storage, TransportKind made) : TestTransport(storage), mMade(made) {}
    TransportKind kind() const override { return mMade; }

private:
    TransportKind mMade;
};

// An incoming transport of a kind from outside this area, with nothing to fetch.
class MadeIncoming final : public Incoming::Base
{
public:
    explicit MadeIncoming(Softphone::EventHistory::Storage* storage) : Base(storage) {}
    // The kind is fixed because the fixture registers this class for that kind alone.
    TransportKind kind() const override { return Kinds::simple; }
    // The empty handle says that nothing is running, and the completion is not called.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> fetch(FetchCompletion) override { return {}; }
    void handleIncomingMessage(const Softphone::Messaging::MessagePointer&) override {}
};

qor::auto_ptr<Incoming::Base> makeIncoming(Softphone::EventHistory::Storage* storage, Registrator::AgentBase&)
{
    return qor::auto_ptr<Incoming::Base>(new MadeIncoming(storage));
}

// The kind is a template argument, so each instantiation is a separate function with the maker's
// signature that already knows its kind.
template <const char* Kind>
qor::auto_ptr<Outgoing::Base> makeOutgoing(Softphone::EventHistory::Storage* storage, Registrator::AgentBase&)
{
    return qor::auto_ptr<Outgoing::Base>(new MadeOutgoing(storage, Kind));
}

// The service's descriptions, open to the test.
struct OpenOutgoing : Outgoing::Tessaron
{
    using Tessaron::sendRequest;
    using Tessaron::Tessaron;
};
// The using declarations make the base's request builder public and inherit its constructors.
// Nothing is overridden, so the test reads what the service transport itself describes.
struct OpenIncoming : Incoming::Tessaron
{
    using Tessaron::fetchRequest;
    using Tessaron::Tessaron;
};
struct OpenGroups : Groups::Tessaron
{
    using Tessaron::addMembersRequest;
    using Tessaron::createGroupRequest;
    using Tessaron::fetchStreamInfoRequest;
    using Tessaron::removeMembersRequest;
    using Tessaron::Tessaron;
    using Tessaron::updateGroupRequest;
    using Tessaron::updateMembersRequest;
    using Tessaron::uploadAvatarRequest;
};

// Two selections face the same accounts: one has makers for the outside kinds, the other has none.
// Their difference shows which choices depend on a registered maker.
struct Selection : ::testing::Test
{
    // The generic and service transports need no maker, as the selection builds them itself. The
    // four outside kinds get an outgoing maker, but just one of them can also receive.
    Selection()
    {
        full.setOutgoingMaker(Kinds::simple, makeOutgoing<Kinds::simple>);
        full.setOutgoingMaker(Kinds::betamax, makeOutgoing<Kinds::betamax>);
        full.setOutgoingMaker(Kinds::pennytel, makeOutgoing<Kinds::pennytel>);
        full.setOutgoingMaker(Kinds::sipme, makeOutgoing<Kinds::sipme>);
        full.setIncomingMaker(Kinds::simple, makeIncoming);
    }

    // A scripted agent for the makers, which the table's transports do not use.
    Registrator::AgentBase& agent()
    {
        // The agent is made on first use and then found again. The account has to be stored before
        // updateAgent can build an agent from it. The scripted flag stays set afterwards, so
        // agents updated later in the same test are affected too.
        if (!agents.findAgent("x")) {
            agents.scripted = true;
            engine.storeAccount("x");
            agents.updateAgent(qor::string("x"));
        }
        return *agents.findAgent("x");
    }

    // The engine comes first because the collection is built on its context and must not outlive
    // it.
    Registrator::test::Engine engine;
    Registrator::test::CollectionUnderTest agents{engine.context};
    // With makers for every kind of outside class, and with none.
    TransportSelection full;
    TransportSelection bare;
};

// Each row is checked twice: by the kind the selection names and by the kind of the object it then
// builds. The two must agree, or an agent could hold a transport other than the one chosen.
TEST_F(Selection, TheAccountsSettingsAndTheActivationStateChooseTheThreeTransports)
{
    // Rows with this value leave the activation pointer null, so no state may share it. A null
    // pointer does not block messaging, while an inactive or disabled agent turns all three
    // transports off even where URLs are set.
    constexpr int noAgent = -1;
    const struct Case
    {
        const char* name;
        // The host is compared without regard to case or port, so "SIP.Example-Betamax:5060"
        // matches. A subdomain needs its dot, so "notexample-betamax" does not. For Sipme the host
        // must be the domain itself: "x.example-sipme" falls back to SIP messages.
        Values settings;
        // The type matters for SIP messages: with allowMessage at 1 a regular agent gets them and
        // an "xmpp" agent gets nothing.
        const char* agentType;
        int activation;
        // The rows fix an order of preference: a generic send URL wins over the service's URL, and
        // an operator's host wins over SIP messages.
        const char* outgoing;
        // Receiving is chosen apart from sending. In the first row messages go out by the generic
        // URL but come in from the service, because no generic fetch URL is set; an operator's
        // host by itself brings no incoming transport.
        const char* incoming;
        // Group management follows the service's URL, or the generic stream information URL where
        // that stands alone. SIP messages and operators' hosts provide none.
        const char* group;
        // What a selection without the outside makers chooses for outgoing.
        const char* bareOutgoing;
    } cases[] = {
        {"generic sending beside the service",
         {{"genericSmsSendUrl", "https://g/send"}, {"tessaronMessagingUrl", "https://t"}},
         "regular",
         noAgent,
         "Generic",
         "Tessaron",
         "Tessaron",
         "Generic"},
        {"generic sending and fetching beside the service",
         {{"genericSmsSendUrl", "https://g/send"},
          {"genericSmsFetchUrl", "https://g/fetch"},
          {"tessaronMessagingUrl", "https://t"}},
         "regular",
         noAgent,
         "Generic",
         "Generic",
         "Tessaron",
         "Generic"},
        {"the service alone",
         {{"tessaronMessagingUrl", "https://t"}},
         "regular",
         noAgent,
         "Tessaron",
         "Tessaron",
         "Tessaron",
         "Tessaron"},
        {"stream information alone",
         {{"genericFetchStreamInfoUrl", "https://g/info"}},
         "regular",
         noAgent,
         "none",
         "none",
         "Generic",
         "none"},
        {"SIP messages", {{"allowMessage", "1"}}, "regular", noAgent, "Simple", "Simple", "none", "none"},
        {"SIP messages off", {{"allowMessage", "0"}}, "regular", noAgent, "none", "none", "none", "none"},
        {"messages allowed to an XMPP agent", {{"allowMessage", "1"}}, "xmpp", noAgent, "none", "none", "none", "none"},
        {"a Betamax host with SIP messages",
         {{"host", "sip.example-betamax"}, {"allowMessage", "1"}},
         "regular",
         noAgent,
         "Betamax",
         "Simple",
         "none",
         "none"},
        {"a Betamax host in capitals with a port",
         {{"host", "SIP.Example-Betamax:5060"}},
         "regular",
         noAgent,
         "Betamax",
         "none",
         "none",
         "none"},
        // Only the family's own hosts get its SMS transport, which sends the account's credentials to its platform.
        {"a host that merely ends with Betamax's domain",
         {{"host", "notexample-betamax"}, {"allowMessage", "1"}},
         "regular",
         noAgent,
         "Simple",
         "Simple",
         "none",
         "none"},
        {"a host ending with Pennytel's domain",
         {{"host", "sms.example-pennytel"}},
         "regular",
         noAgent,
         "Pennytel",
         "none",
         "none",
         "none"},
        {"Sipme's domain itself",
         {{"host", "Example-Sipme"}, {"allowMessage", "1"}},
         "regular",
         noAgent,
         "Sipme",
         "Simple",
         "none",
         "none"},
        {"a host under Sipme's domain",
         {{"host", "x.example-sipme"}, {"allowMessage", "1"}},
         "regular",
         noAgent,
         "Simple",
         "Simple",
         "none",
         "none"},
        {"active messaging",
         {{"tessaronMessagingUrl", "https://t"}},
         "regular",
         State::Active,
         "Tessaron",
         "Tessaron",
         "Tessaron",
         "Tessaron"},
        {"inactive messaging",
         {{"tessaronMessagingUrl", "https://t"}, {"allowMessage", "1"}, {"genericFetchStreamInfoUrl", "https://g"}},
         "regular",
         State::Inactive,
         "none",
         "none",
         "none",
         "none"},
        {"disabled messaging",
         {{"genericSmsSendUrl", "https://g/send"}},
         "regular",
         State::Disabled,
         "none",
         "none",
         "none",
         "none"},
    };
    // Each row gets an account id of its own, a0, a1 and so on, so no row can see the settings of
    // the one before.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Registrator::Account account = engine.account("a" + std::to_string(index++), c.settings);
        // The choice below receives a plain pointer to this object, so the owner is declared
        // outside the if and lives until the row's last check.
        std::unique_ptr<Softphone::Messaging::ActivationAgentContextFree> activation;
        if (c.activation != noAgent)
            activation = std::make_unique<Softphone::Messaging::ActivationAgentContextFree>(
                engine.sip.communicator, Request(), "a1", State(c.activation));
        const TransportChoice choice{account, c.agentType, activation.get(), engine.context.history};

        EXPECT_EQ(nameOf(full.outgoingKind(choice)), c.outgoing);
        EXPECT_EQ(nameOf(full.incomingKind(choice)), c.incoming);
        EXPECT_EQ(nameOf(full.groupManagementKind(choice)), c.group);
        // In the SIP messages row, for example, the full selection answers "Simple" and this one
        // "none".
        EXPECT_EQ(nameOf(bare.outgoingKind(choice)), c.bareOutgoing) << "a kind without its maker is none";

        // What is made is of the kind chosen.
        const qor::auto_ptr<Incoming::Base> in = full.createIncoming(choice, agent());
        // A null result stands for no transport and maps to "none", so the empty rows go through
        // the same comparison as the others.
        EXPECT_EQ(nameOf(in ? in->kind() : nullptr), c.incoming);
        const qor::auto_ptr<Outgoing::Base> out = full.createOutgoing(choice, agent());
        EXPECT_EQ(nameOf(out ? out->kind() : nullptr), c.outgoing);
        const qor::auto_ptr<Groups::Interface> groups = full.createGroupManagement(choice, agent());
        EXPECT_EQ(nameOf(groups ? groups->kind() : nullptr), c.group);
        // Creation has to hold to the same rule as the choice of the kind: without a maker there
        // is no object, not a substitute of another kind.
        const qor::auto_ptr<Outgoing::Base> bareOut = bare.createOutgoing(choice, agent());
        EXPECT_EQ(nameOf(bareOut ? bareOut->kind() : nullptr), c.bareOutgoing);
    }
}

// The requests are compared as templates: the %...% placeholders are still unfilled, so an error
// in a path, a field name or the order of fields shows up directly.
TEST_F(Selection, TheServiceDescribesEveryRequestFromItsBaseUrl)
{
    // The settings are picked to clash with the service. Deletion and notifications are set to 0
    // to show that the service transport ignores that, while member addition and avatar upload
    // have URLs that must win over the service's paths.
    const Registrator::Account account =
        engine.account("a1", {{"tessaronMessagingUrl", "https://msg.example/api"},
                              {"genericAddMembersUrl", "https://groups.example/add"},
                              {"genericAddMembersPostData", "who=%members%"},
                              {"genericUploadGroupChatAvatarUrl", "https://groups.example/avatar"},
                              {"genericSmsMaxRecipientCount", "12"},
                              {"enableDispositionNotifications", "0"},
                              {"msgLocalDeleteSupported", "0"},
                              {"msgRemoteDeleteSupported", "0"}});
    // This prefix opens each body that the service describes itself. A body configured in the
    // account is taken as it is and does not get it.
    const std::string credentials = "username=%account[username]%&password=%account[password]%&host=%account[host]%";
    const std::string form = "application/x-www-form-urlencoded";

    OpenOutgoing out(engine.context.history, account);
    const Request send = out.sendRequest();
    // The base URL has no slash at its end; the slash before the path is added when the two are
    // joined.
    EXPECT_EQ(text(send.url), "https://msg.example/api/send_message");
    EXPECT_EQ(send.method, Softphone::WebService::Method::Post);
    EXPECT_EQ(text(send.contentType), form) << "whatever the message's own type";
    EXPECT_EQ(text(send.postData),
              credentials + "&stream_id=%stream_id%&to=%sms_to%&content_type=%content_type%"
                            "&disposition_notification=%disposition_notification%"
                            "&delete_after_sent=%delete_after_sent%&delete_after_displayed=%delete_after_displayed%"
                            "&body=%sms_body%");
    EXPECT_TRUE(out.isLocalDeleteSupported() && out.isRemoteDeleteSupported()) << "whatever the account says";
    EXPECT_TRUE(out.isMultipartyEnabled());
    // The recipient limit is read from the generic SMS setting, although the transport is the
    // service's.
    EXPECT_EQ(out.maxRecipientCount(), 12u);

    OpenIncoming in(engine.context.history, account);
    const Request fetch = in.fetchRequest();
    EXPECT_EQ(text(fetch.url), "https://msg.example/api/fetch_messages");
    EXPECT_EQ(text(fetch.postData),
              credentials + "&last_sent_msg_id=%last_known_sent_sms_id%&last_recv_msg_id=%last_known_sms_id%");
    // The account sets enableDispositionNotifications to 0, yet the service's incoming transport
    // reports them as enabled.
    EXPECT_TRUE(in.areDispositionNotificationsEnabled());

    // The configured member additions and avatar upload go to their own URLs, the rest to the service.
    OpenGroups groups(engine.context.history, account);
    // Creating and updating a group use multipart/form-data, the other requests the URL-encoded
    // form. The two URLs under groups.example show where a configured address replaces the
    // service's own.
    const struct
    {
        Request request;
        const char* url;
        const char* contentType;
    } cases[] = {
        {groups.createGroupRequest(), "https://msg.example/api/create_stream", "multipart/form-data"},
        {groups.updateGroupRequest(), "https://msg.example/api/update_stream", "multipart/form-data"},
        {groups.fetchStreamInfoRequest(), "https://msg.example/api/fetch_stream_info",
         "application/x-www-form-urlencoded"},
        {groups.addMembersRequest(), "https://groups.example/add", "application/x-www-form-urlencoded"},
        {groups.removeMembersRequest(), "https://msg.example/api/remove_members", "application/x-www-form-urlencoded"},
        {groups.updateMembersRequest(), "https://msg.example/api/update_members", "application/x-www-form-urlencoded"},
        {groups.uploadAvatarRequest(), "https://groups.example/avatar", "application/x-www-form-urlencoded"},
    };
    using Softphone::WebService::Method;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_TRUE(c.request.valid);
        EXPECT_EQ(text(c.request.url), c.url);
        EXPECT_EQ(text(c.request.contentType), c.contentType);
        // The configured upload names no body, so it is a GET.
        EXPECT_EQ(c.request.method,
                  text(c.request.url) == "https://groups.example/avatar" ? Method::Get : Method::Post);
    }
    EXPECT_EQ(text(groups.addMembersRequest().postData), "who=%members%") << "copied as configured";
    // Member removal has no setting of its own in this account, so the service's standard body is
    // used: credentials, stream id, then members.
    EXPECT_EQ(text(groups.removeMembersRequest().postData), credentials + "&stream_id=%stream_id%&members=%members%");
    EXPECT_TRUE(groups.isGroupCreationAvailable());

    // Without a base URL nothing is described, so a bare path is never sent.
    const Registrator::Account empty = engine.account("a2", {{"tessaronMessagingUrl", ""}});
    OpenOutgoing none(engine.context.history, empty);
    EXPECT_FALSE(none.sendRequest().valid);
    EXPECT_TRUE(none.sendRequest().url.empty());
    OpenGroups noGroups(engine.context.history, empty);
    // Group creation is offered just when there is a base URL to send the request to, so a caller
    // can ask before trying.
    EXPECT_FALSE(noGroups.isGroupCreationAvailable());
}

// One agent passes through four states of its account: a first URL, a second URL, SIP messages
// alone, and no settings. A changed URL updates the transports in place; a changed kind replaces
// them.
TEST_F(Selection, AnAgentKeepsItsServiceTransportsAcrossANewUrlAndDropsThemWhenItGoes)
{
    TransportSelection selection;
    Softphone::Messaging::addSimpleTransports(selection);
    // The context outlives this local selection and keeps a plain pointer to it, so the pointer is
    // cleared at the end of the test.
    engine.context.messaging->delegate = &selection;
    engine.storeAccount("a1", {{"tessaronMessagingUrl", "https://one.example"}});
    agents.updateAgent(qor::string("a1"));
    Registrator::AgentBase* agent = agents.findAgent("a1");
    ASSERT_NE(agent, nullptr);
    // The casts also check the type: a transport of another class gives null and stops the test at
    // the assertion that follows.
    auto* out = dynamic_cast<Outgoing::Tessaron*>(agent->getOutgoingMessagingTransport());
    auto* in = dynamic_cast<Incoming::Tessaron*>(agent->getIncomingMessagingTransport());
    auto* groups = dynamic_cast<Groups::Tessaron*>(agent->getGroupManagementTransport());
    ASSERT_TRUE(out && in && groups);
    EXPECT_TRUE(agent->isMessagingConfigured());

    engine.storeAccount("a1", {{"tessaronMessagingUrl", "https://two.example"}});
    agents.updateAgent(qor::string("a1"));
    // The agent must be the same object as well; otherwise the pointers taken from it before the
    // update would say nothing about whether its transports were kept.
    ASSERT_EQ(agents.findAgent("a1"), agent);
    EXPECT_EQ(agent->getOutgoingMessagingTransport(), out) << "the same object";
    EXPECT_EQ(agent->getIncomingMessagingTransport(), in);
    EXPECT_EQ(agent->getGroupManagementTransport(), groups);
    // The new URL is read through the old pointers, which shows that the kept objects took over
    // the changed account and do not go on using the first address.
    EXPECT_EQ(text(out->messagingUrl()), "https://two.example");
    EXPECT_EQ(text(in->messagingUrl()), "https://two.example");
    EXPECT_EQ(text(groups->messagingUrl()), "https://two.example");

    // The URL gone, SIP messages on: the agent's own SIP MESSAGE transports take over.
    engine.storeAccount("a1", {{"allowMessage", "1"}});
    agents.updateAgent(qor::string("a1"));
    ASSERT_EQ(agents.findAgent("a1"), agent);
    // The transports are fetched anew here. The earlier pointers are not used again, since the
    // agent has replaced the objects they pointed to.
    Outgoing::Base* replaced = agent->getOutgoingMessagingTransport();
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->kind(), Kinds::simple);
    ASSERT_NE(agent->getIncomingMessagingTransport(), nullptr);
    EXPECT_EQ(agent->getIncomingMessagingTransport()->kind(), Kinds::simple);
    // SIP messages offer no group management, so that transport goes without a successor.
    EXPECT_EQ(agent->getGroupManagementTransport(), nullptr);

    // With no settings left the agent itself remains, but without an outgoing transport, and it
    // reports messaging as not configured.
    engine.storeAccount("a1", {});
    agents.updateAgent(qor::string("a1"));
    EXPECT_EQ(agent->getOutgoingMessagingTransport(), nullptr);
    EXPECT_FALSE(agent->isMessagingConfigured());
    engine.context.messaging->delegate = nullptr;
}
} // namespace

// The real gateway makers are used here, and the transport is reached through an agent, so the
// path from the stored host to the finished object is covered.
TEST_F(Selection, TheGatewayMakersGiveEachOperatorsAccountItsGatewayTransport)
{
    TransportSelection selection;
    Softphone::Messaging::addGatewayTransports(selection);
    engine.context.messaging->delegate = &selection;
    struct Case
    {
        const char* host;
        Softphone::Messaging::TransportKind kind;
    };
    // The hosts keep to the matching rules: the first two are subdomains of their operator's
    // domain, the third is the domain itself.
    for (const Case& c : {Case{"sip.example-betamax", Outgoing::Betamax::kindToken},
                          Case{"sms.example-pennytel", Outgoing::Pennytel::kindToken},
                          Case{"example-sipme", Outgoing::Sipme::kindToken}}) {
        SCOPED_TRACE(c.host);
        // The same account is stored again with another host on each turn, so the second and third
        // turns also show one gateway transport giving way to another.
        engine.storeAccount("a1", {{"host", c.host}, {"username", "u1"}});
        agents.updateAgent(qor::string("a1"));
        Registrator::AgentBase* agent = agents.findAgent("a1");
        ASSERT_NE(agent, nullptr);
        Outgoing::Base* made = agent->getOutgoingMessagingTransport();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind(), c.kind);
        // A gateway transport takes one recipient at a time.
        EXPECT_EQ(made->maxRecipientCount(), 1u);
        EXPECT_EQ(agent->getIncomingMessagingTransport(), nullptr) << "the gateways only send";
    }
    // The account is emptied while the selection is still in place, so the last gateway transport
    // is dropped before the delegate is cleared and the local selection ends.
    engine.storeAccount("a1", {});
    agents.updateAgent(qor::string("a1"));
    engine.context.messaging->delegate = nullptr;
}
