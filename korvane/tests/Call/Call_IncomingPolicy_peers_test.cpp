// The call handler's policies over real calls: alice's account registered at kamailio through her agent, baresip
// calling her there or called from a prepared event.
#include "Call_TestPeers.h"

#include "Call/Call_GroupIds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Call::test::text;
namespace State = Call::State;

// Alice's handler over her engine, deciding bob's calls.
struct IncomingPolicyPeers : Call::test::AliceWithHandler
{
    std::vector<bool> decide(const Call::CallEventPointer& event)
    {
        std::vector<bool> decisions;
        handler->onIncomingCall(event, CallHandler::Completion([&](bool notify) { decisions.push_back(notify); }));
        return decisions;
    }
};

struct ForwardingPeers : IncomingPolicyPeers
{
    Registrator::test::Values aliceAccount() const override
    {
        return {{"forwardingEnabled", "1"}, {"forwardingNumber", "+4930999"}};
    }
};

// The account's forwarding redirects bob's call when it reaches alice's agent, and the policy does not present it.
TEST_F(ForwardingPeers, AForwardingAccountRedirectsBobsCall)
{
    baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port()));
    Call::Base* call = nextIncoming();
    ASSERT_NE(call, nullptr) << kamailio.output();
    ASSERT_TRUE(awaitState(*call, State::IncomingForwarded)) << int(call->state());
    engine.context.callRepository->byEvent.emplace_back(call->event().get(), call);
    EXPECT_EQ(decide(call->event()), std::vector<bool>{false});
    EXPECT_EQ(text(call->event()->attributes.text("forwardedTo")).rfind("+4930999@", 0), 0u)
        << text(call->event()->attributes.text("forwardedTo"));
}

TEST_F(IncomingPolicyPeers, ImmediateDoNotDisturbRejectsBobsCallOnTheWire)
{
    qor::small_string_map<> values;
    values["immediateDnd"] = qor::array_const_ref<char>("on");
    engine.context.applyPreferenceValues(values);
    Call::Base* call = ringingFromBob();
    ASSERT_NE(call, nullptr) << kamailio.output();
    EXPECT_EQ(decide(call->event()), std::vector<bool>{false});
    EXPECT_EQ(call->state(), State::IncomingRejected);
    EXPECT_EQ(text(call->event()->attributes.text("rejectReason")), "Immediate DND applies");
    // Rejected everywhere, as the policy does, with that rejection's status.
    const std::string closed = awaitBaresip("CALL_CLOSED");
    EXPECT_NE(closed.find("603"), std::string::npos) << closed << baresip.program.output();
}

// One prepared event to two baresip instances: two calls in one conference group, each offered to its peer through
// the proxy, answered and established.
TEST_F(IncomingPolicyPeers, APreparedEventToTwoPeersBecomesOneConference)
{
    engine.context.applyPreferenceValues([] {
        qor::small_string_map<> values;
        values["maxNumberOfConcurrentCalls"] = qor::array_const_ref<char>("2");
        return values;
    }());
    qor::test::baresip_peer carol{{.account = "<sip:carol@127.0.0.1>;regint=0"}};
    QOR_START_PEER(carol.program);
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    event->accountId = qor::string("a1");
    // bob through his registration at kamailio, carol at her own port.
    for (const std::string& address : {"sip:bob@127.0.0.1:" + std::to_string(kamailio.port()),
                                       "sip:carol@127.0.0.1:" + std::to_string(carol.sip_port())}) {
        Softphone::EventHistory::RemoteUser user;
        user.genericUri = qor::string(Call::test::chars(address));
        user.transportUri = user.genericUri;
        event->addRemoteUser(std::move(user));
    }
    ASSERT_TRUE(
        handler->performDialAction(event, Softphone::DialAction::Id{qor::stable_string::intern("voiceCall")}, {}));
    ASSERT_EQ(app.placed.size(), 2u);
    // A copy: the event's properties grow while the call runs, moving the values they hold.
    const qor::string group = app.placed[0]->properties.get("callGroupId").get_string();
    EXPECT_TRUE(Call::isGroupIdNamed(group, "confcall")) << text(group);
    EXPECT_EQ(app.placed[1]->properties.get("callGroupId").get_string(), group);
    Call::Repository& calls = *engine.context.getCallRepository();
    ASSERT_EQ(calls.groupCallCount(group), 2);
    const auto states = [&] {
        std::string out;
        for (int32_t index = 0; index < calls.groupCallCount(group); ++index)
            if (const Call::Base* call = calls.callInGroup(group, index))
                out += std::string(State::name(call->state()).data(), size_t(State::name(call->state()).size())) + " ";
        return out;
    };
    EXPECT_TRUE(qor::message_loop::run_until([&] { return states() == "Established Established "; }, 10000))
        << states() << kamailio.output() << baresip.program.output() << carol.program.output();
    calls.hangupAll("");
    qor::message_loop::run_for(200);
}
} // namespace
