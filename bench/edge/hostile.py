#!/usr/bin/env python3
"""Clients for the edge benchmark (bench/edge/run.sh), on raw sockets.

  hostile.py flood PORT SECONDS     hostile requests, a few per second, until
                                    SECONDS have passed; prints what each got
  hostile.py cookies PORT COUNT     COUNT requests to /user/index, each with a
                                    distinct junk 60 KB session cookie
"""
import os
import socket
import sys
import threading
import time


def exchange(port, raw, timeout=10.0):
    """Sends raw bytes, returns the status of the first answer (0: none)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(raw)
        except OSError:
            pass  # refused before all was sent: the answer may be there
        data = b""
        try:
            while b"\r\n" not in data:
                part = s.recv(65536)
                if not part:
                    break
                data += part
        except OSError:
            pass
    line = data.split(b"\r\n", 1)[0].split()
    return int(line[1]) if len(line) > 1 and line[1].isdigit() else 0


def hostile_requests():
    post = b"POST /user/Login HTTP/1.1\r\nHost: h\r\n"
    smuggled = b"\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n"
    fields = b"&".join(b"f%d=x" % i for i in range(20000))
    return [
        ("long bad path", b"GET /menu/Del/1/" + b"A" * 30000 + b" HTTP/1.1\r\nHost: h\r\n\r\n"),
        ("forged log line", b"GET /x%0d%0a2026-01-01%2000:00:00%20forged HTTP/1.1\r\nHost: h\r\n\r\n"),
        ("smuggling: gzip", post + b"Transfer-Encoding: gzip" + smuggled),
        ("smuggling: chunked, identity", post + b"Transfer-Encoding: chunked, identity" + smuggled),
        ("invalid UTF-8 path", b"GET /%FF%FE HTTP/1.1\r\nHost: h\r\n\r\n"),
        ("view/ by /./", b"GET /./view/main/main.html HTTP/1.1\r\nHost: h\r\n\r\n"),
        ("20,000 fields", post + b"Content-Type: application/x-www-form-urlencoded\r\n"
         b"Content-Length: %d\r\n\r\n" % len(fields) + fields),
        ("bare-LF chunks", post + b"Transfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n"),
        ("TRACE", b"TRACE / HTTP/1.1\r\nHost: h\r\n\r\n"),
        ("junk 60 KB cookie", b"GET /user/index HTTP/1.1\r\nHost: h\r\nCookie: __guid_session="
         + os.urandom(30000).hex().encode() + b"\r\n\r\n"),
    ]


def flood(port, seconds):
    cases = hostile_requests()
    seen = {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for label, raw in cases:
            status = exchange(port, raw)
            seen.setdefault(label, set()).add(status)
        time.sleep(0.5)
    for label, statuses in seen.items():
        print(f"  {label}: {sorted(statuses)}")


def cookies(port, count, threads=8):
    done = [0]
    lock = threading.Lock()

    def work(n):
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            for _ in range(n):
                raw = (b"GET /user/index HTTP/1.1\r\nHost: h\r\nCookie: __guid_session="
                       + os.urandom(30000).hex().encode() + b"\r\n\r\n")
                s.sendall(raw)
                data = b""
                while b"\r\n\r\n" not in data:
                    data += s.recv(65536)
                head, _, body = data.partition(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                while len(body) < length:
                    body += s.recv(65536)
                with lock:
                    done[0] += 1

    per = [count // threads + (1 if i < count % threads else 0) for i in range(threads)]
    workers = [threading.Thread(target=work, args=(n,)) for n in per]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print(done[0])


if __name__ == "__main__":
    mode, port, amount = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if mode == "flood":
        flood(port, amount)
    else:
        cookies(port, amount)
