// The subscription manager against kamailio's presence server on 127.0.0.1: twenty external subscriptions of a
// registered account through a real phone user agent, never more than fifteen SUBSCRIBEs under way.
#include "Registrator_TestEngine.h"
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Softphone::Subscription::Manager;
using Softphone::Subscription::State;

class RegisteredBridge final : public Manager::AgentBridge
{
public:
    explicit RegisteredBridge(Siphone::UserAgent<Siphone::Sip>* phone) : ua(phone) {}
    const Registrator::Account* account() const override { return nullptr; }
    Registrator::AgentState currentState() const override { return Registrator::AgentState::Registered; }
    Siphone::UserAgent<Siphone::Sip>* userAgent() const override { return ua; }

private:
    Siphone::UserAgent<Siphone::Sip>* ua;
};

TEST(SubscriptionManagerPeers, TwentyPresenceSubscriptionsGoThroughFifteenAtATime)
{
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder);
    QOR_START_PEER(kamailio);

    Sip::Test::PeerAgent side{Sip::Test::PeerAgent::EnvironmentOnly()};
    Siphone::Shared phones(&side.communicator, side.dispatcher, siphone_test::Phone::platform());
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> ua(new Siphone::UserAgent<Siphone::Sip>(
        phones, siphone_test::phoneSettings(Sip::Test::localPeerSettings(kamailio.port())), "Peer"));
    {
        Manager manager;
        const qor::shared_ptr<Manager::AgentBridge> bridge = qor::make_shared<RegisteredBridge>(ua.get());
        std::vector<Manager::Handle> handles;
        int notifies = 0;
        for (int i = 0; i < 20; ++i)
            handles.push_back(manager.addSubscription(
                bridge,
                {qor::string("presence"),
                 qor::string(Registrator::test::ref("sip:user" + std::to_string(i) + "@127.0.0.1")),
                 {},
                 {qor::string("application/pidf+xml")},
                 {}},
                Softphone::Subscription::DataCallback(
                    [&notifies](qor::auto_ptr<qor::xml::tree>, const qor::string&) { ++notifies; }),
                {}));
        int mostUnderWay = 0;
        const auto count = [&](State state) {
            return int(std::count_if(handles.begin(), handles.end(), [state](const Manager::Handle& handle) {
                return handle->subscription() && handle->subscription()->state() == state;
            }));
        };
        EXPECT_TRUE(qor::message_loop::run_until(
            [&] {
                mostUnderWay = std::max(mostUnderWay, count(State::Subscribing) + count(State::Refreshing));
                return count(State::Subscribed) == 20;
            },
            20000))
            << kamailio.output();
        EXPECT_LE(mostUnderWay, 15);
        EXPECT_GT(mostUnderWay, 0);
        EXPECT_TRUE(qor::message_loop::run_until([&] { return notifies >= 20; }, 10000)) << notifies;
        handles.clear();
        qor::message_loop::run_for(500);
    }
    ua.reset();
    qor::message_loop::run_for(100);
}
} // namespace
