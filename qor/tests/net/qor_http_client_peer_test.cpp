/*
 * Runs the HTTP client against real nginx, Apache and lighttpd servers on the loopback address. A
 * test first writes the served files and the configuration into a temporary folder, then starts
 * the server, then sends requests through the fixture, which turns the message loop until the
 * completion has fired. Bodies are compared by SHA-256 or content, in part with what curl fetches
 * from the same URL. The fixture owns the dispatcher and the communicator, so the clients, being
 * local to a test, are gone before them.
 */
#include "crypto/qor_hash_md5.h"
#include "crypto/qor_hash_sha2.h"
#include "files/qor_zlib.h"
#include "net/qor_http_client.h"
#include "net/qor_http_cookies.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_http.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::network::http::client;
using qor::network::http::client_options;
using qor::network::http::request_body;
using qor::network::http::response_body;
using qor_test::std_text;

std::string hex(const unsigned char* data, size_t size)
{
    std::string out;
    // Two digits and the closing zero that snprintf writes.
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(digits, sizeof digits, "%02x", data[i]);
        out += digits;
    }
    return out;
}

std::string sha256_of(const std::string& bytes)
{
    qor::hash::sha256::computer_optimized c;
    c.update(qor::test::bytes_of(bytes));
    const auto d = c.finish();
    return hex(d.data(), size_t(d.size()));
}

// What curl gets at the URL with --compressed, as SHA-256; the extra arguments go first.
std::string curl_sha256(const std::string& url, const qor::test::temp_folder& folder,
                        const std::vector<std::string>& extra = {})
{
    // With --compressed curl unpacks the body itself, so the hash is of the plain content. Each
    // call writes to the same curl.out, which is hashed before another call can replace it.
    std::vector<std::string> arguments{"curl", "--silent", "--compressed", "--output", folder.path("curl.out")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url);
    const qor::test::child_result r = qor::test::run_child(arguments, folder);
    // EXPECT and not ASSERT, because a fatal gtest check returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    return sha256_of(folder.read("curl.out"));
}

// A sink that hashes what it is given.
class hashing_sink final : public qor::serializer
{
public:
    // Keeps a reference to the caller's string, which has to outlive the sink.
    explicit hashing_sink(std::string& digest) : m_digest(digest) {}
    // The digest appears only here: until the sink is destroyed, the caller's string stays as it
    // was.
    ~hashing_sink() override
    {
        const auto d = m_hash.finish();
        m_digest = hex(d.data(), size_t(d.size()));
    }
    // Takes all it is offered and reports the full size. Nothing is stored, so even a 256 MiB body
    // needs no memory of that size here.
    int32_t write(array_const_ref<unsigned char> b) override
    {
        m_hash.update(b);
        return b.size();
    }
    // Reports no limit, so the sink gives no reason to hold the transfer back.
    int64_t room() override { return INT64_MAX; }
    // Null, as a running hash cannot go back to an earlier position.
    qor::seekable* seekable() override { return nullptr; }

private:
    std::string& m_digest;
    qor::hash::sha256::computer_optimized m_hash;
};

struct HttpPeer : ::testing::Test
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Must stay below the dispatcher: members are initialised in the order of declaration, and
    // this one is built from it.
    qor::network::communicator2 communicator{{}, dispatcher};
    // Counts over the whole test; run compares it with the value from before its request.
    int completions = 0;

    // Returns once the request has completed. A failed ASSERT in here leaves only this method and
    // not the calling test, so the tests check state or status themselves.
    void run(client& c, const std::string& method, const std::string& url, request_body body = {},
             response_body response = {})
    {
        const int before = completions;
        ASSERT_TRUE(c.start(array_const_ref<char>(method.data(), int32_t(method.size())),
                            array_const_ref<char>(url.data(), int32_t(url.size())), {}, std::move(body),
                            std::move(response), client::completion([this](client&) { ++completions; })));
        // Long enough for the largest bodies. If the time runs out, the count has not changed and
        // the check after the loop fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (completions == before && std::chrono::steady_clock::now() < deadline)
            qor::message_loop::dispatch_one(50);
        // Asks for exactly one more, so a completion that fires twice fails as well.
        ASSERT_EQ(completions, before + 1);
    }

    static std::vector<std::string> notes(const client& c) { return qor::test::error_notes(c); }
};

std::string base(uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port);
}

// The location /gz/ compresses as it sends, while /z/ only adds the deflate label, so its files
// must be stored compressed. In /up/ the 0 lifts nginx's limit on the body size, which the large
// PUT needs. The path /c/seen returns the Cookie header it received, which shows what the client
// sent.
const char* const nginx_rows =
    "    keepalive_requests 1000;\n"
    "    location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 1; default_type text/plain; }\n"
    "    location /z/ { add_header Content-Encoding deflate; default_type application/octet-stream; }\n"
    "    location = /r301 { return 301 /files/1k; }\n"
    "    location = /r302 { return 302 /files/1k; }\n"
    "    location = /r303 { return 303 /files/1k; }\n"
    "    location = /r307 { return 307 /files/1k; }\n"
    "    location = /r308 { return 308 /files/1k; }\n"
    "    location /up/ { dav_methods PUT; client_max_body_size 0; create_full_put_path on; }\n"
    "    location = /c { add_header Set-Cookie \"a=1\"; add_header Set-Cookie \"s=2; Secure\"; return 200 x; }\n"
    "    location = /c/drop { add_header Set-Cookie \"a=1; Path=/; Max-Age=0\"; return 200 y; }\n"
    "    location = /c/seen { return 200 \"$http_cookie\"; }\n"
    "    location /basic/ { auth_basic \"r\"; auth_basic_user_file htpasswd; }\n";

TEST_F(HttpPeer, NginxFilesMatchWhatCurlGets)
{
    qor::test::nginx_peer nginx(nginx_rows);
    const std::string sizes[] = {"1", "1k", "10m", "256m"};
    // In the order of the names above, which are only labels; 10u << 20 is 10 × 1048576 = 10485760
    // bytes.
    const size_t lengths[] = {1, 1024, 10u << 20, 256u << 20};
    for (int i = 0; i < 4; ++i)
        nginx.serve("files/" + sizes[i], qor::test::random_bytes(lengths[i], uint32_t(i + 1)));
    QOR_START_PEER(nginx.peer());
    client c(communicator, "peer");
    for (const std::string& size : sizes) {
        const std::string url = base(nginx.port()) + "/files/" + size;
        std::string digest;
        response_body sink;
        // The response takes over the sink, and deleting it is what fills the digest.
        sink.sink.reset(new hashing_sink(digest));
        run(c, "GET", url, {}, std::move(sink));
        ASSERT_EQ(c.state(), client::done) << size << testing::PrintToString(notes(c));
        // Also shows that the sink was gone by the time run returned, since the digest would still
        // be empty otherwise.
        EXPECT_EQ(digest, curl_sha256(url, nginx.folder())) << size;
    }
}

TEST_F(HttpPeer, NginxCompressedBodies)
{
    qor::test::nginx_peer nginx(nginx_rows);
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    nginx.serve("gz/text.txt", text);
    nginx.serve("z/zlib.bin", qor::test::deflated(text, 0));
    // The same text as a bare deflate stream, while zlib.bin has the zlib wrapping that the HTTP
    // coding named deflate calls for.
    nginx.serve("z/raw.bin", qor::test::deflated(text, 0, true));
    QOR_START_PEER(nginx.peer());
    client c(communicator, "peer");
    for (const char* path : {"/gz/text.txt", "/z/zlib.bin"}) {
        run(c, "GET", base(nginx.port()) + path);
        ASSERT_EQ(c.state(), client::done) << path << testing::PrintToString(notes(c));
        const std::string got(reinterpret_cast<const char*>(c.response_body().data()),
                              size_t(c.response_body().size()));
        // Agreement with curl and equality with the source text are checked apart, so a failure
        // tells whether the two clients differ or the content is wrong.
        EXPECT_EQ(sha256_of(got), curl_sha256(base(nginx.port()) + path, nginx.folder())) << path;
        EXPECT_EQ(got, text) << path;
    }
    // The header stays readable although the body was handed over unpacked.
    EXPECT_NE(c.response_header("Content-Encoding"), nullptr);
    // curl takes a raw deflate stream as well; the client refuses it.
    EXPECT_EQ(curl_sha256(base(nginx.port()) + "/z/raw.bin", nginx.folder()), sha256_of(text));
    c.reconfigure(client_options());
    run(c, "GET", base(nginx.port()) + "/z/raw.bin");
    EXPECT_EQ(c.state(), client::error);
    const auto n = notes(c);
    // The error has to come from unpacking; a lost connection would end in the error state too,
    // but without this note.
    EXPECT_NE(std::find(n.begin(), n.end(), "_zlib.process()"), n.end()) << testing::PrintToString(n);
}

TEST_F(HttpPeer, NginxRedirectsKeepAliveUploadsAndCookies)
{
    qor::test::nginx_peer nginx(nginx_rows);
    const std::string small = qor::test::random_bytes(1024, 9);
    nginx.serve("files/1k", small);
    nginx.serve("basic/secret", "hidden");
    // The prefix {PLAIN} tells nginx that the password is stored unhashed.
    nginx.folder().write("htpasswd", "u:{PLAIN}p\n");
    QOR_START_PEER(nginx.peer());

    client_options o;
    // One is enough for each /r path, since they all lead straight to /files/1k.
    o.max_redirects = 1;
    client c(communicator, o, "peer");
    for (const char* status : {"301", "302", "303", "307", "308"}) {
        run(c, "GET", base(nginx.port()) + "/r" + status);
        EXPECT_EQ(std_text(c.status_code()), "200") << status;
        EXPECT_EQ(c.response_body().size(), 1024) << status;
    }

    // A 100 MiB PUT from a seekable source.
    const std::string upload = qor::test::random_bytes(100u << 20, 77);
    request_body body;
    body.source.reset(new qor::test::text_source(upload));
    // Given beside the source, so the length is known before the body is read.
    body.source_length = int64_t(upload.size());
    run(c, "PUT", base(nginx.port()) + "/up/big.bin", std::move(body));
    EXPECT_EQ(c.state(), client::done) << testing::PrintToString(notes(c));
    // nginx answers 201 when a PUT creates the file; replacing an existing one gives 204.
    EXPECT_EQ(std_text(c.status_code()), "201");
    EXPECT_EQ(sha256_of(qor::test::read_file(nginx.served("up/big.bin"))), sha256_of(upload));

    // The Secure cookie is refused over http; Max-Age=0 removes a cookie.
    qor::network::http::cookie_jar jar;
    // The client gets a pointer to the jar, which is declared first and so outlives it.
    client with_jar(communicator, &jar, client_options(), "peer");
    run(with_jar, "GET", base(nginx.port()) + "/c");
    run(with_jar, "GET", base(nginx.port()) + "/c/seen");
    // The body is the Cookie header as the server saw it; a=1 alone shows that s=2 was not sent.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(with_jar.response_body().data()),
                          size_t(with_jar.response_body().size())),
              "a=1");
    // A cookie is known by its path as well as its name. The first was set at /c without a Path
    // and so got the default, /. From /c/drop the default would be /c, so the row names Path=/ to
    // hit the same cookie.
    run(with_jar, "GET", base(nginx.port()) + "/c/drop");
    run(with_jar, "GET", base(nginx.port()) + "/c/seen");
    // Empty because the request carried no Cookie header at all.
    EXPECT_EQ(with_jar.response_body().size(), 0);

    // Basic over plain http is not answered with the default mask.
    client_options credentials;
    credentials.user_name = "u";
    credentials.password = "p";
    client basic(communicator, credentials, "peer");
    run(basic, "GET", base(nginx.port()) + "/basic/secret");
    EXPECT_EQ(std_text(basic.status_code()), "401");
    // The mask is all that changes between the two requests: the same client and password now get
    // 200 instead of 401.
    credentials.authentication_methods = 1;
    basic.reconfigure(credentials);
    run(basic, "GET", base(nginx.port()) + "/basic/secret");
    EXPECT_EQ(std_text(basic.status_code()), "200");
}

TEST_F(HttpPeer, NginxClosingEveryConnectionGetsOneResend)
{
    // nginx closes each connection after one response, so from the second round on the client
    // cannot count on the connection it used before.
    qor::test::nginx_peer nginx("    keepalive_requests 1;\n");
    nginx.serve("a", "first");
    QOR_START_PEER(nginx.peer());
    client c(communicator, "peer");
    for (int i = 0; i < 3; ++i) {
        run(c, "GET", base(nginx.port()) + "/a");
        EXPECT_EQ(c.state(), client::done) << i << testing::PrintToString(notes(c));
        // The length of "first".
        EXPECT_EQ(c.response_body().size(), 5);
    }
}

std::string md5_hex(const std::string& text)
{
    qor::hash::md5::computer_optimized c;
    c.update(qor::test::bytes_of(text));
    const auto d = c.finish();
    return hex(d.data(), size_t(d.size()));
}

TEST_F(HttpPeer, ApacheDigestAnswersAcrossElevenRedirects)
{
    qor::test::temp_folder folder;
    const uint16_t port = qor::test::free_port();
    const std::string root = folder.root().string();
    const std::string modules = "/usr/lib/apache2/modules/";
    std::string conf = "ServerRoot \"" + root + "\"\nListen 127.0.0.1:" + std::to_string(port) +
                       "\nServerName localhost\nPidFile " + root + "/httpd.pid\nDefaultRuntimeDir " + root +
                       "\nErrorLog /dev/stderr\nLogLevel warn\nDocumentRoot \"" + root + "/www\"\n";
    // One name gives both forms: auth_digest becomes auth_digest_module and mod_auth_digest.so.
    for (const char* m :
         {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest", "rewrite"})
        conf += "LoadModule " + std::string(m) + "_module " + modules + "mod_" + m + ".so\n";
    // Logs the path and the Authorization header of each request, which lets the test read the
    // nonce counts afterwards.
    conf += "LogFormat \"%U %{Authorization}i\" digest\nCustomLog " + root + "/access.log digest\n";
    // Rewrites in a directory run after the authentication, so every hop is behind the realm.
    conf += "<Directory \"" + root +
            "/www\">\n  Options FollowSymLinks\n  AuthType Digest\n  AuthName \"realm\"\n"
            "  AuthDigestProvider file\n  AuthUserFile " +
            root + "/digest\n  Require valid-user\n  RewriteEngine On\n";
    // Makes the chain from h0 to h11, the last rule leading from h10 to h11. The closing $ keeps
    // the rule for h1 from also matching h10 and h11; h11 has no rule and is served as a file.
    for (int i = 0; i < 11; ++i)
        conf += "  RewriteRule ^h" + std::to_string(i) + "$ http://127.0.0.1:" + std::to_string(port) + "/h" +
                std::to_string(i + 1) + " [R=302,L]\n";
    conf += "</Directory>\n";
    std::filesystem::create_directory(folder / "www");
    folder.write("www/h11", "arrived");
    // A line holds user, realm and the MD5 of user:realm:password. The realm must equal the
    // AuthName above, or Apache does not find the user.
    folder.write("digest", "u:realm:" + md5_hex("u:realm:p") + "\n");
    folder.write("httpd.conf", conf);
    // With -X Apache stays in the foreground as a single process, so the child that was started is
    // the server itself. It counts as ready once the port accepts a connection.
    qor::test::peer apache({.command = {"apache2", "-X", "-f", folder.path("httpd.conf")},
                            .package = "apache2",
                            .ports = 0,
                            .ready = [port](const qor::test::peer&) { return qor::test::tcp_accepts(port); }});
    QOR_START_PEER(apache);

    client_options o;
    // Exactly as many as there are rules; a smaller limit would end the chain before h11.
    o.max_redirects = 11;
    o.user_name = "u";
    o.password = "p";
    client c(communicator, o, "peer");
    run(c, "GET", base(port) + "/h0");
    EXPECT_EQ(std_text(c.status_code()), "200") << testing::PrintToString(notes(c));
    EXPECT_EQ(c.redirects(), 11);
    run(c, "GET", base(port) + "/h11");
    EXPECT_EQ(std_text(c.status_code()), "200");
    // Stopped before the log is read, so that the line of the last request is in it.
    apache.stop();
    const std::string log = folder.read("access.log");
    // The tenth answer under one nonce has the count 0000000a, so the client must keep counting
    // across redirects and not begin again at each hop.
    EXPECT_NE(log.find("nc=0000000a"), std::string::npos) << log;
    // The second request began again at 1: its last line carries nc=00000001.
    const size_t last = log.rfind("/h11 ");
    ASSERT_NE(last, std::string::npos);
    // The search starts at the last line for /h11, so the opening answer of the first request
    // cannot satisfy it.
    EXPECT_NE(log.find("nc=00000001", last), std::string::npos) << log;
}

TEST_F(HttpPeer, LighttpdSha256DigestIsNotAnswered)
{
    qor::test::temp_folder folder;
    const uint16_t port = qor::test::free_port();
    const std::string root = folder.root().string();
    std::filesystem::create_directory(folder / "www");
    folder.write("www/index.html", "inside");
    // The plain backend reads user and password as they are, separated by a colon.
    folder.write("users", "u:p\n");
    folder.write("lighttpd.conf",
                 "server.document-root = \"" + root +
                     "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) +
                     "\nserver.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                     "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" +
                     root +
                     "/users\"\n"
                     "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"r\", \"require\" => "
                     "\"valid-user\", \"algorithm\" => \"SHA-256\"))\n");
    // With -D lighttpd stays in the foreground and does not detach from the process that started
    // it.
    qor::test::peer lighttpd({.command = {"lighttpd", "-D", "-f", folder.path("lighttpd.conf")},
                              .package = "lighttpd",
                              .ports = 0,
                              .ready = [port](const qor::test::peer&) { return qor::test::tcp_accepts(port); }});
    QOR_START_PEER(lighttpd);
    client_options o;
    o.user_name = "u";
    o.password = "p";
    client c(communicator, o, "peer");
    run(c, "GET", base(port) + "/index.html");
    // A challenge that the client does not answer is no error: the request is done, and the 401 is
    // its result.
    EXPECT_EQ(c.state(), client::done);
    EXPECT_EQ(std_text(c.status_code()), "401");
    // Fatal, because the next check dereferences the pointer.
    ASSERT_NE(c.response_header("WWW-Authenticate"), nullptr);
    // Makes sure that the server asked for SHA-256; otherwise the 401 could have another cause,
    // such as a wrong password.
    EXPECT_NE(std_text(*c.response_header("WWW-Authenticate")).find("SHA-256"), std::string::npos);
}
} // namespace
