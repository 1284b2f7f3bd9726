// The push relay's tunnel end, written in Debian's python3, on 127.0.0.1 over TCP or over TLS with the tests'
// certificates: it challenges each WANT-INCOMING-CALL, checks the digest with hashlib and answers the
// authenticated ones in turn with a pushed INVITE or a NO-INCOMING-CALL; it acknowledges the final answer to the
// INVITE. What it sees it prints, one line each.
#pragma once

#include "Sip_TestCall.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include <string>
#include <vector>

namespace siphone_test
{
inline const char nuvelRelayScript[] = R"PY(
import hashlib, re, socket, ssl, sys
port, tls, folder, user, secret = int(sys.argv[1]), sys.argv[2] == 'tls', sys.argv[3], sys.argv[4], sys.argv[5]
answers = sys.argv[6:]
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

served = 0
while True:
    connection, _ = server.accept()
    if tls:
        connection = context.wrap_socket(connection, server_side=True)
    try:
        for name, headers, body in frames(connection):
            if name == 'WANT-INCOMING-CALL':
                answer = headers.get('Authorization')
                if not answer:
                    print('challenge', headers['RequestId'], headers['Selector'], flush=True)
                    connection.sendall(frame('WANT-INCOMING-CALL-UNAUTHORIZED', [('RequestId', headers['RequestId']),
                        ('Authenticate', 'Digest realm="relay", nonce="abc123", qop="auth", opaque="xyz"')], ''))
                    continue
                p = dict(re.findall(r'(\w+)="?([^",]*)"?', answer[len('Digest '):]))
                ha1 = md5(user + ':relay:' + secret)
                ha2 = md5('WANT-INCOMING-CALL:' + headers['Selector'])
                expected = md5(':'.join([ha1, p['nonce'], p['nc'], p['cnonce'], p['qop'], ha2]))
                good = p['response'] == expected and p['uri'] == headers['Selector'] and p['username'] == user
                print('digest', 'good' if good else 'bad', headers['RequestId'], flush=True)
                if not good:
                    continue
                kind = answers[min(served, len(answers) - 1)] if answers else 'invite'
                served += 1
                if kind == 'none':
                    connection.sendall(frame('NO-INCOMING-CALL', [('RequestId', headers['RequestId'])],
                                             open(folder + '/no-incoming-call.xml').read()))
                    print('no incoming call', flush=True)
                else:
                    connection.sendall(frame('SIP-MESSAGE', [], invite))
            elif name == 'SIP-MESSAGE' and body != '\r\n':
                code = re.search(r'<Response code="(\d+)"', body)
                print('response', code.group(1) if code else 'request', flush=True)
                if code and int(code.group(1)) >= 200:
                    tag = re.search(r'<To [^>]*>.*?<Params tag="([^"]+)"', body).group(1)
                    # A 2xx is acknowledged end to end, anything else within the INVITE's transaction.
                    out = ack.replace('TO-TAG', tag)
                    if code.group(1) != '200':
                        out = out.replace('z9hG4bKpush2', 'z9hG4bKpush1')
                    connection.sendall(frame('SIP-MESSAGE', [], out))
                    print('acknowledged', flush=True)
    except (ConnectionError, ssl.SSLError):
        pass
    connection.close()
)PY";

// The message's XML form, as the tunnel carries it; empty when the reader takes nothing from the text.
inline std::string sipXml(const std::string& text)
{
    const qor::auto_ptr<qor::xml::tree> tree = Sip::Test::parseMessage(text);
    if (!tree)
        return {};
    const qor::string xml = tree->to_string(true);
    return std::string(xml.data(), size_t(xml.size()));
}

// Carol's INVITE "pushed-1" for alice, with the extra header lines.
inline std::string nuvelPushedInvite(const std::string& extraHeaders = "")
{
    return "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bKpush1;rport\r\n"
           "From: <sip:carol@example.com>;tag=carol1\r\nTo: <sip:alice@example.com>\r\n"
           "Call-ID: pushed-1\r\nCSeq: 1 INVITE\r\nContact: <sip:carol@198.51.100.1>\r\n"
           "Max-Forwards: 69\r\n" +
           extraHeaders + "Content-Type: application/sdp\r\nContent-Length: " +
           std::to_string(std::string(Sip::Test::offerSdp).size()) + "\r\n\r\n" + Sip::Test::offerSdp;
}

// What the relay is given: the user and secret it checks, its answers to the authenticated WANT-INCOMING-CALLs in
// turn ("invite" or "none", the last one repeated), the INVITE's extra header lines and the NO-INCOMING-CALL body.
struct NuvelRelayOptions
{
    bool tls = false;
    std::string user = "alice";
    std::string secret = "relay-secret";
    std::vector<std::string> answers = {"invite"};
    std::string inviteHeaders = {};
    std::string noIncomingCallBody = {};
};

// The relay's files and the tests' certificates written into the folder; false when the certificates could not
// be made.
inline bool writeNuvelRelay(const qor::test::temp_folder& folder, const NuvelRelayOptions& options)
{
    folder.write("relay.py", nuvelRelayScript);
    folder.write("invite.xml", sipXml(nuvelPushedInvite(options.inviteHeaders)));
    folder.write("ack.xml",
                 sipXml("ACK sip:alice@127.0.0.1 SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bKpush2;rport\r\n"
                        "From: <sip:carol@example.com>;tag=carol1\r\nTo: <sip:alice@example.com>;tag=TO-TAG\r\n"
                        "Call-ID: pushed-1\r\nCSeq: 1 ACK\r\nMax-Forwards: 69\r\nContent-Length: 0\r\n\r\n"));
    folder.write("no-incoming-call.xml", options.noIncomingCallBody);
    return qor::test::make_kamailio_certificates(folder);
}

// The relay on its test port, with the files of the folder.
inline qor::test::peer::settings nuvelRelayPeer(const qor::test::temp_folder& folder, const NuvelRelayOptions& options)
{
    qor::test::peer::settings settings{.command = {"python3", folder.path("relay.py"), "{port}",
                                                   options.tls ? "tls" : "tcp", folder.root().string(), options.user,
                                                   options.secret},
                                       .package = "python3",
                                       .ready = qor::test::peer::prints("listening")};
    settings.command.insert(settings.command.end(), options.answers.begin(), options.answers.end());
    return settings;
}
} // namespace siphone_test
