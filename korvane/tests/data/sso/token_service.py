# A single sign-on token service and messaging service stand-in on 127.0.0.1. Arguments: the port, the file that
# gets one line per request, written before the answer.
#   POST /tokens        JSON credentials; logged as "tokens <username> <password>". The user name picks the answer:
#                         "refused"  401 with a JSON message
#                         "html"     401 with an HTML page
#                         anyone     201 with the next token "tok-N" and "Cache-Control: max-age=3600"
#   POST /report_token  a form; logged as "report <sso_token> <status>": 200 for the newest token issued, else 401
import http.server
import json
import socketserver
import sys
import threading
import urllib.parse

LOG = open(sys.argv[2], 'a', buffering=1)
LOCK = threading.Lock()
ISSUED = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('token_service: ' + (format % args) + '\n')

    def answer(self, status, body, content_type, headers=()):
        data = body.encode('utf-8')
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length).decode('utf-8', 'replace') if length else ''
        path = self.path.split('?', 1)[0]
        with LOCK:
            if path == '/tokens':
                self.tokens(body)
            elif path == '/report_token':
                self.report(body)
            else:
                LOG.write('unknown %s\n' % path)
                self.answer(404, '{}', 'application/json')

    def tokens(self, body):
        try:
            credentials = json.loads(body)
        except ValueError:
            credentials = {}
        user = str(credentials.get('username', ''))
        LOG.write('tokens %s %s\n' % (user, credentials.get('password', '')))
        if user == 'refused':
            self.answer(401, '{"message": "bad credentials"}', 'application/json')
        elif user == 'html':
            self.answer(401, '<html><body><hr></body></html>', 'text/html')
        else:
            ISSUED.append('tok-%d' % (len(ISSUED) + 1))
            self.answer(201, json.dumps({'token': ISSUED[-1]}), 'application/json',
                        [('Cache-Control', 'max-age=3600')])

    def report(self, body):
        fields = urllib.parse.parse_qs(body, keep_blank_values=True)
        token = fields.get('sso_token', [''])[0]
        status = 200 if ISSUED and token == ISSUED[-1] else 401
        LOG.write('report %s %d\n' % (token, status))
        self.answer(status, '', 'application/x-www-form-urlencoded')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
