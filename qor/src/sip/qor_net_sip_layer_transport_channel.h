// The transport's channels: the base every kind shares (destination and fail-over, send queue, receive
// path, keep-alive tick, dead-channel check, outgoing headers), the TCP/TLS stream channel and the UDP channel
// with its public-address discovery.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_address.h"
#include "net/qor_net_connection2.h"
#include "net/qor_net_dns.h"
#include "net/qor_net_low_latency_sockets.h"
#include "net/qor_net_nat64_detector.h"
#include "protocols/qor_net_stun.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace qor::network::sip::layer
{
// Lives in its transport's channel list on the transport's loop; everything it reports is posted, with the
// channel as owner, so nothing it tells runs inside the operation that caused it.
class transport2::channel
{
public:
    // A UDP payload and where it goes.
    struct datagram
    {
        network::address destination;
        string payload;
    };

    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;
    virtual ~channel();

    // Offered the oldest queued message, which stays the queue's: true when the queue may drop it (sent,
    // or failed in a way reported otherwise), false when it must be offered again later.
    virtual bool do_send(xml::tree& message) = 0;
    virtual void send_keep_alive() = 0;
    // Hands `traffic_observer` to the socket; the base has none.
    virtual void apply_traffic_observer() {}
    // The NAT64 detector, which the channel waited for, changed its state.
    virtual void nat64_detector_state_changed() = 0;

    // Queues the message unless an equal one waits, and sends what it can.
    void send(auto_ptr<xml::tree> message);
    // Sends from the oldest queued message on until `do_send` refuses one.
    void try_send();
    // Annotates a message read from the source and posts it to the transport's observers. The public
    // address is the UDP channel's, when it knows one.
    void receive(const optional<network::address>& public_address, const network::address& local,
                 network::address source, auto_ptr<xml::tree> message);
    // Reports the errors (taken from `errors`, which gets the previous ones) to the transport, which
    // destroys the channel; nothing is sent after it.
    void post_error(error_stack& errors);
    void notify_channel_addresses();
    void note_remote_address(const identical_destination& destination);
    void note_remote_addresses(const abstract_transport::error_info& other);

    void set_traffic_observer(traffic_callback callback);
    void on_tick(int32_t elapsed, int32_t interval);
    // Reports a dead channel once two or more requests have waited 41 s for any packet.
    void dead_channel_check();
    // Marks the current entry failed and makes the next one current; false when none was left.
    bool fail_current_and_select_alternative_address();
    void mark_current_address_failed();
    bool has_ipv6_alternative() const noexcept;
    // From an IPv6 local address an IPv4 server is out of reach, an IPv6 entry is not: makes the first IPv6
    // alternative current and remote, the desired port restored. False, changing nothing, otherwise.
    bool select_ipv6_alternative_for(const network::address& local);
    // Drops the part of the desired local address whose family the remote address does not have.
    network::address adjust_desired_local_ip_address_if_necessary(network::address desired) const;
    // Fills in Via, Max-Forwards, Warning and Contact hosts, the Contact scheme and transport and
    // User-Agent, lets `on_outgoing` see the tree, and writes it. The tree is filled in place: a sent message
    // leaves the queue, so no copy is kept unformatted.
    string format_outgoing(xml::tree& message, const network::address& local,
                           const network::address& public_address) const;
    datagram make_datagram(xml::tree& message) const;

    const string& origin() const noexcept { return m_origin; }
    transport2& owner() const noexcept { return m_transport; }
    const transport2::destination& current_destination() const noexcept { return *m_destination; }
    // Leaves the channel without its destination, for the transport's report.
    auto_ptr<transport2::destination> take_destination() noexcept { return std::move(m_destination); }
    const array<auto_ptr<xml::tree>>& send_queue() const noexcept { return m_send_queue; }
    const abstract_transport::channel_addresses& endpoints() const noexcept { return m_endpoints; }
    int32_t alternatives_left() const noexcept { return m_alternatives_left; }
    int32_t idle_ticks() const noexcept { return m_idle_ticks; }
    uint32_t outstanding_requests() const noexcept { return m_outstanding_requests; }
    int64_t first_outstanding_ms() const noexcept { return m_first_outstanding_ms; }
    const network::address& desired_local_address() const noexcept { return m_desired_local_address; }
    bool waits_for_nat64() const noexcept { return bool(m_nat64_subscription); }

    // Refreshed by the transport's send path.
    int64_t address_lifetime_ms = 0;
    time::stopwatch address_age;
    bool refresh_pending = false;
    // Names the pending refresh, so that only its own lookup finishes it.
    uint64_t refresh_ticket = 0;

protected:
    channel(transport2& owner, auto_ptr<transport2::destination> served, network::address desired_local,
            bool enforce_local_port);

    // Milliseconds since the channel was made.
    int64_t channel_clock_ms() const noexcept;
    void restore_desired_port() noexcept { m_desired_local_address.port = m_desired_local_port; }
    // Starts the NAT64 detector when it has not run; true once its rule is ready. Until then the channel
    // waits for the detector's next change of state, which calls `nat64_detector_state_changed`.
    bool nat64_ready();
    // "address [destinations]", the form of the "Destination" attributes.
    string describe(const network::address& address) const;
    // The incident of one message written to or read from the remote address, and its capture entry; the
    // text is composed only when one of them is wanted.
    template <typename Compose>
    void log_traffic(array_const_ref<char> operation, array_const_ref<char> event, bool outgoing,
                     const network::address& remote, Compose&& compose) const;

    transport2& m_transport;
    auto_ptr<transport2::destination> m_destination;
    // The newest first; the last is sent next.
    array<auto_ptr<xml::tree>> m_send_queue;
    int32_t m_alternatives_left = 0;
    int32_t m_idle_ticks = 0;
    traffic_callback m_traffic_observer;
    const int64_t m_time_origin;
    // The all-ones value stops the count.
    uint32_t m_outstanding_requests = 0;
    int64_t m_first_outstanding_ms = 0;
    abstract_transport::channel_addresses m_endpoints;
    qor::message::sender m_sender;
    string m_origin;
    const uint16_t m_desired_local_port;
    // A busy desired port is never given up for another.
    const bool m_enforce_local_port;
    // Its port is the one the next start asks for.
    network::address m_desired_local_address;

private:
    void order_entries(int64_t now_ms);
    int32_t partition_entries(int32_t first, int32_t count, int64_t now_ms);
    void sort_failed_entries(int32_t first, int64_t now_ms);

    auto_ptr<nat64_detector::notify_state_changed_info> m_nat64_subscription;
};

// SIP over one TCP connection, or TLS over it, to the current entry of the destination: connects on the
// first message, fails over, retries without the desired port, waits for NAT64 synthesis, frames the
// stream into messages and writes the CRLF CRLF keep-alive.
class transport2::stream_channel1 final : public transport2::channel
{
public:
    // Reads take this many bytes at a time.
    static constexpr int32_t read_size = 256;
    // A message begun must be complete within this long, header and body, or the connection is closed.
    static constexpr int32_t message_completion_ms = 32000;

    // The kind is the socket's security kind: 2 TCP, 3 TLS.
    stream_channel1(transport2& owner, auto_ptr<transport2::destination> served, int32_t kind,
                    network::address desired_local, bool enforce_local_port);
    ~stream_channel1() override;

    bool do_send(xml::tree& message) override;
    void send_keep_alive() override;
    void apply_traffic_observer() override;

    void connect();
    void reset_connection();
    void conn_state_changed(int32_t tag);
    void conn_can_read(int32_t tag);
    void nat64_detector_state_changed() override;

    int32_t kind() const noexcept { return m_kind; }
    const connection2& connection() const noexcept { return m_connection; }

private:
    // The copied errors, one per line, or "-".
    static string describe_errors(const error_stack& errors);
    void arm_state_notification();
    // Starts the bound of a message begun, or ends it once no message is under way; `completed` restarts it.
    void bound_partial_message(bool completed);
    void partial_message_expired();

    const int32_t m_kind;
    connection2 m_connection;
    message::reader m_splitter;
    message::raw_message_queue m_received;
    qor::message::sender m_partial_timer;
    bool m_partial_bounded = false;
};

// SIP over one unconnected UDP socket towards the current entry of the destination: starts the socket on the
// first message, retries without the desired port, fails over, waits for NAT64 synthesis, reads in bounded
// bursts and tells STUN from SIP. Its STUN Binding probes learn the public address, test the NAT against a
// STUN server's changed address and keep the mapping alive; queued SIP waits until that discovery is over.
class transport2::udp_channel2 final : public transport2::channel
{
public:
    enum channel_state : int32_t
    {
        stopped = 0,
        starting = 1,
        running = 2,
        error = 3,
    };
    // "Stopped", "Starting", "Running", "Error"; "!!!" for any other value.
    static array_const_ref<char> state_name(int32_t value) noexcept;

    // RFC 3261 section 18.1.1: a datagram of up to 65 535 bytes is taken whole.
    static constexpr int32_t largest_datagram = 65535;
    // The value of `probe_count` once discovery is over.
    static constexpr int32_t discovery_calls = 5;

    // The socket starts with the first message; the transport leaves `enforce_local_port` clear.
    udp_channel2(transport2& owner, auto_ptr<transport2::destination> served, network::address desired_local,
                 bool enforce_local_port);
    ~udp_channel2() override;

    bool do_send(xml::tree& message) override;
    // A Binding probe set while discovery runs (the fifth call ends it), then one at each keep-alive.
    void send_keep_alive() override;

    int32_t state() const noexcept { return m_state; }
    int32_t probe_count() const noexcept { return m_probe_count; }
    bool resolves_stun_server() const noexcept { return bool(m_stun_lookup); }
    const network::address& stun_server() const noexcept { return m_stun_server; }
    const network::address& changed_address() const noexcept { return m_changed_address; }
    const network::address& mapped_by() const noexcept { return m_mapped_by; }
    const stun::message& binding_request() const noexcept { return m_binding_request; }
    // How many payloads have been parsed as SIP; a retransmission is not.
    int32_t sip_parses() const noexcept { return m_parses; }

private:
    void socket_start();
    // Hands the socket's notifications to this channel; the network thread then takes the socket over.
    void subscribe_socket();
    void socket_flags_changed(const low_latency::flags_changed_parameters&);
    void socket_flags_changed_in_starting();
    void socket_read();
    void receive_sip();
    void receive_stun(const stun::message& answer);
    bool socket_write(datagram written);
    void handle_socket_error(const error_stack& errors);
    void stop_socket() noexcept;
    void nat64_detector_state_changed() override;

    void begin_discovery();
    void reset_stun_state();
    void start_probing();
    void stun_server_a_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::a::record>> records);
    void stun_server_aaaa_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::aaaa::record>> records);
    void start_stun_lookup(bool ipv6);
    // The source has the address's IP, or on an IPv6-only network the NAT64 synthesis of its IPv4 value
    // through which the channel writes to it; and its port unless `any_port`.
    bool comes_from(const network::address& source, const network::address& address, bool any_port) const;
    // Answers count only from the endpoints the probes went to, as `comes_from` sees them; `endpoint` gets
    // the probed one.
    bool probed(const network::address& source, network::address& endpoint) const;
    // The socket's flag set and error stack as the logs show them.
    string flags_text() const;
    string socket_error_text() const;
    void log_datagram(bool outgoing, const datagram& logged) const;
    // A Debug entry of the operation with the channel's destination and state; `fill` adds the rest.
    template <typename Fill>
    void log_event(array_const_ref<char> operation, array_const_ref<char> text, Fill&& fill) const;

    int32_t m_state = stopped;
    // True while do_send starts the socket.
    bool m_in_send = false;
    low_latency::datagram_socket m_socket;
    low_latency::simple_flags_changed m_registration;
    datagram m_current;
    datagram m_last;
    message::reader m_splitter;
    message::raw_message_queue m_parsed;
    auto_ptr<message::raw_message> m_current_message;
    int32_t m_parses = 0;
    // Allocated at the first read.
    array<unsigned char> m_read_buffer;

    network::address m_stun_server;
    bool m_skip_changed_address_test = false;
    network::address m_changed_address;
    auto_ptr<handle> m_stun_lookup;
    int32_t m_probe_count = 0;
    stun::message m_binding_request;
    network::address m_mapped_by;
    // Owner of the delayed probes; cancelling it cancels them.
    qor::message::sender m_probe_timer;
    // Owner of the subscription that follows a socket's start.
    qor::message::sender m_subscribing;
};
} // namespace qor::network::sip::layer
