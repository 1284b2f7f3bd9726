# A CardDAV address book stand-in on 127.0.0.1 for the CardDAV contact source, friendly or hostile as scripted.
# Arguments: the port and a folder. Every request is answered from script.json in the folder, read at that request:
#   {"user": "alice", "password": "pw", "token": "t1", "propfindStatus": 207, "reportStatus": 207,
#    "cards": [{"href": "/book/a.vcf", "etag": "\"abc\"", "vcard": "BEGIN:VCARD\r\n..."}],
#    "root": "d:multistatus", "mode": "normal"}
# With a user, requests need Digest (MD5, qop auth) credentials; without, none. PROPFIND answers the token,
# REPORT addressbook-query lists every card's href and etag with its UID line only, and addressbook-multiget the full
# cards of the hrefs its body names (parsed as XML, so an ill-formed body gets 400). "root" names the multistatus
# element (its prefix bound to DAV:). "mode" spoils the REPORT answers: "notxml", "huge" (200 MB), "deep" (elements
# nested 10 000 deep), "repeat" (10 000 responses for the first card), "bigphoto" (a 50 MB photo in every downloaded
# card), "stall" (never answered). A card's "multigetEtag" and "multigetVcard" replace its etag and text in downloads,
# as after an edit between the listing and the download. A path /hop/N/...
# redirects to /hop/N-1/... and /hop/1/... to /book/ (N redirects in all); /away redirects to localhost on the same port. Each request is
# appended to requests.jsonl as {"method", "path", "host", "authorization", "depth", "contentType", "userAgent",
# "hrefs", "body", "status"}.
import base64
import hashlib
import http.server
import json
import os
import re
import socketserver
import sys
import threading
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

FOLDER = sys.argv[2]
LOCK = threading.Lock()
REALM = 'carddav'
NONCE = 'a1b2c3d4e5f6'


def uid_line(vcard):
    for line in vcard.replace('\r\n', '\n').split('\n'):
        if line.upper().startswith('UID:'):
            return 'BEGIN:VCARD\r\nVERSION:3.0\r\n%s\r\nEND:VCARD\r\n' % line
    return ''


def response(card, data):
    return ('<d:response><d:href>%s</d:href><d:propstat><d:prop><d:getetag>%s</d:getetag>'
            '<card:address-data>%s</card:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>'
            '</d:response>' % (escape(card['href']), escape(card['etag']), escape(data)))


def multistatus(script, inner):
    root = script.get('root', 'd:multistatus')
    prefix = root.split(':')[0] if ':' in root else 'd'
    spare = '' if prefix == 'd' else ' xmlns:d="DAV:"'
    return ('<?xml version="1.0" encoding="utf-8"?><%s xmlns:%s="DAV:"%s xmlns:card="urn:ietf:params:xml:ns:carddav">'
            '%s</%s>' % (root, prefix, spare, inner, root)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        sys.stderr.write('carddav_hostile: ' + (format % args) + '\n')

    def record(self, status, body, hrefs):
        entry = {'method': self.command, 'path': self.path, 'host': self.headers.get('Host', ''),
                 'authorization': self.headers.get('Authorization', ''), 'depth': self.headers.get('Depth', ''),
                 'contentType': self.headers.get('Content-Type', ''),
                 'userAgent': self.headers.get('User-Agent', ''), 'hrefs': hrefs,
                 'body': body.decode('utf-8', 'replace'), 'status': status}
        with LOCK:
            with open(os.path.join(FOLDER, 'requests.jsonl'), 'a') as out:
                out.write(json.dumps(entry) + '\n')

    def answer(self, status, body=b'', headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorized(self, script, method):
        user = script.get('user')
        if not user:
            return True
        header = self.headers.get('Authorization', '')
        if not header.startswith('Digest '):
            return False
        fields = dict(re.findall(r'(\w+)="?([^",]*)"?', header[7:]))
        if fields.get('username') != user or fields.get('nonce') != NONCE:
            return False
        md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
        ha1 = md5('%s:%s:%s' % (user, REALM, script.get('password', '')))
        ha2 = md5('%s:%s' % (method, fields.get('uri', '')))
        expected = md5('%s:%s:%s:%s:%s:%s' % (ha1, NONCE, fields.get('nc', ''), fields.get('cnonce', ''),
                                               fields.get('qop', ''), ha2))
        return fields.get('response') == expected

    def handle_dav(self):
        length = int(self.headers.get('Content-Length', '0') or 0)
        body = self.rfile.read(length) if length else b''
        with open(os.path.join(FOLDER, 'script.json')) as f:
            script = json.load(f)
        hop = re.match(r'^/hop/(\d+)(/.*)$', self.path)
        if hop:
            left = int(hop.group(1))
            target = '/hop/%d%s' % (left - 1, hop.group(2)) if left > 1 else '/book/'
            self.record(302, body, [])
            return self.answer(302, headers=[('Location', target)])
        if not self.authorized(script, self.command):
            self.record(401, body, [])
            challenge = 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (REALM, NONCE)
            return self.answer(401, headers=[('WWW-Authenticate', challenge)])
        if self.path == '/away':
            self.record(302, body, [])
            port = self.server.server_address[1]
            return self.answer(302, headers=[('Location', 'http://localhost:%d/book/' % port)])
        if self.command == 'PROPFIND':
            status = int(script.get('propfindStatus', 207))
            self.record(status, body, [])
            token = script.get('token', '')
            inner = ('<d:response><d:href>/book/</d:href><d:propstat><d:prop><d:displayname>Book</d:displayname>'
                     '<d:sync-token>%s</d:sync-token></d:prop></d:propstat></d:response>' % escape(token))
            return self.answer(status, multistatus(script, inner) if status == 207 else b'',
                               [('Content-Type', 'application/xml')])
        status = int(script.get('reportStatus', 207))
        mode = script.get('mode', 'normal')
        cards = script.get('cards', [])
        hrefs = []
        if b'addressbook-multiget' in body:
            try:
                root = ET.fromstring(body)
            except ET.ParseError:
                self.record(400, body, [])
                return self.answer(400)
            hrefs = [element.text or '' for element in root.iter('{DAV:}href')]
        self.record(status, body, hrefs)
        if mode == 'stall':
            time.sleep(3600)
            return
        if status != 207:
            return self.answer(status)
        if mode == 'notxml':
            return self.answer(207, b'this is not XML', [('Content-Type', 'application/xml')])
        if mode == 'huge':
            return self.answer(207, b'<d:multistatus xmlns:d="DAV:">' + b' ' * (200 << 20) + b'</d:multistatus>')
        if mode == 'deep':
            return self.answer(207, multistatus(script, '<d:response>' * 10000 + '</d:response>' * 10000))
        if b'addressbook-multiget' in body:
            wanted = [card for href in hrefs for card in cards if card['href'] == href]
            photo = ''
            if mode == 'bigphoto':
                photo = 'PHOTO;ENCODING=b:' + base64.b64encode(b'\xff\xd8\xff\xe0' + bytes(37 << 20)).decode() + '\r\n'
            inner = ''.join(response(dict(card, etag=card.get('multigetEtag', card['etag'])),
                                     card.get('multigetVcard', card['vcard']).replace('END:VCARD', photo + 'END:VCARD'))
                            for card in wanted)
        elif mode == 'repeat' and cards:
            inner = response(cards[0], uid_line(cards[0]['vcard'])) * 10000
        else:
            inner = ''.join(response(card, uid_line(card['vcard'])) for card in cards)
        return self.answer(207, multistatus(script, inner), [('Content-Type', 'application/xml')])

    do_PROPFIND = handle_dav
    do_REPORT = handle_dav
    do_GET = handle_dav


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
