#include "net/qor_http_headers.h"

#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using qor::string;
using qor::network::http::headers;
using qor::network::http::message;
using qor::network::http::response;

using pairs = std::vector<std::pair<std::string, std::string>>;

pairs to_pairs(const headers& list)
{
    pairs out;
    for (const auto& field : list)
        out.emplace_back(std::string(field.name.data(), size_t(field.name.size())),
                         std::string(field.value.data(), size_t(field.value.size())));
    return out;
}

TEST(HttpHeaders, FindSetAddAndSetAll)
{
    headers list{{"Content-Length", "3"}, {"Accept", "a"}, {"accept", "b"}};
    const struct
    {
        const char* name;
        int32_t start;
        int32_t found;
    } finds[] = {
        {"content-length", 0, 0}, {"ACCEPT", 0, 1},  {"Accept", 2, 2},  {"Accept", 3, 3},
        {"Accept", 99, 3},        {"Accept", -5, 1}, {"Missing", 0, 3},
    };
    for (const auto& f : finds)
        EXPECT_EQ(list.find(f.name, f.start), f.found) << f.name << " from " << f.start;

    list.set("ACCEPT", "c");
    EXPECT_EQ(to_pairs(list), (pairs{{"Content-Length", "3"}, {"Accept", "c"}, {"accept", "b"}}));
    list.set("Host", "h");
    list.add("Host", "i");
    EXPECT_EQ(to_pairs(list),
              (pairs{{"Content-Length", "3"}, {"Accept", "c"}, {"accept", "b"}, {"Host", "h"}, {"Host", "i"}}));

    // A name given twice in the other list ends with its last value, in the place of the first.
    headers defaults{{"User-Agent", "x"}, {"Accept", "z"}};
    defaults.set_all(headers{{"X-A", "1"}, {"user-agent", "y1"}, {"USER-AGENT", "y2"}});
    EXPECT_EQ(to_pairs(defaults), (pairs{{"User-Agent", "y2"}, {"Accept", "z"}, {"X-A", "1"}}));
}

TEST(HttpHeaders, WireFormsOfListsMessagesAndResponses)
{
    const headers list{{"Host", "a"}, {"X-Empty", ""}};
    string wire;
    EXPECT_EQ(list.write(wire), "Host: a\r\nX-Empty: \r\n");
    string lines;
    EXPECT_EQ(list.write_separated(lines, "\n"), "Host: a\nX-Empty: \n");

    message m;
    m.start[0] = "HTTP/1.1";
    m.start[1] = "200";
    m.start[2] = "OK";
    m.headers = list;
    m.body = "{}";
    string text;
    EXPECT_EQ(m.write(text), "HTTP/1.1 200 OK\r\nHost: a\r\nX-Empty: \r\n\r\n{}");

    response r;
    r.version = "HTTP/1.1";
    r.status_code = "404";
    r.reason = "Not Found";
    r.headers = list;
    r.body = {'x', 'y'};
    string head;
    EXPECT_EQ(r.write(head, "\n"), "HTTP/1.1 404 Not Found\nHost: a\nX-Empty: \n\nxy");
}

TEST(HttpHeaders, LogFormMasksEverySecret)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* logged;
    } rows[] = {
        {"Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Basic ********"},
        {"authorization", "  basic abc", "basic ********"},
        {"Authorization", "Bearer eyJhbGciOi.payload.sig", "Bearer ********"},
        {"Proxy-Authorization", "Basic QWxh", "Basic ********"},
        {"X-Authorization ", "Token t0p", "Token ********"},
        // A value with no scheme word is all secret.
        {"Authorization", "sk-123456", "********"},
        {"Authorization", "", ""},
        // A Digest answer holds only hashes.
        {"Authorization", "Digest username=\"u\",response=\"6629fae4\"", "Digest username=\"u\",response=\"6629fae4\""},
        {"Cookie", "SID=31d4d96e407aad42; lang=en-US", "SID=********; lang=********"},
        {"cookie", "flag; a=", "flag; a=********"},
        {"Set-Cookie", "SID=31d4d96e; Path=/; Secure; HttpOnly", "SID=********; Path=/; Secure; HttpOnly"},
        {"Location", "https://u:pw@example.com/cb?code=abc&state=1",
         "https://u:********@example.com/cb?code=********&state=1"},
        // Any other header that the secret rule names, by its name or by a private key in its value.
        {"x-vq-auth-token", "tk-43", "********"},
        {"X-Api-Key", "k", "********"},
        {"X-Client-Pem", "-----BEGIN PRIVATE KEY-----", "********"},
        {"token", "", ""},
        {"Content-Type", "text/plain", "text/plain"},
    };
    for (const auto& row : rows) {
        const headers list{{row.name, row.value}};
        string logged;
        list.write_for_log(logged);
        EXPECT_EQ(logged, string(row.name).append(": ").append(row.logged).append("\r\n")) << row.value;
    }
    const headers two{{"Host", "h"}, {"Cookie", "a=b"}};
    string lines;
    EXPECT_EQ(two.write_for_log(lines, "\n"), "Host: h\nCookie: a=********\n");
}

TEST(HttpHeaders, ChallengesSplitIntoOneFieldEach)
{
    const struct
    {
        const char* value;
        std::vector<std::string> challenges;
    } rows[] = {
        {"Digest realm=\"r\", nonce=\"n\", Basic realm=\"r\"",
         {"Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"r\""}},
        {"Basic realm=\"a\",Digest realm=\"b\",qop=\"auth\"", {"Basic realm=\"a\"", "Digest realm=\"b\",qop=\"auth\""}},
        {"Digest realm=\"only\"", {"Digest realm=\"only\""}},
        {"Negotiate, Basic realm=\"x\"", {"Negotiate", "Basic realm=\"x\""}},
        {"basic realm=\"x\", DIGEST nonce=1", {"basic realm=\"x\"", "DIGEST nonce=1"}},
        // Scheme words inside quoted strings, escapes included, cut nothing.
        {"Basic realm=\"Basic area\"", {"Basic realm=\"Basic area\""}},
        {"Digest realm=\"say \\\"Digest x\\\"\", nonce=\"Basic y\"",
         {"Digest realm=\"say \\\"Digest x\\\"\", nonce=\"Basic y\""}},
        {"Digest realm=\"a\\\\\", Basic realm=\"b\"", {"Digest realm=\"a\\\\\"", "Basic realm=\"b\""}},
        {"Bearer", {"Bearer"}},
    };
    for (const auto& row : rows) {
        response r;
        r.headers.add("Date", "d");
        r.add_challenges("WWW-Authenticate", row.value);
        pairs expected{{"Date", "d"}};
        for (const std::string& c : row.challenges)
            expected.emplace_back("WWW-Authenticate", c);
        EXPECT_EQ(to_pairs(r.headers), expected) << row.value;
    }
}
} // namespace
