// The agent's client requests against real peers on 127.0.0.1 over the standard transport: kamailio
// challenging and checking them, and a Python peer for what kamailio does not send.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::RouteSet;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::aliceSettings;
using Sip::Test::codesOf;
using Sip::Test::Outcomes;
using Sip::Test::PeerAgent;
using Sip::Test::peerSettings;
using Sip::Test::writeRequest;

// A UDP peer in Python: it answers each request by its method and how often that method came, checks every
// credential it gets with hashlib, and prints one line per check ("ok ..." or "bad ...").
const char* const challengingPeer = R"PY(
import hashlib, re, socket, sys

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", int(sys.argv[1])))
print("ready", flush=True)
NAMES = {"MD5": "md5", "SHA-256": "sha256", "SHA-512-256": "sha512_256"}

def H(algorithm, text):
    return hashlib.new(NAMES[algorithm], text.encode()).hexdigest()

def parse(data):
    head, _, body = data.partition("\r\n\r\n")
    lines = head.split("\r\n")
    method, uri, _ = lines[0].split(" ", 2)
    headers = [(n.strip(), v.strip()) for n, _, v in (line.partition(":") for line in lines[1:])]
    return method, uri, headers, body

def credentials(headers, name):
    out = []
    for n, v in headers:
        if n.lower() == name.lower():
            out.append(dict((k, x.strip('"')) for k, x in re.findall(r'([\w-]+)=("[^"]*"|[^,\s]+)', v)))
    return out

def valid(method, body, c):
    algorithm = c.get("algorithm", "MD5")
    ha1 = H(algorithm, c["username"] + ":" + c["realm"] + ":wonderland")
    qop = c.get("qop")
    ha2 = H(algorithm, method + ":" + c["uri"] + (":" + H(algorithm, body) if qop == "auth-int" else ""))
    if qop:
        return c["response"] == H(algorithm, ":".join([ha1, c["nonce"], c["nc"], c["cnonce"], qop, ha2]))
    return c["response"] == H(algorithm, ha1 + ":" + c["nonce"] + ":" + ha2)

def expect(label, method, body, got, wanted):
    seen = [(c.get("realm"), c.get("algorithm"), c.get("nonce"), c.get("nc"), c.get("qop")) for c in got]
    if seen == wanted and all(valid(method, body, c) for c in got):
        print("ok", label, flush=True)
        return True
    print("bad", label, seen, flush=True)
    return False

def reply(address, headers, status, extra=(), received=""):
    out = ["SIP/2.0 " + status]
    first = True
    for n, v in headers:
        low = n.lower()
        if low == "via":
            if first and received:
                v = re.sub(r";rport(?=;|$)", "", v) + received
            first = False
            out.append("Via: " + v)
        elif low in ("from", "call-id", "cseq"):
            out.append(n + ": " + v)
        elif low == "to":
            out.append("To: " + v + ("" if "tag=" in v else ";tag=peer"))
    out += list(extra) + ["Content-Length: 0", "", ""]
    sock.sendto("\r\n".join(out).encode(), address)

def digest(realm, nonce, algorithm, qop, stale=False):
    return ('Digest realm="%s", nonce="%s", algorithm=%s, qop="%s"' % (realm, nonce, algorithm, qop) +
            (", stale=TRUE" if stale else ""))

seen = {}
while True:
    data, address = sock.recvfrom(65535)
    method, uri, headers, body = parse(data.decode())
    if method == "ACK":
        continue
    step = seen[method] = seen.get(method, 0) + 1
    auth = credentials(headers, "Authorization")
    if method == "REGISTER" and step == 1:
        reply(address, headers, "401 Unauthorized", ["WWW-Authenticate: " + digest("b", "nb1", "SHA-256", "auth"),
                                                     "WWW-Authenticate: " + digest("a", "na1", "MD5", "auth"),
                                                     "WWW-Authenticate: " + digest("a", "na1x", "SHA-512-256", "auth")])
    elif method == "REGISTER" and step == 2:
        if expect("three challenges", method, body, auth, [("b", "SHA-256", "nb1", "00000001", "auth"),
                                                           ("a", "SHA-512-256", "na1x", "00000001", "auth")]):
            reply(address, headers, "401 Unauthorized",
                  ["WWW-Authenticate: " + digest("a", "na2", "SHA-512-256", "auth", True),
                   "WWW-Authenticate: " + digest("b", "nb2", "SHA-256", "auth", True)])
        else:
            reply(address, headers, "403 Forbidden")
    elif method == "REGISTER" and step == 3:
        if expect("stale", method, body, auth, [("b", "SHA-256", "nb2", "00000001", "auth"),
                                                ("a", "SHA-512-256", "na2", "00000001", "auth")]):
            reply(address, headers, "401 Unauthorized", ["WWW-Authenticate: " + digest("a", "na3", "SHA-512-256", "auth"),
                                                         "WWW-Authenticate: " + digest("b", "nb3", "SHA-256", "auth")])
        else:
            reply(address, headers, "403 Forbidden")
    elif method == "REGISTER" and step == 4:
        ok = expect("nonce changed", method, body, auth, [("b", "SHA-256", "nb3", "00000001", "auth"),
                                                          ("a", "SHA-512-256", "na3", "00000001", "auth")])
        reply(address, headers, "200 OK" if ok else "403 Forbidden")
    elif method == "MESSAGE" and step == 1:
        reply(address, headers, "407 Proxy Authentication Required",
              ["Proxy-Authenticate: " + digest("example.com", "nm1", "MD5", "auth-int, auth")])
    elif method == "MESSAGE" and step == 2:
        ok = expect("auth-int", method, body, credentials(headers, "Proxy-Authorization"),
                    [("example.com", "MD5", "nm1", "00000001", "auth-int")])
        reply(address, headers, "200 OK" if ok else "403 Forbidden")
    elif method == "OPTIONS":
        reply(address, headers, "200 OK", received=";received=203.0.113.7;rport=40001")
    else:
        for n, v in headers:
            if n.lower() == "contact":
                print("contact", method, v, flush=True)
        reply(address, headers, "200 OK")
)PY";

// The script converts its first argument to a port number, so "{port}" must be replaced before
// launch. It prints "ready" only after binding its socket, so waiting for that line ensures that
// no request is sent before the peer can receive it.
qor::test::peer::settings pythonPeer()
{
    return {.command = {qor::test::python, "-u", "-c", challengingPeer, "{port}"},
            .package = "python3",
            .ready = qor::test::peer::prints("^ready")};
}

// One peer process serves all three blocks and counts requests per method for its whole lifetime.
// Each block therefore needs a method of its own: a further REGISTER would be the fifth, fall
// through to the script's last branch and get 200 without any credential check.
TEST(SipRequestsPeers, PythonChallengesWhatKamailioDoesNot)
{
    qor::test::peer python(pythonPeer());
    QOR_START_PEER(python);
    {
        qor::auto_ptr<Settings> settings = peerSettings(python.port(), "wonderland");
        // The second 401 changes the nonces with stale=TRUE, the third changes them again without
        // that flag. That is one unflagged change, which a limit of 1 permits, so a fourth
        // REGISTER goes out with nonces na3 and nb3 and receives the 200.
        settings->optional.digestAuthentication.maxNonceChangeCountWithoutStaleFlag = 1;
        PeerAgent side(std::move(settings));
        Outcomes outcomes;
        // The first 401 offers realm b once and realm a twice, with MD5 and SHA-512-256. The peer
        // expects one credential per realm, with SHA-512-256 for a, and in the order b, a even
        // when a later 401 lists a first. The nonce count must restart at 00000001 with each new
        // nonce.
        qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*side.agent, "REGISTER", outcomes);
        ASSERT_TRUE(side.await(outcomes)) << python.output();
        // The three 401 answers are handled inside the agent, so the callbacks see just the final
        // 200.
        EXPECT_EQ(codesOf(outcomes), (std::vector<std::string>{"200"})) << python.output();
    }
    {
        PeerAgent side(peerSettings(python.port(), "wonderland"));
        // This request is built by hand instead of through writeRequest because it needs a known
        // body. The peer offers "auth-int, auth" and accepts only auth-int, whose digest also
        // covers the body, so a credential computed over a different body fails the check.
        qor::auto_ptr<qor::xml::tree> message = side.agent->newRequest("MESSAGE");
        message->attributes["uri"] = qor::array_const_ref<char>("sip:bob@example.com");
        qor::xml::tree& headers = (*message)["Headers"];
        headers["To"]["Uri"].attributes["scheme"] = qor::array_const_ref<char>("sip");
        headers["To"]["Uri"].attributes["user"] = qor::array_const_ref<char>("bob");
        headers["To"]["Uri"].attributes["host"] = qor::array_const_ref<char>("example.com");
        headers["Call-ID"].text = side.agent->newCallId();
        headers["Content-Type"].attributes["type"] = qor::array_const_ref<char>("text/plain");
        (*message)["Body"].text = qor::array_const_ref<char>("Curiouser and curiouser!");
        Outcomes outcomes;
        // The sequence source captures cseq by reference and yields 1, 2 and so on. SIP requires a
        // higher CSeq when a request is repeated with credentials. cseq is declared before id and
        // so is destroyed after it.
        uint32_t cseq = 0;
        qor::auto_ptr<Shared::ClientRequestId> id = side.agent->writeClientRequest(
            side.agent->currentRouteSet(), std::move(message), Shared::SequenceSource([&cseq] { return ++cseq; }),
            outcomes.onResponse(), outcomes.onError());
        ASSERT_TRUE(side.await(outcomes)) << python.output();
        EXPECT_EQ(codesOf(outcomes), (std::vector<std::string>{"200"})) << python.output();
    }
    {
        qor::auto_ptr<Settings> settings = peerSettings(python.port(), "wonderland");
        settings->optional.useGlobalContact = true;
        PeerAgent side(std::move(settings));
        Outcomes outcomes;
        qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*side.agent, "SUBSCRIBE", outcomes);
        ASSERT_TRUE(side.await(outcomes)) << python.output();
        EXPECT_EQ(codesOf(outcomes), (std::vector<std::string>{"200"})) << python.output();
        // The stored host and port come from the peer's Via, not from the local socket, which is
        // on 127.0.0.1.
        EXPECT_EQ(side.agent->globalContact().state, Shared::GlobalContact::State::Discovered);
        EXPECT_EQ(Sip::Test::text_of(side.agent->globalContact().host), "203.0.113.7");
        EXPECT_EQ(Sip::Test::text_of(side.agent->globalContact().port), "40001");
    }
    // Read after the last block so that it holds the lines of all three. The 200 for SUBSCRIBE
    // proves little by itself, because the script's last branch accepts anything; the printed
    // Contact is the real evidence. That expected text stops after the port, so whatever follows
    // in the header is not compared.
    const std::string output = python.output();
    for (const char* line : {"ok three challenges", "ok stale", "ok nonce changed", "ok auth-int",
                             "contact SUBSCRIBE <sip:alice@203.0.113.7:40001"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    // A failed check prints "bad" with the realm, algorithm, nonce, count and qop of the
    // credentials that arrived, so the output shown on failure tells what differed.
    EXPECT_EQ(output.find("bad"), std::string::npos) << output;
}

// The algorithm is part of the server's configuration, so each one gets a fresh folder and a fresh
// kamailio process. The rows within one algorithm share that process.
TEST(SipRequestsPeers, KamailioChallengesAndChecksTheCredentials)
{
    for (const char* algorithm : {"MD5", "SHA-256"}) {
        SCOPED_TRACE(algorithm);
        // Declared before the peer, so it is destroyed after it and the configuration file
        // outlives the process that reads it.
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        qor::test::peer kamailio(qor::test::kamailio_peer(folder));
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "auth.so");
        ASSERT_FALSE(modules.empty());
        // The port is already known before the process starts, and the file has to be in place by
        // then.
        folder.write("kamailio.cfg",
                     qor::test::kamailio_auth_config(modules, kamailio.port(), "wonderland", algorithm));
        QOR_START_PEER(kamailio);

        // server becomes requiredRemoteServer, with empty for no requirement. codes is what the
        // callbacks receive, while sent is how many requests of that method kamailio logs,
        // including the repeat with credentials.
        struct Row
        {
            const char* method;
            const char* password;
            const char* server;
            std::vector<std::string> codes;
            size_t sent;
        };
        // With the right password the first request is challenged and the second accepted: 200
        // after 2 requests. With the wrong one the second challenge becomes the final answer, 401
        // for REGISTER and 407 for MESSAGE, so the agent does not keep retrying. With "other%" the
        // first answer already ends the request, so no credentials are sent and the count is 1.
        const Row rows[] = {
            {"REGISTER", "wonderland", "", {"200"}, 2},         {"OPTIONS", "wonderland", "", {"200"}, 2},
            {"MESSAGE", "wonderland", "kamailio%", {"200"}, 2}, {"REGISTER", "looking-glass", "", {"401"}, 2},
            {"MESSAGE", "looking-glass", "", {"407"}, 2},       {"REGISTER", "wonderland", "other%", {"403"}, 1},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.method) + " " + row.password + " " + row.server);
            qor::auto_ptr<Settings> settings = peerSettings(kamailio.port(), row.password);
            settings->optional.requiredRemoteServer = row.server;
            // A new agent for each row keeps nonces and credentials of earlier rows from answering
            // a challenge in advance, which would change the number of requests.
            PeerAgent side(std::move(settings));
            Outcomes outcomes;
            const std::string logged = std::string("got ") + row.method + " ";
            // The server's output grows over all rows and REGISTER occurs in three of them, so
            // only the difference from this starting count belongs to the current row.
            const size_t before = qor::test::occurrences(kamailio.output(), logged);
            // The algorithm of every challenge that reached the callbacks.
            std::vector<std::string> offered;
            // Installed before the request is written so that no answer is missed. Both lists are
            // searched because a 401 carries its challenges in WWW-Authenticate and a 407 in
            // Proxy-Authenticate; a message with neither adds nothing.
            side.agent->setHeaderObserver(qor::make_shared<Shared::HeaderObserver>([&](const qor::xml::tree& m) {
                for (const char* list : {"WWW-Authenticate-List", "Proxy-Authenticate-List"}) {
                    for (const qor::xml::tree& challenge : m.children.get("Headers").children.get(list).children)
                        offered.push_back(Sip::Test::attribute_of(challenge.children.get("Params"), "algorithm"));
                }
            }));
            qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*side.agent, row.method, outcomes);
            ASSERT_TRUE(side.await(outcomes)) << kamailio.output();
            EXPECT_EQ(codesOf(outcomes), row.codes) << kamailio.output();
            EXPECT_EQ(qor::test::occurrences(kamailio.output(), logged) - before, row.sent);
            // Only challenges that end the request are seen.
            EXPECT_EQ(offered.empty(), row.codes[0] == "200");
            // Digest authentication defaults to MD5 when a challenge names no algorithm, so an
            // empty value is counted as MD5. For rows that end in 200 the list is expected to be
            // empty and the loop does nothing.
            for (const std::string& offer : offered)
                EXPECT_EQ(offer.empty() ? "MD5" : offer, algorithm);
            // This row differs from the first one just in its required server, so the 403 comes
            // from the agent's own check of who answered, not from kamailio, which sent a
            // challenge. The phrase distinguishes it from an ordinary 403.
            if (row.codes[0] == "403") {
                EXPECT_EQ(Sip::Test::attribute_of(*outcomes.responses[0].response, "phrase"), "Forbidden SIP Server");
            }
        }
    }
}
} // namespace
