// The XMPP stream's reading: 1 MiB of typical stanzas through the stream's read path, each connCanRead taking 512
// bytes from a connection over a scripted socket and the stanzas taken as the account takes them, beside expat fed
// the same bytes in the same chunks with handlers that only count; and logins to prosody beside slixmpp's.
#include "Xmpp_BenchSlixmpp.h"
#include "Xmpp_TestProsody.h"
#include "qor_bench_pair.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sip_transport.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include "xmpp/Xmpp.h"

#include "text/qor_xml_parser.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
// The text is built once and then shared. It opens the stream element and leaves it open, as a
// live connection would, so neither parser sees the end of a document.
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
        // The size is checked before a piece is added, so the text ends on a whole stanza and runs
        // past 1 MiB by less than one piece. A cut stanza at the end would make the count in the
        // benchmark disagree.
        for (size_t i = 0; t.size() < (size_t(1) << 20); ++i)
            t += pieces[i % 4];
        return t;
    }();
    return text;
}

// Taking the stream's own read size gives expat the same splits, in the middle of tags and text
// alike.
constexpr size_t chunk = Xmpp::Stream::readSize;

// Returns how many stanzas the stream handed out, which lets the caller check the work before
// timing it. The scripted world is shared between calls, so each call has to leave it empty again.
int64_t readOurs(const std::string& text)
{
    qor_test::sip::scripted_world& world = qor_test::sip::scripted_world::shared();
    world.factory->initial_flags = 0;
    int64_t count = 0;
    {
        // The inner block destroys the stream and then the connection before the world they were
        // built on is cleared.
        qor::network::connection2 connection(world.communicator, 0);
        connection.connect(qor::network::address(), qor::test::loopback(5222), qor::network::stream_socket_options());
        world.clock.run_ready();
        // The newest socket of the factory is this connection's only because it is fetched after
        // the connect has run.
        qor::test::scripted_platform& socket = *world.factory->made.back();
        // In pieces of a read each: a read from the front of one long piece would move all the rest.
        for (size_t at = 0; at < text.size(); at += chunk)
            socket.incoming.push_back(text.substr(at, chunk));
        const qor::string origin("Bench");
        Xmpp::Stream stream(connection, origin, world.dispatcher);
        // One read may complete no stanza, one or several, so the inner loop drains the stream
        // until it gets a null tree. Each tree is freed within its pass, which puts the cost of
        // freeing it into the measured time.
        while (!socket.incoming.empty()) {
            stream.connCanRead(connection.id());
            while (qor::auto_ptr<qor::xml::tree> stanza = stream.read())
                ++count;
        }
        // The read notifications that the reads armed run before the stream goes.
        world.clock.run_ready();
        // Both resets come while the objects still exist, so whatever they leave queued runs
        // before the destructors do.
        stream.reset();
        connection.reset();
        world.clock.run_ready();
    }
    world.forget();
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

// Expat may split one run of text over several calls. Adding the length keeps the total
// independent of the splits: "Friends" adds 7 whether it comes whole or in two parts.
void XMLCALL onText(void* data, const XML_Char*, int length)
{
    static_cast<Counts*>(data)->events += length;
}

int64_t parseExpat(const std::string& text)
{
    Counts counts;
    // A namespace-aware parser makes expat resolve the xmlns declarations too, with a space
    // between the namespace and the local name.
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(p, &counts);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    for (size_t at = 0; at < text.size(); at += chunk) {
        const size_t n = std::min(chunk, text.size() - at);
        // The final flag stays 0 even for the last, shorter chunk, because the stream element is
        // still open and a final call would report an unfinished document.
        XML_Parse(p, text.data() + at, int(n), 0);
    }
    XML_ParserFree(p);
    return counts.events;
}

void xmpp_stream_read_vs_expat(benchmark::State& state)
{
    const std::string& text = stanzas();
    // Every piece is one stanza, and no inner element shares their names.
    int64_t expected = 0;
    // The space after each name matches opening tags alone. One round of the four pieces gives one
    // message, one presence and two iq stanzas, so it adds 4.
    for (const char* start : {"<message ", "<presence ", "<iq "})
        for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
            ++expected;
    if (readOurs(text) != expected) {
        state.SkipWithError("the stream handed out another number of stanzas");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(readOurs(text)); }, [&] { benchmark::DoNotOptimize(parseExpat(text)); },
        0.3);
    // The rate counts the text once per iteration, not once for each of the two parsers.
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
    // The server is declared first, so it outlives the communicator and still runs when slixmpp's
    // logins are measured at the end.
    Xmpp::Test::ProsodyPeer server;
    if (!server.configure() || !server.addUser("alice", "secret") || !server.peer().start()) {
        state.SkipWithError("prosody did not start");
        return;
    }
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    std::vector<double> ours;
    {
        qor::network::communicator2 comm({.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                         dispatcher);
        // The TLS handshake can verify the server only if its test CA is in the store, so this
        // comes before the first login.
        comm.set_certificate_store(qor::test::store_trusting(server.caPem()));
        for (auto _ : state) {
            // The account takes ownership of the settings, so each login needs a new object.
            qor::auto_ptr<Xmpp::Settings> settings(new Xmpp::Settings);
            settings->username = "alice";
            settings->domain = "localhost";
            settings->password = "secret";
            settings->server = "127.0.0.1";
            settings->port = qor::string(std::to_string(server.port()).c_str());
            Xmpp::Shared* account = new Xmpp::Shared(comm, std::move(settings), "Bench");
            account->addRef();
            // The clock starts after the account is built and is read before the logout, so the
            // samples hold the login alone, while the benchmark's own time covers the whole pass.
            const auto begin = std::chrono::steady_clock::now();
            account->registerWithServer();
            // Leaving Registering ends the wait on failure as well as on success, and the check of
            // the state below tells the two apart.
            qor::test::pump_until([&] { return account->mState != Xmpp::Shared::Registering; });
            ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            if (account->mState != Xmpp::Shared::Registered)
                state.SkipWithError("login failed");
            account->unregisterFromServer();
            // The reference is held until the logout is through, so the account stays alive while
            // its callbacks may still run.
            qor::test::pump_until([&] { return account->mState == Xmpp::Shared::NotRegistered; });
            account->release();
        }
        // The communicator is gone here but the dispatcher is not, so work left over from the
        // teardown can still run.
        qor::test::run_ready();
    }
    Xmpp::Bench::reportBesideSlixmpp(state, server, ours, 0);
}
BENCHMARK(xmpp_login_vs_slixmpp)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
