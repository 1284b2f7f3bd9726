// Call events into a SIP account agent's makeCall: the first byte picks the account (plain, tel for numbers, or
// one that must register first) and the dial action, smart and rewritten targets; then come the dialled text
// and custom headers as "name:value" lines. Nothing the agent sends holds a line break or NUL in its request line
// or a header, and post-dial digits always start at their separator.
#include "Registrator_TestSipAgent.h"
#include "qor_fuzz_support.h"

#include "Call/Call_Base.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

constexpr int agentCount = 3;

struct Bench
{
    Bench()
    {
        for (int i = 0; i < agentCount; ++i)
            remake(i);
        harness.connect();
    }
    void remake(int i)
    {
        static const Values accounts[agentCount] = {
            {}, {{"uriSchemeForNumbers", "tel"}}, {{"requiresRegistrationForOutgoingCalls", "1"}}};
        agents[i].reset();
        agents[i] = harness.make(accounts[i], {}, "a" + std::to_string(i));
    }

    SipAgentHarness harness;
    std::unique_ptr<ScriptedSipAgent> agents[agentCount];
};

bool isClean(qor::array_const_ref<char> text) noexcept
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

bool isCleanTree(const qor::xml::tree& tree)
{
    if (!isClean(tree.text))
        return false;
    for (const auto& attribute : tree.attributes)
        if (!isClean(attribute.value))
            return false;
    for (const qor::xml::tree& child : tree.children)
        if (!isCleanTree(child))
            return false;
    return true;
}

void setText(Softphone::EventHistory::AttributeMap& attributes, const char* key, qor::array_const_ref<char> value)
{
    attributes[qor::array_const_ref<char>(key)] = Softphone::EventHistory::Attribute{0, qor::string(value)};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048)
        return 0;
    // Made once and kept to the end: an engine per input would cost more than the calls.
    static Bench* bench = new Bench;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    const int which = choice % agentCount;
    ScriptedSipAgent& agent = *bench->agents[which];

    AgentBase::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    event->accountId = agent.getId();
    if (choice & 0x04)
        setText(event->attributes, "dialAction", "forceOffnet");
    if (choice & 0x08)
        setText(event->attributes, "dialActionRewrittenTransportUri", in.take_until('\n', 256));
    // The smart URI comes first in the input; it is set once the party it belongs to is there.
    const qor::array_const_ref<char> smartUri = choice & 0x10 ? in.take_until('\n', 256) : qor::array_const_ref<char>();
    event->addRemoteUser(Softphone::EventHistory::test::userAt(qor::string(in.take_until('\n', 256))));
    if (choice & 0x10)
        setText(event->remoteUsers[0].attributes, "smartUri", smartUri);
    while (!in.empty()) {
        const qor::array_const_ref<char> name = in.take_until(':', 64);
        const qor::array_const_ref<char> value = in.take_until('\n', 256);
        if (!name.empty())
            event->properties["customHeaders"].as_dict()[name] = value;
    }

    Engine& engine = bench->harness.engine;
    engine.sip.transport->sent.clear();
    qor::auto_ptr<Call::Base> call = agent.makeCall(event, {});
    engine.run();
    for (const auto& sent : engine.sip.transport->sent) {
        for (const auto& attribute : sent.tree->attributes)
            if (!isClean(attribute.value))
                qor_fuzz::fail("the request line holds a line break or NUL", __FILE__, __LINE__);
        if (!isCleanTree(sent.tree->children.get("Headers")))
            qor_fuzz::fail("a header holds a line break or NUL", __FILE__, __LINE__);
    }
    if (call) {
        const qor::string& digits = call->postDialDigits();
        if (!digits.empty() && digits[0] != ',' && digits[0] != ';')
            qor_fuzz::fail("post-dial digits start at their separator", __FILE__, __LINE__);
    }
    call.reset();
    // Let the transactions of the calls end, so that nothing piles up across inputs.
    engine.advance(std::chrono::seconds(40));
    engine.run();
    engine.sip.transport->sent.clear();
    if (agent.delayedCallCount() > 64)
        bench->remake(which);
    return 0;
}
