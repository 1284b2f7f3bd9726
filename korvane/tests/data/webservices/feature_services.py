# A provider's web services stand-in on 127.0.0.1 for the balance, rate and call-through requests. Argument: the port.
# Every request is printed, flushed, as one line: "request METHOD TARGET AUTH CONTENT-TYPE BODY", where AUTH is "-"
# without credentials, "digest USER ok|bad" for an answer to the Digest challenge and the lower-cased scheme of any
# other; a missing type or an empty body shows as "-".
# A target under /digest/ is challenged (realm "features", qop "auth") until its answer is right for the user
# "alice" with the password "s3cret"; the rest of the target then answers as below.
#   /balance           200 {"balance": "12.5", "balanceString": "EUR 12,50", "currency": "EUR"}
#   /balance-error     200 {"error": 1, "balance": "3"}
#   /rate              200, the call and message rates of the "to" of the JSON body
#   /rate-error        200 {"error": "2"}
#   /cth               200 {"dialString": "0301111,%targetNumber%#"}
#   /cth-empty         200 without a body
#   /cth-down          503 {"message": "down"}
import hashlib
import http.server
import json
import re
import secrets
import sys
import urllib.parse

REALM = 'features'
USER = 'alice'
PASSWORD = 's3cret'
NONCE = secrets.token_hex(16)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_verdict(method, header):
    """'digest USER ok' when the Authorization header answers the challenge right, else 'digest USER bad'."""
    fields = {name: quoted if quoted else plain
              for name, quoted, plain in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', header)}
    user = fields.get('username', '?')
    ha1 = md5(f'{USER}:{REALM}:{PASSWORD}')
    ha2 = md5(f'{method}:{fields.get("uri", "")}')
    expected = md5(f'{ha1}:{NONCE}:{fields.get("nc", "")}:{fields.get("cnonce", "")}:auth:{ha2}')
    right = (user == USER and fields.get('nonce') == NONCE and fields.get('qop') == 'auth'
             and fields.get('response') == expected)
    return f'digest {user} {"ok" if right else "bad"}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('feature services: ' + (format % args) + '\n')

    def answer(self, status, document=None, headers=()):
        body = b'' if document is None else json.dumps(document).encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body:
            self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length).decode() if length else ''
        authorization = self.headers.get('Authorization', '')
        auth = digest_verdict(self.command, authorization) if authorization.startswith('Digest ') else (
            authorization.split(' ')[0].lower() if authorization else '-')
        print('request', self.command, self.path, auth, self.headers.get('Content-Type', '-'), body or '-',
              flush=True)
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith('/digest/'):
            if not auth.endswith(' ok'):
                challenge = f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5'
                return self.answer(401, {'message': 'who are you'}, [('WWW-Authenticate', challenge)])
            path = path[len('/digest'):]
        if path == '/balance':
            return self.answer(200, {'balance': '12.5', 'balanceString': 'EUR 12,50', 'currency': 'EUR'})
        if path == '/balance-error':
            return self.answer(200, {'error': 1, 'balance': '3'})
        if path == '/rate':
            to = json.loads(body or '{}').get('to', '')
            return self.answer(200, {'callRateString': f'{to}: 2 ct/min', 'messageRateString': f'{to}: 9 ct',
                                     'smartCallRateString': '', 'smartMessageRateString': ''})
        if path == '/rate-error':
            return self.answer(200, {'error': '2'})
        if path == '/cth':
            return self.answer(200, {'dialString': '0301111,%targetNumber%#'})
        if path == '/cth-empty':
            return self.answer(200)
        if path == '/cth-down':
            return self.answer(503, {'message': 'down'})
        return self.answer(404, {'message': 'no such service'})

    do_GET = handle_any
    do_POST = handle_any


http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
