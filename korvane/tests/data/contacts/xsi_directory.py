# An XSI enterprise directory stand-in on 127.0.0.1 for the BroadSoft contact source. Arguments: the port and a
# folder. Every request is answered from directory.json in the folder, read at that request:
#   {"entries": 120, "pageSize": 50, "user": "alice", "password": "pw", "lastModified": 1700000000,
#    "status": {"51": 401}, "stall": [101], "paging": "normal",
#    "redirects": {"times": 2, "status": 307, "location": "http://localhost:1/x"}}
# Pages are served by the query's "start" (1 when absent). With a user, a request without its Basic credentials gets
# 401 and a challenge. With lastModified, that time goes out as Last-Modified and an If-Modified-Since that equals it
# gets 304. "status" answers the given start with that status, "stall" reads the request and never answers, "paging"
# "none" leaves the paging elements out and "zero" counts no records. The first "times" requests after directory.json
# last changed are redirected. Each request is appended to requests.jsonl as {"path", "host", "authorization",
# "ifModifiedSince", "status"}.
import base64
import email.utils
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

FOLDER = sys.argv[2]
LOCK = threading.Lock()
REDIRECTED = {'version': None, 'count': 0}


def page(script, start):
    total = int(script.get('entries', 0))
    size = int(script.get('pageSize', 50))
    first = max(start, 1)
    last = min(total, first + size - 1)
    details = ''.join('<directoryDetails><userId>u%d@example.com</userId><firstName>First%d</firstName>'
                      '<lastName>Last</lastName><number>+4930%d</number></directoryDetails>' % (i, i, i)
                      for i in range(first, last + 1))
    count = max(0, last - first + 1)
    paging = script.get('paging', 'normal')
    head = ''
    if paging != 'none':
        head = ('<startIndex>%d</startIndex><numberOfRecords>%d</numberOfRecords>'
                '<totalAvailableRecords>%d</totalAvailableRecords>' % (first, 0 if paging == 'zero' else count, total))
    return ('<?xml version="1.0" encoding="UTF-8"?><Enterprise xmlns="http://schema.broadsoft.com/xsi">%s'
            '<enterpriseDirectory>%s</enterpriseDirectory></Enterprise>' % (head, details)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('xsi_directory: ' + (format % args) + '\n')

    def record(self, status):
        entry = {'path': self.path, 'host': self.headers.get('Host', ''),
                 'authorization': self.headers.get('Authorization', ''),
                 'ifModifiedSince': self.headers.get('If-Modified-Since', ''), 'status': status}
        with LOCK:
            with open(os.path.join(FOLDER, 'requests.jsonl'), 'a') as out:
                out.write(json.dumps(entry) + '\n')

    def answer(self, status, body=b'', headers=()):
        self.record(status)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        name = os.path.join(FOLDER, 'directory.json')
        with open(name) as source:
            script = json.load(source)
        version = os.stat(name).st_mtime_ns
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        try:
            start = int(query.get('start', ['1'])[0])
        except ValueError:
            start = 1
        user = script.get('user')
        if user:
            expected = 'Basic ' + base64.b64encode(('%s:%s' % (user, script.get('password', ''))).encode()).decode()
            if self.headers.get('Authorization', '') != expected:
                self.answer(401, b'', [('WWW-Authenticate', 'Basic realm="xsi"')])
                return
        redirects = script.get('redirects')
        if redirects:
            with LOCK:
                if REDIRECTED['version'] != version:
                    REDIRECTED['version'] = version
                    REDIRECTED['count'] = 0
                due = REDIRECTED['count'] < int(redirects.get('times', 0))
                if due:
                    REDIRECTED['count'] += 1
            if due:
                self.answer(int(redirects.get('status', 307)), b'', [('Location', redirects['location'])])
                return
        if start in script.get('stall', []):
            self.record(0)
            time.sleep(3600)
            return
        status = script.get('status', {}).get(str(start))
        if status:
            self.answer(int(status), b'<ErrorInfo/>', [('Content-Type', 'application/xml')])
            return
        headers = [('Content-Type', 'application/xml; charset=UTF-8')]
        modified = script.get('lastModified')
        if modified is not None:
            stamp = email.utils.formatdate(int(modified), usegmt=True)
            if self.headers.get('If-Modified-Since', '') == stamp:
                self.answer(304, b'', [('Last-Modified', stamp)])
                return
            headers.append(('Last-Modified', stamp))
        self.answer(200, page(script, start), headers)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
