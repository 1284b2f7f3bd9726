// The XMPP stream's reading: 1 MiB of typical stanzas cut into stanzas and named by the prefix table in 512-byte
// reads, beside expat fed the same bytes in the same chunks with handlers that only count; and logins to prosody
// beside slixmpp's.
#include "Xmpp_TestProsody.h"
#include "qor_bench_pair.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include "xmpp/Xmpp.h"

#include "text/qor_xml_parser.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
const std::string& stanzas()
{
    static const std::string text = [] {
        std::string t = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                        "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' version='1.0'>";
        const char* const pieces[] = {
            "<message from='bob@localhost/phone' to='alice@localhost/Tessaron' type='chat' id='m1'>"
            "<body>Are we still on for the call at three? I will dial in from the car.</body>"
            "<request xmlns='urn:xmpp:receipts'/></message>",
            "<presence from='carol@localhost/desk'><show>away</show><status>In a meeting</status>"
            "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://example.org' "
            "ver='QgayPKawpkPSDYmwT/WM94uAlu0='/></presence>",
            "<iq type='set' id='push1' to='alice@localhost/Tessaron'><query xmlns='jabber:iq:roster'>"
            "<item jid='dave@localhost' name='Dave' subscription='both'><group>Friends</group></item>"
            "</query></iq>",
            "<iq type='get' id='d1' from='bob@localhost/phone' to='alice@localhost/Tessaron'>"
            "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>\n",
        };
        for (size_t i = 0; t.size() < (size_t(1) << 20); ++i)
            t += pieces[i % 4];
        return t;
    }();
    return text;
}

constexpr size_t chunk = Xmpp::Stream::readSize;

int64_t cutOurs(const std::string& text)
{
    Xmpp::Stream::Xml cutter;
    qor::xml::parser parser(cutter);
    int64_t count = 0;
    for (size_t at = 0; at < text.size(); at += chunk) {
        const size_t n = std::min(chunk, text.size() - at);
        parser.feed(text.data() + at, int32_t(n));
        while (!cutter.mStanzas.empty()) {
            qor::auto_ptr<qor::xml::tree> stanza = cutter.mStanzas.take();
            stanza->normalize_namespaces(Xmpp::namespacePrefixes());
            ++count;
        }
    }
    return count;
}

struct Counts
{
    int64_t events = 0;
};

void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**)
{
    ++static_cast<Counts*>(data)->events;
}

void XMLCALL onEnd(void* data, const XML_Char*)
{
    ++static_cast<Counts*>(data)->events;
}

void XMLCALL onText(void* data, const XML_Char*, int length)
{
    static_cast<Counts*>(data)->events += length;
}

int64_t parseExpat(const std::string& text)
{
    Counts counts;
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(p, &counts);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    for (size_t at = 0; at < text.size(); at += chunk) {
        const size_t n = std::min(chunk, text.size() - at);
        XML_Parse(p, text.data() + at, int(n), 0);
    }
    XML_ParserFree(p);
    return counts.events;
}

void xmpp_stream_read_vs_expat(benchmark::State& state)
{
    const std::string& text = stanzas();
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(cutOurs(text)); }, [&] { benchmark::DoNotOptimize(parseExpat(text)); },
        0.3);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(xmpp_stream_read_vs_expat)->Unit(benchmark::kMillisecond)->Iterations(15);
} // namespace

namespace
{
// Logins of an account to one prosody, from the connect to Registered, beside slixmpp's median over as many
// logins in one Python process (its start left out).
void xmpp_login_vs_slixmpp(benchmark::State& state)
{
    Xmpp::Test::ProsodyPeer server;
    if (!server.configure() || !server.addUser("alice", "secret") || !server.peer().start()) {
        state.SkipWithError("prosody did not start");
        return;
    }
    qor::test::temp_folder folder;
    folder.write("ca.pem", server.caPem());
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    std::vector<double> ours;
    {
        qor::network::communicator2 comm({.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                         dispatcher);
        comm.set_certificate_store(qor::test::store_trusting(server.caPem()));
        for (auto _ : state) {
            qor::auto_ptr<Xmpp::Settings> settings(new Xmpp::Settings);
            settings->username = "alice";
            settings->domain = "localhost";
            settings->password = "secret";
            settings->server = "127.0.0.1";
            settings->port = qor::string(std::to_string(server.port()).c_str());
            Xmpp::Shared* account = new Xmpp::Shared(comm, std::move(settings), "Bench");
            account->addRef();
            const auto begin = std::chrono::steady_clock::now();
            account->registerWithServer();
            qor::test::pump_until([&] { return account->mState != Xmpp::Shared::Registering; });
            ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            if (account->mState != Xmpp::Shared::Registered)
                state.SkipWithError("login failed");
            account->unregisterFromServer();
            qor::test::pump_until([&] { return account->mState == Xmpp::Shared::NotRegistered; });
            account->release();
        }
        qor::test::run_ready();
    }
    const std::string logins = std::to_string(ours.size());
    if (qor::test::run_program(
            {qor::test::python, std::string(QOR_TEST_REPOSITORY_ROOT) + "/lindavo/tests/data/xmpp/login_times.py",
             "alice@localhost", "secret", std::to_string(server.port()), folder.path("ca.pem"), logins},
            folder / "slixmpp.out", folder / "slixmpp.err") != 0) {
        state.SkipWithError("slixmpp failed");
        return;
    }
    const std::string out = folder.read("slixmpp.out");
    const double theirs = std::stod(out.substr(out.find("median_ms ") + 10));
    std::nth_element(ours.begin(), ours.begin() + std::ptrdiff_t(ours.size() / 2), ours.end());
    const double median = ours[ours.size() / 2];
    state.counters["ours_ms"] = median;
    state.counters["slixmpp_ms"] = theirs;
    state.counters["ratio"] = theirs / median;
    char label[64];
    std::snprintf(label, sizeof label, "ratio %.2f, shown for reference", theirs / median);
    state.SetLabel(label);
}
BENCHMARK(xmpp_login_vs_slixmpp)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
