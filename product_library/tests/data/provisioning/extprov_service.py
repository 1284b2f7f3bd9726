#!/usr/bin/python3
"""A stand-in for a provider's external-provisioning web services, for the first-run sign-in's tests.

Usage: extprov_service.py PORT RECORD

Serves on 127.0.0.1:PORT and appends one JSON line per request to RECORD (method, path, query, body).
  POST /ext     the account of the user: 200 with an "account" document when the query's "usercode" and
                "cloud_username" and the body's "user" are the expected ones, else 403 with a "message".
  GET  /global  the global provisioning document, with a Last-Modified header.
  any  /stall   never answers (the connection is held until the client gives up).
  any other     404.
"""
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EXPECTED = {"usercode": "john", "cloud_username": "bob", "user": "bob"}
RECORD_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        url = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": url.path, "query": url.query, "body": body}
        with RECORD_LOCK, open(self.server.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")
        return url

    def answer(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        url = self.record(body)
        if url.path == "/stall":
            time.sleep(3600)
            return
        if url.path == "/ext":
            query = dict(urllib.parse.parse_qsl(url.query))
            form = dict(urllib.parse.parse_qsl(body))
            got = {"usercode": query.get("usercode"), "cloud_username": query.get("cloud_username"),
                   "user": form.get("user")}
            if got != EXPECTED:
                self.answer(403, "<error><message>unexpected request %s</message></error>" % json.dumps(got))
                return
            self.answer(200, "<provisioning><account><sipUser>john-sip</sipUser>"
                             "<username>bob-from-service</username></account></provisioning>")
            return
        if url.path == "/global":
            self.answer(200, "<globalProvisioning><prefKeys><k>v</k></prefKeys></globalProvisioning>",
                        [("Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT")])
            return
        self.answer(404, "<error><message>no such service</message></error>")

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.record = sys.argv[2]
    print("serving on %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
