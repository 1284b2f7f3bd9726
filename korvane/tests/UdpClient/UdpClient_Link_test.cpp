#include "UdpClient_TestLink.h"

#include <chrono>

using namespace std::chrono_literals;
using UdpClient::Test::qstr;
using UdpClient::Test::State;
using UdpClient::Test::TestLink;
using UdpClient::Test::TestPacket;

namespace
{
class UdpClientLink : public UdpClient::Test::LinkWorld
{
protected:
    // Records the states each listener hears.
    struct Listener
    {
        std::vector<int> states;
        // The callback captures this, so the states land in this very object; a copy of the
        // Listener would not hear them.
        Softphone::UdpClient::LinkBase::StateCallback callback()
        {
            return Softphone::UdpClient::LinkBase::StateCallback([this](State::Type s) { states.push_back(int(s)); });
        }
    };
    // Records the payloads a handler takes.
    struct Handler
    {
        std::vector<std::string> payloads;
        Softphone::UdpClient::LinkBase::ResponseHandler callback()
        {
            return Softphone::UdpClient::LinkBase::ResponseHandler(
                [this](const Softphone::UdpClient::AbstractPacket& p) {
                    // The link's packets come from TestParser, which builds only TestPacket
                    // objects, so the downcast holds.
                    payloads.push_back(static_cast<const TestPacket&>(p).payload());
                });
        }
    };
};

TEST_F(UdpClientLink, ComesUpWithTheNetworkAndTellsOnlyLaterChangesToTheFirstListenerOfAnOwner)
{
    const qor::shared_ptr<TestLink> link = makeLink(false);
    EXPECT_EQ(link->state(), State::Down);
    EXPECT_EQ(link->socketId(), -1);
    EXPECT_FALSE(link->sendPacket(TestPacket("a", "x"))) << "not Up";
    EXPECT_EQ(received(200), "") << "nothing went out";

    Listener first, second, other;
    int owner = 0, otherOwner = 0;
    link->addStateListener(&owner, first.callback());
    // Listeners are kept per owner address: a second one for the same owner is ignored and does
    // not replace the first, while another owner gets its own.
    link->addStateListener(&owner, second.callback());
    link->addStateListener(&otherOwner, other.callback());
    EXPECT_TRUE(first.states.empty()) << "a new listener is not told the current state";

    link->setNetworkAvailable(true);
    EXPECT_EQ(link->state(), State::Connecting) << "at once";
    ASSERT_TRUE(waitUp(*link));
    EXPECT_EQ(first.states, (std::vector<int>{State::Connecting, State::Up}));
    EXPECT_TRUE(second.states.empty()) << "the second listener of an owner was dropped";
    EXPECT_EQ(other.states, first.states);
    const std::string log = logged();
    EXPECT_NE(log.find("UdpClient::Link - reconnect\n"), std::string::npos);
    EXPECT_NE(log.find("UdpClient onConnect, state=Up\n"), std::string::npos);

    link->removeStateListener(&otherOwner);
    // Removing an owner that is already gone must do nothing.
    link->removeStateListener(&otherOwner);
    link->setNetworkAvailable(false);
    EXPECT_EQ(link->state(), State::Down);
    EXPECT_EQ(link->socketId(), -1);
    EXPECT_EQ(first.states.back(), State::Down);
    EXPECT_EQ(other.states.size(), 2u) << "removed";
}

TEST_F(UdpClientLink, SendsOneDatagramAndHandsEachAnswerToTheFirstHandlerOfItsId)
{
    const qor::shared_ptr<TestLink> link = makeLink(true);
    ASSERT_TRUE(waitUp(*link));
    // Drops the connect's log lines, so that the search below covers the send alone.
    logged();
    EXPECT_TRUE(link->sendPacket(TestPacket("r1", "hello secret")));
    EXPECT_EQ(received(), "r1|hello secret");
    // The wire text "r1|hello secret" has 3 + 12 = 15 bytes; the masked text has 14, so a count
    // taken after masking would show.
    EXPECT_NE(logged().find("UdpClient sending 15 bytes:\nr1|hello *****\n"), std::string::npos)
        << "the count is the wire's, the text masked";

    Handler first, second;
    link->addResponseHandler(qstr("r1"), first.callback());
    link->addResponseHandler(qstr("r1"), second.callback());
    link->addResponseHandler(qstr("r2"), {});
    const qor::network::address me = local(*link);
    ASSERT_TRUE(relay->sendTo(me, "r1|one"));
    ASSERT_TRUE(relay->sendTo(me, "junk without bar"));
    ASSERT_TRUE(relay->sendTo(me, "r2|nobody"));
    // The valid answer goes last: its arrival shows that neither the corrupt datagram nor the
    // unknown id stopped the reading, and that their log lines are already written.
    ASSERT_TRUE(relay->sendTo(me, "r1|two secret"));
    ASSERT_TRUE(pump([&] { return first.payloads.size() == 2; }));
    EXPECT_EQ(first.payloads, (std::vector<std::string>{"one", "two secret"})) << "a handler stays after its call";
    EXPECT_TRUE(second.payloads.empty());
    const std::string log = logged();
    EXPECT_NE(log.find("UdpClient::LinkBase received:\nr1|two *****\n"), std::string::npos);
    EXPECT_NE(log.find("UdpClient::LinkBase: received corrupt packet\n"), std::string::npos);
    EXPECT_NE(log.find("UdpClient::LinkBase: request id r2 is no longer valid\n"), std::string::npos)
        << "an empty handler is never registered";

    link->removeResponseHandler(qstr("r1"));
    link->removeResponseHandler(qstr("r1"));
    ASSERT_TRUE(relay->sendTo(me, "r1|three"));
    // The log line proves that the datagram was read. Without this wait the count below could hold
    // just because "three" had not arrived yet.
    ASSERT_TRUE(pump([this] { return logged().find("request id r1 is no longer valid") != std::string::npos; }));
    EXPECT_EQ(first.payloads.size(), 2u);
    EXPECT_EQ(link->state(), State::Up);
}

TEST_F(UdpClientLink, AFailedWriteStartsOverWithANewSocket)
{
    const qor::shared_ptr<TestLink> link = makeLink(true);
    Listener states;
    int owner = 0;
    link->addStateListener(&owner, states.callback());
    ASSERT_TRUE(waitUp(*link));

    // Too big for one datagram: the write fails.
    const int32_t firstSocket = link->socketId();
    // With "big|" this makes 70004 bytes, above the 65507 that a UDP datagram over IPv4 can carry.
    EXPECT_FALSE(link->sendPacket(TestPacket("big", std::string(70000, 'x'))));
    EXPECT_EQ(link->state(), State::Connecting);
    ASSERT_TRUE(waitUp(*link));
    EXPECT_NE(link->socketId(), firstSocket);
    // The link was already Connecting when the listener was added, so the first state it hears is
    // Up.
    EXPECT_EQ(states.states, (std::vector<int>{State::Up, State::Connecting, State::Up}));
}

TEST_F(UdpClientLink, ALinkThatCannotConnectTriesAgainEveryTwoSeconds)
{
    // The broadcast address refuses a socket that may not broadcast.
    const auto link = qor::make_shared<TestLink>(communicator, true, Rtp::Test::at("255.255.255.255", 4998));
    qor::message_loop::run_for(100);
    EXPECT_EQ(link->state(), State::Connecting);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // In round 0 this is the attempt made at construction, in later rounds the retry fired by
        // the last advance of the round before.
        EXPECT_EQ(count(logged(), "UdpClient::Link - reconnect\n"), 1);
        // One millisecond short of the two seconds, so a retry that comes early is caught.
        clock.advance(1999ms);
        qor::message_loop::run_for(50);
        EXPECT_EQ(count(logged(), "UdpClient::Link - reconnect\n"), 0);
        clock.advance(1ms);
        qor::message_loop::run_for(50);
        EXPECT_EQ(link->state(), State::Connecting);
    }

    // Without network the retries stop.
    link->setNetworkAvailable(false);
    // Throws away the line of the third round's retry, which nobody has read yet.
    logged();
    // Sixty seconds would hold thirty retries if the timer were still running.
    clock.advance(60s);
    EXPECT_EQ(count(logged(), "UdpClient::Link - reconnect\n"), 0);
    EXPECT_EQ(link->state(), State::Down);
}
} // namespace
