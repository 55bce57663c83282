"""How a server is seen to be up: free loopback ports and waiting for one to
answer, the status line a running HTTP server answers with, and the start
line lyricsd and scripts/serve-cluster print first ("listening on
HOST:PORT"), written and read here only, with the one start deadline that
every starter waits."""

import os
import re
import selectors
import socket
import subprocess
import time
from typing import IO

LOOPBACK = "127.0.0.1"

# How long a server may take to come up before it counts as failed: far more
# than it needs, since a loaded machine (a parallel build, a full test run)
# can stall a start for seconds, and one that ends early is seen at once.
SERVER_START_SECONDS = 60

# The first line of a server's stdout once it listens: this, then HOST:PORT.
LISTENING_PREFIX = "listening on "


def listening_line(host: str, port: int) -> str:
    """The start line for a server listening on host and port (no newline)."""
    return f"{LISTENING_PREFIX}{host}:{port}"


def parse_listening(line: str | bytes) -> tuple[str, int] | None:
    """(HOST, PORT) of a start line (its newline may be there), or None when
    line is not one. HOST is as printed: an IPv4 address, or an IPv6 one with
    or without brackets."""
    text = line.decode("ascii", "replace") if isinstance(line, bytes) else line
    text = text.rstrip("\r\n")
    if not text.startswith(LISTENING_PREFIX):
        return None
    host, colon, port = text[len(LISTENING_PREFIX):].rpartition(":")
    if not colon or not host or not port.isdigit() or not port.isascii() or int(port) > 65535:
        return None
    return host.removeprefix("[").removesuffix("]"), int(port)


def read_first_line(stream: IO[bytes], seconds: float = SERVER_START_SECONDS) -> bytes:
    """The first line of a process's stdout pipe, without its newline, or
    what came before it ended or the time ran out (b"" when nothing did).
    Reads byte by byte, so nothing after the line is taken from the pipe."""
    deadline = time.monotonic() + seconds
    line = b""
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                break
            byte = os.read(stream.fileno(), 1)
            if not byte:
                break
            line += byte
    return line.strip()


def free_port() -> int:
    """A loopback port nobody listens on right now (it may be taken before
    the caller binds it; callers that can, retry)."""
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        port: int = s.getsockname()[1]
        return port


def port_answers(port: int, timeout: float = 0.2) -> bool:
    """True when something accepts a connection on the loopback port."""
    try:
        with socket.create_connection((LOOPBACK, port), timeout=timeout):
            return True
    except OSError:
        return False


def wait_for_port(port: int, process: "subprocess.Popen[bytes]",
                  seconds: float = SERVER_START_SECONDS) -> None:
    """Waits until the loopback port answers; raises RuntimeError when
    process ends first or the time runs out."""
    program = process.args[0] if isinstance(process.args, (list, tuple)) else process.args
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{program!s} ended before it listened on {port}")
        if port_answers(port):
            return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


# "HTTP/1.x NNN reason" as the first line of a reply.
_STATUS_LINE = re.compile(rb"HTTP/1\.[0-9] ([0-9]{3})(?: [^\r\n]*)?\r?\n")
_STATUS_LINE_LIMIT = 1024  # far past any status line; more without one is not HTTP


def http_status(host: str, port: int, seconds: float) -> tuple[int, str]:
    """The status code and line with which the HTTP server at host (a name
    or an IPv4 address) and port answers one "GET / HTTP/1.0", asked over
    IPv4 within seconds for each step. Raises OSError saying why when the
    name has no IPv4 address, nothing accepts the connection, the time runs
    out, or the reply does not start with a status line."""
    try:
        address = socket.getaddrinfo(host, port, socket.AF_INET, socket.SOCK_STREAM)[0][4]
    except socket.gaierror as failure:
        raise OSError(f"{host} has no IPv4 address ({failure.strerror})") from None
    reply = b""
    with socket.create_connection((str(address[0]), port), timeout=seconds) as connection:
        connection.sendall(f"GET / HTTP/1.0\r\nHost: {host}:{port}\r\n\r\n".encode("ascii"))
        while b"\n" not in reply and len(reply) < _STATUS_LINE_LIMIT:
            received = connection.recv(_STATUS_LINE_LIMIT)
            if not received:
                break
            reply += received
    status = _STATUS_LINE.match(reply)
    if not status:
        raise OSError("it answered without an HTTP status line" if reply
                      else "it closed the connection without a reply")
    line = status.group(0).rstrip(b"\r\n").decode("latin-1")
    return int(status.group(1)), line
