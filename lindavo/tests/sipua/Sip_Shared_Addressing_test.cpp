#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::RouteSet;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::addressOf;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::channelReport;
using Sip::Test::text_of;

qor::auto_ptr<Settings> routedSettings(const char* transport)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    RouteSet::append(settings->routeSet, addressOf("192.0.2.10:5060"), transport, 257);
    return settings;
}

qor::xml::tree contactWith(const char* user, const char* gruu)
{
    qor::xml::tree contact(qor::stable_string::intern("Contact"));
    qor::xml::tree& uri = contact["Uri"];
    uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
    uri.attributes["user"] = qor::array_const_ref<char>(user);
    uri.attributes["host"] = qor::array_const_ref<char>("198.51.100.1");
    qor::xml::tree& params = contact["Params"];
    params.attributes["expires"] = qor::array_const_ref<char>("3600");
    if (gruu)
        params.attributes["pub-gruu"] = qor::array_const_ref<char>(gruu);
    return contact;
}

TEST(SipAddressing, CurrentContactFromTheRegistrar)
{
    for (const bool useResponseContact : {false, true}) {
        SCOPED_TRACE(useResponseContact);
        qor::auto_ptr<Settings> settings = aliceSettings();
        settings->optional.useRegisterResponseContact = useResponseContact;
        Agent agent(std::move(settings));

        agent->setCurrentContact(contactWith("alice", "\"sip:alice@example.com;gr=urn:uuid:1\""));
        EXPECT_EQ(attribute_of(agent->currentContact().children.get("Uri"), "host"), "example.com");
        EXPECT_EQ(text_of(agent->currentContact().name), "Contact");

        agent->resetCurrentContact();
        agent->setCurrentContact(contactWith("alice", nullptr));
        if (useResponseContact) {
            EXPECT_EQ(attribute_of(agent->currentContact().children.get("Uri"), "host"), "198.51.100.1");
            EXPECT_EQ(agent->currentContact().children.find_next("Params", -1), -1);
        } else {
            EXPECT_TRUE(agent->currentContact().name.empty());
        }
        // A GRUU that does not parse is ignored.
        agent->resetCurrentContact();
        agent->setCurrentContact(contactWith("alice", "\"not a <uri\""));
        EXPECT_EQ(agent->currentContact().name.empty(), !useResponseContact);
    }
}

TEST(SipAddressing, SchemeAndEncryptionFromTheFirstRoute)
{
    struct Row
    {
        const char* transport;
        const char* scheme;
        bool encrypted;
    };
    const Row rows[] = {{"udp", "sip", false}, {"tls", "sips", true}, {"tls+sip:", "sip", true}};
    for (const Row& row : rows) {
        Agent agent(routedSettings(row.transport));
        EXPECT_EQ(text_of(agent->sipScheme()), row.scheme) << row.transport;
        EXPECT_EQ(agent->usesEncryptedChannel(), row.encrypted) << row.transport;
    }
    // A transport name in capitals asks for sips but is no TLS channel.
    Agent upper;
    qor::xml::trees routes;
    RouteSet::append(routes, addressOf("192.0.2.10"), "udp", 256);
    routes[0]["Uri"].attributes["transport"] = qor::array_const_ref<char>("TLS");
    upper->setCurrentRouteSet(routes);
    EXPECT_EQ(text_of(upper->sipScheme()), "sips");
    EXPECT_FALSE(upper->usesEncryptedChannel());
    Agent none;
    EXPECT_EQ(text_of(none->sipScheme()), "sip");
}

TEST(SipAddressing, NextHopFromAUri)
{
    struct Row
    {
        const char* scheme;
        const char* host;
        const char* port;
        const char* transport;
        const char* wantHost;
        const char* wantPort;
        const char* wantTransport;
    };
    const Row rows[] = {
        {"sips", "192.0.2.20", "5061", "tcp", "192.0.2.20", "5061", "tls"},
        {"sip", "192.0.2.20", nullptr, "TLS", "192.0.2.20", "", "tls+sip:"},
        {"sip", "192.0.2.1", "5070", nullptr, "192.0.2.1", "5070", "udp"},
        {nullptr, nullptr, "5080", "tcp", "192.0.2.1", "5080", "tcp"},
    };
    for (const Row& row : rows) {
        Agent agent;
        qor::xml::tree message(qor::stable_string::intern("Request"));
        message.attributes["host-name"] = qor::array_const_ref<char>("old.example.com");
        message.attributes["host"] = qor::array_const_ref<char>("192.0.2.1");
        message.attributes["port"] = qor::array_const_ref<char>("5060");
        message.attributes["transport"] = qor::array_const_ref<char>("udp");
        qor::xml::tree uri(qor::stable_string::intern("Uri"));
        if (row.scheme)
            uri.attributes["scheme"] = qor::array_const_ref<char>(row.scheme);
        if (row.host)
            uri.attributes["host"] = qor::array_const_ref<char>(row.host);
        if (row.port)
            uri.attributes["port"] = qor::array_const_ref<char>(row.port);
        if (row.transport)
            uri["Params"].attributes["transport"] = qor::array_const_ref<char>(row.transport);
        agent->updateHostPortTransport(message, uri);
        EXPECT_EQ(attribute_of(message, "host"), row.wantHost);
        EXPECT_EQ(attribute_of(message, "port"), row.wantPort);
        EXPECT_EQ(attribute_of(message, "transport"), row.wantTransport);
        const bool moved = row.host && std::string(row.host) != "192.0.2.1";
        EXPECT_EQ(message.attributes.find_index("host-name") < message.attributes.size(), !moved);
    }
}

// Global contact discovered as 203.0.113.5:40000 from the transport's mapped address.
void discover(Agent& agent)
{
    agent->networkParametersChanged();
    EXPECT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Discovering);
    agent.deliverChannelAddresses(
        channelReport("192.0.2.10", "5060", "udp", "10.0.0.2:5060", "203.0.113.5:40000", "192.0.2.10:5060"));
    agent.run();
    ASSERT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Discovered);
    EXPECT_EQ(text_of(agent->globalContact().host), "203.0.113.5");
    EXPECT_EQ(text_of(agent->globalContact().port), "40000");
}

TEST(SipAddressing, ContactAndViaCompletedFromTheGlobalContact)
{
    qor::auto_ptr<Settings> settings = routedSettings("udp");
    settings->optional.useGlobalContact = true;
    settings->optional.useContactHostPortInVia = true;
    Agent agent(std::move(settings));
    qor::xml::tree early(qor::stable_string::intern("Request"));
    early["Headers"]["Contact-List"]["Contact"]["Uri"];
    agent->updateContactHeader(early);
    EXPECT_TRUE(
        early.children.get("Headers").children.get("Contact-List").children[0].children.get("Uri").attributes.empty());

    discover(agent);
    qor::xml::tree request(qor::stable_string::intern("Request"));
    request["Headers"]["Via-List"]["Via"];
    qor::xml::tree& uri = request["Headers"]["Contact-List"]["Contact"]["Uri"];
    uri.attributes["host"] = qor::array_const_ref<char>("own.example.com");
    agent->updateContactHeader(request);
    const qor::xml::tree& via = request.children.get("Headers").children.get("Via-List").children[0];
    EXPECT_EQ(attribute_of(via, "host"), "203.0.113.5");
    EXPECT_EQ(attribute_of(via, "port"), "40000");
    EXPECT_EQ(attribute_of(uri, "host"), "own.example.com");
    EXPECT_EQ(attribute_of(uri, "port"), "40000");
    EXPECT_EQ(attribute_of(uri, "user"), "alice");

    qor::xml::tree redirect(qor::stable_string::intern("Response"));
    redirect.attributes["code"] = qor::array_const_ref<char>("302");
    redirect["Headers"]["Contact-List"]["Contact"]["Uri"];
    const qor::xml::tree before = redirect;
    agent->updateContactHeader(redirect);
    EXPECT_TRUE(redirect == before);
}

TEST(SipAddressing, RouteSetChangesResetDiscoveryOnlyWhenTheyDiffer)
{
    qor::auto_ptr<Settings> settings = routedSettings("udp");
    settings->optional.useGlobalContact = true;
    Agent agent(std::move(settings));
    discover(agent);
    const qor::xml::trees same = agent->currentRouteSet();
    agent->setCurrentRouteSet(same);
    EXPECT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Discovered);
    qor::xml::trees other;
    RouteSet::append(other, addressOf("192.0.2.11:5060"), "udp", 257);
    agent->setCurrentRouteSet(other);
    EXPECT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Off);
    EXPECT_TRUE(agent->globalContact().host.empty());
    EXPECT_EQ(text_of(RouteSet::host(agent->currentRouteSet(), 0)), "192.0.2.11");
}

TEST(SipAddressing, ChannelAddressReportsReachListenersOnceAndOnlyForTheOwnRoute)
{
    Agent agent(routedSettings("udp"));
    int changes = 0;
    Shared::Listener listener(*agent);
    listener.onChannelAddressesChanged = [&] { ++changes; };
    Shared::Listener deaf(*agent);

    agent.deliverChannelAddresses(
        channelReport("192.0.2.99", "5060", "udp", "10.0.0.2:5060", "203.0.113.5:40000", "192.0.2.99:5060"));
    agent.deliverChannelAddresses(
        channelReport("192.0.2.10", "5060", "tcp", "10.0.0.2:5060", "203.0.113.5:40000", "192.0.2.10:5060"));
    agent.run();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(agent->channelAddressesNow().local.unspecified());

    for (int i = 0; i < 2; ++i)
        agent.deliverChannelAddresses(
            channelReport("192.0.2.10", "5060", "udp", "10.0.0.2:5060", "203.0.113.5:40000", "192.0.2.10:5060"));
    agent.run();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(agent->channelAddressesNow().public_address, addressOf("203.0.113.5:40000"));
    // Without global contact the mapped address is only kept.
    EXPECT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Off);
}

TEST(SipAddressing, ChannelAddressesComeOnceAtTheLatestAfterThirtySeconds)
{
    {
        Agent agent(routedSettings("udp"));
        std::vector<Shared::ChannelAddresses> delivered;
        qor::auto_ptr<qor::handle> handle =
            agent->channelAddresses([&](Shared::ChannelAddresses addresses) { delivered.push_back(addresses); });
        ASSERT_TRUE(handle);
        agent.advance(std::chrono::milliseconds(29999));
        EXPECT_TRUE(delivered.empty());
        agent.advance(std::chrono::milliseconds(1));
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_TRUE(delivered[0].local.unspecified());
        agent.deliverChannelAddresses(
            channelReport("192.0.2.10", "5060", "udp", "10.0.0.2:5060", "203.0.113.5:40000", "192.0.2.10:5060"));
        agent.advance(std::chrono::milliseconds(60000));
        EXPECT_EQ(delivered.size(), 1u);
    }
    {
        Agent agent(routedSettings("udp"));
        std::vector<Shared::ChannelAddresses> delivered;
        qor::auto_ptr<qor::handle> handle =
            agent->channelAddresses([&](Shared::ChannelAddresses addresses) { delivered.push_back(addresses); });
        agent.deliverChannelAddresses(
            channelReport("192.0.2.10", "5060", "udp", "10.0.0.2:5060", "203.0.113.5:40000", "192.0.2.10:5060"));
        agent.advance(std::chrono::milliseconds(60000));
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].local, addressOf("10.0.0.2:5060"));

        // Known addresses are delivered at once; a handle dropped before its message runs hears nothing.
        std::vector<Shared::ChannelAddresses> late;
        qor::auto_ptr<qor::handle> second =
            agent->channelAddresses([&](Shared::ChannelAddresses addresses) { late.push_back(addresses); });
        second.reset();
        agent.run();
        EXPECT_TRUE(late.empty());
    }
}

TEST(SipAddressing, TransportErrorForgetsContactAndGlobalContact)
{
    qor::auto_ptr<Settings> settings = routedSettings("udp");
    settings->optional.useGlobalContact = true;
    settings->optional.useRegisterResponseContact = true;
    Agent agent(std::move(settings));
    discover(agent);
    agent->setCurrentContact(contactWith("alice", nullptr));
    agent.deliverError(qor::auto_ptr<Shared::Transport::error_info>(new Shared::Transport::error_info));
    agent.run();
    EXPECT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Off);
    EXPECT_TRUE(agent->currentContact().name.empty());
}

TEST(SipAddressing, NetworkChangeEmptiesAddressesAndTellsTransportAndListeners)
{
    Agent agent(routedSettings("udp"));
    agent.deliverChannelAddresses(
        channelReport("192.0.2.10", "5060", "udp", "10.0.0.2:5060", "203.0.113.5:40000", "192.0.2.10:5060"));
    agent.run();
    std::vector<std::string> told;
    Shared::Listener first(*agent);
    Shared::Listener second(*agent);
    first.onNetworkParametersChanged = [&] { told.push_back("first"); };
    second.onNetworkParametersChanged = [&] { told.push_back("second"); };
    agent->networkParametersChanged();
    EXPECT_EQ(told, (std::vector<std::string>{"second", "first"}));
    EXPECT_TRUE(agent->channelAddressesNow().local.unspecified());
    EXPECT_EQ(agent.transport->network_changes, 1);
    // Without global contact no discovery starts.
    EXPECT_EQ(agent->globalContact().state, Shared::GlobalContact::State::Off);
}

TEST(SipAddressing, RegisteredFlagAndServiceCapabilities)
{
    Agent agent;
    int notified = 0;
    const auto arm = [&] {
        agent->serviceCapabilitiesNotifier().set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++notified; })));
    };
    arm();
    agent->setServiceCapabilities(0);
    agent.run();
    EXPECT_EQ(notified, 0);
    agent->setServiceCapabilities(1);
    agent.run();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(agent->serviceCapabilities(), 1);
    agent->setRegistered(true);
    EXPECT_TRUE(agent->isRegistered());
}

TEST(SipAddressing, RinstanceValidity)
{
    struct Row
    {
        const char* rinstance;
        bool plain;
        bool withInstance;
    };
    const Row rows[] = {{"", false, false},        {"0", true, false},         {"abc", true, false},
                        {"1", true, true},         {"2147483647", true, true}, {"2147483648", true, false},
                        {"1A2B3C4D", true, false}, {"-5", true, false}};
    Agent plain;
    qor::auto_ptr<Settings> settings = aliceSettings();
    ASSERT_TRUE(settings->optional.capabilities.parse_value("sip.instance", "<urn:uuid:1>"));
    Agent instance(std::move(settings));
    for (const Row& row : rows) {
        EXPECT_EQ(plain->isValidRinstance(row.rinstance), row.plain) << row.rinstance;
        EXPECT_EQ(instance->isValidRinstance(row.rinstance), row.withInstance) << row.rinstance;
    }
}
} // namespace
