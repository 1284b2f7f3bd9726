#!/usr/bin/env python3
"""The web views' download stand-in on 127.0.0.1: GET /<name>?type=<content type> answers a small body as an
attachment of that name with that Content-Type (none when the type is empty)."""
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        name = urllib.parse.unquote(url.path.lstrip("/"))
        content_type = urllib.parse.parse_qs(url.query, keep_blank_values=True).get("type", [""])[0]
        body = ("content of " + name + "\n").encode()
        self.send_response(200)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        sys.stderr.write("request " + (format % args) + "\n")


ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
