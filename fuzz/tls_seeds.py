#!/usr/bin/python3
# Writes seeds for the TLS formats fuzzer into the folder given: the selector byte, then a message body.
import os, sys

ext = "0018 0000 0006 0004 00 0001 61 000a 0004 0002 0017 000b 0002 01 00"
random = "11" * 32
seeds = {
    "client_hello": "00 0303" + random + "00 0004 c02f 009c 01 00" + ext,
    "client_hello_srtp": "00 0303" + random + "00 0002 c02f 01 00 000f 000e 0007 0004 0001 0002 00 0010 0003 0201 68",
    "dtls_client_hello": "01 fefd" + random + "00 04 01020304 0002 c02f 01 00",
    "server_hello": "02 0303" + random + "20" + "22" * 32 + "c030 00 0008 000b 0004 03 00 01 02",
    "dtls_server_hello": "03 fefd" + random + "00 c02b 00",
    "hello_verify_request": "04 feff 08 0102030405060708",
    "certificate_request_11": "05 02 01 40 0004 0002 3000",
    "certificate_request_12": "06 02 01 40 0004 0401 0403 0004 0002 3000",
    "dh_params": "07 0002 ffd7 0001 02 0002 1234",
    "ecdh_params": "08 03 0017 03 040102",
    "ec_parameters_named": "09 03 0017",
    "signature": "0a 0401 0003 010203",
    "signature_whole": "0b 0401 0003 010203",
    "extensions": "0c" + ext,
    "opaque": "0d 0003 010203",
}
os.makedirs(sys.argv[1], exist_ok=True)
for name, text in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(bytes.fromhex(text.replace(" ", "")))
