# A web service stand-in on 127.0.0.1 for the engine's web-service tests.
# Arguments: port, user name, password (for the Digest paths).
# Every answer but the hostile ones is JSON describing the request: its method, path, lower-cased headers, body
# and, for a multipart body, its parts as python's email parser reads them.
#   /echo...    the description, 200
#   /digest...  the description once the Digest answer (MD5, qop "auth" or none) is right, else a 401 challenge
#   /stall...   reads the request and never answers
#   /endless... a 200 whose body never ends
import email.parser
import email.policy
import hashlib
import http.server
import json
import secrets
import sys
import time

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
realm = 'ws-echo'
nonces = set()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_fields(value):
    fields = {}
    for piece in value.split(','):
        name, _, field = piece.strip().partition('=')
        fields[name.strip().lower()] = field.strip().strip('"')
    return fields


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('ws_echo: ' + (format % args) + '\n')

    def body(self):
        length = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(length) if length else b''

    def parts(self, body):
        content_type = self.headers.get('Content-Type', '')
        if not content_type.lower().startswith('multipart/'):
            return []
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b'Content-Type: ' + content_type.encode() + b'\r\n\r\n' + body)
        out = []
        for part in message.iter_parts():
            out.append({
                'name': part.get_param('name', header='content-disposition') or '',
                'filename': part.get_filename() or '',
                'type': part.get('Content-Type', ''),
                'body': (part.get_payload(decode=True) or b'').decode('utf-8', 'replace'),
            })
        return out

    def answer(self, status, payload, extra=()):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(data)

    def digest_ok(self):
        value = self.headers.get('Authorization', '')
        if not value.lower().startswith('digest '):
            return False
        f = digest_fields(value[7:])
        if f.get('username') != user or f.get('realm') != realm or f.get('nonce') not in nonces:
            return False
        ha1 = md5(user + ':' + realm + ':' + password)
        ha2 = md5(self.command + ':' + f.get('uri', ''))
        if f.get('qop') == 'auth':
            expected = md5(':'.join([ha1, f['nonce'], f.get('nc', ''), f.get('cnonce', ''), 'auth', ha2]))
        else:
            expected = md5(ha1 + ':' + f['nonce'] + ':' + ha2)
        return f.get('response') == expected

    def handle_any(self):
        body = self.body()
        if self.path.startswith('/stall'):
            time.sleep(3600)
            return
        if self.path.startswith('/endless'):
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Connection', 'close')
            self.end_headers()
            chunk = b'x' * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                return
        description = {
            'method': self.command,
            'path': self.path,
            'headers': {name.lower(): value for name, value in self.headers.items()},
            'body': body.decode('utf-8', 'replace'),
            'parts': self.parts(body),
        }
        if self.path.startswith('/digest') and not self.digest_ok():
            nonce = secrets.token_hex(16)
            nonces.add(nonce)
            challenge = 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (realm, nonce)
            self.answer(401, {'message': 'unauthorized'}, [('WWW-Authenticate', challenge)])
            return
        self.answer(200, description)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


Server(('127.0.0.1', port), Handler).serve_forever()
