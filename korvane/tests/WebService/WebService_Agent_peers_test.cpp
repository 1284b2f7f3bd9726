// Web-service agents against real servers on 127.0.0.1: nginx over https, its certificate signed by a CA that the
// test makes, and over http; and a python stand-in that describes each request, asks for Digest, stalls and
// streams without end.
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "qor_test_repository.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace
{
using namespace Softphone::WebService;
using PreferenceKeys::test::text;

// The length is taken from the string, so the text is not cut at a zero byte.
qor::array_const_ref<char> ref(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// EXPECT is used since a fatal assertion cannot stand in a function that returns a value. After a
// failed parse the test is marked as failed, with the XML shown, and still receives the tree.
qor::xml::tree accountFrom(const std::string& xml)
{
    qor::xml::tree account;
    EXPECT_TRUE(account.parse(ref(xml))) << xml;
    return account;
}

// The communicator gets a real TLS socket layer, which the https URLs need. Derived fixtures and
// tests share one way of working: build a request, pass an agent to run, then look at the returned
// response and at what the server recorded.
struct WebServicePeers : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    qor::test::temp_folder work;

    // The default method with an empty body goes out as GET, which the access log checks below
    // rely on.
    static Request requestOf(const std::string& url, Method method = Method::Invalid, const std::string& body = {})
    {
        Request r;
        r.url = ref(url);
        r.method = method;
        r.postData = ref(body);
        r.complete();
        return r;
    }
    // Starts the request and waits for its one report.
    std::optional<Response> run(AgentContextFree& agent, const Parameters* parameters = nullptr,
                                const Files* files = nullptr)
    {
        // The response is moved out of the completion, so the caller can read its views after the
        // agent has moved on. The optional stays empty when the start or the wait fails, which is
        // why callers assert it before use.
        std::optional<Response> out;
        if (!agent.start(Agent::Completion([&out](Response& r) { out = std::move(r); }), parameters, nullptr, files)) {
            ADD_FAILURE() << "the start failed";
            return out;
        }
        EXPECT_TRUE(qor::test::pump_until([&] { return out.has_value(); }));
        return out;
    }
    // A CA, and a certificate for localhost and 127.0.0.1 that it signs, in place of nginx's own.
    ::testing::AssertionResult signWithTestCa(const qor::test::nginx_peer& nginx)
    {
        // The failed result is passed on unchanged, so its reason shows in the caller's
        // ASSERT_TRUE. Both host names are in the certificate because the tests reach the server
        // as localhost and nginx listens on 127.0.0.1. Call this before the peer starts, since
        // nginx reads its certificate when it loads its configuration.
        if (::testing::AssertionResult made = qor::test::sign_with_test_ca(nginx, work, {"localhost", "IP:127.0.0.1"});
            !made)
            return made;
        // Trust is given to this communicator's store, so the test needs no change to the system's
        // certificates.
        communicator.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
        return ::testing::AssertionSuccess();
    }
};

// nginx's answers: JSON, XML and form bodies by type, Basic authentication, a 302 to plain http.
std::string nginxDirectives(const std::string& accessLog, const std::string& htpasswd, uint16_t plainPort)
{
    // nginx picks the Content-Type from the file extension, so data.form is served as a urlencoded
    // form and the response can choose its parser by type. The "=" in the redirect's location
    // limits it to that exact path.
    return "    access_log " + accessLog +
           " combined;\n"
           "    types { application/json json; application/xml xml; application/x-www-form-urlencoded form; }\n"
           "    location /private/ { auth_basic \"ws\"; auth_basic_user_file " +
           htpasswd +
           "; }\n"
           "    location = /tohttp { return 302 http://127.0.0.1:" +
           std::to_string(plainPort) + "/data.json; }\n";
}

TEST_F(WebServicePeers, NginxOverHttpsAndHttpServesTheViewsValidatorsAndCredentials)
{
    ASSERT_TRUE(work.valid());
    // The password file is made at run time with openssl's apr1 hash, a form nginx accepts for
    // Basic authentication. The user and password must match the account used further down.
    ASSERT_EQ(qor::test::run_program(
                  {"sh", "-c", "printf 'alice:%s\\n' \"$(openssl passwd -apr1 s3cret)\" > " + work.path("htpasswd")},
                  work / "passwd.out", work / "passwd.err"),
              0);
    // The plain server is built first because the secure one needs its port for the redirect. Its
    // own redirect target, port 1, does not matter: no request here asks the plain server for
    // /tohttp.
    qor::test::nginx_peer plain(nginxDirectives(work.path("plain.log"), work.path("htpasswd"), 1));
    qor::test::nginx_peer secure(nginxDirectives(work.path("secure.log"), work.path("htpasswd"), plain.port()),
                                 {"127.0.0.1"}, true);
    ASSERT_TRUE(secure.made());
    ASSERT_TRUE(signWithTestCa(secure));
    // One fixed modification time for all files makes Last-Modified predictable; the same number
    // is expected back and later sent as a validator.
    const int64_t modified = 1700000000;
    const std::string json = R"({"user":{"id":7,"name":"Al"},"tags":["a","b"]})";
    for (qor::test::nginx_peer* nginx : {&plain, &secure}) {
        nginx->serve("data.json", json, modified);
        nginx->serve("data.xml", "<r kind=\"x\"><item>1</item><item>2</item></r>", modified);
        nginx->serve("data.form", "name=Al+Smith&k=2&e=", modified);
        nginx->serve("private/me.json", R"({"me":"alice"})", modified);
    }
    QOR_START_PEER(plain.peer());
    QOR_START_PEER(secure.peer());
    const std::string https = "https://localhost:" + std::to_string(secure.port());
    const std::string http = "http://127.0.0.1:" + std::to_string(plain.port());

    // The three views, over both schemes.
    for (const std::string& root : {https, http}) {
        Agent agent(communicator, requestOf(root + "/data.json"), qor::array_const_ref<char>());
        std::optional<Response> r = run(agent);
        ASSERT_TRUE(r) << root;
        EXPECT_TRUE(r->isValid() && r->isSuccess()) << text(r->dump());
        EXPECT_EQ(r->getLastModified(), modified);
        EXPECT_EQ(r->toJson().get("user").get_dict().get("id").get_int64(), 7);
        const qor::xml::tree& xml = r->toXml();
        // The JSON array turns into sibling elements with the same name. The inner search starts
        // at -1 and finds the first "tags", holding "a"; the outer one goes on from there to the
        // second, holding "b".
        const int32_t tag = xml.children.find_next("tags", xml.children.find_next("tags", -1));
        ASSERT_GE(tag, 0);
        EXPECT_EQ(text(xml.children[tag].text), "b");

        agent.setRequest(requestOf(root + "/data.xml"), qor::array_const_ref<char>());
        r = run(agent);
        ASSERT_TRUE(r);
        // This refers into the response held by r, so it has to be read before r is assigned
        // again. The attribute kind appears under "@kind", and the two item elements become one
        // array.
        const qor::json::dict& fromXml = r->toJson();
        EXPECT_EQ(text(fromXml.get("@kind").get_string()), "x") << text(r->getBody());
        EXPECT_EQ(fromXml.get("item").get_array().size(), 2);

        agent.setRequest(requestOf(root + "/data.form"), qor::array_const_ref<char>());
        r = run(agent);
        ASSERT_TRUE(r);
        // Form decoding turns the plus into a space, and the key with nothing after its equals
        // sign is kept with an empty value instead of being dropped.
        EXPECT_EQ(text(r->toJson().get("name").get_string()), "Al Smith");
        EXPECT_EQ(text(r->toXml().children.get("e").text), "");
    }

    // Validators: nginx's Last-Modified and ETag sent back give 304, an empty valid success.
    {
        Agent agent(communicator, requestOf(https + "/data.json"), qor::array_const_ref<char>());
        std::optional<Response> first = run(agent);
        ASSERT_TRUE(first);
        // The header is read through a pointer into first, which therefore stays untouched while r
        // takes the later responses.
        const Response::Header* etag = first->getHeader("ETag");
        ASSERT_NE(etag, nullptr);
        // The time equals the file's own, which nginx by default demands for a 304. The value fits
        // in 32 bits, as 1700000000 is below 2147483647.
        agent.mIfModifiedSince = int32_t(modified);
        std::optional<Response> r = run(agent);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(r->getStatusCode()), "304");
        EXPECT_TRUE(r->isValid() && r->isSuccess());
        EXPECT_TRUE(r->getBody().empty());
        // The time is cleared so that the next 304 can come from the ETag alone.
        agent.mIfModifiedSince = 0;
        agent.mIfNoneMatch = etag->second;
        r = run(agent);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(r->getStatusCode()), "304");
        // A tag that does not match proves the reverse: the full answer comes back.
        agent.mIfNoneMatch = "\"other\"";
        r = run(agent);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(r->getStatusCode()), "200");
    }

    // Basic credentials go over https only; the password placeholder is filled over https only.
    for (const std::string& root : {https, http}) {
        // The password appears twice, as a query placeholder and as a credential. The query shows
        // up in nginx's log and the credential in the status, so both rules are checked with one
        // request per scheme.
        Request request = requestOf(root + "/private/me.json?pw=%account[password]%");
        request.authUsername = "%account[username]%";
        request.authPassword = "%account[password]%";
        Agent agent(communicator, request,
                    accountFrom("<account><username>alice</username><password>s3cret</password></account>"));
        std::optional<Response> r = run(agent);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(r->getStatusCode()), root == https ? "200" : "401") << root;
    }
    // Eight requests to https so far, four to http.
    const auto logShows = [this](const char* log, size_t lines, const char* text) {
        // The number of lines the log should hold by now goes along with its name, because nginx
        // logs a request when it has finished with it, which can be after the client has its
        // answer.
        for (const std::string& line : qor::test::access_log_lines(work / log, lines))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    // The eight are three views, four validator requests and this one; plain http had three views
    // and this one. A request added above changes these numbers.
    EXPECT_TRUE(logShows("secure.log", 8, "GET /private/me.json?pw=s3cret HTTP/1.1"));
    EXPECT_TRUE(logShows("plain.log", 4, "GET /private/me.json?pw=***** HTTP/1.1"));

    // A redirect from https to http is not followed: the 302 is the answer and plain nginx sees nothing more.
    {
        // The plain server has already served data.json for the views, so the test compares counts
        // before and after instead of looking for no entry at all.
        const size_t before = qor::test::occurrences(work.read("plain.log"), "GET /data.json HTTP");
        Agent agent(communicator, requestOf(https + "/tohttp"), qor::array_const_ref<char>());
        std::optional<Response> r = run(agent);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->isSuccess()) << text(r->dump());
        EXPECT_EQ(qor::test::occurrences(work.read("plain.log"), "GET /data.json HTTP"), before);
    }
}

struct WebServiceEchoPeers : WebServicePeers
{
    qor::test::peer echo{
        {.command = {"python3", std::string(qor::test::repository_root()) + "/korvane/tests/data/webservice/ws_echo.py",
                     "{port}", "alice", "d1gest"},
         .package = "python3"}};
    std::string root() const { return "http://127.0.0.1:" + std::to_string(echo.port()); }
    // The stand-in's description of the request: its JSON view.
    static const qor::json::dict& described(std::optional<Response>& r) { return r->toJson(); }
    static std::string header(std::optional<Response>& r, const char* name)
    {
        return text(described(r).get("headers").get_dict().get(name).get_string());
    }
};

TEST_F(WebServiceEchoPeers, HeadersFormBodiesMultipartFilesAndDigest)
{
    QOR_START_PEER(echo);
    ASSERT_TRUE(work.valid());
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "b" of "bytes" would join \x01 and give a different byte.
    work.write("avatar.png", "PNG\x01"
                             "bytes");

    // Two custom headers, one replacing the User-Agent; a line without a colon is left out.
    Request request = requestOf(root() + "/echo/form", Method::Post, "who=%account[username]%&note=100% sure");
    // The three lines stand for the three outcomes: a header added, a line ignored and a default
    // header replaced.
    request.customHeaders = "X-Device: desk 1\nno colon\nUser-Agent: Provisioner/3";
    Agent form(communicator, request, accountFrom("<account><username>al ice</username></account>"));
    std::optional<Response> r = run(form);
    ASSERT_TRUE(r && r->isValid()) << (r ? text(r->dump()) : "");
    EXPECT_EQ(text(described(r).get("method").get_string()), "POST");
    // The filled value is URL-encoded, while the template's own text, with its spaces and its lone
    // percent sign, goes out as written.
    EXPECT_EQ(text(described(r).get("body").get_string()), "who=al%20ice&note=100% sure");
    EXPECT_EQ(header(r, "x-device"), "desk 1");
    EXPECT_EQ(header(r, "user-agent"), "Provisioner/3");
    EXPECT_EQ(header(r, "content-type"), "application/x-www-form-urlencoded");
    // An exact count, so that a header made from the line without a colon would show up as a
    // seventh.
    EXPECT_EQ(described(r).get("headers").get_dict().size(), 6) << text(r->getBody());

    // Multipart with a file part, as python's email parser reads it.
    Files files;
    // The key is the name that %pic% in the body refers to. The same map serves the multipart
    // request and the PUT after it.
    FileInfo& info = files[qor::string("pic")];
    info.contentType.parse("image/png");
    info.path.parse_utf8(work.path("avatar.png").c_str());
    info.fileName = "me.png";
    Request multi = requestOf(root() + "/echo/multi", Method::Post, "name=%account[username]%&avatar=%pic%");
    multi.contentType = "multipart/form-data";
    Agent multipart(communicator, multi, accountFrom("<account><username>al</username></account>"));
    r = run(multipart, nullptr, &files);
    ASSERT_TRUE(r && r->isValid());
    // The request names no boundary; the agent adds one. Its value differs from run to run, so the
    // check covers the text up to it.
    EXPECT_EQ(header(r, "content-type").find("multipart/form-data;boundary="), 0u) << header(r, "content-type");
    // This array lives in the response in r and must not be used after the next run assigns r.
    const qor::json::array& parts = described(r).get("parts").get_array();
    ASSERT_EQ(parts.size(), 2) << text(r->getBody());
    EXPECT_EQ(text(parts[0].get_dict().get("name").get_string()), "name");
    EXPECT_EQ(text(parts[0].get_dict().get("body").get_string()), "al");
    EXPECT_EQ(text(parts[1].get_dict().get("name").get_string()), "avatar");
    EXPECT_EQ(text(parts[1].get_dict().get("filename").get_string()), "me.png");
    EXPECT_EQ(text(parts[1].get_dict().get("type").get_string()), "image/png");
    EXPECT_EQ(text(parts[1].get_dict().get("body").get_string()), "PNG\x01"
                                                                  "bytes");

    // The one file of a PUT is the body, with its own content type.
    Agent put(communicator, requestOf(root() + "/echo/put", Method::Put), qor::array_const_ref<char>());
    r = run(put, nullptr, &files);
    ASSERT_TRUE(r && r->isValid());
    EXPECT_EQ(text(described(r).get("method").get_string()), "PUT");
    EXPECT_EQ(header(r, "content-type"), "image/png");
    EXPECT_EQ(text(described(r).get("body").get_string()), "PNG\x01"
                                                           "bytes");

    // Digest: the challenge is met with the right password, and a wrong one ends with the 401.
    for (const char* password : {"d1gest", "wrong"}) {
        // Digest takes two exchanges, the challenge and the answer to it, yet run sees a single
        // report. The query is part of the URI that the digest covers, so it has to be hashed as
        // it is sent.
        Request digest = requestOf(root() + "/digest/me?x=1");
        digest.authUsername = "alice";
        digest.authPassword = qor::array_const_ref<char>(password);
        Agent agent(communicator, digest, qor::array_const_ref<char>());
        r = run(agent);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(r->getStatusCode()), std::string(password) == "d1gest" ? "200" : "401") << password;
    }
}

TEST_F(WebServiceEchoPeers, AServerThatStallsTimesOutAndAnEndlessBodyStopsAtTheLimit)
{
    QOR_START_PEER(echo);
    Request stalled = requestOf(root() + "/stall");
    stalled.timeout = 1;
    Agent agent(communicator, stalled, qor::array_const_ref<char>());
    std::optional<Response> r = run(agent);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->isValid());
    // Three things are told apart: nothing was received, the response is not valid, and the errors
    // say why. The agent must also be idle again, or it could not take another request.
    EXPECT_FALSE(r->isReceived());
    EXPECT_FALSE(r->getErrors().entries.empty());
    EXPECT_FALSE(agent.isRunning());

    Agent endless(communicator, requestOf(root() + "/endless"), qor::array_const_ref<char>());
    // The hook changes the client's options for this agent. The limit is 1 << 20, or 1048576
    // bytes; the body has no end of its own, so the request has to finish by reaching it.
    endless.mOptionsHook = [](qor::network::http::client_options& options) { options.max_body_size = 1 << 20; };
    r = run(endless);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->isValid());
    EXPECT_FALSE(r->getErrors().entries.empty());
    // Asking for a view of the cut-off body gives an empty one instead of half-parsed data.
    EXPECT_TRUE(r->toJson().empty());
    EXPECT_FALSE(endless.isRunning());
}
} // namespace
