# A contact-sync service stand-in on 127.0.0.1. Arguments: the port, the state file it rewrites after every request
# (JSON: devices, blocks, avatars, requests), and a JSON script:
#   "tokens": the tokens it accepts in "x-vq-auth-token" (absent: any); others get 403
#   "fail": {"METHOD path": status} answered so once each, in place of the service's own answer
#   "stall": ["METHOD path", ...] read and never answered
#   "other_device": a block id whose checksum a second device rewrites before each checksum read that finds it
#   "devices": {"id": "name"} known from the start; "blocks": {"id": "checksum"} held from the start
# Block checksums are computed as the clients compute them: the first 16 upper-case hexadecimal digits of the SHA-1
# over the contacts' checksum texts in contactId order (byte-wise).
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
STATE_FILE = sys.argv[2]
SCRIPT = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}

state = {
    'devices': dict(SCRIPT.get('devices', {})),
    'blocks': dict(SCRIPT.get('blocks', {})),
    'avatars': [],
    'requests': [],
}
fails = dict(SCRIPT.get('fail', {}))
lock = threading.Lock()


def block_checksum(contacts):
    ordered = sorted(contacts, key=lambda c: str(c.get('contactId', '')).encode())
    digest = hashlib.sha1(''.join(str(c.get('checksum', '')) for c in ordered).encode()).hexdigest()
    return digest[:16].upper()


def save():
    with open(STATE_FILE + '.new', 'w') as out:
        json.dump(state, out)
    os.replace(STATE_FILE + '.new', STATE_FILE)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('contact_sync: ' + (format % args) + '\n')

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length) if length else b''
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        key = method + ' ' + path
        with lock:
            state['requests'].append({'line': key, 'token': self.headers.get('x-vq-auth-token'),
                                      'headers': [name.lower() for name in self.headers.keys()]})
            save()
        if key in SCRIPT.get('stall', []):
            time.sleep(3600)
            return
        with lock:
            if key in fails:
                status = fails.pop(key)
                save()
                return self.answer(status, {'error': 'scripted'})
        accepted = SCRIPT.get('tokens')
        if accepted is not None and self.headers.get('x-vq-auth-token') not in accepted:
            return self.answer(403, {'error': 'token'})
        parts = path.strip('/').split('/')
        with lock:
            status, reply = self.route(method, parts, body)
            save()
        self.answer(status, reply)

    def route(self, method, parts, body):
        if parts == ['avatars'] and method == 'POST':
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b'Content-Type: ' + self.headers.get('Content-Type', '').encode() + b'\r\n\r\n' + body)
            fields = {}
            for part in message.iter_parts():
                name = part.get_param('name', header='content-disposition')
                payload = part.get_payload(decode=True)
                fields[name] = {'filename': part.get_filename(), 'type': part.get_content_type(),
                                'text': payload.decode('latin-1'), 'hex': payload.hex()}
            state['avatars'].append(fields)
            return 200, {}
        if len(parts) < 2 or parts[0] != 'devices':
            return 404, {}
        device = parts[1]
        if len(parts) == 2 and method == 'GET':
            if device not in state['devices']:
                return 404, {}
            return 200, {'displayName': state['devices'][device]}
        if len(parts) == 2 and method == 'PUT':
            state['devices'][device] = json.loads(body).get('displayName')
            return 201, {}
        if len(parts) == 3 and parts[2] == 'contacts' and method == 'GET':
            other = SCRIPT.get('other_device')
            if other in state['blocks']:
                state['blocks'][other] = 'FFFFFFFFFFFFFFFF'
            blocks = [{'blockId': k, 'checksum': v} for k, v in sorted(state['blocks'].items())]
            return 200, {'blocks': blocks}
        if len(parts) == 3 and parts[2] == 'contacts' and method == 'POST':
            state['blocks'] = {'0:0': block_checksum(json.loads(body)['contacts'])}
            return 200, {}
        if len(parts) == 4 and parts[2] == 'contacts' and method == 'PUT':
            state['blocks'][parts[3]] = block_checksum(json.loads(body)['contacts'])
            return 200, {}
        if len(parts) == 3 and method == 'DELETE':
            state['blocks'].pop(parts[2], None)
            return 200, {}
        return 404, {}

    def do_GET(self):
        self.handle_any('GET')

    def do_PUT(self):
        self.handle_any('PUT')

    def do_POST(self):
        self.handle_any('POST')

    def do_DELETE(self):
        self.handle_any('DELETE')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


with lock:
    save()
Server(('127.0.0.1', PORT), Handler).serve_forever()
