// The tunnel against a relay written in Debian's python3 on 127.0.0.1, over TCP and over TLS with the tests'
// certificates: the relay challenges, checks our digest with hashlib, pushes an INVITE that our phone user agent
// answers through the tunnel, and acknowledges the 200.
#include "Siphone_TestPhone.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"

#include "siphone/NuvelClientTransport.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_message.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace siphone_test;
using State = NuvelClientTransport::State;

const char relayScript[] = R"PY(
import hashlib, re, socket, ssl, sys
port, tls, folder = int(sys.argv[1]), sys.argv[2] == 'tls', sys.argv[3]
invite = open(folder + '/invite.xml').read()
ack = open(folder + '/ack.xml').read()
md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port)); server.listen(4)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder + '/ca-server.pem', folder + '/ca-server.key')
print('listening', flush=True)

def frame(name, headers, body):
    head = name + '\r\n' + ''.join(k + ': ' + v + '\r\n' for k, v in headers)
    return (head + 'Content-Length: %d\r\n\r\n' % len(body.encode())).encode() + body.encode()

def frames(connection):
    data = b''
    while True:
        while b'\r\n\r\n' not in data:
            more = connection.recv(4096)
            if not more:
                return
            data += more
        head, data = data.split(b'\r\n\r\n', 1)
        lines = head.decode().split('\r\n')
        headers = dict(line.split(': ', 1) for line in lines[1:])
        length = int(headers['Content-Length'])
        while len(data) < length:
            more = connection.recv(4096)
            if not more:
                return
            data += more
        yield lines[0], headers, data[:length].decode()
        data = data[length:]

while True:
    connection, _ = server.accept()
    if tls:
        connection = context.wrap_socket(connection, server_side=True)
    for name, headers, body in frames(connection):
        if name == 'WANT-INCOMING-CALL':
            answer = headers.get('Authorization')
            if not answer:
                print('challenge', headers['RequestId'], headers['Selector'], flush=True)
                connection.sendall(frame('WANT-INCOMING-CALL-UNAUTHORIZED', [('RequestId', headers['RequestId']),
                    ('Authenticate', 'Digest realm="relay", nonce="abc123", qop="auth", opaque="xyz"')], ''))
                continue
            p = dict(re.findall(r'(\w+)="?([^",]*)"?', answer[len('Digest '):]))
            ha1 = md5('alice:relay:relay-secret')
            ha2 = md5('WANT-INCOMING-CALL:' + headers['Selector'])
            expected = md5(':'.join([ha1, p['nonce'], p['nc'], p['cnonce'], p['qop'], ha2]))
            good = p['response'] == expected and p['uri'] == headers['Selector'] and p['username'] == 'alice'
            print('digest', 'good' if good else 'bad', headers['RequestId'], flush=True)
            if good:
                connection.sendall(frame('SIP-MESSAGE', [], invite))
        elif name == 'SIP-MESSAGE' and body != '\r\n':
            code = re.search(r'<Response code="(\d+)"', body)
            print('response', code.group(1) if code else 'request', flush=True)
            if code and code.group(1) == '200':
                tag = re.search(r'<To [^>]*>.*?<Params tag="([^"]+)"', body).group(1)
                connection.sendall(frame('SIP-MESSAGE', [], ack.replace('TO-TAG', tag)))
                print('acknowledged', flush=True)
    connection.close()
)PY";

std::string sipXml(const std::string& text)
{
    qor::network::sip::layer::message::reader reader;
    qor::network::sip::layer::message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    if (queue.empty() || !queue.front()->tree)
        return {};
    const qor::string xml = queue.front()->tree->to_string(true);
    return std::string(xml.data(), size_t(xml.size()));
}

const std::string pushedInvite = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bKpush1;rport\r\n"
                                 "From: <sip:carol@example.com>;tag=carol1\r\nTo: <sip:alice@example.com>\r\n"
                                 "Call-ID: pushed-1\r\nCSeq: 1 INVITE\r\nContact: <sip:carol@198.51.100.1>\r\n"
                                 "Max-Forwards: 69\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                 std::to_string(std::string(Sip::Test::offerSdp).size()) + "\r\n\r\n" +
                                 Sip::Test::offerSdp;
const std::string pushedAck = "ACK sip:alice@127.0.0.1 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bKpush2;rport\r\n"
                              "From: <sip:carol@example.com>;tag=carol1\r\nTo: <sip:alice@example.com>;tag=TO-TAG\r\n"
                              "Call-ID: pushed-1\r\nCSeq: 1 ACK\r\nMax-Forwards: 69\r\nContent-Length: 0\r\n\r\n";

TEST(NuvelClientTransportPeers, APushedCallIsAuthenticatedAnsweredAndEstablishedThroughThePythonRelay)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        qor::test::temp_folder folder;
        folder.write("relay.py", relayScript);
        folder.write("invite.xml", sipXml(pushedInvite));
        folder.write("ack.xml", sipXml(pushedAck));
        ASSERT_TRUE(qor::test::make_kamailio_certificates(folder)) << folder.read("openssl.err");
        qor::test::peer relay(
            {.command = {"python3", folder.path("relay.py"), "{port}", tls ? "tls" : "tcp", folder.root().string()},
             .package = "python3",
             .ready = qor::test::peer::prints("listening")});
        QOR_REQUIRE_PEER_PROGRAM(relay);
        ASSERT_TRUE(relay.start());

        qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
        qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                                 dispatcher};
        communicator.set_certificate_store(qor::test::store_trusting(folder.read("ca.pem")));
        qor::network::address address = qor::network::address::parse("127.0.0.1");
        address.port = relay.port();
        qor::shared_ptr<NuvelClientTransport> tunnel = qor::make_shared<NuvelClientTransport>(
            communicator, qor::network::sip::layer::abstract_transport::parameters(), tls ? 3 : 2, address,
            "selector-7", "alice", "relay-secret", "Push");
        Siphone::Shared shared(&communicator, dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(Phone::audio()),
                               qor::auto_ptr<Rtp::Private::VideoIo>(),
                               qor::auto_ptr<Rtp::Private::NetworkFactory>(Phone::networks()));
        qor::auto_ptr<SipPhone> phone(new SipPhone(shared, tunnel, phoneSettings(Sip::Test::aliceSettings()), "Push"));

        ASSERT_TRUE(qor::message_loop::run_until([&] { return tunnel->state() == State::Initialized; }, 10000))
            << NuvelClientTransport::stateName(tunnel->state()).data();
        tunnel->wantIncomingCall();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return phone->peekIncomingCall() != nullptr; }, 10000))
            << relay.output();
        EXPECT_EQ(tunnel->state(), State::Ready);
        EXPECT_EQ(tunnel->requestId(), 2);
        qor::auto_ptr<SipCall> call = phone->takeIncomingCall();
        call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        EXPECT_TRUE(qor::message_loop::run_until([&] { return call->callState() == PhoneState::Established; }, 10000))
            << relay.output();
        qor::message_loop::run_until([&] { return relay.output().find("acknowledged") != std::string::npos; }, 5000);
        const std::string said = relay.output();
        EXPECT_NE(said.find("challenge 1 selector-7"), std::string::npos) << said;
        EXPECT_NE(said.find("digest good 2"), std::string::npos) << said;
        EXPECT_EQ(said.find("digest bad"), std::string::npos) << said;
        EXPECT_NE(said.find("response 200"), std::string::npos) << said;
        EXPECT_NE(said.find("acknowledged"), std::string::npos) << said;

        call.reset();
        phone.reset();
        tunnel->stopStateNotifications();
        tunnel->shutDown();
        tunnel = {};
        qor::message_loop::run_for(50);
    }
}
} // namespace
