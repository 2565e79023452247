"""Opens N kept-alive connections to 127.0.0.1:PORT, sends one GET on each and
reads its whole answer, then holds them all idle until stdin closes. Prints
"ready N" once every connection has had its answer, and exits non-zero when a
connection is refused or closed early.

    python3 idle_clients.py PORT N [PATH]
"""
import selectors
import socket
import sys


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    path = sys.argv[3] if len(sys.argv) > 3 else "/"
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    selector = selectors.DefaultSelector()
    pending = {}
    held = []
    batch = 200  # connections in flight at once, well inside the listen backlog
    opened = 0
    while opened < count or pending:
        while opened < count and len(pending) < batch:
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(request)
            sock.setblocking(False)
            selector.register(sock, selectors.EVENT_READ)
            pending[sock] = b""
            opened += 1
        for key, _ in selector.select(timeout=10):
            sock = key.fileobj
            data = sock.recv(65536)
            if not data:
                sys.exit(f"a connection closed before its answer ({len(held)} held)")
            pending[sock] += data
            head, sep, body = pending[sock].partition(b"\r\n\r\n")
            if not sep:
                continue
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(body) >= length:
                selector.unregister(sock)
                del pending[sock]
                held.append(sock)
    print(f"ready {len(held)}", flush=True)
    sys.stdin.read()
    # The connections must still be open: a closed one reads as end of file.
    for sock in held:
        selector.register(sock, selectors.EVENT_READ)
    closed = sum(1 for key, _ in selector.select(timeout=0) if not key.fileobj.recv(1))
    if closed:
        sys.exit(f"{closed} of {len(held)} connections were closed while idle")


if __name__ == "__main__":
    main()
