#!/usr/bin/env python3
"""The vgtools package's own contracts as tables: the servers' start line
as written and read, the status line a running server answers with (a
loopback listener in the test plays each reply), vghost's escaped fields and
their writer, the lenient Windows-1252 reading that gives back bytes it
cannot decode, a child whose parent dies while it starts, and the library
writing's pieces: the module's lyrics file decoded, LRC stamps, the API's
reply, the job files and the merge of vgtags write's results."""

import http.server
import json
import os
import pathlib
import shutil
import tempfile
import signal
import socket
import subprocess
import threading
import unittest

from vgtools.library import (Asked, ListedTrack, LyricsApi, TrackLyrics, api_lyrics,
                             decode_module_lyrics, job_line, json_text, listed_tracks, lrc_lines,
                             merge_written, track_lyrics, written_fields)
from vgtools.listening import (LOOPBACK, free_port, http_status, listening_line, parse_listening,
                               read_first_line)
from vgtools.processes import _signal_at_parent_death
from vgtools.signals import interrupt_on_signals, signals_deferred
from vgtools.vghost import escape_field, unescape_field, windows1252_text

ROOT = pathlib.Path(__file__).resolve().parents[2]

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


# The module's lyrics file as it writes one: Windows-1252, CR LF, the tag
# lines, a paragraph mark before each later verse (one with the line's own
# indent after it), and the final extra CR LF.
MODULE_FILE = (b"@ARTIST: Mira Castell\r\n@ALBUM: Rue des \xc9toiles\r\n\r\n"
               b"@SONG: Caf\xe9 Noir\r\n\r\nfirst line, caf\xe9\r\nsecond line\r\n\r\n"
               b".       second verse\r\n.       not a mark: no blank line before\r\n\r\n"
               b".         indented third verse\r\nends \x81here\r\n\r\n")
MODULE_TEXT = ("first line, caf\u00e9\nsecond line\n\nsecond verse\n"
               ".       not a mark: no blank line before\n\n  indented third verse\n"
               "ends \ufffdhere\n")

# (LRC text, the timed lines it gives)
LRC = [
    ("[00:12.34]one\n[01:02]two\n[00:05.678]zero", [(5678, "zero"), (12340, "one"),
                                                    (62000, "two")]),
    ("[00:10.5][00:40.50] chorus \n[00:20]verse",
     [(10500, "chorus"), (20000, "verse"), (40500, "chorus")]),
    ("[ar:Someone]\n[ti:Song]\n[offset:+500]\n[length: 03:20]\n[00:01.00]x",
     [(1000, "x")]),
    ("garbage\n[xx:10]no\n[00:61]no\n[00:1]no\nmid [00:01.00]line\n\n[00:02.00]", [(2000, "")]),
    ("[100:00.00]late\r\n[00:03:25]colon", [(3250, "colon"), (6000000, "late")]),
]


class ModuleFile(unittest.TestCase):
    def test_decodes_to_the_catalogue_text(self):
        self.assertEqual(MODULE_TEXT, decode_module_lyrics(MODULE_FILE))

    def test_the_projects_own_fixture(self):
        text = decode_module_lyrics((ROOT / "tests/fixtures/song_page.lyrics").read_bytes())
        lines = text.split("\n")
        self.assertEqual("There's a dark and a troubled side of life", lines[0])
        self.assertIn("Keep on the sunny side, always on the sunny side", lines)
        self.assertIn("  It will help us every day, it will brighten all the way", lines)
        self.assertTrue(text.endswith("<chorus>\n") and "@" not in text and "\r" not in text)

    def test_nothing_but_tags_is_no_text(self):
        self.assertEqual("", decode_module_lyrics(b"@ARTIST: A\r\n@ALBUM: B\r\n\r\n"
                                                  b"@SONG: C\r\n\r\n\r\n"))


class Lrc(unittest.TestCase):
    def test_stamps(self):
        for lrc, timed in LRC:
            with self.subTest(lrc=lrc):
                self.assertEqual(timed, lrc_lines(lrc))

    def test_api_reply(self):
        synced = "[00:01.00]one\r\n[00:02.00]two\r\n"
        found = api_lyrics({"plainLyrics": "one\r\ntwo", "syncedLyrics": synced})
        self.assertEqual(TrackLyrics("one\ntwo\n", "[00:01.00]one\n[00:02.00]two\n",
                                     ((1000, "one"), (2000, "two"))), found)
        # (reply, the text it gives, whether it has timings)
        for reply, text, timed in [
                ({"plainLyrics": "a\nb\n\n", "syncedLyrics": None}, "a\nb\n", False),
                ({"plainLyrics": "a", "syncedLyrics": "no stamps"}, "a\n", False),
                ({"plainLyrics": None, "syncedLyrics": synced}, "one\ntwo\n", True),
                ({"instrumental": True, "plainLyrics": None, "syncedLyrics": None}, None, False),
                ({"plainLyrics": " \n"}, None, False)]:
            with self.subTest(reply=reply):
                found = api_lyrics(reply)
                self.assertEqual(text, found and found.text)
                self.assertEqual(timed, bool(found and found.lrc and found.timed))


class Api(unittest.TestCase):
    """LyricsApi against a loopback HTTP/1.1 server that answers from a
    table of its own and notes each request's target and connection."""

    def serve(self, replies):
        seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802 (the name http.server calls)
                seen.append((self.path, self.client_address[1]))
                status, body = replies.get(self.path.split("&duration")[0], (404, b"{}"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer((LOOPBACK, 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server.server_address[1], seen

    def test_names_in_utf8_one_connection_and_the_file_otherwise(self):
        found = "/api/get?artist_name=Mira%20Castell&track_name=Caf%C3%A9%20%26%20%2B&album_name=R"
        port, seen = self.serve({found: (200, json.dumps({"plainLyrics": "la"}).encode())})
        api = LyricsApi(LOOPBACK, port)
        self.addCleanup(api.close)
        cafe = ListedTrack(b"Mira Castell", b"R", "Caf\u00e9 & +".encode(), "/m/a.flac", 181)
        self.assertEqual(TrackLyrics("la\n"), track_lyrics(api, cafe, ""))
        work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        (work / "l.txt").write_bytes(MODULE_FILE)
        other = ListedTrack(b"X", b"Y", b"Z", "/m/b.flac", None)
        self.assertEqual(TrackLyrics(MODULE_TEXT, source="file"),
                         track_lyrics(api, other, str(work / "l.txt")))
        self.assertIsNone(track_lyrics(api, other, str(work / "missing.txt")))
        self.assertEqual([found + "&duration=181", "/api/get?artist_name=X&track_name=Z"
                          "&album_name=Y"], [path for path, _ in seen[:2]])
        self.assertEqual(1, len({client for _, client in seen}), "a connection per track")

    def test_an_unreachable_server_is_asked_once(self):
        api = LyricsApi(LOOPBACK, free_port(), seconds=2)
        track = ListedTrack(b"A", b"B", b"C", "/m/c.flac", 1)
        self.assertIsNone(api.get(track))
        self.assertTrue(api.unreachable)
        said = api.unreachable
        self.assertIsNone(api.get(track))
        self.assertEqual(said, api.unreachable)


class Jobs(unittest.TestCase):
    def test_list_lines_and_job_files(self):
        listed = listed_tracks(b"# artist\talbum\tsong\taudio file\tseconds, from the tags of m\n"
                               b"A\tB\tC\tm/caf\xe9.flac\t181\nA\tB\tD\tm/\xff.mp3\t\n")
        self.assertEqual([ListedTrack(b"A", b"B", b"C", "m/caf\udce9.flac", 181),
                          ListedTrack(b"A", b"B", b"D", "m/\udcff.mp3", None)], listed)
        work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        plain = job_line(work, 1, listed[1].audio, TrackLyrics("t\u00e9\n"))
        self.assertEqual(b"m/\xff.mp3\t" + os.fsencode(work / "1.txt") + b"\t\t\n", plain)
        self.assertEqual("t\u00e9\n".encode(), (work / "1.txt").read_bytes())
        timed = job_line(work, 2, "a.mp3", TrackLyrics("x\n", "[00:01.00]x\n", ((1000, "x\ty"),)))
        self.assertEqual(b"\t".join([b"a.mp3", *(os.fsencode(work / f"2.{kind}")
                                                 for kind in ("txt", "lrc", "timed"))]) + b"\n",
                         timed)
        self.assertEqual(b"1000\tx y\n", (work / "2.timed").read_bytes())


class SummaryJson(unittest.TestCase):
    def test_read_and_written_again_it_is_the_same_line(self):
        # As vghost writes one: compact, \" \\ \n \t escaped, other
        # controls and DEL as \u00xx, the rest as UTF-8.
        line = ('{"tracks":[{"track":1,'
                '"song":"q\\"b\\\\n\\nt\\tr\\u000db\\u0008d\\u007f\u00e9\u20ac","lyrics":"",'
                '"duration":null,"beside":true,"sidecars":["/m/a.txt"]}],'
                '"counts":{"found":1}}')
        self.assertEqual(line, json_text(json.loads(line)))


class Merge(unittest.TestCase):
    def summary(self):
        return {"tracks": [{"track": 1, "outcome": "found"}, {"track": 2, "outcome": "present"},
                           {"track": 3, "outcome": "not-found"}, {"track": 4, "outcome": "found"},
                           {"track": 5, "outcome": "repaired"},
                           {"track": 6, "outcome": "untitled", "path": "/m/u.flac"}],
                "counts": {"found": 2}}

    def test_results_go_to_their_tracks(self):
        summary = self.summary()
        results = [{"job": 1, "beside": True, "sidecars": ["/m/1.txt", "/m/1.lrc"],
                    "beside_reason": "", "embedded": True, "embedded_reason": ""},
                   {"job": 2, "beside": False, "sidecars": [],
                    "beside_reason": "1.txt was there before this run (--force replaces it)",
                    "embedded": False, "embedded_reason": "1.txt was there before this run"}]
        merge_written(summary, {1: 1, 2: 2, 5: 3}, results, Asked(True, True),
                      {4: "neither the server nor the lyrics file holds a text"})
        tracks = summary["tracks"]
        self.assertEqual({"beside": 1, "embedded": 1}, {k: summary["counts"][k]
                                                        for k in ("beside", "embedded")})
        self.assertEqual(["beside: /m/1.txt, /m/1.lrc", "embedded"],
                         written_fields(tracks[0], Asked(True, True)))
        self.assertEqual(["beside: not written (1.txt was there before this run (--force "
                          "replaces it))", "not embedded (1.txt was there before this run)"],
                         written_fields(tracks[1], Asked(True, True)))
        # (track, its beside_reason): no lyrics, no text, no result of its job
        for i, reason in [(2, "no lyrics to write"),
                          (3, "neither the server nor the lyrics file holds a text"),
                          (4, "vgtags write gave no result for it"), (5, "no lyrics to write")]:
            with self.subTest(track=i + 1):
                self.assertEqual((False, [], reason, False, reason),
                                 tuple(tracks[i][k] for k in ("beside", "sidecars",
                                                              "beside_reason", "embedded",
                                                              "embedded_reason")))

    def test_only_what_was_asked(self):
        summary = self.summary()
        merge_written(summary, {1: 1}, [{"job": 1, "embedded": True, "embedded_reason": ""}],
                      Asked(False, True), {})
        self.assertEqual({"found": 2, "embedded": 1}, summary["counts"])
        self.assertFalse(any("beside" in track for track in summary["tracks"]))
        self.assertEqual(["embedded"], written_fields(summary["tracks"][0], Asked(False, True)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
