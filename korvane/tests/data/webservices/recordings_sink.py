# A recordings upload endpoint on 127.0.0.1 for the call-recordings uploader's tests.
# Arguments: port, folder, then the statuses to answer in turn (the last one repeats; none: 200 throughout).
# Each POST's body goes into "<folder>/<n>.body" and its headers, lower-cased, into "<folder>/<n>.json", n counting
# from 1 in the order of arrival, whatever the answer.
import http.server
import json
import os
import sys

port, folder = int(sys.argv[1]), sys.argv[2]
statuses = [int(s) for s in sys.argv[3:]] or [200]
received = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('recordings_sink: ' + (format % args) + '\n')

    def do_POST(self):
        global received
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        received += 1
        with open(os.path.join(folder, '%d.body' % received), 'wb') as out:
            out.write(body)
        # The headers' file comes last and whole: once it is there, the request is.
        with open(os.path.join(folder, '%d.tmp' % received), 'w') as out:
            json.dump({name.lower(): value for name, value in self.headers.items()}, out)
        os.replace(os.path.join(folder, '%d.tmp' % received), os.path.join(folder, '%d.json' % received))
        status = statuses[min(received, len(statuses)) - 1]
        self.send_response(status)
        self.send_header('Content-Length', '0')
        self.end_headers()


http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
