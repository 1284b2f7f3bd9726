// The transport's send path and next-hop server location: SRV, A and AAAA steps from a scripted resolver,
// channels found or made for each destination, NAT64 translation and the DNS refresh of REGISTER, on the
// test clock over scripted sockets.
#include "qor_test_resolver.h"
#include "qor_test_sip_transport_fixture.h"

#include "text/qor_net_address_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using namespace qor_test::sip;
namespace dns = qor::network::dns;

// The parse is checked with EXPECT_TRUE, so a mistyped literal fails the test but does not stop
// it; the caller goes on with whatever out then holds.
qor::network::ipv6_address v6(const char* text)
{
    qor::network::ipv6_address out;
    EXPECT_TRUE(qor::network::ipv6_address::parse(text, out));
    return out;
}

uint32_t v4(const char* text)
{
    uint32_t out = 0;
    EXPECT_TRUE(qor::network::ipv4_address::parse(text, out));
    return out;
}

dns::srv::record srv(uint16_t priority, const char* target, uint16_t port, std::vector<const char*> additional = {})
{
    dns::srv::record r;
    r.priority = priority;
    r.target = target;
    r.port = port;
    for (const char* a : additional) {
        if (std::string(a).find(':') == std::string::npos)
            r.a_records.emplace_back().address = v4(a);
        else
            r.aaaa_records.emplace_back().address = v6(a);
    }
    return r;
}

// A transport on a resolver that answers from its tables, its sockets connecting at once.
struct SendPath : basic_transport_fixture<qor::test::scripted_resolver>
{
    // The host attribute as it stands when on_outgoing runs, in the order of the calls. The NAT64
    // test reads from it which address a message was finally given. Building a new transport does
    // not clear it.
    std::vector<std::string> outgoing_hosts;

    // The resolver and socket switches are set before make, so the first transport already runs
    // under them.
    SendPath()
    {
        comm.resolves_srv = true;
        factory->initial_flags = 0;
        make(with_ipv6());
    }

    // Also used by tests that replace the transport midway, so that theirs has AAAA lookups
    // enabled like the constructor's. A test calling make({}) gets the default parameters instead.
    static transport2::parameters with_ipv6()
    {
        transport2::parameters settings;
        settings.ipv6_enabled = true;
        return settings;
    }

    // Hides the base fixture's make, because on_outgoing has to be installed on the transport each
    // call sets up. Calling the base version directly would leave outgoing_hosts without entries.
    void make(const transport2::parameters& settings)
    {
        basic_transport_fixture::make(settings);
        transport->on_outgoing = [this](qor::xml::tree& message) {
            outgoing_hosts.push_back(attribute(message, "host"));
        };
    }

    // The request addressed by its root's attributes; a null port or host name leaves the attribute out.
    static tree_ptr to(const char* host, const char* port, const char* transport_name,
                       const std::string& method = "OPTIONS", const std::string& call_id = "c1",
                       const char* host_name = nullptr, const char* srv_name = nullptr)
    {
        tree_ptr made = request(method, call_id);
        made->attributes["host"] = qor::array_const_ref<char>(host);
        if (port)
            made->attributes["port"] = qor::array_const_ref<char>(port);
        made->attributes["transport"] = qor::array_const_ref<char>(transport_name);
        if (host_name)
            made->attributes["host-name"] = qor::array_const_ref<char>(host_name);
        if (srv_name)
            made->attributes["dns-srv-name"] = qor::array_const_ref<char>(srv_name);
        return made;
    }

    static std::vector<std::string> entries(const transport2::destination& d)
    {
        std::vector<std::string> out;
        for (const transport2::destination_entry& e : d.entries)
            out.push_back(text_of(e.address.text()));
        return out;
    }
    // Dereferences the list entry without a range check, so a test has to check channels().size()
    // before it calls this.
    const transport2::channel& channel(int32_t i = 0) const { return *transport->channels()[i]; }

    // example.com over tcp: one SRV target, sip.example.com, at the IPv4 address, its A record living 30 s.
    void serve_example(const char* ipv4)
    {
        // The tables are assigned, not appended to, so calling this again with another address
        // moves the server for later lookups. The lifetime is in milliseconds: 30'000 appears as
        // ttl_seconds 30 on the entry. With no AAAA address the destination ends up with a single
        // entry.
        comm.srv["_sip._tcp.example.com"] = {srv(10, "sip.example.com", 5060)};
        comm.a["sip.example.com"] = {v4(ipv4)};
        comm.ttl_ms["A sip.example.com"] = 30'000;
        comm.aaaa["sip.example.com"] = {};
    }

    // Bytes from the server of the latest socket: its requests are no longer outstanding.
    void heard_from_server()
    {
        // The bytes are put in place before change(0) signals the socket, so the read that follows
        // finds them. It acts on the latest socket, so with several channels it has to be called
        // while the wanted socket is still the last one made. Tests call it before jumping the
        // clock by minutes, so that no request stays unanswered during the jump.
        factory->last().incoming = {"\r\n"};
        factory->last().change(0);
        clock.run_ready();
    }

    // A REGISTER over tcp that leaves once its lookup is answered, and the server's reply to it.
    void register_answered(const char* host, const char* call_id)
    {
        transport->send(to(host, nullptr, "tcp", "REGISTER", call_id));
        // The socket exists once the lookup has been answered, so the clock has to run before
        // heard_from_server; otherwise factory->last() would not be the socket of this REGISTER.
        clock.run_ready();
        heard_from_server();
    }

    // The Call-IDs written on every socket, in order of the sockets.
    std::vector<std::string> call_ids() const
    {
        std::vector<std::string> out;
        for (const auto& socket : factory->made) {
            const std::string& w = socket->written;
            // Both 9s are the length of "Call-ID: "; the value runs up to the carriage return. The
            // result is grouped by socket, not by time: a message sent later on the first socket
            // comes before an earlier one on the second. A message written twice would be listed
            // twice.
            for (size_t at = 0; (at = w.find("Call-ID: ", at)) != std::string::npos; at += 9)
                out.push_back(w.substr(at + 9, w.find('\r', at) - at - 9));
        }
        return out;
    }
};

// The resolver has no answers here, so each row can be judged by its first question and by the
// destination left waiting. The rows share one transport and one Call-ID, which works because a
// row ends with no lookup and no channel left to influence the next.
TEST_F(SendPath, SrvNamesAndDefaultPortsOfANameWithoutChannel)
{
    const struct
    {
        const char* port;
        const char* transport;
        // Replaces the SRV name otherwise derived from transport and host. The fallback address is
        // not affected: asking for other.example still leaves example.com:5060 as the entry.
        const char* srv_name;
        const char* asked;
        // The address to fall back on if SRV yields nothing. Without a usable port it is 5060 for
        // udp and tcp and 5061 for both TLS names; an explicit 5070 is kept.
        const char* entry;
    } rows[] = {
        {nullptr, "udp", nullptr, "SRV _sip._udp.example.com", "example.com:5060"},
        {"", "tcp", nullptr, "SRV _sip._tcp.example.com", "example.com:5060"},
        {nullptr, "tls", nullptr, "SRV _sips._tcp.example.com", "example.com:5061"},
        {nullptr, "tls+sip:", nullptr, "SRV _sip._tls.example.com", "example.com:5061"},
        {nullptr, "udp", "_sip._udp.other.example", "SRV _sip._udp.other.example", "example.com:5060"},
        // Not a port: treated as absent.
        {"0", "udp", nullptr, "SRV _sip._udp.example.com", "example.com:5060"},
        {"abc", "tls", nullptr, "SRV _sips._tcp.example.com", "example.com:5061"},
        {"0", "tls+sip:", nullptr, "SRV _sip._tls.example.com", "example.com:5061"},
        // An explicit port skips SRV.
        {"5070", "udp", nullptr, "A example.com", "example.com:5070"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.transport) + " " + (row.port ? row.port : "-"));
        comm.asked.clear();
        log.clear();
        transport->send(to("example.com", row.port, row.transport, "OPTIONS", "c1", nullptr, row.srv_name));
        // Checked before the clock runs: the first question is asked within send itself. The
        // ASSERT protects the access to asked[0] that follows.
        ASSERT_FALSE(comm.asked.empty());
        EXPECT_EQ(comm.asked[0], row.asked);
        EXPECT_EQ(log.count("qor::network::sip::layer::transport::do_send\nNo matching channel found."), 1);
        // rfind with position 0 is a prefix test. It selects the list in which the message must be
        // waiting: rows with an SRV question wait in srv_lookups, the row with port 5070 goes
        // straight to a_lookups.
        const bool srv_step = std::string(row.asked).rfind("SRV", 0) == 0;
        const auto& waiting = srv_step ? transport->srv_lookups() : transport->a_lookups();
        ASSERT_EQ(waiting.size(), 1);
        EXPECT_EQ(entries(*waiting[0]->destination), std::vector<std::string>{row.entry});
        EXPECT_EQ(waiting[0]->messages.size(), 1);
        if (srv_step) {
            // Adding 4 skips "SRV " and leaves the bare record name that the log line quotes.
            EXPECT_EQ(log.count("qor::network::sip::layer::transport::do_send\nQuerying DNS SRV record for '" +
                                std::string(row.asked + 4) + "'."),
                      1);
        }
        // Nothing answers: the name is not found and nothing is sent.
        clock.run_ready();
        // Running the clock takes the lookup through the remaining steps, and all three lists have
        // to be empty afterwards. A leftover entry would let the next row's message join it
        // instead of asking its own question.
        EXPECT_TRUE(transport->srv_lookups().empty());
        EXPECT_TRUE(transport->a_lookups().empty());
        EXPECT_TRUE(transport->aaaa_lookups().empty());
        EXPECT_TRUE(transport->channels().empty());
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], std::vector<std::string>{"QOR-SOCKET Host Name Not Found example.com"});
        reported.clear();
    }
    EXPECT_TRUE(factory->made.empty());
}

// Target a.example.com brings its addresses along in the SRV answer, so nothing is asked about it;
// b.example.com brings none and needs the A and AAAA queries. Entries are grouped by target first,
// so the IPv6 address of a comes before the IPv4 addresses of b.
TEST_F(SendPath, AddressesComeInSrvOrderWithAdditionalRecordsFirstThenAThenAaaa)
{
    const struct
    {
        bool ipv6;
        std::vector<std::string> asked;
        std::vector<std::string> entries;
        // The AAAA step writes a line in either case, "Querying" with IPv6 enabled and "Skipping"
        // without it, so both rows can expect one match.
        const char* aaaa_line;
    } rows[] = {
        {true,
         {"SRV _sip._tcp.example.com", "A b.example.com", "AAAA b.example.com"},
         {"a.example.com/192.0.2.7:5060", "a.example.com/[2001:DB8:0:0:0:0:0:7]:5060", "b.example.com/192.0.2.1:5070",
          "b.example.com/192.0.2.2:5070", "b.example.com/[2001:DB8:0:0:0:0:0:1]:5070"},
         "qor::network::sip::layer::transport::dns_aaaa\nQuerying DNS AAAA record for 'b.example.com'."},
        // Without IPv6 no AAAA query is made and the additional IPv6 address is dropped.
        {false,
         {"SRV _sip._tcp.example.com", "A b.example.com"},
         {"a.example.com/192.0.2.7:5060", "b.example.com/192.0.2.1:5070", "b.example.com/192.0.2.2:5070"},
         "qor::network::sip::layer::transport::dns_aaaa\nSkipping DNS AAAA query for 'b.example.com'."},
    };
    comm.srv["_sip._tcp.example.com"] = {srv(10, "a.example.com", 5060, {"192.0.2.7", "2001:db8::7"}),
                                         srv(20, "b.example.com", 5070)};
    comm.a["b.example.com"] = {v4("192.0.2.1"), v4("192.0.2.2")};
    comm.aaaa["b.example.com"] = {v6("2001:db8::1")};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ipv6);
        transport2::parameters settings;
        settings.ipv6_enabled = row.ipv6;
        // A new transport for each row, since the channel left by the first row would otherwise
        // take the second row's message without a lookup.
        make(settings);
        comm.asked.clear();
        log.clear();
        transport->send(to("example.com", nullptr, "tcp"));
        clock.run_ready();
        EXPECT_EQ(comm.asked, row.asked);
        ASSERT_EQ(transport->channels().size(), 1);
        EXPECT_EQ(entries(channel().current_destination()), row.entries);
        // The second text keeps the host the message was addressed to, example.com, although the
        // entry itself names the SRV target a.example.com.
        EXPECT_EQ(text_of(channel().current_destination().entries[0].address.second_text), "example.com");
        EXPECT_EQ(log.count(row.aaaa_line), 1);
        // The same text is expected in both rows: the SRV step lists the additional IPv6 address
        // as received, even when IPv6 is off and the address does not make it into the entries.
        EXPECT_EQ(log.count("qor::network::sip::layer::transport::dns_srv_done\nDNS SRV query provided the following "
                            "host:port pairs:\na.example.com:5060\n  IPv4: 192.0.2.7\n  IPv6: 2001:DB8:0:0:0:0:0:7\n"
                            "b.example.com:5070"),
                  1);
        EXPECT_EQ(log.count("qor::network::sip::layer::transport::create_channel\nInitiating a new channel."), 1);
        // The connection goes to the first entry, which is the IPv4 address of the target with the
        // lower priority number, 10 before 20.
        EXPECT_EQ(factory->remotes.back().ipv4, v4("192.0.2.7"));
        EXPECT_EQ(call_ids(), std::vector<std::string>{"c1"});
        // call_ids walks every socket the factory holds, so without this the second row would also
        // find the c1 of the first.
        factory->made.clear();
        factory->remotes.clear();
    }
    // The log was last cleared at the start of the second row, so the loop sees the entries of
    // that row. The flag is needed because the checks inside the loop would pass unnoticed if no
    // entry matched.
    bool a_logged = false;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "qor::network::sip::layer::transport::dns_a_done\nDNS A query finished.") {
            a_logged = true;
            EXPECT_EQ(e.attribute("Name"), "b.example.com");
            EXPECT_EQ(e.attribute("IPv4"), "192.0.2.1\n192.0.2.2");
        }
    EXPECT_TRUE(a_logged);
}

// An empty SRV answer leads to the default address, whose host is then asked for A and AAAA. The
// second message differs in case but joins the same lookup, hence three questions and not six.
TEST_F(SendPath, NoAddressAtAllIsHostNameNotFoundAndTheMessagesAreDropped)
{
    comm.srv["_sip._udp.gone.example"] = {};
    transport->send(to("gone.example", nullptr, "udp"));
    transport->send(to("Gone.Example", nullptr, "udp", "OPTIONS", "c2"));
    clock.run_ready();
    EXPECT_EQ(comm.asked,
              (std::vector<std::string>{"SRV _sip._udp.gone.example", "A gone.example", "AAAA gone.example"}));
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::dns_srv_done\nDNS SRV record for "
                        "'_sip._udp.gone.example' is unusable or not available.\nUsing default address "
                        "'gone.example:5060'."),
              1);
    // The log names both spellings, whereas the report below is made once for the whole lookup and
    // carries the text of the first message.
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::dns_finished\nCould not obtain any usable IP address "
                        "for the following destination(s):\ngone.example; Gone.Example"),
              1);
    EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{"QOR-SOCKET Host Name Not Found gone.example"}}));
    EXPECT_TRUE(transport->channels().empty());
    EXPECT_TRUE(factory->made.empty());
}

TEST_F(SendPath, MessagesWaitingForOneNameShareEachQueryAndLeaveInOrder)
{
    // The two rows use different tables: without a port the SRV record leads to sip.example.com,
    // while port 5060 skips SRV and needs the addresses of example.com itself.
    comm.srv["_sip._tcp.example.com"] = {srv(10, "sip.example.com", 5060)};
    comm.a["sip.example.com"] = {v4("192.0.2.1")};
    comm.aaaa["sip.example.com"] = {};
    comm.a["example.com"] = {v4("192.0.2.9")};
    comm.aaaa["example.com"] = {};
    const struct
    {
        const char* port;
        std::vector<std::string> asked;
        const char* joined;
    } rows[] = {
        {nullptr,
         {"SRV _sip._tcp.example.com", "A sip.example.com", "AAAA sip.example.com"},
         "qor::network::sip::layer::transport::do_send\nStill querying DNS SRV record for '_sip._tcp.example.com'."},
        {"5060",
         {"A example.com", "AAAA example.com"},
         "qor::network::sip::layer::transport::do_send\nStill querying DNS A or AAAA record for 'example.com'."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port ? row.port : "-");
        make(with_ipv6());
        comm.asked.clear();
        factory->made.clear();
        log.clear();
        transport->send(to("example.com", row.port, "tcp", "INVITE", "first"));
        transport->send(to("example.com", row.port, "tcp", "OPTIONS", "second"));
        // A retransmission waiting for DNS is queued once.
        transport->send(to("example.com", row.port, "tcp", "INVITE", "first"));
        // The first send starts the lookup; the second and the repeated INVITE both log that they
        // join it. Yet the repeated one adds no second copy, which shows in call_ids below as
        // first and second, one time each.
        EXPECT_EQ(log.count(row.joined), 2);
        clock.run_ready();
        EXPECT_EQ(comm.asked, row.asked);
        ASSERT_EQ(transport->channels().size(), 1);
        EXPECT_EQ(call_ids(), (std::vector<std::string>{"first", "second"}));
    }
}

// The SRV names differ, so there are two SRV queries. From the A step on both lookups want
// sip.shared, and the later one waits for the running query rather than asking again. Both then
// arrive at the same address, so one channel carries c1 and c2.
TEST_F(SendPath, LookupsOfTwoDomainsWithOneTargetShareItsAAndAaaaQueriesAndItsChannel)
{
    comm.srv["_sip._tcp.a.example"] = {srv(10, "sip.shared", 5060)};
    comm.srv["_sip._tcp.b.example"] = {srv(10, "sip.shared", 5060)};
    comm.a["sip.shared"] = {v4("192.0.2.5")};
    comm.aaaa["sip.shared"] = {v6("2001:db8::5")};
    transport->send(to("a.example", nullptr, "tcp", "OPTIONS", "c1"));
    transport->send(to("b.example", nullptr, "tcp", "OPTIONS", "c2"));
    clock.run_ready();
    EXPECT_EQ(comm.asked, (std::vector<std::string>{"SRV _sip._tcp.a.example", "SRV _sip._tcp.b.example",
                                                    "A sip.shared", "AAAA sip.shared"}));
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::dns_a\nStill querying DNS A record for 'sip.shared'."),
              1);
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::dns_aaaa\nStill querying DNS AAAA record for "
                        "'sip.shared'."),
              1);
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(entries(channel().current_destination()),
              (std::vector<std::string>{"sip.shared/192.0.2.5:5060", "sip.shared/[2001:DB8:0:0:0:0:0:5]:5060"}));
    // A channel keeps the texts it has been reached by: the first host, its address, then the host
    // that joined later. Later messages are matched against these texts.
    EXPECT_EQ(text_of(channel().current_destination().error_info->describe_destinations()),
              "a.example; 192.0.2.5:5060; b.example");
    EXPECT_EQ(call_ids(), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_TRUE(transport->a_lookups().empty());
    EXPECT_TRUE(transport->aaaa_lookups().empty());
}

// Lookups are shared without regard to case, but a channel is found by the exact text. The first
// two spellings therefore share one SRV query, while a third spelling sent after the answer
// matches no known text and has to ask.
TEST_F(SendPath, HostTextsDifferingInCaseReachOneChannelThatKnowsThemAll)
{
    comm.srv["_sip._tcp.example.com"] = {srv(10, "sip.example.com", 5060, {"192.0.2.1"})};
    transport->send(to("Example.COM", nullptr, "tcp", "OPTIONS", "c1"));
    transport->send(to("example.com", nullptr, "tcp", "OPTIONS", "c2"));
    clock.run_ready();
    // Past the lookup the third text gets a lookup of its own, which finds the channel by its address.
    transport->send(to("EXAMPLE.com", nullptr, "tcp", "OPTIONS", "c3"));
    clock.run_ready();
    // The same question twice: once for c1 and c2 together, once for c3. No A or AAAA query
    // follows because the SRV record brings its address along.
    EXPECT_EQ(comm.asked, (std::vector<std::string>{"SRV _sip._tcp.example.com", "SRV _sip._tcp.example.com"}));
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(text_of(channel().current_destination().error_info->describe_destinations()),
              "Example.COM; example.com; 192.0.2.1:5060; EXAMPLE.com");
    EXPECT_EQ(call_ids(), (std::vector<std::string>{"c1", "c2", "c3"}));
    // Now every text finds the channel at once.
    comm.asked.clear();
    transport->send(to("example.com", nullptr, "tcp", "OPTIONS", "c4"));
    clock.run_ready();
    EXPECT_TRUE(comm.asked.empty());
    EXPECT_EQ(call_ids().back(), "c4");
}

// Walks one channel through the stages of its address lifetime: young, expired with an unchanged
// answer, and expired with a changed one. A literal, which has nothing to refresh, comes last.
TEST_F(SendPath, RegisterRefreshesOldAnswersKeepsAServerStillThereAndDropsOneThatMoved)
{
    serve_example("192.0.2.1");
    // 100,000 seconds for the SRV record against 30 for the A record. The entry below shows the
    // 30, and the channel raises that to 600'000 ms, so a short record lifetime does not make
    // REGISTERs ask DNS more often than every ten minutes.
    comm.ttl_ms["SRV _sip._tcp.example.com"] = 100000'000;
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r1"));
    clock.run_ready();
    ASSERT_EQ(transport->channels().size(), 1);
    const transport2::channel* first = &channel();
    EXPECT_EQ(first->address_lifetime_ms, 600'000);
    EXPECT_EQ(first->current_destination().entries[0].ttl_seconds, 30);

    // Within the lifetime a REGISTER asks nothing.
    comm.asked.clear();
    heard_from_server();
    // One second short of the 600 second lifetime; the two seconds passed further down bring the
    // age to 601.
    clock.pass(599s);
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r2"));
    EXPECT_TRUE(comm.asked.empty());

    // Past it: a refresh, the REGISTER still leaves on the channel, and a second one starts nothing.
    heard_from_server();
    clock.pass(2s);
    log.clear();
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r3"));
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::do_send\nGoing to check for changes in DNS records."), 1);
    // Set as soon as the refresh starts and cleared when it finishes. While it is set another
    // REGISTER starts no second lookup, which is why r3, r4 and o1 together produce one question.
    EXPECT_TRUE(first->refresh_pending);
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r4"));
    // Other methods never refresh.
    transport->send(to("example.com", nullptr, "tcp", "OPTIONS", "o1"));
    EXPECT_EQ(comm.asked, std::vector<std::string>{"SRV _sip._tcp.example.com"});
    clock.run_ready();
    EXPECT_EQ(comm.asked,
              (std::vector<std::string>{"SRV _sip._tcp.example.com", "A sip.example.com", "AAAA sip.example.com"}));
    ASSERT_EQ(transport->channels().size(), 1);
    // Comparing addresses shows that the channel was kept, not replaced by one like it. The age
    // below a second shows that an unchanged answer starts a new lifetime.
    EXPECT_EQ(&channel(), first);
    EXPECT_FALSE(first->refresh_pending);
    EXPECT_LT(first->address_age.elapsed_ms(), 1000);
    EXPECT_TRUE(reported.empty());

    // The server moved: the channel goes with a report and the next REGISTER's lookup makes a new one.
    comm.a["sip.example.com"] = {v4("192.0.2.2")};
    heard_from_server();
    clock.pass(601s);
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r5"));
    clock.run_ready();
    EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{"SIP Transport Disconnected Detected major change in "
                                                                "DNS records."}}));
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(entries(channel().current_destination()), std::vector<std::string>{"sip.example.com/192.0.2.2:5060"});
    EXPECT_FALSE(channel().refresh_pending);

    // A literal needs no DNS: past its lifetime a REGISTER just leaves.
    comm.asked.clear();
    transport->send(to("192.0.2.50", "5060", "tcp", "REGISTER", "r6"));
    clock.run_ready();
    heard_from_server();
    // One second more than a day, the longest lifetime a channel is given, so the literal's
    // channel has surely expired when r7 is sent.
    clock.pass(86401s);
    transport->send(to("192.0.2.50", "5060", "tcp", "REGISTER", "r7"));
    clock.run_ready();
    EXPECT_TRUE(comm.asked.empty());
    EXPECT_EQ(transport->channels().size(), 2);
}

// A failed refresh must not cost a working connection. The channel stays, messages waiting in the
// lookup leave on it, and because its age is not reset the next REGISTER tries DNS again.
TEST_F(SendPath, ARefreshThatFindsNothingKeepsTheChannelForWaitingMessagesAndTheNextRegisterAsksAgain)
{
    serve_example("192.0.2.1");
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r1"));
    clock.run_ready();
    ASSERT_EQ(transport->channels().size(), 1);
    const transport2::channel* first = &channel();
    EXPECT_EQ(first->address_lifetime_ms, 600'000);

    // The name vanishes from DNS; a REGISTER in another spelling waits in the refresh.
    comm.srv.clear();
    // With the SRV table empty as well, the refresh falls back to example.com itself, so the
    // questions below are for its A and AAAA records and not for those of sip.example.com.
    comm.a.clear();
    comm.aaaa.clear();
    heard_from_server();
    clock.pass(601s);
    comm.asked.clear();
    log.clear();
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r2"));
    EXPECT_TRUE(first->refresh_pending);
    transport->send(to("Example.COM", nullptr, "tcp", "REGISTER", "r3"));
    ASSERT_EQ(transport->srv_lookups().size(), 1);
    // The one waiting message is r3. r2 matched the channel's text and left at once, while the
    // spelling of r3 is unknown to the channel and has to wait for the answer.
    EXPECT_EQ(transport->srv_lookups()[0]->messages.size(), 1);
    clock.run_ready();
    EXPECT_EQ(comm.asked, (std::vector<std::string>{"SRV _sip._tcp.example.com", "A example.com", "AAAA example.com"}));
    EXPECT_TRUE(reported.empty());
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(&channel(), first);
    EXPECT_FALSE(first->refresh_pending);
    EXPECT_EQ(call_ids(), (std::vector<std::string>{"r1", "r2", "r3"}));
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::dns_finished\nCould not refresh DNS records for the "
                        "following destination(s); keeping the channel:\nexample.com; Example.COM"),
              1);
    // The line for a lookup without any address must be missing here, since the messages were not
    // dropped: r3 still went out on the kept channel.
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::dns_finished\nCould not obtain any usable IP address "
                        "for the following destination(s):\nexample.com; Example.COM"),
              0);

    // The lifetime was not renewed, so the next REGISTER refreshes again and finds the server moved.
    serve_example("192.0.2.2");
    // No time is passed before r4. The age is still above 600 seconds from the jump before the
    // failed refresh, so r4 starts a new one immediately.
    heard_from_server();
    comm.asked.clear();
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r4"));
    EXPECT_TRUE(first->refresh_pending);
    clock.run_ready();
    EXPECT_EQ(comm.asked,
              (std::vector<std::string>{"SRV _sip._tcp.example.com", "A sip.example.com", "AAAA sip.example.com"}));
    EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{"SIP Transport Disconnected Detected major change in "
                                                                "DNS records."}}));
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(entries(channel().current_destination()), std::vector<std::string>{"sip.example.com/192.0.2.2:5060"});
    EXPECT_FALSE(channel().refresh_pending);
}

// The server's address in the answer of a refresh: the old one, or a new one.
struct RefreshAnswer : SendPath, ::testing::WithParamInterface<const char*>
{};

// Runs once with the old address and once with a new one. In both cases the lookup belongs to
// another spelling than the channel being refreshed, so the answer has to be applied to the
// channel that asked for the refresh, or its refresh_pending would stay set and block later
// refreshes.
TEST_P(RefreshAnswer, ARefreshJoiningTheLookupOfAnotherSpellingIsFinishedOnItsOwnChannel)
{
    const std::string now = GetParam();
    const bool moved = now != "192.0.2.1";
    serve_example("192.0.2.1");
    register_answered("example.com", "r1");
    ASSERT_EQ(transport->channels().size(), 1);
    const transport2::channel* first = &channel();

    // The lookup is started for a spelling that no channel knows yet; the refresh only joins it.
    clock.pass(601s);
    serve_example(now.c_str());
    // The order matters: o1 has to start the lookup so that the refresh begun by r2 finds it
    // running. Sent the other way round, the refresh would own the lookup and this case would not
    // be tested.
    transport->send(to("EXAMPLE.com", nullptr, "tcp", "OPTIONS", "o1"));
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r2"));
    EXPECT_TRUE(first->refresh_pending);
    ASSERT_EQ(transport->srv_lookups().size(), 1);
    clock.run_ready();

    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_FALSE(channel().refresh_pending);
    EXPECT_LT(channel().address_age.elapsed_ms(), 1000);
    EXPECT_EQ(entries(channel().current_destination()), std::vector<std::string>{"sip.example.com/" + now + ":5060"});
    if (moved) {
        EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{
                                {"SIP Transport Disconnected Detected major change in DNS records."}}));
    } else {
        EXPECT_EQ(&channel(), first);
        EXPECT_TRUE(reported.empty());
    }
    // Later REGISTERs leave on the channel of the answer, and past its lifetime they ask again.
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r3"));
    // The order is the same for both parameters. r2 leaves at once on the existing channel while
    // o1 waits for the answer; after a move r1 and r2 are on the first socket, o1 and r3 on the
    // second.
    EXPECT_EQ(call_ids(), (std::vector<std::string>{"r1", "r2", "o1", "r3"}));
    heard_from_server();
    clock.pass(601s);
    comm.asked.clear();
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r4"));
    EXPECT_EQ(comm.asked, std::vector<std::string>{"SRV _sip._tcp.example.com"});
}

INSTANTIATE_TEST_SUITE_P(SendPath, RefreshAnswer, ::testing::Values("192.0.2.1", "192.0.2.2"));

// One lookup here carries two refreshes for two channels, and its single address can fit just one
// of them. Each channel has to be compared with the answer separately.
TEST_F(SendPath, TwoRefreshesInOneLookupEachFinishOnTheirOwnChannel)
{
    // Two spellings of one domain reach two channels when the server moved between their first lookups.
    serve_example("192.0.2.1");
    register_answered("example.com", "r1");
    clock.pass(10s);
    serve_example("192.0.2.2");
    register_answered("EXAMPLE.com", "R1");
    ASSERT_EQ(transport->channels().size(), 2);
    const transport2::channel* second = &channel(1);

    // Both past their lifetime: the second refresh joins the first one's lookup, whose answer keeps only the
    // second channel.
    clock.pass(601s);
    // By now the first channel's addresses are 611 seconds old and the second's 601, both beyond
    // the 600 second lifetime.
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r2"));
    transport->send(to("EXAMPLE.com", nullptr, "tcp", "REGISTER", "R2"));
    EXPECT_TRUE(second->refresh_pending);
    ASSERT_EQ(transport->srv_lookups().size(), 1);
    clock.run_ready();
    EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{
                            {"SIP Transport Disconnected Detected major change in DNS records."}}));
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(&channel(), second);
    EXPECT_FALSE(second->refresh_pending);
    EXPECT_LT(second->address_age.elapsed_ms(), 1000);
    // The other spelling's next lookup finds the kept channel by its address.
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r3"));
    clock.run_ready();
    ASSERT_EQ(transport->channels().size(), 1);
    // Grouped by socket: r1 and r2 on the socket of the dropped channel, which the factory still
    // holds, then R1, R2 and r3 on the kept one.
    EXPECT_EQ(call_ids(), (std::vector<std::string>{"r1", "r2", "R1", "R2", "r3"}));
}

// The lookup started by a refresh outlives the channel it was meant for. Its answer must then
// serve the waiting messages like that of a plain lookup, without reporting a change for a channel
// that is gone.
TEST_F(SendPath, ARefreshWhoseChannelFailsMeanwhileLeavesTheAnswerToTheMessagesWaitingForIt)
{
    serve_example("192.0.2.1");
    register_answered("example.com", "r1");
    clock.pass(601s);
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r2"));
    ASSERT_EQ(transport->srv_lookups().size(), 1);

    // The channel goes before the answer; the next REGISTER waits in the refresh's lookup.
    fail_socket(qor::network::socket_error::connection_reset);
    ASSERT_TRUE(transport->channels().empty());
    ASSERT_EQ(reported.size(), 1);
    transport->send(to("example.com", nullptr, "tcp", "REGISTER", "r3"));
    clock.run_ready();
    // Still the one report from the failed socket: the answer adds none. r2 had already been
    // written before the failure and is not sent again on the new channel.
    EXPECT_EQ(reported.size(), 1);
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_FALSE(channel().refresh_pending);
    EXPECT_EQ(call_ids(), (std::vector<std::string>{"r1", "r2", "r3"}));
}

TEST_F(SendPath, SrvLifetimesAreKeptUncappedOnEntriesButTheChannelsStopAtADay)
{
    dns::srv::record long_lived = srv(10, "sip.example.com", 5060, {"192.0.2.1"});
    // Two days in milliseconds. The entry keeps them as 172800 seconds, while the channel's own
    // lifetime is cut to 86400'000 ms, so a REGISTER looks at DNS again after a day at the latest.
    long_lived.time_to_live = 172800'000;
    comm.srv["_sip._tcp.example.com"] = {long_lived};
    transport->send(to("example.com", nullptr, "tcp"));
    clock.run_ready();
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(channel().current_destination().entries[0].ttl_seconds, 172800);
    EXPECT_EQ(channel().address_lifetime_ms, 86400'000);
}

// Covers both directions. Until the detector is ready, an address under the well-known prefix is
// turned back into its IPv4 literal; once it is ready, an IPv4 literal is first tried as a
// synthesized IPv6 address, and that is used if a channel for it exists.
TEST_F(SendPath, Nat64TranslatesToAnExistingChannelOrReversesToTheIpv4Literal)
{
    // Not ready: a channel for the IPv4 literal at once, without DNS.
    transport->send(to("192.0.2.10", nullptr, "tcp"));
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(entries(channel().current_destination()), std::vector<std::string>{"192.0.2.10:5060"});
    // The well-known prefix reverses to the same literal and the same channel.
    log.clear();
    transport->send(to("[64:ff9b::c000:20a]", "5060", "tcp", "OPTIONS", "c2"));
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::do_send\nReversed IPv4 to IPv6 translation."), 1);
    EXPECT_EQ(transport->channels().size(), 1);
    clock.run_ready();
    EXPECT_TRUE(comm.asked.empty());
    EXPECT_EQ(outgoing_hosts, (std::vector<std::string>{"192.0.2.10", "192.0.2.10"}));
    EXPECT_EQ(call_ids(), (std::vector<std::string>{"c1", "c2"}));

    // Ready: an IPv4 literal goes to the channel of its synthesized address.
    make({});
    comm.nat64().start();
    clock.run_ready();
    ASSERT_EQ(comm.nat64().current_state(), qor::network::nat64_detector::ready);
    transport2::stream_channel1& synthesized = transport->open({"[64:ff9b::c000:20a]:5060"});
    log.clear();
    outgoing_hosts.clear();
    transport->send(to("192.0.2.10", "5060", "tcp", "OPTIONS", "c3"));
    EXPECT_EQ(log.count("qor::network::sip::layer::transport::do_send\nTrying IPv4 to IPv6 translation."), 1);
    ASSERT_EQ(transport->channels().size(), 1);
    clock.run_ready();
    // The host attribute has been rewritten to the synthesized address, so the message names the
    // address it really goes to. The empty queue below shows that it was also written and not just
    // assigned to the channel.
    EXPECT_EQ(outgoing_hosts, std::vector<std::string>{"64:FF9B:0:0:0:0:C000:20A"});
    EXPECT_EQ(factory->remotes.back().ipv6, v6("64:ff9b::c000:20a"));
    EXPECT_TRUE(synthesized.send_queue().empty());
    // Another literal without such a channel gets its own.
    transport->send(to("192.0.2.11", "5060", "tcp", "OPTIONS", "c4"));
    EXPECT_EQ(transport->channels().size(), 2);
    EXPECT_EQ(entries(channel(1).current_destination()), std::vector<std::string>{"192.0.2.11:5060"});
}

TEST_F(SendPath, NothingAtAllWhileCommunicationIsUndesired)
{
    comm.set_communication_desired(false);
    // Lets the change take effect before the log is cleared, so that the entries counted below
    // stem from the two sends.
    clock.run_ready();
    log.clear();
    transport->send(to("example.com", nullptr, "udp"));
    transport->send(to("192.0.2.10", "5060", "tcp"));
    clock.run_ready();
    EXPECT_TRUE(comm.asked.empty());
    EXPECT_TRUE(transport->srv_lookups().empty());
    EXPECT_TRUE(transport->channels().empty());
    EXPECT_TRUE(factory->made.empty());
    EXPECT_TRUE(reported.empty());
    int refused = 0;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "qor::network::sip::layer::transport::do_send\nNot sending SIP message.") {
            ++refused;
            EXPECT_EQ(e.attribute("Reason"), "Network communication is not desired right now.");
            // Entries come in the order of the sends and refused has already been raised, so 1
            // stands for the udp message and 2 for the tcp one.
            EXPECT_EQ(e.attribute("Transport"), refused == 1 ? "udp" : "tcp");
        }
    EXPECT_EQ(refused, 2);

    // Undesired again while lookups wait: they go without a word.
    comm.set_communication_desired(true);
    clock.run_ready();
    // Leaves a lookup waiting by not running the clock. Switching off then removes it without a
    // report, unlike a lookup that ends without an address, which reports the host name as not
    // found.
    transport->send(to("example.com", nullptr, "udp"));
    EXPECT_EQ(transport->srv_lookups().size(), 1);
    comm.set_communication_desired(false);
    clock.run_ready();
    EXPECT_TRUE(transport->srv_lookups().empty());
    EXPECT_TRUE(transport->a_lookups().empty());
    EXPECT_TRUE(transport->aaaa_lookups().empty());
    EXPECT_TRUE(reported.empty());
}
TEST_F(SendPath, EachTransportNameGetsItsKindOfChannel)
{
    const struct
    {
        const char* transport;
        bool udp;
        // Compared for stream channels alone, so the 0 in the udp row has no effect. For sctp the
        // 0 does count: that name still gets a stream channel, but of another kind than tcp with 2
        // and the TLS names with 3.
        int32_t kind;
    } rows[] = {{"udp", true, 0}, {"tcp", false, 2}, {"tls", false, 3}, {"tls+sip:", false, 3}, {"sctp", false, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.transport);
        log.clear();
        // Calls create_channel directly, without send or a lookup, so the kind of channel depends
        // on nothing but the transport name. The result is owned here and goes at the end of the
        // row.
        const qor::auto_ptr<transport2::channel> made = transport->create_channel(
            transport->make_destination({}, parsed("192.0.2.1"), qor::array_const_ref<char>(row.transport)));
        EXPECT_EQ(log.count("qor::network::sip::layer::transport::create_channel\nInitiating a new channel."), 1);
        EXPECT_EQ(dynamic_cast<const transport2::udp_channel2*>(made.get()) != nullptr, row.udp);
        // A result that is not a stream channel passes in the udp row alone, so a missing channel
        // for one of the other names is noticed too.
        if (const auto* stream = dynamic_cast<const transport2::stream_channel1*>(made.get()))
            EXPECT_EQ(stream->kind(), row.kind);
        else
            EXPECT_TRUE(row.udp);
    }
}
} // namespace
