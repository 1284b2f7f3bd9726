/*
 * Sends SIP messages, held as XML trees, over channels to their destinations, opening a channel
 * when no present one fits. A message first seeks a channel by its host, port and transport texts;
 * failing that, its host is read as a literal address or becomes a lookup that goes through SRV,
 * then A and AAAA queries. A waiting lookup sits in the array of its step and carries its queued
 * messages and refresh tickets along until dns_finished chooses the channel and sends the queue.
 * DNS callbacks find their lookup by the context of the request, so an answer to a dropped lookup
 * has no effect. Failed destinations are reported through messages posted to the dispatcher, and
 * the public calls belong on the owner's loop thread.
 */
#include "sip/qor_net_sip_layer_transport.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_posted_handle.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_message_names.h"
#include "sip/qor_net_sip_layer_transport_channel.h"
#include "text/qor_net_address_text.h"

#include <algorithm>

namespace qor::network::sip::layer
{
namespace
{
// Keep-alive intervals are counted in ticks of this length, so an interval is in effect rounded up
// to a multiple of three seconds.
constexpr int32_t ticker_period_ms = 3000;
// The largest interval whose tick count (interval + 2999) / 3000 stays within 32 signed bits.
constexpr uint32_t keep_alive_limit_ms = 2147483648u - uint32_t(ticker_period_ms);

// One day. It stands in for the lifetime of an SRV record that gives none, and is also the longest
// time a channel goes before its addresses are due for a refresh.
constexpr int32_t default_ttl_seconds = 86400;

// The whole seconds a record has left, or -1 when its answer gave no lifetime.
int64_t remaining_seconds(const dns::record_times& record) noexcept
{
    // A negative lifetime means that the answer gave none; -1 keeps that apart from 0, which is a
    // record that has run out.
    if (record.time_to_live < 0)
        return -1;
    // Lifetime and elapsed time are both in milliseconds: 90500 with 30000 elapsed leaves 60500,
    // which gives 60 seconds. The maximum keeps an expired record at 0, so that it is not taken
    // for one without a lifetime.
    return std::max<int64_t>(0, record.time_to_live - record.received.elapsed_ms()) / 1000;
}

// An address found through an SRV record lasts no longer than either record: 3600 seconds for the
// SRV record and 300 for the address give 300. A record without a lifetime leaves the current
// value as it is.
int32_t shorter_ttl(int32_t current, const dns::record_times& record) noexcept
{
    const int64_t left = remaining_seconds(record);
    return left < 0 ? current : int32_t(std::min<int64_t>(current, left));
}

bool unresolved(const transport2::destination_entry& entry) noexcept
{
    // Zero in both families marks a host name still to be resolved. The lookup steps go on as long
    // as an entry of this kind is left.
    return entry.address.ipv4 == 0 && entry.address.ipv6.is_zero();
}

// The last unresolved entry, or -1.
int32_t last_unresolved(const array<transport2::destination_entry>& entries) noexcept
{
    for (int32_t i = entries.size(); i-- > 0;) {
        if (unresolved(entries[i]))
            return i;
    }
    return -1;
}

// Folds in place, character by character, so the length stays the same. Entry hosts pass through
// here before they serve as query names and are compared with the names asked.
void lower_case(string& text) noexcept
{
    char* c = text.data();
    for (int32_t i = 0; i < text.size(); ++i)
        c[i] = qor::hidden::fold_case(c[i]);
}

array_const_ref<char> without_brackets(array_const_ref<char> text) noexcept
{
    // The result is a view into the caller's text, which has to outlive it. The size test comes
    // first, so that an empty text is not indexed.
    if (text.size() >= 2 && text[0] == '[' && text[text.size() - 1] == ']')
        return text.slice(1, text.size() - 2);
    return text;
}

// The lookup whose address the request carries, taken out of the array; none when it is not there.
auto_ptr<transport2::lookup> take_lookup(array<auto_ptr<transport2::lookup>>& lookups, uint64_t context) noexcept
{
    for (int32_t i = 0; i < lookups.size(); ++i) {
        // The context is compared as a number and not dereferenced, so an answer that arrives
        // after its lookup was destroyed is harmless here.
        if (uint64_t(reinterpret_cast<uintptr_t>(lookups[i].get())) == context) {
            // The lookup is moved out before the erase, which then removes an empty slot instead
            // of destroying the lookup.
            auto_ptr<transport2::lookup> taken = std::move(lookups[i]);
            lookups.erase(i);
            return taken;
        }
    }
    return {};
}

// The first lookup resolving the name, taken out of the array; none when there is none.
auto_ptr<transport2::lookup> take_named(array<auto_ptr<transport2::lookup>>& lookups, array_const_ref<char> name)
{
    // The answer handlers call this repeatedly after serving the lookup that asked, to collect
    // those that joined its query by name.
    for (int32_t i = 0; i < lookups.size(); ++i) {
        if (array_const_ref<char>(lookups[i]->name) == name) {
            auto_ptr<transport2::lookup> taken = std::move(lookups[i]);
            lookups.erase(i);
            return taken;
        }
    }
    return {};
}

// Names the lookup after the entry and appends it to the step's array; `joined` when a lookup there
// resolves that name already, whose answer this one then waits for.
transport2::lookup& enter_step(array<auto_ptr<transport2::lookup>>& step, auto_ptr<transport2::lookup> resolving,
                               int32_t entry, bool& joined)
{
    resolving->name = resolving->destination->entries[entry].address.host;
    // The test has to come before the append, or the new lookup would find its own name and count
    // as joined, and no query would be started for it.
    joined = std::any_of(step.begin(), step.end(), [&](const auto_ptr<transport2::lookup>& present) {
        return array_const_ref<char>(present->name) == array_const_ref<char>(resolving->name);
    });
    // The reference is to the lookup itself and not to its slot, so it stays valid when the array
    // grows.
    return *step.emplace_back(std::move(resolving));
}

// Lines of the answer's addresses; "-" without an answer.
template <typename Record, typename Append>
string address_lines(const array<Record>* answer, Append&& append)
{
    if (!answer)
        return string("-");
    // An answer with no records gives an empty text, which tells it apart from a missing answer in
    // the log.
    string out;
    for (const Record& record : *answer) {
        if (!out.empty())
            out.push_back('\n');
        append(out, record);
    }
    return out;
}

bool equal_settings(const shared_ptr<network::tls_settings>& a, const shared_ptr<network::tls_settings>& b)
{
    // Two absent settings are equal, while an absent and a present one differ. Two present ones
    // are compared by content below, so separate objects with the same settings count as equal.
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}
} // namespace

transport_records::identical_destination
transport_records::identical_destination::from_entry(const network::address& entry)
{
    // The host_name of the result stays empty, because an address alone does not tell under which
    // name it was asked for.
    identical_destination made;
    made.host = entry.numeric_host_text(entry.host);
    // Ports are compared as text in concerns, so the number 5060 has to become the text "5060".
    format_append(made.port, "%{}", entry.port);
    return made;
}

bool operator==(const abstract_transport::parameters& a, const abstract_transport::parameters& b) noexcept
{
    return a.option_flag == b.option_flag && array_const_ref<char>(a.user_agent) == array_const_ref<char>(b.user_agent);
}

bool operator==(const transport2::parameters& a, const transport2::parameters& b) noexcept
{
    // The casts select the comparison of the base class. Without them the expression would choose
    // this same operator again and recurse without end.
    return static_cast<const abstract_transport::parameters&>(a) ==
               static_cast<const abstract_transport::parameters&>(b) &&
           a.local_address == b.local_address && equal_settings(a.tls_settings, b.tls_settings) &&
           a.strip_second_text == b.strip_second_text && a.accept_any_source == b.accept_any_source &&
           a.keep_alive_alternatives == b.keep_alive_alternatives && a.ipv6_enabled == b.ipv6_enabled &&
           a.stun_server == b.stun_server && a.skip_changed_address_test == b.skip_changed_address_test;
}

bool abstract_transport::destinations_record::concerns(array_const_ref<char> host, array_const_ref<char> port,
                                                       array_const_ref<char> transport_name) const noexcept
{
    // The transport has to match exactly, so a channel for "tls" does not serve "tls+sip:",
    // although both use TLS.
    if (transport_name != array_const_ref<char>(transport))
        return false;
    for (const identical_destination& destination : identical_destinations) {
        // The wanted host may be either the name or the host of a destination, but the port is
        // compared as text: a message without a port does not match a destination recorded with
        // "5060", even where that is the default.
        if ((host == array_const_ref<char>(destination.host_name) || host == array_const_ref<char>(destination.host)) &&
            port == array_const_ref<char>(destination.port))
            return true;
    }
    return false;
}

// Returns false and changes nothing for a duplicate, so a destination that many waiting messages
// share is listed once in the report.
bool abstract_transport::error_info::add_identical_destination(const identical_destination& destination)
{
    for (const identical_destination& present : identical_destinations) {
        if (present == destination)
            return false;
    }
    identical_destinations.push_back(destination);
    return true;
}

string abstract_transport::destinations_record::describe_destinations() const
{
    // Gives texts of the form "name/host:port; host", leaving out the name or the port where it is
    // empty.
    string out;
    for (const identical_destination& destination : identical_destinations) {
        if (!out.empty())
            out.append("; ");
        if (!destination.host_name.empty())
            out.append(destination.host_name).append("/");
        out.append(destination.host);
        if (!destination.port.empty())
            out.append(":").append(destination.port);
    }
    return out;
}

void transport2::error_msg::message_with_info::run()
{
    // The info is moved out to the observer, so one message can deliver it once. With an empty
    // observer the report is dropped along with the message.
    if (m_observer)
        m_observer(std::move(info));
}

// The info and the message that will carry it are both made here, in advance. post_error_info
// moves them out, so a destination can be reported once.
transport2::destination::destination(array_const_ref<char> transport,
                                     callback<void(auto_ptr<abstract_transport::error_info>)> observer)
    : error_info(new abstract_transport::error_info),
      error_message(new error_msg::message_with_info(std::move(observer)))
{
    error_info->transport.assign(transport);
}

void transport2::request_counters::count(array_const_ref<char> method, int64_t now_ms)
{
    // The ten buckets form a ring indexed by the minute: at 754321 ms the minute is 12 and the
    // slot is 2. The time must not be negative, since the remainder is used as an index.
    const int64_t minute = now_ms / 60000;
    bucket& b = m_buckets[minute % 10];
    if (b.minute != minute) {
        // The slot held a minute ten or more minutes ago.
        b.minute = minute;
        b.methods.clear();
        b.counts.clear();
    }
    // The two arrays run in parallel: counts[i] belongs to methods[i], so they have to be cleared
    // and extended together.
    for (int32_t i = 0; i < b.methods.size(); ++i) {
        if (array_const_ref<char>(b.methods[i]) == method) {
            ++b.counts[i];
            return;
        }
    }
    b.methods.push_back(stable_string::intern(method));
    b.counts.push_back(1);
}

int32_t transport2::request_counters::total(array_const_ref<char> method, int64_t now_ms) const noexcept
{
    const int64_t minute = now_ms / 60000;
    int32_t sum = 0;
    for (const bucket& b : m_buckets) {
        // The window is the current minute and the nine before it: at minute 25, a bucket of
        // minute 16 counts and one of minute 15 does not. Outdated buckets are just skipped, as
        // clearing them is left to count; this keeps the call const.
        if (b.minute < 0 || b.minute > minute || minute - b.minute >= 10)
            continue;
        for (int32_t i = 0; i < b.methods.size(); ++i) {
            if (array_const_ref<char>(b.methods[i]) == method)
                sum += b.counts[i];
        }
    }
    return sum;
}

bool transport2::remote_record::add_host_name(array_const_ref<char> name)
{
    if (name.empty())
        return false;
    // The names are kept sorted without regard to case, which this binary search relies on. A name
    // that differs from a present one only in case is therefore a duplicate and is not added.
    const string* place = std::lower_bound(host_names.begin(), host_names.end(), name,
                                           [](const string& present, array_const_ref<char> wanted) {
                                               return array_const_ref<char>::compare_nocase(present, wanted) < 0;
                                           });
    if (place != host_names.end() && array_const_ref<char>::compare_nocase(*place, name) == 0)
        return false;
    host_names.insert(int32_t(place - host_names.begin()), string(name));
    return true;
}

transport2::remote_record& transport2::remote_table::ipv4_record(uint32_t ipv4)
{
    return m_ipv4[ipv4];
}

transport2::remote_record& transport2::remote_table::ipv6_record(const ipv6_address& ipv6)
{
    return m_ipv6[ipv6];
}

transport2::remote_record& transport2::remote_table::record_of(const network::address& address)
{
    // An IPv6 address takes precedence when both are set. An address with neither goes to the IPv4
    // record of zero.
    return address.ipv6.is_zero() ? ipv4_record(address.ipv4) : ipv6_record(address.ipv6);
}

transport2::transport2(communicator2& communicator, remote_table& remotes, const parameters& settings,
                       array_const_ref<char> owner_origin)
    : abstract_transport(settings),
      m_client(communicator),
      m_remote_table(remotes),
      m_transport_parameters(settings),
      m_ticker(ticker::instance()),
      m_sender(communicator.dispatcher())
{
    origin.assign(owner_origin);
    append_name_and_address(origin, "SipTransport", this);
    // This sets the notification for the first time; after that communication_desired_changed sets
    // it again whenever it runs.
    arm_desire_notification();
}

transport2::~transport2()
{
    // Reports already posted are withdrawn before anything is torn down, so that none of them runs
    // after the transport is gone.
    m_sender.cancel_all();
    m_traffic_observer = traffic_callback();
    // The entry goes before the ticker that created it is released, and before the channels, which
    // tick_channels walks through.
    m_ticker_entry.reset();
    ticker::release_instance(m_ticker);
    while (!m_channels.empty())
        m_channels.pop_back(1);
    for (array<auto_ptr<lookup>>* lookups : {&m_aaaa_lookups, &m_a_lookups, &m_srv_lookups}) {
        while (!lookups->empty())
            lookups->pop_back(1);
    }
}

int64_t transport2::process_clock_ms() noexcept
{
    // The time counts from the start of the process, so a change of the wall clock does not
    // disturb the ages computed from it.
    return time::counter_to_milliseconds(time::performance_counter() - time::process_start_counter());
}

bool transport2::is_tls_transport(array_const_ref<char> transport) noexcept
{
    // The two TLS texts share the default port and the kind of channel, but differ in their SRV
    // names and in the URI parameter.
    return transport == array_const_ref<char>("tls") || transport == array_const_ref<char>("tls+sip:");
}

array_const_ref<char> transport2::via_transport_token(array_const_ref<char> transport) noexcept
{
    if (transport == array_const_ref<char>("tcp"))
        return "TCP";
    if (is_tls_transport(transport))
        return "TLS";
    // This is the fallback as well: a text that is neither tcp nor TLS is announced as UDP.
    return "UDP";
}

array_const_ref<char> transport2::uri_transport_parameter(array_const_ref<char> transport) noexcept
{
    // "tls" goes with sips, where the scheme already demands TLS and the parameter names the
    // transport beneath it, hence "tcp". "tls+sip:" goes with the plain sip scheme, so there the
    // parameter itself has to say "tls".
    if (transport == array_const_ref<char>("tcp") || transport == array_const_ref<char>("tls"))
        return "tcp";
    if (transport == array_const_ref<char>("tls+sip:"))
        return "tls";
    return "udp";
}

void transport2::arm_desire_notification()
{
    m_client.desire_changed.set(
        make_fun_message(QOR_LOCATION, callback<void()>(this, &transport2::communication_desired_changed)));
}

void transport2::communication_desired_changed()
{
    const bool desired = communicator().communication_desired();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry)
        log.message("qor::network::sip::layer::transport::communication_desired_changed")
            .attribute("Is Communication Desired",
                       desired ? array_const_ref<char>("Yes") : array_const_ref<char>("No"));
    // The notification has to be set again on both paths, so this stands ahead of the early return
    // below.
    arm_desire_notification();
    if (desired) {
        set_keep_alive(m_keep_alive_interval != 0, uint32_t(m_keep_alive_interval));
        return;
    }
    // What was learned about NAT64 holds for one network, so it is forgotten together with the
    // channels when communication stops.
    communicator().nat64().reset();
    drop_channels();
    set_keep_alive(false, 0);
}

void transport2::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

void transport2::do_network_parameters_changed()
{
    check_thread("qor::network::sip::layer::transport2::do_network_parameters_changed");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry)
        log.message("qor::network::sip::layer::transport::do_network_parameters_changed");
    // The next network may have another NAT64 prefix or none. Later messages find no channel after
    // this and open new ones.
    communicator().nat64().reset();
    drop_channels();
}

void transport2::drop_channels() noexcept
{
    // The lookups go with the messages queued in them, and nothing is reported for those here. A
    // DNS answer that still arrives finds no lookup and is ignored.
    for (array<auto_ptr<lookup>>* lookups : {&m_srv_lookups, &m_a_lookups, &m_aaaa_lookups}) {
        while (!lookups->empty())
            lookups->pop_back(1);
    }
    while (!m_channels.empty())
        m_channels.pop_back(1);
}

void transport2::set_keep_alive(bool enabled, uint32_t interval_ms)
{
    check_thread("qor::network::sip::layer::transport2::set_keep_alive");
    // Zero stands for off, so keep-alive enabled with an interval of 0 is off too. The limit keeps
    // the rounding below within 32 signed bits.
    const int32_t wanted = enabled ? int32_t(std::min(interval_ms, keep_alive_limit_ms)) : 0;
    // An unchanged interval leaves the running ticker entry alone, so repeated calls do not
    // restart its period.
    if (wanted == m_keep_alive_interval)
        return;
    m_keep_alive_interval = wanted;
    m_ticker_entry.reset();
    if (wanted == 0)
        return;
    // Rounds up to whole ticks: 25000 ms gives 27999 / 3000 = 9 ticks, which is 27 seconds.
    m_keep_alive_ticks = std::max((wanted + (ticker_period_ms - 1)) / ticker_period_ms, 1);
    m_ticker_entry = ticker::find(m_ticker)->create_entry(
        QOR_LOCATION, callback<void(int32_t)>(this, &transport2::tick_channels), ticker_period_ms);
}

void transport2::tick_channels(int32_t elapsed)
{
    // Going down from the end keeps the remaining indexes valid if the channel being ticked leaves
    // the array during the call.
    for (int32_t i = m_channels.size(); i-- > 0;)
        m_channels[i]->on_tick(elapsed, m_keep_alive_ticks);
}

void transport2::set_traffic_observer(traffic_callback callback)
{
    check_thread("qor::network::sip::layer::transport2::set_traffic_observer");
    // The observer is kept as well as handed to the present channels, because channels made later
    // take it from here.
    m_traffic_observer = std::move(callback);
    for (int32_t i = m_channels.size(); i-- > 0;)
        m_channels[i]->set_traffic_observer(m_traffic_observer);
}

string transport2::advertised_host(array_const_ref<char> local_host) const
{
    if (public_host.empty())
        return string(local_host);
    const network::address advertised = network::address::parse(public_host);
    const network::address local = network::address::parse(local_host);
    // The public host replaces the local one only if both are addresses of the same family, so an
    // IPv6 channel does not advertise an IPv4 address. When either text parses to no address, the
    // local host is used.
    const bool both_ipv4 = advertised.ipv4 != 0 && local.ipv4 != 0;
    const bool both_ipv6 = !advertised.ipv6.is_zero() && !local.ipv6.is_zero();
    return string(both_ipv4 || both_ipv6 ? array_const_ref<char>(public_host) : local_host);
}

void transport2::post_error_info(destination& failed)
{
    // Both pointers are moved out of the destination, so it must not be reported a second time:
    // error_message would be null on the next line.
    auto_ptr<error_msg::message_with_info> report = std::move(failed.error_message);
    report->info = std::move(failed.error_info);
    m_sender.post(std::move(report));
}

transport2::channel& transport2::add_channel(auto_ptr<channel> made)
{
    made->set_traffic_observer(m_traffic_observer);
    // The array holds pointers, so the returned reference stays valid when channels are added or
    // others are removed.
    return *m_channels.emplace_back(std::move(made));
}

void transport2::channel_failed(channel* failed)
{
    int32_t index = 0;
    while (index < m_channels.size() && m_channels[index].get() != failed)
        ++index;
    // A channel that has already left the array is ignored, so a second report of the same failure
    // does nothing.
    if (index == m_channels.size())
        return;
    // The channel leaves the array first, then gives up its destination and is destroyed. A
    // channel that calls this about itself no longer exists on return and must not touch its
    // members afterwards.
    auto_ptr<channel> removed = std::move(m_channels[index]);
    m_channels.erase(index);
    auto_ptr<destination> reported = removed->take_destination();
    removed.reset();
    // The error of a dead channel is looked for in the whole stack, since other errors may have
    // been added around it.
    const bool dead = std::any_of(reported->error_info->errors.begin(), reported->error_info->errors.end(),
                                  [](const error_stack::entry& e) {
                                      return e.error == error_code(error::transport_dead_channel, error::get_domain());
                                  });
    // The failure is recorded against the first address of the destination, so the entries must
    // not be empty here. Other errors, such as a plain disconnect, leave the record untouched.
    if (dead)
        m_remote_table.record_failure(reported->entries[0].address, process_clock_ms());
    post_error_info(*reported);
}
// ---------------------------------------------------------------------------------------------------------
// The send path

template <typename... Values>
void transport2::note(array_const_ref<char> operation, array_const_ref<char> pattern, const Values&... values) const
{
    // The text is formatted only when debug logging is on. The arguments are still evaluated by
    // the caller, so costly ones are paid for in either case.
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry) {
        log.scratch.assign(operation);
        format_append(log.scratch, pattern, values...);
        log.message(log.scratch);
    }
}

// The size of the array stands for "none", and callers compare with it before they index. The
// index holds only until the array changes.
int32_t transport2::find_channel(const identical_destination& target, array_const_ref<char> transport) const noexcept
{
    for (int32_t i = 0; i < m_channels.size(); ++i) {
        if (m_channels[i]->current_destination().error_info->concerns(target.host, target.port, transport))
            return i;
    }
    return m_channels.size();
}

auto_ptr<transport2::destination> transport2::make_destination(const identical_destination& target,
                                                               const network::address& address,
                                                               array_const_ref<char> transport) const
{
    auto_ptr<destination> made(new destination(transport, on_error));
    destination_entry& entry = made->entries.emplace_back();
    entry.address = address;
    // The host of the entry is folded because it becomes a query name. The target added below
    // keeps the message's own spelling, since later messages are matched against that text.
    lower_case(entry.address.host);
    made->error_info->identical_destinations.push_back(target);
    return made;
}

string transport2::srv_query_name(array_const_ref<char> host, array_const_ref<char> transport, const xml::tree& message)
{
    // A name given in the message wins over the derived one; the layer above sets this attribute
    // from the chosen NAPTR target.
    const array_const_ref<char> given = message.attributes.get(message::names::get().dns_srv_name).value;
    if (!given.empty())
        return string(given);
    string name;
    // For the host example.com, "tls" gives _sips._tcp.example.com, "tls+sip:" gives
    // _sip._tls.example.com and "udp" gives _sip._udp.example.com.
    if (transport == array_const_ref<char>("tls"))
        name.assign("_sips._tcp");
    else
        name.assign("_sip._").append(transport == array_const_ref<char>("tls+sip:") ? array_const_ref<char>("tls")
                                                                                    : transport);
    return name.append(".").append(host);
}

auto_ptr<transport2::channel> transport2::create_channel(auto_ptr<destination> served)
{
    note("qor::network::sip::layer::transport::create_channel", "\nInitiating a new channel.");
    const array_const_ref<char> transport = served->error_info->transport;
    const bool udp = transport == array_const_ref<char>("udp");
    // Any transport other than "udp" gets a stream channel, so a text that is neither tcp nor TLS
    // ends up in one with kind 0.
    const int32_t kind = transport == array_const_ref<char>("tcp") ? 2 : is_tls_transport(transport) ? 3 : 0;
    auto_ptr<channel> made;
    if (udp)
        made.reset(new udp_channel2(*this, std::move(served), m_transport_parameters.local_address, false));
    else
        made.reset(new stream_channel1(*this, std::move(served), kind, m_transport_parameters.local_address, false));
    made->set_traffic_observer(m_traffic_observer);
    return made;
}

void transport2::queue_message(lookup& waiting, auto_ptr<xml::tree> message)
{
    // A message equal to one already waiting is dropped. Otherwise a request retransmitted during
    // a slow lookup would go out several times at once when the answer arrives.
    for (const auto_ptr<xml::tree>& queued : waiting.messages) {
        if (*queued == *message)
            return;
    }
    // New messages go to the front, and send_queued walks from the back, so the oldest is sent
    // first. The two have to change together.
    waiting.messages.insert(0, std::move(message));
}

void transport2::log_destination(const identical_destination& target, array_const_ref<char> transport,
                                 array_const_ref<char> line) const
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry) {
        log.scratch.assign("qor::network::sip::layer::transport::do_send");
        log.scratch.append(line);
        log.message(log.scratch);
        // The line also decides whether a reason is logged, so its text must stay identical to the
        // one do_send passes.
        if (line == array_const_ref<char>("\nNot sending SIP message."))
            log.attribute("Reason", "Network communication is not desired right now.");
        log.attribute("Host Name", target.host_name)
            .attribute("Host", target.host)
            .attribute("Port", target.port)
            .attribute("Transport", transport);
    }
}

void transport2::do_send(auto_ptr<xml::tree> message)
{
    check_thread("qor::network::sip::layer::transport2::do_send");
    const message::names::table& n = message::names::get();
    xml::tree& root = *message;
    identical_destination target;
    // The texts are copied because the message is moved away further down, and translate_literal
    // may change both the target's host and the message's.
    target.host_name.assign(root.attributes.get(n.host_name).value);
    target.host.assign(root.attributes[n.host].value);
    target.port.assign(root.attributes[n.port].value);
    const string transport(root.attributes[n.transport].value);

    // The message is dropped here with nothing but a log entry; no error is posted for it.
    if (!communicator().communication_desired()) {
        log_destination(target, transport, "\nNot sending SIP message.");
        return;
    }
    log_destination(target, transport, {});
    int32_t index = find_channel(target, transport);
    // Translation is tried only after the host as written found no channel. It may rewrite the
    // host in the target and the message, and the steps below then work with the new text.
    if (index == m_channels.size())
        index = translate_literal(root, target, transport);

    const bool found = index < m_channels.size();
    // The test of found has to come first, as index is one past the end when there is no channel.
    const bool refresh = found && refresh_due(root, *m_channels[index]);
    if (found && !refresh) {
        m_channels[index]->send(std::move(message));
        return;
    }

    bool explicit_port = false;
    const network::address address = server_address(target, transport, explicit_port);
    // No address means that the host is a name. With a refresh due, the lookup runs beside the
    // message, which still goes out on the old channel below; otherwise the message is moved into
    // the lookup and there is nothing left to send.
    if (address.ipv4 == 0 && address.ipv6.is_zero()) {
        pick_or_join_lookup(message, target, address, transport, explicit_port, refresh ? index : -1);
        if (!refresh)
            return;
    } else if (!refresh) {
        // A literal address needs no DNS. If a refresh was due on a channel to a literal, there is
        // nothing to ask, and the channel found is used as it is.
        index = channel_for(target, address, transport);
    }
    // A refresh found no answer at once, so the channel is still where it was.
    m_channels[index]->send(std::move(message));
}

int32_t transport2::translate_literal(xml::tree& root, identical_destination& target, array_const_ref<char> transport)
{
    int32_t index = m_channels.size();
    const array_const_ref<char> literal = without_brackets(target.host);
    uint32_t ipv4 = 0;
    bool reversed = false;
    bool numeric = ipv4_address::parse(literal, ipv4);
    if (!numeric) {
        ipv6_address ipv6;
        // An IPv6 literal is of interest only if it carries an IPv4 address under the well-known
        // NAT64 prefix. It is then treated as that IPv4 address, and reversed remembers where it
        // came from.
        numeric = reversed = ipv6_address::parse(literal, ipv6) && ipv6_address::get_well_known_nat64_ipv4(ipv6, ipv4);
    }
    if (!numeric)
        return index;
    const nat64_detector& nat64 = communicator().nat64();
    // With a detected prefix the synthesized IPv6 form is tried first, because a channel may
    // already be open under that address.
    if (nat64.current_state() == nat64_detector::ready) {
        target.host.assign(ipv6_to_text(nat64.synthesize(ipv4).groups).view());
        log_destination(target, transport, "\nTrying IPv4 to IPv6 translation.");
        index = find_channel(target, transport);
    }
    // No channel has the translated form, so the target goes back to IPv4. Only a reversed literal
    // is searched for again: one written as IPv4 was already looked up by do_send.
    if (index == m_channels.size()) {
        target.host.assign(ipv4_to_text(ipv4).view());
        if (reversed) {
            log_destination(target, transport, "\nReversed IPv4 to IPv6 translation.");
            index = find_channel(target, transport);
        }
    }
    // The message gets the host that was settled on, so that it agrees with the target even when
    // no channel was found.
    root.attributes[message::names::get().host] = target.host;
    return index;
}

// Only a REGISTER sets off a refresh, and refresh_pending keeps a channel from starting a second
// one while its answer is awaited. The lifetime is the one dns_finished last took from the DNS
// records.
bool transport2::refresh_due(const xml::tree& root, const channel& found) noexcept
{
    const message::names::table& n = message::names::get();
    return array_const_ref<char>(root.name) == array_const_ref<char>(n.request) &&
           array_const_ref<char>(root.attributes.get(n.method).value) == array_const_ref<char>("REGISTER") &&
           !found.refresh_pending && found.address_age.elapsed_ms() > found.address_lifetime_ms;
}

network::address transport2::server_address(const identical_destination& target, array_const_ref<char> transport,
                                            bool& explicit_port)
{
    uint16_t port = 0;
    // An empty or unreadable port counts as not given. The caller then asks for SRV records,
    // whereas an explicit port leads straight to the A query.
    explicit_port = !target.port.empty() && parse_port(target.port, port);
    // The default is 5061 for both TLS texts and 5060 for the rest. It also serves as the port of
    // the fallback entry when no SRV record is found.
    if (!explicit_port)
        port = is_tls_transport(transport) ? 5061 : 5060;
    network::address address = network::address::parse(target.host, port);
    ipv6_address bare;
    if (address.ipv4 == 0 && address.ipv6.is_zero() && ipv6_address::parse(target.host, bare)) {
        // The translated form carries no brackets.
        address = network::address();
        address.ipv6 = bare;
        address.port = port;
    }
    // The message's host name fills in when parsing left no host. It is what the queries would ask
    // for and what the entry is known by.
    if (address.host.empty())
        address.host = target.host_name;
    lower_case(address.host);
    return address;
}

void transport2::pick_or_join_lookup(auto_ptr<xml::tree>& message, const identical_destination& target,
                                     const network::address& address, array_const_ref<char> transport,
                                     bool explicit_port, int32_t refreshed)
{
    // A refresh passes the index of its channel, and a waiting message passes -1. In a refresh the
    // message is not moved, because do_send still has to send it.
    const bool refresh = refreshed >= 0;
    note("qor::network::sip::layer::transport::do_send",
         refresh ? "\nGoing to check for changes in DNS records." : "\nNo matching channel found.");
    // Zero means that there is no refresh, which is how start_srv and start_a read it. The counter
    // is raised before use, so that the ticket is not zero.
    uint64_t ticket = 0;
    if (refresh) {
        channel& refreshing = *m_channels[refreshed];
        // The channel is remembered by ticket and not by index or pointer: it may move in the
        // array or be destroyed before the answer comes, and the ticket then simply matches
        // nothing.
        refreshing.refresh_pending = true;
        refreshing.refresh_ticket = ticket = ++m_refresh_tickets;
    }
    // A refresh waits in the lookup by its ticket; a message waits in its queue.
    const auto join = [&](lookup& serving) {
        // With the target added, the next message to the same host, port and transport finds this
        // lookup in the search below.
        serving.destination->error_info->add_identical_destination(target);
        if (refresh)
            serving.refreshes.push_back(ticket);
        else
            queue_message(serving, std::move(message));
    };
    lookup* serving = nullptr;
    // A lookup past its SRV step is found by the message's own texts. One still in the SRV step is
    // found further down by its query name, which different hosts may share.
    for (array<auto_ptr<lookup>>* step : {&m_a_lookups, &m_aaaa_lookups}) {
        for (int32_t i = 0; !serving && i < step->size(); ++i) {
            if ((*step)[i]->destination->error_info->concerns(target.host, target.port, transport))
                serving = (*step)[i].get();
        }
    }
    if (serving) {
        note("qor::network::sip::layer::transport::do_send", "\nStill querying DNS A or AAAA record for '%{}'.",
             serving->name);
        join(*serving);
        return;
    }
    // An explicit port rules out SRV, since SRV records would supply ports of their own.
    if (explicit_port) {
        start_a(make_destination(target, address, transport), refresh ? auto_ptr<xml::tree>() : std::move(message),
                ticket);
        return;
    }
    // The name is worked out here because it reads the message, which start_srv may take away
    // below.
    const string srv_name = srv_query_name(address.host, transport, *message);
    for (const auto_ptr<lookup>& pending : m_srv_lookups) {
        if (array_const_ref<char>(pending->name) == array_const_ref<char>(srv_name)) {
            serving = pending.get();
            break;
        }
    }
    if (serving) {
        note("qor::network::sip::layer::transport::do_send", "\nStill querying DNS SRV record for '%{}'.", srv_name);
        join(*serving);
    } else {
        start_srv(srv_name, make_destination(target, address, transport),
                  refresh ? auto_ptr<xml::tree>() : std::move(message), ticket);
    }
}

int32_t transport2::channel_for(const identical_destination& target, const network::address& address,
                                array_const_ref<char> transport)
{
    // Another host text may already have led to this same address and port. That channel is then
    // shared, and told of the new target, instead of opening a second one.
    const int32_t index = find_channel(identical_destination::from_entry(address), transport);
    if (index < m_channels.size()) {
        m_channels[index]->note_remote_address(target);
        return index;
    }
    m_channels.push_back(create_channel(make_destination(target, address, transport)));
    return m_channels.size() - 1;
}

// ---------------------------------------------------------------------------------------------------------
// Server location

auto_ptr<dns::request> transport2::request_for(const lookup& asking) const
{
    // The address of the lookup serves as its identity. It stays the same while the lookup passes
    // from array to array, because only the pointer to it moves.
    return auto_ptr<dns::request>(new dns::request{asking.name, uint64_t(reinterpret_cast<uintptr_t>(&asking))});
}

void transport2::start_srv(array_const_ref<char> srv_name, auto_ptr<destination> target, auto_ptr<xml::tree> first,
                           uint64_t refresh)
{
    // Room is made before the query starts, so that adding the lookup afterwards does not have to
    // grow the array while its query is under way.
    m_srv_lookups.reserve(m_srv_lookups.size() + 1);
    auto_ptr<lookup> made(new lookup);
    made->name.assign(srv_name);
    made->destination = std::move(target);
    if (first)
        queue_message(*made, std::move(first));
    if (refresh)
        made->refreshes.push_back(refresh);
    // The lookup enters its array only once the query exists, so this relies on the answer
    // arriving after the call has returned; dns_srv_done would otherwise not find it. A null query
    // means it could not be started, and the lookup goes on with the host itself.
    made->query = communicator().dns_query_srv(request_for(*made), dns::srv::callback(this, &transport2::dns_srv_done));
    if (made->query) {
        note("qor::network::sip::layer::transport::do_send", "\nQuerying DNS SRV record for '%{}'.", srv_name);
        m_srv_lookups.push_back(std::move(made));
    } else {
        note("qor::network::sip::layer::transport::do_send", "\nCannot initiate DNS SRV query for '%{}'.", srv_name);
        dns_a(std::move(made));
    }
}

void transport2::start_a(auto_ptr<destination> target, auto_ptr<xml::tree> first, uint64_t refresh)
{
    m_a_lookups.reserve(m_a_lookups.size() + 1);
    auto_ptr<lookup> made(new lookup);
    // The name has to be read before the next line moves the target away.
    made->name = target->entries[0].address.host;
    made->destination = std::move(target);
    if (first)
        queue_message(*made, std::move(first));
    if (refresh)
        made->refreshes.push_back(refresh);
    dns_a(std::move(made));
}

void transport2::dns_srv_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::srv::record>> answer)
{
    auto_ptr<lookup> resolving = take_lookup(m_srv_lookups, asked->context);
    if (!resolving)
        return;
    resolving->query.reset();
    array<destination_entry>& entries = resolving->destination->entries;
    // Without a usable answer the entry made from the message stays, and the A step resolves the
    // host itself with the default port.
    if (answer && !answer->empty()) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry) {
            log.scratch.assign("qor::network::sip::layer::transport::dns_srv_done\nDNS SRV query provided the "
                               "following host:port pairs:");
            for (const dns::srv::record& record : *answer) {
                format_append(log.scratch, "\n%{}:%{}", record.target, record.port);
                for (const dns::a::record& a : record.a_records)
                    format_append(log.scratch, "\n  IPv4: %{}", ipv4_to_text(a.address).view());
                for (const dns::aaaa::record& aaaa : record.aaaa_records)
                    format_append(log.scratch, "\n  IPv6: %{}", ipv6_to_text(aaaa.address.groups).view());
            }
            log.message(log.scratch);
        }
        const bool ipv6 = m_transport_parameters.ipv6_enabled;
        // This is a copy because the next line removes the entry that owns the text. The domain's
        // own entry gives way to the targets of the answer.
        const string domain = entries.back().address.host;
        entries.pop_back(1);
        for (dns::srv::record& record : *answer) {
            // Cleared before they are counted: with IPv6 off, a target that came with AAAA records
            // alone then counts as having no addresses and goes on to the A query.
            if (!ipv6)
                record.aaaa_records.clear();
            destination_entry entry;
            entry.address = network::address::parse(record.target, record.port);
            lower_case(entry.address.host);
            entry.address.second_text = domain;
            entry.priority = record.priority;
            entry.weight = record.weight;
            const int64_t left = remaining_seconds(record);
            // Long lifetimes are cut to what 32 signed bits hold. A record without one gets a day.
            entry.ttl_seconds = left < 0 ? default_ttl_seconds : int32_t(std::min<int64_t>(left, INT32_MAX));
            const int32_t additional = record.a_records.size() + record.aaaa_records.size();
            // The entry is kept whole when the target is itself an address, or when the answer
            // brought no addresses for it and its name still has to be resolved.
            if (!unresolved(entry) || additional == 0) {
                entries.push_back(std::move(entry));
                continue;
            }
            // Addresses delivered with the record save further queries. A target with two IPv4 and
            // one IPv6 address becomes three entries, all with the port, priority and weight of
            // the record.
            for (const dns::a::record& a : record.a_records) {
                destination_entry& copy = entries.emplace_back(entry);
                copy.address.ipv4 = a.address;
                copy.ttl_seconds = shorter_ttl(entry.ttl_seconds, a);
            }
            for (const dns::aaaa::record& aaaa : record.aaaa_records) {
                destination_entry& copy = entries.emplace_back(entry);
                copy.address.ipv6 = aaaa.address;
                copy.ttl_seconds = shorter_ttl(entry.ttl_seconds, aaaa);
            }
        }
        if (!ipv6) {
            // This catches targets written as IPv6 literals, which the clearing above does not
            // touch. If nothing is left, dns_finished reports that the host was not found.
            for (int32_t i = entries.size(); i-- > 0;) {
                if (!entries[i].address.ipv6.is_zero())
                    entries.erase(i);
            }
        }
    } else {
        const network::address& fallback = entries.back().address;
        note("qor::network::sip::layer::transport::dns_srv_done",
             "\nDNS SRV record for '%{}' is unusable or not available.\nUsing default address '%{}:%{}'.",
             resolving->name, fallback.host, fallback.port);
    }
    dns_a(std::move(resolving));
}

void transport2::dns_a(auto_ptr<lookup> resolving)
{
    // Names are resolved one at a time, starting from the last. With none left the lookup is
    // complete.
    const int32_t index = last_unresolved(resolving->destination->entries);
    if (index < 0) {
        dns_finished(std::move(resolving));
        return;
    }
    bool joined = false;
    lookup& waiting = enter_step(m_a_lookups, std::move(resolving), index, joined);
    // The lookup stays in the array without a query of its own; dns_a_done finds it by name when
    // the other query is answered.
    if (joined) {
        note("qor::network::sip::layer::transport::dns_a", "\nStill querying DNS A record for '%{}'.", waiting.name);
        return;
    }
    waiting.query = communicator().dns_query_a(request_for(waiting), dns::a::callback(this, &transport2::dns_a_done));
    if (waiting.query) {
        note("qor::network::sip::layer::transport::dns_a", "\nQuerying DNS A record for '%{}'.", waiting.name);
        return;
    }
    note("qor::network::sip::layer::transport::dns_a", "\nCannot initiate DNS A query for '%{}'.", waiting.name);
    // A failed start is not yet the end for the name, which may still have an IPv6 address. The
    // lookup is taken back out, as dns_aaaa puts it into its own array.
    dns_aaaa(take_lookup(m_a_lookups, uint64_t(reinterpret_cast<uintptr_t>(&waiting))));
}

void transport2::dns_a_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::a::record>> answer)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry)
        log.message("qor::network::sip::layer::transport::dns_a_done\nDNS A query finished.")
            .attribute("Name", asked->name)
            .attribute("IPv4", address_lines(answer.get(), [](string& out, const dns::a::record& record) {
                           append_ipv4_text(out, record.address);
                       }));
    auto_ptr<lookup> resolved = take_lookup(m_a_lookups, asked->context);
    // The first round serves the lookup that asked, and the following ones those that joined it
    // under the same name.
    while (resolved) {
        resolved->query.reset();
        array<destination_entry>& entries = resolved->destination->entries;
        // A missing answer skips the loop and leaves the names to the AAAA step. Going down from
        // the end, the insertions do not shift entries still to be visited.
        for (int32_t i = entries.size(); answer && i-- > 0;) {
            if (!unresolved(entries[i]) ||
                array_const_ref<char>(entries[i].address.host) != array_const_ref<char>(asked->name))
                continue;
            // This has to be a copy, because the insertions below move the entries around and
            // would leave a reference pointing at another one.
            const destination_entry name = entries[i];
            for (int32_t k = 0; k < answer->size(); ++k) {
                destination_entry copy = name;
                copy.address.ipv4 = (*answer)[k].address;
                copy.ttl_seconds = shorter_ttl(name.ttl_seconds, (*answer)[k]);
                // The addresses go in front of the name, which stays unresolved for the AAAA step:
                // one name with two addresses becomes first address, second address, name.
                entries.insert(i + k, std::move(copy));
            }
        }
        dns_aaaa(std::move(resolved));
        resolved = take_named(m_a_lookups, asked->name);
    }
}

auto_ptr<handle> transport2::dns_aaaa_skip_query(auto_ptr<dns::request> asked)
{
    // A missing answer is posted instead of a query, so that dns_aaaa_done runs later, just as
    // after a real one, and removes the names still open. The rest of the lookup needs no special
    // case for IPv6 being off.
    return auto_ptr<handle>(new posted_handle(
        shared_dispatcher(), make_handing_message(QOR_LOCATION, dns::aaaa::callback(this, &transport2::dns_aaaa_done),
                                                  std::move(asked), auto_ptr<array<dns::aaaa::record>>())));
}

void transport2::dns_aaaa(auto_ptr<lookup> resolving)
{
    for (;;) {
        const int32_t index = last_unresolved(resolving->destination->entries);
        if (index < 0) {
            dns_finished(std::move(resolving));
            return;
        }
        bool joined = false;
        lookup& waiting = enter_step(m_aaaa_lookups, std::move(resolving), index, joined);
        if (joined) {
            note("qor::network::sip::layer::transport::dns_aaaa", "\nStill querying DNS AAAA record for '%{}'.",
                 waiting.name);
            return;
        }
        const bool ipv6 = m_transport_parameters.ipv6_enabled;
        waiting.query = ipv6 ? communicator().dns_query_aaaa(request_for(waiting),
                                                             dns::aaaa::callback(this, &transport2::dns_aaaa_done))
                             : dns_aaaa_skip_query(request_for(waiting));
        if (waiting.query) {
            note("qor::network::sip::layer::transport::dns_aaaa",
                 ipv6 ? "\nQuerying DNS AAAA record for '%{}'." : "\nSkipping DNS AAAA query for '%{}'.", waiting.name);
            return;
        }
        note("qor::network::sip::layer::transport::dns_aaaa", "\nCannot initiate DNS AAAA query for '%{}'.",
             waiting.name);
        // If the query cannot start, the name has no further step and its entry is erased, and the
        // loop takes the next one. The index is still right, as nothing changed the entries since
        // it was found.
        resolving = take_lookup(m_aaaa_lookups, uint64_t(reinterpret_cast<uintptr_t>(&waiting)));
        resolving->destination->entries.erase(index);
    }
}

void transport2::dns_aaaa_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::aaaa::record>> answer)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry)
        log.message("qor::network::sip::layer::transport::dns_aaaa_done\nDNS AAAA query finished.")
            .attribute("Name", asked->name)
            .attribute("IPv6", address_lines(answer.get(), [](string& out, const dns::aaaa::record& record) {
                           append_ipv6_text(out, record.address.groups);
                       }));
    auto_ptr<lookup> resolved = take_lookup(m_aaaa_lookups, asked->context);
    while (resolved) {
        resolved->query.reset();
        array<destination_entry>& entries = resolved->destination->entries;
        for (int32_t i = entries.size(); i-- > 0;) {
            if (!unresolved(entries[i]) ||
                array_const_ref<char>(entries[i].address.host) != array_const_ref<char>(asked->name))
                continue;
            // AAAA is the last step for a name. Without an answer its entry goes, and the IPv4
            // entries placed in front of it remain.
            if (!answer || answer->empty()) {
                entries.erase(i);
                continue;
            }
            const destination_entry name = entries[i];
            for (int32_t k = 0; k < answer->size(); ++k) {
                destination_entry copy = name;
                copy.address.ipv6 = (*answer)[k].address;
                copy.ttl_seconds = shorter_ttl(name.ttl_seconds, (*answer)[k]);
                // The first address takes the place of the name and the others follow it, so no
                // unresolved entry of that name is left over from this one.
                if (k == 0)
                    entries[i] = std::move(copy);
                else
                    entries.insert(i + k, std::move(copy));
            }
        }
        // Other SRV targets may still be unresolved, so the lookup returns to the A step, which
        // finishes it when there are none.
        dns_a(std::move(resolved));
        resolved = take_named(m_aaaa_lookups, asked->name);
    }
}

int32_t transport2::refreshing_channel(uint64_t ticket) const noexcept
{
    // Gives the size of the array when the channel has been dropped since, or no longer waits for
    // this ticket.
    int32_t index = 0;
    while (index < m_channels.size() &&
           !(m_channels[index]->refresh_pending && m_channels[index]->refresh_ticket == ticket))
        ++index;
    return index;
}

void transport2::dns_finished(auto_ptr<lookup> resolved)
{
    destination& found = *resolved->destination;
    abstract_transport::error_info& info = *found.error_info;
    // The refreshes are those the lookup carries: the channel of its first text may be another one, or
    // have a refresh of its own waiting in another lookup.
    channel* kept = nullptr;
    bool dropped = false;
    for (const uint64_t ticket : resolved->refreshes) {
        // The index is searched anew for every ticket, because dropping a channel further down
        // shifts those behind it.
        const int32_t index = refreshing_channel(ticket);
        if (index == m_channels.size())
            continue;
        channel* const refreshed = m_channels[index].get();
        // Cleared for whatever outcome follows; left set, it would keep refresh_due from asking
        // for this channel again.
        refreshed->refresh_pending = false;
        if (found.entries.empty()) {
            // The old answers still serve: the channel stays, and the next REGISTER past its lifetime asks again.
            kept = kept ? kept : refreshed;
            continue;
        }
        int32_t smallest = found.entries[0].ttl_seconds;
        for (const destination_entry& entry : found.entries)
            smallest = std::min(smallest, entry.ttl_seconds);
        // The shortest lifetime counts, held between ten minutes and a day: 60 seconds become 600,
        // stored as 600000 ms. Very short lifetimes thus do not cause a query with every REGISTER.
        refreshed->address_lifetime_ms = int64_t(std::clamp(smallest, 600, default_ttl_seconds)) * 1000;
        refreshed->address_age.start();
        const network::address& current = refreshed->current_destination().entries[0].address;
        // The channel may stay if its current address is still among the answers with the same
        // port. Priority and order play no part, so a mere reordering of the records does not cut
        // a working connection.
        const bool still = std::any_of(found.entries.begin(), found.entries.end(), [&](const destination_entry& entry) {
            return entry.address.port == current.port &&
                   ((current.ipv4 != 0 && entry.address.ipv4 == current.ipv4) ||
                    (!current.ipv6.is_zero() && entry.address.ipv6 == current.ipv6));
        });
        if (still) {
            kept = kept ? kept : refreshed;
            continue;
        }
        // The destination is taken before the channel is destroyed, since the report is built from
        // it.
        auto_ptr<channel> moved = std::move(m_channels[index]);
        m_channels.erase(index);
        auto_ptr<destination> old = moved->take_destination();
        moved.reset();
        old->error_info->errors.push_back(
            error_stack::entry{error_code(error::transport_disconnected, error::get_domain()), QOR_LOCATION,
                               string("Detected major change in DNS records.")});
        post_error_info(*old);
        dropped = true;
    }
    // A failed refresh is not an error as long as its channel exists. Messages that joined the
    // lookup meanwhile are sent over that channel.
    if (found.entries.empty() && kept) {
        note("qor::network::sip::layer::transport::dns_finished",
             "\nCould not refresh DNS records for the following destination(s); keeping the channel:\n%{}",
             info.describe_destinations());
        send_queued(*resolved, *kept);
        return;
    }
    if (found.entries.empty()) {
        note("qor::network::sip::layer::transport::dns_finished",
             "\nCould not obtain any usable IP address for the following destination(s):\n%{}",
             info.describe_destinations());
        // The messages queued in the lookup end with it, and the one report stands for all
        // destinations that had joined. The name given is the last one the lookup was resolving.
        info.errors.push_back(
            error_stack::entry{socket_error::make(socket_error::host_name_not_found), QOR_LOCATION, resolved->name});
        post_error_info(found);
        return;
    }
    if (kept) {
        send_queued(*resolved, *kept);
        return;
    }
    // Past a dropped channel the answer's addresses decide.
    int32_t index = dropped ? m_channels.size() : find_channel(info.identical_destinations[0], info.transport);
    if (index == m_channels.size()) {
        // The entries are tried in order for a channel that already leads to one of the addresses.
        // It is then told of the destinations of this lookup, so that it serves them from now on.
        for (const destination_entry& entry : found.entries) {
            index = find_channel(identical_destination::from_entry(entry.address), info.transport);
            if (index < m_channels.size()) {
                m_channels[index]->note_remote_addresses(info);
                break;
            }
        }
        // The new channel is added at the end, so index, which equals the old size, now points at
        // it. This also replaces a channel dropped above at once, even with no message waiting.
        if (index == m_channels.size())
            m_channels.push_back(create_channel(std::move(resolved->destination)));
    }
    send_queued(*resolved, *m_channels[index]);
}

void transport2::send_queued(lookup& resolved, channel& serving)
{
    // From the back, where the oldest message is: two messages queued as first and second are
    // stored as second, first, and leave in their original order.
    for (int32_t i = resolved.messages.size(); i-- > 0;)
        serving.send(std::move(resolved.messages[i]));
}
} // namespace qor::network::sip::layer
