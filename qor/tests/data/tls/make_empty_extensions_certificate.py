#!/usr/bin/python3
# Writes keys/rsa2048_empty_extensions.crt: a self-signed version 3 certificate for the key of rsa2048.key whose
# Extensions list is empty, [3] { SEQUENCE {} } (A3 02 30 00) after the public key, as linphone 5.1 makes its DTLS
# certificates (serial 1, SHA-256 with RSA, its common name, valid from 2001 to 2030; its key has 3072 bits). X.509
# asks for one or more extensions there; openssl and gnutls read it all the same. The signature is made by openssl
# over the TBSCertificate assembled here. Run once; the tests read the file as it is.
import base64, os, subprocess, tempfile

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keys")

def openssl(*arguments, data=None):
    return subprocess.run(["openssl", *arguments], check=True, capture_output=True, cwd=here, input=data).stdout

def der_length(n):
    if n < 128:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body

def element(tag, body):
    return bytes([tag]) + der_length(len(body)) + body

def sequence(*parts):
    return element(0x30, b"".join(parts))

def name(common_name):
    attribute = sequence(element(0x06, bytes([0x55, 0x04, 0x03])), element(0x0C, common_name.encode()))
    return sequence(element(0x31, attribute))

sha256_with_rsa = sequence(element(0x06, bytes.fromhex("2a864886f70d01010b")), b"\x05\x00")
public_key = openssl("pkey", "-in", "rsa2048.key", "-pubout", "-outform", "DER")
subject = name("linphone-dtls-default-identity")
tbs = sequence(
    element(0xA0, element(0x02, b"\x02")),
    element(0x02, b"\x01"),
    sha256_with_rsa,
    subject,
    sequence(element(0x17, b"010101000000Z"), element(0x17, b"300101000000Z")),
    subject,
    public_key,
    bytes.fromhex("a3023000"))
with tempfile.NamedTemporaryFile() as f:
    f.write(tbs)
    f.flush()
    signature = openssl("dgst", "-sha256", "-sign", "rsa2048.key", f.name)
certificate = sequence(tbs, sha256_with_rsa, element(0x03, b"\x00" + signature))
text = base64.encodebytes(certificate).decode().replace("\n", "")
lines = [text[i:i + 64] for i in range(0, len(text), 64)]
with open(os.path.join(here, "rsa2048_empty_extensions.crt"), "w") as f:
    f.write("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n")
openssl("x509", "-in", "rsa2048_empty_extensions.crt", "-noout")
