# An independent reader and writer of encrypted database files, for the differential tests.
# Usage: qor_sqlite_encryption_tool.py decrypt|encrypt KEY_TEXT_HEX INPUT OUTPUT
# decrypt exits with 3 when the header does not check out.
import hashlib
import os
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MARKER = b"ConfidentialSqlite"
UNIT = 512


def header_key(key_text, salt):
    return hashlib.pbkdf2_hmac("sha512", key_text, salt, 1000, 64)


def xts(key, tweak, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.XTS(tweak))
    operation = cipher.encryptor() if encrypt else cipher.decryptor()
    return operation.update(data) + operation.finalize()


def unit_tweak(index):
    return bytes(8) + struct.pack(">Q", index)


def decrypt(key_text, data):
    if len(data) < UNIT:
        sys.exit(3)
    salt = data[:64]
    body = xts(header_key(key_text, salt), bytes(16), data[64:UNIT], False)
    if zlib.crc32(body[:444]) != struct.unpack(">I", body[444:448])[0]:
        sys.exit(3)
    if body[:18] != MARKER or struct.unpack(">H", body[18:20])[0] != 1:
        sys.exit(3)
    data_key = body[192:256]
    if len(data) % UNIT != 0:
        sys.exit("not a whole number of units")
    plain = bytearray()
    for index in range(1, len(data) // UNIT):
        plain += xts(data_key, unit_tweak(index), data[index * UNIT:(index + 1) * UNIT], False)
    return bytes(plain)


def encrypt(key_text, plain):
    plain += bytes(-len(plain) % UNIT)
    salt = os.urandom(64)
    data_key = os.urandom(64)
    body = bytearray(448)
    body[0:18] = MARKER
    body[18:20] = struct.pack(">H", 1)
    body[192:256] = data_key
    body[444:448] = struct.pack(">I", zlib.crc32(bytes(body[:444])))
    out = bytearray(salt + xts(header_key(key_text, salt), bytes(16), bytes(body), True))
    for index in range(1, len(plain) // UNIT + 1):
        out += xts(data_key, unit_tweak(index), plain[(index - 1) * UNIT:index * UNIT], True)
    return bytes(out)


def main():
    command, key_hex, source, target = sys.argv[1:5]
    key_text = bytes.fromhex(key_hex)
    with open(source, "rb") as f:
        data = f.read()
    result = decrypt(key_text, data) if command == "decrypt" else encrypt(key_text, data)
    with open(target, "wb") as f:
        f.write(result)


main()
