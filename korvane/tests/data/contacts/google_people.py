# A stand-in on 127.0.0.1 for the People API connections endpoint and for a scripted token endpoint, on the OAuth
# provider stand-in's server (data/oauth/oauth_provider.py). Arguments: the port and a folder. Each request reads
# script.json in the folder at that request:
#   {"pages": {"TOKEN": {"status": 200, "headers": {}, "body": "text", "mode": "normal"}},
#    "generate": {"pages": 50, "persons": 2000},
#    "lastModified": "Wed, 21 Oct 2026 07:28:00 GMT",
#    "token": {"status": 200, "body": "text"}}
# GET /v1/people/me/connections answers the page under its pageToken ("" for the first); with "generate", page N
# (token "gN") is made of that many persons and names the next until the count of pages. With "lastModified" the
# answers carry it, and a request whose If-Modified-Since equals it is answered 304. The mode is "normal", "stall"
# (never answers) or "cut" (announces more bytes than it sends, then closes). POST /token answers "token". Every
# request is appended to requests.jsonl in the folder as {"method", "path", "headers", "body"}.
import json
import os
import sys
import urllib.parse

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'oauth'))
import oauth_provider  # noqa: E402


def generated(index, count, persons):
    people = []
    for n in range(persons):
        ident = '%d-%d' % (index, n)
        people.append({'resourceName': 'people/' + ident, 'names': [{'givenName': 'P' + ident}],
                       'metadata': {'sources': [{'id': ident}]},
                       'phoneNumbers': [{'value': '+4930%07d' % (index * persons + n), 'type': 'work'}]})
    page = {'connections': people}
    if index + 1 < count:
        page['nextPageToken'] = 'g%d' % (index + 1)
    return {'status': 200, 'body': json.dumps(page)}


def people(command, url, form, headers, script):
    if url.path == '/token':
        return script.get('token', {'status': 404, 'body': '{}'})
    if url.path != '/v1/people/me/connections':
        return {'status': 404, 'body': '{}'}
    token = urllib.parse.parse_qs(url.query).get('pageToken', [''])[0]
    last = script.get('lastModified')
    spec = script.get('generate')
    if last and headers.get('If-Modified-Since') == last:
        answer = {'status': 304, 'body': ''}
    elif spec and (token == '' or token.startswith('g')):
        answer = generated(int(token[1:] or '0'), spec['pages'], spec['persons'])
    else:
        answer = dict(script.get('pages', {}).get(token, {'status': 404, 'body': '{}'}))
    if last:
        answer['headers'] = dict({'Last-Modified': last}, **answer.get('headers', {}))
    return answer


oauth_provider.serve('google_people', people)
