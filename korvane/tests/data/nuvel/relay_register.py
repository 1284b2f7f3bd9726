# A stand-in for the push relay's registration service behind "/nuvel/register", for the engine's tests.
# Arguments: port, record file, protection key (Base64, "-" for none), answers (comma-separated: a status such as
# 200, 201 or 500, or "stall" for no answer; one per request in arrival order, the last repeating).
# Every request is recorded as one JSON line: path, content type, the form as sent (opened with the key when
# sealed, else "unsealed": false) and its fields decoded.
import base64, json, sys, threading, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

port, record_file, key_text, answers = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4].split(',')
key = None if key_text == '-' else base64.b64decode(key_text)
lock = threading.Lock()
count = [0]

def open_sealed(body):
    head, _, rest = body.partition(b'\n\n')
    fields = dict(line.split(': ', 1) for line in head.decode().split('\n'))
    salt_size, tag_size = int(fields['DataSaltSizeInBytes']), int(fields['AuthTagSizeInBytes'])
    if fields.get('Cipher') != 'AES_128_GCM' or tag_size != 16:
        raise ValueError('unexpected head')
    plain = AESGCM(key).decrypt(rest[:salt_size], rest[salt_size:], None)
    prefix = plain[-1] or 256
    return plain[prefix:-1]

class Handler(BaseHTTPRequestHandler):
    # HTTP/1.1: "Expect: 100-continue" is answered before the body is read.
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length)
        kind = self.headers.get('Content-Type', '')
        entry = {'path': self.path, 'content_type': kind, 'user_agent': self.headers.get('User-Agent', '')}
        try:
            form = open_sealed(body) if kind.startswith('application/x-tessaron-protected') else body
            entry['opened'] = True
        except Exception as failure:
            form = b''
            entry['opened'] = False
            entry['error'] = str(failure)
        text = form.decode('latin-1')
        entry['form'] = text
        entry['fields'] = [[urllib.parse.unquote(n), urllib.parse.unquote(v)]
                           for n, _, v in (part.partition('=') for part in text.split('&') if part)]
        with lock:
            answer = answers[min(count[0], len(answers) - 1)]
            count[0] += 1
            with open(record_file, 'a') as record:
                record.write(json.dumps(entry) + '\n')
        if answer == 'stall':
            threading.Event().wait(60)
            return
        reply = b'answer ' + answer.encode()
        self.send_response(int(answer))
        self.send_header('Content-Length', '0' if answer == '204' else str(len(reply)))
        self.end_headers()
        if answer != '204':
            self.wfile.write(reply)

server = ThreadingHTTPServer(('127.0.0.1', port), Handler)
print('listening', flush=True)
server.serve_forever()
