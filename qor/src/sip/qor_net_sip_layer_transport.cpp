#include "sip/qor_net_sip_layer_transport.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time_platform.h"
#include "sip/qor_net_sip_layer_transport_channel.h"

#include <algorithm>

namespace qor::network::sip::layer
{
namespace
{
constexpr int32_t ticker_period_ms = 3000;
// The largest interval whose tick count (interval + 2999) / 3000 stays within 32 signed bits.
constexpr uint32_t keep_alive_limit_ms = 2147483648u - uint32_t(ticker_period_ms);

bool equal_settings(const shared_ptr<network::tls_settings>& a, const shared_ptr<network::tls_settings>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}
} // namespace

transport_records::identical_destination
transport_records::identical_destination::from_entry(const network::address& entry)
{
    identical_destination made;
    made.host = entry.numeric_host_text(entry.host);
    format_append(made.port, "%{}", entry.port);
    return made;
}

bool operator==(const abstract_transport::parameters& a, const abstract_transport::parameters& b) noexcept
{
    return a.option_flag == b.option_flag &&
           array_const_ref<char>(a.user_agent) == array_const_ref<char>(b.user_agent) &&
           a.option_address == b.option_address && a.option_flag2 == b.option_flag2;
}

bool operator==(const transport2::parameters& a, const transport2::parameters& b) noexcept
{
    return static_cast<const abstract_transport::parameters&>(a) ==
               static_cast<const abstract_transport::parameters&>(b) &&
           a.local_address == b.local_address && equal_settings(a.tls_settings, b.tls_settings) &&
           a.strip_second_text == b.strip_second_text && a.accept_any_source == b.accept_any_source &&
           a.keep_alive_alternatives == b.keep_alive_alternatives && a.ipv6_enabled == b.ipv6_enabled &&
           a.stun_server == b.stun_server && a.skip_changed_address_test == b.skip_changed_address_test;
}

bool abstract_transport::error_info::concerns(array_const_ref<char> host, array_const_ref<char> port,
                                              array_const_ref<char> transport_name) const noexcept
{
    if (transport_name != array_const_ref<char>(transport))
        return false;
    for (const identical_destination& destination : identical_destinations) {
        if ((host == array_const_ref<char>(destination.host_name) || host == array_const_ref<char>(destination.host)) &&
            port == array_const_ref<char>(destination.port))
            return true;
    }
    return false;
}

bool abstract_transport::error_info::add_identical_destination(const identical_destination& destination)
{
    for (const identical_destination& present : identical_destinations) {
        if (present == destination)
            return false;
    }
    identical_destinations.push_back(destination);
    return true;
}

string abstract_transport::error_info::describe_destinations() const
{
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
    if (m_observer)
        m_observer(std::move(info));
}

transport2::destination::destination(array_const_ref<char> transport,
                                     callback<void(auto_ptr<abstract_transport::error_info>)> observer)
    : error_info(new abstract_transport::error_info),
      error_message(new error_msg::message_with_info(std::move(observer)))
{
    error_info->transport.assign(transport);
}

void transport2::request_counters::count(array_const_ref<char> method, int64_t now_ms)
{
    const int64_t minute = now_ms / 60000;
    bucket& b = m_buckets[minute % 10];
    if (b.minute != minute) {
        // The slot held a minute ten or more minutes ago.
        b.minute = minute;
        b.methods.clear();
        b.counts.clear();
    }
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
    arm_desire_notification();
}

transport2::~transport2()
{
    m_sender.cancel_all();
    m_traffic_observer = traffic_callback();
    m_ticker_entry.reset();
    ticker::release_instance(m_ticker);
    drop_channels();
}

int64_t transport2::process_clock_ms() noexcept
{
    return time::counter_to_milliseconds(time::performance_counter() - time::process_start_counter());
}

bool transport2::is_tls_transport(array_const_ref<char> transport) noexcept
{
    return transport == array_const_ref<char>("tls") || transport == array_const_ref<char>("tls+sip:");
}

array_const_ref<char> transport2::via_transport_token(array_const_ref<char> transport) noexcept
{
    if (transport == array_const_ref<char>("tcp"))
        return "TCP";
    if (is_tls_transport(transport))
        return "TLS";
    return "UDP";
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
    arm_desire_notification();
    if (desired) {
        set_keep_alive(m_keep_alive_interval != 0, uint32_t(m_keep_alive_interval));
        return;
    }
    communicator().nat64().reset();
    drop_channels();
    set_keep_alive(false, 0);
}

void transport2::do_network_parameters_changed()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, origin); log.entry)
        log.message("qor::network::sip::layer::transport::do_network_parameters_changed");
    communicator().nat64().reset();
    drop_channels();
}

void transport2::drop_channels() noexcept
{
    while (!m_channels.empty())
        m_channels.pop_back(1);
}

void transport2::set_keep_alive(bool enabled, uint32_t interval_ms)
{
    const int32_t wanted = enabled ? int32_t(std::min(interval_ms, keep_alive_limit_ms)) : 0;
    if (wanted == m_keep_alive_interval)
        return;
    m_keep_alive_interval = wanted;
    m_ticker_entry.reset();
    if (wanted == 0)
        return;
    m_keep_alive_ticks = std::max((wanted + (ticker_period_ms - 1)) / ticker_period_ms, 1);
    m_ticker_entry = ticker::find(m_ticker)->create_entry(
        QOR_LOCATION, callback<void(int32_t)>(this, &transport2::tick_channels), ticker_period_ms);
}

void transport2::tick_channels(int32_t elapsed)
{
    for (int32_t i = m_channels.size(); i-- > 0;)
        m_channels[i]->on_tick(elapsed, m_keep_alive_ticks);
}

void transport2::set_traffic_observer(traffic_callback callback)
{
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
    const bool both_ipv4 = advertised.ipv4 != 0 && local.ipv4 != 0;
    const bool both_ipv6 = !advertised.ipv6.is_zero() && !local.ipv6.is_zero();
    return string(both_ipv4 || both_ipv6 ? array_const_ref<char>(public_host) : local_host);
}

void transport2::post_error_info(destination& failed)
{
    auto_ptr<error_msg::message_with_info> report = std::move(failed.error_message);
    report->info = std::move(failed.error_info);
    m_sender.post(std::move(report));
}

transport2::channel& transport2::add_channel(auto_ptr<channel> made)
{
    made->set_traffic_observer(m_traffic_observer);
    return *m_channels.emplace_back(std::move(made));
}

void transport2::channel_failed(channel* failed)
{
    int32_t index = 0;
    while (index < m_channels.size() && m_channels[index].get() != failed)
        ++index;
    if (index == m_channels.size())
        return;
    auto_ptr<channel> removed = std::move(m_channels[index]);
    m_channels.erase(index);
    auto_ptr<destination> reported = removed->take_destination();
    removed.reset();
    const bool dead = std::any_of(reported->error_info->errors.begin(), reported->error_info->errors.end(),
                                  [](const error_stack::entry& e) {
                                      return e.error == error_code(error::transport_dead_channel, error::get_domain());
                                  });
    if (dead)
        m_remote_table.record_failure(reported->entries[0].address, process_clock_ms());
    post_error_info(*reported);
}
} // namespace qor::network::sip::layer
