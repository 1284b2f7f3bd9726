#include "Sip_TestAgent.h"
#include "Sip_TestSeededGenerator.h"

#include "core/qor_exception.h"
#include "core/qor_thread_local_registry.h"
#include "crypto/qor_random_uniform.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Sip::Settings;
using Sip::Shared;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::SeededThreadGenerator;
using Sip::Test::text_of;

std::vector<std::string> childNames(const qor::xml::tree& element)
{
    std::vector<std::string> out;
    for (const qor::xml::tree& child : element.children)
        out.push_back(text_of(child.name));
    return out;
}

bool onlyFrom(const std::string& text, const char* alphabet)
{
    return text.find_first_not_of(alphabet) == std::string::npos;
}

TEST(SipShared, TraceRingKeepsTheLast128Names)
{
    Sip::TraceRing ring;
    static const char* const names[] = {"first", "second"};
    for (int i = 0; i < 130; ++i)
        ring.enter(names[i % 2]);
    EXPECT_EQ(ring.begin(), 2);
    EXPECT_EQ(ring.end(), 130);
    EXPECT_EQ(ring.size(), 128);
    EXPECT_STREQ(ring.entry(127), "second");
    for (int i = 130; i < 256; ++i)
        ring.enter(names[i % 2]);
    EXPECT_EQ(ring.begin(), 0);
    EXPECT_EQ(ring.end(), 128);

    Agent agent;
    agent->settings();
    EXPECT_STREQ(agent->traceRing().entry(agent->traceRing().size() - 1), "Sip::Shared::settings");
    EXPECT_STREQ(agent->traceRing().entry(0), "Sip::Shared::constructorBody");
}

TEST(SipShared, IdentifierForms)
{
    Agent plain;
    const std::string callId = text_of(plain->newCallId());
    EXPECT_EQ(callId.size(), 40u);
    EXPECT_TRUE(onlyFrom(callId, "0123456789ABCDEF")) << callId;
    const std::string tag = text_of(plain->newTag());
    EXPECT_EQ(tag.size(), 32u);
    EXPECT_TRUE(onlyFrom(tag, "0123456789ABCDEF")) << tag;
    const std::string rinstance = text_of(plain->newRinstance());
    EXPECT_EQ(rinstance.size(), 8u);
    EXPECT_TRUE(onlyFrom(rinstance, "0123456789ABCDEF")) << rinstance;

    qor::auto_ptr<Settings> settings = aliceSettings();
    ASSERT_TRUE(settings->optional.capabilities.parse_value("sip.instance", "<urn:uuid:1>"));
    Agent instance(std::move(settings));
    for (int i = 0; i < 20; ++i) {
        const std::string value = text_of(instance->newRinstance());
        ASSERT_TRUE(onlyFrom(value, "0123456789")) << value;
        const long long number = std::stoll(value);
        EXPECT_GE(number, 1);
        EXPECT_LE(number, 2147483647);
        EXPECT_TRUE(instance->isValidRinstance(qor::array_const_ref<char>(value.data(), int32_t(value.size()))));
    }
}

TEST(SipShared, IdentifiersDoNotFollowTheThreadGenerator)
{
    // Two agents whose thread generators run the same sequence, made within the same second: identifiers
    // drawn from that generator would repeat, and whoever saw one agent's would know the other's.
    const auto identifiers = [] {
        SeededThreadGenerator seeded(12345);
        Agent agent;
        return text_of(agent->newCallId()) + text_of(agent->newTag()) + text_of(agent->newRinstance());
    };
    const std::string first = identifiers();
    const std::string second = identifiers();
    EXPECT_NE(first, second);
}

TEST(SipShared, RouteSchemesAreCompletedFromTheTransport)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.1:5061"), "TLS", 257);
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.2"), "udp", 256);
    settings->routeSet.add(qor::stable_string::intern("Route"));
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.3"), "tls", 256);
    settings->routeSet[3]["Uri"].attributes["scheme"] = qor::array_const_ref<char>("sip");
    qor::xml::trees redundant;
    Sip::RouteSet::append(redundant, Sip::Test::addressOf("192.0.2.9"), "tls", 256);
    settings->optional.cisco.redundantRouteSets.push_back(redundant);
    Agent agent(std::move(settings));

    const qor::xml::trees& routes = agent->settings().routeSet;
    const char* expected[] = {"sips", "sip", "sip", "sip"};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Sip::Test::attribute_of(routes[i].children.get("Uri"), "scheme"), expected[i]) << i;
    EXPECT_EQ(Sip::Test::attribute_of(agent->settings().optional.cisco.redundantRouteSets[0][0].children.get("Uri"),
                                      "scheme"),
              "sips");
    EXPECT_TRUE(agent->currentRouteSet() == routes);
}

TEST(SipShared, AllowListFollowsTheMessageSetting)
{
    for (const bool allowMessage : {false, true}) {
        qor::auto_ptr<Settings> settings = aliceSettings();
        settings->optional.allowMessage = allowMessage;
        Agent agent(std::move(settings));
        qor::xml::tree request(qor::stable_string::intern("Request"));
        agent->addAllowList(request);
        agent->addAllowList(request);
        const qor::xml::tree& headers = request.children.get("Headers");
        EXPECT_EQ(headers.children.size(), 2);
        std::vector<std::string> expected = {"ACK", "BYE", "CANCEL", "INFO", "INVITE", "NOTIFY", "OPTIONS", "REFER"};
        if (allowMessage)
            expected.insert(expected.begin() + 5, "MESSAGE");
        EXPECT_EQ(childNames(headers.children[0]), expected);
    }
}

TEST(SipShared, SupportedListByMethodAndSettings)
{
    struct Row
    {
        const char* method;
        bool featureHold;
        bool instance;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"REGISTER", true, false, {"replaces", "path", "X-cisco-callinfo"}},
        {"REGISTER", false, false, {"replaces", "path"}},
        {"SUBSCRIBE", true, false, {"replaces", "path", "eventlist"}},
        {"INVITE", false, true, {"replaces", "path", "gruu", "outbound"}},
        {"SUBSCRIBE", false, true, {"replaces", "path", "eventlist", "gruu", "outbound"}},
    };
    for (const Row& row : rows) {
        qor::auto_ptr<Settings> settings = aliceSettings();
        settings->optional.cisco.enableFeatureHold = row.featureHold;
        if (row.instance) {
            ASSERT_TRUE(settings->optional.capabilities.parse_value("SIP.Instance", "<urn:uuid:1>"));
        }
        Agent agent(std::move(settings));
        qor::xml::tree request(qor::stable_string::intern("Request"));
        request.attributes["method"] = qor::array_const_ref<char>(row.method);
        agent->addSupportedList(request);
        EXPECT_EQ(childNames(request.children.get("Headers").children.get("Supported-List")), row.expected)
            << row.method;
    }
}

TEST(SipShared, ImsAccountThatTakesMessagesAdvertisesSmsOverIp)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->optional.interopVariant = Settings::InteropVariant::IpMultimediaSubsystem;
    settings->optional.allowMessage = true;
    Agent ims(std::move(settings));
    ASSERT_NE(ims->settings().optional.capabilities.find("g.3gpp.smsip"), nullptr);
    EXPECT_TRUE(ims->settings().optional.capabilities.admits_boolean("g.3gpp.smsip", true));

    Agent standard;
    EXPECT_EQ(standard->settings().optional.capabilities.find("g.3gpp.smsip"), nullptr);
}

// A transport whose dispatcher cannot be had: the agent's construction fails half-way.
class BrokenTransport final : public Shared::Transport
{
public:
    qor::shared_ptr<qor::message::dispatcher> dispatcher() const override { throw std::runtime_error("no dispatcher"); }
    void do_send(qor::auto_ptr<qor::xml::tree>) override {}
};

TEST(SipShared, AFailedConstructionLeavesNothingBehind)
{
    qor::test::manual_clock clock;
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor_test::sip::naptr_communicator communicator(dispatcher);
    Sip::Global global;
    // The settings handed over, the random generator reference and the members made so far are freed;
    // the leak checker of the sanitizer build sees anything that stays.
    EXPECT_THROW(Shared(communicator, &global, qor::make_shared<BrokenTransport>(), aliceSettings(), "Test"),
                 std::runtime_error);
    using qor::random::uniform::generator;
    qor::thread::local_registry* registry = qor::thread::local_registry::current();
    if (registry) {
        EXPECT_EQ(qor::thread::local_registry::find(registry, generator::name()), nullptr);
    }
}

TEST(SipShared, ExpiryToTimerFitsASigned32BitTimer)
{
    EXPECT_EQ(Shared::expiresToMilliseconds(0), 0);
    EXPECT_EQ(Shared::expiresToMilliseconds(3600), 3600000);
    EXPECT_EQ(Shared::expiresToMilliseconds(2147483), 2147483000);
    EXPECT_EQ(Shared::expiresToMilliseconds(4294967295u), 2147483000);
}

TEST(SipShared, ListenersHearTransportEventsNewestFirstAndOnlyTheirOwn)
{
    Agent agent;
    std::vector<std::string> heard;
    Shared::Listener older(*agent);
    Shared::Listener silent(*agent);
    auto newer = std::make_unique<Shared::Listener>(*agent);
    Shared::Listener newest(*agent);
    older.onTransportError = [&](qor::shared_ptr<const qor::error_stack>) { heard.push_back("older"); };
    newer->onTransportError = [&](qor::shared_ptr<const qor::error_stack>) { heard.push_back("newer"); };
    int32_t entries = -1;
    newest.onTransportError = [&](qor::shared_ptr<const qor::error_stack> errors) {
        heard.push_back("newest");
        entries = errors->entries.size();
    };
    qor::auto_ptr<Shared::Transport::error_info> info(new Shared::Transport::error_info);
    info->errors.push_back(qor::error_stack::entry{});
    agent.deliverError(std::move(info));
    agent.run();
    EXPECT_EQ(heard, (std::vector<std::string>{"newest", "newer", "older"}));
    EXPECT_EQ(entries, 1);

    // The layer's report runs and the agent posts to each listener; one of them goes before its turn.
    heard.clear();
    agent.deliverError(qor::auto_ptr<Shared::Transport::error_info>(new Shared::Transport::error_info));
    ASSERT_TRUE(agent.runOne());
    EXPECT_TRUE(heard.empty());
    newer.reset();
    agent.run();
    EXPECT_EQ(heard, (std::vector<std::string>{"newest", "older"}));
}
} // namespace
