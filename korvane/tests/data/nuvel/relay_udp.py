# A stand-in for the push relay's UDP endpoint on 127.0.0.1, for the engine's tests.
# Arguments: port, script (JSON), record file, public key (PEM), provider code, and optionally the credentials
# "user:password" that an "Authorization" header is checked against (HTTP Digest, MD5, the word as the method).
# The script maps each request word to a list of steps, one per datagram of that word in arrival order (the last
# step repeats): {"silence": true}, or {"answers": [{"text": ..., "delay": seconds}, ...]} where "{id}" in a text
# becomes the request's id. Every datagram is recorded as one JSON line: its word, its headers and the verdict on
# each "Signature..." header, checked against the public key over "provider code:device token", and with
# credentials the verdict on its "Authorization" ("ok" or "bad"; absent without the header).
import hashlib, json, re, socket, sys, threading
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.exceptions import InvalidSignature
import base64

port, script_file, record_file, key_file, code = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
credentials = sys.argv[6].split(':', 1) if len(sys.argv) > 6 else None
script = json.load(open(script_file))
key = serialization.load_pem_public_key(open(key_file, 'rb').read())
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(('127.0.0.1', port))
seen = {}
lock = threading.Lock()

def verdicts(headers):
    tokens = {}
    for name, value in headers:
        if name.startswith('Device-Token'):
            tokens[name[len('Device-Token'):]] = value
    out = {}
    for name, value in headers:
        if not name.startswith('Signature'):
            continue
        token = tokens.get(name[len('Signature'):], '')
        try:
            key.verify(base64.b64decode(value), (code + ':' + token).encode(), padding.PKCS1v15(), hashes.SHA1())
            out[name] = 'ok'
        except (InvalidSignature, ValueError):
            out[name] = 'bad'
    return out

def md5(text):
    return hashlib.md5(text.encode()).hexdigest()

def authorization_verdict(word, headers):
    value = next((v for n, v in headers if n == 'Authorization'), None)
    if value is None or credentials is None:
        return None
    params = {k: (q if q else t) for k, q, t in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', value)}
    user, password = credentials
    if not value.startswith('Digest ') or params.get('username') != user:
        return 'bad'
    ha1 = md5(user + ':' + params.get('realm', '') + ':' + password)
    ha2 = md5(word + ':' + params.get('uri', ''))
    if params.get('qop'):
        expected = md5(':'.join([ha1, params.get('nonce', ''), params.get('nc', ''), params.get('cnonce', ''),
                                 params['qop'], ha2]))
    else:
        expected = md5(ha1 + ':' + params.get('nonce', '') + ':' + ha2)
    return 'ok' if params.get('response') == expected else 'bad'

def answer(text, delay, to):
    def go():
        sock.sendto(text.encode('latin-1'), to)
    threading.Timer(delay, go).start()

print('listening', flush=True)
while True:
    data, sender = sock.recvfrom(4096)
    text = data.decode('latin-1')
    lines = text.split('\r\n')
    word = lines[0]
    headers = []
    for line in lines[1:]:
        if not line:
            break
        name, _, value = line.partition(': ')
        headers.append([name, value])
    request_id = next((v for n, v in headers if n == 'RequestId'), '')
    with lock:
        index = seen.get(word, 0)
        seen[word] = index + 1
        with open(record_file, 'a') as record:
            entry = {'word': word, 'headers': headers, 'signatures': verdicts(headers),
                     'ends_blank': text.endswith('\r\n\r\n')}
            verdict = authorization_verdict(word, headers)
            if verdict is not None:
                entry['authorization'] = verdict
            record.write(json.dumps(entry) + '\n')
    steps = script.get(word, [{'silence': True}])
    step = steps[min(index, len(steps) - 1)]
    for a in step.get('answers', []):
        answer(a['text'].replace('{id}', request_id), a.get('delay', 0), sender)
