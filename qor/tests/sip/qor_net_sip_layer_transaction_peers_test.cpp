// The transaction layer against real peers on loopback, through the standard transport's UDP channel:
// kamailio's tm as the server of its transactions, sipp calling it and called by it, and dnsmasq's NAPTR
// records choosing its targets.
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_name_servers.h"
#include "qor_test_peer.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transaction.h"
#include "qor_test_sip_udp_peer.h"

#include "core/qor_message_loop.h"
#include "sip/qor_net_sip_layer_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace qor_test::sip;
using layer::transport2;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;
namespace message = qor::network::sip::layer::message;

// The loop runs in real time until the condition holds or the patience is spent.
bool run_until(const std::function<bool()>& done, int32_t patience_ms)
{
    // The result tells whether the condition held in time. A condition that never holds turns the
    // call into a plain wait of patience_ms during which the loop goes on working; the tests use
    // that to let late or surplus messages show up.
    return qor::message_loop::run_until([&done] { return done(); }, patience_ms);
}

// Between the layer and the standard transport: counts what passes either way, and keeps back (counted, not
// sent) the messages `drop` picks.
class lossy_transport final : public layer::abstract_transport
{
public:
    // The inner transport's callbacks are taken over here. Each one looks up the wrapper's own
    // callback only when something arrives, so the layer may set its handlers after this
    // constructor has run.
    explicit lossy_transport(qor::shared_ptr<transport2> inner) : m_inner(std::move(inner))
    {
        m_inner->on_response = [this](tree_ptr m) {
            ++received_count;
            if (on_response)
                on_response(std::move(m));
        };
        m_inner->on_request = [this](tree_ptr m) {
            ++received_count;
            if (on_request)
                on_request(std::move(m));
        };
        m_inner->on_error = [this](qor::auto_ptr<error_info> info) {
            if (on_error)
                on_error(std::move(info));
        };
        m_inner->on_outgoing = [this](qor::xml::tree& m) {
            if (on_outgoing)
                on_outgoing(m);
        };
        m_inner->on_channel_addresses = [this](qor::auto_ptr<channel_addresses_info> info) {
            if (on_channel_addresses)
                on_channel_addresses(std::move(info));
        };
    }

    qor::shared_ptr<qor::message::dispatcher> dispatcher() const override { return m_inner->dispatcher(); }
    void do_send(tree_ptr message) override
    {
        // Counted before `drop` is asked, so a message that is kept back is in sent_count too. The
        // check of one ACK for each copy of the 486 rests on that.
        ++sent_count;
        // Returning here destroys the message and tells the layer nothing, which is how a datagram
        // lost on the way looks to it.
        if (drop && drop(*message))
            return;
        m_inner->send(std::move(message));
    }
    void set_traffic_observer(traffic_callback observer) override
    {
        m_inner->set_traffic_observer(std::move(observer));
    }
    void set_keep_alive(bool enabled, uint32_t interval_ms) override { m_inner->set_keep_alive(enabled, interval_ms); }
    void do_network_parameters_changed() override { m_inner->do_network_parameters_changed(); }

    // While this is empty, everything goes through.
    std::function<bool(const qor::xml::tree&)> drop;
    int sent_count = 0;
    int received_count = 0;

private:
    qor::shared_ptr<transport2> m_inner;
};

// The layer on the standard transport over the platform's sockets, talking to a peer on 127.0.0.1.
struct peer_layer
{
    // The callbacks capture `this`, so an instance has to stay where it was built. The tests keep
    // it as a local variable and replace single observers on `layer` when they need other
    // behaviour.
    explicit peer_layer(uint16_t port) : peer_port(port)
    {
        layer.request_observer = [this](int32_t id, tree_ptr request) { requests.push_back({id, std::move(request)}); };
        layer.request_error_observer = [this](int32_t id, qor::shared_ptr<const qor::error_stack>) {
            errors.push_back(id);
        };
        layer.response_observer = [this](int32_t id, tree_ptr response) {
            // The code is read before the move takes the tree away. `responses` lists the codes of
            // all transactions in order of arrival, while `last_response` holds one message for
            // each id, so a 200 replaces the 180 that came before it.
            responses.push_back(attribute_of(*response, "code"));
            last_response[id] = std::move(response);
        };
        layer.response_error_observer = layer.request_error_observer;
        layer.authenticate_hook = [](qor::xml::tree&) {};
    }

    // A request to the peer; the channel fills in its Via and Contact.
    tree_ptr request(const std::string& method, const std::string& call_id, int cseq = 1)
    {
        tree_ptr made = udp_request(method, peer_port, call_id, cseq);
        EXPECT_TRUE(made);
        return made;
    }

    struct received
    {
        int32_t id;
        tree_ptr request;
    };

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // The order of these members matters, as each initializer uses earlier ones: the communicator
    // takes the dispatcher, the transport takes the communicator and the remotes, the wire takes
    // the transport and the layer takes the wire.
    qor::network::communicator2 communicator{{}, dispatcher};
    uint16_t peer_port = 0;
    transport2::remote_table remotes;
    qor::shared_ptr<transport2> transport =
        qor::make_shared<transport2>(communicator, remotes, transport2::parameters(), "Peer");
    qor::shared_ptr<lossy_transport> wire = qor::make_shared<lossy_transport>(transport);
    layer::transaction layer{communicator, wire, "Peer"};
    std::vector<std::string> responses;
    std::map<int32_t, tree_ptr> last_response;
    std::vector<received> requests;
    std::vector<int32_t> errors;
};

// OPTIONS gets 200 at once; INVITE gets 486 through tm, which resends it until the ACK comes. Each ACK is
// logged with its Via (pv gives the header to the log).
std::string kamailio_config(const std::string& modules, uint16_t port)
{
    // OPTIONS is answered statelessly by sl. For an INVITE, t_newtran creates the transaction
    // first, because t_reply needs one to answer in and to resend from. In the ACK branch the log
    // line stands before t_check_trans, which stops the resending and may end the script for an
    // ACK that it matches.
    return "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:" +
           std::to_string(port) + "\nmpath=\"" + modules +
           "\"\n"
           "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"textops.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"xlog.so\"\n"
           "request_route {\n"
           "    if (is_method(\"ACK\")) { xlog(\"L_NOTICE\", \"got ACK $hdr(Via)\\n\"); t_check_trans(); exit; }\n"
           "    if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "    if (is_method(\"INVITE\")) { t_newtran(); t_reply(\"486\", \"Busy Here\"); exit; }\n"
           "    sl_send_reply(\"501\", \"Not Implemented\");\n"
           "}\n";
}

TEST(SipTransactionPeers, KamailioAnswersOptionsAndAcknowledgedBusy)
{
    // Each pass has its own folder, kamailio process and layer, so the log and the counters of one
    // pass cannot add to those of the other.
    for (const bool drop_first_ack : {false, true}) {
        SCOPED_TRACE(drop_first_ack ? "first ACK dropped" : "every ACK sent");
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        qor::test::peer kamailio(qor::test::kamailio_peer(folder));
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "tm.so");
        ASSERT_FALSE(modules.empty());
        // The configuration names the peer's port and the module folder, so it can be written only
        // when both are known, and it must be there before kamailio starts.
        folder.write("kamailio.cfg", kamailio_config(modules, kamailio.port()));
        ASSERT_TRUE(kamailio.start());

        peer_layer side(kamailio.port());
        side.layer.start_client_transaction(side.request("OPTIONS", "options-call"));
        ASSERT_TRUE(run_until([&] { return !side.responses.empty(); }, 10000));
        // A further 300 ms in which a second answer to the OPTIONS would still be caught by the
        // comparison below.
        run_until([] { return false; }, 300);
        EXPECT_EQ(side.responses, (std::vector<std::string>{"200"}));

        int acks = 0;
        side.wire->drop = [&](const qor::xml::tree& m) {
            if (attribute_of(m, "method") != "ACK")
                return false;
            // The counter moves only in the pass that drops. The first ACK makes it 1 and is kept
            // back, the second makes it 2 and goes out. In the other pass the left side is false
            // and nothing is dropped.
            return drop_first_ack && ++acks == 1;
        };
        int busy_received = 0;
        std::string invite_branch;
        // The branch is taken from the message as it goes out, not from the request built by the
        // test, because the log is searched for what kamailio received.
        side.layer.pre_send_hook = [&](qor::xml::tree& m) {
            if (attribute_of(m, "method") == "INVITE")
                invite_branch = branch_of(m);
        };
        // The OPTIONS exchange has already moved both counters, so the INVITE is measured from
        // here.
        const int received_before = side.wire->received_count;
        const int sent_before = side.wire->sent_count;
        side.layer.start_client_transaction(side.request("INVITE", "busy-call"));
        ASSERT_TRUE(run_until([&] { return side.responses.size() == 2; }, 10000));
        // Long enough for tm's retransmissions of the 486, which start after 500 ms.
        run_until([] { return false; }, drop_first_ack ? 2500 : 1200);
        // This counts every response since the INVITE, whatever its code. A provisional response
        // would raise it as well and break the exact number expected below.
        busy_received = side.wire->received_count - received_before;
        // The repeated 486 is acknowledged by the layer but not reported, so the owner sees it
        // once even when two copies came in.
        EXPECT_EQ(side.responses, (std::vector<std::string>{"200", "486"}));
        EXPECT_TRUE(side.errors.empty());
        // One INVITE and an ACK for each copy of the 486.
        EXPECT_EQ(side.wire->sent_count - sent_before, 1 + busy_received);
        // With the first ACK dropped, the 486 arrives, its ACK is kept back, tm sends the 486
        // again and the second ACK goes through: 2 received and 3 counted as sent. Without the
        // drop it is 1 received and 2 sent.
        EXPECT_EQ(busy_received, drop_first_ack ? 2 : 1);
        const std::string log = kamailio.output();
        // One line in both passes, since the dropped ACK never reached kamailio. The branch looked
        // for next is that of the INVITE, which the ACK of a failure has to repeat.
        EXPECT_EQ(qor::test::occurrences(log, "got ACK"), 1u) << log;
        EXPECT_NE(log.find(invite_branch), std::string::npos) << invite_branch << "\n" << log;
    }
}

// The layer is the called side: 50 calls of sipp's built-in client scenario complete against it.
TEST(SipTransactionPeers, SippClientCompletesFiftyCallsAgainstTheLayer)
{
    // sipp's port is chosen before sipp runs, because the layer's channel towards it has to be
    // open first: sipp needs the channel's local port on its command line.
    const uint16_t sipp_port = qor::test::free_port();
    peer_layer side(sipp_port);
    const uint16_t local_port = open_udp_channel(side.layer, *side.transport, sipp_port);
    ASSERT_NE(local_port, 0);
    int answered_byes = 0;
    // This replaces the observer that peer_layer set, so `side.requests` stays empty here. The ACK
    // of each call comes through as well and is passed over, as it gets no response.
    side.layer.request_observer = [&](int32_t id, tree_ptr request) {
        const std::string method = attribute_of(*request, "method");
        if (method == "INVITE" || method == "BYE") {
            // The To tag is added by hand, since a final response to an INVITE must have one for
            // the dialog. The same tag does for all the calls, which differ by their Call-ID.
            tree_ptr ok = message::create_response("200", "OK", *request);
            (*ok)["Headers"]["To"]["Params"].attributes["tag"] = "layer";
            side.layer.send_server_response(id, std::move(ok));
            if (method == "BYE")
                ++answered_byes;
        }
    };
    // sipp takes SIP traffic on the port chosen above, and {port} only serves its control port. It
    // ends by itself after 50 calls, or with an error once 60 seconds have passed.
    qor::test::peer sipp({.command = {"sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(local_port), "-i",
                                      "127.0.0.1", "-p", std::to_string(sipp_port), "-cp", "{port}", "-m", "50",
                                      "-nostdin", "-timeout", "60s", "-timeout_error"},
                          .package = "sip-tester",
                          .ready = qor::test::peer::at_once()});
    QOR_START_PEER(sipp);
    EXPECT_TRUE(run_until([&] { return answered_byes == 50; }, 60000)) << sipp.output();
    // A little longer than needed, so that a BYE beyond the fiftieth would still be counted.
    run_until([] { return false; }, 200);
    EXPECT_EQ(answered_byes, 50);
    EXPECT_TRUE(side.errors.empty());
}

// The layer is the calling side: sipp's built-in server scenario answers its INVITE.
TEST(SipTransactionPeers, SippServerAnswersTheLayersInvite)
{
    // Two ports are asked for: the first takes the calls, the second is the control port.
    qor::test::peer sipp(
        {.command = {"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", "{port}", "-cp", "{port2}", "-nostdin"},
         .package = "sip-tester",
         .ports = 2,
         .ready = qor::test::peer::at_once()});
    QOR_START_PEER(sipp);
    peer_layer side(sipp.port());
    tree_ptr invite = side.request("INVITE", "sipp-call");
    // A clone is started because the original is needed later to build the ACK.
    const int32_t id = side.layer.start_client_transaction(invite->clone());
    // The wait is for the 200 of this transaction. The 180 comes first and is replaced in
    // last_response when the 200 arrives.
    ASSERT_TRUE(run_until(
        [&] { return side.last_response.count(id) && attribute_of(*side.last_response[id], "code") == "200"; }, 15000))
        << sipp.output();
    EXPECT_EQ(side.responses.front(), "180");
    // The ACK of a 2xx is the owner's, outside the transaction, and gets a branch of its own.
    const qor::xml::tree& ok = *side.last_response[id];
    tree_ptr ack = message::create_ack(*invite, ok);
    side.layer.send_stateless(std::move(ack));
    // The BYE repeats the call's Call-ID with the next CSeq number, and takes its To from the 200,
    // so that it has the tag sipp gave the dialog.
    tree_ptr bye = side.request("BYE", "sipp-call", 2);
    (*bye)["Headers"]["To"] = ok.children.get("Headers").children.get("To");
    const int32_t bye_id = side.layer.start_client_transaction(std::move(bye));
    ASSERT_TRUE(run_until([&] { return side.last_response.count(bye_id) > 0; }, 15000)) << sipp.output();
    EXPECT_EQ(attribute_of(*side.last_response[bye_id], "code"), "200");
    EXPECT_TRUE(side.errors.empty());
}

// RFC 3263 targets from a real name server, through the communicator's DNS client.
TEST(SipTransactionPeers, DnsmasqNaptrRecordsChooseTheTargets)
{
    const uint16_t port = qor::test::free_port();
    qor::test::peer dnsmasq(
        qor::test::dnsmasq_peer(port, {"--naptr-record=example.test,10,10,s,SIPS+D2T,,_sips._tcp.example.test",
                                       "--naptr-record=example.test,20,10,s,SIP+D2U,,_sip._udp.example.test",
                                       "--srv-host=_sip._udp.example.test,sip.example.test,5060"}));
    QOR_REQUIRE_PEER_PROGRAM(dnsmasq);
    auto dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator({}, dispatcher);
    qor::network::address server = qor::network::address::parse("127.0.0.1");
    server.port = port;
    communicator.set_dns_servers(qor::array_const_ref<qor::network::address>(&server, 1));
    ASSERT_TRUE(dnsmasq.start());
    // No SIP message leaves the process here: the recording transport only keeps what the layer
    // would send, which is enough to see the target chosen.
    auto transport = qor::make_shared<recording_transport>(dispatcher);
    layer::transaction layer(communicator, transport, "Dns");
    layer.authenticate_hook = [](qor::xml::tree&) {};
    tree_ptr request = parse_datagram("OPTIONS sip:bob@example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060\r\n"
                                      "To: <sip:bob@example.test>\r\nFrom: <sip:a@example.org>;tag=1\r\n"
                                      "Call-ID: dns\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(request);
    // The next hop is a domain and no transport is named, which is the case in which the layer
    // asks for NAPTR records.
    request->attributes["host"] = "example.test";
    layer.start_client_transaction(
        std::move(request), [](int32_t, tree_ptr) {}, [](int32_t, qor::shared_ptr<const qor::error_stack>) {});
    ASSERT_TRUE(run_until([&] { return !transport->sent.empty(); }, 10000));
    // The record of order 10 comes before that of order 20, so SIPS+D2T wins over SIP+D2U: the
    // transport is tls, and the record's replacement is left for the SRV lookup.
    EXPECT_EQ(attribute_of(*transport->sent[0].tree, "transport"), "tls");
    EXPECT_EQ(attribute_of(*transport->sent[0].tree, "dns-srv-name"), "_sips._tcp.example.test");
}
} // namespace
