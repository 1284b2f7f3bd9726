#!/usr/bin/env python3
"""A download server that misbehaves on purpose, on 127.0.0.1 and the port given.

/cut      announces 100000 bytes, sends 40000 and closes the connection.
/stall    sends its head and part of the body, then nothing until the client goes.
/hostile  a 200 with headers no reader should trust: an endless Cache-Control, a Retry-After beyond 32 bits,
          dates that are no dates and an ETag full of quotes.
/busy     a 503 whose Retry-After is a date.
"""
import socket
import socketserver
import sys
import time


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            request += chunk
        path = request.split(b" ")[1].decode()
        if path == "/cut":
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"c" * 40000)
            self.request.shutdown(socket.SHUT_RDWR)
        elif path == "/stall":
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"s" * 1000)
            time.sleep(30)
        elif path == "/hostile":
            body = b"hostile body"
            head = (
                b"HTTP/1.1 200 OK\r\n"
                b"Cache-Control: " + b"max-age=1," * 3000 + b"max-age=99999999999\r\n"
                b"Retry-After: 99999999999\r\n"
                b"Last-Modified: Mon, 32 Foo 99999 25:61:61 XYZ\r\n"
                b"Expires: -1\r\n"
                b"ETag: \"\"\"\"\r\n"
                b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n")
            self.request.sendall(head + body)
        elif path == "/busy":
            self.request.sendall(b"HTTP/1.1 503 Busy\r\nRetry-After: Fri, 31 Dec 1999 23:59:59 GMT\r\n"
                                 b"Content-Length: 0\r\nConnection: close\r\n\r\n")
        else:
            self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


if __name__ == "__main__":
    with Server(("127.0.0.1", int(sys.argv[1])), Handler) as server:
        server.serve_forever()
