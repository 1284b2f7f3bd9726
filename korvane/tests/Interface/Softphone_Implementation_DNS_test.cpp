// The DNS sub-interface over a context whose communicator's system resolver answers from the test's table: the ids,
// the sorted answer without duplicates, the empty answer, and cancelled lookups that report nothing.
#include "Interface_TestDns.h"

#include "Interface/Softphone_Implementation.h"
#include "qor_test_dispatcher.h"
#include "qor_test_resolver.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace dns = qor::network::dns;
using Softphone::test::Journal;

// The fields come in the order in which the expected answers print them: srv(5, 0, "c", 5060) is
// read back as "5 0 c 5060".
dns::srv::record srv(uint16_t priority, uint16_t weight, const char* target, uint16_t port)
{
    dns::srv::record made;
    made.priority = priority;
    made.weight = weight;
    made.target = target;
    made.port = port;
    return made;
}

struct SoftphoneImplementationDNS : ::testing::Test
{
    SoftphoneImplementationDNS() { resolver.resolves_srv = true; }

    // Members are built in this order: the resolver's initializer needs the dispatcher, and the
    // kit needs the resolver. Destruction runs backwards, so the kit goes first.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::test::scripted_resolver resolver{{}, dispatcher};
    Softphone::test::RootOverCommunicator kit{resolver};
    // A borrowed pointer. It dangles once the root deletes its observer, which is why the last
    // test reads the kit's journal instead.
    Softphone::test::SrvAnswerObserver* observer = kit.observer;
    // Bound to the first root's sub-interface, so it must not be used after kit.root is replaced.
    Softphone::Instance::DNS& lookups = *kit.root->dns;
};

TEST_F(SoftphoneImplementationDNS, TheAnswerIsSortedWithoutDuplicatesAndIdsCountFromOne)
{
    // Six records give five lines, as "10 5 a 5061" appears twice. Equal priority and weight fall
    // back to the target, "a" before "ab" before "b", then to the port.
    resolver.srv["_sip._udp.example.test"] = {srv(10, 5, "b", 5060), srv(10, 5, "a", 5061),  srv(5, 0, "c", 5060),
                                              srv(10, 5, "a", 5061), srv(10, 5, "ab", 5060), srv(10, 5, "a", 5060)};
    resolver.srv["_sip._tcp.empty.test"] = {};
    EXPECT_EQ(lookups.srvQuery("_sip._udp.example.test"), 1u);
    EXPECT_EQ(lookups.srvQuery("_sip._tcp.empty.test"), 2u);
    // A name missing from the table still gets an id and an empty answer, just like the known name
    // without records.
    EXPECT_EQ(lookups.srvQuery("_sip._tcp.unknown.test"), 3u);
    EXPECT_TRUE(observer->answers.empty()) << "answers come later, never inside the call";
    qor::test::run_ready();
    EXPECT_EQ(observer->answers, (std::vector<std::string>{
                                     "1: 5 0 c 5060,10 5 a 5060,10 5 a 5061,10 5 ab 5060,10 5 b 5060", "2: ", "3: "}));
    EXPECT_FALSE(lookups.cancel(1)) << "finished";
}

TEST_F(SoftphoneImplementationDNS, ACancelledLookupReportsNothing)
{
    resolver.srv["_sip._udp.example.test"] = {srv(1, 1, "a", 5060)};
    const uint32_t first = lookups.srvQuery("_sip._udp.example.test");
    // The same name asked twice gives two independent lookups, so cancelling the first leaves the
    // second to answer.
    const uint32_t second = lookups.srvQuery("_sip._udp.example.test");
    EXPECT_TRUE(lookups.cancel(first));
    EXPECT_FALSE(lookups.cancel(first));
    EXPECT_FALSE(lookups.cancel(77)) << "never issued";
    qor::test::run_ready();
    EXPECT_EQ(observer->answers, (std::vector<std::string>{std::to_string(second) + ": 1 1 a 5060"}));
}

TEST_F(SoftphoneImplementationDNS, WithoutAnObserverTheAnswerIsOnlyForgotten)
{
    resolver.srv["_sip._udp.example.test"] = {srv(1, 1, "a", 5060)};
    kit.root->setObserver(nullptr);
    const uint32_t id = lookups.srvQuery("_sip._udp.example.test");
    qor::test::run_ready();
    EXPECT_FALSE(lookups.cancel(id));
}

TEST_F(SoftphoneImplementationDNS, PendingLookupsGoWithTheInterface)
{
    resolver.srv["_sip._udp.example.test"] = {srv(1, 1, "a", 5060)};
    lookups.srvQuery("_sip._udp.example.test");
    // Destroying the root with a lookup pending must leave no callback that reaches the deleted
    // observer when the dispatcher runs.
    kit.root = {};
    qor::test::run_ready();
    EXPECT_EQ(kit.journal, (Journal{"observer deleted"}));
}
} // namespace
