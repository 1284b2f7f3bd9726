#include "files/qor_zlib.h"
#include "net/qor_http_auth.h"
#include "net/qor_http_client.h"
#include "net/qor_http_cookies.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_dispatcher.h"
#include "qor_test_http.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_streams.h"
#include "qor_test_support.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using qor::array_const_ref;
using qor::network::http::basic_request;
using qor::network::http::client;
using qor::network::http::client_options;
using qor::network::http::headers;
using qor::network::http::request_body;
using qor::network::http::response_body;
using qor_test::script_server;
using qor_test::std_text;
using qor_test::tls_front;
using reply = script_server::reply;

array_const_ref<char> view_of(const std::string& s)
{
    return array_const_ref<char>(s.data(), int32_t(s.size()));
}

qor::array<unsigned char> bytes(const std::string& s)
{
    return qor::array<unsigned char>(qor::test::bytes_of(s));
}

std::string text_of(array_const_ref<unsigned char> b)
{
    return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.size()));
}

std::string chunked(const std::string& body)
{
    std::string out;
    for (size_t at = 0; at < body.size(); at += 7) {
        const std::string piece = body.substr(at, 7);
        char size[16];
        snprintf(size, sizeof size, "%zx", piece.size());
        out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

struct HttpClient : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    int completions = 0;

    // The TLS fronts show a self-signed certificate.
    HttpClient()
    {
        communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    }

    static std::string url(const script_server& server, const std::string& path = "/", const char* scheme = "http")
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    static std::string url(const tls_front& front, const std::string& path = "/", const char* scheme = "https")
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(front.port()) + path;
    }

    // Starts the request and waits for its completion.
    void run(client& c, const std::string& method, const std::string& target, std::string body = {},
             headers fields = {}, response_body response = {})
    {
        request_body b;
        b.buffer = bytes(body);
        const int before = completions;
        ASSERT_TRUE(c.start(view_of(method), view_of(target), std::move(fields), std::move(b), std::move(response),
                            client::completion([this](client&) { ++completions; })));
        ASSERT_TRUE(qor::test::pump_until([&] { return completions > before; }));
        EXPECT_EQ(completions, before + 1);
    }

    static std::vector<std::string> notes(const client& c) { return qor::test::error_notes(c); }
    static bool has_note(const client& c, const std::string& note)
    {
        for (const std::string& n : notes(c))
            if (n == note)
                return true;
        return false;
    }
    static bool has_error(const client& c, qor::error_code code)
    {
        qor::error_stack errors;
        c.append_error(errors);
        for (const auto& e : errors.entries)
            if (e.error == code)
                return true;
        return false;
    }
};

// The suite of its tests that start real programs, which ctest labels peer.
using HttpClientPeers = HttpClient;

std::string head_bytes(const script_server::request& r)
{
    std::string out = r.line + "\r\n";
    for (const auto& [name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    return out + "\r\n";
}

// ---------------------------------------------------------------------------------------------------------
// Requests

TEST_F(HttpClient, TheRequestHeadIsWrittenExactly)
{
    script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    client_options o;
    o.request_options.default_headers.add("User-Agent", "qor-test");
    o.request_options.default_headers.add("Accept-Encoding", "br");
    client c(communicator, o, "test");
    run(c, "GET", url(server, "/a b/c?q=1 2"), {}, headers{{qor::string("X-One"), qor::string("1")}});
    ASSERT_EQ(c.state(), client::done);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A GET carries "Content-Length: 0" and no "Expect"; Accept-Encoding is forced; a space goes as %20.
    EXPECT_EQ(head_bytes(requests[0]), "GET /a%20b/c?q=1%202 HTTP/1.1\r\nUser-Agent: qor-test\r\n"
                                       "Accept-Encoding: gzip, deflate\r\nX-One: 1\r\nContent-Length: 0\r\n"
                                       "Host: 127.0.0.1:" +
                                           std::to_string(server.port()) + "\r\n\r\n");
}

TEST_F(HttpClient, UnsafeHeadsAreRefusedBeforeAnythingIsSent)
{
    script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    struct row
    {
        std::string method;
        std::string path;
        std::string name;
        std::string value;
    };
    const row rows[] = {
        {"GET", "/", "X-Bad", "a\r\nInjected: 1"},
        {"GET", "/", "X-Bad", std::string("a\0b", 3)},
        {"GET", "/", "Bad Name", "v"},
        {"GET", "/", "", "v"},
        {"GET", "/a\r\nb", "X", "v"},
        {"GET", "/a\tb", "X", "v"},
        {"GET", "/a\x7F", "X", "v"},
        {"GET /x", "/", "X", "v"},
    };
    for (const row& r : rows) {
        client c(communicator, "test");
        run(c, r.method, url(server, r.path), {},
            headers{{qor::string(view_of(r.name)), qor::string(view_of(r.value))}});
        EXPECT_EQ(c.state(), client::error) << r.path << r.name;
        EXPECT_TRUE(has_note(c, "Bad header.")) << r.path << r.name;
        EXPECT_TRUE(has_note(c, "_rq.write_header()"));
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientPeers, TheHostRuleAndSchemes)
{
    // Any other port stays in the Host header, for either scheme and whatever the scheme's case.
    for (const char* scheme : {"http", "HTTP", "https"}) {
        const bool tls = std::string(scheme) == "https";
        script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
        std::optional<tls_front> front;
        if (tls) {
            front.emplace(server.port());
            QOR_START_TLS_FRONT(*front);
        }
        client c(communicator, "test");
        const std::string target = tls ? url(*front, "/", scheme) : url(server, "/", scheme);
        run(c, "GET", target);
        ASSERT_EQ(c.state(), client::done) << scheme << testing::PrintToString(notes(c));
        EXPECT_EQ(server.requests().at(0).header("Host"),
                  "127.0.0.1:" + std::to_string(tls ? front->port() : server.port()));
    }
    // Host texts of the default ports, and an IPv6 literal, read from the request head through a proxy that
    // is the script server (the absolute target carries the port whatever it is).
    struct host_row
    {
        const char* target;
        const char* host;
        const char* line;
    };
    for (const host_row& r :
         {host_row{"http://h.example/", "h.example", "GET http://h.example:80/ HTTP/1.1"},
          host_row{"http://h.example:8080/x", "h.example:8080", "GET http://h.example:8080/x HTTP/1.1"},
          host_row{"//h.example/p?q", "h.example", "GET http://h.example:80/p?q HTTP/1.1"},
          host_row{"http://[2001:db8::1]:81/", "[2001:db8::1]:81", "GET http://[2001:db8::1]:81/ HTTP/1.1"}}) {
        script_server proxy({reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
        client_options o;
        o.request_options.proxy_host = "127.0.0.1";
        o.request_options.proxy_port = uint16_t(proxy.port());
        client c(communicator, o, "test");
        run(c, "GET", r.target);
        ASSERT_EQ(c.state(), client::done) << r.target;
        EXPECT_EQ(proxy.requests().at(0).header("Host"), r.host);
        EXPECT_EQ(proxy.requests().at(0).line, r.line);
    }
    struct bad_row
    {
        const char* target;
        const char* note;
    };
    for (const bad_row& r :
         {bad_row{"ftp://127.0.0.1/", "Unsupported scheme."}, bad_row{"http:///path", "Missing host part."},
          bad_row{"http://127.0.0.1:99999/", "Invalid port number."}}) {
        client c(communicator, "test");
        run(c, "GET", r.target);
        EXPECT_EQ(c.state(), client::error) << r.target;
        EXPECT_TRUE(has_note(c, r.note)) << r.target << testing::PrintToString(notes(c));
    }
}

TEST_F(HttpClientPeers, ConnectionsAreReusedForTheSameOriginAndThroughAProxy)
{
    const reply kept{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    script_server a({kept});
    script_server b({kept});
    client c(communicator, "test");
    run(c, "GET", url(a, "/1"));
    run(c, "GET", url(a, "/2"));
    EXPECT_EQ(a.connections(), 1);
    EXPECT_TRUE(a.requests().at(1).kept);
    run(c, "GET", url(b, "/3"));
    run(c, "GET", url(a, "/4"));
    EXPECT_EQ(a.connections(), 2);
    EXPECT_EQ(b.connections(), 1);
    EXPECT_EQ(c.state(), client::done);

    // Through a proxy any host of the same scheme shares the connection; https never takes the proxy.
    script_server proxy({kept});
    script_server secure({kept});
    tls_front front(secure.port());
    QOR_START_TLS_FRONT(front);
    client_options o;
    o.request_options.proxy_host = "127.0.0.1";
    o.request_options.proxy_port = uint16_t(proxy.port());
    client p(communicator, o, "test");
    run(p, "GET", "http://one.example/a");
    run(p, "GET", "http://two.example/b");
    EXPECT_EQ(proxy.connections(), 1);
    EXPECT_EQ(proxy.requests().at(1).line, "GET http://two.example:80/b HTTP/1.1");
    run(p, "GET", url(front, "/s"));
    EXPECT_EQ(p.state(), client::done) << testing::PrintToString(notes(p));
    EXPECT_EQ(secure.requests().at(0).line, "GET /s HTTP/1.1");
    EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(HttpClient, ReconfiguringAnIdleClientKeepsItsConnectionUnlessTheSocketWouldDiffer)
{
    const reply kept{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    script_server server({kept});
    client c(communicator, "test");
    run(c, "GET", url(server, "/1"));
    // New headers, time-out and credentials: the same socket serves, and the new header goes out on it.
    client_options o;
    o.request_options.default_headers.set("X-Next", "2");
    o.request_options.timeout_ms = 5000;
    o.user_name = "u";
    o.password = "p";
    c.reconfigure(o);
    EXPECT_EQ(c.state(), client::ready);
    run(c, "GET", url(server, "/2"));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().at(1).header("X-Next"), "2");
    // A different traffic class marks a new socket.
    o.request_options.socket_options.traffic_class = 1;
    c.reconfigure(o);
    run(c, "GET", url(server, "/3"));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(c.state(), client::done);

    // A kept connection that the server closed meanwhile is found lost and the request is sent once more.
    script_server closing({reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
                           reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    client d(communicator, "test");
    run(d, "GET", url(closing, "/a"));
    run(d, "GET", url(closing, "/b"));
    qor::message_loop::run_for(50);
    d.reconfigure(client_options());
    run(d, "GET", url(closing, "/c"));
    EXPECT_EQ(d.state(), client::done) << testing::PrintToString(notes(d));
    EXPECT_EQ(closing.connections(), 2);
    EXPECT_EQ(closing.requests().back().line, "GET /c HTTP/1.1");
}

TEST_F(HttpClient, AProxyThatCannotBeReachedIsBypassedWithFallback)
{
    script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    client_options o;
    o.request_options.proxy_host = "127.0.0.1";
    o.request_options.proxy_port = qor::test::free_port();
    o.request_options.proxy_fallback = true;
    client c(communicator, o, "test");
    run(c, "GET", url(server, "/x"));
    EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
    EXPECT_EQ(server.requests().at(0).line, "GET /x HTTP/1.1");
}

// ---------------------------------------------------------------------------------------------------------
// Response heads and bodies

TEST_F(HttpClient, ResponseHeads)
{
    struct row
    {
        std::string response;
        std::string method;
        bool ok;
        std::string status;
        std::string reason;
        std::string body;
        std::string note;
    };
    std::string many_lines = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 257; ++i)
        many_lines += "X-" + std::to_string(i) + ": v\r\n";
    const row rows[] = {
        {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "GET", true, "200", "OK", "ok", ""},
        {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "GET", true, "200", "", "ok", ""},
        {"HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok", "GET", false, "", "", "", "Ill-formed server response."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "GET", false, "", "", "",
         "Ill-formed server response."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0x2\r\n\r\nok", "GET", false, "", "", "", "Ill-formed server response."},
        {"HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nok", "GET", false, "", "", "", "Ill-formed server response."},
        {many_lines + "\r\n", "GET", false, "", "", "", "Ill-formed server response."},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "GET", false, "", "", "",
         "Ill-formed server response."},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 2\r\n\r\nok", "GET", false, "", "", "",
         "Content-Encoding: br"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: br\r\n\r\n", "GET", false, "", "", "",
         "Transfer-Encoding: chunked; Content-Encoding: br"},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "GET", true, "204", "No Content", "", ""},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", "GET", true, "304", "Not Modified", "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HEAD", true, "200", "OK", "", ""},
        {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "GET", true,
         "200", "OK", "ok", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", "GET", true, "200", "OK", "ok", ""},
        {"HTTP/1.1 200 OK\r\n\r\nuntil the end", "GET", true, "200", "OK", "until the end", ""},
    };
    for (const row& r : rows) {
        script_server server({reply{r.response}});
        client c(communicator, "test");
        run(c, r.method, url(server));
        const std::string shown = r.response.substr(0, 40);
        ASSERT_EQ(c.state(), r.ok ? client::done : client::error) << shown << testing::PrintToString(notes(c));
        if (r.ok) {
            EXPECT_EQ(std_text(c.status_code()), r.status) << shown;
            EXPECT_EQ(std_text(c.response_head().reason), r.reason) << shown;
            EXPECT_EQ(text_of(c.response_body()), r.body) << shown;
        } else
            EXPECT_TRUE(has_note(c, r.note)) << shown << testing::PrintToString(notes(c));
    }
}

TEST_F(HttpClient, TransferDecoders)
{
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    const std::string gz = qor::test::deflated(text, 1);
    const std::string zl = qor::test::deflated(text, 0);
    const std::string raw = qor::test::deflated(text, 0, true);
    const std::string ok_chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto with_length = [](const std::string& coding, const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    struct row
    {
        std::string name;
        std::string response;
        bool keep_open;
        std::string body; // empty: a failure
        std::string note;
    };
    const row rows[] = {
        {"extensions", ok_chunked + "5;a=b\r\nhello\r\n6 ;\r\n world\r\n0\r\n\r\n", true, "", "Ill-formed chunk size."},
        {"extensions only", ok_chunked + "5;a=b;c\r\nhello\r\n0;x\r\n\r\n", true, "hello", ""},
        {"blank before CR LF", ok_chunked + "5 \r\nhello\r\n0\r\n\r\n", true, "", "Ill-formed chunk size."},
        {"long size line", ok_chunked + std::string(1100, '0'), true, "", "Chunk header too long."},
        {"missing CR LF", ok_chunked + "5\r\nhelloXX0\r\n\r\n", true, "", "Ill-formed chunk."},
        {"trailers", ok_chunked + "5\r\nhello\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", true, "hello", ""},
        {"many chunks", ok_chunked + chunked(text).substr(0), true, text, ""},
        {"cut between chunks", ok_chunked + "5\r\nhello\r\n", false, "", "Unexpected end of stream."},
        {"cut after a chunk's data", ok_chunked + "5\r\nhello", false, "", "Unexpected end of stream."},
        {"cut inside a chunk", ok_chunked + "5\r\nhel", false, "", "Unexpected end of stream."},
        {"cut in the trailer", ok_chunked + "5\r\nhello\r\n0\r\nX: 1\r\n", false, "hello", ""},
        {"sizes with leading zeros", ok_chunked + "000000005\r\nhello\r\n" + std::string(40, '0') + "\r\n\r\n", true,
         "hello", ""},
        // The largest size is taken: only the end of the stream fails the body.
        {"size of 2^63 - 1", ok_chunked + "07fffffffffffffff\r\nhello", false, "", "Unexpected end of stream."},
        {"size of 2^63", ok_chunked + "8000000000000000\r\nhello", true, "", "Ill-formed chunk size."},
        {"size of 17 digits", ok_chunked + "10000000000000005\r\nhello", true, "", "Ill-formed chunk size."},
        {"gzip", with_length("gzip", gz), true, text, ""},
        {"zlib as deflate", with_length("deflate", zl), true, text, ""},
        {"raw deflate", with_length("deflate", raw), true, "", "_zlib.process()"},
        {"gzip before chunked",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(gz), true, text,
         ""},
        {"short compressed length",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size() - 3) + "\r\n\r\n" +
             gz.substr(0, gz.size() - 3),
         true, "", "Inconsistent Content-Length header."},
        {"long compressed length",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size() + 3) + "\r\n\r\n" +
             gz + "abc",
         true, "", "Inconsistent Content-Length header."},
        {"premature end", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2), false, "",
         "Premature end of data."},
        {"identity to the close", "HTTP/1.1 200 OK\r\n\r\n" + text, false, text, ""},
        {"identity by length while open", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello", ""},
    };
    for (const row& r : rows) {
        reply answer{r.response, r.keep_open};
        answer.hold = r.keep_open;
        script_server server({answer});
        client c(communicator, "test");
        qor_test::incident_recorder log;
        run(c, "GET", url(server));
        if (r.body.empty()) {
            EXPECT_EQ(c.state(), client::error) << r.name;
            EXPECT_TRUE(has_note(c, r.note)) << r.name << testing::PrintToString(notes(c));
        } else {
            EXPECT_EQ(c.state(), client::done) << r.name << testing::PrintToString(notes(c));
            EXPECT_EQ(text_of(c.response_body()), r.body) << r.name;
        }
        // A decompressed body that ended says so once, when it is read past its end.
        int ends = 0;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.message ==
                "qor::network::http::basic_request::transfer_decoder_deflate::read\nEnd of file reached.") {
                ++ends;
                EXPECT_EQ(e.level, qor::incident::level::debug);
                EXPECT_EQ(e.attribute("Output Size"), "0");
                EXPECT_NE(e.attribute("Output Capacity"), "<none>");
            }
        const bool decompressed = r.response.find("Content-Encoding") != std::string::npos && !r.body.empty();
        EXPECT_EQ(ends, decompressed ? 1 : 0) << r.name;
    }
}

TEST_F(HttpClient, BodiesLargerThanTheLimitFailButASinkTakesAny)
{
    script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}});
    client_options o;
    o.max_body_size = 10;
    client c(communicator, o, "test");
    run(c, "GET", url(server));
    EXPECT_EQ(c.state(), client::error);
    EXPECT_TRUE(has_note(c, "Response body too large."));

    c.reconfigure(o);
    response_body sink;
    std::string kept;
    sink.sink.reset(new qor::test::text_sink(kept));
    run(c, "GET", url(server), {}, {}, std::move(sink));
    EXPECT_EQ(c.state(), client::done);
    EXPECT_EQ(kept, "hello world");
}

// The compressed bytes of a body have a bound of their own, whatever takes the inflated ones.
TEST_F(HttpClient, CompressedBytesPastTheirBoundFailTheBody)
{
    std::string noise;
    for (uint32_t seed = 1; noise.size() < 20000;) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(char(seed >> 16));
    }
    const std::string gz = qor::test::deflated(noise, 1);
    script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(gz.size()) + "\r\n\r\n" + gz}});
    for (const int64_t bound : {int64_t(gz.size()), int64_t(gz.size()) - 1, int64_t(4096)}) {
        SCOPED_TRACE(bound);
        client_options o;
        o.request_options.max_compressed_body_size = bound;
        client c(communicator, o, "test");
        response_body sink;
        std::string kept;
        sink.sink.reset(new qor::test::text_sink(kept));
        run(c, "GET", url(server), {}, {}, std::move(sink));
        if (bound >= int64_t(gz.size())) {
            EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
            EXPECT_EQ(kept, noise);
        } else {
            EXPECT_EQ(c.state(), client::error);
            EXPECT_TRUE(has_note(c, "Compressed body too large.")) << testing::PrintToString(notes(c));
            EXPECT_LT(kept.size(), size_t(bound) + 20000);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The time-out

TEST_F(HttpClient, TheTimeOutCountsOnlyTimeWithoutProgress)
{
    struct row
    {
        const char* name;
        reply answer;
    };
    for (const row& r : {row{"no answer", reply{"", false, true, false, true}},
                         row{"a head that never ends", reply{"HTTP/1.1 200 OK\r\nX: 1\r\n", false, true, false, true}},
                         row{"a body that stops",
                             reply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, true, false, true}}}) {
        script_server server({r.answer});
        client c(communicator, "test");
        ASSERT_TRUE(
            c.start("GET", view_of(url(server)), {}, {}, {}, client::completion([this](client&) { ++completions; })));
        ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1u; }));
        // Let what arrived be read before the clock moves.
        qor::message_loop::run_for(100);
        clock.run_ready();
        const int before = completions;
        clock.advance(29'999ms);
        EXPECT_EQ(completions, before) << r.name;
        clock.advance(1ms);
        EXPECT_EQ(completions, before + 1) << r.name;
        EXPECT_EQ(c.state(), client::error);
        EXPECT_TRUE(has_error(c, qor::network::http::error::make(qor::network::http::error::request_timed_out)))
            << r.name;
    }
    // A time-out of 0 never fires.
    script_server server({reply{"", false, true, false, true}});
    client_options o;
    o.request_options.timeout_ms = 0;
    client c(communicator, o, "test");
    ASSERT_TRUE(
        c.start("GET", view_of(url(server)), {}, {}, {}, client::completion([this](client&) { ++completions; })));
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1u; }));
    const int before = completions;
    clock.advance(10min);
    EXPECT_EQ(completions, before);
    EXPECT_EQ(c.state(), client::busy);
}

// ---------------------------------------------------------------------------------------------------------
// The client

TEST_F(HttpClient, ExpectContinueWaitsForTheInterimAnswer)
{
    // A final answer first: the body is never sent.
    for (const char* status : {"401 Unauthorized", "417 Expectation Failed"}) {
        reply final_first{"HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\n\r\n"};
        final_first.before_body = true;
        script_server server({final_first});
        client c(communicator, "test");
        run(c, "POST", url(server), "the body");
        EXPECT_EQ(c.state(), client::done);
        EXPECT_EQ(std_text(c.status_code()), std::string(status).substr(0, 3));
        EXPECT_EQ(server.requests().at(0).header("Expect"), "100-continue");
        EXPECT_EQ(server.requests().at(0).body, "") << status;
    }
    // A server that ignores "Expect" gets the body after a second.
    reply ignoring{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false};
    script_server server({ignoring});
    client c(communicator, "test");
    const int before = completions;
    ASSERT_TRUE(
        c.post(view_of(url(server)), bytes("the body"), client::completion([this](client&) { ++completions; })));
    qor::message_loop::run_for(200);
    EXPECT_EQ(completions, before);
    clock.advance(999ms);
    qor::message_loop::run_for(100);
    EXPECT_EQ(completions, before);
    clock.advance(1ms);
    ASSERT_TRUE(qor::test::pump_until([&] { return completions == before + 1; }));
    EXPECT_EQ(c.state(), client::done);
    EXPECT_EQ(server.requests().at(0).body, "the body");

    // Without expect_continue the body follows the head at once.
    client_options o;
    o.expect_continue = false;
    client plain(communicator, o, "test");
    run(plain, "PUT", url(server), "direct");
    EXPECT_EQ(server.requests().at(1).header("Expect"), "<none>");
    EXPECT_EQ(server.requests().at(1).body, "direct");
}

TEST_F(HttpClient, Redirects)
{
    const auto redirect = [](const std::string& status, const std::string& location) {
        return reply{"HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n", true};
    };
    const reply ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    struct row
    {
        std::string status;
        std::string method;
        bool change_post_to_get;
        std::string next_method;
        std::string next_body;
    };
    for (const row& r : {row{"303 See Other", "POST", true, "GET", ""}, row{"307 Temporary", "POST", true, "POST", "b"},
                         row{"308 Permanent", "PUT", true, "PUT", "b"}, row{"302 Found", "POST", true, "GET", ""},
                         row{"302 Found", "POST", false, "POST", "b"}, row{"301 Moved", "GET", true, "GET", ""}}) {
        script_server server({redirect(r.status, "next?x=1"), ok});
        client_options o;
        o.max_redirects = 5;
        o.change_post_to_get = r.change_post_to_get;
        client c(communicator, o, "test");
        run(c, r.method, url(server, "/dir/first"), r.method == "GET" ? "" : "b");
        EXPECT_EQ(c.state(), client::done) << r.status;
        EXPECT_EQ(std_text(c.status_code()), "200") << r.status;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << r.status;
        // The relative Location is resolved against the current URI.
        EXPECT_EQ(requests[1].line, r.next_method + " /dir/next?x=1 HTTP/1.1") << r.status;
        EXPECT_EQ(requests[1].body, r.next_body) << r.status;
        EXPECT_EQ(requests[1].header("Expect"), r.next_body.empty() ? "<none>" : "100-continue") << r.status;
        EXPECT_EQ(c.redirects(), 1);
    }
    // No redirect is followed by default; at a limit of 5 the sixth answer stands.
    for (int32_t limit : {0, 5}) {
        script_server server({redirect("302 Found", "/again")});
        client_options o;
        o.max_redirects = limit;
        client c(communicator, o, "test");
        run(c, "GET", url(server));
        EXPECT_EQ(c.state(), client::done);
        EXPECT_EQ(std_text(c.status_code()), "302");
        EXPECT_EQ(server.requests().size(), size_t(limit + 1));
    }
}

TEST_F(HttpClient, RedirectsToAnotherOriginCarryNoCredentials)
{
    const reply ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    script_server other({ok});
    script_server same({reply{"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", true}, ok});
    script_server away(
        {reply{"HTTP/1.1 302 Found\r\nLocation: " + url(other, "/c") + "\r\nContent-Length: 0\r\n\r\n", true}});
    const headers secrets{{qor::string("Authorization"), qor::string("Bearer t")},
                          {qor::string("Cookie"), qor::string("s=1")},
                          {qor::string("Proxy-Authorization"), qor::string("Basic x")},
                          {qor::string("X-Kept"), qor::string("yes")}};
    client_options o;
    o.max_redirects = 3;
    client c(communicator, o, "test");
    run(c, "GET", url(same, "/a"), {}, secrets);
    ASSERT_EQ(same.requests().size(), 2u);
    EXPECT_EQ(same.requests()[1].header("Authorization"), "Bearer t");
    EXPECT_EQ(same.requests()[1].header("Cookie"), "s=1");

    c.reconfigure(o);
    run(c, "GET", url(away, "/a"), {}, secrets);
    ASSERT_EQ(other.requests().size(), 1u);
    for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"})
        EXPECT_EQ(other.requests()[0].header(name), "<none>") << name;
    EXPECT_EQ(other.requests()[0].header("X-Kept"), "yes");
    EXPECT_EQ(c.state(), client::done);

    // Kept to the origin: the redirect elsewhere is not followed and its answer stands; one within it still is.
    o.cross_origin_redirects = false;
    c.reconfigure(o);
    run(c, "GET", url(away, "/a"), {}, secrets);
    EXPECT_EQ(c.state(), client::done);
    EXPECT_EQ(std_text(c.status_code()), "302");
    EXPECT_EQ(other.requests().size(), 1u);
    script_server within({reply{"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", true}, ok});
    c.reconfigure(o);
    run(c, "GET", url(within, "/a"));
    EXPECT_EQ(std_text(c.status_code()), "200");
    ASSERT_EQ(within.requests().size(), 2u);
    EXPECT_EQ(within.requests()[1].line, "GET /b HTTP/1.1");
}

TEST_F(HttpClientPeers, HttpsIsNeverRedirectedToPlainHttp)
{
    script_server plain({reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    script_server secure(
        {reply{"HTTP/1.1 302 Found\r\nLocation: " + url(plain, "/") + "\r\nContent-Length: 0\r\n\r\n", true}});
    tls_front front(secure.port());
    QOR_START_TLS_FRONT(front);
    client_options o;
    o.max_redirects = 3;
    client c(communicator, o, "test");
    run(c, "GET", url(front));
    EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
    EXPECT_EQ(std_text(c.status_code()), "302");
    EXPECT_EQ(plain.connections(), 0);
}

TEST_F(HttpClientPeers, BasicIsAnsweredOverHttpsOnlyAndDigestAnywhere)
{
    const reply challenge{
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n", true};
    const reply ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    client_options o;
    o.user_name = "Aladdin";
    o.password = "open sesame";
    {
        script_server server({challenge, ok});
        client c(communicator, o, "test");
        run(c, "GET", url(server));
        EXPECT_EQ(std_text(c.status_code()), "401");
        EXPECT_EQ(server.requests().size(), 1u);
    }
    {
        script_server server({challenge, ok});
        tls_front front(server.port());
        QOR_START_TLS_FRONT(front);
        client c(communicator, o, "test");
        run(c, "GET", url(front));
        EXPECT_EQ(std_text(c.status_code()), "200") << testing::PrintToString(notes(c));
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    }
    {
        // No credentials: never retried.
        script_server server({challenge, ok});
        tls_front front(server.port());
        QOR_START_TLS_FRONT(front);
        client c(communicator, "test");
        run(c, "GET", url(front));
        EXPECT_EQ(std_text(c.status_code()), "401");
    }
    {
        const reply digest{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                           "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n",
                           true};
        script_server server({digest, ok});
        client c(communicator, o, "test");
        run(c, "GET", url(server, "/p a?q=1"));
        EXPECT_EQ(std_text(c.status_code()), "200");
        ASSERT_EQ(server.requests().size(), 2u);
        const std::string answer = server.requests()[1].header("Authorization");
        EXPECT_TRUE(answer.starts_with("Digest ")) << answer;
        EXPECT_NE(answer.find("uri=\"/p%20a?q=1\""), std::string::npos) << answer;
        EXPECT_NE(answer.find("nc=00000001"), std::string::npos) << answer;
    }
    {
        // An HTTP/1.0 challenge ends its connection: the answer goes out on a new one, though the server holds the
        // old one open.
        reply digest{"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                     "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n",
                     true};
        digest.hold = true;
        script_server server({digest, ok});
        client c(communicator, o, "test");
        run(c, "PUT", url(server), "card");
        EXPECT_EQ(std_text(c.status_code()), "200") << testing::PrintToString(notes(c));
        EXPECT_EQ(server.connections(), 2);
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].body, "card");
    }
    {
        // A challenge whose connection is reset before its body is read: answered on a new connection when there
        // are credentials, an error otherwise.
        const reply cut{
            "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"
            "Content-Length: 43\r\n\r\nAccess",
            false, true, true};
        for (const bool credentials : {true, false}) {
            client_options sent_at_once = credentials ? o : client_options();
            sent_at_once.expect_continue = false;
            script_server server({cut, ok});
            client c(communicator, sent_at_once, "test");
            run(c, "PUT", url(server), "card");
            EXPECT_EQ(c.state(), credentials ? client::done : client::error) << testing::PrintToString(notes(c));
            EXPECT_EQ(server.requests().size(), credentials ? 2u : 1u);
            EXPECT_EQ(std_text(c.status_code()), credentials ? "200" : "401");
        }
    }
}

TEST_F(HttpClient, AKeptConnectionFoundClosedIsRetriedOnceOnAFreshOne)
{
    const reply ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    const reply gone{"", false};
    const reply reset{"", false, true, true};
    {
        // The server closes the connection after its answer without saying so.
        const reply ok_then_close{ok.bytes, false};
        script_server server({ok_then_close, ok});
        client c(communicator, "test");
        run(c, "GET", url(server));
        run(c, "POST", url(server), "body");
        EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(server.requests().back().body, "body");
    }
    {
        script_server server({ok, reset, ok});
        client c(communicator, "test");
        run(c, "GET", url(server));
        run(c, "GET", url(server));
        EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
    }
    {
        // Reset after 64 KiB of a long body while the rest still goes out: the whole body goes again.
        reply cut = reset;
        cut.mid_body = true;
        script_server server({ok, cut, ok});
        client_options o;
        o.expect_continue = false;
        client c(communicator, o, "test");
        const std::string body(8 << 20, 'b');
        run(c, "GET", url(server));
        run(c, "POST", url(server), body);
        EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(server.requests().back().body.size(), body.size());
    }
    {
        script_server server({ok, gone, gone});
        client c(communicator, "test");
        run(c, "GET", url(server));
        run(c, "GET", url(server));
        EXPECT_EQ(c.state(), client::error);
        EXPECT_EQ(server.connections(), 2);
    }
    {
        // A partial answer, a malformed one or the time-out is never sent again.
        for (const reply& second : {reply{"HTTP/1.1 200 OK\r\n", false}, reply{"garbage\r\n\r\n", false}}) {
            script_server server({ok, second, ok});
            client c(communicator, "test");
            run(c, "GET", url(server));
            run(c, "POST", url(server), "once");
            EXPECT_EQ(c.state(), client::error) << second.bytes;
            EXPECT_EQ(server.requests().size(), 2u) << second.bytes;
        }
        script_server server({ok, reply{"", false, true, false, true}});
        client c(communicator, "test");
        run(c, "GET", url(server));
        ASSERT_TRUE(
            c.post(view_of(url(server)), bytes("once"), client::completion([this](client&) { ++completions; })));
        ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 2u; }));
        qor::message_loop::run_for(100);
        const int before = completions;
        clock.advance(30s);
        ASSERT_TRUE(qor::test::pump_until([&] { return completions == before + 1; }));
        EXPECT_EQ(c.state(), client::error);
        qor::message_loop::run_for(100);
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

// An answer whose Connection list holds "close", or an HTTP/1.0 one that does not ask to keep the connection, ends
// that connection for the client, even while the server still holds it open: the next request goes out on a new one
// and succeeds there.
TEST_F(HttpClient, AnAnswerSayingConnectionCloseSendsTheNextRequestOnANewConnection)
{
    struct row
    {
        const char* version;
        const char* connection;
        bool closes;
    };
    const row rows[] = {{"1.1", "close", true},       {"1.1", "keep-alive, Close", true},
                        {"1.1", "keep-alive", false}, {"1.1", "closed", false},
                        {"1.1", nullptr, false},      {"1.0", nullptr, true},
                        {"1.0", "Keep-Alive", false}, {"1.0", "keep-alive, close", true}};
    for (const row& r : rows) {
        const std::string connection = r.connection ? "Connection: " + std::string(r.connection) + "\r\n" : "";
        const reply answer{
            "HTTP/" + std::string(r.version) + " 200 OK\r\nContent-Length: 2\r\n" + connection + "\r\nok", true};
        const reply ok{"HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nmade", true};
        script_server server({answer, ok});
        client c(communicator, "test");
        run(c, "GET", url(server, "/first"));
        run(c, "POST", url(server, "/second"), "body");
        const std::string shown = answer.bytes.substr(0, answer.bytes.size() - 2);
        EXPECT_EQ(c.state(), client::done) << shown << testing::PrintToString(notes(c));
        EXPECT_EQ(std_text(c.status_code()), "201") << shown;
        EXPECT_EQ(text_of(c.response_body()), "made") << shown;
        EXPECT_EQ(server.connections(), r.closes ? 2 : 1) << shown;
        const std::vector<script_server::request> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << shown;
        EXPECT_EQ(requests[1].kept, !r.closes) << shown;
        EXPECT_EQ(requests[1].body, "body") << shown;
    }
}

TEST_F(HttpClient, AnAnswerThenAResetInTheMiddleOfAnUploadReachesTheCaller)
{
    // More than the two sides' socket buffers hold, so that the answer comes while the body goes out.
    const std::string upload(16 << 20, 'u');
    for (const bool expect_continue : {true, false}) {
        reply refused{"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\nConnection: close\r\n\r\ntoo large"};
        refused.mid_body = true;
        refused.reset = true;
        script_server server({refused});
        client_options o;
        o.expect_continue = expect_continue;
        client c(communicator, o, "test");
        run(c, "POST", url(server), upload);
        EXPECT_EQ(c.state(), client::done) << expect_continue << testing::PrintToString(notes(c));
        EXPECT_EQ(std_text(c.status_code()), "413") << expect_continue;
        EXPECT_EQ(text_of(c.response_body()), "too large") << expect_continue;
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_LT(server.requests()[0].body.size(), upload.size());
        qor::message_loop::run_for(50);
        EXPECT_EQ(completions, expect_continue ? 1 : 2) << "one completion each";
    }
}

TEST_F(HttpClient, BodiesFromASourceAndIntoASink)
{
    const std::string big(20000, 'x');
    script_server server({reply{"HTTP/1.1 307 Again\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", true},
                          reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
                          reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", true}});
    client_options o;
    o.max_redirects = 1;
    client c(communicator, o, "test");
    request_body body;
    const std::string sent = big + "tail";
    body.source.reset(new qor::test::text_source(sent));
    body.source_length = int64_t(big.size() + 4);
    response_body into;
    std::string kept;
    into.sink.reset(new qor::test::text_sink(kept));
    ASSERT_TRUE(c.start("PUT", view_of(url(server, "/a")), {}, std::move(body), std::move(into),
                        client::completion([this](client&) { ++completions; })));
    ASSERT_TRUE(qor::test::pump_until([&] { return completions == 1; }));
    EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // 307 sends the body again from its start.
    EXPECT_EQ(requests[0].body, big + "tail");
    EXPECT_EQ(requests[1].body, big + "tail");
    EXPECT_EQ(kept, "hello");
    EXPECT_TRUE(c.response_body().empty());

    // A 404 keeps its body in the buffer, not in the sink.
    response_body second;
    std::string unused;
    second.sink.reset(new qor::test::text_sink(unused));
    run(c, "GET", url(server, "/c"), {}, {}, std::move(second));
    EXPECT_EQ(std_text(c.status_code()), "404");
    EXPECT_EQ(text_of(c.response_body()), "gone");
    EXPECT_EQ(unused, "");

    // A source that cannot seek is refused.
    class one_way final : public qor::deserializer
    {
    public:
        int32_t read(qor::array_ref<unsigned char>) override { return 0; }
        int64_t remaining() override { return 0; }
        qor::seekable* seekable() override { return nullptr; }
    };
    request_body refused;
    refused.source.reset(new one_way);
    EXPECT_FALSE(c.start("PUT", view_of(url(server)), {}, std::move(refused), {},
                         client::completion([this](client&) { ++completions; })));
    EXPECT_EQ(std_text(c.errors().entries.back().text), "Seekable body source required.");
    EXPECT_FALSE(c.start("GET", view_of(url(server)), {}, {}, {}, qor::auto_ptr<qor::message>()));
    EXPECT_EQ(std_text(c.errors().entries.back().text), "done.is_null()");
}

// A large body reaches its sink whole and in few writes, and the client's own buffer keeps none of it, so that
// the next answer kept in memory on the same client holds exactly its own bytes.
TEST_F(HttpClient, ASinkTakesALargeBodyInFewWritesAndTheNextBodyInMemoryIsItsOwn)
{
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i * 7 % 26);
    const reply large{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, true};
    script_server server({large, reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true}, large});
    client c(communicator, {}, "test");
    for (const char* round : {"first", "again"}) {
        std::string kept;
        int writes = 0;
        response_body into;
        into.sink.reset(new qor::test::text_sink(kept, &writes));
        run(c, "GET", url(server), {}, {}, std::move(into));
        ASSERT_EQ(c.state(), client::done) << round << testing::PrintToString(notes(c));
        EXPECT_TRUE(kept == big) << round;
        // Network-sized slices would take about 700 writes.
        EXPECT_LT(writes, 200) << round;
        EXPECT_TRUE(c.response_body().empty()) << round;
        if (std::string(round) == "first") {
            run(c, "GET", url(server));
            EXPECT_EQ(text_of(c.response_body()), "hello");
        }
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

// A sink that takes its time, as a slow disk does: each write lets 30 ms pass, so that two of them spend a read's
// time slice. The next slice is posted rather than timed, so that no time goes by asleep, and what else the loop
// has waiting runs in between.
class slow_sink final : public qor::serializer
{
public:
    slow_sink(qor::test::manual_clock& clock, std::vector<std::string>& events) : m_clock(clock), m_events(events) {}
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        m_clock.pass(30ms);
        m_events.push_back("write");
        total += bytes.size();
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }
    qor::seekable* seekable() override { return nullptr; }
    int64_t total = 0;

private:
    qor::test::manual_clock& m_clock;
    std::vector<std::string>& m_events;
};

TEST_F(HttpClient, ASlowSinkTakesTheBodyWithoutPausesAndTheLoopRunsBetweenItsSlices)
{
    const std::string big(4 << 20, 'b');
    script_server server(
        {reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big}});
    client c(communicator, "test");
    std::vector<std::string> events;
    auto* sink = new slow_sink(clock, events);
    response_body into;
    into.sink.reset(sink);
    request_body none;
    bool finished = false;
    ASSERT_TRUE(c.start("GET", view_of(url(server)), {}, std::move(none), std::move(into),
                        client::completion([&](client&) { finished = true; })));
    // Other work waiting on the loop once the body has begun.
    bool other_posted = false;
    ASSERT_TRUE(qor::test::pump_until([&] {
        if (!other_posted && !events.empty()) {
            other_posted = true;
            dispatcher->post_now(
                qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { events.push_back("other"); })), nullptr,
                nullptr);
        }
        return finished;
    }));
    ASSERT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
    EXPECT_TRUE(dispatcher->delays_from(qor::message::dispatcher::once, "qor_http_client.cpp").empty());
    const auto other = std::find(events.begin(), events.end(), "other");
    ASSERT_NE(other, events.end());
    EXPECT_NE(other + 1, events.end()) << "the other work ran only after the body";
}

TEST_F(HttpClient, AStatusWithLettersIsAProtocolError)
{
    for (const char* line : {"HTTP/1.1 2oo OK", "HTTP/1.1 2x0 OK", "HTTP/1.1 20O OK"}) {
        script_server server({reply{std::string(line) + "\r\nContent-Length: 2\r\n\r\nok"}});
        client c(communicator, "test");
        run(c, "GET", url(server));
        ASSERT_EQ(c.state(), client::error) << line;
        ASSERT_FALSE(c.errors().entries.empty()) << line;
        EXPECT_EQ(c.errors().entries[0].error, qor::generic_error::make(qor::generic_error::protocol_error)) << line;
        EXPECT_FALSE(has_error(c, qor::generic_error::make(qor::generic_error::subcomponent_failure))) << line;
        EXPECT_TRUE(has_note(c, "Ill-formed server response.")) << line;
    }
}

// A body cut off at the limit leaves its connection out of step: the next request, after the client is set up
// again, goes out on a fresh one and reads its own answer.
TEST_F(HttpClient, AConnectionWhoseBodyWentPastTheLimitIsNotSentOnAgain)
{
    script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", true, true, false, true},
                          reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true}});
    client_options o;
    o.max_body_size = 10;
    client c(communicator, o, "test");
    run(c, "GET", url(server, "/1"));
    ASSERT_EQ(c.state(), client::error);
    c.reconfigure(client_options());
    run(c, "GET", url(server, "/2"));
    EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
    EXPECT_EQ(text_of(c.response_body()), "ok");
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(HttpClient, ReconfigureDropsTheCompletion)
{
    script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    client c(communicator, "test");
    ASSERT_TRUE(
        c.start("GET", view_of(url(server)), {}, {}, {}, client::completion([this](client&) { ++completions; })));
    c.reconfigure(client_options());
    EXPECT_EQ(c.state(), client::ready);
    qor::message_loop::run_for(200);
    clock.advance(1min);
    EXPECT_EQ(completions, 0);
    run(c, "GET", url(server));
    EXPECT_EQ(c.state(), client::done);
    EXPECT_EQ(std_text(client::state_name(client::error)), "Error");
    EXPECT_EQ(std_text(client::state_name(7)), "!!!");
    EXPECT_EQ(std_text(basic_request::state_name(basic_request::disconnected)), "Disconnected");
}

TEST_F(HttpClient, CookiesAreKeptByTheRequestScheme)
{
    qor::network::http::cookie_jar jar;
    script_server server({reply{"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: s=2; Secure\r\nContent-Length: "
                                "0\r\n\r\n",
                                true},
                          reply{"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Max-Age=0\r\nContent-Length: 0\r\n\r\n", true}});
    client c(communicator, &jar, client_options(), "test");
    run(c, "GET", url(server, "/p"));
    run(c, "GET", url(server, "/p"));
    run(c, "GET", url(server, "/p"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Cookie"), "<none>");
    // The Secure cookie came over plain http and was refused.
    EXPECT_EQ(requests[1].header("Cookie"), "a=1");
    EXPECT_EQ(requests[2].header("Cookie"), "<none>");
}
} // namespace

namespace
{
// A basic request over the scripted platform sockets: every connect succeeds at once, whatever the port.
// For https the last socket's bytes are carried to and from a real connection to a TLS front, so that the
// TLS client runs end to end whatever port the target names.
struct HttpOverScriptedSockets : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    qor::network::communicator2 communicator{
        {.sockets = factory, .tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};

    HttpOverScriptedSockets()
    {
        factory->initial_flags = 0;
        communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    }
    ~HttpOverScriptedSockets() override { qor::test::run_ready(); }

    // A connection to 127.0.0.1 at the port, or -1.
    static int connect_to(uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Starts an exchange, answers it with the bytes on the newest socket and reads the head; whether it came.
    bool head_read(basic_request& rq, const std::string& bytes)
    {
        bool sent = false;
        bool head = false;
        EXPECT_TRUE(rq.write_header("GET", "http://127.0.0.1:8080/", headers(),
                                    basic_request::request_callback([&](basic_request&) { sent = true; })));
        clock.run_ready();
        EXPECT_TRUE(sent);
        qor::test::scripted_platform& p = factory->last();
        p.incoming.push_back(bytes);
        p.change(p.flags & ~qor::network::low_latency::socket_flags::read_would_block);
        EXPECT_TRUE(rq.read_header(basic_request::request_callback([&](basic_request&) { head = true; })));
        clock.run_ready();
        return head;
    }

    // Runs the loop until `done` holds, carrying what the last socket writes to `fd` and what `fd` answers
    // into the socket.
    bool relay_until(int fd, const std::function<bool()>& done)
    {
        size_t sent = 0;
        return qor::test::pump_until([&] {
            qor::test::scripted_platform& p = factory->last();
            if (p.written.size() > sent) {
                const ssize_t n = ::send(fd, p.written.data() + sent, p.written.size() - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += size_t(n);
            }
            char chunk[16384];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                p.incoming.emplace_back(chunk, size_t(n));
                p.change(p.flags & ~qor::network::low_latency::socket_flags::read_would_block);
            }
            return done();
        });
    }
};

// The suite of its tests that start real programs, which ctest labels peer.
using HttpOverScriptedSocketsPeers = HttpOverScriptedSockets;

// The socket takes the head a little at a time: each byte written cancels the time-out, a write that
// blocks arms it only when none is pending, and body bytes move on only a pending one.
TEST_F(HttpOverScriptedSockets, TheTimeOutRestartsOnlyOnProgress)
{
    basic_request rq(communicator, {}, "test");
    int fired = 0;
    const auto timed_out = [&] {
        for (const auto& e : rq.errors().entries)
            if (e.error == qor::network::http::error::make(qor::network::http::error::request_timed_out))
                return true;
        return false;
    };
    const auto wake_writer = [&] {
        qor::test::scripted_platform& p = factory->last();
        p.change(p.flags & ~qor::network::low_latency::socket_flags::write_would_block);
        clock.run_ready();
    };
    ASSERT_TRUE(rq.write_header("GET", "http://127.0.0.1:8080/", headers(),
                                basic_request::request_callback([&](basic_request&) { ++fired; })));
    factory->last().budget = 0;
    // Connected, and the first write blocks: armed at 0 s.
    clock.run_ready();
    ASSERT_EQ(rq.state(), basic_request::connected);
    clock.advance(20s);
    // One byte at 20 s cancels it, and the write that blocks after it arms a fresh one.
    factory->last().budget = 1;
    wake_writer();
    EXPECT_EQ(factory->last().written.size(), 1u);
    clock.advance(20s);
    EXPECT_FALSE(timed_out());
    // At 40 s a wake-up that writes nothing leaves the pending one due at 50 s.
    wake_writer();
    EXPECT_EQ(factory->last().written.size(), 1u);
    clock.advance(9'999ms);
    EXPECT_FALSE(timed_out());
    EXPECT_EQ(fired, 0);
    clock.advance(1ms);
    EXPECT_TRUE(timed_out());
    EXPECT_EQ(rq.state(), basic_request::error);
    EXPECT_EQ(fired, 1);

    // The whole head goes out: nothing is pending, and body bytes arm nothing.
    basic_request body(communicator, {}, "test");
    bool head_sent = false;
    ASSERT_TRUE(body.write_header("PUT", "http://127.0.0.1:8080/", headers(),
                                  basic_request::request_callback([&](basic_request&) { head_sent = true; })));
    clock.run_ready();
    ASSERT_TRUE(head_sent);
    const std::string piece = "0123456789";
    const array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(piece.data()),
                                               int32_t(piece.size()));
    EXPECT_EQ(body.write_body(bytes), 10);
    clock.advance(10min);
    EXPECT_EQ(body.state(), basic_request::connected);
    // A readiness wait arms it; bytes written at 20 s move it on to 50 s.
    factory->last().budget = 0;
    EXPECT_EQ(body.write_body(bytes), 0);
    ASSERT_TRUE(body.notify_can_write(basic_request::request_callback([](basic_request&) {})));
    clock.advance(20s);
    factory->last().budget = 10;
    EXPECT_EQ(body.write_body(bytes), 10);
    clock.advance(29'999ms);
    EXPECT_EQ(body.state(), basic_request::connected);
    clock.advance(1ms);
    EXPECT_EQ(body.state(), basic_request::error);
}

// A body read a few hundred bytes at a time arrives whole and the reads stop at its end, so that the next
// answer on a kept connection stays for the next exchange; bytes read move a pending time-out on.
TEST_F(HttpOverScriptedSockets, SmallReadsStopAtTheBodysEndAndMoveTheTimeOutOn)
{
    const auto read_all = [](basic_request& rq) {
        std::string got;
        unsigned char chunk[256];
        for (int32_t n; (n = rq.read(qor::array_ref<unsigned char>(chunk))) > 0;)
            got.append(reinterpret_cast<const char*>(chunk), size_t(n));
        return got;
    };

    std::string body(40000, ' ');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 26);
    const std::string next = "HTTP/1.1 204 No Content\r\n\r\n";
    basic_request whole(communicator, {}, "test");
    ASSERT_TRUE(head_read(whole, "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + body + next));
    EXPECT_EQ(read_all(whole), body);
    EXPECT_TRUE(whole.is_complete());
    unsigned char probe[256];
    EXPECT_EQ(whole.read(qor::array_ref<unsigned char>(probe)), 0);
    ASSERT_FALSE(factory->last().incoming.empty());
    EXPECT_EQ(factory->last().incoming.front(), next);

    // The head is read in blocks: one that brings a short body and more bytes with it keeps both and the body
    // ends where its length says. The bytes past it came before the next request went out, so they cannot
    // answer it: that request goes out on a fresh connection and reads its own answer there. Bytes a chunked
    // body's reader took past the final chunk count the same.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    for (const std::string& first : {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + next, chunked + next}) {
        SCOPED_TRACE(first);
        basic_request kept(communicator, {}, "test");
        ASSERT_TRUE(head_read(kept, first));
        EXPECT_TRUE(factory->last().incoming.empty());
        EXPECT_EQ(read_all(kept), "hello");
        EXPECT_TRUE(kept.is_complete());
        const size_t sockets = factory->made.size();
        const std::shared_ptr<qor::test::scripted_platform> old_socket = factory->made.back();
        ASSERT_TRUE(head_read(kept, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        EXPECT_EQ(factory->made.size(), sockets + 1);
        EXPECT_TRUE(old_socket->destroyed);
        EXPECT_EQ(std_text(kept.response_head().status_code), "200");
        EXPECT_EQ(read_all(kept), "ok");
        EXPECT_TRUE(kept.is_complete());
    }

    // A connection left in step is used again.
    {
        basic_request reused(communicator, {}, "test");
        ASSERT_TRUE(head_read(reused, chunked));
        EXPECT_EQ(read_all(reused), "hello");
        const size_t sockets = factory->made.size();
        ASSERT_TRUE(head_read(reused, "HTTP/1.1 204 No Content\r\n\r\n"));
        EXPECT_EQ(factory->made.size(), sockets);
        EXPECT_EQ(std_text(reused.response_head().status_code), "204");
    }

    // A wait armed at 0 s; bytes read at 20 s without a new wait move it to 50 s.
    basic_request slow(communicator, {}, "test");
    ASSERT_TRUE(head_read(slow, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body.substr(0, 300)));
    EXPECT_EQ(read_all(slow), body.substr(0, 300));
    ASSERT_TRUE(slow.notify_can_read(basic_request::request_callback([](basic_request&) {})));
    clock.advance(20s);
    factory->last().incoming.push_back(body.substr(300, 300));
    EXPECT_EQ(read_all(slow), body.substr(300, 300));
    clock.advance(29'999ms);
    EXPECT_EQ(slow.state(), basic_request::connected);
    clock.advance(1ms);
    EXPECT_EQ(slow.state(), basic_request::error);
}

// A caller that starts the next exchange before the last body was read to its end: the rest of that body is still
// on its way, so the request goes out on a fresh connection and reads its own answer there.
TEST_F(HttpOverScriptedSockets, ABodyNotReadToItsEndLeavesItsConnectionBehind)
{
    basic_request rq(communicator, {}, "test");
    ASSERT_TRUE(head_read(rq, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"));
    const std::shared_ptr<qor::test::scripted_platform> old_socket = factory->made.back();
    old_socket->incoming.push_back("hello");
    unsigned char chunk[64];
    ASSERT_EQ(rq.read(qor::array_ref<unsigned char>(chunk)), 5);
    EXPECT_FALSE(rq.is_complete());
    // The rest of the body arrives after the next request has been started.
    const size_t sockets = factory->made.size();
    old_socket->incoming.push_back("world");
    ASSERT_TRUE(head_read(rq, "HTTP/1.1 204 No Content\r\n\r\n"));
    EXPECT_EQ(factory->made.size(), sockets + 1);
    EXPECT_TRUE(old_socket->destroyed);
    EXPECT_EQ(std_text(rq.response_head().status_code), "204");
    EXPECT_TRUE(rq.is_complete());
}

TEST_F(HttpOverScriptedSocketsPeers, TheHostHeaderLeavesOutOnlyTheSchemesOwnPort)
{
    struct row
    {
        const char* target;
        const char* host;
    };
    const row rows[] = {
        {"http://127.0.0.1/", "127.0.0.1"},
        {"http://127.0.0.1:80/", "127.0.0.1"},
        {"http://127.0.0.1:443/", "127.0.0.1:443"},
        {"https://127.0.0.1/", "127.0.0.1"},
        {"https://127.0.0.1:443/", "127.0.0.1"},
        {"https://127.0.0.1:80/", "127.0.0.1:80"},
        {"HTTPS://127.0.0.1:8443/", "127.0.0.1:8443"},
        {"http://[::1]/", "[::1]"},
        {"http://[::1]:8080/", "[::1]:8080"},
    };
    for (const row& r : rows) {
        const bool tls = std::string(r.target).rfind("http:", 0) != 0;
        qor::network::http::request_options o;
        o.accept_compressed = false;
        basic_request rq(communicator, o, "test");
        bool done = false;
        ASSERT_TRUE(rq.write_header("GET", r.target, headers(),
                                    basic_request::request_callback([&](basic_request&) { done = true; })))
            << r.target;
        // The head is exactly the request line, Host and the empty line.
        const std::string head = "GET / HTTP/1.1\r\nHost: " + std::string(r.host) + "\r\n\r\n";
        if (!tls) {
            qor::test::run_ready();
            ASSERT_TRUE(done) << r.target;
            EXPECT_EQ(factory->last().written, head) << r.target;
            continue;
        }
        script_server server({reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
        tls_front front(server.port());
        QOR_START_TLS_FRONT(front);
        const int fd = connect_to(front.port());
        ASSERT_GE(fd, 0) << r.target;
        EXPECT_TRUE(relay_until(fd, [&] { return done && !server.requests().empty(); })) << r.target;
        ::close(fd);
        ASSERT_EQ(server.requests().size(), 1u) << r.target;
        EXPECT_EQ(head_bytes(server.requests()[0]), head) << r.target;
    }
}

} // namespace
