#!/usr/bin/python3
"""A scripted STUN and SIP server on UDP for the channel tests.

Usage: qor_test_stun_responder.py CONFIG, where CONFIG is JSON:
  {"sockets": ["127.0.0.1:5000", "127.0.0.2:0", ...],
   "stun": {"0": [ANSWER, ...]},   # a Binding request to socket 0 gets these answers, in order
   "sip": {"0": SIP},              # a SIP request to socket 0 gets this answer
   "forward": {"0": "IP:PORT"}}    # other STUN methods to socket 0 go there, answers come back
ANSWER: {"from": socket index (default: the receiving one), "mapped": "IP:PORT" (default: the
         request's source), "changed": "IP:PORT" (a CHANGED-ADDRESS), "id": "wrong" (another id) or
         "zero" (the cookie and twelve zero bytes), "delay": seconds to wait first, "flood": that many
         answers with other ids first}
SIP:    {"from": socket index, "size": datagram bytes (padded with a header), "times": copies,
         "gap": seconds between copies}
A socket with no "stun" entry ignores STUN, one with no "sip" entry ignores SIP. A forwarded request
leaves from a socket of its own for each source, so the server behind sees one client per source and
its answers return to that source from the socket the request came to. Every datagram read
is printed as "stun ON FROM" or "sip METHOD ON FROM" (ON the socket index, FROM "IP:PORT"); "ready"
and the bound ports, one per socket, come first.
"""
import json
import os
import select
import socket
import struct
import sys
import time

COOKIE = 0x2112A442


def endpoint(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def address_value(kind, host, port, xored):
    ip = struct.unpack("!I", socket.inet_aton(host))[0]
    if xored:
        port ^= COOKIE >> 16
        ip ^= COOKIE
    return struct.pack("!HH", kind, 8) + struct.pack("!BBHI", 0, 1, port, ip)


def binding_success(request, source, answer):
    transaction = {"wrong": os.urandom(12), "zero": bytes(12)}.get(answer.get("id"), request[8:20])
    mapped = endpoint(answer["mapped"]) if "mapped" in answer else source
    attributes = address_value(0x0020, mapped[0], mapped[1], True)
    if "changed" in answer:
        attributes += address_value(0x0005, *endpoint(answer["changed"]), False)
    return struct.pack("!HHI", 0x0101, len(attributes), COOKIE) + transaction + attributes


def sip_response(request, size):
    lines = request.decode("utf-8", "replace").split("\r\n")
    kept = [line for line in lines if line.split(":", 1)[0].lower() in ("via", "from", "to", "call-id", "cseq")]
    kept = [line + ";tag=responder" if line.lower().startswith("to:") and "tag=" not in line else line
            for line in kept]
    head = "SIP/2.0 200 OK\r\n" + "".join(line + "\r\n" for line in kept)
    tail = "Content-Length: 0\r\n\r\n"
    padding = size - len(head) - len(tail) - len("X-Padding: \r\n")
    if padding > 0:
        head += "X-Padding: " + "a" * padding + "\r\n"
    return (head + tail).encode()


def main():
    config = json.loads(sys.argv[1])
    sockets = []
    for text in config["sockets"]:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(endpoint(text))
        sockets.append(s)
    stun_answers = {int(k): v for k, v in config.get("stun", {}).items()}
    sip_answers = {int(k): v for k, v in config.get("sip", {}).items()}
    forwards = {int(k): endpoint(v) for k, v in config.get("forward", {}).items()}
    # (socket index, source) -> upstream socket, and back.
    upstream = {}
    downstream = {}
    print("ready", *(s.getsockname()[1] for s in sockets), flush=True)
    while True:
        readable, _, _ = select.select(sockets + list(downstream), [], [])
        for s in readable:
            if s in downstream:
                on, source = downstream[s]
                sockets[on].sendto(s.recv(65536), source)
                continue
            on = sockets.index(s)
            data, source = s.recvfrom(65536)
            shown = "%s:%d" % source
            if len(data) >= 20 and data[0] < 2 and struct.unpack("!I", data[4:8])[0] == COOKIE:
                print("stun", on, shown, flush=True)
                if struct.unpack("!H", data[0:2])[0] & 0x3EEF != 0x0001:
                    if on in forwards:
                        if (on, source) not in upstream:
                            relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                            relay.bind((s.getsockname()[0], 0))
                            relay.connect(forwards[on])
                            upstream[(on, source)] = relay
                            downstream[relay] = (on, source)
                        upstream[(on, source)].send(data)
                    continue
                if struct.unpack("!H", data[0:2])[0] != 0x0001:
                    continue
                for answer in stun_answers.get(on, []):
                    if "delay" in answer:
                        time.sleep(answer["delay"])
                    for _ in range(answer.get("flood", 0)):
                        sockets[answer.get("from", on)].sendto(binding_success(data, source, {"id": "wrong"}), source)
                    sockets[answer.get("from", on)].sendto(binding_success(data, source, answer), source)
            else:
                method = data.split(b" ", 1)[0].decode("utf-8", "replace")
                print("sip", method, on, shown, flush=True)
                answer = sip_answers.get(on)
                if answer is None or method.startswith("SIP/"):
                    continue
                response = sip_response(data, answer.get("size", 0))
                for copy in range(answer.get("times", 1)):
                    if copy:
                        time.sleep(answer.get("gap", 0.3))
                    sockets[answer.get("from", on)].sendto(response, source)


main()
