#!/usr/bin/python3
# Writes openssl_vectors.txt: TLS PRF outputs, master secrets and record MACs as `openssl kdf` and
# `openssl mac` give them. One vector a line, fields in hexadecimal, "-" for an empty one:
#   prf <digest> <secret> <label> <seed> <output>
#   mac <digest> <key-block secret> <label> <seed> <input length> <mac>
# A MAC's key is the first digest-length bytes of the SHA-256 PRF over the key-block inputs; its input is
# the bytes (31 i + 7) mod 256 for i below the length. The openssl command refuses an empty secret, so the
# PRF of an empty secret comes from Python's HMAC.
import hashlib, hmac, subprocess, sys

def kdf(digest, secret, label, seed, length):
    if not secret:
        return python_prf(digest, secret, label + seed, length)
    out = subprocess.run(["openssl", "kdf", "-keylen", str(length), "-kdfopt", "digest:" + digest,
                          "-kdfopt", "hexsecret:" + secret.hex(), "-kdfopt", "hexseed:" + label.hex(),
                          "-kdfopt", "hexseed:" + seed.hex(), "TLS1-PRF"],
                         check=True, capture_output=True, text=True).stdout
    return bytes.fromhex(out.strip().replace(":", ""))

def p_hash(name, secret, text, length):
    out, a = b"", text
    while len(out) < length:
        a = hmac.new(secret, a, name).digest()
        out += hmac.new(secret, a + text, name).digest()
    return out[:length]

def python_prf(digest, secret, text, length):
    if digest == "MD5-SHA1":
        half = (len(secret) + 1) // 2
        md5 = p_hash("md5", secret[:half], text, length)
        sha1 = p_hash("sha1", secret[len(secret) // 2:], text, length)
        return bytes(x ^ y for x, y in zip(md5, sha1))
    return p_hash(digest.lower(), secret, text, length)

def mac(digest, key, data):
    out = subprocess.run(["openssl", "mac", "-digest", digest, "-macopt", "hexkey:" + key.hex(), "HMAC"],
                         input=data, check=True, capture_output=True).stdout
    return bytes.fromhex(out.decode().strip())

def pattern(length, start):
    return bytes((31 * i + start) & 0xFF for i in range(length))

def hx(b):
    return b.hex() if b else "-"

lines = []
for digest in ("MD5-SHA1", "SHA256", "SHA384"):
    for n in (0, 1, 4, 5, 48, 97):
        secret, label, seed = pattern(n, n + 1), b"test label", pattern(32, 200)
        out = kdf(digest, secret, label, seed, 200)
        assert out == python_prf(digest, secret, label + seed, 200)
        lines.append(f"prf {digest} {hx(secret)} {hx(label)} {hx(seed)} {hx(out)}")
    pre_master, seed = pattern(48, 3), pattern(64, 90)
    lines.append(f"prf {digest} {hx(pre_master)} {hx(b'master secret')} {hx(seed)} "
                 f"{hx(kdf(digest, pre_master, b'master secret', seed, 48))}")
sizes = {"MD5": 16, "SHA1": 20, "SHA256": 32, "SHA384": 48}
for digest, size in sizes.items():
    secret, label, seed = pattern(48, size), b"key expansion", pattern(64, 17)
    key = kdf("SHA256", secret, label, seed, size)
    for length in (0, 1, 13, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 16383, 16384):
        lines.append(f"mac {digest} {hx(secret)} {hx(label)} {hx(seed)} {length} {hx(mac(digest, key, pattern(length, 7)))}")
sys.stdout.write("\n".join(lines) + "\n")
