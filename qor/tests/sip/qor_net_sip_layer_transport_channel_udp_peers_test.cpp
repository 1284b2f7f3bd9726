// The UDP channel and its public-address discovery against real SIP and STUN servers on 127.0.0.1. The
// probes' schedule is the fake-clock tests'; here the order and count of what leaves the socket count.
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sip.h"
#include "qor_test_sip_transport.h"
#include "qor_test_sipp.h"
#include "qor_test_sockets.h"
#include "qor_test_stun_servers.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "protocols/qor_net_stun.h"
#include "sip/qor_net_sip_layer_transport_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace stun = qor::network::stun;
namespace layer = qor::network::sip::layer;
namespace ll = qor::network::low_latency;
using byte_string = qor::array<unsigned char>;
using layer::transport2;
using qor::network::address;
using qor_test::std_text;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

const char* const operation = "qor::network::sip::layer::transport::udp_channel2::";

bool run_until(const std::function<bool()>& done, int32_t patience_ms)
{
    return qor::message_loop::run_until([&done] { return done(); }, patience_ms);
}

std::string loopback(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// "IP:port"; "-" for an unspecified address.
std::string endpoint_text(const address& endpoint)
{
    if (endpoint.unspecified())
        return "-";
    return std_text(endpoint.numeric_host_text()) + ":" + std::to_string(endpoint.port);
}

// "STUN to" for a Binding request written to the address, else the payload's first word and the address.
std::string describe_write(qor::array_const_ref<unsigned char> bytes, const address* destination)
{
    const std::string to = destination ? endpoint_text(*destination) : "connected";
    if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == 1)
        return "STUN " + to;
    const std::string text(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
    return text.substr(0, text.find(' ')) + " " + to;
}

// The platform's sockets, noting every datagram that a datagram socket writes: what the channel sent to
// whom, in order, without a capture.
class recording_sockets final : public ll::communicator
{
public:
    std::vector<std::string> writes;

    qor::auto_ptr<ll::stream_socket::abstract_concept> connect_stream(const qor::optional<address>& local,
                                                                      const qor::optional<address>& remote,
                                                                      const ll::stream_options& options,
                                                                      qor::string group) override
    {
        return m_platform->connect_stream(local, remote, options, std::move(group));
    }
    qor::auto_ptr<ll::stream_socket::listener::abstract_concept>
    listen_stream(const qor::optional<address>& local, const ll::stream_options& options, qor::string group) override
    {
        return m_platform->listen_stream(local, options, std::move(group));
    }
    qor::auto_ptr<ll::datagram_socket::abstract_concept> connect_datagram(const qor::optional<address>& local,
                                                                          const qor::optional<address>& remote,
                                                                          const ll::datagram_options& options,
                                                                          qor::string group) override
    {
        return recorded(m_platform->connect_datagram(local, remote, options, std::move(group)));
    }
    qor::auto_ptr<ll::datagram_socket::abstract_concept> listen_datagram(const qor::optional<address>& local,
                                                                         const ll::datagram_options& options,
                                                                         qor::string group) override
    {
        return recorded(m_platform->listen_datagram(local, options, std::move(group)));
    }
    void construct_object(ll::background_object& object, qor::string group) override
    {
        m_platform->construct_object(object, std::move(group));
    }

private:
    class socket final : public ll::datagram_socket::abstract_concept
    {
    public:
        socket(qor::auto_ptr<ll::datagram_socket::abstract_concept> inner, std::vector<std::string>& writes)
            : m_inner(std::move(inner)), m_writes(writes)
        {
        }
        uint32_t do_flags() override { return m_inner->do_flags(); }
        ll::io_result do_read(qor::array_ref<unsigned char> buffer, address* source) override
        {
            return m_inner->do_read(buffer, source);
        }
        ll::io_result do_write(qor::array_const_ref<unsigned char> bytes, const address* destination) override
        {
            m_writes.push_back(describe_write(bytes, destination));
            return m_inner->do_write(bytes, destination);
        }
        uint32_t do_start(ll::flags_changed_callback callback) override
        {
            return m_inner->do_start(std::move(callback));
        }
        void do_set_would_block(uint32_t bits) override { m_inner->do_set_would_block(bits); }
        ll::endpoints do_endpoints() override { return m_inner->do_endpoints(); }
        void do_errors(qor::array<qor::error_stack::entry>& out) override { m_inner->do_errors(out); }
        void do_set_error(qor::array<qor::error_stack::entry> errors) override
        {
            m_inner->do_set_error(std::move(errors));
        }
        void do_post_flags_changed() override { m_inner->do_post_flags_changed(); }
        void do_construct_object(ll::background_object& object) override { m_inner->do_construct_object(object); }
        void do_attach_counter(qor::shared_ptr<ll::traffic_counter> counter) override
        {
            m_inner->do_attach_counter(std::move(counter));
        }
        void do_detach_counter(const ll::traffic_counter* counter) override { m_inner->do_detach_counter(counter); }

    private:
        qor::auto_ptr<ll::datagram_socket::abstract_concept> m_inner;
        std::vector<std::string>& m_writes;
    };

    qor::auto_ptr<ll::datagram_socket::abstract_concept>
    recorded(qor::auto_ptr<ll::datagram_socket::abstract_concept> made)
    {
        if (!made)
            return made;
        return qor::auto_ptr<ll::datagram_socket::abstract_concept>(new socket(std::move(made), writes));
    }

    qor::shared_ptr<ll::communicator> m_platform = ll::make_platform_communicator();
};

tree_ptr request(const std::string& method, uint16_t port, const std::string& call_id)
{
    tree_ptr made = qor_test::sip::server_request(method, port, call_id);
    EXPECT_TRUE(made);
    return made;
}

// A transport on the platform's sockets, its loop running in real time, with one UDP channel bound to
// 127.0.0.1 and every observer recorded.
struct udp_side
{
    explicit udp_side(const transport2::parameters& settings = {})
        : transport(new qor_test::sip::scripted_transport(communicator, remotes, settings, "Peer"))
    {
        transport->on_response = [this](tree_ptr message) { responses.push_back(std::move(message)); };
        transport->on_error = [this](qor::auto_ptr<layer::abstract_transport::error_info> info) {
            qor::error_stack errors(info->errors);
            errors_seen.push_back(qor::test::error_texts(errors));
        };
        transport->on_channel_addresses = [this](qor::auto_ptr<layer::abstract_transport::channel_addresses_info> i) {
            addresses.push_back(i->addresses);
        };
    }

    transport2::udp_channel2& open(uint16_t server_port)
    {
        return transport->open_udp({loopback(server_port)}, address::parse("127.0.0.1:0"));
    }

    // Opens the channel and queues a REGISTER to the server on it.
    transport2::udp_channel2& register_with(uint16_t server_port, const std::string& call_id)
    {
        transport2::udp_channel2& channel = open(server_port);
        channel.send(request("REGISTER", server_port, call_id));
        return channel;
    }

    // True once a response or an error has come within the patience.
    bool settled(int32_t patience_ms)
    {
        return run_until([this] { return !responses.empty() || !errors_seen.empty(); }, patience_ms);
    }

    // What the channel wrote, in order (`describe_write`).
    const std::vector<std::string>& writes() const { return sockets->writes; }
    // True once the channel logged the operation's text (and maybe a payload after it).
    bool logged(const std::string& text) const
    {
        const std::string logged_text = operation + text;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.message.rfind(logged_text, 0) == 0)
                return true;
        return false;
    }

    qor_test::incident_recorder log;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<recording_sockets> sockets = qor::make_shared<recording_sockets>();
    qor::network::communicator2 communicator{{sockets, {}, {}}, dispatcher};
    transport2::remote_table remotes;
    qor::auto_ptr<qor_test::sip::scripted_transport> transport;
    std::vector<tree_ptr> responses;
    std::vector<std::vector<std::string>> errors_seen;
    std::vector<layer::abstract_transport::channel_addresses> addresses;
};

std::string code_of(const qor::xml::tree& response)
{
    return std_text(response.attributes.get("code").value);
}

transport2::parameters with_stun_server(uint16_t port)
{
    transport2::parameters settings;
    settings.stun_server = address::parse(qor::array_const_ref<char>(loopback(port).c_str()));
    return settings;
}

// The public addresses the channel reported, in order, as "IP:port"; "-" for none.
std::vector<std::string> public_addresses(const udp_side& side)
{
    std::vector<std::string> out;
    for (const layer::abstract_transport::channel_addresses& a : side.addresses)
        out.push_back(endpoint_text(a.public_address));
    return out;
}

// kamailio as the SIP server of the channel tests: a registrar on UDP that answers STUN on its SIP port.
struct KamailioWithStunPeers : ::testing::Test
{
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};

    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "stun.so");
        ASSERT_FALSE(modules.empty()) << "kamailio's stun module is not installed";
        folder.write("kamailio.cfg", qor::test::kamailio_udp_registrar_config(modules, kamailio.port(), true));
        ASSERT_TRUE(kamailio.start());
    }
};

TEST_F(KamailioWithStunPeers, AnswersBindingOnItsSipPortWithOurAddress)
{
    qor::test::stun_client client(kamailio.port());
    const stun::message request = qor::test::new_stun_message(stun::message_method::binding);
    byte_string wire;
    request.write_without_integrity(wire, true);
    stun::message answer;
    byte_string covered;
    ASSERT_TRUE(client.exchange(wire, answer, covered)) << kamailio.output();
    EXPECT_EQ(answer.kind, stun::message_class::success);
    EXPECT_EQ(answer.method, stun::message_method::binding);
    EXPECT_TRUE(answer.id == request.id);
    const stun::attribute_ref mapped = answer.find_attribute(stun::attribute_type::xor_mapped_address);
    address ours;
    ASSERT_TRUE(stun::address_attribute::read(answer.attributes, mapped.value_offset(), mapped.length, ours));
    stun::address_attribute::unxor(ours, answer.id);
    EXPECT_EQ(ours.ipv4, 0x7F000001u);
    EXPECT_EQ(ours.port, client.port());
}

// The SIP server answers the first probe, so the second call ends discovery without a probe and the
// REGISTER leaves.
TEST_F(KamailioWithStunPeers, WithCoturnAsStunServerOneProbeSetGoesOutAndTheRegisterIsAnswered)
{
    qor::test::peer coturn(qor::test::coturn_peer(folder));
    QOR_START_PEER(coturn);
    udp_side side(with_stun_server(coturn.port()));
    transport2::udp_channel2& channel = side.register_with(kamailio.port(), "reg1");
    ASSERT_TRUE(side.settled(10000)) << kamailio.output();
    ASSERT_EQ(side.responses.size(), 1u);
    EXPECT_EQ(code_of(*side.responses[0]), "200");
    EXPECT_TRUE(side.errors_seen.empty());
    EXPECT_EQ(side.writes(),
              (std::vector<std::string>{"STUN " + loopback(kamailio.port()), "STUN " + loopback(coturn.port()),
                                        "REGISTER " + loopback(kamailio.port())}));
    EXPECT_EQ(channel.mapped_by().port, kamailio.port());
    const uint16_t local_port = channel.endpoints().local.port;
    ASSERT_NE(local_port, 0);
    // The REGISTER left from the socket the probes came from.
    EXPECT_NE(kamailio.output().find("got REGISTER from " + loopback(local_port)), std::string::npos)
        << kamailio.output();
    // Both servers saw the socket as it is; the first report comes with the ready socket, before any answer.
    const std::vector<std::string> reported = public_addresses(side);
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported[0], "-");
    for (size_t i = 1; i < reported.size(); ++i)
        EXPECT_EQ(reported[i], loopback(local_port));
}

// Without a STUN server the REGISTER leaves at once; the keep-alive probes then learn the public address
// from the SIP server.
TEST_F(KamailioWithStunPeers, WithoutStunServerTheKeepAliveLearnsThePublicAddressFromTheSipServer)
{
    udp_side side;
    side.transport->set_keep_alive(true, 1000);
    transport2::udp_channel2& channel = side.register_with(kamailio.port(), "reg8");
    ASSERT_TRUE(run_until([&] { return side.addresses.size() >= 2 || !side.errors_seen.empty(); }, 10000))
        << kamailio.output();
    ASSERT_EQ(side.responses.size(), 1u);
    EXPECT_EQ(code_of(*side.responses[0]), "200");
    EXPECT_TRUE(side.errors_seen.empty());
    ASSERT_GE(side.writes().size(), 2u);
    EXPECT_EQ(side.writes()[0], "REGISTER " + loopback(kamailio.port()));
    EXPECT_EQ(side.writes()[1], "STUN " + loopback(kamailio.port()));
    EXPECT_EQ(public_addresses(side), (std::vector<std::string>{"-", loopback(channel.endpoints().local.port)}));
}

// sipp takes STUN for a stray message: discovery runs its five calls, probing both servers four times.
TEST(UdpChannelPeers, WithSippAsSipServerFourProbeSetsGoOutBeforeTheRegister)
{
    qor::test::temp_folder folder;
    qor::test::peer sipp(qor::test::sipp_register_server(folder));
    QOR_START_PEER(sipp);
    qor::test::peer coturn(qor::test::coturn_peer(folder));
    QOR_START_PEER(coturn);
    udp_side side(with_stun_server(coturn.port()));
    transport2::udp_channel2& channel = side.register_with(sipp.port(), "reg2");
    ASSERT_TRUE(side.settled(15000)) << sipp.output();
    ASSERT_EQ(side.responses.size(), 1u);
    EXPECT_EQ(code_of(*side.responses[0]), "200");
    std::vector<std::string> expected;
    for (int set = 0; set < 4; ++set)
        expected.insert(expected.end(), {"STUN " + loopback(sipp.port()), "STUN " + loopback(coturn.port())});
    expected.push_back("REGISTER " + loopback(sipp.port()));
    EXPECT_EQ(side.writes(), expected);
    // sipp saw the four probes and put them aside.
    const std::string discarded = folder.read("sipp-errors.log");
    EXPECT_EQ(qor::test::occurrences(discarded, "non SIP message discarded"), 4u) << discarded;
    EXPECT_EQ(channel.mapped_by().port, coturn.port());
    EXPECT_EQ(public_addresses(side).back(), loopback(channel.endpoints().local.port));
}
} // namespace

namespace
{
// The scripted responder of qor_test_stun_responder.py, its sockets on the ports "{port}", "{port2}" ...
struct responder
{
    responder(const std::string& configuration, int ports)
        : server(qor::test::stun_responder_peer(configuration, ports))
    {
    }
    qor::test::peer server;

    std::string at(int index) const { return loopback(server.port(index)); }
};

// The server's view of the NAT changes between its two answers to one probe: the channel fails.
TEST(UdpChannelPeers, AMappingThatChangesFailsTheChannelWithTransportDisconnected)
{
    responder peer(R"({"sockets": ["127.0.0.1:{port}", "127.0.0.1:{port2}"],
                       "stun": {"0": [{"mapped": "192.0.2.7:4000"}, {"mapped": "192.0.2.7:4002"}]}})",
                   2);
    QOR_START_PEER(peer.server);
    udp_side side(with_stun_server(peer.server.port(1)));
    side.register_with(peer.server.port(), "reg3");
    ASSERT_TRUE(run_until([&] { return !side.errors_seen.empty(); }, 10000)) << peer.server.output();
    EXPECT_EQ(side.errors_seen[0],
              (std::vector<std::string>{"SIP Transport Disconnected Detected change in mapped address."}));
    EXPECT_TRUE(side.logged("receive_stun\nDetected change in mapped address."));
    EXPECT_TRUE(side.transport->channels().empty());
    EXPECT_EQ(side.writes(), (std::vector<std::string>{"STUN " + peer.at(0), "STUN " + peer.at(1)}));
    EXPECT_EQ(public_addresses(side).back(), "192.0.2.7:4000");
}

// The STUN server names a changed address whose answer shows another mapping: the server is dropped, and
// the later probes go to the SIP server alone.
TEST(UdpChannelPeers, AnotherMappingFromTheChangedAddressIsASymmetricNat)
{
    responder peer(R"({"sockets": ["127.0.0.1:{port}", "127.0.0.1:{port2}", "127.0.0.1:{port3}"],
                       "stun": {"1": [{"mapped": "192.0.2.7:4000", "changed": "127.0.0.1:{port3}"}],
                                "2": [{"mapped": "192.0.2.7:4001"}]},
                       "sip": {"0": {}}})",
                   3);
    QOR_START_PEER(peer.server);
    udp_side side(with_stun_server(peer.server.port(1)));
    transport2::udp_channel2& channel = side.register_with(peer.server.port(), "reg4");
    ASSERT_TRUE(side.settled(15000)) << peer.server.output();
    ASSERT_EQ(side.responses.size(), 1u);
    EXPECT_TRUE(side.logged("receive_stun\nSymmetric NAT detected."));
    const std::string sip = "STUN " + peer.at(0);
    EXPECT_EQ(side.writes(), (std::vector<std::string>{sip, "STUN " + peer.at(1), sip, "STUN " + peer.at(2), sip, sip,
                                                       "REGISTER " + peer.at(0)}));
    EXPECT_TRUE(channel.stun_server().unspecified());
    // The test's first answer told nothing, and the verdict dropped the address it had.
    for (const std::string& reported : public_addresses(side))
        EXPECT_EQ(reported, "-");
    EXPECT_TRUE(channel.endpoints().public_address.unspecified());
}

// A right answer from a port that was never probed is not taken; the SIP server's own answer is.
TEST(UdpChannelPeers, ABindingSuccessFromAnUnprobedPortIsIgnored)
{
    responder peer(R"({"sockets": ["127.0.0.1:{port}", "127.0.0.1:{port2}", "127.0.0.1:{port3}"],
                       "stun": {"0": [{"from": 1, "mapped": "192.0.2.9:999"}, {}]},
                       "sip": {"0": {}}})",
                   3);
    QOR_START_PEER(peer.server);
    udp_side side(with_stun_server(peer.server.port(2)));
    transport2::udp_channel2& channel = side.register_with(peer.server.port(), "reg5");
    ASSERT_TRUE(side.settled(10000)) << peer.server.output();
    ASSERT_EQ(side.responses.size(), 1u);
    EXPECT_TRUE(side.logged("receive_stun\nIgnoring answer from an address that was not probed."));
    EXPECT_EQ(side.writes(),
              (std::vector<std::string>{"STUN " + peer.at(0), "STUN " + peer.at(2), "REGISTER " + peer.at(0)}));
    EXPECT_EQ(public_addresses(side), (std::vector<std::string>{"-", loopback(channel.endpoints().local.port)}));
}

// Responses of any size up to the largest datagram arrive at their first and only transmission.
TEST(UdpChannelPeers, ADatagramOfAnySizeIsDeliveredAtItsOnlyTransmission)
{
    for (const int size : {4800, 20000, 65000}) {
        SCOPED_TRACE(size);
        responder peer(R"({"sockets": ["127.0.0.1:{port}"], "sip": {"0": {"size": )" + std::to_string(size) +
                           R"(, "times": 1}}})",
                       1);
        QOR_START_PEER(peer.server);
        udp_side side;
        transport2::udp_channel2& channel = side.register_with(peer.server.port(), "reg6-" + std::to_string(size));
        ASSERT_TRUE(side.settled(10000)) << peer.server.output();
        ASSERT_EQ(side.responses.size(), 1u);
        EXPECT_EQ(code_of(*side.responses[0]), "200");
        EXPECT_EQ(channel.sip_parses(), 1);
        EXPECT_FALSE(side.logged("socket_read\nSocket read failed."));
    }
}

// A response from another IP than the server's is dropped, unless any source is accepted.
struct ResponseFromAnotherAddressPeers : ::testing::TestWithParam<bool>
{};

TEST_P(ResponseFromAnotherAddressPeers, IsDeliveredOnlyWhenAnySourceIsAccepted)
{
    responder peer(R"({"sockets": ["127.0.0.1:{port}", "127.0.0.2:0"], "sip": {"0": {"from": 1}}})", 1);
    QOR_START_PEER(peer.server);
    transport2::parameters settings;
    settings.accept_any_source = GetParam();
    udp_side side(settings);
    side.register_with(peer.server.port(), "reg7");
    const std::string ignored = "receive_sip\nIgnoring message from an unknown address.";
    ASSERT_TRUE(run_until([&] { return !side.responses.empty() || side.logged(ignored); }, 10000))
        << peer.server.output();
    if (GetParam()) {
        ASSERT_EQ(side.responses.size(), 1u);
        EXPECT_EQ(std_text(side.responses[0]->attributes.get("host").value), "127.0.0.2");
        EXPECT_FALSE(side.logged(ignored));
    } else {
        EXPECT_TRUE(side.responses.empty());
    }
    EXPECT_TRUE(side.errors_seen.empty());
}

INSTANTIATE_TEST_SUITE_P(UdpChannel, ResponseFromAnotherAddressPeers, ::testing::Bool());
} // namespace
