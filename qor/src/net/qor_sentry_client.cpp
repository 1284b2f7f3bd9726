#include "net/qor_sentry_client.h"

#include "core/qor_byte_order.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_address.h"
#include "text/qor_json.h"
#include "text/qor_uri.h"

#include <utility>

namespace qor::network
{
namespace
{
// By name, or by address in any form the address parser reads; the port does not matter.
bool is_loopback(array_const_ref<char> host)
{
    const address parsed = address::parse(host);
    return parsed.is_loopback() || array_const_ref<char>::equals_nocase(parsed.host, "localhost");
}

array_const_ref<char> level_text(incident::level level) noexcept
{
    switch (level) {
    case incident::level::debug:
        return "debug";
    case incident::level::info:
        return "info";
    case incident::level::warning:
        return "warning";
    case incident::level::error:
        return "error";
    default:
        return "fatal";
    }
}

string code_text(const incident::code& code)
{
    string out;
    code.domain->describe(out, code.value);
    return out;
}
} // namespace

bool sentry_client::settings::parse_dsn(array_const_ref<char> dsn)
{
    // scheme://public:secret@host[:port]/[path/]project
    uri::parts parts;
    uri::split(parts, dsn);
    // The size when there is none; the path after an authority begins with one.
    const int32_t last_slash = array_const_ref<char>::last_index_of_nocase(parts.path, "/");
    if (parts.scheme.empty() || parts.user.empty() || parts.password.empty() || parts.host.empty() ||
        last_slash + 1 >= parts.path.size())
        return false;
    scheme = string(parts.scheme);
    public_key = string(parts.user);
    secret_key = string(parts.password);
    host = string(parts.host);
    if (!parts.port.empty())
        host.append(":").append(parts.port);
    path = string(parts.path.slice(1, last_slash));
    project_id = string(parts.path.slice(last_slash + 1));
    return true;
}

sentry_client::sentry_client(communicator2& communicator, const settings& configuration, incident::filter wanted)
    : incident::consumer(std::move(wanted)),
      m_settings(configuration),
      m_http(communicator, "qor::network::sentry_client"),
      m_sender(communicator.dispatcher()),
      m_quota(configuration.sends_per_minute)
{
    build_store_url();
    m_sender.post_repeating(make_fun_message(QOR_LOCATION, callback<void()>([this] { tick(); })), minute);
}

sentry_client::~sentry_client()
{
    m_sender.cancel_all();
}

void sentry_client::build_store_url()
{
    const settings& s = m_settings;
    string url;
    if (array_const_ref<char>::equals_nocase(s.scheme, "https")) {
        url.append("https://");
    } else if (array_const_ref<char>::equals_nocase(s.scheme, "http")) {
        if (!is_loopback(s.host)) {
            if (incident::hidden::log log = incident::log_warning(QOR_LOCATION); log.entry)
                log.message("qor::network::sentry_client\nPlain http would send the DSN's secret in the clear; "
                            "it is accepted for a loopback host only: incident upload is off.")
                    .attribute("Host", s.host);
            return;
        }
        url.append("http://");
    } else
        return;
    if (s.host.empty() || s.project_id.empty())
        return;
    url.append(s.host).append("/");
    if (!s.path.empty()) {
        if (s.path[s.path.size() - 1] != '/')
            return;
        url.append(s.path);
    }
    format_append(url, "api/%{}/store/", s.project_id);
    m_store_url = std::move(url);
}

void sentry_client::consume(const shared_ptr<const incident::entry>& wanted)
{
    if (m_store_url.empty() || !wanted)
        return;
    if (m_queue.size() >= m_settings.max_queued) {
        const string key =
            formatted("%{}:%{}@%{}", incident::level_name(wanted->level), code_text(wanted->code), wanted->origin);
        int32_t index = 0;
        while (index < m_missed.size() && array_const_ref<char>::compare_nocase(m_missed[index].key, key) < 0)
            ++index;
        if (index == m_missed.size() || !array_const_ref<char>::equals_nocase(m_missed[index].key, key))
            m_missed.insert(index, missed_count{key, 0});
        ++m_missed[index].count;
        return;
    }
    const bool start = m_queue.empty() && m_quota > 0;
    m_queue.insert(0, wanted);
    if (start) {
        build_event();
        send();
    }
}

void sentry_client::flush()
{
    if (m_queue.empty())
        flushed.notify();
}

void sentry_client::build_event()
{
    const incident::entry& e = *m_queue.back();
    json::dict event;

    unsigned char id[16];
    for (int word = 0; word < 4; ++word)
        byte_order::store_le<uint32_t>(id + 4 * word, m_random.next());
    id[7] = (unsigned char)((id[7] & 0x0B) | 0x04);
    id[8] = (unsigned char)((id[8] & 0x02) | 0x01);
    event.set("event_id", json::value(to_hex_string(id, false)));
    event.set("message", json::value(e.message));
    string stamp = time::parts::from_unix_microseconds(e.time).to_iso8601w3c_string(5);
    if (!stamp.empty() && stamp[stamp.size() - 1] == 'Z')
        stamp.resize(stamp.size() - 1);
    event.set("timestamp", json::value(std::move(stamp)));
    event.set("level", json::value(level_text(e.level)));
    event.set("logger", json::value(m_settings.client_name));
    event.set("culprit", json::value(e.origin));
    if (!m_settings.platform.empty())
        event.set("platform", json::value(m_settings.platform));
    if (!m_settings.server_name.empty())
        event.set("server_name", json::value(m_settings.server_name));
    if (!m_settings.release.empty())
        event.set("release", json::value(m_settings.release));
    if (!m_settings.tags.empty()) {
        json::value tags;
        for (const auto& tag : m_settings.tags)
            tags.as_dict().set(tag.key, json::value(array_const_ref<char>(tag.value)));
        event.set("tags", std::move(tags));
    }
    json::value extra;
    extra.as_dict().set("Incident Code", json::value(code_text(e.code)));
    for (const auto& attribute : e.attributes)
        extra.as_dict().set(attribute.key, json::value(array_const_ref<char>(attribute.value)));
    event.set("extra", std::move(extra));

    const json::writer text(event, "   ");
    m_body.clear();
    m_body.append(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.text().data()), text.text().size()));
}

void sentry_client::send()
{
    if (m_http.state() != http::client::ready && m_http.state() != http::client::done)
        m_http.reconfigure(http::client_options(m_http.options()));
    http::headers auth;
    auth.add("X-Sentry-Auth",
             formatted("Sentry sentry_version=4, sentry_client=%{}/1.0, sentry_timestamp=%{d}, sentry_key=%{}, "
                       "sentry_secret=%{}",
                       m_settings.client_name, time::unix_seconds_now(), m_settings.public_key, m_settings.secret_key));
    if (m_http.post(m_store_url, array<unsigned char>(m_body),
                    http::client::completion([this](http::client&) { completed(); }), std::move(auth))) {
        m_last_state = http::client::busy;
        --m_quota;
    } else {
        m_last_state = m_http.state();
        retry(0);
    }
}

void sentry_client::completed()
{
    m_last_state = m_http.state();
    const array_const_ref<char> status = m_http.status_code();
    const bool responded = m_last_state == http::client::done && status.size() == 3;
    // 429 asks to come back later, like a server error.
    if (!responded || status[0] == '5' || status == array_const_ref<char>("429")) {
        int64_t retry_after_ms = 0;
        if (const string* header = responded ? m_http.response_header("Retry-After") : nullptr) {
            int64_t seconds = 0;
            bool number = !header->empty();
            for (char c : *header) {
                number = number && c >= '0' && c <= '9';
                if (number && seconds < max_retry_delay)
                    seconds = seconds * 10 + (c - '0');
            }
            retry_after_ms = number ? seconds * 1000 : 0;
        }
        retry(retry_after_ms);
        return;
    }
    m_retry_delay = initial_retry_delay;
    m_queue.pop_back();
    if (!m_missed.empty()) {
        shared_ptr<incident::entry> report = make_shared<incident::entry>();
        report->origin = QOR_LOCATION.to_string();
        report->time = time::unix_microseconds_now();
        report->level = incident::level::warning;
        report->message = string("Missed incident counts.");
        for (const missed_count& m : m_missed)
            report->attributes[m.key] = array_const_ref<char>(to_string(m.count));
        m_missed.clear();
        m_queue.insert(0, shared_ptr<const incident::entry>(std::move(report)));
    }
    if (m_queue.empty())
        flushed.notify();
    else if (m_quota > 0) {
        build_event();
        send();
    }
}

void sentry_client::retry(int64_t retry_after_ms)
{
    if (m_quota <= 0) {
        m_retry_delay = initial_retry_delay;
        return;
    }
    int64_t delay = m_retry_delay;
    if (retry_after_ms > delay)
        delay = retry_after_ms < max_retry_delay ? retry_after_ms : max_retry_delay;
    m_sender.post_delayed(make_fun_message(QOR_LOCATION, callback<void()>([this] { send(); })), int32_t(delay));
    m_retry_delay = m_retry_delay * 2 < max_retry_delay ? m_retry_delay * 2 : max_retry_delay;
}

void sentry_client::tick()
{
    const bool resume = !m_queue.empty() && m_quota == 0 && m_last_state != http::client::busy;
    m_quota = m_settings.sends_per_minute;
    if (resume) {
        build_event();
        send();
    }
}
} // namespace qor::network
