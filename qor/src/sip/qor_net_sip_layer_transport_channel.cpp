/*
 * Carries SIP messages between the transport and one remote destination, over a stream connection
 * or a UDP socket. A shared base keeps the queue, the list of candidate addresses and the
 * counters; the derived channels open the connection or socket, write and read. Outgoing messages
 * wait in the queue until do_send accepts them, which can need a connect, a socket start, NAT64
 * detection or STUN discovery first. Incoming ones are split, annotated in receive and posted to
 * the transport's handlers. Failures try another local port, a synthesized IPv6 address or the
 * next candidate before post_error reports the channel as failed.
 */
#include "sip/qor_net_sip_layer_transport_channel.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_math.h"
#include "core/qor_number_text.h"
#include "core/qor_wipe.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_socket_error.h"
#include "net/qor_net_socket_options.h"
#include "sip/qor_net_sip_layer_message_names.h"

#include <algorithm>

namespace qor::network::sip::layer
{
namespace
{
// The names of the transport's own annotations and of the headers it fills in.
struct channel_names
{
    stable_string contact_list = stable_string::permanent("Contact-List");
    stable_string record_route_list = stable_string::permanent("Record-Route-List");
    stable_string warning_list = stable_string::permanent("Warning-List");
    stable_string user_agent = stable_string::permanent("User-Agent");
    stable_string identical_destinations = stable_string::permanent("IdenticalDestinations");
    stable_string destination = stable_string::permanent("Destination");
    stable_string localhost = stable_string::permanent("localhost");
    stable_string localport = stable_string::permanent("localport");
    stable_string sip_protocol = stable_string::permanent("SIP");
    stable_string version_2_0 = stable_string::permanent("2.0");
};

// The table is built on first use and lives until the program ends, so references to its strings
// may be kept. Initialisation of a local static is thread-safe in C++.
const channel_names& extra() noexcept
{
    static const channel_names table;
    return table;
}

// A missing name shows as an index equal to the size. Presence is judged by name alone, so an
// attribute with empty text counts as present; that matters for rport, which is sent empty on
// purpose.
bool has_attribute(const xml::tree& element, array_const_ref<char> name) noexcept
{
    return element.attributes.find_index(name) < element.attributes.size();
}

array_const_ref<char> attribute_text(const xml::tree& element, array_const_ref<char> name) noexcept
{
    return element.attributes.get(name).value;
}

// The first child with the name, or null.
xml::tree* child(xml::tree& parent, array_const_ref<char> name) noexcept
{
    const int32_t index = parent.children.find_next(name, -1);
    return index < 0 ? nullptr : &parent.children[index];
}

// Finds the first Via without adding anything to the message. Null means that the headers, the Via
// list or its first entry is missing, and callers then skip their Via handling.
xml::tree* top_via(xml::tree& message) noexcept
{
    xml::tree* list = message.children.find_path(message::names::get().headers, message::names::get().via_list);
    return list ? child(*list, message::names::get().via) : nullptr;
}

// IPv6 literals stand in brackets inside URIs, but the address parsers and the received parameter
// take them bare. A text of five characters, "[abc]", becomes slice(1, 3), "abc"; a lone "[" has
// fewer than two characters and comes back unchanged.
array_const_ref<char> without_brackets(array_const_ref<char> text) noexcept
{
    if (text.size() >= 2 && text[0] == '[' && text[text.size() - 1] == ']')
        return text.slice(1, text.size() - 2);
    return text;
}

bool begins_with(array_const_ref<char> text, char c) noexcept
{
    return !text.empty() && text[0] == c;
}

// The name of the root element decides. Whatever is not named as a request is handled as a
// response by the callers.
bool is_request(const xml::tree& message) noexcept
{
    return array_const_ref<char>(message.name) == array_const_ref<char>(message::names::get().request);
}

error_stack::entry transport_disconnected()
{
    return error_stack::entry{error_code(error::transport_disconnected, error::get_domain()), QOR_LOCATION, string()};
}

string address_text(const network::address& address)
{
    return address.text();
}

string address_with_port(const network::address& address)
{
    string out;
    address.append_text_with_port(out);
    return out;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// The destination

int32_t transport2::destination::lifetime_seconds() const noexcept
{
    // With no entry to take a time to live from, the lifetime is one day, the same as the upper
    // bound below.
    if (entries.empty())
        return 86400;
    int32_t smallest = entries[0].ttl_seconds;
    for (const destination_entry& entry : entries)
        smallest = std::min(smallest, entry.ttl_seconds);
    // The entry that expires first sets the lifetime, kept between ten minutes and one day.
    // Entries of 30 and 3600 seconds give 30, raised to 600; a single entry of 100000 gives 86400.
    return std::clamp(smallest, 600, 86400);
}

// Looks the address up by IP, without regard to the port, and on a match fills in the host name.
// Without a match the address is left as it was and the result is false.
bool transport2::destination::name_address_from_destination(network::address& address) const
{
    for (const destination_entry& entry : entries) {
        // An entry without a name has nothing to give, and a later entry with the same IP may have
        // one, so the search goes on.
        if (entry.address.host.empty())
            continue;
        // IPv4 decides when the address has it. IPv6 is compared only if it is not zero: otherwise
        // an address without any IP would match the first named entry that has no IPv6 either.
        const bool same = address.ipv4 != 0 ? entry.address.ipv4 == address.ipv4
                                            : !address.ipv6.is_zero() && entry.address.ipv6 == address.ipv6;
        if (same) {
            address.host = entry.address.host;
            return true;
        }
    }
    return false;
}

void transport2::destination::add_identical_destinations_info(xml::tree& message) const
{
    const message::names::table& n = message::names::get();
    xml::tree& list = message[extra().identical_destinations];
    // One child is added per known destination, with name, host and port. The receiver of the
    // message can thus see which addresses stand for the same server.
    for (const identical_destination& known : error_info->identical_destinations) {
        xml::tree& added = list.children.add(extra().destination);
        added.attributes[n.host_name] = known.host_name;
        added.attributes[n.host] = known.host;
        added.attributes[n.port] = known.port;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The channel

transport2::channel::channel(transport2& owner, auto_ptr<transport2::destination> served,
                             network::address desired_local, bool enforce_local_port)
    : m_transport(owner),
      m_destination(std::move(served)),
      m_time_origin(time::performance_counter()),
      m_sender(owner.shared_dispatcher()),
      m_desired_local_port(desired_local.port),
      m_enforce_local_port(enforce_local_port),
      m_desired_local_address(std::move(desired_local))
{
    m_origin.assign(owner.origin);
    append_name_and_address(m_origin, "SipTransportChannel", this);
    array<destination_entry>& entries = m_destination->entries;
    // Entry 0 is the address in use and the others are alternatives, so three entries give 2. The
    // count goes down with each switch and keeps addresses already tried from being chosen again.
    m_alternatives_left = entries.size() - 1;
    const int64_t now = process_clock_ms();
    // Every candidate gets a record in the transport's table, with this moment as its last
    // activity and both of its texts as host names. The table belongs to the transport, so
    // failures noted there by one channel influence the order in the next.
    for (const destination_entry& entry : entries) {
        remote_record& record = owner.remotes().record_of(entry.address);
        record.last_activity_ms = now;
        record.server_mark = 1;
        record.add_host_name(entry.address.host);
        record.add_host_name(entry.address.second_text);
    }
    // Ordering has to come before the lines below and before the derived constructors, since all
    // of them take entries[0] as the address to try first.
    order_entries(now);
    if (!entries.empty())
        m_destination->error_info->add_identical_destination(identical_destination::from_entry(entries[0].address));
    // Seconds become milliseconds in 64 bits: the shortest lifetime, 600, gives 600000.
    address_lifetime_ms = int64_t(m_destination->lifetime_seconds()) * 1000;
    address_age.start();
}

// Messages posted by post_error carry a plain pointer to this channel. Cancelling them here keeps
// the transport from being called with a channel that no longer exists.
transport2::channel::~channel()
{
    m_sender.cancel_all();
}

// Puts the entries without a recent failure first, in their given order, and behind them the
// failed ones, the longest rested first. A single failed entry is in order already, hence the test
// for two.
void transport2::channel::order_entries(int64_t now_ms)
{
    const int32_t count = m_destination->entries.size();
    const int32_t good = partition_entries(0, count, now_ms);
    if (count - good >= 2)
        sort_failed_entries(good, now_ms);
}

// A stable partition by recursive halving, in place: the good entries of each half first, the two middle
// runs exchanged by a rotation.
int32_t transport2::channel::partition_entries(int32_t first, int32_t count, int64_t now_ms)
{
    array<destination_entry>& entries = m_destination->entries;
    if (count == 0)
        return 0;
    // A single entry is its own answer: 1 if it is good, 0 if it failed recently. The same now_ms
    // is used for the whole run, so an entry cannot change sides while the partition is under way.
    if (count == 1)
        return m_transport.remotes().failed_recently(entries[first].address, now_ms) ? 0 : 1;
    const int32_t half = count / 2;
    const int32_t good_first = partition_entries(first, half, now_ms);
    const int32_t good_second = partition_entries(first + half, count - half, now_ms);
    destination_entry* base = entries.begin() + first;
    // Exchanges the failed run at the end of the first half with the good run at the start of the
    // second. For G1 F1 G2 F2, half is 2 and both counts are 1, so the rotation covers F1 G2 and
    // leaves G1 G2 F1 F2, with 2 as the result.
    std::rotate(base + good_first, base + half, base + half + good_second);
    return good_first + good_second;
}

// The entry that failed longest ago first: a heap sort whose top is the smallest age.
void transport2::channel::sort_failed_entries(int32_t first, int64_t now_ms)
{
    const remote_table& remotes = m_transport.remotes();
    // failed_recently reports the age through its last argument; value starts at 0 in case it
    // leaves the argument alone.
    const auto age = [&](const destination_entry& entry) {
        int64_t value = 0;
        remotes.failed_recently(entry.address, now_ms, &value);
        return value;
    };
    const auto older = [&](const destination_entry& a, const destination_entry& b) { return age(a) > age(b); };
    destination_entry* begin = m_destination->entries.begin() + first;
    destination_entry* end = m_destination->entries.end();
    // The comparison is turned round, so the ascending order that sort_heap produces by it is
    // descending in age: 5, 60 and 20 become 60, 20, 5. Entries of equal age may change places,
    // since a heap sort is not stable.
    std::make_heap(begin, end, older);
    std::sort_heap(begin, end, older);
}

// Starts the detector if nobody has yet and tells whether its prefix can be used now. On false a
// subscription is in place, so the caller may simply return: nat64_detector_state_changed picks
// the work up again.
bool transport2::channel::nat64_ready()
{
    nat64_detector& detector = m_transport.communicator().nat64();
    if (detector.current_state() == nat64_detector::default_state)
        detector.start();
    // The state is read afresh because start may already have changed it. Once the detector is
    // ready the subscription has no further use and is dropped.
    if (detector.current_state() == nat64_detector::ready) {
        m_nat64_subscription.reset();
        return true;
    }
    // A registration is notified once; a later change needs a new one.
    if (!m_nat64_subscription || !m_nat64_subscription->attached())
        m_nat64_subscription.reset(new nat64_detector::notify_state_changed_info(
            detector, make_fun_message(QOR_LOCATION, callback<void()>(this, &channel::nat64_detector_state_changed))));
    return false;
}

// Milliseconds since the channel was built, from the performance counter. The age of outstanding
// requests is measured on this clock, while the records of remotes use process_clock_ms; values of
// the two must not be mixed.
int64_t transport2::channel::channel_clock_ms() const noexcept
{
    return time::counter_to_milliseconds(time::performance_counter() - m_time_origin);
}

string transport2::channel::describe(const network::address& address) const
{
    string out;
    format_append(out, "%{} [%{}]", address.text(), m_destination->error_info->describe_destinations());
    return out;
}

// The callback is stored as well as applied, because a stream channel has to install it again on
// every reset of its connection and the UDP channel calls the stored one directly.
void transport2::channel::set_traffic_observer(traffic_callback callback)
{
    m_traffic_observer = std::move(callback);
    apply_traffic_observer();
}

// Sends a keep-alive once the channel has been idle for a whole interval. With an interval of 30
// and ticks of 10, the third idle tick sends it. try_send sets the counter back to 0, so traffic
// postpones the keep-alive; the dead channel check runs on every tick regardless.
void transport2::channel::on_tick(int32_t elapsed, int32_t interval)
{
    m_idle_ticks += elapsed;
    if (m_idle_ticks >= interval) {
        send_keep_alive();
        m_idle_ticks = 0;
    }
    dead_channel_check();
}

void transport2::channel::dead_channel_check()
{
    // One unanswered request is not taken as proof of a dead channel; it takes at least two.
    if (m_outstanding_requests <= 1)
        return;
    // The time runs from the first request sent since data last arrived, not from the latest one.
    // With requests at 0 and 30 seconds and nothing received, a check at 41 seconds reports the
    // channel; receiving sets the count to 0 and so starts over.
    if (channel_clock_ms() - m_first_outstanding_ms < 41000)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry) {
        log.scratch.assign("qor::network::sip::layer::transport::channel::dead_channel_check");
        format_append(log.scratch,
                      "\nWe have got %{} outstanding requests but we\ndid not receive any packets in 40 seconds;\n"
                      "reporting error (dead channel).",
                      m_outstanding_requests);
        log.message(log.scratch);
    }
    error_stack errors;
    errors.entries.push_back(
        error_stack::entry{error_code(error::transport_dead_channel, error::get_domain()), QOR_LOCATION, string()});
    post_error(errors);
}

// Notes the failure of entry 0 in the transport's table. That has no effect on the order in this
// channel, but channels built later put the address behind those without a recent failure.
void transport2::channel::mark_current_address_failed()
{
    m_transport.remotes().record_failure(m_destination->entries[0].address, process_clock_ms());
}

bool transport2::channel::has_ipv6_alternative() const noexcept
{
    const array<destination_entry>& entries = m_destination->entries;
    // Addresses already given up have been rotated to the end, past the remaining alternatives. Of
    // four entries A B C D, after A failed the order is B C D A with 2 left, so C and D are looked
    // at and A is not.
    for (int32_t i = 1; i <= m_alternatives_left && i < entries.size(); ++i) {
        if (!entries[i].address.ipv6.is_zero())
            return true;
    }
    return false;
}

// Moves on to the next candidate and tells whether there was one. A B C with 2 left becomes B C A
// with 1 left, then C A B with 0; the next call returns false and leaves the order alone. The
// caller must copy entries[0] to the remote endpoint and restart the connection or socket itself.
bool transport2::channel::fail_current_and_select_alternative_address()
{
    array<destination_entry>& entries = m_destination->entries;
    // A copy, since the rotation below puts another entry in place 0 and the log still names the
    // failed one.
    const network::address current = entries[0].address;
    // The failure is recorded even when no alternative is left, so that a later channel can still
    // prefer other addresses.
    mark_current_address_failed();
    const bool selected = m_alternatives_left > 0;
    if (selected) {
        --m_alternatives_left;
        std::rotate(entries.begin(), entries.begin() + 1, entries.end());
        m_destination->error_info->add_identical_destination(identical_destination::from_entry(entries[0].address));
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
        log.message("qor::network::sip::layer::transport::channel::fail_current_and_select_alternative_address")
            .attribute("Current Address", address_text(current))
            .attribute("Alternative Address",
                       selected ? address_text(entries[0].address) : string("No more viable alternative addresses."));
    return selected;
}

// Handles a local address that turned out to be IPv6 while the remote is IPv4: if an untried IPv6
// candidate exists, it becomes the remote. True obliges the caller to tear down the current
// connection or socket and start again, because the remote endpoint has changed.
bool transport2::channel::select_ipv6_alternative_for(const network::address& local)
{
    if (local.ipv6.is_zero() || m_endpoints.remote.ipv4 == 0 || !has_ipv6_alternative())
        return false;
    // Gives up candidates until one with IPv6 is in front. The test above has made sure that one
    // exists among those left. From v4, v4, v6 two rounds bring the last to the front, and both
    // IPv4 addresses are recorded as failed.
    while (m_destination->entries[0].address.ipv6.is_zero() && fail_current_and_select_alternative_address()) {
    }
    restore_desired_port();
    m_endpoints.remote = m_destination->entries[0].address;
    return true;
}

// Removes from the desired local address the family that the current remote does not use, as a
// socket bound to one family cannot reach the other. The port stays. It works on a copy, so the
// configured address is whole again for a later remote of the other family. The remote must be set
// before the call.
network::address transport2::channel::adjust_desired_local_ip_address_if_necessary(network::address desired) const
{
    const network::address& remote = m_endpoints.remote;
    const auto ignore = [&](array_const_ref<char> line) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry) {
            log.scratch.assign(
                "qor::network::sip::layer::transport::channel::adjust_desired_local_ip_address_if_necessary");
            log.scratch.append(line);
            log.message(log.scratch)
                .attribute("Reason", "It is not compatible with the current remote address.")
                .attribute("Desired Local Address", address_text(desired))
                .attribute("Remote Address", address_text(remote));
        }
    };
    if (remote.ipv4 != 0 && !desired.ipv6.is_zero()) {
        ignore("\nIgnoring desired local IPv6 address.");
        desired.ipv6 = ipv6_address();
    }
    if (!remote.ipv6.is_zero() && desired.ipv4 != 0) {
        ignore("\nIgnoring desired local IPv4 address.");
        desired.ipv4 = 0;
    }
    return desired;
}

// Completes the message with what only the channel knows, its local address and transport, then
// writes it as text. The tree itself is changed. Host and port values already present are kept, so
// a layer above can set its own. The local address must be known by now, or Via and Contact would
// name an unspecified one.
string transport2::channel::format_outgoing(xml::tree& message, const network::address& local,
                                            const network::address&) const
{
    const message::names::table& n = message::names::get();
    const channel_names& x = extra();
    const array_const_ref<char> transport = m_destination->error_info->transport;
    const string advertised = m_transport.advertised_host(local.host_text_for_uri(local.host));
    xml::tree& root = message;
    xml::tree& headers = root[n.headers];
    const bool request = is_request(root);
    if (request) {
        // Overwritten on every request, unlike the host and port of the Via below, which are
        // filled in only when missing.
        headers[n.max_forwards].text = n.default_max_forwards;
        xml::tree& via = headers[n.via_list][n.via];
        via.attributes[n.protocol] = x.sip_protocol;
        via.attributes[n.version] = x.version_2_0;
        via.attributes[n.transport] = via_transport_token(transport);
        if (!has_attribute(via, n.host))
            via.attributes[n.host] = advertised;
        if (!has_attribute(via, n.port))
            via.attributes[n.port].assign(local.port);
        // An empty rport asks the server to answer to the port the request came from and to report
        // it (RFC 3581). Behind a NAT this is how the response finds its way back.
        via[n.params].attributes[n.rport] = stable_string();
    }
    if (xml::tree* warnings = child(headers, x.warning_list)) {
        for (xml::tree& warning : warnings->children) {
            if (!has_attribute(warning, n.host))
                warning.attributes[n.host] = advertised;
        }
    }
    xml::tree* contacts = child(headers, x.contact_list);
    // The contacts of a 3xx response, such as 302, name where the caller should go instead, not
    // this endpoint, so they are left alone. For a request the code is not looked at.
    if (contacts && (request || !begins_with(attribute_text(root, n.code), '3'))) {
        for (xml::tree& contact : contacts->children) {
            xml::tree& uri = contact[n.uri_element];
            if (!has_attribute(uri, n.scheme))
                uri.attributes[n.scheme] = array_const_ref<char>::equals_nocase(transport, "tls") ? n.sips : n.sip;
            const array_const_ref<char> scheme = attribute_text(uri, n.scheme);
            // Host and port are filled in for SIP URIs alone; a contact of another scheme has its
            // own form.
            if (scheme == array_const_ref<char>("sip") || scheme == array_const_ref<char>("sips")) {
                if (!has_attribute(uri, n.host))
                    uri.attributes[n.host] = advertised;
                if (!has_attribute(uri, n.port))
                    uri.attributes[n.port].assign(local.port);
            }
            xml::tree& params = uri[n.params];
            // UDP goes without a transport parameter, since it is what SIP assumes for a sip URI
            // that names none.
            if (!has_attribute(params, n.transport) && !array_const_ref<char>::equals_nocase(transport, "udp"))
                params.attributes[n.transport] = uri_transport_parameter(transport);
        }
    }
    const string& user_agent = m_transport.common_parameters.user_agent;
    // The configured product text is a default: a message that brings its own User-Agent keeps it.
    if (!user_agent.empty()) {
        xml::tree& header = headers[x.user_agent];
        if (header.text.empty())
            header.text = user_agent;
    }
    // The hook runs after everything has been filled in and before the text is made, so it sees
    // the message with its final Via and Contact values.
    if (m_transport.on_outgoing)
        m_transport.on_outgoing(root);
    string text;
    message::formatter::write_message(text, root, m_transport.common_parameters);
    return text;
}

// A message may name its own target in the host and port attributes of its root; port 5060 stands
// in for a missing one. If the text yields no IP address, the datagram goes to the channel's
// remote. The target is settled before format_outgoing runs, so the outgoing hook does not
// influence it.
transport2::channel::datagram transport2::channel::make_datagram(xml::tree& message) const
{
    const message::names::table& n = message::names::get();
    string target(attribute_text(message, n.host));
    target.append(":").append(attribute_text(message, n.port));
    datagram made;
    made.destination = network::address::parse(target, 5060);
    if (made.destination.ipv4 == 0 && made.destination.ipv6.is_zero())
        made.destination = m_endpoints.remote;
    made.payload = format_outgoing(message, m_endpoints.local, m_endpoints.public_address);
    return made;
}

// ---------------------------------------------------------------------------------------------------------
// The send queue

void transport2::channel::send(auto_ptr<xml::tree> message)
{
    // Queues the message and starts sending if nothing else is under way. The channel owns it from
    // here on, and failures show up through post_error, not as a result of this call.
    const message::names::table& n = message::names::get();
    const channel_names& x = extra();
    xml::trees& headers = (*message)[n.headers].children;
    int32_t front = 0;
    // Moves the routing headers to the front in this fixed order, skipping absent ones: front
    // grows only when a list was found. From, Contact, Via becomes Via, From, Contact with the
    // first move and Via, Contact, From with the second. Queued messages were arranged the same
    // way, so the comparison below is not misled by the order of these lists.
    for (const stable_string* list : {&n.via_list, &n.route_list, &x.record_route_list, &x.contact_list}) {
        const int32_t index = headers.find_next(*list, -1);
        if (index >= 0)
            headers.move(front++, index);
    }
    // A message equal to one still waiting is dropped, so retransmissions made while the channel
    // is connecting do not pile up.
    for (const auto_ptr<xml::tree>& queued : m_send_queue) {
        if (*queued == *message)
            return;
    }
    const bool was_empty = m_send_queue.empty();
    // New messages enter at index 0 and leave from the back, which keeps the order of sending.
    m_send_queue.insert(0, std::move(message));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
        log.message("qor::network::sip::layer::transport::channel::send\nMessage queued.")
            .attribute("Destination", describe(m_destination->entries[0].address))
            .attribute("Queue Size", m_send_queue.size());
    // A queue that was not empty already has someone to empty it: a connect or discovery in
    // progress, or the loop in try_send further up the stack. The message being sent stays queued
    // until do_send returns, so a send made from the outgoing hook ends up here and does not nest.
    if (was_empty)
        try_send();
}

// Empties the queue until do_send asks to wait. True from do_send means that it is done with the
// message, written or given up; false keeps the message at the back for the next call, which comes
// when the connection or socket is ready.
void transport2::channel::try_send()
{
    const message::names::table& n = message::names::get();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
        log.message("qor::network::sip::layer::transport::channel::try_send")
            .attribute("Destination", describe(m_destination->entries[0].address))
            .attribute("Entry Message Queue Size", m_send_queue.size());
    while (!m_send_queue.empty()) {
        if (!do_send(*m_send_queue.back()))
            break;
        // The message is taken out of the queue but kept alive to the end of the round, since
        // method below is a view into its text.
        auto_ptr<xml::tree> sent = std::move(m_send_queue.back());
        m_send_queue.pop_back();
        m_idle_ticks = 0;
        const bool request = is_request(*sent);
        const array_const_ref<char> method = attribute_text(*sent, n.method);
        if (request) {
            // An ACK gets no response and would count as unanswered for good. The comparison with
            // UINT32_MAX keeps the counter from wrapping round to 0.
            if (m_outstanding_requests != UINT32_MAX && method != array_const_ref<char>(n.ack)) {
                // The clock starts with the step from 0 to 1 and is not moved by later requests,
                // which is what dead_channel_check relies on.
                if (++m_outstanding_requests == 1)
                    m_first_outstanding_ms = channel_clock_ms();
            }
            dead_channel_check();
        }
        const int64_t now = process_clock_ms();
        remote_record& record = m_transport.remotes().record_of(m_destination->entries[0].address);
        record.last_activity_ms = now;
        if (request)
            record.sent_requests.count(method, now);
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
        log.message("qor::network::sip::layer::transport::channel::try_send")
            .attribute("Destination", describe(m_destination->entries[0].address))
            .attribute("Exit Message Queue Size", m_send_queue.size());
}

// ---------------------------------------------------------------------------------------------------------
// The receive path

void transport2::channel::receive(const optional<network::address>& public_address, const network::address& local,
                                  network::address source, auto_ptr<xml::tree> message)
{
    // Common end of both receive paths: adds the addresses to the message, repairs its Via and
    // posts it to the request or response handler. The source comes by value because the name
    // lookup writes a host into it.
    const message::names::table& n = message::names::get();
    const channel_names& x = extra();
    xml::tree& root = *message;
    const bool request = is_request(root);
    const int64_t now = process_clock_ms();
    remote_record& record = m_transport.remotes().record_of(source);
    record.last_activity_ms = now;
    if (request)
        record.received_requests.count(attribute_text(root, n.method), now);

    // The name is attached only if the source IP belongs to a named entry of the destination. The
    // lookup has to come first, as the host text below is made from the completed source.
    if (m_destination->name_address_from_destination(source))
        root.attributes[n.host_name] = source.host;
    root.attributes[n.host] = source.host_text_for_uri(source.host);
    root.attributes[n.port].assign(source.port);
    root.attributes[n.transport] = m_destination->error_info->transport;
    // Noted before the list is written into the message, so that the list includes the address
    // this message came from.
    note_remote_address(identical_destination::from_entry(source));
    m_destination->add_identical_destinations_info(root);
    root.attributes[x.localhost] = m_transport.advertised_host(local.host_text_for_uri(local.host));
    root.attributes[x.localport].assign(local.port);

    xml::tree& headers = root[n.headers];
    // Servers often put their IP address in these URIs where the destination was given by name.
    // The name is added beside the host, which itself stays as received.
    for (const stable_string* name : {&x.contact_list, &n.route_list, &x.record_route_list}) {
        xml::tree* list = child(headers, *name);
        if (!list)
            continue;
        for (int32_t i = list->children.size(); i-- > 0;) {
            xml::tree* uri = child(list->children[i], n.uri_element);
            if (!uri || !has_attribute(*uri, n.host))
                continue;
            const array_const_ref<char> host = without_brackets(attribute_text(*uri, n.host));
            network::address literal;
            // A host that parses as neither IPv4 nor IPv6 is already a name and needs no lookup.
            if (!ipv4_address::parse(host, literal.ipv4) && !ipv6_address::parse(host, literal.ipv6))
                continue;
            if (m_destination->name_address_from_destination(literal))
                uri->attributes[n.host_name] = literal.host;
        }
    }

    xml::tree* via = top_via(root);
    if (!request) {
        // The UDP channel passes a public address once discovery has found one; the stream channel
        // passes none, and the Via of the response then stays as it came.
        if (public_address && via) {
            xml::tree& params = (*via)[n.params];
            // If the server left received or rport empty, the address learnt from STUN replaces
            // both, so that the pair stays consistent. A server that filled in both has the last
            // word.
            if (attribute_text(params, n.received).empty() || attribute_text(params, n.rport).empty()) {
                params.attributes[n.received] = public_address->numeric_host_text();
                params.attributes[n.rport].assign(public_address->port);
            }
        }
        // A 503 to a REGISTER is treated as the loss of the server, not as an answer: the address
        // is marked failed, the channel reports a disconnect and the response is not handed on. A
        // new channel will then prefer other addresses.
        if (attribute_text(root, n.code) == array_const_ref<char>("503") &&
            attribute_text(headers.children.get(n.cseq), n.method) == array_const_ref<char>("REGISTER")) {
            mark_current_address_failed();
            error_stack errors;
            errors.entries.push_back(transport_disconnected());
            post_error(errors);
            return;
        }
        // Posted, not called: the handler does not run inside the read loop, and ownership of the
        // message goes with the posted call.
        if (m_transport.on_response)
            m_sender.post(make_handing_message(QOR_LOCATION, m_transport.on_response, std::move(message)));
        return;
    }
    if (via) {
        xml::tree& params = (*via)[n.params];
        // Compared with the Via host while both still have the form used in URIs; the brackets are
        // taken off only for the received parameter.
        const array_const_ref<char> source_host = attribute_text(root, n.host);
        // A sender that put rport in its Via gets both the source address and the source port,
        // whatever its Via host says. A request from port 40000 thus gets rport=40000. Without
        // rport, received alone is added, and only if the Via host differs from the source.
        if (has_attribute(params, n.rport)) {
            params.attributes[n.received] = without_brackets(source_host);
            params.attributes[n.rport] = root.attributes.get(n.port).value;
        } else if (attribute_text(*via, n.host) != source_host) {
            params.attributes[n.received] = without_brackets(source_host);
        }
    }
    if (m_transport.on_request)
        m_sender.post(make_handing_message(QOR_LOCATION, m_transport.on_request, std::move(message)));
}

// Hands the errors to the transport as the reason this channel failed. The stack passed in is used
// up: after the swap it holds what the channel had before, which is why the log entry is written
// first.
void transport2::channel::post_error(error_stack& errors)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry) {
        string text;
        errors.format(text);
        log.message("qor::network::sip::layer::transport::channel::post_error")
            .attribute("Destination", describe(m_destination->entries[0].address))
            .attribute("Error", text);
    }
    std::swap(errors.entries, m_destination->error_info->errors);
    // The transport is told by a posted message because callers are still at work on the channel,
    // some in the middle of a read loop. The destructor withdraws the message if the channel goes
    // first.
    m_sender.post(
        make_fun_message(QOR_LOCATION, callback<void(channel*)>(&m_transport, &transport2::channel_failed), this));
}

void transport2::channel::notify_channel_addresses()
{
    if (!m_transport.on_channel_addresses)
        return;
    // The receiver gets copies of the lists and endpoints as they are now, so later changes in the
    // channel do not reach into a posted notification.
    auto_ptr<channel_addresses_info> info(new channel_addresses_info);
    info->identical_destinations = m_destination->error_info->identical_destinations;
    info->transport = m_destination->error_info->transport;
    info->addresses = m_endpoints;
    m_sender.post(make_handing_message(QOR_LOCATION, m_transport.on_channel_addresses, std::move(info)));
}

void transport2::channel::note_remote_address(const identical_destination& destination)
{
    // Only a destination not known before is worth a notification, and only while both endpoints
    // are set. Until then nothing is lost: the notification sent on connecting carries the whole
    // list.
    if (m_destination->error_info->add_identical_destination(destination) && !m_endpoints.local.unspecified() &&
        !m_endpoints.remote.unspecified())
        notify_channel_addresses();
}

void transport2::channel::note_remote_addresses(const abstract_transport::error_info& other)
{
    bool added = false;
    // The call stands before "|| added" on purpose. The other way round, the first new destination
    // would make the operator skip the call and the rest would not be added. The batch causes one
    // notification at most.
    for (const identical_destination& destination : other.identical_destinations)
        added = m_destination->error_info->add_identical_destination(destination) || added;
    if (added && !m_endpoints.local.unspecified() && !m_endpoints.remote.unspecified())
        notify_channel_addresses();
}

// The text is composed only if one of the two logs wants it, so callers pass a function and pay
// nothing for formatting otherwise. The second log records the bare message with its direction and
// full addresses.
template <typename Compose>
void transport2::channel::log_traffic(array_const_ref<char> operation, array_const_ref<char> event, bool outgoing,
                                      const network::address& remote, Compose&& compose) const
{
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin);
    qor::incident::hidden::log capture = qor::incident::log_request_only(
        QOR_LOCATION, m_origin, qor::incident::code{sip::incident::message, &sip::incident::get_domain()});
    if (!log.entry && !capture.entry)
        return;
    string text;
    compose(text);
    if (log.entry) {
        log.scratch.assign(operation);
        log.scratch.append(event);
        log.message(log.scratch)
            .attribute("Local Address", address_text(m_endpoints.local))
            .attribute("Remote Address", describe(remote))
            .attribute("Message Size", text.size())
            .message(text);
    }
    if (capture.entry)
        capture.message(text)
            .attribute("Correlation Id", m_origin)
            .attribute("Direction", outgoing ? array_const_ref<char>("Outgoing") : array_const_ref<char>("Incoming"))
            .attribute("Local Address", address_with_port(m_endpoints.local))
            .attribute("Remote Address", address_with_port(remote));
}

// ---------------------------------------------------------------------------------------------------------
// The stream channel

transport2::stream_channel1::stream_channel1(transport2& owner, auto_ptr<transport2::destination> served, int32_t kind,
                                             network::address desired_local, bool enforce_local_port)
    : channel(owner, std::move(served), std::move(desired_local), enforce_local_port),
      m_kind(kind),
      m_connection(owner.communicator(), 0),
      m_splitter(message::reader::framing::stream),
      m_partial_timer(owner.shared_dispatcher())
{
    // The base constructor has already put the best candidate in front. No connection is made yet:
    // do_send connects when the first message is waiting.
    m_endpoints.remote = m_destination->entries[0].address;
    arm_state_notification();
}

transport2::stream_channel1::~stream_channel1() = default;

void transport2::stream_channel1::arm_state_notification()
{
    m_connection.set_state_callback(this, &stream_channel1::conn_state_changed);
}

string transport2::stream_channel1::describe_errors(const error_stack& errors)
{
    if (errors.entries.empty())
        return string("-");
    string text;
    errors.format(text);
    return text;
}

// Starts a connection to the current remote; the outcome arrives in conn_state_changed. After an
// earlier attempt reset_connection has to come first, and m_endpoints.remote must be final,
// because the local address is fitted to its family.
void transport2::stream_channel1::connect()
{
    stream_socket_options options;
    options.kind = stream_protocol(m_kind);
    if (m_kind == int32_t(stream_protocol::tls))
        options.tls = m_transport.transport_parameters().tls_settings;
    // Every message is written whole, and leaves at once: each waits for its answer.
    options.buffered = true;
    options.no_delay = true;
    if (m_transport.transport_parameters().strip_second_text)
        m_endpoints.remote.second_text.clear();
    const network::address local = adjust_desired_local_ip_address_if_necessary(m_desired_local_address);
    m_connection.connect(local, m_endpoints.remote, options);
}

// Forgets the addresses of the old connection and sets up the connection object for another
// attempt. Both callbacks are installed again after the reset, or the next connect would go
// unnoticed. With the local endpoint unspecified, note_remote_address holds its notifications back
// until the new connection is up.
void transport2::stream_channel1::reset_connection()
{
    m_endpoints.local = network::address();
    m_endpoints.public_address = network::address();
    m_connection.reset();
    m_connection.set_traffic_callback(m_traffic_observer);
    arm_state_notification();
}

void transport2::stream_channel1::apply_traffic_observer()
{
    m_connection.set_traffic_callback(m_traffic_observer);
}

// Two line breaks between messages are ignored by a SIP parser but keep the connection and any NAT
// mapping on the way in use.
void transport2::stream_channel1::send_keep_alive()
{
    if (m_connection.state() != connection2::connected)
        return;
    static const unsigned char crlf_crlf[] = {'\r', '\n', '\r', '\n'};
    m_connection.write(crlf_crlf);
}

bool transport2::stream_channel1::do_send(xml::tree& message)
{
    const connection2::connection_state state = m_connection.state();
    const connection2::disconnect_state reason = m_connection.reason();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry) {
        error_stack errors;
        if (state == connection2::not_connected && reason == connection2::error)
            m_connection.append_error(errors);
        log.message("qor::network::sip::layer::transport::stream_channel1::do_send")
            .attribute("Destination", describe(m_endpoints.remote))
            .attribute("Connection state", connection2::connection_state_name(state))
            .attribute("Not Connected Reason", state == connection2::not_connected ? connection2::state_name(reason)
                                                                                   : array_const_ref<char>("-"))
            .attribute("Error", describe_errors(errors));
    }
    switch (state) {
    case connection2::not_connected:
        // From error upwards the connection has failed and conn_state_changed deals with the
        // failure. Returning true lets try_send discard the message instead of starting another
        // connection from here.
        if (reason >= connection2::error)
            return true;
        // Half a message from the old connection must not be joined to data of the new one. With
        // the splitter reset, the next call finds no message in progress and stops its timer.
        m_splitter.reset();
        bound_partial_message(false);
        reset_connection();
        connect();
        // The message stays queued; conn_state_changed calls try_send again once the connection is
        // up.
        return false;
    case connection2::connecting:
    case connection2::disconnecting:
        return false;
    case connection2::connected: {
        // Formatted only now, since the local address that goes into Via and Contact is known only
        // after the connection is established.
        const string text = format_outgoing(message, m_endpoints.local, m_endpoints.public_address);
        log_traffic("qor::network::sip::layer::transport::stream_channel1::do_send", "\nSending message.", true,
                    m_endpoints.remote, [&](string& out) { out = text; });
        m_connection.write(
            array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
        return true;
    }
    }
    return true;
}

// Drives the connection: sends the queue when it comes up and, when it goes down, works through
// the remedies in a fixed order, each ending in a new connect or a wait. If none applies, the
// failure is reported to the transport. Messages still waiting stay in the queue meanwhile.
void transport2::stream_channel1::conn_state_changed(int32_t)
{
    // Armed again before anything else, as a state callback serves one notification and the
    // branches below return at different points.
    arm_state_notification();
    const connection2::connection_state state = m_connection.state();
    const auto log_state = [&](array_const_ref<char> key) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
            log.message("qor::network::sip::layer::transport::stream_channel1::conn_state_changed")
                .attribute(key, describe(m_endpoints.remote));
    };
    if (state == connection2::connecting) {
        log_state("Connecting To");
        return;
    }
    if (state == connection2::disconnecting) {
        log_state("Disconnecting From");
        return;
    }
    if (state == connection2::connected) {
        log_state("Connected To");
        network::address local;
        m_connection.get_local_address(local);
        // The connection runs over IPv6 although the remote was given as IPv4. If the server has
        // an IPv6 address of its own, that one is used and this connection is dropped before
        // anything is sent.
        if (select_ipv6_alternative_for(local)) {
            reset_connection();
            connect();
            return;
        }
        // The local endpoint has to be set first: the notification copies it and try_send writes
        // it into the messages.
        m_endpoints.local = local;
        notify_channel_addresses();
        m_connection.notify_can_read(connection2::notify_callback(this, &stream_channel1::conn_can_read));
        try_send();
        return;
    }
    if (state != connection2::not_connected)
        return;

    const connection2::disconnect_state reason = m_connection.reason();
    error_stack errors;
    if (reason == connection2::error)
        m_connection.append_error(errors);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
        log.message("qor::network::sip::layer::transport::stream_channel1::conn_state_changed")
            .attribute("Not Connected To", describe(m_endpoints.remote))
            .attribute("Reason", connection2::state_name(reason))
            .attribute("Error", describe_errors(errors));
    const bool failed = reason == connection2::error;
    // The desired local port could not be used. Unless the port is enforced, the same remote is
    // tried again with port 0, which lets the system choose. The test for a port other than 0
    // keeps this from repeating, and the remote is not marked as failed for it.
    if (!m_enforce_local_port && m_desired_local_address.port != 0 && failed &&
        holds_socket_error(errors.entries, {socket_error::address_in_use, socket_error::address_not_available,
                                            socket_error::cannot_connect})) {
        m_desired_local_address.port = 0;
        reset_connection();
        connect();
        return;
    }
    if (m_transport.transport_parameters().ipv6_enabled && failed &&
        holds_socket_error(errors.entries, {socket_error::network_unreachable}) && m_endpoints.remote.ipv4 != 0 &&
        !has_ipv6_alternative()) {
        // No IPv4 route: the network may be IPv6 only, behind a NAT64 whose prefix the detector learns.
        if (nat64_ready()) {
            restore_desired_port();
            m_endpoints.remote.ipv6 = m_transport.communicator().nat64().synthesize(m_endpoints.remote.ipv4);
            // With the IPv4 part gone, the remote is IPv6 alone. It also closes this branch for
            // the new address: if that fails too, the remedies below get their turn.
            m_endpoints.remote.ipv4 = 0;
            reset_connection();
            connect();
            return;
        }
        // The detector is not ready yet. The connection is left down with its errors until
        // nat64_detector_state_changed comes back, and the callback is cancelled so that nothing
        // else acts on it in the meantime.
        m_connection.cancel_state_callback();
        return;
    }
    // The selection stands last in the condition because it changes things: it runs, and marks the
    // address as failed, only for errors that speak against the remote address. If no alternative
    // is left, control falls through to the report below.
    if (failed &&
        holds_socket_error(errors.entries, {socket_error::cannot_connect, socket_error::network_unreachable,
                                            socket_error::host_unreachable}) &&
        fail_current_and_select_alternative_address()) {
        restore_desired_port();
        m_endpoints.remote = m_destination->entries[0].address;
        reset_connection();
        connect();
        return;
    }
    restore_desired_port();
    if (failed) {
        // A reset means that the other side dropped the connection. The address is marked failed
        // and a disconnect is added to the errors, so that it is treated like a loss and not like
        // a failed connect.
        if (holds_socket_error(errors.entries, {socket_error::connection_reset})) {
            mark_current_address_failed();
            errors.entries.push_back(transport_disconnected());
        }
        post_error(errors);
        return;
    }
    // A server that closes the connection may be going down, so later channels try its other
    // addresses first. Ends for other reasons leave the address unmarked.
    if (reason == connection2::disconnected_by_peer)
        mark_current_address_failed();
    error_stack disconnected;
    disconnected.entries.push_back(transport_disconnected());
    post_error(disconnected);
}

void transport2::stream_channel1::nat64_detector_state_changed()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
        log.message("qor::network::sip::layer::transport::stream_channel1::nat64_detector_state_changed")
            .attribute("NAT64 Detector State",
                       nat64_detector::state_name(m_transport.communicator().nat64().current_state()));
    // The connection is still down with its errors, so this reconnects to the synthesized address.
    if (nat64_ready())
        conn_state_changed(m_connection.id());
}

// Limits the time a started message may take to be completed. The argument tells whether the
// latest read completed a message; what is pending after that is a new one and gets a fresh limit.
void transport2::stream_channel1::bound_partial_message(bool completed)
{
    if (completed || !m_splitter.within_message()) {
        m_partial_timer.cancel_all();
        m_partial_bounded = false;
    }
    // A limit already running is left as it is. Further bytes of the same message do not extend
    // it, so data trickling in cannot hold the connection in the middle of a message beyond
    // message_completion_ms.
    if (m_partial_bounded || !m_splitter.within_message())
        return;
    m_partial_bounded = true;
    m_partial_timer.post_delayed(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &stream_channel1::partial_message_expired)),
        message_completion_ms);
}

void transport2::stream_channel1::partial_message_expired()
{
    m_partial_bounded = false;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
        log.message("qor::network::sip::layer::transport::stream_channel1::partial_message_expired"
                    "\nMessage not completed in time; disconnecting.");
    // As for an ill-formed message: what follows on the connection could only be read as this one's rest.
    error_stack errors;
    errors.entries.push_back(error_stack::entry{error_code(error::protocol_violation, error::get_domain()),
                                                QOR_LOCATION, string("Message not completed in time.")});
    post_error(errors);
}

// Reads until nothing is left, splits the bytes into messages and passes each on. Messages may
// span reads or share one; the splitter keeps the rest between calls.
void transport2::stream_channel1::conn_can_read(int32_t tag)
{
    unsigned char buffer[read_size];
    bool completed = false;
    for (;;) {
        const int32_t count = m_connection.read(buffer);
        if (count <= 0)
            break;
        // Any data proves that the channel is alive, so the requests counted by try_send no longer
        // speak for a dead one.
        m_outstanding_requests = 0;
        array_const_ref<char> input(reinterpret_cast<const char*>(buffer), count);
        m_splitter.feed(m_received, input);
        completed = completed || !m_received.empty();
        bool failed = false;
        while (!m_received.empty()) {
            auto_ptr<message::raw_message> raw = m_received.take();
            log_traffic("qor::network::sip::layer::transport::stream_channel1::conn_can_read", "\nReceived message.",
                        false, m_endpoints.remote, [&](string& out) {
                            const array<string>& lines = raw->lines;
                            // The stored lines may end with the empty line that closes the
                            // headers. It is left out here and one is added below, so the log
                            // shows exactly one: three lines with an empty last one give a head of
                            // 2.
                            const int32_t head =
                                !lines.empty() && lines.back().empty() ? lines.size() - 1 : lines.size();
                            for (int32_t i = 0; i < head; ++i)
                                out.append(lines[i]).append("\r\n");
                            out.append("\r\n").append(raw->body);
                        });
            if (!raw->tree) {
                if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry)
                    log.message("qor::network::sip::layer::transport::stream_channel1::conn_can_read"
                                "\nReceived ill-formed message; disconnecting.");
                failed = true;
                // The remaining messages of this read are still taken out and handled; the failure
                // takes effect after the loop.
                continue;
            }
            receive(optional<network::address>(), m_endpoints.local, m_endpoints.remote, std::move(raw->tree));
        }
        if (failed) {
            m_partial_timer.cancel_all();
            m_partial_bounded = false;
            // A copy, as post_error swaps the contents away. The return skips the new read
            // notification below, so nothing more is read: after an ill-formed message the start
            // of the next one cannot be found.
            error_stack errors(m_splitter.errors());
            post_error(errors);
            qor::hidden::wipe(buffer, sizeof buffer);
            return;
        }
    }
    bound_partial_message(completed);
    // The tag names the connection this notification was for. If another has taken its place,
    // reading is armed when that one comes up, not here.
    if (tag == m_connection.id())
        m_connection.notify_can_read(connection2::notify_callback(this, &stream_channel1::conn_can_read));
    // The stack buffer held message text, which can include credentials, so it is erased before
    // the memory is used again.
    qor::hidden::wipe(buffer, sizeof buffer);
}

// ---------------------------------------------------------------------------------------------------------
// The UDP channel

namespace
{
using socket_log = qor::incident::hidden::log;

// Longest time in milliseconds that one call of socket_read keeps going, so that a steady stream
// of datagrams leaves other work of the thread its turn.
constexpr int32_t read_burst_ms = 50;
// The probes of discovery after the first: the second call, then calls 3 to 5, so that discovery ends even
// when the keep-alive is off.
constexpr int32_t probe_delays_ms[] = {200, 700, 1200, 1700};

// Host names play no part: an address taken from a datagram has none, yet must compare equal to
// the configured one.
bool same_endpoint(const network::address& a, const network::address& b) noexcept
{
    return a.port == b.port && a.same_ip(b);
}

// Without IP, host name and port: a public address not learnt yet.
bool unlearnt(const network::address& a) noexcept
{
    return a.unspecified() && a.port == 0;
}

array_const_ref<char> yes_no(bool value) noexcept
{
    return value ? array_const_ref<char>("Yes") : array_const_ref<char>("No");
}

uint32_t start_datagram_flags(low_latency::datagram_socket& socket, low_latency::flags_changed_callback notify)
{
    return socket ? socket->do_start(std::move(notify)) : low_latency::socket_flags::error;
}

array_const_ref<unsigned char> bytes_of(const string& text) noexcept
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The XOR-MAPPED-ADDRESS, else the pre-standard one at 0x8020, else MAPPED-ADDRESS.
bool mapped_address(const stun::message& answer, network::address& out)
{
    using stun::attribute_type;
    // The XOR forms come first because some NATs rewrite addresses they recognise in a payload,
    // which spoils the plain form. An attribute that is missing or cannot be decoded sends the
    // search on to the next type.
    for (attribute_type type : {attribute_type::xor_mapped_address, attribute_type::xor_mapped_address_obsolete,
                                attribute_type::mapped_address}) {
        const stun::attribute_ref at = answer.find_attribute(type);
        network::address decoded;
        if (at.offset >= answer.attributes.size() ||
            !stun::address_attribute::read(answer.attributes, at.value_offset(), at.length, decoded))
            continue;
        // The two XOR forms are masked with values from the transaction, so the id of the answer
        // is needed to recover the address. The plain form is used as read.
        if (type != attribute_type::mapped_address)
            stun::address_attribute::unxor(decoded, answer.id);
        out = decoded;
        return true;
    }
    return false;
}
} // namespace

array_const_ref<char> transport2::udp_channel2::state_name(int32_t value) noexcept
{
    switch (value) {
    case stopped:
        return "Stopped";
    case starting:
        return "Starting";
    case running:
        return "Running";
    case error:
        return "Error";
    default:
        return "!!!";
    }
}

transport2::udp_channel2::udp_channel2(transport2& owner, auto_ptr<transport2::destination> served,
                                       network::address desired_local, bool enforce_local_port)
    : channel(owner, std::move(served), std::move(desired_local), enforce_local_port),
      m_splitter(message::reader::framing::datagram),
      m_probe_timer(owner.shared_dispatcher()),
      m_subscribing(owner.shared_dispatcher())
{
    // Takes the STUN settings and draws a first transaction id. The socket is opened later, by
    // do_send, once there is something to send.
    reset_stun_state();
    m_endpoints.remote = m_destination->entries[0].address;
}

transport2::udp_channel2::~udp_channel2() = default;

template <typename Fill>
void transport2::udp_channel2::log_event(array_const_ref<char> operation, array_const_ref<char> text, Fill&& fill) const
{
    // fill adds the attributes of the single event and runs only if the log is on, so callers can
    // format addresses and flags there at no cost otherwise.
    if (socket_log log = qor::incident::log_debug(QOR_LOCATION, m_origin); log.entry) {
        log.scratch.assign("qor::network::sip::layer::transport::udp_channel2::");
        log.scratch.append(operation).append(text);
        log.message(log.scratch)
            .attribute("Destination", describe(m_endpoints.remote))
            .attribute("State", state_name(m_state));
        fill(log);
    }
}

string transport2::udp_channel2::flags_text() const
{
    string out;
    if (!m_socket)
        return string("-");
    low_latency::flags_text(m_socket->do_flags(), out);
    return out;
}

string transport2::udp_channel2::socket_error_text() const
{
    if (!m_socket || (m_socket->do_flags() & low_latency::socket_flags::error) == 0)
        return string("-");
    error_stack errors;
    m_socket.append_errors(errors);
    string out;
    errors.format(out);
    return out;
}

void transport2::udp_channel2::log_datagram(bool outgoing, const datagram& logged) const
{
    // The address of an incoming datagram is its source, kept in the same destination field. The
    // payload is made printable first, since a datagram may contain any bytes.
    log_traffic("qor::network::sip::layer::transport::udp_channel2",
                outgoing ? array_const_ref<char>("\nSent message.") : array_const_ref<char>("\nReceived message."),
                outgoing, logged.destination,
                [&](string& out) { out = qor::hidden::printable_text(string(logged.payload)); });
}

// Sends one message, starting the socket if necessary. The log line comes first, so it shows the
// state before any start.
bool transport2::udp_channel2::do_send(xml::tree& message)
{
    log_event("do_send", {}, [&](socket_log& log) {
        log.attribute("Socket Flags", flags_text()).attribute("Socket Error", socket_error_text());
    });
    if (m_state == stopped) {
        restore_desired_port();
        // A start that completes at once runs inside the caller's loop over the queue, which sends it.
        struct sending
        {
            // Marks the time in which this call is under way and clears the mark however the scope
            // is left. begin_discovery looks at it: a try_send from there would send and remove
            // the very message that this call still refers to.
            bool& flag;
            explicit sending(bool& f) noexcept : flag(f) { flag = true; }
            sending(const sending&) = delete;
            sending& operator=(const sending&) = delete;
            ~sending() { flag = false; }
        } inside(m_in_send);
        socket_start();
    }
    // The state is read after the start, so with a socket that is ready at once and no STUN server
    // the first message leaves in this same call. The count test holds messages back until the
    // public address is known or discovery has ended.
    if (m_state == running && m_probe_count >= discovery_calls) {
        datagram made = make_datagram(message);
        log_datagram(true, made);
        // A datagram that could not be written is not queued again. Over UDP, SIP repeats
        // unanswered requests itself, and a socket failure comes back through the flags
        // notification.
        socket_write(std::move(made));
        return true;
    }
    // Waiting for the socket or for discovery keeps the message; a failed start or an error drops it.
    return m_state != running && m_state != starting;
}

// Opens a socket for the current remote. It leaves the state at stopped if no socket or
// subscription could be had, and do_send then gives the message up. Otherwise the channel is
// starting, running, or has already gone on to the error handling.
void transport2::udp_channel2::socket_start()
{
    network::address local = adjust_desired_local_ip_address_if_necessary(m_desired_local_address);
    // No usable IP was asked for, so the address of the interface that leads to the remote is
    // taken; the desired port stays. A definite address is needed because Via and Contact will
    // show it.
    if (!local.has_ip()) {
        const network::address detected =
            m_transport.communicator().interface_detector()->get_local_address(m_endpoints.remote);
        local.ipv4 = detected.ipv4;
        local.ipv6 = detected.ipv6;
    }
    low_latency::datagram_options options;
    options.traffic_class = 11;
    options.protocol = datagram_protocol::udp;
    options.fail_on_io_error = true;
    low_latency::datagram_socket made(m_transport.communicator().sockets()->listen_datagram(local, options, string()));
    log_event("socket_start", made ? array_const_ref<char>("\nStarting socket.") : "\nFailed to start socket.",
              [&](socket_log& log) { log.attribute("Desired Local Address", address_text(local)); });
    if (!made)
        return;
    m_socket = std::move(made);
    // A new datagram socket can be written at once: the channel starts now and subscribes after the
    // current message, so that the first datagram leaves before the network thread takes the socket over.
    if (local.has_ip() && (m_socket->do_flags() &
                           (low_latency::socket_flags::write_would_block | low_latency::socket_flags::error)) == 0) {
        // The state is set first because the call below can move it on to running. The
        // subscription is merely posted, so it happens after the current message has been dealt
        // with.
        m_state = starting;
        m_subscribing.post(make_fun_message(QOR_LOCATION, callback<void()>(this, &udp_channel2::subscribe_socket)));
        socket_flags_changed_in_starting();
        return;
    }
    subscribe_socket();
    if (!m_registration) {
        m_socket.reset();
        return;
    }
    // handle_socket_error offers its remedies only in the starting state, so the state has to be
    // set before the error below is raised.
    m_state = starting;
    // No local address leads to the remote, which is the same as having no route. Presenting it as
    // such an error gives NAT64 and the alternative addresses their chance.
    if (!local.has_ip()) {
        error_stack errors;
        errors.entries.push_back(
            error_stack::entry{socket_error::make(socket_error::network_unreachable), QOR_LOCATION, string()});
        handle_socket_error(errors);
    }
}

void transport2::udp_channel2::subscribe_socket()
{
    m_registration = low_latency::simple_flags_changed::subscribe(
        m_socket, &start_datagram_flags, m_transport.shared_dispatcher(),
        low_latency::flags_changed_callback(this, &udp_channel2::socket_flags_changed));
}

// Follows the socket through its life. The argument is not used: the flags are read from the
// socket itself, which is why the NAT64 notification can call this with empty parameters.
void transport2::udp_channel2::socket_flags_changed(const low_latency::flags_changed_parameters&)
{
    log_event("socket_flags_changed", {}, [&](socket_log& log) {
        log.attribute("Desired Local Address", address_text(m_desired_local_address))
            .attribute("Desired Local Port", m_desired_local_port)
            .attribute("Enforce Local Port", yes_no(m_enforce_local_port))
            .attribute("Socket Flags", flags_text())
            .attribute("Socket Error", socket_error_text());
    });
    if (m_state == starting) {
        socket_flags_changed_in_starting();
    } else if (m_state == running) {
        // Sending comes before reading. Errors are looked at after both, so datagrams that arrived
        // before a failure are still handled.
        try_send();
        socket_read();
    }
    // A restart or a failure inside leaves nothing more to do with this notification.
    if ((m_state != starting && m_state != running) || !m_socket)
        return;
    if ((m_socket->do_flags() & low_latency::socket_flags::error) != 0) {
        error_stack errors;
        m_socket.append_errors(errors);
        handle_socket_error(errors);
        return;
    }
    m_socket->do_set_would_block(1);
}

// Completes the start once the socket can be written: checks its local address, waits for NAT64 if
// necessary and begins discovery. It may run several times for one start and does nothing until
// the conditions are met.
void transport2::udp_channel2::socket_flags_changed_in_starting()
{
    const uint32_t flags = m_socket->do_flags();
    if ((flags & (low_latency::socket_flags::write_would_block | low_latency::socket_flags::error)) != 0)
        return;
    const low_latency::endpoints ends = m_socket->do_endpoints();
    // Without a local endpoint the address stays unspecified and fails the check below.
    const network::address local = ends.local ? *ends.local : network::address();
    log_event("socket_flags_changed_in_starting", "\nSocket endpoints.", [&](socket_log& log) {
        log.attribute("Error Code",
                      low_latency::endpoints_result_name(ends.failed ? low_latency::result_code::general
                                                                     : low_latency::result_code::no_error))
            .attribute("Local Address", address_text(local))
            .attribute("Remote Address", address_text(ends.remote ? *ends.remote : network::address()));
    });
    // As with a stream: the socket is IPv6 although the remote is IPv4, and the server has an
    // untried IPv6 address. The old socket is closed before the new one is opened for that
    // address.
    if (select_ipv6_alternative_for(local)) {
        stop_socket();
        socket_start();
        return;
    }
    if (!local.has_ip() || local.port == 0) {
        log_event("socket_flags_changed_in_starting", "\nFailed to obtain valid local address.", [](socket_log&) {});
        m_state = error;
        error_stack errors;
        errors.entries.push_back(error_stack::entry{socket_error::make(socket_error::general), QOR_LOCATION,
                                                    string("Failed to obtain valid local address.")});
        post_error(errors);
        return;
    }
    // From an IPv6 socket, IPv4 targets are reached through synthesized addresses, so the prefix
    // must be known before anything is written. The state stays at starting, and the change of the
    // detector leads back here.
    if (!local.ipv6.is_zero() && !nat64_ready())
        return;
    // The order counts: the notification copies the local endpoint, and discovery sends nothing
    // unless the state is running.
    m_endpoints.local = local;
    m_state = running;
    notify_channel_addresses();
    log_event("socket_flags_changed_in_starting", "\nSocket ready.",
              [&](socket_log& log) { log.attribute("Local Address", address_text(local)); });
    begin_discovery();
}

void transport2::udp_channel2::socket_read()
{
    const int64_t start = time::performance_counter();
    // State and socket are tested again for each datagram because handling one can put the channel
    // into the error state, after which reading must stop.
    while (m_state == running && m_socket &&
           time::counter_to_milliseconds(time::performance_counter() - start) < read_burst_ms) {
        // Room for the largest datagram, so that none is cut; the payload keeps what this one used.
        if (m_read_buffer.empty())
            m_read_buffer.resize(largest_datagram);
        network::address source;
        const low_latency::io_result got = m_socket->do_read(m_read_buffer, &source);
        // Whatever length is reported, the payload is kept within the buffer; a negative one
        // counts as empty.
        const int32_t length = std::clamp(got.length, 0, m_read_buffer.size());
        if (m_traffic_observer && length > 0)
            m_traffic_observer(0, length);
        string& payload = m_current.payload;
        payload.assign(array_const_ref<char>(reinterpret_cast<const char*>(m_read_buffer.data()), length));
        // Running out of data is the normal end of the loop and is not logged. After another
        // failure the caller finds the error in the socket flags and reports it from there.
        if (got.code != low_latency::result_code::no_error || !source.has_ip()) {
            if (got.code != low_latency::result_code::would_block)
                log_event("socket_read", "\nSocket read failed.", [&](socket_log& log) {
                    log.attribute("Error Code", low_latency::read_result_name(got.code))
                        .attribute("Read Size", got.length)
                        .attribute("Remote Address", address_text(source));
                });
            return;
        }
        m_current.destination = source;
        m_outstanding_requests = 0;
        log_datagram(false, m_current);
        const array_const_ref<unsigned char> bytes = bytes_of(payload);
        stun::message answer;
        array<unsigned char> covered;
        // STUN answers and SIP share the socket, so each datagram is sorted by its content. Bytes
        // that look like STUN but do not parse are still offered to the SIP parser.
        if (stun::looks_like_message(bytes) && answer.parse(covered, bytes))
            receive_stun(answer);
        else
            receive_sip();
    }
}

void transport2::udp_channel2::receive_sip()
{
    const network::address& source = m_current.destination;
    // The port is left out of the comparison, since a server may send from another port than the
    // one it listens on.
    if (!m_transport.transport_parameters().accept_any_source && !comes_from(source, m_endpoints.remote, true)) {
        log_event("receive_sip", "\nIgnoring message from an unknown address.", [&](socket_log& log) {
            log.attribute("Expected Remote Address", address_text(m_endpoints.remote))
                .attribute("Actual Remote Address", address_text(source))
                .message(qor::hidden::printable_text(string(m_current.payload)));
        });
        return;
    }
    // A retransmission is not parsed again: the message of the earlier parse serves.
    if (!(source == m_last.destination) ||
        array_const_ref<char>(m_current.payload) != array_const_ref<char>(m_last.payload)) {
        // Remembered before parsing, so a repeated ill-formed datagram is recognised too and
        // dropped without another attempt.
        m_last.destination = source;
        m_last.payload = m_current.payload;
        // Each datagram stands on its own, so nothing of the previous one may remain in the
        // splitter.
        m_splitter.reset();
        m_parsed.clear();
        m_current_message.reset();
        array_const_ref<char> input(m_last.payload);
        m_splitter.feed(m_parsed, input);
        if (!m_parsed.empty())
            m_current_message = m_parsed.take();
        ++m_parses;
    }
    if (!m_current_message || !m_current_message->tree) {
        log_event("receive_sip", "\nIgnoring ill-formed message.", [](socket_log&) {});
        return;
    }
    optional<network::address> public_address;
    // Left empty until an address has been learnt, so that receive does not write an unspecified
    // one into the Via.
    if (!m_endpoints.public_address.unspecified())
        public_address = m_endpoints.public_address;
    // receive takes ownership and writes annotations into the tree, so it gets a copy. The kept
    // parse stays as it arrived and can serve the next retransmission.
    receive(public_address, m_endpoints.local, source, m_current_message->tree->clone());
}

// Writes one datagram and tells whether it left whole. It takes the datagram by value, so
// translating the address here does not touch the caller's endpoints.
bool transport2::udp_channel2::socket_write(datagram written)
{
    network::address& destination = written.destination;
    if (destination.ipv4 != 0 && !m_endpoints.local.ipv6.is_zero()) {
        const nat64_detector& detector = m_transport.communicator().nat64();
        destination.ipv6 = detector.synthesize(destination.ipv4);
        log_event("socket_write", "\nSynthesizing IPv6 embedded-IPv4 address.", [&](socket_log& log) {
            network::address ipv4_only;
            ipv4_only.ipv4 = destination.ipv4;
            network::address ipv6_only;
            ipv6_only.ipv6 = destination.ipv6;
            string rule;
            detector.translation_rule().append_text(rule);
            log.attribute("NAT64 Detector State", nat64_detector::state_name(detector.current_state()))
                .attribute("NAT64 Translation Rule", rule)
                .attribute("IPv4 Address", address_text(ipv4_only))
                .attribute("IPv6 Embedded-IPv4 Address", address_text(ipv6_only));
        });
        // The socket is IPv6, so the IPv4 part must go: the embedded form alone is the target now.
        destination.ipv4 = 0;
    }
    if (!destination.has_ip()) {
        // The system would deliver it to this host.
        log_event("socket_write", "\nNo IP address to write to.",
                  [&](socket_log& log) { log.attribute("Remote Address", address_text(destination)); });
        return false;
    }
    const array_const_ref<unsigned char> bytes = bytes_of(written.payload);
    const low_latency::io_result put = m_socket->do_write(bytes, &destination);
    if (m_traffic_observer && put.length > 0)
        m_traffic_observer(put.length, 0);
    // A datagram is sent as a unit; a count below its size is treated as a failure.
    if (put.code == low_latency::result_code::no_error && put.length >= bytes.size())
        return true;
    if (put.code != low_latency::result_code::would_block) {
        log_event("socket_write", "\nSocket write failed.", [&](socket_log& log) {
            log.attribute("Error Code", low_latency::write_result_name(put.code))
                .attribute("Message Size", bytes.size())
                .attribute("Written Size", put.length);
        });
        // The failure is not handled inside the send. The posted notification brings it to
        // socket_flags_changed, which reads the error flag and decides on a restart or a report.
        m_socket->do_post_flags_changed();
    }
    return false;
}

// Chooses the remedy for a failed socket: another local port, then NAT64, then the next address,
// then the report. The remedies apply only while starting; a socket that fails while running is
// reported at once.
void transport2::udp_channel2::handle_socket_error(const error_stack& errors)
{
    const array<error_stack::entry>& entries = errors.entries;
    if (m_state == starting && !m_enforce_local_port && m_desired_local_address.port != 0 &&
        holds_socket_error(entries, {socket_error::address_in_use, socket_error::address_not_available})) {
        // The socket goes first so that the port is free and old notifications are off; then the
        // same remote is tried with a port chosen by the system. Port 0 fails the condition above,
        // so this happens once per restored port.
        stop_socket();
        m_desired_local_address.port = 0;
        socket_start();
        return;
    }
    if (m_state == starting && m_transport.transport_parameters().ipv6_enabled &&
        holds_socket_error(entries, {socket_error::network_unreachable}) && m_endpoints.remote.ipv4 != 0 &&
        !has_ipv6_alternative()) {
        // No IPv4 route: the network may be IPv6 only, behind a NAT64 whose prefix the detector learns.
        if (nat64_ready()) {
            // stop_socket leaves the remote endpoint alone, so it can be rewritten here: the IPv4
            // address moves into a synthesized IPv6 one. If the detector is not ready, the return
            // below leaves the channel starting until it is.
            stop_socket();
            restore_desired_port();
            m_endpoints.remote.ipv6 = m_transport.communicator().nat64().synthesize(m_endpoints.remote.ipv4);
            m_endpoints.remote.ipv4 = 0;
            socket_start();
        }
        return;
    }
    if (m_state == starting &&
        holds_socket_error(entries, {socket_error::network_unreachable, socket_error::host_unreachable}) &&
        fail_current_and_select_alternative_address()) {
        stop_socket();
        restore_desired_port();
        m_endpoints.remote = m_destination->entries[0].address;
        socket_start();
        return;
    }
    // In the error state do_send gives messages up and reading stops, so the channel does nothing
    // more while the transport gets the report.
    m_state = error;
    // post_error empties the stack it is given, and this one belongs to the caller.
    error_stack reported(errors.entries);
    post_error(reported);
}

// Takes back everything tied to the current socket: waiting probes, the posted subscription, the
// DNS lookup, the registration and the addresses. Without this a late timer or answer would act on
// the next socket. The values of discovery stay until begin_discovery resets them.
void transport2::udp_channel2::stop_socket() noexcept
{
    m_probe_timer.cancel_all();
    m_subscribing.cancel_all();
    m_stun_lookup.reset();
    m_endpoints.local = network::address();
    m_endpoints.public_address = network::address();
    m_registration.release();
    m_socket.reset();
    m_state = stopped;
}

void transport2::udp_channel2::nat64_detector_state_changed()
{
    log_event("nat64_detector_state_changed", {}, [&](socket_log& log) {
        log.attribute("NAT64 Detector State",
                      nat64_detector::state_name(m_transport.communicator().nat64().current_state()));
    });
    // Runs the flags handling again, which serves both kinds of wait: an IPv6 socket that needs
    // the prefix goes on starting, and a socket with an unreachable network reaches its error
    // branch again, now with the detector ready.
    if (nat64_ready())
        socket_flags_changed(low_latency::flags_changed_parameters());
}

// ---------------------------------------------------------------------------------------------------------
// Public address discovery

void transport2::udp_channel2::reset_stun_state()
{
    const transport2::parameters& settings = m_transport.transport_parameters();
    // Taken from the settings anew, because a lookup, a server not found or a symmetric NAT
    // changes the member during discovery.
    m_stun_server = settings.stun_server;
    m_skip_changed_address_test = settings.skip_changed_address_test;
    m_changed_address = network::address();
    m_stun_lookup.reset();
    m_probe_count = 0;
    m_mapped_by = network::address();
    random::uniform::generator_ref random;
    // Only the part after the fixed cookie is random. All probes until the next reset share this
    // id, and receive_stun compares it, so answers to probes of an earlier start are ignored.
    random::uniform::generator::fill(
        array_ref<unsigned char>(m_binding_request.id.bytes + stun::transaction_id::cookie_size,
                                 stun::transaction_id::id_size),
        random.get());
}

// Finds out under which address the world sees this socket. The channel is running already, but
// do_send holds SIP messages back until m_probe_count reaches discovery_calls.
void transport2::udp_channel2::begin_discovery()
{
    reset_stun_state();
    if (m_stun_server.unspecified()) {
        m_probe_count = discovery_calls;
        // Inside do_send the caller sends the waiting message itself on return; at other times the
        // queue has to be started here.
        if (!m_in_send)
            try_send();
        return;
    }
    if (!m_stun_server.has_ip())
        start_stun_lookup(false);
    // With a lookup under way, its callback starts the probing. No lookup means that the server's
    // address is known or that the query could not be made.
    if (!m_stun_lookup)
        start_probing();
}

void transport2::udp_channel2::start_stun_lookup(bool ipv6)
{
    auto_ptr<dns::request> asked(new dns::request);
    asked->name = m_stun_server.host;
    communicator2& communicator = m_transport.communicator();
    if (ipv6)
        m_stun_lookup = communicator.dns_query_aaaa(std::move(asked),
                                                    dns::aaaa::callback(this, &udp_channel2::stun_server_aaaa_done));
    else
        m_stun_lookup =
            communicator.dns_query_a(std::move(asked), dns::a::callback(this, &udp_channel2::stun_server_a_done));
}

// Takes the first IPv4 address of the server, or else asks for IPv6. The finished lookup is
// cleared first, since the member tells below whether a second one has been started.
void transport2::udp_channel2::stun_server_a_done(auto_ptr<dns::request>, auto_ptr<array<dns::a::record>> records)
{
    m_stun_lookup.reset();
    if (records && !records->empty())
        m_stun_server.ipv4 = (*records)[0].address;
    else
        start_stun_lookup(true);
    if (!m_stun_lookup)
        start_probing();
}

void transport2::udp_channel2::stun_server_aaaa_done(auto_ptr<dns::request>, auto_ptr<array<dns::aaaa::record>> records)
{
    m_stun_lookup.reset();
    if (records && !records->empty())
        m_stun_server.ipv6 = (*records)[0].address;
    start_probing();
}

void transport2::udp_channel2::start_probing()
{
    if (!m_stun_server.has_ip()) {
        // Probing a name alone would write to no address; the channel goes on without the server.
        if (socket_log log = qor::incident::log_warning(QOR_LOCATION, m_origin); log.entry)
            log.message("qor::network::sip::layer::transport::udp_channel2::start_probing"
                        "\nSTUN server not found; going on without it.")
                .attribute("STUN Server Address", address_text(m_stun_server));
        // An unspecified server switches its probes off in send_keep_alive, and the full count
        // releases the messages held back.
        m_stun_server = network::address();
        m_probe_count = discovery_calls;
        try_send();
        return;
    }
    send_keep_alive();
    // The first call may have ended discovery already, for example because of a failed socket;
    // there is then nothing to schedule.
    if (m_probe_count >= discovery_calls)
        return;
    // With the call above, probes fall at 0, 200, 700, 1200 and 1700 milliseconds at most. Ending
    // discovery early cancels those still waiting.
    for (int32_t delay : probe_delays_ms)
        m_probe_timer.post_delayed(
            make_fun_message(QOR_LOCATION, callback<void()>(this, &udp_channel2::send_keep_alive)), delay);
}

// Serves as probe during discovery and as keep-alive afterwards: both are the same binding
// request, which also keeps the NAT mapping to the remote open.
void transport2::udp_channel2::send_keep_alive()
{
    if (m_state != running || m_stun_lookup)
        return;
    const network::address& remote = m_endpoints.remote;
    if (m_probe_count < discovery_calls) {
        ++m_probe_count;
        const bool failed = !m_socket || (m_socket->do_flags() & low_latency::socket_flags::error) != 0;
        // Discovery ends when the count is reached, when the socket has failed, or when the SIP
        // server itself has answered, whose view of the address is the one that matters. The call
        // that ends it sends no probe but lets the queue go, unless the socket failed.
        if (failed || m_probe_count == discovery_calls || same_endpoint(m_mapped_by, remote)) {
            m_probe_count = discovery_calls;
            m_probe_timer.cancel_all();
            if (!failed)
                try_send();
            return;
        }
    }
    // The STUN server is asked as long as one is set and the public address has not been learnt
    // from the SIP server itself.
    const bool probe_server =
        !m_stun_server.unspecified() && !(!unlearnt(m_endpoints.public_address) && same_endpoint(m_mapped_by, remote));
    array<unsigned char> encoded;
    m_binding_request.write_without_integrity(encoded, true);
    const string payload(array_const_ref<char>(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    socket_write(datagram{remote, payload});
    if (m_transport.transport_parameters().keep_alive_alternatives) {
        for (const destination_entry& entry : m_destination->entries) {
            if (!(entry.address == remote))
                socket_write(datagram{entry.address, payload});
        }
    }
    // Goes to the server until an address is learnt, then to its changed address while that test
    // is open. Once the test is passed the changed address is cleared, and the server is asked
    // again to notice a new mapping.
    if (probe_server)
        socket_write(datagram{
            unlearnt(m_endpoints.public_address) || m_changed_address.unspecified() ? m_stun_server : m_changed_address,
            payload});
}

// Tells whether a datagram came from the given address. On an IPv6 socket the answer of an IPv4
// host arrives from its synthesized address, so that form counts as well.
bool transport2::udp_channel2::comes_from(const network::address& source, const network::address& address,
                                          bool any_port) const
{
    if (!any_port && source.port != address.port)
        return false;
    if (source.same_ip(address))
        return true;
    return address.ipv4 != 0 && !m_endpoints.local.ipv6.is_zero() && !source.ipv6.is_zero() &&
           source.ipv6 == m_transport.communicator().nat64().synthesize(address.ipv4);
}

// Accepts an answer only from an address that probes are sent to, and returns that address as
// configured. Under NAT64 the raw source would differ from the stored IPv4 endpoints, and the
// comparisons in receive_stun would fail.
bool transport2::udp_channel2::probed(const network::address& source, network::address& endpoint) const
{
    const auto matches = [&](const network::address& candidate) {
        if (!comes_from(source, candidate, false))
            return false;
        endpoint = candidate;
        return true;
    };
    if (matches(m_endpoints.remote) || matches(m_stun_server) || matches(m_changed_address))
        return true;
    if (m_transport.transport_parameters().keep_alive_alternatives) {
        for (const destination_entry& entry : m_destination->entries) {
            if (matches(entry.address))
                return true;
        }
    }
    return false;
}

// Evaluates an answer to a probe: a first mapping or one from the SIP server is stored, one from
// the changed address settles the test for a symmetric NAT, and a later difference ends the
// channel.
void transport2::udp_channel2::receive_stun(const stun::message& answer)
{
    if (answer.kind != stun::message_class::success || answer.method != stun::message_method::binding ||
        !(answer.id == m_binding_request.id))
        return;
    network::address source;
    if (!probed(m_current.destination, source)) {
        log_event("receive_stun", "\nIgnoring answer from an address that was not probed.", [&](socket_log& log) {
            log.attribute("Actual Remote Address", address_text(m_current.destination));
        });
        return;
    }
    network::address mapped;
    if (!mapped_address(answer, mapped))
        return;
    const network::address& remote = m_endpoints.remote;
    network::address& public_address = m_endpoints.public_address;
    // Taken if nothing is known yet, or if the SIP server answers after the mapping came from
    // elsewhere: what the SIP server sees takes precedence over the view of a STUN server.
    if (unlearnt(public_address) || (same_endpoint(source, remote) && !same_endpoint(source, m_mapped_by))) {
        public_address = mapped;
        m_mapped_by = source;
        const stun::attribute_ref at = answer.find_attribute(stun::attribute_type::changed_address);
        network::address changed;
        // If the STUN server names a second address that differs from its own in IP or port, the
        // mapping is first tested against that one. The notification then waits for the result; in
        // all other cases the mapping is announced at once.
        if (same_endpoint(m_mapped_by, m_stun_server) && !m_skip_changed_address_test &&
            at.offset < answer.attributes.size() &&
            stun::address_attribute::read(answer.attributes, at.value_offset(), at.length, changed) &&
            changed.ipv4 != 0 && changed.port != 0 &&
            (changed.ipv4 != m_stun_server.ipv4 || changed.port != m_stun_server.port))
            m_changed_address = changed;
        else
            notify_channel_addresses();
        log_event("receive_stun", "\nGot mapped address.", [&](socket_log& log) {
            log.attribute("Mapped Address", address_text(public_address))
                .attribute("STUN Server Address", address_text(m_mapped_by));
        });
        return;
    }
    if (same_endpoint(m_mapped_by, m_stun_server) && same_endpoint(source, m_changed_address)) {
        // The same mapping towards two targets means that the NAT does not depend on the target,
        // so the address holds for the SIP server too. If the server reported port 40000 and the
        // changed address also sees 40000, it is announced; 40001 means a symmetric NAT.
        if (same_endpoint(mapped, public_address)) {
            m_changed_address = network::address();
            notify_channel_addresses();
            return;
        }
        log_event("receive_stun", "\nSymmetric NAT detected.", [&](socket_log& log) {
            log.attribute("STUN Server Address", address_text(m_stun_server))
                .attribute("Mapped Address", address_text(public_address))
                .attribute("STUN Server Changed Address", address_text(m_changed_address))
                .attribute("New Mapped Address", address_text(mapped));
        });
        // Behind a symmetric NAT the mapping seen by the STUN server is not the one the SIP server
        // sees, so server and address are both dropped. The public address counts as unlearnt
        // again, and an answer from the SIP server can still supply it.
        m_stun_server = network::address();
        m_changed_address = network::address();
        public_address = network::address();
        return;
    }
    // What is left is a repeated answer. It matters only if it comes from the endpoint that gave
    // the mapping and reports a different one.
    if (!same_endpoint(source, m_mapped_by) || same_endpoint(mapped, public_address))
        return;
    log_event("receive_stun", "\nDetected change in mapped address.", [&](socket_log& log) {
        log.attribute("Old Mapped Address", address_text(public_address))
            .attribute("New Mapped Address", address_text(mapped))
            .attribute("STUN Server Address", address_text(m_mapped_by));
    });
    // The address announced so far no longer leads here, so contacts that use it cannot be
    // reached. The channel reports itself as disconnected instead of carrying on with a new
    // address, and the error state ends the read loop.
    m_state = error;
    error_stack errors;
    errors.entries.push_back(error_stack::entry{error_code(error::transport_disconnected, error::get_domain()),
                                                QOR_LOCATION, string("Detected change in mapped address.")});
    post_error(errors);
}
} // namespace qor::network::sip::layer
