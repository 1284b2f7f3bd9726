// Engine calls between alice's account, registered at kamailio through her agent, and baresip behind the same proxy:
// what the call event records of baresip's call, and what baresip saw of our answer.
#include "Call_TestPeers.h"

#include "Call/Call_SipPushed.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Call::test::text;
namespace State = Call::State;

using CallPeers = Call::test::AliceAtKamailio;

TEST_F(CallPeers, RejectingEverywhereReachesBaresipAs603)
{
    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
    Call::Base* call = nextIncoming();
    ASSERT_NE(call, nullptr) << kamailio.output();
    ASSERT_NE(call->asSipPushed(), nullptr) << "the agent's incoming calls are its pushed calls' placeholders";
    ASSERT_TRUE(awaitState(*call, State::IncomingRinging));

    EXPECT_TRUE(call->rejectEverywhere(true, ""));
    EXPECT_EQ(call->state(), State::IncomingRejected);
    const std::string closed = awaitBaresip("CALL_CLOSED");
    EXPECT_NE(closed.find("603"), std::string::npos) << closed << baresip.program.output();
    EXPECT_EQ(call->event()->getCallResult(), 4);
    EXPECT_EQ(text(call->event()->attributes.text("rejectedByUser")), "1");
    EXPECT_FALSE(call->rejectHere(true, "")) << "a rejected call is not rejected again";
}
} // namespace
