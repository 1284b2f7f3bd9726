// An incident consumer that uploads the entries it selects to a crash-report server (Sentry protocol 4).
#pragma once

#include "core/qor_array.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_http_client.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>

namespace qor::network
{
// Runs on the message loop thread only.
class sentry_client : public incident::consumer
{
public:
    struct settings
    {
        string public_key;
        string secret_key;
        string scheme;
        string host; // with the port when given
        string path; // before the project id, ending with '/', or empty
        string project_id;
        string client_name{"tessaron-sentry-client"};
        string platform;
        string server_name;
        string release;
        small_string_map<> tags;
        int32_t max_queued = 100;
        int32_t sends_per_minute = 20;

        // scheme "://" public key ":" secret key "@" host "/" [path "/"] project id; false changes nothing.
        bool parse_dsn(array_const_ref<char> dsn);
    };

    struct missed_count
    {
        string key;
        int32_t count = 0;
    };

    // An "http" DSN is accepted only for a loopback host, since the DSN carries the secret key; other
    // plain DSNs are refused with a warning and leave the client disabled.
    sentry_client(communicator2& communicator, const settings& configuration, incident::filter wanted);
    ~sentry_client() override;

    void consume(const shared_ptr<const incident::entry>& wanted) override;
    void flush() override;

    // Empty while disabled.
    const string& store_url() const noexcept { return m_store_url; }
    int32_t queued() const noexcept { return m_queue.size(); }
    // An upload is in flight.
    bool sending() const noexcept { return m_last_state == http::client::busy; }
    array_const_ref<missed_count> missed() const noexcept { return m_missed; }

    static constexpr int32_t initial_retry_delay = 5000;
    static constexpr int32_t max_retry_delay = 320000;
    static constexpr int32_t minute = 60000;

private:
    void build_store_url();
    void build_event();
    void send();
    void completed();
    void retry(int64_t retry_after_ms);
    void tick();

    settings m_settings;
    string m_store_url;
    random::uniform::generator m_random;
    int32_t m_last_state = 0;
    // Newest first; the last one is being sent.
    array<shared_ptr<const incident::entry>> m_queue;
    array<unsigned char> m_body;
    http::client m_http;
    message::sender m_sender;
    int32_t m_quota = 0;
    // Sorted by key ignoring ASCII case.
    array<missed_count> m_missed;
    int32_t m_retry_delay = initial_retry_delay;
};
} // namespace qor::network
