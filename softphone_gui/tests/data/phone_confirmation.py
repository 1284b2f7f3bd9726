#!/usr/bin/env python3
"""The phone-number confirmation stand-in on 127.0.0.1. Every request is written to standard error as one line,
"request METHOD PATH BODY", and each connection closed before an answer as "closed". The answers follow the script
given after the port, one entry per request and the last one repeated: "CODE" answers that status with the body
"<confirmation><code>CODE</code></confirmation>", "stall" waits without answering until the client goes away."""
import select
import socket
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = sys.argv[2:] or ["200"]
answered = [0]


def say(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        say("request %s %s %s" % (self.command, self.path, body))
        entry = SCRIPT[min(answered[0], len(SCRIPT) - 1)]
        answered[0] += 1
        if entry == "stall":
            # The client closing its end makes the socket readable with nothing to read.
            while True:
                readable, _, _ = select.select([self.connection], [], [], 0.1)
                if readable and not self.connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT):
                    say("closed")
                    return
        code = int(entry)
        payload = b"" if code in (204, 304) else ("<confirmation><code>%d</code></confirmation>" % code).encode()
        self.send_response(code)
        if code == 302:
            self.send_header("Location", "/elsewhere")
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = answer
    do_POST = answer

    def log_message(self, format, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
