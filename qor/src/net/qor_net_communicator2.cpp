#include "net/qor_net_communicator2.h"

#include "core/qor_byte_order.h"
#include "core/qor_incident.h"
#include "core/qor_posted_handle.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_certificate_store.h"
#include "crypto/qor_certificate_validation.h"
#include "crypto/qor_pem.h"
#include "crypto/qor_random_fortuna.h"
#include "net/qor_net_buffered_socket.h"
#include "net/qor_net_communicator2_legacy_socket.h"
#include "net/qor_net_server_identity.h"
#include "net/qor_net_socket_error.h"
#include "net/qor_net_socks4_socket.h"

#include <algorithm>
#include <type_traits>

namespace qor::network
{
// One socket id: its stack, the state of its connect and its three notifications.
struct communicator2::common_socket_info
{
    explicit common_socket_info(const shared_ptr<message::dispatcher>& dispatcher)
        : connect_notifier(dispatcher),
          write_notifier(dispatcher),
          read_notifier(dispatcher),
          last_event_time(time::performance_counter())
    {
    }
    common_socket_info(const common_socket_info&) = delete;
    common_socket_info& operator=(const common_socket_info&) = delete;
    virtual ~common_socket_info() = default;
    virtual stream_socket_info* as_stream() noexcept { return nullptr; }
    virtual datagram_socket_info* as_datagram() noexcept { return nullptr; }

    // The socket's readiness, passed on to the owner.
    void readable(int32_t) { read_notifier.notify(); }
    void writable(int32_t) { write_notifier.notify(); }

    // -1 until stored.
    int32_t id = -1;
    // The pending look-up of a connect by name.
    auto_ptr<handle> lookup;
    // The answered one: kept until the next answer or until the entry goes, never released inside its own
    // answer.
    auto_ptr<handle> spent_lookup;
    // The candidates still to try; the first is the one in use.
    auto_ptr<array<dns::a::record>> a_records;
    auto_ptr<array<dns::aaaa::record>> aaaa_records;
    // The remote address was a name that this communicator resolves.
    bool resolving = false;
    bool aaaa_tried = false;
    // The stack has the SOCKS4 layer, which hands names to the proxy unresolved.
    bool via_proxy = false;
    // The interface constraint cannot be met.
    bool unsatisfiable = false;
    // The first one is in use.
    array<address> feasible_local_addresses;
    address desired_local_address;
    address remote_address;
    auto_ptr<network::socket> socket;
    // The socket of the first failed attempt, whose state and errors the owner sees when every one fails.
    auto_ptr<network::socket> first_socket;
    // Closed by the owner while still disconnecting.
    bool closing = false;
    message::notifier connect_notifier;
    message::notifier write_notifier;
    message::notifier read_notifier;
    // Of the previous entropy sample.
    int64_t last_event_time;
};

struct communicator2::stream_socket_info final : common_socket_info
{
    stream_socket_info(const shared_ptr<message::dispatcher>& dispatcher, const stream_socket_options& o)
        : common_socket_info(dispatcher), options(o)
    {
    }
    stream_socket_info* as_stream() noexcept override { return this; }

    stream_socket_options options;
};

struct communicator2::datagram_socket_info final : common_socket_info
{
    datagram_socket_info(const shared_ptr<message::dispatcher>& dispatcher, const datagram_socket_options& o)
        : common_socket_info(dispatcher), options(o)
    {
    }
    datagram_socket_info* as_datagram() noexcept override { return this; }

    datagram_socket_options options;
};

namespace
{
constexpr uint16_t dns_port = 53;
} // namespace

public_key_cryptography::server_identity server_identity_of(const address& peer)
{
    public_key_cryptography::server_identity identity;
    const string& name = !peer.second_text.empty() ? peer.second_text : peer.host;
    ipv6_address ipv6 = name.empty() ? peer.ipv6 : ipv6_address();
    uint32_t ipv4 = name.empty() ? peer.ipv4 : 0;
    if (!name.empty() && !parse_ip_literal(name, ipv4, ipv6))
        identity.host = name;
    identity.ipv4 = ipv4;
    std::copy(std::begin(ipv6.groups), std::end(ipv6.groups), identity.ipv6);
    return identity;
}

communicator2::client::client(communicator2& owner)
    : constraint_changed(owner.dispatcher()), desire_changed(owner.dispatcher()), m_owner(owner)
{
    m_owner.m_clients.push_back(this);
}

communicator2::client::~client()
{
    array<client*>& clients = m_owner.m_clients;
    for (int32_t i = 0; i < clients.size(); ++i) {
        if (clients[i] == this) {
            clients.erase(i);
            break;
        }
    }
}

communicator2::communicator2() : communicator2(dependencies()) {}

communicator2::communicator2(const dependencies& parts, shared_ptr<message::dispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher)),
      m_factory(parts.sockets ? parts.sockets : low_latency::make_platform_communicator()),
      m_detector(parts.detector ? parts.detector : make_platform_interface_detector()),
      m_preprocessor(parts.preprocessor),
      m_tls(parts.tls),
      m_dns(*this),
      m_nat64(*this)
{
    m_dns_options.nameservers = m_settings.name_servers;
    m_dns.set_options(m_dns_options);
}

communicator2::~communicator2()
{
    for (int32_t slot = 0; slot < m_sockets.size(); ++slot)
        m_sockets[slot].reset();
}

bool communicator2::get_host_name(string&)
{
    return false;
}

bool communicator2::get_system_name_servers(array<address>&)
{
    return false;
}

bool communicator2::is_connect_allowed()
{
    return true;
}

bool communicator2::get_default_proxy(address&)
{
    return false;
}

auto_ptr<handle> communicator2::query_system_naptr(auto_ptr<dns::request>, dns::naptr::callback)
{
    return auto_ptr<handle>();
}

auto_ptr<handle> communicator2::query_system_srv(auto_ptr<dns::request>, dns::srv::callback)
{
    return auto_ptr<handle>();
}

auto_ptr<handle> communicator2::query_system_aaaa(auto_ptr<dns::request>, dns::aaaa::callback)
{
    return auto_ptr<handle>();
}

auto_ptr<handle> communicator2::query_system_a(auto_ptr<dns::request>, dns::a::callback)
{
    return auto_ptr<handle>();
}

void communicator2::get_hosts_entries(array<address>& entries)
{
    m_hosts_reader.reload(entries, m_hosts_reader.path());
}

// Name resolution

namespace
{
// Where each record type is asked.
template <typename Record>
struct dns_sources;

template <>
struct dns_sources<dns::a::record>
{
    static constexpr auto preprocessor = &dns::preprocessor::query_a;
    static constexpr auto client = &dns::client::query_a;
    static constexpr auto system = &communicator2::query_system_a;
};

template <>
struct dns_sources<dns::aaaa::record>
{
    static constexpr auto preprocessor = &dns::preprocessor::query_aaaa;
    static constexpr auto client = &dns::client::query_aaaa;
    static constexpr auto system = &communicator2::query_system_aaaa;
};

template <>
struct dns_sources<dns::srv::record>
{
    static constexpr auto preprocessor = &dns::preprocessor::query_srv;
    static constexpr auto client = &dns::client::query_srv;
    static constexpr auto system = &communicator2::query_system_srv;
};

template <>
struct dns_sources<dns::naptr::record>
{
    static constexpr auto preprocessor = &dns::preprocessor::query_naptr;
    static constexpr auto client = &dns::client::query_naptr;
    static constexpr auto system = &communicator2::query_system_naptr;
};

// The lifetime of a hosts-file answer, as long as a cached record's.
constexpr int64_t hosts_file_ttl_ms = 300'000;
} // namespace

template <typename Record>
auto_ptr<array<Record>> communicator2::dns_response_from_hosts_file(array_const_ref<char> name)
{
    constexpr bool ipv4 = std::is_same_v<Record, dns::a::record>;
    get_hosts_entries(m_hosts_entries);
    for (const address& entry : m_hosts_entries) {
        if ((ipv4 ? entry.ipv4 == 0 : entry.ipv6.is_zero()) || !array_const_ref<char>::equals_nocase(entry.host, name))
            continue;
        auto_ptr<array<Record>> answer(new array<Record>);
        Record& r = answer->emplace_back();
        r.time_to_live = hosts_file_ttl_ms;
        r.received.start();
        string text;
        if constexpr (ipv4) {
            r.address = entry.ipv4;
            append_ipv4_text(text, entry.ipv4);
        } else {
            r.address = entry.ipv6;
            append_ipv6_text(text, entry.ipv6.groups);
        }
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message(ipv4 ? array_const_ref<char>("qor::network::communicator2::dns_response_from_hosts_file\n"
                                                     "Using hosts file to resolve DNS A query.")
                             : array_const_ref<char>("qor::network::communicator2::dns_response_from_hosts_file\n"
                                                     "Using hosts file to resolve DNS AAAA query."))
                .attribute("Name", name)
                .attribute(ipv4 ? array_const_ref<char>("IPv4") : array_const_ref<char>("IPv6"), text);
        return answer;
    }
    return {};
}

template <typename Record>
auto_ptr<handle> communicator2::common_dns_query(auto_ptr<dns::request> asked, dns::answer_callback<Record> done)
{
    using sources = dns_sources<Record>;
    auto_ptr<array<Record>> ready;
    if (m_preprocessor)
        ready = ((*m_preprocessor).*sources::preprocessor)(asked->name);
    if constexpr (std::is_same_v<Record, dns::a::record> || std::is_same_v<Record, dns::aaaa::record>) {
        if (!ready)
            ready = dns_response_from_hosts_file<Record>(asked->name);
    }
    if (ready) {
        return auto_ptr<handle>(new posted_handle(
            m_dispatcher, make_handing_message(QOR_LOCATION, std::move(done), std::move(asked), std::move(ready))));
    }
    // Configured name servers always mean the communicator's own client.
    if (!m_settings.name_servers.empty())
        return (m_dns.*sources::client)(std::move(asked), std::move(done));
    auto_ptr<handle> system =
        (this->*sources::system)(auto_ptr<dns::request>(new dns::request(*asked)), dns::answer_callback<Record>(done));
    if (system)
        return system;
    // The platform cannot answer this type: the client asks the system's name servers, then the roots; with
    // no system server it recurses from the roots on its own.
    m_dns_options.nameservers.clear();
    system_name_servers(m_dns_options.nameservers);
    if (!m_dns_options.nameservers.empty())
        dns::append_root_nameservers(m_dns_options.nameservers);
    m_dns.set_options(m_dns_options);
    return (m_dns.*sources::client)(std::move(asked), std::move(done));
}

void communicator2::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

auto_ptr<handle> communicator2::dns_query_a(auto_ptr<dns::request> asked, dns::a::callback done)
{
    check_thread("qor::network::communicator2::dns_query_a");
    return common_dns_query<dns::a::record>(std::move(asked), std::move(done));
}

auto_ptr<handle> communicator2::dns_query_aaaa(auto_ptr<dns::request> asked, dns::aaaa::callback done)
{
    check_thread("qor::network::communicator2::dns_query_aaaa");
    return common_dns_query<dns::aaaa::record>(std::move(asked), std::move(done));
}

auto_ptr<handle> communicator2::dns_query_srv(auto_ptr<dns::request> asked, dns::srv::callback done)
{
    check_thread("qor::network::communicator2::dns_query_srv");
    return common_dns_query<dns::srv::record>(std::move(asked), std::move(done));
}

auto_ptr<handle> communicator2::dns_query_naptr(auto_ptr<dns::request> asked, dns::naptr::callback done)
{
    check_thread("qor::network::communicator2::dns_query_naptr");
    return common_dns_query<dns::naptr::record>(std::move(asked), std::move(done));
}

void communicator2::system_name_servers(array<address>& out)
{
    const int32_t first = out.size();
    get_system_name_servers(out);
    for (int32_t i = first; i < out.size(); ++i)
        if (out[i].port == 0)
            out[i].port = dns_port;
}

// Settings

void communicator2::set_dns_servers(array_const_ref<address> servers)
{
    check_thread("qor::network::communicator2::set_dns_servers");
    m_settings.name_servers.assign(servers);
    for (address& server : m_settings.name_servers)
        if (server.port == 0)
            server.port = dns_port;
    m_dns_options.nameservers = m_settings.name_servers;
    m_dns.set_options(m_dns_options);
    hand_settings_to_factory();
}

void communicator2::set_type_of_service_table(type_of_service_table table)
{
    check_thread("qor::network::communicator2::set_type_of_service_table");
    m_settings.type_of_service = std::move(table);
    hand_settings_to_factory();
}

void communicator2::set_tls_settings(const tls_settings& tls)
{
    check_thread("qor::network::communicator2::set_tls_settings");
    if (m_tls)
        m_tls->set_settings(tls);
    hand_settings_to_factory();
}

void communicator2::hand_settings_to_factory()
{
    // The traffic-class table is all of the settings that the platform's sockets read.
    m_factory->set_type_of_service_table(m_settings.type_of_service);
}

void communicator2::set_interface_constraint(array_const_ref<interface_kind> kinds)
{
    check_thread("qor::network::communicator2::set_interface_constraint");
    m_interface_constraint.assign(kinds);
    notify_clients(&client::constraint_changed);
    if (m_sockets.empty() || m_interface_constraint.empty())
        return;
    const interface_snapshot snapshot = m_detector->do_get_all_interfaces();
    for (int32_t slot = m_sockets.size() - 1; slot >= 0; --slot) {
        common_socket_info* entry = m_sockets[slot].get();
        if (entry && !entry->unsatisfiable && entry->socket->state() == socket::connected)
            enforce_interface_constaint_core(*entry, snapshot);
    }
}

void communicator2::set_certificate_store(shared_ptr<guarded_store> store)
{
    check_thread("qor::network::communicator2::set_certificate_store");
    m_certificate_store = std::move(store);
}

void communicator2::set_preprocessor(shared_ptr<dns::preprocessor> preprocessor)
{
    check_thread("qor::network::communicator2::set_preprocessor");
    m_preprocessor = std::move(preprocessor);
}

void communicator2::load_hosts_file(array_const_ref<char> path)
{
    check_thread("qor::network::communicator2::load_hosts_file");
    m_hosts_reader.reload(m_hosts_entries, path);
}

void communicator2::set_communication_desired(bool desired)
{
    check_thread("qor::network::communicator2::set_communication_desired");
    if (desired == m_communication_desired)
        return;
    m_communication_desired = desired;
    notify_clients(&client::desire_changed);
}

void communicator2::notify_clients(message::notifier client::*which)
{
    for (client* c : m_clients)
        (c->*which).notify();
}

// The socket table

communicator2::common_socket_info* communicator2::find(int32_t id) const noexcept
{
    for (const auto_ptr<common_socket_info>& entry : m_sockets)
        if (entry && entry->id == id && !entry->closing)
            return entry.get();
    return nullptr;
}

const socket* communicator2::socket_of(int32_t id) const noexcept
{
    const common_socket_info* entry = find(id);
    return entry ? entry->socket.get() : nullptr;
}

int32_t communicator2::find_free_slot()
{
    for (int32_t slot = 0; slot < m_sockets.size(); ++slot)
        if (!m_sockets[slot])
            return slot;
    m_sockets.emplace_back();
    return m_sockets.size() - 1;
}

int32_t communicator2::store(auto_ptr<common_socket_info> entry)
{
    const int32_t slot = find_free_slot();
    build_socket(*entry, slot);
    if (!entry->socket)
        return -1;
    entry->id = m_next_socket_id++;
    m_sockets[slot] = std::move(entry);
    return m_sockets[slot]->id;
}

int32_t communicator2::create_socket(const stream_socket_options& options)
{
    check_thread("qor::network::communicator2::create_socket");
    return store(auto_ptr<common_socket_info>(new stream_socket_info(m_dispatcher, options)));
}

int32_t communicator2::create_socket(const datagram_socket_options& options)
{
    check_thread("qor::network::communicator2::create_socket");
    return store(auto_ptr<common_socket_info>(new datagram_socket_info(m_dispatcher, options)));
}

void communicator2::build_socket(common_socket_info& entry, int32_t slot)
{
    entry.socket.reset();
    auto_ptr<network::socket> top;
    if (const stream_socket_info* stream = entry.as_stream()) {
        const stream_socket_options& o = stream->options;
        const stream_protocol kind = o.kind;
        const bool secured = kind == stream_protocol::sasl || kind == stream_protocol::tls;
        if ((kind != stream_protocol::tcp && !secured) || (secured && !m_tls))
            return;
        stream_socket_options plain = o;
        plain.kind = stream_protocol::tcp;
        plain.buffered = false;
        // Every handshake flight waits for the peer's answer: none may sit out a delayed acknowledgement.
        plain.no_delay = o.no_delay || kind != stream_protocol::tcp;
        top.reset(new tcp_socket(m_factory, plain, m_dispatcher));
        entry.via_proxy = proxy_enabled && !o.proxy_bypass;
        if (entry.via_proxy)
            top.reset(new socks4_socket(*this, std::move(top), proxy_address, proxy_user_id));
        // SASL buffers the plain exchange before TLS; the others buffer on top of everything.
        if (o.buffered && kind == stream_protocol::sasl)
            top.reset(new buffered_socket(std::move(top)));
        if (secured)
            top = m_tls->wrap(std::move(top), o, make_certificate_async_callback(o), kind == stream_protocol::sasl);
        if (o.buffered && kind != stream_protocol::sasl)
            top.reset(new buffered_socket(std::move(top)));
    } else if (const datagram_socket_info* datagram = entry.as_datagram()) {
        if (datagram->options.kind != datagram_protocol::udp)
            return;
        top.reset(new udp_socket(m_factory, datagram->options, m_dispatcher));
    }
    if (top && top->create(notify_callback(this, &communicator2::socket_state_changed), slot) == 0)
        entry.socket = std::move(top);
}

void communicator2::delete_entry(int32_t slot) noexcept
{
    m_sockets[slot].reset();
}

bool communicator2::close_socket(int32_t id)
{
    check_thread("qor::network::communicator2::close_socket");
    common_socket_info* entry = find(id);
    if (!entry)
        return false;
    entry->socket->set_traffic_callback(socket::traffic_callback());
    if (entry->socket->state() == socket::connected)
        entry->socket->disconnect();
    if (entry->socket->state() == socket::disconnecting) {
        // The owner hears nothing more; the entry goes when the socket has ended.
        entry->closing = true;
        entry->connect_notifier.cancel();
        entry->write_notifier.cancel();
        entry->read_notifier.cancel();
        return true;
    }
    for (int32_t slot = 0; slot < m_sockets.size(); ++slot)
        if (m_sockets[slot].get() == entry)
            delete_entry(slot);
    return true;
}

void communicator2::socket_state_changed(int32_t slot)
{
    if (slot < 0 || slot >= m_sockets.size() || !m_sockets[slot] || !m_sockets[slot]->socket)
        return;
    common_socket_info& entry = *m_sockets[slot];
    const socket::socket_state state = entry.socket->state();
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        log.message("qor::network::communicator2::socket_state_changed")
            .attribute("Socket Id", entry.id)
            .attribute("Socket State", socket::socket_state_name(state));
        if (state == socket::error) {
            error_stack errors;
            entry.socket->append_errors(errors);
            string text;
            errors.format(text);
            log.attribute("Socket Error", text);
        }
    }
    switch (state) {
    case socket::connected:
        entry.first_socket.reset();
        sample_entropy(entry);
        entry.connect_notifier.notify();
        if (!entry.unsatisfiable && !m_interface_constraint.empty() && entry.socket->state() == socket::connected)
            enforce_interface_constaint_core(entry, m_detector->do_get_all_interfaces());
        return;
    case socket::disconnected:
    case socket::error:
        if (entry.closing)
            return delete_entry(slot);
        if (entry.connect_notifier.waiting()) {
            connect_step(entry);
        } else if (entry.read_notifier.waiting()) {
            entry.read_notifier.notify();
            entry.write_notifier.cancel();
        } else if (entry.write_notifier.waiting()) {
            entry.write_notifier.notify();
        }
        return;
    default:
        return;
    }
}

// Connecting

bool communicator2::connect(int32_t id, const address& remote, notify_callback done)
{
    check_thread("qor::network::communicator2::connect");
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::communicator2::connect")
            .attribute("Socket Id", id)
            .attribute("Remote Address", remote.text());
    common_socket_info* entry = find(id);
    if (!entry || entry->socket->state() != socket::not_connected || entry->lookup)
        return false;
    // A name that the SOCKS4 layer sends to the proxy unresolved is connected like a numeric address.
    const bool by_name = remote.ipv4 == 0 && remote.ipv6.is_zero() && !entry->via_proxy;
    if (!by_name && !is_connect_allowed())
        return false;
    entry->connect_notifier.set(auto_ptr<message>(new notify_message(std::move(done), id, QOR_LOCATION)));
    entry->remote_address = remote;
    if (!by_name) {
        connect_step(*entry);
        return true;
    }
    entry->resolving = true;
    entry->lookup = dns_query_a(auto_ptr<dns::request>(new dns::request{remote.host, uint64_t(uint32_t(id))}),
                                dns::a::callback(this, &communicator2::dns_a_complete));
    if (!entry->lookup) {
        entry->connect_notifier.cancel();
        return false;
    }
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::communicator2::connect\nQuerying DNS A record.")
            .attribute("Socket Id", id)
            .attribute("Host Name", remote.host);
    return true;
}

namespace
{
// The addresses of an answer one per line; "-" for no answer.
template <typename Record>
string addresses_text(const array<Record>* records)
{
    if (!records)
        return string("-");
    string text;
    for (const Record& r : *records) {
        if (!text.empty())
            text.push_back('\n');
        if constexpr (std::is_same_v<Record, dns::a::record>)
            append_ipv4_text(text, r.address);
        else
            append_ipv6_text(text, r.address.groups);
    }
    return text;
}
} // namespace

void communicator2::dns_a_complete(auto_ptr<dns::request> asked, auto_ptr<array<dns::a::record>> records)
{
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::communicator2::dns_a_complete")
            .attribute("Socket Id", asked->context)
            .attribute("Host Name", asked->name)
            .attribute("IPv4 Addresses", addresses_text(records.get()));
    common_socket_info* entry = find(int32_t(uint32_t(asked->context)));
    if (!entry || entry->socket->state() != socket::not_connected)
        return;
    entry->spent_lookup = std::move(entry->lookup);
    entry->a_records = std::move(records);
    if (entry->a_records && !entry->a_records->empty()) {
        entry->remote_address.ipv4 = (*entry->a_records)[0].address;
        return connect_step(*entry);
    }
    entry->aaaa_tried = true;
    entry->lookup = dns_query_aaaa(
        auto_ptr<dns::request>(new dns::request{entry->remote_address.host, uint64_t(uint32_t(entry->id))}),
        dns::aaaa::callback(this, &communicator2::dns_aaaa_complete));
    if (!entry->lookup)
        return connect_step(*entry);
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::communicator2::dns_a_complete\nQuerying DNS AAAA record.")
            .attribute("Socket Id", entry->id)
            .attribute("Host Name", entry->remote_address.host);
}

void communicator2::dns_aaaa_complete(auto_ptr<dns::request> asked, auto_ptr<array<dns::aaaa::record>> records)
{
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::communicator2::dns_aaaa_complete")
            .attribute("Socket Id", asked->context)
            .attribute("Host Name", asked->name)
            .attribute("IPv6 Addresses", addresses_text(records.get()));
    common_socket_info* entry = find(int32_t(uint32_t(asked->context)));
    if (!entry || entry->socket->state() != socket::not_connected)
        return;
    entry->spent_lookup = std::move(entry->lookup);
    entry->aaaa_records = std::move(records);
    entry->remote_address.ipv4 = 0;
    if (entry->aaaa_records && !entry->aaaa_records->empty())
        entry->remote_address.ipv6 = (*entry->aaaa_records)[0].address;
    // With no address either, the unresolved address is tried once and its failure ends the connect.
    connect_step(*entry);
}

void communicator2::connect_step(common_socket_info& entry)
{
    if (!connect_socket(entry))
        end_connect(entry);
}

namespace
{
// The failures that another local address or another address of the name may cure.
bool another_candidate_may_help(const socket& s)
{
    error_stack errors;
    s.append_errors(errors);
    for (const error_stack::entry& e : errors.entries) {
        if (e.error.domain != &socket_error::domain())
            continue;
        switch (e.error.code) {
        case socket_error::bad_server_certificate:
        case socket_error::cannot_connect:
        case socket_error::host_unreachable:
        case socket_error::network_unreachable:
            return true;
        default:
            break;
        }
    }
    return false;
}
} // namespace

bool communicator2::connect_socket(common_socket_info& entry)
{
    for (;;) {
        if (entry.socket->state() == socket::not_connected) {
            entry.unsatisfiable = !m_interface_constraint.apply(
                entry.feasible_local_addresses, entry.desired_local_address, entry.remote_address, *m_detector);
            if (!entry.unsatisfiable) {
                connect_socket_without_constraint_check(entry);
                return true;
            }
        }
        if (!entry.unsatisfiable && !another_candidate_may_help(*entry.socket))
            return false;
        // The next local address for the same candidate.
        if (entry.feasible_local_addresses.size() > 1) {
            if (!prepare_fresh_socket(entry))
                return false;
            entry.feasible_local_addresses.erase(0);
            connect_socket_without_constraint_check(entry);
            return true;
        }
        bool next = false;
        if (entry.resolving && entry.a_records && !entry.a_records->empty()) {
            entry.a_records->erase(0);
            next = !entry.a_records->empty();
        }
        if (!next && entry.aaaa_tried && entry.aaaa_records && !entry.aaaa_records->empty()) {
            entry.aaaa_records->erase(0);
            next = !entry.aaaa_records->empty();
        }
        if (!next) {
            // The IPv4 candidates are used up: the AAAA lookup, once.
            if (!entry.resolving || (entry.a_records && !entry.a_records->empty()) || entry.aaaa_tried)
                return false;
            if (!prepare_fresh_socket(entry))
                return false;
            entry.aaaa_tried = true;
            entry.lookup = dns_query_aaaa(
                auto_ptr<dns::request>(new dns::request{entry.remote_address.host, uint64_t(uint32_t(entry.id))}),
                dns::aaaa::callback(this, &communicator2::dns_aaaa_complete));
            if (!entry.lookup)
                return false;
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
                log.message("qor::network::communicator2::connect_socket\nQuerying DNS AAAA record.")
                    .attribute("Socket Id", entry.id)
                    .attribute("Host Name", entry.remote_address.host);
            entry.unsatisfiable = false;
            return true;
        }
        if (entry.socket->state() != socket::not_connected && !prepare_fresh_socket(entry))
            return false;
        if (entry.resolving && entry.a_records && !entry.a_records->empty()) {
            entry.remote_address.ipv4 = (*entry.a_records)[0].address;
        } else {
            entry.remote_address.ipv4 = 0;
            entry.remote_address.ipv6 = (*entry.aaaa_records)[0].address;
        }
        entry.unsatisfiable = false;
    }
}

bool communicator2::prepare_fresh_socket(common_socket_info& entry)
{
    if (entry.socket->state() != socket::not_connected) {
        if (!entry.first_socket)
            entry.first_socket = std::move(entry.socket);
        for (int32_t slot = 0; slot < m_sockets.size(); ++slot)
            if (m_sockets[slot].get() == &entry)
                build_socket(entry, slot);
    }
    return entry.socket && entry.socket->state() == socket::not_connected;
}

void communicator2::connect_socket_without_constraint_check(common_socket_info& entry)
{
    const address& local = entry.feasible_local_addresses[0];
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::communicator2::connect_socket_without_constraint_check\nConnecting socket.")
            .attribute("Socket Id", entry.id)
            .attribute("Desired Local Address", entry.desired_local_address.text())
            .attribute("Feasible Local Address", local.text())
            .attribute("Remote Address", entry.remote_address.text());
    if (local.ipv4 != 0 || !local.ipv6.is_zero() || local.port != 0)
        entry.socket->set_local_address(local);
    entry.socket->connect(entry.remote_address);
}

void communicator2::end_connect(common_socket_info& entry)
{
    if (entry.first_socket)
        entry.socket = std::move(entry.first_socket);
    entry.connect_notifier.notify();
    entry.read_notifier.cancel();
    entry.write_notifier.cancel();
}

void communicator2::enforce_interface_constaint_core(common_socket_info& entry, const interface_snapshot& snapshot)
{
    address actual;
    array_const_ref<char> note;
    if (!entry.socket->get_local_host(actual)) {
        note = "!socket->get_local_host()";
    } else if (!m_interface_constraint.apply(entry.feasible_local_addresses, entry.desired_local_address,
                                             entry.remote_address, snapshot)) {
        note = "!_interface_constraint.apply()";
    } else {
        note = "Actual local address not in feasible set.";
        for (const address& feasible : entry.feasible_local_addresses)
            if (feasible.ipv4 == actual.ipv4 && feasible.ipv6 == actual.ipv6)
                note = array_const_ref<char>();
    }
    entry.unsatisfiable = !note.empty();
    if (!entry.unsatisfiable)
        return;
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        string feasible;
        for (const address& f : entry.feasible_local_addresses) {
            if (!feasible.empty())
                feasible.push_back('\n');
            feasible.append(f.text());
        }
        log.message("qor::network::communicator2::enforce_interface_constaint_core\n"
                    "Disconnecting socket because of unsatisfiable interface constraint.")
            .attribute("Socket Id", entry.id)
            .attribute("Actual Local Address", actual.text())
            .attribute("Desired Local Address", entry.desired_local_address.text())
            .attribute("Feasible Local Addresses", feasible)
            .attribute("Note", note);
    }
    entry.socket->disconnect();
}

// Data and readiness

bool communicator2::notify_can_read(int32_t id, notify_callback callback)
{
    check_thread("qor::network::communicator2::notify_can_read");
    common_socket_info* entry = find(id);
    if (!entry || entry->socket->state() != socket::connected)
        return false;
    entry->read_notifier.set(auto_ptr<message>(new notify_message(std::move(callback), id, QOR_LOCATION)));
    entry->socket->notify_can_read(notify_callback(entry, &common_socket_info::readable));
    return true;
}

bool communicator2::notify_can_write(int32_t id, notify_callback callback)
{
    check_thread("qor::network::communicator2::notify_can_write");
    common_socket_info* entry = find(id);
    if (!entry || entry->socket->state() != socket::connected)
        return false;
    entry->write_notifier.set(auto_ptr<message>(new notify_message(std::move(callback), id, QOR_LOCATION)));
    entry->socket->notify_can_write(notify_callback(entry, &common_socket_info::writable));
    return true;
}

int32_t communicator2::read(int32_t id, array_ref<unsigned char> buffer)
{
    check_thread("qor::network::communicator2::read");
    common_socket_info* entry = find(id);
    if (!entry)
        return -1;
    const int32_t n = entry->socket->read(buffer);
    // A one-byte read is the probe of a byte-wise reader: its timing says little.
    if (buffer.size() > 1 && n > 0)
        sample_entropy(*entry);
    return n;
}

int32_t communicator2::write(int32_t id, array_const_ref<unsigned char> bytes)
{
    check_thread("qor::network::communicator2::write");
    common_socket_info* entry = find(id);
    if (!entry)
        return -1;
    const int32_t n = entry->socket->write(bytes);
    if (n > 0)
        sample_entropy(*entry);
    return n;
}

void communicator2::sample_entropy(common_socket_info& entry) noexcept
{
    const int64_t delta = time::performance_counter() - entry.last_event_time;
    unsigned char bytes[8];
    byte_order::store_le<uint64_t>(bytes, uint64_t(delta));
    entry.last_event_time = time::performance_counter();
    m_entropy_pool = random::fortuna::add_event(1, m_entropy_pool, array_const_ref<unsigned char>(bytes, 3));
}

socket::socket_state communicator2::socket_state(int32_t id) const
{
    check_thread("qor::network::communicator2::socket_state");
    const common_socket_info* entry = find(id);
    if (!entry)
        return socket::invalid;
    if (entry->unsatisfiable)
        return socket::error;
    const socket::socket_state state = entry->socket->state();
    return state == socket::not_connected && entry->lookup ? socket::looking_up : state;
}

error_stack& communicator2::append_socket_errors(int32_t id, error_stack& out) const
{
    check_thread("qor::network::communicator2::append_socket_errors");
    const common_socket_info* entry = find(id);
    if (!entry)
        out.entries.push_back(error_stack::entry{generic_error::make(generic_error::precondition_violation),
                                                 QOR_LOCATION, string("Bad socket id.")});
    else if (entry->unsatisfiable)
        out.entries.push_back(error_stack::entry{socket_error::make(socket_error::unsatisfiable_interface_constraint),
                                                 QOR_LOCATION, string()});
    else
        entry->socket->append_errors(out);
    return out;
}

bool communicator2::get_local_address(int32_t id, address& out)
{
    check_thread("qor::network::communicator2::get_local_address");
    common_socket_info* entry = find(id);
    return entry && entry->socket->get_local_host(out);
}

void communicator2::set_local_address(int32_t id, const address& local)
{
    check_thread("qor::network::communicator2::set_local_address");
    common_socket_info* entry = find(id);
    if (entry && entry->socket->state() == socket::not_connected)
        entry->desired_local_address = local;
}

bool communicator2::set_traffic_callback(int32_t id, socket::traffic_callback callback)
{
    check_thread("qor::network::communicator2::set_traffic_callback");
    common_socket_info* entry = find(id);
    if (!entry)
        return false;
    entry->socket->set_traffic_callback(std::move(callback));
    return true;
}

bool communicator2::start_sasl_handshake(int32_t id, notify_callback done)
{
    check_thread("qor::network::communicator2::start_sasl_handshake");
    common_socket_info* entry = find(id);
    if (!entry || !entry->as_stream() || entry->as_stream()->options.kind != stream_protocol::sasl ||
        entry->socket->state() != socket::connected)
        return false;
    // A SASL stack has TLS on top.
    entry->connect_notifier.set(auto_ptr<message>(new notify_message(std::move(done), id, QOR_LOCATION)));
    m_tls->start_handshake(*entry->socket);
    return true;
}

// Certificate questions

communicator2::handler_callback communicator2::make_certificate_async_callback(const stream_socket_options& options)
{
    return handler_callback([this, own = options.client_certificate](certificate_async_operation operation) {
        decide_certificate(std::move(operation), own);
    });
}

void communicator2::decide_certificate(certificate_async_operation operation,
                                       const shared_ptr<const public_key_cryptography::pem::binary_data>& own)
{
    if (certificate_handler)
        return certificate_handler(std::move(operation));
    certificate_async_operation::info& question = *operation.get();
    const int32_t count = question.certificates ? question.certificates->size() : 0;
    if (question.certificate_views.size() != count) {
        question.certificate_views.resize(count);
        for (int32_t i = 0; i < count; ++i)
            question.certificate_views[i] = array_const_ptr<unsigned char>((*question.certificates)[i]);
    }
    const bool accepted = verify_certificate(question.peer_address, question.certificate_views);
    shared_ptr<const public_key_cryptography::pem::binary_data> offered;
    if (accepted && question.client_certificate_requested) {
        if (own)
            offered = own;
        else if (client_certificate_provider)
            offered = client_certificate_provider(question.peer_address ? *question.peer_address : address());
    }
    operation.complete(accepted, std::move(offered));
}

bool communicator2::verify_certificate(const optional<address>& peer, const certificate_chain& chain)
{
    const address peer_or_none = peer ? *peer : address();
    if (!m_certificate_store) {
        if (certificate_verifier)
            return certificate_verifier(peer_or_none, chain);
        // Trusting every server would leave a forgotten store or verifier unnoticed.
        if (incident::hidden::log log = incident::log_warning(QOR_LOCATION); log.entry)
            log.message("qor::network::communicator2::verify_certificate\n"
                        "No certificate store and no verifier: the chain is refused.")
                .attribute("Peer Address", peer_or_none.text());
        return false;
    }
    bool trusted = false;
    // Without a peer there is nothing to match the leaf against: the store's check fails.
    if (peer) {
        array<array_const_ref<unsigned char>> received;
        received.reserve(chain.size());
        for (const array_const_ptr<unsigned char>& view : chain)
            received.push_back(array_const_ref<unsigned char>(view.data(), view.size()));
        const public_key_cryptography::server_identity identity = server_identity_of(*peer);
        const time::parts now = time::parts::now_utc();
        guarded_store::access store = m_certificate_store->lock();
        const public_key_cryptography::certificate_store::collection* anchors[] = {
            store->find(public_key_cryptography::certificate_store::trusted_certificates),
            store->find(public_key_cryptography::certificate_store::trusted_tls_server_certificates)};
        trusted = public_key_cryptography::verify_server_certificate_chain(&identity, received, *store, anchors, now);
    }
    if (trusted)
        return true;
    return certificate_verifier ? certificate_verifier(peer_or_none, chain) : false;
}
} // namespace qor::network
