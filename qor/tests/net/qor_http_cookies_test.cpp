#include "net/qor_http_cookies.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_peer.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::string;
using qor::network::http::cookie_jar;
using qor::network::http::parse_cookie_date;

constexpr int64_t now = 1'700'000'000; // 2023-11-14 22:13:20 UTC

std::string header_of(const cookie_jar& jar, const char* scheme, const char* host, const char* path, int64_t at = now)
{
    const string value = jar.cookie_header(scheme, host, path, at);
    return std::string(value.data(), size_t(value.size()));
}

int32_t cookie_count(const cookie_jar& jar)
{
    int32_t n = 0;
    for (const auto& domain : jar.domains())
        for (const auto& path : domain.paths)
            n += path.cookies.size();
    return n;
}

TEST(HttpCookies, ParserAcceptsAndRefusesByTheByteRules)
{
    const struct
    {
        std::string value;
        bool stored;
    } rows[] = {
        {"sid=31d4", true},
        {"=anonymous", true},
        {"sid=", true},
        {"sid", false},
        {"sid=a b", false},
        {"sid=a,b", false},
        {"sid=\"a b\"", false},
        {"s id=1", false},
        {"sid=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT", true},
        {"sid=1;   path=/", true},
        {"sid=1; 1bad=x", false},
        {"sid=1; Sec ure", false},
        {"sid=1; HttpOnly", true},
        {std::string("sid=1\0junk here", 15), true},
        {"sid=1;", true},
    };
    for (const auto& row : rows) {
        cookie_jar jar;
        jar.store("http", "www.example.com", "/", {row.value.data(), int32_t(row.value.size())}, now);
        EXPECT_EQ(cookie_count(jar), row.stored ? 1 : 0) << row.value;
    }
}

TEST(HttpCookies, StoresPerDomainPathAndName)
{
    {
        // Hosts of any number of dots keep their own cookies, as a Domain naming them does.
        cookie_jar jar;
        jar.store("http", "localhost", "/", "a=1", now);
        jar.store("http", "example.test", "/", "b=2", now);
        jar.store("http", "example.test", "/", "c=3; Domain=example.test", now);
        EXPECT_EQ(header_of(jar, "http", "localhost", "/"), "a=1");
        EXPECT_EQ(header_of(jar, "http", "example.test", "/"), "b=2; c=3");
        EXPECT_EQ(header_of(jar, "http", "www.example.test", "/"), "c=3");
    }
    cookie_jar jar;
    jar.store("http", "www.example.com", "/", "a=1", now);
    jar.store("http", "www.example.com", "/", "A=2", now);
    jar.store("http", "www.example.com", "/docs/page", "a=3", now);
    ASSERT_EQ(jar.domains().size(), 1);
    ASSERT_EQ(jar.domains()[0].paths.size(), 2);
    ASSERT_EQ(jar.domains()[0].paths[0].cookies.size(), 1);
    EXPECT_EQ(jar.domains()[0].paths[0].cookies[0].name, "a");
    EXPECT_EQ(jar.domains()[0].paths[0].cookies[0].value, "2");

    // A Domain the host is not in is refused; one it is in covers the subdomains, dot or not.
    jar.store("http", "www.example.com", "/", "b=1; Domain=other.com", now);
    jar.store("http", "www.example.com", "/", "c=1; Domain=example.com", now);
    jar.store("http", "www.example.com", "/", "d=1; Domain=.example.com", now);
    ASSERT_EQ(jar.domains().size(), 2);
    EXPECT_EQ(jar.domains()[1].domain, ".example.com");
    EXPECT_EQ(header_of(jar, "http", "api.example.com", "/"), "c=1; d=1");
    EXPECT_EQ(header_of(jar, "http", "badexample.com", "/"), "");
}

TEST(HttpCookies, HeaderSendsLongerPathsFirstAndSkipsExpiredValues)
{
    cookie_jar jar;
    jar.store("http", "www.example.com", "/", "root=1", now);
    jar.store("http", "www.example.com", "/docs", "docs=2; Path=/docs", now);
    jar.store("http", "www.example.com", "/docs/a", "deep=3; path=/docs/a", now);
    jar.store("http", "www.example.com", "/", "gone=expired", now);
    const struct
    {
        const char* path;
        const char* header;
    } rows[] = {
        {"/docs/a/b", "deep=3; docs=2; root=1"},
        {"/docs/x", "docs=2; root=1"},
        {"/docs", "docs=2; root=1"},
        {"/DOCS", "root=1"},
        {"/docsearch", "root=1"},
        {"/", "root=1"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(header_of(jar, "http", "www.example.com", row.path), row.header) << row.path;
    EXPECT_EQ(header_of(jar, "http", "api.www.example.com", "/"), "") << "host-only cookies";
}

TEST(HttpCookies, PathsMatchBySegmentAndDefaultToTheRequestFolder)
{
    const struct
    {
        const char* request_path;
        const char* value;
        std::vector<std::pair<const char*, bool>> probes;
    } rows[] = {
        {"/",
         "a=1; Path=/app",
         {{"/app", true},
          {"/app/", true},
          {"/app/x", true},
          {"/application", false},
          {"/App", false},
          {"/ap", false},
          {"/", false}}},
        {"/", "a=1; Path=/app/", {{"/app/x", true}, {"/app/", true}, {"/app", false}, {"/appx", false}}},
        {"/", "a=1; Path=/", {{"/", true}, {"/x/y", true}}},
        // Without a Path, or with one that is not absolute: the request path up to its last "/".
        {"/docs/page", "a=1", {{"/docs", true}, {"/docs/other", true}, {"/docsearch", false}, {"/", false}}},
        {"/docs/", "a=1", {{"/docs", true}, {"/docs/x", true}, {"/", false}}},
        {"/page", "a=1", {{"/", true}, {"/other", true}}},
        {"", "a=1", {{"/", true}, {"/x", true}}},
        {"/docs/page", "a=1; Path=", {{"/docs/x", true}, {"/", false}}},
        {"/docs/page", "a=1; Path=docs", {{"/docs/x", true}, {"/", false}}},
    };
    for (const auto& row : rows) {
        cookie_jar jar;
        jar.store("http", "www.example.com", row.request_path, row.value, now);
        ASSERT_EQ(cookie_count(jar), 1) << row.value;
        for (const auto& [path, sent] : row.probes)
            EXPECT_EQ(header_of(jar, "http", "www.example.com", path), sent ? "a=1" : "")
                << row.request_path << " " << row.value << " to " << path;
    }
    // Paths are told apart by case.
    cookie_jar jar;
    jar.store("http", "www.example.com", "/", "a=1; Path=/app", now);
    jar.store("http", "www.example.com", "/", "a=2; Path=/APP", now);
    EXPECT_EQ(cookie_count(jar), 2);
    EXPECT_EQ(header_of(jar, "http", "www.example.com", "/APP"), "a=2");
}

TEST(HttpCookies, TheJarKeepsRfc6265FiguresAndEvictsExpiredThenLeastRecentlyUsed)
{
    {
        // 4096 bytes with the attributes are kept; one more is refused.
        const std::string attributes = "; Path=/";
        const std::string longest = "n=" + std::string(4096 - 2 - attributes.size(), 'v') + attributes;
        cookie_jar jar;
        jar.store("http", "www.example.com", "/", {longest.data(), int32_t(longest.size())}, now);
        EXPECT_EQ(cookie_count(jar), 1);
        const std::string longer = "m=" + longest.substr(1);
        jar.store("http", "www.example.com", "/", {longer.data(), int32_t(longer.size())}, now);
        EXPECT_EQ(cookie_count(jar), 1);
    }
    const auto name_at = [](int i) { return "c" + std::to_string(i); };
    const auto set = [&](cookie_jar& jar, const std::string& host, int i, const std::string& more = "") {
        const std::string value = name_at(i) + "=1; Path=/p" + std::to_string(i) + more;
        jar.store("http", host.c_str(), "/", {value.data(), int32_t(value.size())}, now);
    };
    // Looked up without sending, which would count as use.
    const auto held = [&](const cookie_jar& jar, const std::string& host, int i) {
        for (const auto& domain : jar.domains())
            for (const auto& path : domain.paths)
                for (const auto& c : path.cookies)
                    if (std::string(domain.domain.data(), size_t(domain.domain.size())) == host &&
                        std::string(c.name.data(), size_t(c.name.size())) == name_at(i))
                        return true;
        return false;
    };
    {
        // 50 per domain: a new one evicts an expired one first, then the one used longest ago.
        cookie_jar jar;
        const std::string host = "www.example.com";
        set(jar, host, 0);
        set(jar, host, 1);
        set(jar, host, 2, "; Max-Age=10");
        for (int i = 3; i < 50; ++i)
            set(jar, host, i);
        EXPECT_EQ(cookie_count(jar), 50);
        EXPECT_EQ(header_of(jar, "http", host.c_str(), "/p0"), "c0=1") << "sending counts as use";
        const std::string later = "late=1; Path=/late";
        jar.store("http", host.c_str(), "/", {later.data(), int32_t(later.size())}, now + 20);
        EXPECT_EQ(cookie_count(jar), 50);
        EXPECT_FALSE(held(jar, host, 2)) << "the expired one goes first";
        EXPECT_TRUE(held(jar, host, 1));
        set(jar, host, 50);
        EXPECT_EQ(cookie_count(jar), 50);
        EXPECT_FALSE(held(jar, host, 1)) << "then the least recently used";
        EXPECT_TRUE(held(jar, host, 0));
        EXPECT_TRUE(held(jar, host, 3));
        // Replacing one takes no room; another domain has its own 50.
        set(jar, host, 3);
        EXPECT_EQ(cookie_count(jar), 50);
        set(jar, "api.example.com", 0);
        EXPECT_EQ(cookie_count(jar), 51);
    }
    {
        // 3000 in all: 61 domains of 50; the least recently used go, with the domain that emptied.
        cookie_jar jar;
        for (int d = 0; d < 61; ++d)
            for (int i = 0; i < 50; ++i)
                set(jar, "h" + std::to_string(d) + ".example.com", i);
        EXPECT_EQ(cookie_count(jar), 3000);
        EXPECT_EQ(jar.domains().size(), 60);
        EXPECT_FALSE(held(jar, "h0.example.com", 49));
        EXPECT_TRUE(held(jar, "h1.example.com", 0));
        EXPECT_TRUE(held(jar, "h60.example.com", 49));
    }
}

TEST(HttpCookies, SafetyRulesForSchemeAgeSuffixAndAddress)
{
    const char* const bank = "www.bank.co.uk";
    const std::string past = "Expires=Wed, 21 Oct 2015 07:28:00 GMT";
    const std::string future = "Expires=Wed, 09 Jun 2100 10:18:14 GMT";
    const struct
    {
        const char* scheme;
        const char* host;
        std::vector<std::string> values;
        const char* probe_scheme;
        const char* probe_host;
        int64_t probe_at;
        const char* header;
        // The scheme of the values after the first, when not the row's.
        const char* later_scheme = nullptr;
    } rows[] = {
        {"http", bank, {"sid=1; Secure"}, "https", bank, now, ""},
        {"https", bank, {"sid=1; Secure"}, "https", bank, now, "sid=1"},
        {"https", bank, {"sid=1; Secure"}, "http", bank, now, ""},
        {"https", bank, {"sid=1; Secure", "sid=2"}, "https", bank, now, "sid=2"},
        {"https", bank, {"sid=1; Secure", "sid=2"}, "https", bank, now, "sid=1", "http"},
        {"https", bank, {"sid=1; Secure", "sid=1; Max-Age=0"}, "https", bank, now, "sid=1", "http"},
        {"http", bank, {"sid=1", "sid=1; Max-Age=0"}, "http", bank, now, ""},
        {"http", bank, {"sid=1", "sid=1; Max-Age=-5"}, "http", bank, now, ""},
        {"http", bank, {"sid=1", "sid=2; " + past}, "http", bank, now, ""},
        {"http", bank, {"sid=1; Max-Age=60"}, "http", bank, now + 59, "sid=1"},
        {"http", bank, {"sid=1; Max-Age=60"}, "http", bank, now + 60, ""},
        {"http", bank, {"sid=1; " + future}, "http", bank, 4'000'000'000, "sid=1"},
        {"http", bank, {"sid=1; " + future}, "http", bank, 4'200'000'000, ""},
        // Max-Age wins over Expires, whichever comes first.
        {"http", bank, {"sid=1; Max-Age=60; " + past}, "http", bank, now, "sid=1"},
        {"http", bank, {"sid=1; " + past + "; Max-Age=60"}, "http", bank, now, "sid=1"},
        {"http", bank, {"sid=1; Max-Age=0; " + future}, "http", bank, now, ""},
        {"http", "www.bank.co.uk", {"sid=1; Max-Age=soon"}, "http", "www.bank.co.uk", now, "sid=1"},
        {"http", "evil.co.uk", {"sid=1; Domain=.co.uk"}, "http", "bank.co.uk", now, ""},
        {"http", "evil.co.uk", {"sid=1; Domain=.co.uk"}, "http", "evil.co.uk", now, ""},
        {"http", "www.evil.co.uk", {"sid=1; Domain=co.uk"}, "http", "www.bank.co.uk", now, ""},
        {"http", "www.evil.com.au", {"sid=1; Domain=.com.au"}, "http", "www.bank.com.au", now, ""},
        {"http", "me.foo.github.io", {"sid=1; Domain=.github.io"}, "http", "me.bar.github.io", now, ""},
        {"http", "me.foo.github.io", {"sid=1; Domain=.foo.github.io"}, "http", "you.foo.github.io", now, "sid=1"},
        {"http", "www.bank.co.uk", {"sid=1; Domain=.bank.co.uk"}, "http", "api.bank.co.uk", now, "sid=1"},
        {"http", "10.1.2.3", {"sid=1; Domain=.1.2.3"}, "http", "11.1.2.3", now, ""},
        {"http", "10.1.2.3", {"sid=1; Domain=.1.2.3"}, "http", "10.1.2.3", now, ""},
        {"http", "10.1.2.3", {"sid=1; Domain=10.1.2.3"}, "http", "10.1.2.3", now, "sid=1"},
        {"http", "10.1.2.3", {"sid=1"}, "http", "10.1.2.3", now, "sid=1"},
    };
    for (const auto& row : rows) {
        cookie_jar jar;
        for (const std::string& value : row.values)
            jar.store(&value == &row.values[0] || row.later_scheme == nullptr ? row.scheme : row.later_scheme, row.host,
                      "/", {value.data(), int32_t(value.size())}, now);
        EXPECT_EQ(header_of(jar, row.probe_scheme, row.probe_host, "/", row.probe_at), row.header)
            << row.scheme << "://" << row.host << " " << row.values.back() << " then " << row.probe_scheme << "://"
            << row.probe_host;
    }
}

TEST(HttpCookies, CookieDatesReadAsRfc6265Says)
{
    const struct
    {
        const char* text;
        bool valid;
        int64_t seconds;
    } rows[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", true, 1445412480},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", true, 1445412480},
        {"Wed Oct 21 07:28:00 2015", true, 1445412480},
        {"21 oct 2015 7:28:0", true, 1445412480},
        {"Thu, 01 Jan 70 00:00:00 GMT", true, 0},
        {"Sat, 01 Jan 2050 00:00:00 GMT", true, 2524608000},
        {"01 Jan 69 00:00:00", true, 3124224000},
        {"Wed, 31 Feb 2015 07:28:00 GMT", false, 0},
        {"Wed, 21 Oct 2015 24:00:00 GMT", false, 0},
        {"Wed, 21 Oct 1600 07:28:00 GMT", false, 0},
        {"Wed, 21 Oct 2015 GMT", false, 0},
        {"21 2015 07:28:00", false, 0},
        {"", false, 0},
        {"Wed, 021 Oct 2015 07:28:00 GMT", false, 0},
    };
    for (const auto& row : rows) {
        int64_t seconds = -1;
        EXPECT_EQ(parse_cookie_date(row.text, seconds), row.valid) << row.text;
        if (row.valid) {
            EXPECT_EQ(seconds, row.seconds) << row.text;
        }
    }
}

// curl on a URL of the port, a host name resolved to 127.0.0.1, certificates not checked.
std::vector<std::string> curl_command(const std::vector<std::string>& options, const std::string& scheme,
                                      const std::string& host, int port, const std::string& path = "/")
{
    std::vector<std::string> out = {"curl", "-s", "-k", "-o", "/dev/null"};
    out.insert(out.end(), options.begin(), options.end());
    const std::string authority = host + ":" + std::to_string(port);
    if (host.find_first_not_of("0123456789.") != std::string::npos)
        out.insert(out.end(), {"--resolve", authority + ":127.0.0.1"});
    out.push_back(scheme + "://" + authority + path);
    return out;
}

// The same Set-Cookie values through curl, whose cookie engine uses the same public suffix list: it stores
// a cookie from a response of the script server (https through a socat front) and sends what it stored.
TEST(HttpCookiesPeers, StoreAndSendDecisionsMatchCurl)
{
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer curl_program({.command = {"curl", "--version"}, .package = "curl"});
    QOR_REQUIRE_PEER_PROGRAM(curl_program);

    struct probe
    {
        std::string scheme;
        std::string host;
        std::string path = "/";
    };
    const struct
    {
        const char* scheme;
        const char* host;
        std::vector<std::string> values;
        std::vector<probe> probes;
        // The scheme of the values after the first, when not the row's.
        std::string later_scheme = "";
        // The path of the requests that set the values.
        std::string path = "/";
    } rows[] = {
        {"http", "www.bank.co.uk", {"sid=1; Secure"}, {{"https", "www.bank.co.uk"}, {"http", "www.bank.co.uk"}}},
        {"https", "www.bank.co.uk", {"sid=1; Secure"}, {{"https", "www.bank.co.uk"}, {"http", "www.bank.co.uk"}}},
        {"https", "www.bank.co.uk", {"sid=1; Secure", "sid=2"}, {{"https", "www.bank.co.uk"}}, "http"},
        {"http", "www.bank.co.uk", {"sid=1", "sid=1; Max-Age=0"}, {{"http", "www.bank.co.uk"}}},
        {"http",
         "www.bank.co.uk",
         {"sid=1", "sid=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
         {{"http", "www.bank.co.uk"}}},
        {"http",
         "www.bank.co.uk",
         {"sid=1; Max-Age=3600; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
         {{"http", "www.bank.co.uk"}}},
        {"http", "evil.co.uk", {"sid=1; Domain=.co.uk"}, {{"http", "www.bank.co.uk"}, {"http", "evil.co.uk"}}},
        {"http", "www.evil.co.uk", {"sid=1; Domain=co.uk"}, {{"http", "www.bank.co.uk"}, {"http", "www.evil.co.uk"}}},
        {"http", "www.evil.com.au", {"sid=1; Domain=.com.au"}, {{"http", "www.bank.com.au"}}},
        {"http", "me.foo.github.io", {"sid=1; Domain=.github.io"}, {{"http", "me.bar.github.io"}}},
        {"http", "me.foo.github.io", {"sid=1; Domain=.foo.github.io"}, {{"http", "you.foo.github.io"}}},
        {"http",
         "www.bank.co.uk",
         {"sid=1; Domain=.bank.co.uk"},
         {{"http", "api.bank.co.uk"}, {"http", "www.evil.co.uk"}}},
        {"http", "www.bank.co.uk", {"sid=1; Domain=bank.co.uk"}, {{"http", "api.bank.co.uk"}}},
        {"http", "www.bank.co.uk", {"sid=1"}, {{"http", "www.bank.co.uk"}, {"http", "api.www.bank.co.uk"}}},
        {"http", "127.0.0.1", {"sid=1"}, {{"http", "127.0.0.1"}}},
        {"http", "127.0.0.1", {"sid=1; Domain=.0.0.1"}, {{"http", "127.0.0.1"}}},
        {"http", "127.0.0.1", {"sid=1; Domain=127.0.0.1"}, {{"http", "127.0.0.1"}}},
        // Hosts of fewer than two dots.
        {"http", "localhost", {"sid=1"}, {{"http", "localhost"}}},
        {"http", "example.test", {"sid=1"}, {{"http", "example.test"}, {"http", "www.example.test"}}},
        {"http",
         "example.test",
         {"sid=1; Domain=example.test"},
         {{"http", "example.test"}, {"http", "www.example.test"}}},
        // Paths by segment, and the default path of a request below the root.
        {"http",
         "www.example.com",
         {"sid=1; Path=/app"},
         {{"http", "www.example.com", "/app"},
          {"http", "www.example.com", "/app/x"},
          {"http", "www.example.com", "/application"},
          {"http", "www.example.com", "/APP"}}},
        {"http",
         "www.example.com",
         {"sid=1"},
         {{"http", "www.example.com", "/docs"},
          {"http", "www.example.com", "/docs/other"},
          {"http", "www.example.com", "/docsearch"},
          {"http", "www.example.com", "/"}},
         "",
         "/docs/page"},
    };
    int row_index = 0;
    for (const auto& row : rows) {
        std::vector<std::string> responses;
        for (const std::string& value : row.values)
            responses.push_back("200 OK\r\nSet-Cookie: " + value);
        responses.push_back("200 OK");
        qor_test::script_server server(responses);
        qor_test::tls_front front(server.port());
        QOR_START_TLS_FRONT(front);
        const auto port_of = [&](const std::string& scheme) {
            return scheme == "https" ? int(front.port()) : server.port();
        };

        const std::string jar_file = folder.path("jar" + std::to_string(row_index++) + ".txt");
        cookie_jar jar;
        for (const std::string& value : row.values) {
            const std::string scheme =
                &value == &row.values[0] || row.later_scheme.empty() ? row.scheme : row.later_scheme;
            ASSERT_EQ(qor::test::run_program(
                          curl_command({"-b", jar_file, "-c", jar_file}, scheme, row.host, port_of(scheme), row.path)),
                      0);
            jar.store(scheme.c_str(), row.host, row.path.c_str(), {value.data(), int32_t(value.size())});
        }
        for (const probe& p : row.probes) {
            ASSERT_EQ(
                qor::test::run_program(curl_command({"-b", jar_file}, p.scheme, p.host, port_of(p.scheme), p.path)), 0);
            const std::string sent = server.requests().back().header("Cookie");
            const string ours = jar.cookie_header(p.scheme.c_str(), p.host.c_str(), p.path.c_str());
            EXPECT_EQ(std::string(ours.data(), size_t(ours.size())), sent == "<none>" ? "" : sent)
                << row.scheme << "://" << row.host << row.path << " set " << row.values.back() << ", then " << p.scheme
                << "://" << p.host << p.path;
        }
    }
}
} // namespace
