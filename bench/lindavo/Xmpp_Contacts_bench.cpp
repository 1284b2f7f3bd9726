// An XMPP roster result of 2,000 items in 30 groups read from the account's stream, turned into resource lists
// and merged into the presence model (the roster asked for again each round, so each merge starts empty),
// beside libxml2's xmlReadMemory of the same roster text.
#include "Xmpp_TestAccount.h"
#include "qor_bench_pair.h"
#include "qor_test_sip_transport.h"

#include "presence/Presence.h"
#include "xmpp/Xmpp.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <memory>
#include <string>

namespace
{
std::string rosterItems()
{
    std::string items;
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        items += "<item jid='contact" + n + "@example.org' name='Contact " + n + "' subscription='both'><group>Group " +
                 std::to_string(i % 30) + "</group></item>";
    }
    return items;
}

void BM_XmppRosterIntoLists_vs_LibxmlReadMemory(benchmark::State& state)
{
    qor_test::sip::scripted_world& world = qor_test::sip::scripted_world::shared();
    Presence presence(qor::auto_ptr<qor::string>(new qor::string("tessaron")), world.dispatcher);
    const std::string items = rosterItems();
    {
        Xmpp::Test::ScriptedAccount a(world);
        if (!a.login()) {
            state.SkipWithError("the scripted login failed");
            return;
        }
        a.account->setPresence(&presence);
        world.clock.run_ready();
        const qor::string accountId("account-1");
        const qor::string contact("xmpp:alice@example.org/Tessaron");
        const std::string roster = "<query xmlns='jabber:iq:roster'>" + items + "</query>";
        // The server's answer is refilled in one buffer kept across rounds and shared with the socket, which the
        // account reads whole in each round: only our reading is timed, with no large allocation of the harness.
        const std::shared_ptr<std::string> answer = std::make_shared<std::string>();
        answer->reserve(roster.size() + 64);
        qor_bench::compare_with_anchor(
            state,
            [&] {
                presence.setMyServiceStatus(accountId, 1, contact);
                world.clock.run_ready();
                presence.setMyServiceStatus(accountId, 0, contact);
                world.clock.run_ready();
                answer->assign("<iq type='result' id='").append(a.lastId()).append("'>").append(roster).append("</iq>");
                a.take();
                a.say(answer);
                benchmark::DoNotOptimize(presence.lists().children.size());
            },
            [&] {
                xmlDocPtr document = xmlReadMemory(roster.data(), int(roster.size()), "roster.xml", nullptr, 0);
                benchmark::DoNotOptimize(document);
                xmlFreeDoc(document);
            },
            0.2);
        if (a.account->mContacts.roster().query.children.size() != 2000)
            state.SkipWithError("the roster was not taken");
        a.account->setPresence(nullptr);
    }
    world.forget();
}
BENCHMARK(BM_XmppRosterIntoLists_vs_LibxmlReadMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
