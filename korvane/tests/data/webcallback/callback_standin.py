# Web callback providers' stand-in on 127.0.0.1 for the engine's web callback tests, behind nginx over https.
# Arguments: SOCKS port, backend port, nginx's https port, the namespace URI of the SOAP service.
# The SOCKS4a proxy takes every connection the engine makes and joins it to nginx, printing "target <name>:<port>"
# (tests whose nginx answers by itself use only the proxy); nginx proxies to the backend, which answers by path:
#   /myaccount/makecall.php  the callback page: its query must be percent-encoded as the page expects (letters,
#                            digits and -_.!~*'():@ plain); "to" beginning "999" answers "success " with a blank
#   /pennytelapi/services/PennyTelAPI  the SOAP service: the envelope is checked (namespaces, operation, the
#                            parameters and their "xsi:type", an empty "SOAPAction" header); a bad request or
#                            "leg2" beginning "200" answers a fault with 200, "leg2" beginning "500" with 500
#   /wcb                     a generic service: "to" beginning "+400" answers 400 with a JSON "message"
# Every request is printed as "request <method> <path> <query or body>".
import http.server
import json
import socket
import socketserver
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET

socks_port, backend_port, nginx_port, service_ns = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
SOAP = 'http://schemas.xmlsoap.org/soap/envelope/'
XSI = 'http://www.w3.org/2001/XMLSchema-instance'
PLAIN = "-_.!~*'():@"


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Socks(socketserver.BaseRequestHandler):
    def read(self, count):
        data = b''
        while len(data) < count:
            more = self.request.recv(count - len(data))
            if not more:
                raise OSError('closed')
            data += more
        return data

    def read_text(self):
        data = b''
        while True:
            byte = self.read(1)
            if byte == b'\0':
                return data.decode()
            data += byte

    def handle(self):
        try:
            self.join()
        except OSError:
            pass

    def join(self):
        head = self.read(8)
        port = int.from_bytes(head[2:4], 'big')
        self.read_text()
        name = self.read_text() if head[4:7] == b'\0\0\0' and head[7] != 0 else socket.inet_ntoa(head[4:8])
        say('target %s:%d' % (name, port))
        upstream = socket.create_connection(('127.0.0.1', nginx_port))
        self.request.sendall(b'\0\x5a' + head[2:8])
        other = threading.Thread(target=pipe, args=(upstream, self.request), daemon=True)
        other.start()
        pipe(self.request, upstream)
        other.join()
        upstream.close()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def fault(text):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body><soap:Fault>'
            '<faultcode>soap:Server</faultcode><faultstring>%s</faultstring></soap:Fault></soap:Body>'
            '</soap:Envelope>' % (SOAP, text))


def envelope_problem(body, headers):
    if 'SOAPAction' not in headers or headers['SOAPAction'] != '':
        return 'SOAPAction missing or not empty', None
    if not headers.get('Content-Type', '').startswith('text/xml; charset=utf-8'):
        return 'bad content type', None
    if not body.startswith(b'<?xml version="1.0" encoding="utf-8"?>\n'):
        return 'no declaration', None
    root = ET.fromstring(body)
    if root.tag != '{%s}Envelope' % SOAP:
        return 'not an envelope', None
    call = root.find('{%s}Body/{%s}triggerCallback' % (SOAP, service_ns))
    if call is None:
        return 'no triggerCallback', None
    wanted = [('id', 'xsd:string'), ('password', 'xsd:string'), ('leg1', 'xsd:string'), ('leg2', 'xsd:string'),
              ('date', 'xsd:dateTime')]
    got = [(child.tag, child.get('{%s}type' % XSI)) for child in call]
    if got != [('{%s}%s' % (service_ns, n), t) for n, t in wanted]:
        return 'parameters %s' % got, None
    return None, {n: (call.find('{%s}%s' % (service_ns, n)).text or '') for n, _ in wanted}


class Backend(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        pass

    def answer(self, status, body, kind):
        data = body.encode()
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path, _, query = self.path.partition('?')
        say('request GET %s %s ua=%s' % (path, query, self.headers.get('User-Agent', '')))
        values = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        if path == '/myaccount/makecall.php':
            expected = '&'.join('%s=%s' % (k, urllib.parse.quote(values.get(k, ''), safe=PLAIN))
                                for k in ('username', 'password', 'from', 'to'))
            if query != expected:
                result = 'bad encoding'
            elif values['to'].startswith('999'):
                result = 'success '
            else:
                result = 'success'
            self.answer(200, '<response><result>%s</result></response>' % result, 'text/xml')
        elif path == '/wcb':
            self.generic(values.get('to', ''))
        else:
            self.answer(404, 'not here', 'text/plain')

    def generic(self, to):
        if to.startswith('+400'):
            self.answer(400, json.dumps({'message': 'No credit left'}), 'application/json')
        else:
            self.answer(200, json.dumps({'status': 'ok'}), 'application/json')

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        path = self.path.partition('?')[0]
        say('request POST %s %s' % (path, body.decode(errors='replace')))
        if path == '/wcb':
            self.generic(dict(urllib.parse.parse_qsl(body.decode())).get('to', ''))
            return
        if path != '/pennytelapi/services/PennyTelAPI':
            self.answer(404, 'not here', 'text/plain')
            return
        problem, values = envelope_problem(body, self.headers)
        if problem:
            self.answer(200, fault('bad request: ' + problem), 'text/xml')
        elif values['leg2'].startswith('500'):
            self.answer(500, fault('Server busy'), 'text/xml')
        elif values['leg2'].startswith('200'):
            self.answer(200, fault('Invalid leg2'), 'text/xml')
        else:
            self.answer(200, ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body>'
                              '<triggerCallbackResponse xmlns="%s"><triggerCallbackReturn>true'
                              '</triggerCallbackReturn></triggerCallbackResponse></soap:Body></soap:Envelope>'
                              % (SOAP, service_ns)), 'text/xml')


class Web(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


web = Web(('127.0.0.1', backend_port), Backend)
threading.Thread(target=web.serve_forever, daemon=True).start()
socks = Server(('127.0.0.1', socks_port), Socks)
say('ready')
socks.serve_forever()
