# An OAuth provider stand-in on 127.0.0.1: a consent page, a token endpoint and a profile endpoint. Arguments: the
# port and a folder. Each request reads script.json in the folder at that request:
#   {"email": "...", "expiresIn": false}
# GET /auth answers, as the text of its body, the redirect address with a fresh code bound to the request's
# code_challenge; POST /token redeems such a code once, only with the verifier whose S256 is that challenge (else 400
# "invalid_grant"), and renews a refresh token it issued; with "expiresIn": false its grants leave "expires_in" out.
# GET /userinfo answers the e-mail to the bearer of a token it issued, else 401. Every request is appended to
# requests.jsonl in the folder as {"method", "path", "headers", "body"}.
#
# Its server, `serve`, also runs other stand-ins: their answer function gets the method, the split address, the body,
# the headers and the script, and gives {"status", "headers", "body", "mode"}; the mode is "normal", "stall" (never
# answers) or "cut" (announces more bytes than it sends, then closes).
import base64
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
CODES = {}
REFRESH = set()
TOKENS = set()
COUNTER = [0]


def fresh(prefix):
    with LOCK:
        COUNTER[0] += 1
        return '%s-%d' % (prefix, COUNTER[0])


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).decode().rstrip('=')


def granted(script, refresh=None):
    token = fresh('at')
    TOKENS.add(token)
    body = {'access_token': token, 'token_type': 'Bearer'}
    if script.get('expiresIn', True):
        body['expires_in'] = 3600
    if refresh:
        REFRESH.add(refresh)
        body['refresh_token'] = refresh
    return {'status': 200, 'body': json.dumps(body)}


def provider(command, url, form, headers, script):
    query = urllib.parse.parse_qs(url.query)
    if url.path == '/auth':
        code = fresh('code')
        CODES[code] = query.get('code_challenge', [''])[0]
        target = query['redirect_uri'][0] + '?code=' + urllib.parse.quote(code) + '&state=' + query['state'][0]
        return {'status': 200, 'body': target, 'headers': {'Content-Type': 'text/plain'}}
    if url.path == '/token':
        fields = urllib.parse.parse_qs(form, keep_blank_values=True)
        grant = fields.get('grant_type', [''])[0]
        if grant == 'authorization_code':
            code = fields.get('code', [''])[0]
            challenge = CODES.pop(code, None)
            verifier = fields.get('code_verifier', [''])[0]
            if challenge is None or (challenge and challenge_of(verifier) != challenge):
                return {'status': 400, 'body': json.dumps({'error': 'invalid_grant'})}
            return granted(script, fresh('rt'))
        if grant == 'refresh_token' and fields.get('refresh_token', [''])[0] in REFRESH:
            return granted(script)
        return {'status': 400, 'body': json.dumps({'error': 'invalid_grant'})}
    if url.path == '/userinfo':
        bearer = headers.get('Authorization', '')
        if bearer.startswith('Bearer ') and bearer[7:] in TOKENS:
            return {'status': 200, 'body': json.dumps({'email': script.get('email', '')})}
        return {'status': 401, 'body': '{}'}
    return {'status': 404, 'body': '{}'}


def serve(name, answer):
    folder = sys.argv[2]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, format, *args):
            sys.stderr.write(name + ': ' + (format % args) + '\n')

        def serve(self):
            length = int(self.headers.get('Content-Length', '0') or '0')
            body = self.rfile.read(length) if length > 0 else b''
            entry = {'method': self.command, 'path': self.path, 'headers': dict(self.headers.items()),
                     'body': body.decode('utf-8', 'replace')}
            with LOCK:
                with open(os.path.join(folder, 'requests.jsonl'), 'a') as out:
                    out.write(json.dumps(entry) + '\n')
            try:
                with open(os.path.join(folder, 'script.json')) as source:
                    script = json.load(source)
            except (OSError, ValueError):
                script = {}
            headers = {'Content-Type': 'application/json'}
            reply = answer(self.command, urllib.parse.urlsplit(self.path), body.decode('utf-8', 'replace'),
                           self.headers, script)
            headers.update(reply.get('headers', {}))
            mode = reply.get('mode', 'normal')
            if mode == 'stall':
                time.sleep(3600)
                return
            payload = reply.get('body', '').encode()
            self.send_response(int(reply.get('status', 200)))
            for key, value in headers.items():
                self.send_header(key, value)
            if mode == 'cut':
                self.send_header('Content-Length', str(len(payload) * 2))
                self.send_header('Connection', 'close')
                self.end_headers()
                self.wfile.write(payload)
                self.wfile.flush()
                self.close_connection = True
                return
            self.send_header('Content-Length', str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        do_GET = serve
        do_POST = serve

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()


if __name__ == '__main__':
    serve('oauth_provider', provider)
