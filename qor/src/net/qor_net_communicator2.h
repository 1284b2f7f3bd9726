// The network communicator: owns every socket of an engine under a socket id, builds its socket stack (the
// TLS layer handed in from above), posts its state changes and readiness to the owner's loop, samples socket
// timing into Fortuna, keeps the interface constraint, the hosts file and the DNS options, and decides the
// certificate questions of its TLS sockets.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "core/qor_thread_mutex.h"
#include "net/qor_net_address.h"
#include "net/qor_net_certificate_operation.h"
#include "net/qor_net_dns.h"
#include "net/qor_net_hosts_file_reader.h"
#include "net/qor_net_interfaces.h"
#include "net/qor_net_low_latency_sockets.h"
#include "net/qor_net_nat64_detector.h"
#include "net/qor_net_socket.h"
#include "net/qor_net_socket_options.h"

#include <cstdint>

namespace qor::public_key_cryptography
{
class certificate_store;
} // namespace qor::public_key_cryptography

namespace qor::network
{
// Runs on the thread of its dispatcher's loop; sockets, readiness, answers and certificate questions all
// arrive there as posted messages, so no owner is ever called from inside one of its operations.
class communicator2
{
public:
    // The sockets at the bottom of every stack, over the platform's stream and datagram sockets.
    class tcp_socket;
    class udp_socket;
    using notify_callback = socket::notify_callback;
    using notify_message = socket::notify_msg;

    using type_of_service_table = array<low_latency::communicator::traffic_class_entry>;
    using certificate_chain = array<array_const_ptr<unsigned char>>;
    using verifier_callback = callback<bool(const address& peer, const certificate_chain& chain)>;
    using provider_callback =
        callback<shared_ptr<const public_key_cryptography::pem::binary_data>(const address& peer)>;
    using handler_callback = callback<void(certificate_async_operation)>;
    using guarded_store = thread::guarded<public_key_cryptography::certificate_store>;

    // What puts TLS over the stack of a TLS or SASL socket. TLS stands above the network area, so the
    // communicator is handed its layer rather than building one.
    class tls_layer
    {
    public:
        virtual ~tls_layer() = default;
        // The TLS socket over `below`, with the options' TLS settings when they carry them, else the layer's
        // own; a `deferred` one carries plain data until `start_handshake`.
        virtual auto_ptr<socket> wrap(auto_ptr<socket> below, const stream_socket_options& options,
                                      handler_callback certificates, bool deferred) = 0;
        // Starts the deferred handshake of a socket that `wrap` made.
        virtual void start_handshake(socket& made) = 0;
        // The settings of the later sockets whose options carry none.
        virtual void set_settings(const tls_settings& settings) = 0;
    };

    // Each may be empty: the platform's socket factory and detector stand in, no preprocessor is asked, and
    // without a TLS layer no TLS or SASL socket can be made. Each initialized, so that a brace list may stop
    // early.
    struct dependencies
    {
        shared_ptr<low_latency::communicator> sockets{};
        shared_ptr<interface_detector_base> detector{};
        shared_ptr<dns::preprocessor> preprocessor{};
        shared_ptr<tls_layer> tls{};
    };

    // What the socket factory keeps a copy of.
    struct settings
    {
        array<address> name_servers;
        // Sorted by traffic class.
        type_of_service_table type_of_service;
    };

    // A user of the communicator, registered while it lives. The communicator notifies the first notifier
    // of every client when its interface constraint is set, the second when `communication_desired` changes;
    // the client puts the messages into them.
    class client
    {
    public:
        explicit client(communicator2& owner);
        client(const client&) = delete;
        client& operator=(const client&) = delete;
        ~client();

        communicator2& owner() const noexcept { return m_owner; }
        const shared_ptr<message::dispatcher>& sender() const noexcept { return m_owner.dispatcher(); }

        message::notifier constraint_changed;
        message::notifier desire_changed;

    private:
        communicator2& m_owner;
    };

    // Empty dependencies and dispatcher.
    communicator2();
    // An empty dispatcher stands for the platform loop of the current thread.
    explicit communicator2(const dependencies& parts, shared_ptr<message::dispatcher> dispatcher = {});
    communicator2(const communicator2&) = delete;
    communicator2& operator=(const communicator2&) = delete;
    // Deletes the sockets in slot order.
    virtual ~communicator2();

    // What the platform supplies; the base has none of it.
    virtual bool get_host_name(string& out);
    // Appends the system's name servers; port 0 stands for the DNS port.
    virtual bool get_system_name_servers(array<address>& servers);
    // Asked before a numeric address is connected.
    virtual bool is_connect_allowed();
    virtual bool get_default_proxy(address& out);
    // The system resolver's queries; an empty handle, the request and callback dropped, when there is none.
    // Destroying the handle cancels the answer.
    virtual auto_ptr<handle> query_system_naptr(auto_ptr<dns::request> asked, dns::naptr::callback done);
    virtual auto_ptr<handle> query_system_srv(auto_ptr<dns::request> asked, dns::srv::callback done);
    virtual auto_ptr<handle> query_system_aaaa(auto_ptr<dns::request> asked, dns::aaaa::callback done);
    virtual auto_ptr<handle> query_system_a(auto_ptr<dns::request> asked, dns::a::callback done);
    // The hosts file's entries with the stored path, read again only when the file changed.
    virtual void get_hosts_entries(array<address>& entries);

    // The records of the request's name, answered later on the loop, never inside the call; no records when
    // nothing was found. Asked in turn: the preprocessor, the hosts file (A and AAAA), the DNS client when
    // name servers are configured, else the system resolver, else the DNS client over the system's name
    // servers and the root servers. Destroying the handle withdraws the query.
    auto_ptr<handle> dns_query_a(auto_ptr<dns::request> asked, dns::a::callback done);
    auto_ptr<handle> dns_query_aaaa(auto_ptr<dns::request> asked, dns::aaaa::callback done);
    auto_ptr<handle> dns_query_srv(auto_ptr<dns::request> asked, dns::srv::callback done);
    auto_ptr<handle> dns_query_naptr(auto_ptr<dns::request> asked, dns::naptr::callback done);

    // Port 0 becomes 53; entries without an IP are dropped from the DNS options.
    void set_dns_servers(array_const_ref<address> servers);
    void set_type_of_service_table(type_of_service_table table);
    // Handed to the TLS layer; nothing to keep without one.
    void set_tls_settings(const tls_settings& tls);
    // Replaces the allowed kinds and notifies every client, whatever the socket table holds.
    void set_interface_constraint(array_const_ref<interface_kind> kinds);
    // Questions decided from now on use this store; empty means none.
    void set_certificate_store(shared_ptr<guarded_store> store);
    // Lookups made from now on ask this preprocessor first; empty means none.
    void set_preprocessor(shared_ptr<dns::preprocessor> preprocessor);
    // Reads the hosts file of the native path into the hosts entries.
    void load_hosts_file(array_const_ref<char> path);
    // Notifies the second notifier of every client when the flag changes.
    void set_communication_desired(bool desired);

    // The id of a new socket, or -1 when its kind is not supported or its stack cannot be made.
    int32_t create_socket(const stream_socket_options& options);
    int32_t create_socket(const datagram_socket_options& options);
    // A socket that is still disconnecting stays, out of reach of its id, until it has ended.
    bool close_socket(int32_t id);
    // A host name is resolved first (A, then AAAA when no IPv4 address works, at most once) unless the
    // SOCKS4 proxy takes it. Each address is tried with each local address that the interface constraint
    // allows until one connects or a failure that another address cannot cure ends the attempt; `done` runs
    // with the id once, either way, and the owner then sees the state and errors of the first failed
    // socket. False, dropping `done`, for an unknown id or a socket that is not Not Connected.
    bool connect(int32_t id, const address& remote, notify_callback done);
    // One-shot readiness of a Connected socket, posted with the id; a failure of the socket ends a waiting
    // read rather than a waiting write. False, dropping the callback, otherwise.
    bool notify_can_read(int32_t id, notify_callback callback);
    bool notify_can_write(int32_t id, notify_callback callback);
    // -1 for an unknown id.
    int32_t read(int32_t id, array_ref<unsigned char> buffer);
    int32_t write(int32_t id, array_const_ref<unsigned char> bytes);
    // Invalid for an unknown id, Error when the constraint cannot be met, Looking Up while a name is resolved.
    socket::socket_state socket_state(int32_t id) const;
    error_stack& append_socket_errors(int32_t id, error_stack& out) const;
    bool get_local_address(int32_t id, address& out);
    // For a Not Connected socket: the local address of its next connection.
    void set_local_address(int32_t id, const address& local);
    bool set_traffic_callback(int32_t id, socket::traffic_callback callback);
    // For a Connected SASL socket: starts TLS; `done` runs once it is over, either way.
    bool start_sasl_handshake(int32_t id, notify_callback done);

    // The certificate callback of a TLS socket made with the options.
    handler_callback make_certificate_async_callback(const stream_socket_options& options);
    // The store's verdict, the verifier's on appeal, or the verifier's alone when there is no store. With
    // neither, every chain is refused.
    bool verify_certificate(const optional<address>& peer, const certificate_chain& chain);

    const shared_ptr<message::dispatcher>& dispatcher() const noexcept { return m_dispatcher; }
    const shared_ptr<low_latency::communicator>& sockets() const noexcept { return m_factory; }
    const shared_ptr<interface_detector_base>& interface_detector() const noexcept { return m_detector; }
    const shared_ptr<dns::preprocessor>& preprocessor() const noexcept { return m_preprocessor; }
    const shared_ptr<tls_layer>& tls() const noexcept { return m_tls; }
    const settings& current_settings() const noexcept { return m_settings; }
    const interface_constraint& constraint() const noexcept { return m_interface_constraint; }
    const hosts_file_reader& hosts_file() const noexcept { return m_hosts_reader; }
    const array<address>& hosts_entries() const noexcept { return m_hosts_entries; }
    const dns::client& dns_client() const noexcept { return m_dns; }
    dns::client& dns_client() noexcept { return m_dns; }
    network::nat64_detector& nat64() noexcept { return m_nat64; }
    const network::nat64_detector& nat64() const noexcept { return m_nat64; }
    bool communication_desired() const noexcept { return m_communication_desired; }
    // The Fortuna pool of the next timing sample.
    int32_t entropy_pool() const noexcept { return m_entropy_pool; }
    // The top of the socket stack of the id, or null; for diagnostics and tests.
    const socket* socket_of(int32_t id) const noexcept;

    // The owner's verdict on a server chain (DER, server first).
    verifier_callback certificate_verifier;
    // Asked for a client certificate when a server wants one and the socket's options carry none.
    provider_callback client_certificate_provider;
    // When set, takes over every certificate question.
    handler_callback certificate_handler;
    // The SOCKS4 proxy under every stream socket that does not bypass it, once enabled; a proxy given by
    // name is resolved when a socket connects.
    address proxy_address;
    string proxy_user_id;
    bool proxy_enabled = false;

    struct common_socket_info;
    struct stream_socket_info;
    struct datagram_socket_info;

private:
    template <typename Record>
    auto_ptr<handle> common_dns_query(auto_ptr<dns::request> asked, dns::answer_callback<Record> done);
    // For A and AAAA: one record of the first entry of the family with the name, or none.
    template <typename Record>
    auto_ptr<array<Record>> dns_response_from_hosts_file(array_const_ref<char> name);
    // Appends the platform's name servers, port 0 made 53.
    void system_name_servers(array<address>& out);
    common_socket_info* find(int32_t id) const noexcept;
    int32_t find_free_slot();
    int32_t store(auto_ptr<common_socket_info> entry);
    void build_socket(common_socket_info& entry, int32_t slot);
    void socket_state_changed(int32_t slot);
    void delete_entry(int32_t slot) noexcept;
    void dns_a_complete(auto_ptr<dns::request> asked, auto_ptr<array<dns::a::record>> records);
    void dns_aaaa_complete(auto_ptr<dns::request> asked, auto_ptr<array<dns::aaaa::record>> records);
    // Runs `connect_socket` and ends the connect when it returns false.
    void connect_step(common_socket_info& entry);
    // Tries the current candidate, else the next local address, IPv4 record, IPv6 record or the AAAA lookup;
    // false when the attempt is over without success.
    bool connect_socket(common_socket_info& entry);
    void connect_socket_without_constraint_check(common_socket_info& entry);
    // Keeps the first failed socket and builds a new stack in its place; true when it is Not Connected.
    bool prepare_fresh_socket(common_socket_info& entry);
    void end_connect(common_socket_info& entry);
    // Disconnects a connected socket whose local address the constraint no longer allows.
    void enforce_interface_constaint_core(common_socket_info& entry, const interface_snapshot& snapshot);
    void sample_entropy(common_socket_info& entry) noexcept;
    void notify_clients(message::notifier client::*which);
    void hand_settings_to_factory();
    void decide_certificate(certificate_async_operation operation,
                            const shared_ptr<const public_key_cryptography::pem::binary_data>& own);

    shared_ptr<message::dispatcher> m_dispatcher;
    shared_ptr<low_latency::communicator> m_factory;
    array<client*> m_clients;
    settings m_settings;
    interface_constraint m_interface_constraint;
    shared_ptr<guarded_store> m_certificate_store;
    // Indexed by slot; an empty pointer is a free slot.
    array<auto_ptr<common_socket_info>> m_sockets;
    int32_t m_next_socket_id = 0;
    // Always 0..31.
    int32_t m_entropy_pool = 0;
    shared_ptr<interface_detector_base> m_detector;
    shared_ptr<dns::preprocessor> m_preprocessor;
    shared_ptr<tls_layer> m_tls;
    array<address> m_hosts_entries;
    hosts_file_reader m_hosts_reader;
    dns::client::options m_dns_options;
    dns::client m_dns;
    network::nat64_detector m_nat64;
    bool m_communication_desired = true;
    // Every public call runs on the owner's loop thread: the one that built the object.
    void check_thread(const char* call) const noexcept;
    thread::affinity m_owner_thread;
};
} // namespace qor::network
