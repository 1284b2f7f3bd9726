// Fuzzes what an XCAP server answers: the client's response reading, digest restarts and the resource-lists,
// rls-services and presence-rules channels of a Storage, over scripted sockets. The input is a list of answers
// separated by "\n--\n", one per connection in the order the connections are made; a connection without an
// answer left ends at once. The client must restart a request at most three times for challenges.
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include "presence/Presence.h"
#include "presence/ResourceLists_Storage.h"

#include "net/qor_net_communicator2.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace ll = qor::network::low_latency;
using ResourceLists::Storage;

struct world
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = [] {
        auto f = qor::make_shared<qor::test::scripted_communicator>();
        // Connected at once and writable; reads wait for the answer.
        f->initial_flags = ll::socket_flags::read_would_block;
        return f;
    }();
    qor::network::communicator2 comm{{factory, {}, {}}, dispatcher};
};

qor::auto_ptr<Storage::XcapSettings> settings(const char* auid)
{
    qor::auto_ptr<Storage::XcapSettings> s(new Storage::XcapSettings);
    s->userName = "alice";
    s->password = "secret";
    s->root = "http://127.0.0.1:8080/xcap-root";
    s->auid = auid;
    s->xui = "sip:alice@example.com";
    s->documentName = "index";
    return s;
}

std::vector<std::string> answers(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = input.find("\n--\n", start)) != std::string::npos && out.size() < 32; start = at + 4)
        out.push_back(input.substr(start, at - start));
    out.push_back(input.substr(start));
    return out;
}

void run(world& w, const uint8_t* data, size_t size)
{
    const std::vector<std::string> script = answers(data, size);
    Presence presence(qor::auto_ptr<qor::string>(new qor::string("fuzz")), w.dispatcher);
    qor::auto_ptr<Storage::Config> config(new Storage::Config);
    config->accountId = "acc";
    config->resourceListsXcap = settings("resource-lists");
    config->presenceRulesXcap = settings("pres-rules");
    config->rlsServicesXcap = settings("rls-services");
    Storage storage(&w.comm, config, "Fuzz");
    storage.setPresence(&presence);
    presence.setMyServiceStatus(qor::string("acc"), 0, qor::string("sip:acc@192.0.2.1"));

    const size_t first = w.factory->made.size();
    size_t served = first;
    size_t next = 0;
    for (int round = 0; round < 200; ++round) {
        w.clock.run_ready();
        if (served == w.factory->made.size())
            break;
        qor::test::scripted_platform& socket = *w.factory->made[served++];
        if (next < script.size())
            socket.incoming.push_back(script[next++]);
        socket.incoming.push_back(std::string());
        socket.change(0);
    }
    // One answer per connection: a request sent more often than its challenges allow would take more.
    if (w.factory->made.size() - first > 4 * (script.size() + 3))
        qor_fuzz::fail("more connections than answers allow", __FILE__, __LINE__);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static world* w = new world;
    run(*w, data, size);
    w->clock.run_ready();
    w->dispatcher->forget_posts();
    w->factory->made.clear();
    w->factory->stream_options.clear();
    w->factory->locals.clear();
    w->factory->remotes.clear();
    return 0;
}
