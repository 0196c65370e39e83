"""The bench's one HTTP client: GET over a kept-alive connection to 127.0.0.1:PORT."""
import os
import socket
import time

# The services the bench starts inherit CORVANE_PORT, so they listen where this client asks.
HOST, PORT = "127.0.0.1", int(os.environ.get("CORVANE_PORT", "5000"))


class Connection:
    """One client connection; get() sends a GET and reads its answer by Content-Length."""

    def __init__(self, timeout=120.0):
        self.sock = socket.create_connection((HOST, PORT), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, path):
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n\r\n".encode())

    def receive(self):
        """(status, body) of the next answer; status 0 when the connection ended first."""
        data = bytearray()
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(65536)
            if not chunk:
                return 0, b""
            data += chunk
        end = data.index(b"\r\n\r\n")
        lines = bytes(data[:end]).split(b"\r\n")
        status = int(lines[0].split(b" ", 2)[1]) if lines[0].startswith(b"HTTP/") else 0
        length = next((int(line.split(b":", 1)[1]) for line in lines[1:]
                       if line.lower().startswith(b"content-length:")), 0)
        # The body lands in place, read straight into its buffer: with many clients at once, the
        # client's own copying would otherwise show in their latency.
        body = bytearray(length)
        have = min(length, len(data) - end - 4)
        body[:have] = data[end + 4:end + 4 + have]
        view = memoryview(body)
        while have < length:
            got = self.sock.recv_into(view[have:])
            if not got:
                return status, bytes(view[:have])
            have += got
        return status, body

    def get(self, path):
        self.send(path)
        return self.receive()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def port_in_use():
    try:
        with socket.create_connection((HOST, PORT), timeout=0.5):
            return True
    except OSError:
        return False


def wait_port_free(seconds=60):
    deadline = time.monotonic() + seconds
    while port_in_use():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True
