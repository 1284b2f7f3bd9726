#include "net/qor_sentry_client.h"

#include "qor_test_dispatcher.h"
#include "qor_test_http.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_sockets.h"
#include "text/qor_json.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using qor::network::sentry_client;
using qor_test::script_server;
using qor_test::std_text;

qor::incident::filter nothing_wanted()
{
    return qor::incident::make_filter([](const qor::incident::filter_input&) { return qor::incident::not_wanted; });
}

qor::shared_ptr<const qor::incident::entry> make_entry(const std::string& message, qor::incident::level level,
                                                       const std::string& origin = "caller.cpp:10")
{
    qor::shared_ptr<qor::incident::entry> e = qor::make_shared<qor::incident::entry>();
    e->message = qor::string(qor::array_const_ref<char>(message.data(), int32_t(message.size())));
    e->level = level;
    e->origin = qor::string(qor::array_const_ref<char>(origin.data(), int32_t(origin.size())));
    e->time = 1700000000123456;
    return qor::shared_ptr<const qor::incident::entry>(std::move(e));
}

bool all_of(const std::string& text, const char* alphabet)
{
    return text.find_first_not_of(alphabet) == std::string::npos;
}

bool matches_auth(const std::string& value)
{
    const std::string head = "Sentry sentry_version=4, sentry_client=tessaron-sentry-client/1.0, sentry_timestamp=";
    const std::string tail = ", sentry_key=pub, sentry_secret=sec";
    return value.size() == head.size() + 10 + tail.size() && value.starts_with(head) && value.ends_with(tail) &&
           all_of(value.substr(head.size(), 10), "0123456789");
}

bool is_event_id(const std::string& id)
{
    return id.size() == 32 && all_of(id, "0123456789ABCDEF");
}

struct SentryClient : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};

    // The upload client's own delays, not those of the HTTP exchanges under it.
    std::vector<int32_t> once_delays() const
    {
        return dispatcher->delays_from(qor::message::dispatcher::once, "qor_sentry_client.cpp");
    }

    // Uploads go over real sockets in real time: each one that starts is let end before the clock moves on
    // to the next due time.
    void advance(const sentry_client& client, std::chrono::nanoseconds span)
    {
        const int64_t end = clock.counter() + span.count();
        for (;;) {
            clock.run_ready();
            ASSERT_TRUE(qor::test::pump_until([&] { return !client.sending(); }));
            clock.run_ready();
            const int64_t next = qor::hidden::inspect_message_loop().next_due;
            if (next < 0 || next > end || client.sending())
                break;
            clock.advance(std::chrono::nanoseconds(next > clock.counter() ? next - clock.counter() : 0));
        }
        if (end > clock.counter())
            clock.advance(std::chrono::nanoseconds(end - clock.counter()));
        ASSERT_TRUE(qor::test::pump_until([&] { return !client.sending(); }));
    }

    sentry_client::settings settings_for(const script_server& server)
    {
        sentry_client::settings s;
        const std::string dsn = "http://pub:sec@127.0.0.1:" + std::to_string(server.port()) + "/42";
        EXPECT_TRUE(s.parse_dsn(qor::array_const_ref<char>(dsn.data(), int32_t(dsn.size()))));
        return s;
    }
};

// The suite of its tests that start real programs, which ctest labels peer.
using SentryClientPeers = SentryClient;

TEST(SentryDsn, Parses)
{
    struct row
    {
        const char* dsn;
        bool ok;
        const char *scheme = "", *public_key = "", *secret = "", *host = "", *path = "", *project = "";
    };
    const row rows[] = {
        {"http://pub:sec@127.0.0.1:9000/42", true, "http", "pub", "sec", "127.0.0.1:9000", "", "42"},
        {"https://p:s@crash.example/a/b/7", true, "https", "p", "s", "crash.example", "a/b/", "7"},
        {"http://pubsec@h/1", false},
        {"http://p:s@h/a/", false},
        {"p:s@h/1", false},
        {"http://p:@h/1", false},
        {"http://:s@h/1", false},
        {"://p:s@h/1", false},
        {"http://p:s@/1", false},
        {"http://p:s@h", false},
    };
    for (const row& r : rows) {
        sentry_client::settings s;
        s.host = qor::string("unchanged");
        ASSERT_EQ(s.parse_dsn(r.dsn), r.ok) << r.dsn;
        if (!r.ok) {
            EXPECT_EQ(std_text(s.host), "unchanged") << r.dsn;
            continue;
        }
        EXPECT_EQ(std_text(s.scheme), r.scheme);
        EXPECT_EQ(std_text(s.public_key), r.public_key);
        EXPECT_EQ(std_text(s.secret_key), r.secret);
        EXPECT_EQ(std_text(s.host), r.host);
        EXPECT_EQ(std_text(s.path), r.path);
        EXPECT_EQ(std_text(s.project_id), r.project);
    }
}

TEST_F(SentryClient, StoreUrlAndRefusedDsns)
{
    struct row
    {
        const char* dsn;
        const char* url;
        bool warned;
    };
    const row rows[] = {
        {"http://p:s@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/store/", false},
        {"HTTP://p:s@localhost/sub/dir/5", "http://localhost/sub/dir/api/5/store/", false},
        {"http://p:s@[::1]:80/5", "http://[::1]:80/api/5/store/", false},
        {"http://p:s@crash.example/42", "", true},
        {"http://p:s@127.0.0.1.example/42", "", true},
        // Not an address, so a name that any server may answer for.
        {"http://p:s@127.0.0.999/42", "", true},
        {"http://p:s@127.1:8080/42", "http://127.1:8080/api/42/store/", false},
        {"https://p:s@crash.example/42", "https://crash.example/api/42/store/", false},
        {"ftp://p:s@127.0.0.1/42", "", false},
    };
    for (const row& r : rows) {
        qor_test::incident_recorder recorder;
        sentry_client::settings s;
        ASSERT_TRUE(s.parse_dsn(r.dsn)) << r.dsn;
        sentry_client client(communicator, s, nothing_wanted());
        EXPECT_EQ(std_text(client.store_url()), r.url) << r.dsn;
        int warnings = 0;
        for (const auto& e : recorder.entries())
            if (e.level == qor::incident::level::warning && e.message.find("sentry_client") != std::string::npos) {
                ++warnings;
                EXPECT_EQ(e.message.find("s@"), std::string::npos);
            }
        EXPECT_EQ(warnings, r.warned ? 1 : 0) << r.dsn;
        client.consume(make_entry("ignored", qor::incident::level::error));
        EXPECT_EQ(client.queued(), r.url[0] ? 1 : 0);
    }
}

TEST_F(SentryClient, EventsCarryTheHeaderAndKeys)
{
    script_server server({"200 OK"});
    sentry_client::settings s = settings_for(server);
    s.platform = qor::string("Linux");
    s.server_name = qor::string("desk-7");
    s.release = qor::string("4711");
    s.tags["branch"] = "main";
    sentry_client client(communicator, s, nothing_wanted());
    const std::string levels[] = {"fatal", "debug", "info", "warning", "error", "fatal"};
    for (int level = 0; level < 6; ++level) {
        qor::shared_ptr<qor::incident::entry> e = qor::make_shared<qor::incident::entry>();
        e->message = qor::string("Something happened");
        e->level = qor::incident::level(level);
        e->origin = qor::string("caller.cpp:10");
        e->time = 1700000000123456;
        if (level == 4) {
            e->attributes["Call Id"] = "abc";
            e->attributes["Incident Code"] = "replaced";
        }
        client.consume(qor::shared_ptr<const qor::incident::entry>(std::move(e)));
        advance(client, 0ms);
    }
    EXPECT_EQ(client.queued(), 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        EXPECT_EQ(r.line, "POST /api/42/store/ HTTP/1.1");
        EXPECT_TRUE(matches_auth(r.header("X-Sentry-Auth"))) << r.header("X-Sentry-Auth");
        qor::json::value event;
        ASSERT_TRUE(event.parse(qor::array_const_ref<char>(r.body.data(), int32_t(r.body.size())))) << r.body;
        const qor::json::dict& d = event.get_dict();
        std::vector<std::string> keys;
        for (const auto& entry : d)
            keys.push_back(std_text(entry.key));
        EXPECT_EQ(keys, (std::vector<std::string>{"culprit", "event_id", "extra", "level", "logger", "message",
                                                  "platform", "release", "server_name", "tags", "timestamp"}));
        EXPECT_TRUE(is_event_id(std_text(d.get("event_id").get_string()))) << std_text(d.get("event_id").get_string());
        EXPECT_EQ(std_text(d.get("level").get_string()), levels[i]);
        EXPECT_EQ(std_text(d.get("timestamp").get_string()), "2023-11-14T22:13:20.123");
        EXPECT_EQ(std_text(d.get("platform").get_string()), "Linux");
        EXPECT_EQ(std_text(d.get("culprit").get_string()), "caller.cpp:10");
        EXPECT_EQ(std_text(d.get("logger").get_string()), "tessaron-sentry-client");
        EXPECT_EQ(std_text(d.get("tags").get_dict().get("branch").get_string()), "main");
        const qor::json::dict& extra = d.get("extra").get_dict();
        if (i == 4) {
            EXPECT_EQ(extra.size(), 2);
            EXPECT_EQ(std_text(extra.get("Incident Code").get_string()), "replaced");
            EXPECT_EQ(std_text(extra.get("Call Id").get_string()), "abc");
        } else {
            EXPECT_EQ(extra.size(), 1);
            EXPECT_EQ(std_text(extra.get("Incident Code").get_string()), "Message");
        }
    }
}

TEST_F(SentryClient, OptionalKeysStayOutWhenEmpty)
{
    script_server server({"200 OK"});
    sentry_client client(communicator, settings_for(server), nothing_wanted());
    client.consume(make_entry("one", qor::incident::level::info));
    advance(client, 0ms);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    qor::json::value event;
    ASSERT_TRUE(event.parse(qor::array_const_ref<char>(requests[0].body.data(), int32_t(requests[0].body.size()))));
    for (const char* key : {"platform", "server_name", "release", "tags"})
        EXPECT_EQ(event.get_dict().find(key), nullptr) << key;
}

TEST_F(SentryClientPeers, AnIncidentGoesOverHttpsThroughATlsFront)
{
    script_server server({"200 OK"});
    qor::test::nginx_peer nginx("    location / { proxy_pass http://127.0.0.1:" + std::to_string(server.port()) +
                                    "; proxy_http_version 1.1; }\n",
                                {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    QOR_START_PEER(nginx.peer());
    int chains = 0;
    communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
        [&chains](const qor::network::address&, const qor::network::communicator2::certificate_chain& chain) {
            chains += chain.size() > 0 ? 1 : 0;
            return true;
        });
    sentry_client::settings s;
    const std::string dsn = "https://pub:sec@127.0.0.1:" + std::to_string(nginx.port()) + "/42";
    ASSERT_TRUE(s.parse_dsn(qor::array_const_ref<char>(dsn.data(), int32_t(dsn.size()))));
    sentry_client client(communicator, s, nothing_wanted());
    client.consume(make_entry("over https", qor::incident::level::error));
    advance(client, 0ms);
    EXPECT_EQ(client.queued(), 0);
    EXPECT_EQ(chains, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << nginx.peer().output();
    EXPECT_EQ(requests[0].line, "POST /api/42/store/ HTTP/1.1");
    EXPECT_TRUE(matches_auth(requests[0].header("X-Sentry-Auth"))) << requests[0].header("X-Sentry-Auth");
    qor::json::value event;
    ASSERT_TRUE(event.parse(qor::array_const_ref<char>(requests[0].body.data(), int32_t(requests[0].body.size()))))
        << requests[0].body;
    EXPECT_EQ(std_text(event.get_dict().get("message").get_string()), "over https");
    EXPECT_EQ(std_text(event.get_dict().get("level").get_string()), "error");
}

TEST_F(SentryClient, ServerErrorsRetryOnTheDoublingSchedule)
{
    script_server server({"503 Service Unavailable"});
    sentry_client client(communicator, settings_for(server), nothing_wanted());
    client.consume(make_entry("kept", qor::incident::level::error));
    advance(client, 0ms);
    // 5 + 10 + 20 + 40 + 80 + 160 + 320 + 320 seconds, then one more attempt.
    advance(client, 955s);
    EXPECT_EQ(once_delays(), (std::vector<int32_t>{5000, 10000, 20000, 40000, 80000, 160000, 320000, 320000, 320000}));
    EXPECT_EQ(server.requests().size(), 9u);
    EXPECT_EQ(client.queued(), 1);
}

TEST_F(SentryClient, ClientErrorsDropTheEvent)
{
    script_server server({"400 Bad Request", "200 OK"});
    sentry_client client(communicator, settings_for(server), nothing_wanted());
    client.consume(make_entry("bad", qor::incident::level::error));
    advance(client, 0ms);
    EXPECT_EQ(client.queued(), 0);
    EXPECT_TRUE(once_delays().empty());
    client.consume(make_entry("next", qor::incident::level::error));
    advance(client, 0ms);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(client.queued(), 0);
}

TEST_F(SentryClient, TooManyRequestsRetriesHonouringRetryAfter)
{
    struct row
    {
        const char* answer;
        int32_t first_delay;
    };
    const row rows[] = {
        {"429 Too Many Requests", 5000},
        {"429 Too Many Requests\r\nRetry-After: 30", 30000},
        {"429 Too Many Requests\r\nRetry-After: 3", 5000},
        {"429 Too Many Requests\r\nRetry-After: 100000", 320000},
        {"503 Service Unavailable\r\nRetry-After: 12", 12000},
        {"429 Too Many Requests\r\nRetry-After: Wed, 21 Oct 2037 07:28:00 GMT", 5000},
    };
    for (const row& r : rows) {
        dispatcher->forget_posts();
        script_server server({r.answer, "200 OK"});
        sentry_client client(communicator, settings_for(server), nothing_wanted());
        client.consume(make_entry("later", qor::incident::level::error));
        advance(client, 0ms);
        ASSERT_EQ(once_delays().size(), 1u) << r.answer;
        EXPECT_EQ(once_delays()[0], r.first_delay) << r.answer;
        EXPECT_EQ(client.queued(), 1);
        advance(client, std::chrono::milliseconds(r.first_delay - 1));
        EXPECT_EQ(server.requests().size(), 1u);
        advance(client, 1ms);
        EXPECT_EQ(server.requests().size(), 2u) << r.answer;
        EXPECT_EQ(client.queued(), 0) << r.answer;
    }
}

TEST_F(SentryClient, FullQueueCountsMissedEntriesAndReportsThem)
{
    script_server server({"503 Service Unavailable", "200 OK"});
    sentry_client::settings s = settings_for(server);
    sentry_client client(communicator, s, nothing_wanted());
    for (int i = 0; i < 100; ++i)
        client.consume(make_entry("entry " + std::to_string(i), qor::incident::level::error));
    advance(client, 0ms);
    EXPECT_EQ(client.queued(), 100);
    client.consume(make_entry("refused", qor::incident::level::error, "Caller.cpp:10"));
    client.consume(make_entry("refused too", qor::incident::level::error, "caller.CPP:10"));
    client.consume(make_entry("other", qor::incident::level::warning));
    ASSERT_EQ(client.missed().size(), 2);
    EXPECT_EQ(std_text(client.missed()[0].key), "Error:Message@Caller.cpp:10");
    EXPECT_EQ(client.missed()[0].count, 2);
    EXPECT_EQ(std_text(client.missed()[1].key), "Warning:Message@caller.cpp:10");
    EXPECT_EQ(client.missed()[1].count, 1);

    // The retry delivers the oldest entry and the counts join the queue as the newest; the rest of
    // the minute's quota (18) then goes out at once.
    advance(client, 5s);
    EXPECT_TRUE(client.missed().empty());
    EXPECT_EQ(server.requests().size(), 20u);
    EXPECT_EQ(client.queued(), 100 - 1 + 1 - 18);
    advance(client, 10min);
    EXPECT_EQ(client.queued(), 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 102u);
    qor::json::value last;
    ASSERT_TRUE(
        last.parse(qor::array_const_ref<char>(requests.back().body.data(), int32_t(requests.back().body.size()))));
    const qor::json::dict& d = last.get_dict();
    EXPECT_EQ(std_text(d.get("message").get_string()), "Missed incident counts.");
    EXPECT_EQ(std_text(d.get("level").get_string()), "warning");
    EXPECT_EQ(std_text(d.get("extra").get_dict().get("Error:Message@Caller.cpp:10").get_string()), "2");
    EXPECT_EQ(std_text(d.get("extra").get_dict().get("Warning:Message@caller.cpp:10").get_string()), "1");
}

TEST_F(SentryClient, QuotaLimitsRequestsPerMinute)
{
    script_server server({"200 OK"});
    sentry_client client(communicator, settings_for(server), nothing_wanted());
    advance(client, 1min); // just after a tick
    for (int i = 0; i < 25; ++i)
        client.consume(make_entry("burst " + std::to_string(i), qor::incident::level::info));
    advance(client, 0ms);
    EXPECT_EQ(server.requests().size(), 20u);
    EXPECT_EQ(client.queued(), 5);
    advance(client, 59'999ms);
    EXPECT_EQ(server.requests().size(), 20u);
    advance(client, 1ms);
    EXPECT_EQ(server.requests().size(), 25u);
    EXPECT_EQ(client.queued(), 0);
}

TEST_F(SentryClient, DestroyingTheClientAbandonsTheRequest)
{
    script_server server({"200 OK"});
    {
        sentry_client client(communicator, settings_for(server), nothing_wanted());
        client.consume(make_entry("in flight", qor::incident::level::info));
        ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1u; }));
    }
    clock.advance(2min);
    EXPECT_EQ(server.requests().size(), 1u);
}
} // namespace

namespace
{
using qor::network::http::client;

TEST_F(SentryClientPeers, HttpClientStatesAndResponseHeaders)
{
    script_server server({"201 Created\r\nRetry-After: 7\r\nX-Note: a b"});
    client http(communicator, "test");
    int completions = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/in?x=1";
    ASSERT_TRUE(http.post(qor::array_const_ref<char>(url.data(), int32_t(url.size())),
                          qor::array<unsigned char>(
                              qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("body"), 4)),
                          client::completion([&](client& c) {
                              ++completions;
                              // The start while busy below put the client in error; the exchange still ran.
                              EXPECT_EQ(c.state(), client::error);
                          }),
                          qor::network::http::headers{{qor::string("X-Test"), qor::string("yes")}}));
    EXPECT_EQ(http.state(), client::busy);
    EXPECT_FALSE(http.post("http://127.0.0.1/", {}, client::completion([&](client&) { ++completions; })));
    EXPECT_EQ(std_text(http.errors().entries.back().text), "Bad state.");
    ASSERT_TRUE(qor::test::pump_until([&] { return completions == 1; }));
    EXPECT_EQ(std_text(http.status_code()), "201");
    ASSERT_NE(http.response_header("retry-after"), nullptr);
    EXPECT_EQ(std_text(*http.response_header("Retry-After")), "7");
    EXPECT_EQ(std_text(*http.response_header("x-note")), "a b");
    EXPECT_EQ(http.response_header("Missing"), nullptr);
    EXPECT_EQ(http.response_body().size(), 2);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line, "POST /in?x=1 HTTP/1.1");
    EXPECT_EQ(requests[0].header("X-Test"), "yes");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].header("Expect"), "100-continue");
    EXPECT_EQ(requests[0].body, "body");

    // https goes through the TLS client: the plain server behind the TLS front gets the request only once
    // it was taken out of TLS.
    http.reconfigure(http.options());
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
        [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    const std::string secure = "https://127.0.0.1:" + std::to_string(front.port()) + "/";
    ASSERT_TRUE(http.post(qor::array_const_ref<char>(secure.data(), int32_t(secure.size())), {},
                          client::completion([&](client&) { ++completions; })));
    ASSERT_TRUE(qor::test::pump_until([&] { return completions == 2; }));
    EXPECT_EQ(http.state(), client::done) << testing::PrintToString(qor::test::error_notes(http));
    EXPECT_EQ(std_text(http.status_code()), "201");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].line, "POST / HTTP/1.1");
    EXPECT_EQ(server.requests()[1].header("Host"), "127.0.0.1:" + std::to_string(front.port()));
}

TEST_F(SentryClient, HttpClientFailsWithoutAServerAndRecovers)
{
    int port = 0;
    {
        script_server gone({"200 OK"});
        port = gone.port();
    }
    client http(communicator, "test");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    int completions = 0;
    ASSERT_TRUE(http.post(qor::array_const_ref<char>(url.data(), int32_t(url.size())), {},
                          client::completion([&](client&) { ++completions; })));
    ASSERT_TRUE(qor::test::pump_until([&] { return completions == 1; }));
    EXPECT_EQ(http.state(), client::error);
    EXPECT_FALSE(
        http.post(qor::array_const_ref<char>(url.data(), int32_t(url.size())), {}, client::completion([](client&) {})));
    http.reconfigure(http.options());
    EXPECT_EQ(http.state(), client::ready);
    EXPECT_TRUE(http.errors().entries.empty());
}
} // namespace
