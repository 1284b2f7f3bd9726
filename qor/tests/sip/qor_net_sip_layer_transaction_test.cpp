/*
 * Exercises the SIP transaction layer without a network, on a clock that moves only when a test
 * advances it. Requests enter through start_client_transaction or on_transport_request, and what
 * the layer sends ends up in a recording transport with its time. Tests build the peer's answer
 * from the recorded message and feed it back through on_transport_response. Reports to the owner
 * are posted, so a test runs the loop with run_ready or advance_ms before it reads them. One
 * fixture serves the client, server and target tests under different names; rules and address
 * marks are checked directly.
 */
#include "qor_test_incidents.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transaction.h"

#include "core/qor_message_loop.h"
#include "core/qor_thread_local_registry.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_address_marks.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace qor_test::sip;

// A request of the method as a user agent hands it to the layer, with the next hop in its attributes.
qor::auto_ptr<qor::xml::tree> make_request(const std::string& method, const std::string& uri, const std::string& host,
                                           const std::string& transport, const std::string& branch = "z9hG4bKclient1")
{
    const std::string text = method + " " + uri +
                             " SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=" +
                             branch +
                             "\r\n"
                             "Max-Forwards: 70\r\n"
                             "To: <sip:bob@example.net>\r\n"
                             "From: <sip:alice@example.org>;tag=1928\r\n"
                             "Call-ID: a84b4c76e66710\r\n"
                             "CSeq: 314159 " +
                             method +
                             "\r\n"
                             "Content-Length: 0\r\n\r\n";
    qor::auto_ptr<qor::xml::tree> tree = parse_datagram(text);
    EXPECT_TRUE(tree) << text;
    // The failure has been recorded above. An empty tree goes back instead of a null pointer,
    // because callers use the result without a check.
    if (!tree)
        return qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
    tree->attributes["host"] = view_of(host);
    tree->attributes["port"] = "5060";
    // An empty transport leaves the attribute out altogether. For a domain as host this makes the
    // layer look for NAPTR records, for an IP address it makes it take udp.
    if (!transport.empty())
        tree->attributes["transport"] = view_of(transport);
    return tree;
}

// The response a peer gives to a request as it went out, with the peer's To tag.
qor::auto_ptr<qor::xml::tree> make_response(const std::string& code, const qor::xml::tree& request,
                                            const std::string& to_tag = "peer")
{
    // The response is built from the request as it was sent, so it has the branch and the CSeq by
    // which the layer finds the transaction. Building it from the request handed to the layer
    // would miss, since the layer gives that a new branch.
    qor::auto_ptr<qor::xml::tree> response = message::create_response(view_of(code), "Phrase", request);
    // An empty to_tag leaves the To header as the request had it, which is how the tests make a
    // 100.
    if (!to_tag.empty())
        (*response)["Headers"]["To"]["Params"].attributes["tag"] = view_of(to_tag);
    return response;
}

// A layer over the recording transport and the NAPTR communicator, with every report recorded.
struct transaction_fixture : ::testing::Test
{
    // `at_ms` is the clock's time when the observer ran, not when the event was fed in. `what`
    // holds a method, a response code or an error text, depending on the list.
    struct report
    {
        int64_t at_ms;
        int32_t id;
        std::string what;
    };

    // The clock comes first because the transport is given its address, and the dispatcher comes
    // before the communicator and the transport that use it. The layer is built last of these,
    // from the other two.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    naptr_communicator communicator{dispatcher};
    qor::shared_ptr<recording_transport> transport = qor::make_shared<recording_transport>(dispatcher, &clock);
    layer::transaction layer{communicator, transport, "Test"};

    std::vector<report> responses;
    std::vector<report> errors;
    std::vector<report> requests;
    std::vector<qor::auto_ptr<qor::xml::tree>> received_requests;
    // Counts the calls of authenticate_hook, so tests can tell a message that was prepared afresh
    // from a stored one sent again.
    int hooked = 0;

    transaction_fixture()
    {
        layer.request_observer = [this](int32_t id, qor::auto_ptr<qor::xml::tree> request) {
            // The method is read before the request is moved into the second list. Entry n of
            // `requests` and entry n of `received_requests` belong together until a test clears
            // one of them.
            requests.push_back({now_ms(), id, attribute_of(*request, "method")});
            received_requests.push_back(std::move(request));
        };
        layer.request_error_observer = [this](int32_t id, qor::shared_ptr<const qor::error_stack> stack) {
            errors.push_back({now_ms(), id, error_text(*stack)});
        };
        layer.response_observer = [this](int32_t id, qor::auto_ptr<qor::xml::tree> response) {
            responses.push_back({now_ms(), id, attribute_of(*response, "code")});
        };
        // Client and server transactions report errors into the same list. Their ids are numbered
        // separately, so two entries with the same id can come from different sides.
        layer.response_error_observer = layer.request_error_observer;
        layer.authenticate_hook = [this](qor::xml::tree&) { ++hooked; };
    }

    // The clock counts nanoseconds: 2000000000 of them give 2000 ms, and a fraction of a
    // millisecond is cut off.
    int64_t now_ms() const { return int64_t(clock.elapsed().count() / 1000000); }
    void advance_ms(int64_t ms) { clock.advance(std::chrono::milliseconds(ms)); }
    void advance_to_ms(int64_t ms) { clock.advance(std::chrono::milliseconds(ms - now_ms())); }

    // The errors' codes with their texts, without the places.
    static std::string error_text(const qor::error_stack& stack)
    {
        qor::string out;
        // The entries are joined by "; " in the order of the stack, so a stack with one entry
        // gives just its text, such as "SIP(4): Transaction Timed Out".
        for (const qor::error_stack::entry& entry : stack.entries) {
            if (!out.empty())
                out.append("; ");
            entry.error.format(out);
        }
        return text_of(out);
    }

    // Something must have been sent already. After the next send this names another message, so
    // tests clone the result when they have to answer an earlier one.
    const qor::xml::tree& last_sent() const { return *transport->sent.back().tree; }
};
using tree_ptr = qor::auto_ptr<qor::xml::tree>;
using ms_list = std::vector<int64_t>;
using transaction = layer::transaction;

const std::string timed_out = "SIP(4): Transaction Timed Out";

// Gives the times of the entries with this exact text in order of arrival, so one comparison
// checks the number of the reports and their timing together.
std::vector<int64_t> report_times(const std::vector<transaction_fixture::report>& reports, const std::string& what)
{
    std::vector<int64_t> out;
    for (const auto& r : reports) {
        if (r.what == what)
            out.push_back(r.at_ms);
    }
    return out;
}

// Builds the report of one failed destination. The layer picks the transactions it applies to by
// host, port and transport, so a test can hit one of several transactions by giving its port.
qor::auto_ptr<layer::abstract_transport::error_info> error_for(const std::string& host, const std::string& port,
                                                               const std::string& transport_name, qor::error_code code)
{
    qor::auto_ptr<layer::abstract_transport::error_info> info(new layer::abstract_transport::error_info);
    info->transport = view_of(transport_name);
    info->identical_destinations.push_back({qor::string(), qor::string(view_of(host)), qor::string(view_of(port))});
    info->errors.push_back({code, QOR_LOCATION, qor::string()});
    return info;
}

const qor::error_code cannot_connect = qor::network::socket_error::make(qor::network::socket_error::cannot_connect);
const qor::error_code disconnected(qor::network::sip::error::transport_disconnected,
                                   qor::network::sip::error::get_domain());

// Rules and builders.

TEST(SipTransactionRules, NewBranchesHaveTheCookieAndSixteenLettersOrDigits)
{
    qor::test::manual_clock clock;
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    naptr_communicator communicator(dispatcher);
    transaction layer(communicator, qor::make_shared<recording_transport>(dispatcher, &clock), "Test");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const qor::string branch = layer.new_branch();
        const std::string text = text_of(branch);
        // The cookie takes 7 characters and the random part 16, together 23. The search for
        // foreign characters starts at index 7, just behind the cookie.
        ASSERT_EQ(text.size(), 23u);
        EXPECT_EQ(text.substr(0, 7), "z9hG4bK");
        EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 7),
                  std::string::npos);
        seen.insert(text);
    }
    // The set drops duplicates, so 200 entries after 200 draws mean that no branch came twice.
    EXPECT_EQ(seen.size(), 200u);
}

// The copies that the layer sends share its slabs, yet each stays whole after the layer and the other copies
// are gone: enough requests to fill several slabs, read after the layer has ended.
TEST(SipTransactionRules, CopiesOutliveTheLayerThatCarvedThem)
{
    qor::test::manual_clock clock;
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    naptr_communicator communicator(dispatcher);
    auto transport = qor::make_shared<recording_transport>(dispatcher, &clock);
    // The IP host and the named transport let every start send at once, without waiting for a name
    // server. That is why 60 messages can be expected with the clock standing still.
    const tree_ptr source = make_request("OPTIONS", "sip:example.net", "192.0.2.9", "tcp");
    // Declared outside the block, so that this copy is still held when the layer is destroyed at
    // the block's end.
    tree_ptr kept;
    {
        transaction layer(communicator, transport, "Test");
        layer.response_observer = [](int32_t, tree_ptr) {};
        layer.response_error_observer = [](int32_t, qor::shared_ptr<const qor::error_stack>) {};
        layer.authenticate_hook = [](qor::xml::tree&) {};
        // The same source is cloned 60 times with one branch. The layer gives each message its
        // own, which the count of distinct branches checks at the end.
        for (int i = 0; i < 60; ++i)
            layer.start_client_transaction(source->clone());
        kept = layer.copy_message(*source);
    }
    // Compared by content after the layer has gone, so a copy that still leaned on the layer's
    // memory would show here.
    EXPECT_EQ(*kept, *source);
    ASSERT_EQ(transport->sent.size(), 60u);
    std::set<std::string> branches;
    for (size_t i = 0; i < transport->sent.size(); ++i) {
        // Every other copy goes first, so that no slab is left whole by the order of release.
        if (i % 2 == 0)
            transport->sent[i].tree.reset();
    }
    // The odd indexes 1 to 59 are left, 30 messages. Each is read down to its texts and
    // attributes, because a damaged copy could still have an intact root.
    for (size_t i = 1; i < transport->sent.size(); i += 2) {
        const qor::xml::tree& sent = *transport->sent[i].tree;
        EXPECT_EQ(attribute_of(sent, "method"), "OPTIONS");
        const qor::xml::tree& headers = sent.children.get("Headers");
        EXPECT_EQ(text_of(headers.children.get("Call-ID").text), "a84b4c76e66710");
        const qor::xml::tree* via = headers.children.find_path("Via-List", "Via", "Params");
        ASSERT_NE(via, nullptr);
        branches.insert(text_of(via->attributes.get("branch").value));
    }
    // The 30 surviving messages have 30 different branches, so none of them took over another
    // one's text.
    EXPECT_EQ(branches.size(), 30u);
}

// Branches come from no generator a thread can be given: two layers on threads whose shared generator has the
// same seed still draw different branches.
TEST(SipTransactionRules, BranchesDoNotFollowTheThreadsGenerator)
{
    using qor::random::uniform::generator;
    using qor::random::uniform::thread_generator_holder;
    using qor::thread::local_registry;
    std::vector<std::string> branches;
    for (int i = 0; i < 2; ++i) {
        // Each thread is joined before the next one starts, so the two never run together and the
        // vector needs no lock.
        std::thread([&branches] {
            local_registry* registry = local_registry::acquire();
            // Both threads get a generator with the same seed under the name by which shared code
            // looks it up. Branches drawn from it would come out equal.
            auto* holder = new thread_generator_holder{1, generator(20260101)};
            local_registry::set(registry, generator::name(), holder);
            {
                // The inner block ends the layer and everything around it while the generator is
                // still registered, so nothing they do on their way out meets a deleted holder.
                qor::test::manual_clock clock;
                auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
                naptr_communicator communicator(dispatcher);
                transaction layer(communicator, qor::make_shared<recording_transport>(dispatcher, &clock), "Test");
                branches.push_back(text_of(layer.new_branch()));
            }
            // The registry's entry is cleared before the holder is deleted, so the registry is
            // never left with a pointer to freed memory when it is released.
            local_registry::set(registry, generator::name(), nullptr);
            delete holder;
            local_registry::release(registry);
        }).join();
    }
    ASSERT_EQ(branches.size(), 2u);
    // With equal seeds, different branches can come only from a source other than the registered
    // generator.
    EXPECT_NE(branches[0], branches[1]);
}

TEST(SipTransactionRules, TransactionHeadersArePresenceOnly)
{
    struct row
    {
        const char* remove;
        bool expected;
    };
    // The first row removes nothing and is the positive case. The row "Via" empties the Via-List
    // but leaves the list itself in place, and this has to count as missing too.
    for (const row& r : {row{"", true}, row{"To", false}, row{"From", false}, row{"CSeq", false}, row{"Call-ID", false},
                         row{"Via-List", false}, row{"Via", false}, row{"Headers", false}}) {
        tree_ptr request = make_request("OPTIONS", "sip:bob@example.net", "192.0.2.9", "udp");
        const std::string what = r.remove;
        if (what == "Headers")
            request->children.erase_by_name("Headers");
        else if (what == "Via")
            (*request)["Headers"]["Via-List"].children.erase_by_name("Via");
        else if (!what.empty())
            (*request)["Headers"].children.erase_by_name(view_of(what));
        EXPECT_EQ(transaction::has_transaction_headers(*request), r.expected) << what;
    }
    // An empty Call-ID is still one.
    tree_ptr request = make_request("OPTIONS", "sip:bob@example.net", "192.0.2.9", "udp");
    (*request)["Headers"]["Call-ID"].text = qor::stable_string();
    EXPECT_TRUE(transaction::has_transaction_headers(*request));
}

TEST(SipTransactionRules, ServerMatchingByBranchOrTheOlderRule)
{
    // Each row stores an INVITE with one branch, receives a request with another method, branch or
    // header, and says whether the second belongs to the transaction of the first.
    struct row
    {
        const char* what;
        const char* stored_branch;
        const char* received_method;
        const char* received_branch;
        // Applied to the received request.
        void (*change)(qor::xml::tree&);
        bool expected;
    };
    auto none = [](qor::xml::tree&) {};
    // The form of the branch picks the rule. If it starts with exactly z9hG4bK, the branch, the
    // Via's host and port and the method decide: a changed Call-ID still matches, a changed host
    // does not. Otherwise the headers are compared: "z9hG4b" is one letter short and "Z9HG4BKx"
    // has another case, so there a changed Call-ID or CSeq breaks the match.
    const std::vector<row> rows = {
        {"the cookie alone is the magic-cookie form", "z9hG4bK", "INVITE", "z9hG4bK", none, true},
        {"magic-cookie form ignores the Call-ID", "z9hG4bKx", "INVITE", "z9hG4bKx",
         [](qor::xml::tree& t) { t["Headers"]["Call-ID"].text = qor::stable_string::intern("other"); }, true},
        {"an ACK matches its INVITE", "z9hG4bKx", "ACK", "z9hG4bKx", none, true},
        {"a CANCEL does not match the INVITE", "z9hG4bKx", "CANCEL", "z9hG4bKx", none, false},
        {"another branch", "z9hG4bKx", "INVITE", "z9hG4bKy", none, false},
        {"an absent port equals only an absent port", "z9hG4bKx", "INVITE", "z9hG4bKx",
         [](qor::xml::tree& t) { t["Headers"]["Via-List"]["Via"].attributes.remove("port"); }, false},
        {"another Via host", "z9hG4bKx", "INVITE", "z9hG4bKx",
         [](qor::xml::tree& t) { t["Headers"]["Via-List"]["Via"].attributes["host"] = "192.0.2.77"; }, false},
        {"six letters take the older rule", "z9hG4b", "INVITE", "z9hG4b",
         [](qor::xml::tree& t) { t["Headers"]["Call-ID"].text = qor::stable_string::intern("other"); }, false},
        {"the older rule matches equal headers", "z9hG4b", "INVITE", "z9hG4b", none, true},
        {"another case takes the older rule", "Z9HG4BKx", "INVITE", "Z9HG4BKx",
         [](qor::xml::tree& t) { t["Headers"]["CSeq"].text = qor::stable_string::intern("2"); }, false},
        {"a Via that gained received no longer matches", "1234", "INVITE", "1234",
         [](qor::xml::tree& t) { t["Headers"]["Via-List"]["Via"]["Params"].attributes["received"] = "198.51.100.1"; },
         false},
        {"an older ACK with the response's To tag", "1234", "ACK", "1234",
         [](qor::xml::tree& t) { t["Headers"]["To"]["Params"].attributes["tag"] = "peer"; }, true},
        {"an older ACK with another To tag", "1234", "ACK", "1234",
         [](qor::xml::tree& t) { t["Headers"]["To"]["Params"].attributes["tag"] = "stranger"; }, false},
    };
    for (const row& r : rows) {
        tree_ptr stored = make_request("INVITE", "sip:bob@example.net", "192.0.2.9", "udp", r.stored_branch);
        // An ACK carries the To tag that the response brought, which the stored INVITE does not
        // have. The older rule therefore needs the last response, whose tag is "peer", to
        // recognize it.
        const tree_ptr last_response = make_response("486", *stored, "peer");
        tree_ptr received =
            make_request(r.received_method, "sip:bob@example.net", "192.0.2.9", "udp", r.received_branch);
        if (std::string(r.received_method) == "ACK")
            (*received)["Headers"]["CSeq"].attributes["method"] = "ACK";
        // The row's change is applied last, on the finished request, so that it is the one
        // difference left from an otherwise equal message.
        r.change(*received);
        EXPECT_EQ(transaction::matches_server_transaction(*received, *stored, *last_response), r.expected) << r.what;
    }
}

TEST(SipTransactionRules, ClientMatchingByBranchAndCSeqMethod)
{
    tree_ptr invite = make_request("INVITE", "sip:bob@example.net", "192.0.2.9", "udp", "z9hG4bKabc");
    tree_ptr response = make_response("200", *invite);
    // A CANCEL goes out with the branch of its INVITE, so the branch alone cannot tell their
    // answers apart; the CSeq method has to agree as well.
    EXPECT_TRUE(transaction::matches_client_transaction(*response, *invite));
    (*response)["Headers"]["CSeq"].attributes["method"] = "CANCEL";
    EXPECT_FALSE(transaction::matches_client_transaction(*response, *invite));
    // Here the method agrees and only the branch differs, which is enough for a mismatch.
    tree_ptr other = make_response("200", *make_request("INVITE", "sip:b@x", "192.0.2.9", "udp", "z9hG4bKdef"));
    EXPECT_FALSE(transaction::matches_client_transaction(*other, *invite));
}

TEST(SipTransactionRules, BadRequestCopiesWhatIsThereAndMarksWhatIsMissing)
{
    tree_ptr request = make_request("OPTIONS", "sip:bob@example.net", "192.0.2.9", "udp");
    (*request)["Headers"].children.erase_by_name("Call-ID");
    // The Via still says 5060. The 5070 in the answer shows that its destination is copied from
    // the request's attributes and not worked out from the Via.
    request->attributes["port"] = "5070";
    tree_ptr answer = transaction::create_bad_request("Bad Request", *request);
    // Compared as text, so the order of the headers counts too. Only the missing Call-ID is
    // replaced by the marker; the other four headers are taken over unchanged.
    EXPECT_EQ(xml(*answer),
              "<Response version=\"SIP/2.0\" code=\"400\" phrase=\"Bad Request\" host=\"192.0.2.9\" port=\"5070\" "
              "transport=\"udp\"><Headers>" +
                  xml(request->children.get("Headers").children.get("From")) +
                  "<Call-ID>ThisFieldWasMissing</Call-ID>" +
                  xml(request->children.get("Headers").children.get("CSeq")) +
                  xml(request->children.get("Headers").children.get("Via-List")) +
                  xml(request->children.get("Headers").children.get("To")) + "</Headers></Response>");

    // This request has attributes but no headers at all, so each of the five headers has to be
    // made up. The CSeq still takes its method from the request, here INVITE.
    tree_ptr bare(new qor::xml::tree(qor::stable_string::intern("Request")));
    bare->attributes["method"] = "INVITE";
    bare->attributes["host"] = "192.0.2.9";
    bare->attributes["port"] = "5061";
    bare->attributes["transport"] = "tls";
    answer = transaction::create_bad_request("Bad Request", *bare);
    const std::string missing_address =
        " display-name=\"This field was missing\"><Uri scheme=\"sips\" user=\"missing\" host=\"missing\"/>";
    // With tls as the transport, the made-up addresses have the scheme sips and the made-up Via
    // says TLS, so the answer agrees with the connection it goes back on.
    EXPECT_EQ(xml(*answer), "<Response version=\"SIP/2.0\" code=\"400\" phrase=\"Bad Request\" host=\"192.0.2.9\" "
                            "port=\"5061\" transport=\"tls\"><Headers><From" +
                                missing_address +
                                "</From><Call-ID>ThisFieldWasMissing</Call-ID><CSeq "
                                "method=\"INVITE\">999999999</CSeq><Via-List><Via protocol=\"SIP\" version=\"2.0\" "
                                "transport=\"TLS\" host=\"missing\" port=\"5060\"><Params "
                                "this-field-was=\"missing\"/></Via></Via-List><To" +
                                missing_address + "</To></Headers></Response>");
    // The writer turns it into a message that our reader takes.
    EXPECT_TRUE(parse_datagram(written(*answer)));
}

TEST(SipTransactionRules, CancelKeepsTheRequestsViaRoutesAndNumber)
{
    const std::string text = "INVITE sip:bob@example.net SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKinv\r\n"
                             "Route: <sip:p1.example.net;lr>\r\n"
                             "Route: <sip:p2.example.net;lr>\r\n"
                             "Max-Forwards: 70\r\n"
                             "To: <sip:bob@example.net>\r\n"
                             "From: <sip:alice@example.org>;tag=1928\r\n"
                             "Call-ID: cancel-me\r\n"
                             "CSeq: 7 INVITE\r\n"
                             "Contact: <sip:alice@192.0.2.1>\r\n"
                             "Content-Length: 0\r\n\r\n";
    tree_ptr invite = parse_datagram(text);
    ASSERT_TRUE(invite);
    // No port is set, and the CANCEL expected below has an empty port attribute rather than none.
    invite->attributes["host"] = "192.0.2.9";
    invite->attributes["transport"] = "udp";
    tree_ptr cancel = transaction::create_cancel(*invite);
    const qor::xml::tree& h = invite->children.get("Headers");
    // The whole text is compared, which also shows what is left out: Max-Forwards and Contact are
    // not in the CANCEL. The Via-List is copied with its branch, and the CSeq keeps the number 7
    // but takes the method CANCEL.
    EXPECT_EQ(xml(*cancel), "<Request method=\"CANCEL\" host=\"192.0.2.9\" port=\"\" transport=\"udp\" "
                            "uri=\"sip:bob@example.net\"><Headers>" +
                                xml(h.children.get("Call-ID")) + xml(h.children.get("To")) +
                                xml(h.children.get("From")) + "<CSeq method=\"CANCEL\">7</CSeq>" +
                                xml(h.children.get("Via-List")) + xml(h.children.get("Route-List")) +
                                "</Headers></Request>");
}

TEST(SipTransactionRules, ViaTokensAndErrorConcerns)
{
    // The names are compared with their case: "tcp" is known and "TCP" is not. Whatever is not
    // known falls back to UDP, the empty name included.
    EXPECT_EQ(text_of(layer::transport2::via_transport_token("tcp")), "TCP");
    EXPECT_EQ(text_of(layer::transport2::via_transport_token("tls")), "TLS");
    EXPECT_EQ(text_of(layer::transport2::via_transport_token("tls+sip:")), "TLS");
    EXPECT_EQ(text_of(layer::transport2::via_transport_token("TCP")), "UDP");
    EXPECT_EQ(text_of(layer::transport2::via_transport_token("")), "UDP");

    // A destination is known by its name and by its address, and either will do. Port and
    // transport must be equal as texts: an empty port does not stand for 5060.
    layer::abstract_transport::error_info info;
    info.transport = "udp";
    info.identical_destinations.push_back({qor::string("sip.example.net"), qor::string("192.0.2.9"), "5060"});
    EXPECT_TRUE(info.concerns("sip.example.net", "5060", "udp"));
    EXPECT_TRUE(info.concerns("192.0.2.9", "5060", "udp"));
    EXPECT_FALSE(info.concerns("192.0.2.9", "5060", "tcp"));
    EXPECT_FALSE(info.concerns("192.0.2.9", "", "udp"));
    EXPECT_FALSE(info.concerns("192.0.2.10", "5060", "udp"));
}

// Client transactions.

using SipClientTransaction = transaction_fixture;

TEST_F(SipClientTransaction, UdpInviteRetransmitsAndTimesOut)
{
    // The id comes back at once, and the first id of a layer is 1. The message is already with the
    // transport when the call returns, as host and transport were both given.
    const int32_t id = layer.start_client_transaction(make_request("INVITE", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(hooked, 1);
    const std::string branch = branch_of(last_sent());
    // The branch that came with the request is replaced. Retransmissions then all use the new one,
    // or the peer would take them for new requests.
    EXPECT_NE(branch, "z9hG4bKclient1");
    advance_ms(40000);
    // The wait starts at 2000 ms and doubles each time: 2000, 4000, 8000, 16000, which gives 2000,
    // 6000, 14000 and 30000. The next one would be due at 62000, long after the time limit of
    // 32000.
    EXPECT_EQ(transport->times_of("INVITE"), (ms_list{0, 2000, 6000, 14000, 30000}));
    for (const auto& m : transport->sent)
        EXPECT_EQ(branch_of(*m.tree), branch);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at_ms, 32000);
    EXPECT_EQ(errors[0].id, 1);
    EXPECT_EQ(errors[0].what, timed_out);
    EXPECT_EQ(layer.client_count(), 0);
}

TEST_F(SipClientTransaction, UdpRegisterAnsweredTryingRetransmitsEveryFourSeconds)
{
    layer.start_client_transaction(make_request("REGISTER", "sip:example.net", "192.0.2.9", "udp"));
    const tree_ptr sent = last_sent().clone();
    advance_ms(1000);
    layer.on_transport_response(make_response("100", *sent, ""));
    advance_ms(39000);
    // The waits are 2000 and then 4000 each time; unlike an INVITE's they do not go on doubling.
    // The 100 at 1000 ms neither stops the retransmissions nor extends the limit, which still ends
    // the transaction at 32000.
    EXPECT_EQ(transport->times_of("REGISTER"), (ms_list{0, 2000, 6000, 10000, 14000, 18000, 22000, 26000, 30000}));
    EXPECT_EQ(report_times(responses, "100"), (ms_list{1000}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at_ms, 32000);
}

TEST_F(SipClientTransaction, TcpRegisterIsSentOnceAndEndsWithItsAnswer)
{
    layer.start_client_transaction(make_request("REGISTER", "sip:example.net", "192.0.2.9", "tcp"));
    const tree_ptr sent = last_sent().clone();
    advance_ms(3000);
    layer.on_transport_response(make_response("200", *sent));
    // Over tcp the peer repeats no response, so the transaction is gone inside the call. Over udp
    // it would stay for a while to absorb repeated answers.
    EXPECT_EQ(layer.client_count(), 0);
    // Reports are posted, never made inside the call.
    EXPECT_TRUE(responses.empty());
    clock.run_ready();
    EXPECT_EQ(report_times(responses, "200"), (ms_list{3000}));
    advance_ms(40000);
    // A reliable transport needs no retransmission: during the 3000 ms before the answer nothing
    // more went out, though over udp a second copy would have followed at 2000.
    EXPECT_EQ(transport->times_of("REGISTER"), (ms_list{0}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipClientTransaction, RepeatedFailureGetsTheStoredAckOnly)
{
    layer.start_client_transaction(make_request("INVITE", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
    const tree_ptr invite = last_sent().clone();
    advance_ms(500);
    layer.on_transport_response(make_response("486", *invite));
    // The ACK is sent inside the call that brings the response, before the owner has heard of it.
    // It has the INVITE's branch, since for a failure it belongs to the same transaction.
    ASSERT_EQ(transport->times_of("ACK"), (ms_list{500}));
    EXPECT_EQ(branch_of(last_sent()), branch_of(*invite));
    // One call of the hook for the INVITE and one for the ACK.
    EXPECT_EQ(hooked, 2);
    advance_ms(20000);
    layer.on_transport_response(make_response("486", *invite));
    clock.run_ready();
    // The repeated 486 at 20500 gets the ACK that was kept from the first time. The hook count
    // stays at 2, so the message is not prepared again, and the owner gets no second report.
    EXPECT_EQ(transport->times_of("ACK"), (ms_list{500, 20500}));
    EXPECT_EQ(hooked, 2);
    EXPECT_EQ(report_times(responses, "486"), (ms_list{500}));
    advance_ms(20000);
    // At 40500 the wait for repeated failures is over. A 486 that comes later finds no transaction
    // and gets neither an ACK nor a report.
    EXPECT_EQ(layer.client_count(), 0);
    layer.on_transport_response(make_response("486", *invite));
    clock.run_ready();
    EXPECT_EQ(transport->times_of("ACK").size(), 2u);
    // The INVITE was answered at 500 ms, before its first retransmission was due at 2000, and the
    // answer stopped the timer.
    EXPECT_EQ(transport->times_of("INVITE"), (ms_list{0}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipClientTransaction, AcceptedInviteReportsEvery2xxAndEndsSilently)
{
    layer.start_client_transaction(make_request("INVITE", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
    const tree_ptr invite = last_sent().clone();
    advance_ms(100);
    layer.on_transport_response(make_response("200", *invite));
    advance_ms(1000);
    // A second 2xx with another To tag is what a forked INVITE brings: another dialog, which the
    // owner has to hear about. That is why the transaction stays after the first 200.
    layer.on_transport_response(make_response("200", *invite, "fork"));
    // A provisional response after a 2xx is dropped.
    layer.on_transport_response(make_response("180", *invite));
    advance_ms(40000);
    EXPECT_EQ(report_times(responses, "200"), (ms_list{100, 1100}));
    EXPECT_TRUE(report_times(responses, "180").empty());
    EXPECT_EQ(transport->times_of("INVITE"), (ms_list{0}));
    // The layer sends no ACK for a 2xx, which is the owner's to send. The end of the wait is no
    // error either, so the owner must not expect a report of it.
    EXPECT_TRUE(transport->times_of("ACK").empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(layer.client_count(), 0);
}

// However a client transaction ends, its timers leave the loop with it; while it retransmits it holds two.
TEST_F(SipClientTransaction, EndedTransactionsLeaveNoTimerBehind)
{
    // The loop's count covers timers of others as well, so the test compares with the number found
    // at the start.
    const auto timers = [] { return qor::hidden::inspect_message_loop().timed; };
    const int32_t before = timers();
    struct row
    {
        const char* name;
        const char* method;
        std::function<void(transaction_fixture&, int32_t id)> end;
    };
    // Each row ends the transaction in another way and also advances the clock past any wait that
    // follows: 5000 ms for an answered NOTIFY over udp, 32000 ms for an accepted INVITE.
    const row rows[] = {
        {"answered, then its wait for retransmissions", "NOTIFY",
         [](transaction_fixture& f, int32_t) {
             f.layer.on_transport_response(make_response("200", f.last_sent()));
             f.advance_ms(5000);
         }},
        {"terminated by its owner", "NOTIFY",
         [](transaction_fixture& f, int32_t id) { f.layer.terminate_client_transaction(id); }},
        {"timed out", "NOTIFY", [](transaction_fixture& f, int32_t) { f.advance_ms(32000); }},
        {"failed by the transport", "NOTIFY",
         [](transaction_fixture& f, int32_t) {
             f.layer.on_transport_error(error_for("192.0.2.9", "5060", "udp", disconnected));
         }},
        {"accepted INVITE after its wait", "INVITE",
         [](transaction_fixture& f, int32_t) {
             f.layer.on_transport_response(make_response("200", f.last_sent()));
             f.advance_ms(32000);
         }},
    };
    for (const row& r : rows) {
        const int32_t id =
            layer.start_client_transaction(make_request(r.method, "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
        // One timer is for the next retransmission and one for the time limit.
        EXPECT_EQ(timers(), before + 2) << r.name;
        r.end(*this, id);
        // Lets the posted reports run before counting, since the row may have left some in the
        // loop.
        clock.run_ready();
        EXPECT_EQ(layer.client_count(), 0) << r.name;
        EXPECT_EQ(timers(), before) << r.name;
    }
    // The layer's end takes the timers of the transactions it still holds.
    {
        // A transport of its own, so that the second layer does not put its callbacks in place of
        // those of the fixture's layer.
        auto held = qor::make_shared<recording_transport>(dispatcher, &clock);
        layer::transaction other(communicator, held, "Other");
        other.response_observer = [](int32_t, qor::auto_ptr<qor::xml::tree>) {};
        other.response_error_observer = [](int32_t, qor::shared_ptr<const qor::error_stack>) {};
        other.authenticate_hook = [](qor::xml::tree&) {};
        other.start_client_transaction(make_request("INVITE", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
        other.start_client_transaction(make_request("NOTIFY", "sip:bob@192.0.2.9", "192.0.2.9", "udp", "z9hG4bKother"));
        // Two transactions with two timers each. Neither is answered, so all four still run when
        // the block ends.
        EXPECT_EQ(timers(), before + 4);
    }
    // The clock has not moved since, so it is the layer's destruction that took the timers away
    // and not their expiry.
    EXPECT_EQ(timers(), before);
}

// A transport without a dispatcher leaves the layer's timers to the platform loop, as a sender does.
TEST_F(SipClientTransaction, ATransportWithoutADispatcherTimesOnThePlatformLoop)
{
    layer::transaction other(communicator, qor::make_shared<recording_transport>(nullptr, &clock), "Loop");
    std::vector<int64_t> failed;
    other.response_observer = [](int32_t, qor::auto_ptr<qor::xml::tree>) {};
    other.response_error_observer = [&](int32_t, qor::shared_ptr<const qor::error_stack>) {
        failed.push_back(now_ms());
    };
    other.authenticate_hook = [](qor::xml::tree&) {};
    other.start_client_transaction(make_request("NOTIFY", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
    // The manual clock drives these timers too: the NOTIFY fails at 32000, the same limit as with
    // a dispatcher.
    advance_ms(40000);
    EXPECT_EQ(other.client_count(), 0);
    EXPECT_EQ(failed, std::vector<int64_t>{32000});
}

TEST_F(SipClientTransaction, DisconnectEndsConcernedClientsWhileServersStay)
{
    layer.start_client_transaction(make_request("OPTIONS", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
    layer.start_client_transaction(make_request("OPTIONS", "sip:bob@192.0.2.8", "192.0.2.8", "udp"));
    layer.on_transport_request(make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKsrv"));
    std::vector<std::string> forwarded;
    layer.transport_error_observer = [&](qor::auto_ptr<layer::abstract_transport::error_info> info) {
        forwarded.push_back(text_of(info->transport));
    };
    layer.on_transport_error(error_for("192.0.2.9", "5060", "udp", disconnected));
    // The error has been handled, but its reports are only posted. They arrive with run_ready.
    EXPECT_TRUE(errors.empty());
    clock.run_ready();
    EXPECT_EQ(layer.client_count(), 1);
    EXPECT_EQ(layer.server_count(), 1);
    ASSERT_EQ(errors.size(), 2u);
    // The server one first: the server table is gone through before the client table.
    EXPECT_EQ(errors[0].id, 1);
    EXPECT_EQ(errors[0].what, "SIP(3): Transport Disconnected");
    EXPECT_EQ(errors[1].id, 1);
    // The transport's error is passed on once as a whole, besides the reports to the single
    // transactions.
    EXPECT_EQ(forwarded, (std::vector<std::string>{"udp"}));
}

TEST_F(SipClientTransaction, ObserversAreRequiredAndCancelKeepsItsBranch)
{
    struct row
    {
        bool response_observer;
        bool error_observer;
    };
    // Each of the two observers is required on its own account. The row with both given is left
    // out, as it is the normal case.
    for (const row& r : {row{false, true}, row{true, false}, row{false, false}}) {
        SCOPED_TRACE(std::to_string(r.response_observer) + std::to_string(r.error_observer));
        try {
            layer.start_client_transaction(
                make_request("OPTIONS", "sip:b@192.0.2.9", "192.0.2.9", "udp"),
                r.response_observer ? layer.response_observer : transaction::message_observer(),
                r.error_observer ? layer.response_error_observer : transaction::error_observer());
            ADD_FAILURE() << "no exception";
        } catch (const qor::general_exception& e) {
            EXPECT_NE(text_of(e.describe()).find("sip::layer::transaction::start_client_transaction: Missing callback"),
                      std::string::npos);
        }
        // The check comes before all else in the call: nothing is stored, sent or given to the
        // hook when it throws.
        EXPECT_EQ(layer.client_count(), 0);
        EXPECT_TRUE(transport->sent.empty());
        EXPECT_EQ(hooked, 0);
    }
    // A refused start uses no id: the first transaction has the initial one.
    const int32_t id = layer.start_client_transaction(make_request("INVITE", "sip:b@192.0.2.9", "192.0.2.9", "udp"));
    EXPECT_EQ(id, 1);
    const std::string invite_branch = branch_of(last_sent());
    // Built from the INVITE that was sent, so it has the new branch. For an id with no transaction
    // the result is null, as the next line but one checks.
    tree_ptr cancel = layer.create_cancel_request(id);
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(layer.create_cancel_request(id + 1));
    const int32_t cancel_id = layer.start_client_transaction(std::move(cancel));
    EXPECT_EQ(cancel_id, id + 1);
    // Starting a client transaction gives a request a new branch, except for a CANCEL: the peer
    // finds the INVITE to be cancelled by this branch.
    EXPECT_EQ(branch_of(last_sent()), invite_branch);
    // Each answer goes to its own transaction by the CSeq method.
    const tree_ptr sent_cancel = last_sent().clone();
    layer.on_transport_response(make_response("200", *sent_cancel));
    clock.run_ready();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].id, cancel_id);
    // Terminating is silent: no report comes for the INVITE. The CANCEL has its answer but is
    // still in its wait, so it is the one transaction left.
    layer.terminate_client_transaction(id);
    EXPECT_EQ(layer.client_count(), 1);
    advance_ms(40000);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipClientTransaction, ResponsesFindTheirTransactionAmongManyByBranch)
{
    // All 40 requests are made with the same branch. Answers can be told apart only because the
    // layer gives each request its own, so the test keeps what was really sent.
    constexpr int32_t count = 40;
    std::vector<tree_ptr> sent;
    for (int32_t i = 0; i < count; ++i) {
        layer.start_client_transaction(make_request("MESSAGE", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
        sent.push_back(last_sent().clone());
    }
    // Answered last first; every other one ends before its answer, and an unknown branch reaches nobody.
    for (int32_t i = count - 1; i >= 0; i -= 2)
        layer.terminate_client_transaction(i + 1);
    // The host and the method fit, but no transaction has this branch, so the response is dropped
    // without a report.
    layer.on_transport_response(
        make_response("200", *make_request("MESSAGE", "sip:b@x", "192.0.2.9", "udp", "z9hG4bKnobody")));
    for (int32_t i = count - 1; i >= 0; --i)
        layer.on_transport_response(make_response("200", *sent[size_t(i)]));
    clock.run_ready();
    std::vector<int32_t> ids;
    for (const report& r : responses)
        ids.push_back(r.id);
    // The even ids were terminated and the answers come from the highest index down, so the
    // reports must be 39, 37 and so on to 1, twenty in all.
    std::vector<int32_t> expected;
    for (int32_t i = count - 1; i >= 0; --i)
        if ((i + 1) % 2 == 1)
            expected.push_back(i + 1);
    EXPECT_EQ(ids, expected);
    // The completed ones absorb their retransmitted answers until they end.
    for (int32_t i = 0; i < count; ++i)
        layer.on_transport_response(make_response("200", *sent[size_t(i)]));
    advance_ms(10000);
    // The repeated answers add no report, neither for the completed transactions nor for the
    // terminated ones. After 10 seconds the completed ones have ended as well.
    EXPECT_EQ(responses.size(), expected.size());
    EXPECT_EQ(layer.client_count(), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipClientTransaction, AResponseOnTheBranchWithAnotherCSeqMethodReachesNobody)
{
    layer.start_client_transaction(make_request("MESSAGE", "sip:bob@192.0.2.9", "192.0.2.9", "udp"));
    // The branch is right but the CSeq method is not. The transaction must stay untouched by this,
    // which the proper answer shows further down.
    tree_ptr other = make_response("200", last_sent());
    (*other)["Headers"]["CSeq"].attributes["method"] = "INFO";
    layer.on_transport_response(std::move(other));
    clock.run_ready();
    EXPECT_TRUE(responses.empty());
    layer.on_transport_response(make_response("200", last_sent()));
    clock.run_ready();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].what, "200");
}

TEST_F(SipClientTransaction, StatelessSendingRenewsTheBranchButNotACancels)
{
    struct row
    {
        const char* method;
        bool renewed;
    };
    // A request sent outside a transaction still needs a branch of its own, or the peer could take
    // it for a repetition. A CANCEL is the exception, since its branch names the request it
    // cancels.
    for (const row& r : {row{"ACK", true}, row{"OPTIONS", true}, row{"CANCEL", false}}) {
        SCOPED_TRACE(r.method);
        layer.send_stateless(make_request(r.method, "sip:b@192.0.2.9", "192.0.2.9", "udp", "z9hG4bKold"));
        const std::string branch = branch_of(last_sent());
        EXPECT_EQ(branch != "z9hG4bKold", r.renewed) << branch;
        // A new branch has 23 characters; the one kept, z9hG4bKold, has 10.
        EXPECT_EQ(branch.size(), r.renewed ? 23u : 10u);
        // Sending outside a transaction leaves nothing behind and asks no one.
        EXPECT_EQ(attribute_of(last_sent(), "transport"), "udp");
    }
    // A response keeps its Via as it is.
    layer.send_stateless(
        make_response("200", *make_request("OPTIONS", "sip:b@192.0.2.9", "192.0.2.9", "udp", "z9hG4bKtheirs")));
    EXPECT_EQ(branch_of(last_sent()), "z9hG4bKtheirs");
    // Three requests and one response: the hook sees responses on this way too.
    EXPECT_EQ(hooked, 4);
    EXPECT_EQ(layer.client_count(), 0);
    EXPECT_EQ(transport->sent.size(), 4u);
    EXPECT_TRUE(communicator.queries.empty());
}

// Server transactions.

using SipServerTransaction = transaction_fixture;

TEST_F(SipServerTransaction, InviteGetsTryingBeforeTheOwnerHears)
{
    size_t sent_when_heard = 0;
    // This observer replaces the fixture's and notes how much had been sent when the owner was
    // told of the request.
    layer.request_observer = [&](int32_t id, tree_ptr request) {
        sent_when_heard = transport->sent.size();
        requests.push_back({now_ms(), id, attribute_of(*request, "method")});
    };
    layer.on_transport_request(make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKs1"));
    // The 100 goes out inside the call, to stop the peer's retransmissions at once. The report
    // follows only when the loop runs.
    ASSERT_EQ(transport->times_of("100"), (ms_list{0}));
    // The hook is called for the 100 as well.
    EXPECT_EQ(hooked, 1);
    clock.run_ready();
    EXPECT_EQ(sent_when_heard, 1u);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, 1);
    // A retransmission gets the latest provisional response and is not reported.
    layer.on_transport_request(make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKs1"));
    // The transaction is found by its id alone, so it does not matter that this response is built
    // from a request with another branch.
    layer.send_server_response(1, make_response("180", *make_request("INVITE", "sip:a@x", "192.0.2.9", "udp")));
    layer.on_transport_request(make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKs1"));
    clock.run_ready();
    // The first retransmission came when the 100 was the latest response and got it again, which
    // makes two. The one after the 180 got the 180, so there are two of these as well, one of them
    // from the owner.
    EXPECT_EQ(transport->times_of("100").size(), 2u);
    EXPECT_EQ(transport->times_of("180").size(), 2u);
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(SipServerTransaction, FailureIsResentUntilTheAck)
{
    for (const std::string transport_name : {"udp", "tcp"}) {
        SCOPED_TRACE(transport_name);
        // The second pass starts with empty records, while the clock runs on. The expected times
        // are therefore counted from `start`.
        transport->sent.clear();
        requests.clear();
        const int64_t start = now_ms();
        const std::string branch = "z9hG4bKfail" + transport_name;
        tree_ptr invite = make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", transport_name, branch);
        layer.on_transport_request(invite->clone());
        clock.run_ready();
        ASSERT_EQ(requests.size(), 1u);
        layer.send_server_response(requests[0].id, make_response("404", *invite));
        // Up to 11000 the resends at 2000, 6000 and 10000 have happened, and the next would follow
        // at 14000. The ACK then falls between two of them.
        advance_ms(11000);
        tree_ptr ack = make_request("ACK", "sip:alice@192.0.2.1", "192.0.2.9", transport_name, branch);
        (*ack)["Headers"]["CSeq"].attributes["method"] = "ACK";
        layer.on_transport_request(std::move(ack));
        clock.run_ready();
        // The ACK of a failure ends here and is not passed to the owner. The one request counted
        // is the INVITE.
        EXPECT_EQ(requests.size(), 1u);
        if (transport_name == "udp") {
            ms_list expected{0, 2000, 6000, 10000};
            for (int64_t& t : expected)
                t += start;
            EXPECT_EQ(transport->times_of("404"), expected);
            // Over udp the transaction stays exactly 5000 ms after the ACK to absorb repeated
            // ones: at 4999 it is still there, and 1 ms later it has gone. Over tcp it ends with
            // the ACK.
            advance_ms(4999);
            EXPECT_EQ(layer.server_count(), 1);
            advance_ms(1);
        } else {
            // Over tcp the failure is sent once and not repeated, even though the ACK took 11
            // seconds.
            EXPECT_EQ(transport->times_of("404"), (ms_list{start}));
        }
        EXPECT_EQ(layer.server_count(), 0);
    }
    advance_ms(40000);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipServerTransaction, UnacknowledgedFailureTimesOut)
{
    tree_ptr invite = make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKnoack");
    layer.on_transport_request(invite->clone());
    layer.send_server_response(1, make_response("404", *invite));
    advance_ms(40000);
    // The wait doubles once, from 2000 to 4000, and then stays there, so the last copy goes out at
    // 30000. At 32000 the layer gives up and reports it to the owner.
    EXPECT_EQ(transport->times_of("404"), (ms_list{0, 2000, 6000, 10000, 14000, 18000, 22000, 26000, 30000}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at_ms, 32000);
    EXPECT_EQ(errors[0].what, timed_out);
    EXPECT_EQ(layer.server_count(), 0);
}

TEST_F(SipServerTransaction, AcceptedInvitePassesAcksWithIdZero)
{
    tree_ptr invite = make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKok");
    layer.on_transport_request(invite->clone());
    // The owner sends the 200 twice, and both go out. The layer does not repeat a 2xx by itself,
    // so the count of 2 further down holds over 40 seconds.
    layer.send_server_response(1, make_response("200", *invite));
    layer.send_server_response(1, make_response("200", *invite));
    // The ACK of a 2xx has its own branch and matches nothing.
    tree_ptr ack = make_request("ACK", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKack2xx");
    (*ack)["Headers"]["CSeq"].attributes["method"] = "ACK";
    // It finds no transaction and is passed on with the id 0, which no transaction has, as ids
    // start at 1.
    layer.on_transport_request(ack->clone());
    // One with the INVITE's branch matches it and is passed on too.
    tree_ptr matching = make_request("ACK", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKok");
    (*matching)["Headers"]["CSeq"].attributes["method"] = "ACK";
    layer.on_transport_request(std::move(matching));
    advance_ms(40000);
    EXPECT_EQ(transport->times_of("200").size(), 2u);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].id, 1);
    EXPECT_EQ(requests[1].id, 0);
    EXPECT_EQ(requests[1].what, "ACK");
    EXPECT_EQ(requests[2].id, 0);
    // The transaction of an accepted INVITE ends at 32000 with a report, although ACKs came in.
    // The client side ends silently in the same case.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at_ms, 32000);
    EXPECT_EQ(layer.server_count(), 0);
}

TEST_F(SipServerTransaction, RegisterRetransmissionGetsTheStoredAnswer)
{
    for (const std::string transport_name : {"udp", "tcp"}) {
        SCOPED_TRACE(transport_name);
        transport->sent.clear();
        requests.clear();
        const std::string branch = "z9hG4bKreg" + transport_name;
        tree_ptr reg = make_request("REGISTER", "sip:example.net", "192.0.2.9", transport_name, branch);
        layer.on_transport_request(reg->clone());
        clock.run_ready();
        ASSERT_EQ(requests.size(), 1u);
        // A request other than INVITE gets no automatic 100, so nothing is sent before the owner
        // answers.
        EXPECT_TRUE(transport->sent.empty());
        layer.send_server_response(requests[0].id, make_response("200", *reg));
        layer.on_transport_request(reg->clone());
        clock.run_ready();
        if (transport_name == "udp") {
            // The second 200 is the stored one, sent by the layer. The owner is not asked again
            // and has one request in its list.
            EXPECT_EQ(transport->times_of("200").size(), 2u);
            EXPECT_EQ(requests.size(), 1u);
            // Over udp the answered transaction stays to catch retransmissions, and it has ended
            // by the time 32 seconds have passed.
            advance_ms(32000);
        } else {
            // Ended as the 200 went out: the retransmission is a new request.
            EXPECT_EQ(transport->times_of("200").size(), 1u);
            EXPECT_EQ(requests.size(), 2u);
            // Nobody answers this second request, so its transaction has to be ended by hand for
            // the count to reach 0.
            layer.terminate_server_transaction(requests[1].id);
        }
        EXPECT_EQ(layer.server_count(), 0);
    }
}

TEST_F(SipServerTransaction, SecondFinalResponseThrows)
{
    struct row
    {
        const char* method;
        const char* first;
    };
    for (const row& r : {row{"INVITE", "486"}, row{"OPTIONS", "200"}}) {
        SCOPED_TRACE(r.method);
        requests.clear();
        // Each row needs its own branch, because the transaction of the row before may still be
        // waiting in the table.
        tree_ptr request =
            make_request(r.method, "sip:alice@192.0.2.1", "192.0.2.9", "udp", std::string("z9hG4bK2nd") + r.method);
        layer.on_transport_request(request->clone());
        clock.run_ready();
        ASSERT_EQ(requests.size(), 1u);
        layer.send_server_response(requests[0].id, make_response(r.first, *request));
        const size_t sent = transport->sent.size();
        try {
            // Only one final response is allowed for these transactions. The second throws before
            // anything is sent, as the unchanged number of messages shows. An accepted INVITE is
            // different and takes further 2xx responses.
            layer.send_server_response(requests[0].id, make_response("500", *request));
            ADD_FAILURE() << "no exception";
        } catch (const qor::general_exception& e) {
            EXPECT_NE(text_of(e.describe()).find("sip::transaction: Unexpected call to send_server_response"),
                      std::string::npos);
        }
        EXPECT_EQ(transport->sent.size(), sent);
        // Unknown ids are ignored.
        layer.send_server_response(999, make_response("500", *request));
        EXPECT_EQ(transport->sent.size(), sent);
    }
}

TEST_F(SipServerTransaction, RequestsWithoutTransactionHeadersGetA400)
{
    tree_ptr request = make_request("OPTIONS", "sip:alice@192.0.2.1", "192.0.2.9", "udp");
    (*request)["Headers"].children.erase_by_name("Call-ID");
    // No transaction can be formed without a Call-ID, so the layer answers by itself, keeps no
    // entry and tells the owner nothing.
    layer.on_transport_request(std::move(request));
    tree_ptr ack = make_request("ACK", "sip:alice@192.0.2.1", "192.0.2.9", "udp");
    ack->children.erase_by_name("Headers");
    layer.on_transport_request(std::move(ack));
    clock.run_ready();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(layer.server_count(), 0);
    // The ACK without headers gets a 400 too: the check for the headers comes before any
    // difference by method.
    ASSERT_EQ(transport->times_of("400").size(), 2u);
    EXPECT_EQ(text_of(transport->sent[0].tree->children.get("Headers").children.get("Call-ID").text),
              "ThisFieldWasMissing");
    EXPECT_EQ(attribute_of(*transport->sent[0].tree, "host"), "192.0.2.9");
}

TEST_F(SipServerTransaction, CancelStartsItsOwnTransaction)
{
    tree_ptr invite = make_request("INVITE", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKpending");
    layer.on_transport_request(invite->clone());
    // Same branch, but the method differs. The layer therefore does not take it for a
    // retransmission of the INVITE, and the owner gets it under an id of its own.
    layer.on_transport_request(make_request("CANCEL", "sip:alice@192.0.2.1", "192.0.2.9", "udp", "z9hG4bKpending"));
    clock.run_ready();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].what, "CANCEL");
    EXPECT_EQ(requests[1].id, 2);
    EXPECT_EQ(layer.server_count(), 2);
    // Each transaction takes the response its owner sends for it.
    layer.send_server_response(2, make_response("200", *invite));
    // Neither response is matched against the request: both are built from the INVITE, and the id
    // decides which transaction sends them. Answering the INVITE with 487 after a CANCEL is up to
    // the owner.
    layer.send_server_response(1, make_response("487", *invite));
    EXPECT_EQ(transport->times_of("487").size(), 1u);
}

// Next-hop targets.

using SipTransactionTargets = transaction_fixture;

TEST_F(SipTransactionTargets, NaptrRecordsGiveTheTargetsInOrder)
{
    layer.start_client_transaction(make_request("INVITE", "sip:bob@Example.NET", "Example.NET", ""));
    ASSERT_EQ(communicator.queries.size(), 1u);
    // The name is put in lower case for the query, so spellings of one domain share a list.
    EXPECT_EQ(text_of(communicator.queries[0].request->name), "example.net");
    EXPECT_TRUE(transport->sent.empty());
    // While the answer is outstanding the request is not sent and its time limit does not run: 40
    // seconds pass without an error, though 32 would end a request that had been sent.
    advance_ms(40000);
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(errors.empty());
    communicator.answer(0, naptr_records({{"SIPS", {"D2T"}, "", "_sips._tcp.example.net"},
                                          {"SIP", {"D2T"}, "", "_sip._tcp.example.net"},
                                          {"SIP", {"D2U"}, "", "_sip._udp.example.net"}}));
    // The answer is handled within this call. The query is withdrawn, and the waiting request goes
    // out at once on the first target.
    EXPECT_TRUE(communicator.queries[0].withdrawn);
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "tls");
    EXPECT_EQ(attribute_of(last_sent(), "dns-srv-name"), "_sips._tcp.example.net");
    const auto& lists = layer.target_lists();
    ASSERT_EQ(lists.size(), 1);
    std::vector<std::string> targets;
    // The records keep their order, and each pair of service and protocol gives a transport:
    // SIPS+D2T gives tls, SIP+D2T tcp and SIP+D2U udp. The SRV name goes with the target.
    for (const auto& t : lists[0]->targets)
        targets.push_back(text_of(t.transport) + " " + text_of(t.srv_name));
    EXPECT_EQ(targets, (std::vector<std::string>{"tls _sips._tcp.example.net", "tcp _sip._tcp.example.net",
                                                 "udp _sip._udp.example.net"}));
    // A later request to the domain asks nothing and starts on the list's target.
    layer.start_client_transaction(make_request("OPTIONS", "sip:bob@example.net", "example.net", ""));
    // Still one query, so the list was used again although this request spells the host in another
    // case.
    EXPECT_EQ(communicator.queries.size(), 1u);
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "tls");
}

TEST_F(SipTransactionTargets, UnusableRecordsFallBackToBestEffort)
{
    struct row
    {
        const char* uri;
        std::string service;
        std::vector<std::string> more;
        const char* regexp;
        bool answered;
        std::vector<std::string> expected;
    };
    // The reasons differ: D2X names no transport the layer can use, a record with a regular
    // expression is passed over even with a good service, and the last row has no answer at all.
    // The fallback depends only on the scheme: sips leaves tls alone, and sip tries udp, tcp and
    // then tls.
    const std::vector<row> rows = {
        {"sip:bob@d1.example", "SIP", {"D2X"}, "", true, {"udp", "tcp", "tls+sip:"}},
        {"sip:bob@d2.example", "SIP", {"D2U"}, "!^.*$!sip:bob@x!", true, {"udp", "tcp", "tls+sip:"}},
        {"sips:bob@d3.example", "SIP", {"D2X"}, "", true, {"tls"}},
        {"sip:bob@d4.example", "", {}, "", false, {"udp", "tcp", "tls+sip:"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.uri);
        qor_test::incident_recorder recorder;
        const std::string domain = std::string(r.uri).substr(std::string(r.uri).find('@') + 1);
        // The index of the query this row is about to make. The rows use different domains, so
        // each one asks again.
        const size_t query = communicator.queries.size();
        layer.start_client_transaction(make_request("OPTIONS", r.uri, domain, ""));
        ASSERT_EQ(communicator.queries.size(), query + 1);
        communicator.answer(query, r.answered ? naptr_records({{r.service, r.more, r.regexp, "_sip._udp.x"}})
                                              : qor::auto_ptr<qor::array<dns::naptr::record>>());
        std::vector<std::string> targets;
        for (const auto& t : layer.target_lists().back()->targets) {
            targets.push_back(text_of(t.transport));
            EXPECT_TRUE(t.srv_name.empty());
        }
        EXPECT_EQ(targets, r.expected);
        EXPECT_EQ(attribute_of(last_sent(), "transport"), r.expected[0]);
        // find_index gives the size when the name is absent. A best-effort target comes from no
        // record, so the request must not name an SRV record.
        EXPECT_EQ(last_sent().attributes.find_index("dns-srv-name"), last_sent().attributes.size());
        EXPECT_EQ(recorder.count("qor::network::sip::layer::transaction::DnsNaptrDone\nDNS NAPTR record for '" +
                                 domain + "' is unusable or not available.\nUsing best effort transport(s)."),
                  1);
    }
}

TEST_F(SipTransactionTargets, WaitingRequestsGoOutInTableOrder)
{
    qor_test::incident_recorder recorder;
    for (const char* method : {"OPTIONS", "REGISTER", "INVITE"})
        layer.start_client_transaction(make_request(method, "sip:example.net", "example.net", ""));
    // The three requests share one query and one log entry. The first one asks, the others join
    // the list that is waiting.
    ASSERT_EQ(communicator.queries.size(), 1u);
    EXPECT_EQ(recorder.count("qor::network::sip::transaction::start_client_transaction\nQuerying DNS NAPTR "
                             "record for 'example.net'."),
              1);
    communicator.answer(0, naptr_records({{"SIP", {"D2T"}, "", "_sip._tcp.example.net"}}));
    // All three go out from within the answer, with no run of the loop between, in the order in
    // which they were started.
    ASSERT_EQ(transport->sent.size(), 3u);
    std::vector<std::string> order;
    for (const auto& m : transport->sent) {
        order.push_back(attribute_of(*m.tree, "method"));
        EXPECT_EQ(attribute_of(*m.tree, "transport"), "tcp");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"OPTIONS", "REGISTER", "INVITE"}));
}

TEST_F(SipTransactionTargets, AnIpHostNeedsNoQueryAndADomainWithoutRecordsTakesTheBestEffortTransports)
{
    qor_test::incident_recorder recorder;
    // A bracketed IPv6 address has to be recognized as an address too, or it would be sent to the
    // name server as a domain.
    for (const char* host : {"192.0.2.9", "[2001:db8::9]"}) {
        layer.start_client_transaction(make_request("OPTIONS", std::string("sip:bob@") + host, host, ""));
        EXPECT_EQ(attribute_of(last_sent(), "transport"), "udp");
    }
    EXPECT_TRUE(communicator.queries.empty());
    EXPECT_TRUE(layer.target_lists().empty());
    int skipped = 0;
    for (const qor_test::logged_entry& e : recorder.entries()) {
        if (e.message != "qor::network::sip::transaction::start_client_transaction\nUnspecified transport and host "
                         "is an IP address.\nSkipping DNS NAPTR query and using default transport UDP.")
            continue;
        EXPECT_EQ(e.attribute("Method"), "OPTIONS");
        // The counter moves with each matching entry, so the first has to name the IPv4 host and
        // the second the IPv6 one.
        EXPECT_EQ(e.attribute("Host"), skipped++ == 0 ? "192.0.2.9" : "[2001:db8::9]");
    }
    EXPECT_EQ(skipped, 2);
    communicator.finds_nothing = true;
    // The scheme is given in capitals. It still counts as sips, so the fallback has tls as its
    // first target.
    layer.start_client_transaction(make_request("OPTIONS", "SIPS:bob@example.net", "example.net", ""));
    clock.run_ready();
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "tls");
    EXPECT_EQ(recorder.count("qor::network::sip::layer::transaction::DnsNaptrDone\nDNS NAPTR record for "
                             "'example.net' is unusable or not available.\nUsing best effort transport(s)."),
              1);
}

TEST(SipTransactionTargetsText, BestEffortTransportsFollowTheScheme)
{
    const std::vector<std::string> sip = {"udp", "tcp", "tls+sip:"};
    // The colon is part of the test, and the case is not: "sips" without a colon and "sipsx:bob"
    // are both handled like sip, and so is an empty address.
    const std::vector<std::pair<const char*, std::vector<std::string>>> rows = {
        {"sips:bob@example.net", {"tls"}},
        {"SIPS:bob@example.net", {"tls"}},
        {"sIpS:example.net", {"tls"}},
        {"sip:bob@example.net", sip},
        {"sips", sip},
        {"sipsx:bob", sip},
        {"", sip},
    };
    for (const auto& [uri, expected] : rows) {
        SCOPED_TRACE(uri);
        transaction::naptr_targets list;
        transaction::add_best_effort_targets(list, uri);
        std::vector<std::string> got;
        for (const transaction::naptr_target& t : list.targets) {
            got.push_back(text_of(t.transport));
            EXPECT_TRUE(t.srv_name.empty());
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(SipTransactionTargets, RequestsToOneHostInAnyCaseShareOneNaptrQuery)
{
    qor_test::incident_recorder recorder;
    // The statistics go by the process clock and not by the fixture's time. Its start value is
    // kept for the check at the end.
    const int64_t started = layer::transport2::process_clock_ms();
    const int32_t first =
        layer.start_client_transaction(make_request("REGISTER", "sip:example.net", "example.net", ""));
    const int32_t second =
        layer.start_client_transaction(make_request("REGISTER", "sip:EXAMPLE.net", "EXAMPLE.Net", ""));
    // Each request has a transaction of its own; only the query is shared.
    EXPECT_EQ(second, first + 1);
    ASSERT_EQ(communicator.queries.size(), 1u);
    EXPECT_EQ(text_of(communicator.queries[0].request->name), "example.net");
    EXPECT_EQ(layer.target_lists().size(), 1);
    // Both wait for the answer: nothing is sent and no timer runs.
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_EQ(layer.client_count(), 2);
    int querying = 0;
    for (const qor_test::logged_entry& e : recorder.entries()) {
        if (e.message == "qor::network::sip::transaction::start_client_transaction\nQuerying DNS NAPTR record for "
                         "'example.net'.") {
            ++querying;
            EXPECT_EQ(e.attribute("Method"), "REGISTER");
        }
    }
    EXPECT_EQ(querying, 1);
    // Counted when started, not when sent.
    EXPECT_EQ(layer.sent_requests().total("REGISTER", layer::transport2::process_clock_ms()), 2);
    EXPECT_EQ(layer.sent_requests().total("INVITE", layer::transport2::process_clock_ms()), 0);
    communicator.answer(0, naptr_records({{"SIP", {"D2T"}, "", "_sip._tcp.example.net"}}));
    ASSERT_EQ(transport->sent.size(), 2u);
    for (const auto& m : transport->sent) {
        EXPECT_EQ(attribute_of(*m.tree, "transport"), "tcp");
        EXPECT_EQ(attribute_of(*m.tree, "dns-srv-name"), "_sip._tcp.example.net");
    }
    // Lower case is used for finding the list only. The message keeps the host as its owner wrote
    // it.
    EXPECT_EQ(attribute_of(*transport->sent[1].tree, "host"), "EXAMPLE.Net");
    // The counts leave the statistics ten minutes later.
    advance_ms(9 * 60000);
    EXPECT_EQ(layer.sent_requests().total("REGISTER", layer::transport2::process_clock_ms()), 2);
    advance_ms(2 * 60000);
    // Makes sure that the process clock has moved along with the manual one. Otherwise the zero
    // expected next would say nothing about the ten minutes.
    EXPECT_GE(layer::transport2::process_clock_ms() - started, 11 * 60000);
    EXPECT_EQ(layer.sent_requests().total("REGISTER", layer::transport2::process_clock_ms()), 0);
}

TEST_F(SipTransactionTargets, FailOverWalksTheListOnceAndTheDomainRecovers)
{
    // With no records the list is the best-effort one for sip: udp, tcp, tls+sip:. The test walks
    // through it in this order.
    communicator.finds_nothing = true;
    layer.start_client_transaction(make_request("INVITE", "sip:bob@example.net", "example.net", ""));
    clock.run_ready();
    const std::string branch = branch_of(last_sent());
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "udp");
    // The time limit on udp moves the request to the next target instead of ending it. It goes out
    // again at 32000 over tcp with the same branch, and the owner hears nothing.
    advance_ms(32000);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "tcp");
    EXPECT_EQ(branch_of(last_sent()), branch);
    EXPECT_EQ(transport->times_of("INVITE").back(), 32000);
    // Over tcp nothing is retransmitted; a failed connect moves it on without a report.
    int forwarded = 0;
    layer.transport_error_observer = [&](qor::auto_ptr<layer::abstract_transport::error_info>) { ++forwarded; };
    advance_ms(1000);
    layer.on_transport_error(error_for("example.net", "5060", "tcp", cannot_connect));
    clock.run_ready();
    // As long as another target is left, the transport's error is kept both from the owner and
    // from transport_error_observer.
    EXPECT_EQ(forwarded, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "tls+sip:");
    layer.on_transport_error(error_for("example.net", "5060", "tls+sip:", cannot_connect));
    clock.run_ready();
    ASSERT_EQ(errors.size(), 1u);
    // The owner gets the error of the last target only. With nothing left to try, the transport's
    // error is forwarded as well, which makes the count 1.
    EXPECT_EQ(errors[0].what, "QOR-SOCKET(4): Cannot Connect");
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(layer.client_count(), 0);
    // The next request starts over on the first target.
    layer.start_client_transaction(make_request("OPTIONS", "sip:bob@example.net", "example.net", ""));
    // The failed walk put the list back on its first target, so one bad spell does not keep later
    // requests on the last one.
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "udp");
}

TEST_F(SipTransactionTargets, ATransactionLeftOnTheLastTargetReportsAfterOnePass)
{
    communicator.finds_nothing = true;
    const int32_t first =
        layer.start_client_transaction(make_request("INVITE", "sip:a@example.net", "example.net", ""));
    const int32_t second =
        layer.start_client_transaction(make_request("OPTIONS", "sip:b@example.net", "example.net", ""));
    clock.run_ready();
    // Both walk to the last target, the second moving the list's index and the first following it.
    layer.on_transport_error(error_for("example.net", "5060", "udp", cannot_connect));
    layer.on_transport_error(error_for("example.net", "5060", "tcp", cannot_connect));
    std::vector<std::string> now_on;
    // The CANCEL copies the transport of its request, which makes it a way to see which target a
    // running transaction is on.
    for (const int32_t id : {first, second}) {
        tree_ptr cancel = layer.create_cancel_request(id);
        now_on.push_back(attribute_of(*cancel, "transport"));
    }
    EXPECT_EQ(now_on, (std::vector<std::string>{"tls+sip:", "tls+sip:"}));
    EXPECT_TRUE(errors.empty());
    // Both fail there: the first has tried every target once, and both report; the list goes back to
    // its first target.
    layer.on_transport_error(error_for("example.net", "5060", "tls+sip:", cannot_connect));
    clock.run_ready();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(layer.target_lists()[0]->current, 0);
    EXPECT_EQ(layer.client_count(), 0);

    // One pass at most: a transaction that is still on tcp when the index returns goes to udp once more and
    // then reports, rather than cycling.
    transport->sent.clear();
    errors.clear();
    // The two requests differ in their port, 5060 and 5070, so that an error can be given to one
    // without the other while both share the domain's list.
    const int32_t a = layer.start_client_transaction(make_request("OPTIONS", "sip:c@example.net", "example.net", ""));
    tree_ptr other_port = make_request("OPTIONS", "sip:d@example.net", "example.net", "");
    other_port->attributes["port"] = "5070";
    const int32_t b = layer.start_client_transaction(std::move(other_port));
    // The list's index is moved by a: its failure on udp sets it to tcp, and b follows there. Then
    // a fails on tcp and on tls+sip:, has tried all three targets, reports, and the index returns
    // to udp. Meanwhile b is still on tcp.
    layer.on_transport_error(error_for("example.net", "5060", "udp", cannot_connect));
    layer.on_transport_error(error_for("example.net", "5070", "udp", cannot_connect));
    layer.on_transport_error(error_for("example.net", "5060", "tcp", cannot_connect));
    layer.on_transport_error(error_for("example.net", "5060", "tls+sip:", cannot_connect));
    clock.run_ready();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, a);
    EXPECT_EQ(layer.target_lists()[0]->current, 0);
    layer.on_transport_error(error_for("example.net", "5070", "tcp", cannot_connect));
    // When b fails on tcp, it takes the target the index now points to, which is udp, although it
    // has been there before.
    EXPECT_EQ(attribute_of(*layer.create_cancel_request(b), "transport"), "udp");
    layer.on_transport_error(error_for("example.net", "5070", "udp", cannot_connect));
    clock.run_ready();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].id, b);
    std::vector<std::string> b_sent;
    for (const auto& m : transport->sent) {
        if (attribute_of(*m.tree, "port") == "5070")
            b_sent.push_back(attribute_of(*m.tree, "transport"));
    }
    // Three sends for a list of three targets. The limit counts the attempts of the transaction
    // and not the different targets, so b never tried tls+sip:.
    EXPECT_EQ(b_sent, (std::vector<std::string>{"udp", "tcp", "udp"}));
}

TEST_F(SipTransactionTargets, SipsRequestsKeepToTls)
{
    layer.start_client_transaction(make_request("OPTIONS", "sip:bob@example.net", "example.net", ""));
    // The udp record comes first, so the sip request goes there, although a record for TLS is
    // there as well.
    communicator.answer(0, naptr_records({{"SIP", {"D2U"}, "", "_sip._udp.example.net"},
                                          {"SIPS", {"D2T"}, "", "_sips._tcp.example.net"}}));
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "udp");
    // A sips request to the same domain has its own list, of TLS targets only.
    layer.start_client_transaction(make_request("INVITE", "sips:bob@example.net", "example.net", ""));
    // A second query for the same name is needed because lists are kept by scheme as well as by
    // domain. Sharing the first list would offer udp to a sips request.
    ASSERT_EQ(communicator.queries.size(), 2u);
    communicator.answer(1, naptr_records({{"SIP", {"D2U"}, "", "_sip._udp.example.net"},
                                          {"SIPS", {"D2T"}, "", "_sips._tcp.example.net"}}));
    EXPECT_EQ(attribute_of(last_sent(), "transport"), "tls");
    ASSERT_EQ(layer.target_lists().size(), 2);
    // The same two records are given, but just the SIPS one is taken into this list.
    EXPECT_EQ(layer.target_lists()[1]->targets.size(), 1);
    // Its failure never moves it to udp.
    layer.on_transport_error(error_for("example.net", "5060", "tls", cannot_connect));
    clock.run_ready();
    // With the single target used up, the failure is reported at once and the INVITE has been sent
    // only once.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(transport->times_of("INVITE").size(), 1u);
}

TEST_F(SipTransactionTargets, ProceedingRequestsAreNotFailedOver)
{
    communicator.finds_nothing = true;
    layer.start_client_transaction(make_request("REGISTER", "sip:example.net", "example.net", ""));
    clock.run_ready();
    // The 100 shows that the target has the request. Sending it to another one after that could
    // have it carried out twice, so the time limit ends the transaction with a report although tcp
    // is still untried.
    layer.on_transport_response(make_response("100", last_sent(), ""));
    advance_ms(32000);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].what, timed_out);
    for (const auto& m : transport->sent)
        EXPECT_EQ(attribute_of(*m.tree, "transport"), "udp");
}

TEST(SipTransactionTargetsText, NaptrRecordsAreLoggedOneALine)
{
    const auto records = naptr_records({{"SIP", {"D2T"}, "", "_sip._tcp.example.net"}, {"E2U", {"sip", "x"}, "", "y"}});
    // Each record starts with a line break, so the text can follow a heading directly. The parts
    // of the service are joined by plus signs, with the record's target after the colon: "E2U",
    // "sip" and "x" become "E2U+sip+x".
    EXPECT_EQ(text_of(transaction::format_naptr_records(*records)), "\nSIP+D2T: _sip._tcp.example.net\nE2U+sip+x: y");
    // The comparison ignores case and looks only at the parts after the first. "SIP" is the first
    // part of this record, so asking for it gives false.
    EXPECT_TRUE(transaction::naptr_has_service((*records)[0], "d2t"));
    EXPECT_FALSE(transaction::naptr_has_service((*records)[0], "SIP"));
}

// Address marks.

TEST(SipAddressMarks, MarksLiveTenMinutesAndExpiredOnesAreReused)
{
    using qor::network::address;
    layer::address_marks marks;
    address a = address::parse("192.0.2.1:5060");
    address b = address::parse("192.0.2.1:5061");
    address c = a;
    // The second text is part of an address's identity: c has the host and port of a but counts as
    // another address.
    c.second_text = "eth1";
    marks.mark(a, 1000);
    // Marking an address again moves its time to 2000 and adds no entry, so its ten minutes count
    // from the second mark.
    marks.mark(a, 2000);
    EXPECT_EQ(marks.entries().size(), 1);
    int64_t age = -1;
    struct row
    {
        int64_t now;
        bool live;
        int64_t age;
    };
    // The mark was set at 2000 and lives 600000 ms. At 601999 its age is 599999 and it is live; at
    // 602000 it has expired. The age is then left as it was, so the -1 set before the call is
    // still there.
    for (const row& r : {row{2000, true, 0}, row{601999, true, 599999}, row{602000, false, -1}}) {
        age = -1;
        EXPECT_EQ(marks.age(a, r.now, &age), r.live) << r.now;
        EXPECT_EQ(age, r.age) << r.now;
    }
    EXPECT_FALSE(marks.age(b, 2000));
    EXPECT_FALSE(marks.age(c, 2000));
    marks.mark(b, 3000);
    marks.mark(c, 4000);
    EXPECT_EQ(marks.entries().size(), 3);
    // At 604000 all three have expired; a new address takes the last expired entry.
    address d = address::parse("198.51.100.7:5060");
    // The marks of a, b and c run out at 602000, 603000 and 604000, so even c has just expired.
    // The list stays at three entries, and d is found in the place of c.
    marks.mark(d, 604000);
    ASSERT_EQ(marks.entries().size(), 3);
    EXPECT_TRUE(marks.entries()[2].address == d);
    EXPECT_TRUE(marks.age(d, 604000));
    EXPECT_FALSE(marks.age(c, 604000));
    // An expired equal entry is refreshed in place.
    marks.mark(a, 700000);
    // At 700000 both a and b have expired. The place of b would be the last expired one, but a has
    // an entry of its own at index 0 and gets that back, so no address is listed twice.
    EXPECT_TRUE(marks.entries()[0].address == a);
    EXPECT_EQ(marks.entries().size(), 3);
}
} // namespace
