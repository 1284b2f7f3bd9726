# A push summary service stand-in on 127.0.0.1. Arguments: the port, the file that gets one line per request,
# "<method> <path> <body>" (no body, no space), written before the answer. The last path segment picks the answer:
#   a number     that status with a short text body
#   stall        reads the request and never answers
#   anything     200 with an empty JSON object
import http.server
import socketserver
import sys
import time

LOG = open(sys.argv[2], 'a', buffering=1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('summary_service: ' + (format % args) + '\n')

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length).decode('utf-8', 'replace') if length else ''
        LOG.write(('%s %s %s' % (self.command, self.path, body)).rstrip() + '\n')
        last = self.path.split('?', 1)[0].rstrip('/').rsplit('/', 1)[-1]
        if last.isdigit():
            self.answer(int(last), b'refused', 'text/plain')
        elif last == 'stall':
            time.sleep(3600)
        else:
            self.answer(200, b'{}', 'application/json')

    do_GET = handle_any
    do_POST = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
