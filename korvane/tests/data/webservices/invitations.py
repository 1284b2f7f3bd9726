# A contact-sync service stand-in on 127.0.0.1 for the invitation requests. Argument: the port.
# Every request is printed, flushed, as one line: "request METHOD PATH CONTENT-TYPE TOKEN BODY".
#   /ok/invitations      200, each invitee of the body back with "state": "sent"
#   /denied/invitations  401 with {"message": "token expired"}
#   /object/invitations  200 with "invitations" an object, not an array
#   /unchanged/invitations  304 without a body
import http.server
import json
import socketserver
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('invitations: ' + (format % args) + '\n')

    def answer(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length).decode()
        print('request', self.command, self.path, self.headers.get('Content-Type', '-'),
              self.headers.get('x-vq-auth-token', '-'), body, flush=True)
        if self.path == '/ok/invitations':
            invitees = [entry.get('invitee') for entry in json.loads(body).get('invitations', [])]
            self.answer(200, {'invitations': [{'invitee': i, 'state': 'sent'} for i in invitees]})
        elif self.path == '/denied/invitations':
            self.answer(401, {'message': 'token expired'})
        elif self.path == '/object/invitations':
            self.answer(200, {'invitations': {'invitee': 'ann@example.com'}})
        elif self.path == '/unchanged/invitations':
            self.send_response(304)
            self.end_headers()
        else:
            self.answer(404, {'message': 'no such service'})


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
