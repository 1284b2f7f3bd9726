// The SIP transport: the sending interface with its five observers, the records of failed destinations and
// channel addresses, the table of remote addresses, and the transport object that owns the channels.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "core/qor_thread_local_registry.h"
#include "core/qor_ticker.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "sip/qor_net_sip_layer_address_marks.h"
#include "sip/qor_net_sip_layer_message.h"
#include "text/qor_xml_tree.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>

namespace qor::network::sip::layer
{
namespace transport_records
{
// One address of a destination in order of preference; unresolved while it has neither IP.
struct destination_entry
{
    network::address address;
    uint16_t priority = 0;
    uint16_t weight = 0;
    int32_t ttl_seconds = 86400;
};

// One (host-name, host, port) combination under which messages reached a destination.
struct identical_destination
{
    string host_name;
    string host;
    string port;

    // No host name; the IP text of the entry (its host text when it has no IP) and its decimal port.
    static identical_destination from_entry(const network::address& entry);

    friend bool operator==(const identical_destination&, const identical_destination&) = default;
};
} // namespace transport_records

// Sends message trees towards the next hop their attributes name, and reports what it receives through
// the observers, which the owner assigns; an empty observer means nobody listens.
class abstract_transport
{
public:
    using identical_destination = transport_records::identical_destination;
    using traffic_callback = callback<void(int32_t, int32_t)>;

    // The writer's options, and the User-Agent text that channels put into messages that lack one.
    struct parameters : message::formatter::format_options
    {
        string user_agent;

        friend bool operator==(const parameters& a, const parameters& b) noexcept;
    };

    // The names under which messages reached a destination, and its transport.
    struct destinations_record
    {
        array<identical_destination> identical_destinations;
        string transport;

        // The transport text is the record's, and a destination has the host as host name or host and the
        // same port text.
        bool concerns(array_const_ref<char> host, array_const_ref<char> port,
                      array_const_ref<char> transport_name) const noexcept;
        // "name/host:port; host:port", the name and the port only where they are set.
        string describe_destinations() const;
    };

    // A failed destination: under which names messages reached it, its transport and what went wrong.
    struct error_info : destinations_record
    {
        array<error_stack::entry> errors;

        // False when an equal triple is there already.
        bool add_identical_destination(const identical_destination& destination);
    };

    struct channel_addresses
    {
        network::address local;
        network::address public_address;
        network::address remote;
    };

    // The addresses of a channel whenever they change; the layer passes it on unread.
    struct channel_addresses_info : destinations_record
    {
        abstract_transport::channel_addresses addresses;
    };

    abstract_transport() = default;
    explicit abstract_transport(const parameters& common) : common_parameters(common) {}
    abstract_transport(const abstract_transport&) = delete;
    abstract_transport& operator=(const abstract_transport&) = delete;
    virtual ~abstract_transport() = default;

    // The dispatcher of the loop the transport runs on; its users post there too.
    virtual shared_ptr<qor::message::dispatcher> dispatcher() const = 0;
    // Sends to the "host", "port", "transport", "host-name" and "dns-srv-name" of the tree's root; failures
    // come later through `on_error`, never from inside the call.
    virtual void do_send(auto_ptr<xml::tree> message) = 0;
    // Returns what it is given; the argument is left empty.
    virtual auto_ptr<xml::tree> hand_back(auto_ptr<xml::tree>& object) { return std::move(object); }
    // The byte counts of every socket the transport uses; the base drops the callback.
    virtual void set_traffic_observer(traffic_callback) {}
    // The base has no keep-alive.
    virtual void set_keep_alive(bool, uint32_t) {}
    // Called when the network changed; the base has nothing to drop.
    virtual void do_network_parameters_changed() {}

    void send(auto_ptr<xml::tree> message) { do_send(std::move(message)); }

    // Received messages carry the "host", "port" and "transport" of their source.
    callback<void(auto_ptr<xml::tree>)> on_response;
    callback<void(auto_ptr<xml::tree>)> on_request;
    callback<void(auto_ptr<error_info>)> on_error;
    // Called synchronously before a message is written; it may change the tree.
    callback<void(xml::tree&)> on_outgoing;
    callback<void(auto_ptr<channel_addresses_info>)> on_channel_addresses;
    // Advertised instead of the local host where both are of one IP family; this layer never sets it.
    string public_host;
    parameters common_parameters;
    // The correlation id of the transport's incidents.
    string origin;
};

// The standard transport: its channels to the servers it talks to, their keep-alive tick and their
// failures. All of it runs on the communicator's loop.
class transport2 : public abstract_transport
{
public:
    using destination_entry = transport_records::destination_entry;
    class channel;
    class stream_channel1;
    class udp_channel2;

    struct parameters : abstract_transport::parameters
    {
        // Where new channels bind.
        network::address local_address;
        shared_ptr<network::tls_settings> tls_settings;
        // Stream channels empty the second text of their remote address before they connect.
        bool strip_second_text = false;
        bool accept_any_source = false;
        bool keep_alive_alternatives = false;
        bool ipv6_enabled = false;
        // Where UDP channels learn their public address; it may hold only a host name. Unspecified: none.
        network::address stun_server;
        // No test whether the NAT maps the socket alike for the STUN server's changed address.
        bool skip_changed_address_test = false;

        friend bool operator==(const parameters& a, const parameters& b) noexcept;
    };

    struct error_msg
    {
        // Calls the observer with the info when it runs; destroyed unrun, it destroys the info.
        class message_with_info final : public qor::message
        {
        public:
            explicit message_with_info(callback<void(auto_ptr<error_info>)> observer) noexcept
                : qor::message(QOR_LOCATION), m_observer(std::move(observer))
            {
            }
            void run() override;

            auto_ptr<abstract_transport::error_info> info;

        private:
            callback<void(auto_ptr<abstract_transport::error_info>)> m_observer;
        };
    };

    // A server or peer with its addresses, entry 0 the current one; moved from its lookup to its channel.
    struct destination
    {
        // The error message keeps the observer as it is now.
        destination(array_const_ref<char> transport, callback<void(auto_ptr<abstract_transport::error_info>)> observer);

        // The smallest entry lifetime, within 600 and 86400 seconds; 86400 without entries.
        int32_t lifetime_seconds() const noexcept;
        // The host name of the first named entry with the address's IP, given to the address.
        bool name_address_from_destination(network::address& address) const;
        // One "Destination" child per identical destination under "IdenticalDestinations".
        void add_identical_destinations_info(xml::tree& message) const;

        array<destination_entry> entries;
        auto_ptr<abstract_transport::error_info> error_info;
        auto_ptr<error_msg::message_with_info> error_message;
    };

    // A destination on its way through the SRV, A and AAAA steps, with the messages that wait for it.
    struct lookup
    {
        // What the current step resolves; lookups with equal names share one query.
        string name;
        // Held while this lookup's own query runs; none while it waits on another's.
        auto_ptr<handle> query;
        auto_ptr<transport2::destination> destination;
        // The newest first; they leave from the last.
        array<auto_ptr<xml::tree>> messages;
        // The channel refreshes waiting for this answer (`channel::refresh_ticket`): the lookup may have been
        // started for another text of the name, and a channel may be gone by the time it ends.
        array<uint64_t> refreshes;
    };

    // Requests per method in ten one-minute buckets: older counts drop out as the minutes pass.
    class request_counters
    {
    public:
        void count(array_const_ref<char> method, int64_t now_ms);
        // Over the ten minutes up to now.
        int32_t total(array_const_ref<char> method, int64_t now_ms) const noexcept;

    private:
        struct bucket
        {
            int64_t minute = -1;
            array<stable_string> methods;
            array<int32_t> counts;
        };
        bucket m_buckets[10];
    };

    // What the transport knows of one remote IP; times are process-clock milliseconds.
    struct remote_record
    {
        int64_t last_activity_ms = 0;
        // 1 for the address of a destination.
        int32_t server_mark = 0;
        // Sorted ignoring ASCII case, no two equal so.
        array<string> host_names;
        request_counters sent_requests;
        request_counters received_requests;

        // False when an equal name (ignoring case) is there, or for an empty one.
        bool add_host_name(array_const_ref<char> name);
    };

    // The owner's table of remote addresses: recent failures, and one record per IP.
    class remote_table
    {
    public:
        void record_failure(const network::address& address, int64_t now_ms) { m_failures.mark(address, now_ms); }
        bool failed_recently(const network::address& address, int64_t now_ms, int64_t* age_ms = nullptr) const noexcept
        {
            return m_failures.age(address, now_ms, age_ms);
        }
        // Added empty when missing.
        remote_record& ipv4_record(uint32_t ipv4);
        remote_record& ipv6_record(const ipv6_address& ipv6);
        // The IPv6 record for an address with IPv6 bytes, else the IPv4 one.
        remote_record& record_of(const network::address& address);

        int32_t record_count() const noexcept { return m_ipv4.size() + m_ipv6.size(); }
        const address_marks& failures() const noexcept { return m_failures; }

    private:
        struct ipv6_order
        {
            static bool less(const ipv6_address& a, const ipv6_address& b) noexcept
            {
                return ipv6_address::compare(a, b) < 0;
            }
            static bool equal(const ipv6_address& a, const ipv6_address& b) noexcept { return a == b; }
        };

        address_marks m_failures;
        rb_tree_map<uint32_t, remote_record> m_ipv4;
        rb_tree_map<ipv6_address, remote_record, ipv6_order> m_ipv6;
    };

    // The communicator must outlive the transport, and so must the table.
    transport2(communicator2& communicator, remote_table& remotes, const parameters& settings,
               array_const_ref<char> owner_origin);
    ~transport2() override;

    // Milliseconds since the process started.
    static int64_t process_clock_ms() noexcept;
    // "tls" and "tls+sip:".
    static bool is_tls_transport(array_const_ref<char> transport) noexcept;
    // "TCP" for "tcp", "TLS" for "tls" and "tls+sip:", "UDP" for anything else.
    static array_const_ref<char> via_transport_token(array_const_ref<char> transport) noexcept;
    // The URI "transport" parameter: "tcp" for "tcp" and "tls", "tls" for "tls+sip:", "udp" for anything else.
    static array_const_ref<char> uri_transport_parameter(array_const_ref<char> transport) noexcept;

    shared_ptr<qor::message::dispatcher> dispatcher() const override { return m_client.sender(); }
    void do_send(auto_ptr<xml::tree> message) override;
    void set_traffic_observer(traffic_callback callback) override;
    // The interval is kept within 2^31 - 3000 ms, so that the tick count cannot overflow.
    void set_keep_alive(bool enabled, uint32_t interval_ms) override;
    void do_network_parameters_changed() override;

    // `public_host` where it and the local host are both IPv4 or both IPv6 addresses, else the local host.
    string advertised_host(array_const_ref<char> local_host) const;
    // The ticker's callback: every channel, last first, gets the elapsed ticks and the interval.
    void tick_channels(int32_t elapsed);
    // Posts the destination's error info through its error message; the destination keeps neither.
    void post_error_info(destination& failed);
    // A channel's error report, run from a message the channel posted: removes and destroys the channel
    // and reports its destination.
    void channel_failed(channel* failed);

    // The index of the first channel of the transport that knows the host (as host or host name) with the
    // port text, or the channel count.
    int32_t find_channel(const identical_destination& target, array_const_ref<char> transport) const noexcept;
    // A channel of the destination's transport kind, with the traffic observer; not yet in the list.
    auto_ptr<channel> create_channel(auto_ptr<destination> served);
    // One entry, the address with its host lower-cased, and the observer as it is now.
    auto_ptr<destination> make_destination(const identical_destination& target, const network::address& address,
                                           array_const_ref<char> transport) const;
    // The message's "dns-srv-name", else "_sips._tcp", "_sip._udp", "_sip._tcp" or "_sip._tls" and the host.
    static string srv_query_name(array_const_ref<char> host, array_const_ref<char> transport, const xml::tree& message);

    communicator2& communicator() const noexcept { return m_client.owner(); }
    remote_table& remotes() const noexcept { return m_remote_table; }
    const parameters& transport_parameters() const noexcept { return m_transport_parameters; }
    const array<auto_ptr<channel>>& channels() const noexcept { return m_channels; }
    const array<auto_ptr<lookup>>& srv_lookups() const noexcept { return m_srv_lookups; }
    const array<auto_ptr<lookup>>& a_lookups() const noexcept { return m_a_lookups; }
    const array<auto_ptr<lookup>>& aaaa_lookups() const noexcept { return m_aaaa_lookups; }
    int32_t keep_alive_interval() const noexcept { return m_keep_alive_interval; }
    int32_t keep_alive_ticks() const noexcept { return m_keep_alive_ticks; }
    bool keep_alive_running() const noexcept { return bool(m_ticker_entry); }
    const shared_ptr<qor::message::dispatcher>& shared_dispatcher() const noexcept { return m_client.sender(); }

protected:
    // Gives the new channel the traffic observer and appends it to the channels.
    channel& add_channel(auto_ptr<channel> made);

private:
    void communication_desired_changed();
    void arm_desire_notification();
    // Lookups first (their messages are dropped unsent and unreported), then channels.
    void drop_channels() noexcept;

    // Server location: each step takes the lookup over and puts it where it waits next. A lookup for a
    // refresh carries the refresh's ticket and no message.
    void start_srv(array_const_ref<char> srv_name, auto_ptr<destination> target, auto_ptr<xml::tree> first,
                   uint64_t refresh);
    void start_a(auto_ptr<destination> target, auto_ptr<xml::tree> first, uint64_t refresh);
    void dns_srv_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::srv::record>> answer);
    void dns_a(auto_ptr<lookup> resolving);
    void dns_a_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::a::record>> answer);
    void dns_aaaa(auto_ptr<lookup> resolving);
    void dns_aaaa_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::aaaa::record>> answer);
    // Answers "no records" from the loop, cancelled with the handle.
    auto_ptr<handle> dns_aaaa_skip_query(auto_ptr<dns::request> asked);
    void dns_finished(auto_ptr<lookup> resolved);
    // The index of the channel whose refresh holds the ticket; past the end when that channel is gone.
    int32_t refreshing_channel(uint64_t ticket) const noexcept;
    // Oldest first.
    static void send_queued(lookup& resolved, channel& serving);
    auto_ptr<dns::request> request_for(const lookup& asking) const;
    // Inserts at the front unless an equal message waits there.
    static void queue_message(lookup& waiting, auto_ptr<xml::tree> message);

    // The steps of the send path. One Debug entry of the destination, with the line after the operation.
    void log_destination(const identical_destination& target, array_const_ref<char> transport,
                         array_const_ref<char> line) const;
    // An IPv4 literal (or a well-known NAT64 form of one) goes to the channel of its NAT64 synthesis, else of
    // its IPv4 text, which the message's host then carries; the channel's index or the channel count.
    int32_t translate_literal(xml::tree& root, identical_destination& target, array_const_ref<char> transport);
    // A REGISTER through a channel whose addresses are past their lifetime, with no refresh under way.
    static bool refresh_due(const xml::tree& root, const channel& found) noexcept;
    // The host as an address with its port, or the default port of the transport; the host name where it is
    // not numeric, lower-cased.
    static network::address server_address(const identical_destination& target, array_const_ref<char> transport,
                                           bool& explicit_port);
    // Joins the lookup under way for the destination, or starts one: A and AAAA for an explicit port, else
    // SRV. `refreshed` is the index of the channel whose addresses are refreshed, or -1: then the message
    // waits in the lookup.
    void pick_or_join_lookup(auto_ptr<xml::tree>& message, const identical_destination& target,
                             const network::address& address, array_const_ref<char> transport, bool explicit_port,
                             int32_t refreshed);
    // The index of the channel of the numeric address, which learns the target as another name of its
    // remote, or of a new channel for it.
    int32_t channel_for(const identical_destination& target, const network::address& address,
                        array_const_ref<char> transport);
    // An incident of the operation with one line, the pattern filled from the values.
    template <typename... Values>
    void note(array_const_ref<char> operation, array_const_ref<char> pattern, const Values&... values) const;

    communicator2::client m_client;
    remote_table& m_remote_table;
    parameters m_transport_parameters;
    array<auto_ptr<lookup>> m_srv_lookups;
    array<auto_ptr<lookup>> m_a_lookups;
    array<auto_ptr<lookup>> m_aaaa_lookups;
    array<auto_ptr<channel>> m_channels;
    uint64_t m_refresh_tickets = 0;
    thread::local_registry* m_ticker = nullptr;
    auto_ptr<ticker::entry> m_ticker_entry;
    int32_t m_keep_alive_interval = 0;
    int32_t m_keep_alive_ticks = 0;
    traffic_callback m_traffic_observer;
    qor::message::sender m_sender;
    // Every public call runs on the owner's loop thread: the one that built the object.
    void check_thread(const char* call) const noexcept;
    thread::affinity m_owner_thread;
};
} // namespace qor::network::sip::layer
