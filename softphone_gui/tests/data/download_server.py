#!/usr/bin/env python3
"""The web views' download stand-in on 127.0.0.1: GET /<name>?type=<content type> answers a small body as an
attachment of that name with that Content-Type (none when the type is empty). With a folder after the port, a name
of a file in that folder is answered with the file itself, as a page server does."""
import mimetypes
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        name = urllib.parse.unquote(url.path.lstrip("/"))
        if FOLDER and name and "/" not in name and ".." not in name:
            path = os.path.join(FOLDER, name)
            if os.path.isfile(path):
                with open(path, "rb") as served:
                    body = served.read()
                self.send_response(200)
                self.send_header("Content-Type", mimetypes.guess_type(name)[0] or "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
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


FOLDER = sys.argv[2] if len(sys.argv) > 2 else ""
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
