#!/usr/bin/python3
# Writes the keys and certificates of the key-exchange tests into keys/: a 2048-bit RSA certificate with its
# PKCS #8 key, an EC certificate and SEC 1 key on each curve the exchanges are checked on, and RSA keys of
# 368 and 376 bits (46 and 47 bytes, below what openssl makes) with certificates for them that the 2048-bit
# key signs, and a P-256 SEC 1 key whose scalar is one more than the certificate's, beside the certificate's
# public point. Run once; the tests read the files as they are.
import base64, os, subprocess, sys

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keys")
os.makedirs(here, exist_ok=True)

def openssl(*arguments):
    return subprocess.run(["openssl", *arguments], check=True, capture_output=True, cwd=here).stdout

def self_signed(name, key_arguments):
    openssl("req", "-x509", "-new", "-nodes", "-newkey", *key_arguments, "-keyout", name + ".key",
            "-out", name + ".crt", "-subj", "/CN=" + name, "-days", "36500")

self_signed("rsa2048", ["rsa:2048"])
for curve in ["P-256", "P-384", "P-521", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"]:
    name = "ec_" + curve
    self_signed(name, ["ec", "-pkeyopt", "ec_paramgen_curve:" + curve])
    openssl("ec", "-in", name + ".key", "-out", name + "_sec1.key")

def der_length(n):
    if n < 128:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body

def der_integer(v):
    body = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return b"\x02" + der_length(len(body)) + body

def prime(bits):
    return int(openssl("prime", "-generate", "-bits", str(bits)).decode().strip())

def small_rsa(bits):
    e = 65537
    while True:
        p, q = prime(bits // 2), prime(bits // 2)
        n = p * q
        if p != q and n.bit_length() == bits and (p - 1) % e and (q - 1) % e:
            break
    d = pow(e, -1, (p - 1) * (q - 1))
    values = [0, n, e, d, p, q, d % (p - 1), d % (q - 1), pow(q, -1, p)]
    body = b"".join(der_integer(v) for v in values)
    der = b"\x30" + der_length(len(body)) + body
    name = "rsa%d" % bits
    with open(os.path.join(here, name + ".der"), "wb") as f:
        f.write(der)
    openssl("rsa", "-inform", "DER", "-in", name + ".der", "-out", name + ".key", "-traditional")
    openssl("rsa", "-in", name + ".key", "-pubout", "-out", name + "_public.pem")
    openssl("req", "-new", "-key", "rsa2048.key", "-subj", "/CN=" + name, "-out", name + ".csr")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", "rsa2048.crt", "-CAkey", "rsa2048.key",
            "-force_pubkey", name + "_public.pem", "-set_serial", str(bits), "-days", "36500", "-out", name + ".crt")
    for leftover in [".der", ".csr", "_public.pem"]:
        os.remove(os.path.join(here, name + leftover))

small_rsa(368)
small_rsa(376)

def other_scalar(name):
    der = bytearray(openssl("ec", "-in", name + "_sec1.key", "-outform", "DER"))
    # SEQUENCE, version 1, then the 32-byte scalar from offset 7.
    assert der[5:7] == b"\x04\x20"
    scalar = (int.from_bytes(der[7:39], "big") + 1).to_bytes(32, "big")
    der[7:39] = scalar
    text = base64.encodebytes(bytes(der)).decode().replace("\n", "")
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    with open(os.path.join(here, name + "_other_scalar_sec1.key"), "w") as f:
        f.write("-----BEGIN EC PRIVATE KEY-----\n" + "\n".join(lines) + "\n-----END EC PRIVATE KEY-----\n")

other_scalar("ec_P-256")
