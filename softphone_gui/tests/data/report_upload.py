#!/usr/bin/env python3
"""The problem-report upload stand-in on 127.0.0.1: every POST is kept as "<folder>/upload-<n>.body" with its path and
Content-Type in "upload-<n>.head" (written last), and answered with the status given (200 by default).
Usage: report_upload.py PORT FOLDER [STATUS]"""
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[2]
STATUS = int(sys.argv[3]) if len(sys.argv) > 3 else 200
COUNT = [0]


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.1: the server answers "Expect: 100-continue" itself before the body is read.
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        COUNT[0] += 1
        name = os.path.join(FOLDER, "upload-%d" % COUNT[0])
        with open(name + ".body", "wb") as out:
            out.write(body)
        # Written last: a test that sees it finds the whole body.
        with open(name + ".head", "w") as head:
            head.write("%s %s\n" % (self.path, self.headers.get("Content-Type", "")))
        answer = b"kept\n"
        self.send_response(STATUS)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, format, *args):
        sys.stderr.write("request " + (format % args) + "\n")


ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
