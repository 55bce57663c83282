#!/usr/bin/env python3
"""The vgtools package's own contracts as tables: the servers' start line
as written and read, the status line a running server answers with (a
loopback listener in the test plays each reply), vghost's escaped fields and
their writer, the lenient Windows-1252 reading that gives back bytes it
cannot decode, and a child whose parent dies while it starts."""

import os
import signal
import socket
import subprocess
import threading
import unittest

from vgtools.listening import (LOOPBACK, free_port, http_status, listening_line, parse_listening,
                               read_first_line)
from vgtools.processes import _signal_at_parent_death
from vgtools.signals import interrupt_on_signals, signals_deferred
from vgtools.vghost import escape_field, unescape_field, windows1252_text

# (line, what it says, or None when it is no start line)
START_LINES = [
    (b"listening on 127.0.0.1:4242\n", ("127.0.0.1", 4242)),
    ("listening on 127.0.0.1:0", ("127.0.0.1", 0)),
    ("listening on ::1:8080\r\n", ("::1", 8080)),
    ("listening on [::1]:65535", ("::1", 65535)),
    ("listening on 127.0.0.1:65536", None),
    ("listening on 127.0.0.1", None),
    ("listening on :80", None),
    ("listening on 127.0.0.1:", None),
    ("listening on 127.0.0.1:8O", None),
    ("listening on 127.0.0.1:٤٢", None),
    ("Listening on 127.0.0.1:80", None),
    ("lyricsd: cannot bind 127.0.0.1:80", None),
    ("", None),
]

# (field as vghost writes it, the bytes it stands for)
FIELDS = [
    (b"plain", b"plain"),
    (b"a\\tb\\r\\n", b"a\tb\r\n"),
    (b"back\\\\slash", b"back\\slash"),
    (b"caf\\xE9 \\x81", b"caf\xe9 \x81"),
    (b"cut \\x4", b"cut ?x4"),  # a cut or unknown escape stays visible
    (b"odd \\q", b"odd ?q"),
    (b"sign \\x+4 space \\x 4", b"sign ?x+4 space ?x 4"),
    (b"end \\", b"end ?"),
]


class StartLine(unittest.TestCase):
    def test_read_as_written(self):
        for line, said in START_LINES:
            with self.subTest(line=line):
                self.assertEqual(said, parse_listening(line))
        self.assertEqual(("127.0.0.1", 5), parse_listening(listening_line("127.0.0.1", 5)))

    def test_first_line_leaves_the_rest_in_the_pipe(self):
        read, write = os.pipe()
        with os.fdopen(read, "rb", buffering=0) as stream:
            os.write(write, b"listening on 127.0.0.1:9\nrest\n")
            os.close(write)
            self.assertEqual(b"listening on 127.0.0.1:9", read_first_line(stream, 5))
            self.assertEqual(b"rest\n", stream.read())

    def test_first_line_of_a_silent_process_is_empty_at_the_deadline(self):
        with subprocess.Popen(["sleep", "30"], stdout=subprocess.PIPE) as process:
            try:
                self.assertEqual(b"", read_first_line(process.stdout, 0.2))
            finally:
                process.kill()


# (what the server does, its reply or None to say nothing and hold the
# connection, the status it gives or a text of the OSError raised)
REPLIES = [
    ("answers 200", b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", (200, "HTTP/1.0 200 OK")),
    ("answers 404, in pieces", [b"HTTP/1.1 40", b"4 Not Found\n"], (404, "HTTP/1.1 404 Not Found")),
    ("is a gateway without servers", b"HTTP/1.1 502 Bad Gateway\r\n\r\n",
     (502, "HTTP/1.1 502 Bad Gateway")),
    ("answers HTTP/0.9 style", b"<html>a page</html>\n", "without an HTTP status line"),
    ("closes at once", b"", "closed the connection without a reply"),
    ("says nothing", None, "timed out"),
]


class StatusLine(unittest.TestCase):
    def serve(self, reply):
        """A loopback listener that reads the request and sends reply (a
        list: in parts), or holds the connection without a word; its port."""
        listener = socket.create_server((LOOPBACK, 0))
        self.addCleanup(listener.close)
        held = []

        def answer():
            connection, _ = listener.accept()
            held.append(connection)
            connection.recv(4096)
            for part in ([] if reply is None else reply if isinstance(reply, list) else [reply]):
                connection.sendall(part)
            if reply is not None:
                connection.close()

        thread = threading.Thread(target=answer, daemon=True)
        thread.start()
        self.addCleanup(lambda: [c.close() for c in held])
        return listener.getsockname()[1]

    def test_replies(self):
        for what, reply, said in REPLIES:
            with self.subTest(server=what):
                port = self.serve(reply)
                if isinstance(said, tuple):
                    self.assertEqual(said, http_status(LOOPBACK, port, 2))
                else:
                    with self.assertRaisesRegex(OSError, said):
                        http_status(LOOPBACK, port, 0.5)

    def test_nothing_listening_and_no_address(self):
        with self.assertRaises(ConnectionRefusedError):
            http_status(LOOPBACK, free_port(), 2)
        with self.assertRaisesRegex(OSError, "no-such-host.invalid has no IPv4 address"):
            http_status("no-such-host.invalid", 80, 2)


class VghostFields(unittest.TestCase):
    def test_fields_decode(self):
        for field, data in FIELDS:
            with self.subTest(field=field):
                self.assertEqual(data, unescape_field(field))

    def test_every_byte_escapes_and_reads_back(self):
        data = bytes(range(256))
        escaped = escape_field(data)
        self.assertTrue(escaped.isascii() and escaped.isprintable(), escaped)
        self.assertEqual(data, unescape_field(escaped.encode("ascii")))

    def test_windows1252_texts(self):
        # (bytes, the text): a byte Windows-1252 leaves undefined keeps the
        # whole text as it came, so writing it gives back the same bytes.
        for data, text in [(b"caf\xe9 \x80", "café €"), (b"\x93q\x94", "\u201cq\u201d"),
                           (b"caf\xe9 \x81", "caf\udce9 \udc81")]:
            with self.subTest(data=data):
                self.assertEqual(text, windows1252_text(data))
                if "\udc81" in text:
                    self.assertEqual(data, text.encode("utf-8", "surrogateescape"))


class DeathWithParent(unittest.TestCase):
    def test_the_signal_before_the_exec_ends_the_child(self):
        # The parent-death signal comes after the child armed it but before
        # it runs the program, while the handlers it has from its parent
        # (scripts/lookup's, held back as while a process starts) would only
        # note it: the child ends there, rather than run the program with no
        # parent.
        for stop_signal in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop_signal.name):
                self.addCleanup(signal.signal, stop_signal, signal.getsignal(stop_signal))
                interrupt_on_signals({stop_signal: 128 + stop_signal})
                arm = _signal_at_parent_death(stop_signal)

                def armed_then_signalled() -> None:
                    arm()
                    os.kill(os.getpid(), stop_signal)

                with signals_deferred():
                    process = subprocess.Popen(["sleep", "30"], preexec_fn=armed_then_signalled)
                try:
                    status = process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    status = None
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual(-stop_signal, status, "the program ran on")


if __name__ == "__main__":
    unittest.main(verbosity=2)
