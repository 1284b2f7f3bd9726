// The subscription manager through a real phone user agent on 127.0.0.1: twenty external subscriptions against
// kamailio's presence server, never more than fifteen SUBSCRIBEs under way; and a SIPp notifier that refuses twice
// before it takes the subscription and sends a NOTIFY of 64 000 bytes.
#include "Registrator_TestEngine.h"
#include "Sip_TestPeerAgent.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using Softphone::Subscription::Manager;
using Softphone::Subscription::State;

// Gives the manager fixed answers: the account always reads as Registered, so account state never
// holds a subscription back, and account() is null. The phone is borrowed, not owned. Both tests
// therefore keep the manager in an inner scope and reset the phone only after that scope has
// closed.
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
    // Declared before the peer, which is set up from it, so the folder is destroyed after the
    // peer.
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder);
    QOR_START_PEER(kamailio);

    Sip::Test::PeerAgent side{Sip::Test::PeerAgent::EnvironmentOnly()};
    // Holds a pointer to the communicator inside side, so it is declared after side and destroyed
    // before it.
    Siphone::Shared phones(&side.communicator, side.dispatcher, siphone_test::Phone::platform());
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> ua(new Siphone::UserAgent<Siphone::Sip>(
        phones, siphone_test::phoneSettings(Sip::Test::localPeerSettings(kamailio.port())), "Peer"));
    {
        // The manager, the bridge and the handles live in this scope so that they end while the
        // phone still exists.
        Manager manager;
        const qor::shared_ptr<Manager::AgentBridge> bridge = qor::make_shared<RegisteredBridge>(ua.get());
        std::vector<Manager::Handle> handles;
        // Twenty is five more than the limit, so some entries have to wait for a free place. Each
        // entry watches its own user, user0 to user19.
        for (int i = 0; i < 20; ++i)
            handles.push_back(manager.addSubscription(
                bridge,
                {qor::string("presence"),
                 qor::string(Registrator::test::ref("sip:user" + std::to_string(i) + "@127.0.0.1")),
                 {},
                 {qor::string("application/pidf+xml")},
                 {}},
                Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {}));
        int mostUnderWay = 0;
        // Counts the entries whose subscription is in the given state right now. An entry may have
        // no subscription yet, so the pointer is tested before its state is read.
        const auto count = [&](State state) {
            return int(std::count_if(handles.begin(), handles.end(), [state](const Manager::Handle& handle) {
                return handle->subscription() && handle->subscription()->state() == state;
            }));
        };
        EXPECT_TRUE(qor::message_loop::run_until(
            [&] {
                // The peak is sampled each time the loop evaluates this condition, before the
                // success test. The last evaluation sees twenty Subscribed and none under way, so
                // the maximum has to be carried over from earlier evaluations.
                mostUnderWay = std::max(mostUnderWay, count(State::Subscribing) + count(State::Refreshing));
                return count(State::Subscribed) == 20;
            },
            20000))
            << kamailio.output();
        EXPECT_LE(mostUnderWay, 15);
        // Keeps the upper bound from passing for nothing: had no sample caught a SUBSCRIBE under
        // way, the peak would still be 0 and would satisfy the limit of 15.
        EXPECT_GT(mostUnderWay, 0);
        // Dropping the handles ends the subscriptions. The manager, the phone and kamailio are all
        // still there while the loop runs on, so the closing traffic can be handled.
        handles.clear();
        qor::message_loop::run_for(500);
    }
    // The phone goes before the environment it borrows, and the loop then runs once more while the
    // communicator still exists.
    ua.reset();
    qor::message_loop::run_for(100);
}

// The body of the notifier's NOTIFY: a presence document of exactly this many bytes, its note filled with "x".
constexpr size_t largeBody = 64'000;
const std::string presenceHead = "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
                                 "entity=\"sip:bob@127.0.0.1\"><tuple id=\"t1\"><status><basic>open</basic>"
                                 "</status><note>";
const std::string presenceTail = "</note></tuple></presence>";
// Works because objects in one source file are initialized in the order they are defined, so head
// and tail must stay above this line. The head is 151 bytes and the tail 26, which leaves 64 000 -
// 151 - 26 = 63 823 for the note. The two together must stay below largeBody, or the unsigned
// subtraction wraps.
const size_t noteSize = largeBody - presenceHead.size() - presenceTail.size();

// Three dialogs, told apart by their number: the first SUBSCRIBE is answered 500, the second 489, the third 200
// and followed by the large NOTIFY; its unsubscription is answered 200. SIPp fills the note as it sends, since its
// scenario reader takes no file of 64 KB.
std::string refusingNotifierScenario()
{
    // The 200 answer and the NOTIFY's From must carry the same tag to belong to one dialog, so
    // both are built from this string. The call number makes it differ between the three dialogs.
    const std::string tag = "[pid]SIPpTag01[call_number]";
    // Appends the tag to the To header it echoes, which suits only a SUBSCRIBE that opens a
    // dialog. The unsubscription's To already has the tag, so its 200 is written out separately in
    // the scenario.
    const auto answer = [&](const std::string& status) {
        return "<send><![CDATA[\n\nSIP/2.0 " + status + "\n[last_Via:]\n[last_From:]\n[last_To:];tag=" + tag +
               "\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:bob@[local_ip]:[local_port]>\nExpires: 600\n"
               "Content-Length: 0\n\n]]></send>\n";
    };
    // The first SUBSCRIBE supplies what the NOTIFY needs: its Contact URI becomes the request URI,
    // its From becomes the To. The call number then picks the path. Call 1 jumps to label 1 and
    // gets 500, call 2 jumps to label 2 and gets 489, and call 3 matches neither test and falls
    // through to the 200, the NOTIFY and the wait for the unsubscription. The jumps to label 9
    // keep one path from running into the next one's answer.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"refusing notifier\">\n"
           "<recv request=\"SUBSCRIBE\"><action>"
           "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"from\"/>"
           "<ereg regexp=\"sip:[^>;]*\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"contact\"/>"
           "<assignstr assign_to=\"number\" value=\"[call_number]\"/>"
           "<todouble assign_to=\"n\" variable=\"number\"/>"
           "<test assign_to=\"first\" variable=\"n\" compare=\"equal\" value=\"1\"/>"
           "<test assign_to=\"second\" variable=\"n\" compare=\"equal\" value=\"2\"/>"
           "</action></recv>\n"
           "<nop><action><assign assign_to=\"filler\" value=\"" +
           std::to_string(noteSize) +
           "\"/></action></nop>\n"
           "<nop next=\"1\" test=\"first\"/>\n<nop next=\"2\" test=\"second\"/>\n" +
           answer("200 OK") +
           "<send><![CDATA[\n\nNOTIFY [$contact] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];"
           "branch=[branch]\nFrom: <sip:bob@127.0.0.1>;tag=" +
           tag +
           "\nTo: [$from]\n[last_Call-ID:]\nCSeq: 1 NOTIFY\nContact: <sip:bob@[local_ip]:[local_port]>\n"
           "Max-Forwards: 70\nEvent: presence\nSubscription-State: active;expires=600\n"
           "Content-Type: application/pidf+xml\nContent-Length: [len]\n\n" +
           presenceHead + "[fill variable=filler text=\"x\"]" + presenceTail +
           "]]></send>\n<recv response=\"200\"/>\n<recv request=\"SUBSCRIBE\"/>\n"
           "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Expires: 0\nContent-Length: 0\n\n]]></send>\n"
           "<nop next=\"9\"/>\n<label id=\"1\"/>\n" +
           answer("500 Server Internal Error") + "<nop next=\"9\"/>\n<label id=\"2\"/>\n" + answer("489 Bad Event") +
           "<label id=\"9\"/>\n<pause milliseconds=\"10\"/>\n</scenario>\n";
}

TEST(SubscriptionManagerPeers, RefusalsBackOffUntilTheNotifierTakesTheSubscriptionAndItsLargeNotify)
{
    qor::test::temp_folder folder;
    // The 3 matches the three dialogs the scenario tells apart: two refusals and one acceptance.
    qor::test::peer notifier(qor::test::sipp_scenario(folder, "notifier", refusingNotifierScenario(), 3));
    QOR_START_PEER(notifier);

    // The manager's retry delays pass on this clock; the notifier keeps real time.
    qor::test::manual_clock clock;
    Sip::Test::PeerAgent side{Sip::Test::PeerAgent::EnvironmentOnly()};
    Siphone::Shared phones(&side.communicator, side.dispatcher, siphone_test::Phone::platform());
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> ua(new Siphone::UserAgent<Siphone::Sip>(
        phones, siphone_test::phoneSettings(Sip::Test::localPeerSettings(notifier.port())), "Peer"));
    {
        Manager manager;
        std::vector<State> states;
        std::vector<std::string> bodies;
        // Declared after the two vectors its callbacks write to, so this handle is dropped before
        // they are destroyed.
        const Manager::Handle entry = manager.addSubscription(
            qor::make_shared<RegisteredBridge>(ua.get()),
            {qor::string("presence"), qor::string("sip:bob@127.0.0.1"), {}, {qor::string("application/pidf+xml")}, {}},
            Softphone::Subscription::DataCallback([&bodies](qor::auto_ptr<qor::xml::tree>, const qor::string& body) {
                bodies.push_back(Registrator::test::text(body));
            }),
            Softphone::Subscription::StateCallback([&states](State state) { states.push_back(state); }));
        ASSERT_NE(entry, nullptr);
        // Counts reports of Error, not the present state: after a refusal the subscription itself
        // reads NotSubscribed, so only the recorded history shows how many refusals have arrived.
        const auto errors = [&] { return std::count(states.begin(), states.end(), State::Error); };
        const auto diagnostics = [&] { return notifier.output() + folder.read("notifier-errors.log"); };

        uint32_t previous = 0;
        for (int refusal = 1; refusal <= 2; ++refusal) {
            ASSERT_TRUE(qor::message_loop::run_until([&] { return errors() == refusal; }, 10000)) << diagnostics();
            const uint32_t delay = entry->backoff();
            // Each refusal adds 30 to 60 seconds to the delay before it, in milliseconds. If the
            // first delay is 40 000, the second must lie between 70 000 and 100 000.
            EXPECT_GE(delay, previous + 30'000) << refusal;
            EXPECT_LE(delay, previous + 60'000) << refusal;
            previous = delay;
            // Not due a millisecond early; due at the time.
            clock.advance(std::chrono::milliseconds(delay - 1));
            // Advancing the clock is followed by this call because it makes the manager look for
            // entries that are due. The two advances add up to exactly the delay. The state is
            // read without running the loop, so the second call itself has to start the SUBSCRIBE.
            manager.subscriptionsChanged(true);
            EXPECT_EQ(entry->subscription()->state(), State::NotSubscribed) << refusal;
            clock.advance(std::chrono::milliseconds(1));
            manager.subscriptionsChanged(true);
            EXPECT_EQ(entry->subscription()->state(), State::Subscribing) << refusal;
        }
        // The 200 and the NOTIFY are separate messages, so being Subscribed does not yet mean that
        // the body has arrived. Both are awaited.
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return entry->subscription()->state() == State::Subscribed && !bodies.empty(); }, 10000))
            << diagnostics();
        EXPECT_EQ(entry->backoff(), 0u);
        EXPECT_EQ(entry->nextRetry(), 0);
        ASSERT_EQ(bodies.size(), 1u);
        // Comparing the whole text shows that none of the 64 000 bytes was lost, cut off or
        // changed on the way.
        EXPECT_EQ(bodies[0], presenceHead + std::string(noteSize, 'x') + presenceTail);
        qor::message_loop::run_for(100);
        EXPECT_EQ(states.back(), State::Subscribed);
    }
    // The third dialog finishes only after a second SUBSCRIBE, the unsubscription, so this wait
    // has to follow the scope that drops the handle. The phone is still alive here to send it.
    // SIPp exits with 0 when its calls succeeded.
    EXPECT_EQ(notifier.wait_exit(std::chrono::seconds(10)), 0)
        << notifier.output() << folder.read("notifier-errors.log");
    ua.reset();
    qor::message_loop::run_for(100);
}
} // namespace
