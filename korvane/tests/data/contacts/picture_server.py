# A picture host stand-in on 127.0.0.1 for the contact picture downloads. Argument: the port.
#   /png/NAME     200, a PNG signature followed by NAME
#   /jpeg/NAME    200, a JPEG start (FF D8 FF E0) followed by NAME
#   /status/CODE  that status with a short text body
#   /slow/MS      a PNG after MS milliseconds
#   /size/BYTES   200 with a body of that many bytes (a PNG signature, then filler), sent in chunks
#   /stall        reads the request and never answers
import http.server
import socketserver
import sys
import time

PNG = b'\x89PNG\r\n\x1a\n'
JPEG = b'\xff\xd8\xff\xe0'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('picture_server: ' + (format % args) + '\n')

    def answer(self, status, body, content_type='application/octet-stream'):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.strip('/').split('/', 1)
        kind, arg = parts[0], parts[1] if len(parts) > 1 else ''
        if kind == 'png':
            self.answer(200, PNG + arg.encode(), 'image/png')
        elif kind == 'jpeg':
            self.answer(200, JPEG + arg.encode(), 'image/jpeg')
        elif kind == 'status':
            self.answer(int(arg), b'no picture here', 'text/plain')
        elif kind == 'slow':
            time.sleep(int(arg) / 1000.0)
            self.answer(200, PNG + b'slow', 'image/png')
        elif kind == 'size':
            total = int(arg)
            self.send_response(200)
            self.send_header('Content-Type', 'image/png')
            self.send_header('Content-Length', str(total))
            self.end_headers()
            sent = PNG[:min(total, len(PNG))]
            try:
                self.wfile.write(sent)
                remaining = total - len(sent)
                chunk = b'\0' * 65536
                while remaining > 0:
                    piece = chunk[:min(remaining, len(chunk))]
                    self.wfile.write(piece)
                    remaining -= len(piece)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif kind == 'stall':
            time.sleep(3600)
        else:
            self.answer(404, b'unknown', 'text/plain')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
