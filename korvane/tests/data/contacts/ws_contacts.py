# A contact web service stand-in on 127.0.0.1 for the web-service contact source. Arguments: the port and a folder.
# Each request to /NAME is answered from NAME.json in the folder, read at that request:
#   {"status": 200, "headers": {"Name": "value"}, "body": "text", "mode": "normal"}
# where the mode is "normal", "stall" (reads the request and never answers) or "endless" (200 and a body that never
# ends, without a length). A missing file answers 404. Every request is appended to requests.jsonl in the folder as
# {"method", "path", "headers", "body"}, the headers with their names as sent.
import http.server
import json
import os
import socketserver
import sys
import threading
import time

FOLDER = sys.argv[2]
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('ws_contacts: ' + (format % args) + '\n')

    def record(self, body):
        entry = {'method': self.command, 'path': self.path, 'headers': dict(self.headers.items()),
                 'body': body.decode('utf-8', 'replace')}
        with LOCK:
            with open(os.path.join(FOLDER, 'requests.jsonl'), 'a') as out:
                out.write(json.dumps(entry) + '\n')

    def serve(self):
        length = int(self.headers.get('Content-Length', '0') or '0')
        body = self.rfile.read(length) if length > 0 else b''
        self.record(body)
        name = os.path.join(FOLDER, self.path.strip('/').split('?', 1)[0] + '.json')
        try:
            with open(name) as source:
                script = json.load(source)
        except OSError:
            script = {'status': 404, 'body': 'unknown'}
        mode = script.get('mode', 'normal')
        if mode == 'stall':
            time.sleep(3600)
            return
        self.send_response(int(script.get('status', 200)))
        for key, value in script.get('headers', {}).items():
            self.send_header(key, value)
        if mode == 'endless':
            self.send_header('Connection', 'close')
            self.end_headers()
            chunk = b'{"contacts":[' + b'{"displayName":"endless"},' * 4096
            try:
                self.wfile.write(chunk)
                filler = b'{"displayName":"endless"},' * 4096
                while True:
                    self.wfile.write(filler)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        payload = script.get('body', '').encode()
        self.send_header('Content-Length', str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = serve
    do_POST = serve
    do_PUT = serve


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
