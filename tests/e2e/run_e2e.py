#!/usr/bin/env python3
"""End-to-end lookups: the real versegrab.dll and gensck32.dll in vghost.exe
under Wine, lyricsd on loopback, and tinyproxy with Basic credentials in front
of it for the proxy cases. Every process a test starts is stopped by its id,
also when the test fails."""

import argparse
import errno
import os
import pathlib
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import vgtools.processes
import vgtools.wine
from e2e_support import (Lyricsd, add_lookup_options, keep_wineserver, project_wineprefix,
                         require_files, stop, windows_programs)
from vgtools.listening import free_port
from vgtools.servers import Tinyproxy
from vgtools.vghost import escape_field, output_lines

ARGS = None  # set in main()
HOST_TIMEOUT_S = 60
# The read time-out is short, so the stall cases stay fast, but longer than
# lyricsd or a host descheduled on a loaded two-core machine can pause. A
# reset must come while the host waits in a receive (one already there reads
# as an orderly end under Wine 8), so its delay is far longer than a host
# takes to read what came before, yet well within the read time-out.
READ_TIMEOUT_MS = "5000"
RESET_DELAY_S = 1.5


def run_wine(args, env=None, timeout=HOST_TIMEOUT_S):
    """Runs a Wine program to its end, its output in files (see vgtools.processes.run_quiet)."""
    return vgtools.processes.run_quiet(args, env=wine_env(env), timeout=timeout)


def windows_path(path):
    """The Windows form of a path in the test's prefix."""
    return vgtools.wine.windows_path(path, wine_env())


def wine_env(extra=None):
    env = vgtools.wine.wine_env(ARGS.wineprefix, {"GENSOCK_READ_TIMEOUT_MS": READ_TIMEOUT_MS,
                                                  "GENSOCK_CONNECT_TIMEOUT_MS": "3000"})
    env.update(extra or {})
    return env


class HostRun:
    """One run of vghost.exe, its output lines parsed."""

    def __init__(self, completed, folder):
        self.exit_status = completed.returncode
        self.stderr = completed.stderr
        self.statuses, self.messages, self.fields = [], [], {}
        for kind, value in output_lines(completed.stdout):
            if kind == b"status":
                self.statuses.append(value)
            elif kind == b"message":
                self.messages.append(tuple(value.split(b"\t", 1)))
            else:
                self.fields[kind.decode()] = value
        self.folder = folder

    def lyrics_file(self):
        name = b"%s_%s_%s.txt" % (self.fields["artist"], self.fields["album"], self.fields["song"])
        return self.folder / name.decode("cp1252")


def run_host(folder, artist, album, song, port=None, proxy=None, env=None):
    args = [str(ARGS.wine_run), str(ARGS.windows_bin / "vghost.exe"), "--no-gui", "--escapes",
            "--folder", windows_path(folder).replace("\\", "\\\\") + "\\\\",
            "--artist", artist, "--album", album, "--song", song]
    if port is not None:
        args += ["--server-port", str(port)]
    if proxy:
        args += ["--proxy-host", proxy["host"], "--proxy-port", str(proxy["port"]),
                 "--proxy-user", proxy["user"]]
    return HostRun(run_wine(args, env), folder)


class ScriptedServer:
    """A loopback server whose replies are scripted per connection: each entry
    is (bytes to send, then 'close', 'stall' or 'reset'). A reset is a real
    one, SO_LINGER 0 and close, so the peer gets an RST; it comes a moment
    after the bytes, while the host waits for more, as over a real network.
    (Under Wine 8 a reset that is already there when a receive is called
    reads as an orderly end, which no socket library can tell from a proxy's
    orderly end followed by a reset.)"""

    def __init__(self, replies):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.replies = list(replies)
        self.done = threading.Event()
        self.connections = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.replies and not self.done.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.connections.append(conn)
            data, ending = self.replies.pop(0)
            # The client may take seconds from connecting to sending on a
            # loaded machine; a shorter wait would skip the reply.
            conn.settimeout(60)
            try:
                conn.recv(4096)
                conn.sendall(data)
            except OSError:
                pass
            if ending == "close":
                conn.shutdown(socket.SHUT_WR)
            elif ending == "reset":
                time.sleep(RESET_DELAY_S)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
        self.done.wait(30)

    def stop(self):
        self.done.set()
        self.thread.join(timeout=5)
        for conn in self.connections:
            conn.close()
        self.listener.close()


def read_catalogue_song(path):
    """The fields and verses of one catalogue file."""
    text = pathlib.Path(path).read_text(encoding="utf-8")
    head, _, body = text.partition("\n\n")
    fields = dict(line.split(": ", 1) for line in head.splitlines() if ": " in line)
    verses = [v.split("\n") for v in body.strip("\n").split("\n\n")]
    return fields, verses


def to_cp1252(text):
    text = text.replace("\u2019", "'")  # the page's 0xB9, which the module turns back
    return text.encode("cp1252", errors="replace")


def expected_lyrics(fields, verses):
    """What the module makes of the server's page for a catalogue song: tag
    lines, the verses, a paragraph mark on the first line after each blank
    line, and every line feed stored as CR LF."""
    lines = [b"@ARTIST: " + to_cp1252(fields["Artist"]), b"@ALBUM: " + to_cp1252(fields["Album"]),
             b"", b"@SONG: " + to_cp1252(fields["Title"]), b""]
    for number, verse in enumerate(verses):
        if number:
            lines.append(b"")
        for index, line in enumerate(verse):
            line = to_cp1252(line)
            first = index == 0
            if first and number:
                line = b" " + line  # the server's paragraph space
            if first and (number or line.startswith(b" ")):
                line = b".      " + line  # the space becomes "." and seven spaces
            lines.append(line)
    return b"\r\n".join(lines) + b"\r\n\r\n"


class Fixture(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vg-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def start_lyricsd(self):
        server = Lyricsd(ARGS.lyricsd, ARGS.catalogue)
        self.addCleanup(server.stop)
        return server

    def assert_found(self, run, song_file):
        fields, verses = read_catalogue_song(song_file)
        song = to_cp1252(fields["Title"])
        self.assertEqual([b"Connecting to server localhost", b"Querying: " + song,
                          b"Reading: " + song], run.statuses, run.stderr)
        self.assertEqual([], run.messages)
        self.assertEqual(b"0", run.fields["result"])
        self.assertEqual(b"found", run.fields["outcome"])
        self.assertEqual(0, run.exit_status)
        got = run.lyrics_file().read_bytes()
        self.assertEqual(expected_lyrics(fields, verses), got)


def catalogue_file(title_part):
    for path in sorted(ARGS.catalogue_dir.glob("*.txt")):
        fields, _ = read_catalogue_song(path)
        if title_part in fields.get("Title", ""):
            return path
    raise AssertionError(f"no catalogue song titled like {title_part!r}")


def song_args(path):
    fields, _ = read_catalogue_song(path)
    return fields["Artist"], fields["Album"], fields["Title"]


def escape_arg(text):
    """A catalogue text as vghost --escapes takes it: Windows-1252 bytes."""
    return escape_field(to_cp1252(text))


class Lookups(Fixture):
    def lookup(self, path, **kwargs):
        artist, album, title = (escape_arg(t) for t in song_args(path))
        return run_host(self.work, artist, album, title, **kwargs)

    def test_direct_lookup(self):
        server = self.start_lyricsd()
        path = catalogue_file("")
        self.assert_found(self.lookup(path, port=server.port), path)

    def test_accented_title_and_long_page(self):
        server = self.start_lyricsd()
        for path in sorted(ARGS.catalogue_dir.glob("*.txt")):
            with self.subTest(song=path.name):
                self.assert_found(self.lookup(path, port=server.port), path)

    def test_utf8_arguments_reach_the_module_as_windows_1252(self):
        # Typed as UTF-8 on the command line; Wine hands them to the program
        # in the Windows-1252 code page under a UTF-8 locale.
        server = self.start_lyricsd()
        path = catalogue_file("Café")
        artist, album, title = song_args(path)
        run = run_host(self.work, artist, album, title, port=server.port)
        self.assert_found(run, path)

    def test_through_tinyproxy_with_credentials(self):
        server = self.start_lyricsd()
        proxy = Tinyproxy(server.port, self.work, "vgtest", "pa55word")
        self.addCleanup(proxy.stop)
        path = catalogue_file("")
        run = self.lookup(path, proxy={"host": "127.0.0.1", "port": proxy.port, "user": "vgtest"},
                          env={"VERSEGRAB_PROXY_PASSWORD": "pa55word"})
        self.assert_found(run, path)

    def test_wrong_proxy_credentials_give_unsuitable_output(self):
        server = self.start_lyricsd()
        proxy = Tinyproxy(server.port, self.work, "vgtest", "pa55word")
        self.addCleanup(proxy.stop)
        path = catalogue_file("")
        run = self.lookup(path, proxy={"host": "127.0.0.1", "port": proxy.port, "user": "vgtest"},
                          env={"VERSEGRAB_PROXY_PASSWORD": "wrong"})
        self.assertEqual(b"Retrieved unsuitable output:", run.statuses[-1])
        self.assertEqual(b"0", run.fields["result"])
        self.assertEqual(b"unsuitable", run.fields["outcome"])

    def test_song_the_catalogue_lacks(self):
        server = self.start_lyricsd()
        run = run_host(self.work, "Nobody", "Nothing", "No Such Song", port=server.port)
        self.assertEqual(b"Song not found: No Such Song", run.statuses[-1])
        self.assertEqual(b"0", run.fields["result"])
        self.assertEqual(b"not-found", run.fields["outcome"])

    def test_lyricsd_keeps_serving_after_bad_requests(self):
        server = self.start_lyricsd()
        bad = [b"\x00\xff garbage\r\n", b"GET " + b"/x" * 10000 + b"\r\n",
               b"POST / HTTP/1.0\r\n\r\n",
               b"GET /query/get?s=%zz HTTP/1.1\r\n" + b"X: " + b"y" * 70000 + b"\r\n\r\n", b""]
        for request in bad:
            with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
                try:
                    s.sendall(request)
                    s.shutdown(socket.SHUT_WR)
                    while s.recv(65536):
                        pass
                except OSError:
                    pass
        path = catalogue_file("")
        self.assert_found(self.lookup(path, port=server.port), path)


class Failures(Fixture):
    def test_server_not_running(self):
        run = run_host(self.work, "A", "B", "S", port=free_port())
        self.assertEqual([(b"TRAXOR", b"Error: Server refused connection.")], run.messages)
        self.assertEqual(b"-1", run.fields["result"])
        self.assertEqual(b"connection-failed", run.fields["outcome"])
        self.assertEqual(1, run.exit_status)

    def test_host_name_that_does_not_resolve(self):
        run = run_host(self.work, "A", "B", "S",
                       proxy={"host": "no-such-host.invalid", "port": 80, "user": ""})
        self.assertEqual(
            [(b"TRAXOR", b"Error: Can't resolve hostname. (Connected to the internet?)")],
            run.messages)
        self.assertEqual(b"-1", run.fields["result"])

    def test_server_that_never_answers(self):
        server = ScriptedServer([(b"", "stall")])
        self.addCleanup(server.stop)
        started = time.time()
        run = run_host(self.work, "A", "B", "S", port=server.port)
        self.assertLess(time.time() - started, 30)
        self.assertEqual([(b"TRAXOR", b"Error: Wait a bit (possible timeout).")], run.messages)
        self.assertEqual(b"Retrieved unsuitable output:", run.statuses[-1])

    def test_progress_shows_while_the_lookup_waits(self):
        # A lookup's lines are written in one go when it ends, but not those
        # of a lookup that blocks: its status lines come while it waits.
        server = ScriptedServer([(b"", "stall")])
        self.addCleanup(server.stop)
        out_path = os.path.join(self.work, "host.out")
        args = [str(ARGS.wine_run), str(ARGS.windows_bin / "vghost.exe"), "--no-gui",
                "--folder", windows_path(self.work) + "\\", "--artist", "A", "--album", "B",
                "--song", "S", "--server-port", str(server.port)]
        with open(out_path, "wb") as out:
            host = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL,
                                    env=wine_env({"GENSOCK_READ_TIMEOUT_MS": "8000"}))
        self.addCleanup(stop, host)
        deadline = time.time() + HOST_TIMEOUT_S
        shown_while_waiting = False
        while time.time() < deadline and host.poll() is None:
            with open(out_path, "rb") as out:
                if b"status: Querying: S\n" in out.read():
                    shown_while_waiting = host.poll() is None
                    break
            time.sleep(0.05)
        host.wait(timeout=HOST_TIMEOUT_S)
        with open(out_path, "rb") as out:
            lines = [line.partition(b": ") for line in out.read().split(b"\n") if line]
        self.assertTrue(shown_while_waiting, lines)
        kinds = [kind for kind, _, _ in lines]
        self.assertLess(kinds.index(b"message"), kinds.index(b"result"))
        self.assertEqual(b"Retrieved unsuitable output:",
                         [text for kind, _, text in lines if kind == b"status"][-1])


# A song page as lyricsd serves it, long enough that half of it fills more
# than one of the module's 4096-byte blocks; only its end holds the end marker.
PAGE_HEAD = (b"<HTML><HEAD><TITLE>A - S</TITLE></HEAD><BODY>\n<CENTER>\n"
             b"<FONT SIZE=6><I><B>A</B></I></FONT><BR>\n<FONT SIZE=5><I><B>B</B></I></FONT><P>\n"
             b"</CENTER>\n<I><B>S</B></I><P>\n")
PAGE_LINE = b"a line of the verse<BR>\n"
PAGE_LINES = 600
END_MARKER = b'<HR NOSHADE COLOR="#FF0000" SIZE=2>'
PAGE = PAGE_HEAD + PAGE_LINE * PAGE_LINES + END_MARKER + b"\nfooter\n</BODY></HTML>\n"
HALF_PAGE = PAGE_HEAD + PAGE_LINE * (PAGE_LINES // 2)  # cut at a line end, no end marker
# A whole page that fits one 4096-byte block, as the bundled pages do: nothing
# of it reaches the disk before the file's close.
SMALL_PAGE = PAGE_HEAD + PAGE_LINE * 100 + END_MARKER + b"\nfooter\n</BODY></HTML>\n"
assert len(SMALL_PAGE) < 4096 < len(PAGE)
# What the conversion makes of HALF_PAGE: tag lines, the verse lines, CR LF.
HALF_PAGE_LYRICS = (b"@ARTIST: A\n@ALBUM: B\n\n@SONG: S\n\n"
                    + b"a line of the verse\n" * (PAGE_LINES // 2) + b"\n").replace(b"\n", b"\r\n")
SEARCH_REPLY = b'<A HREF="/query/get?s=k1">S</A>\n'
OLDER_LYRICS = b"@ARTIST: A\r\n@ALBUM: B\r\n\r\n@SONG: S\r\n\r\nthe older lyrics\r\n\r\n"
LYRICS_NAME = "A_B_S.txt"

BOX_READING = (b"TRAXOR", b"Error: Error reading socket.")
BOX_TIMEOUT = (b"TRAXOR", b"Error: Wait a bit (possible timeout).")

# fault: what the page's connection does (the search reply is served normally)
#   reset_half  half the page, then a reset     reset_at_once  a reset, no byte
#   close_half  half the page, then an orderly close (no end marker)
#   stall_half  half the page, then silence (read timeout)
#   disk_full        the whole page, on a folder of a full tmpfs
#   disk_full_small  the small page, on a folder of a full tmpfs
#   little_room      the small page, on a tmpfs with room for it alone, so
#                    the conversion's output cannot be written
# left: what the lyrics folder holds afterwards
#   older      only the older file, byte for byte unchanged
#   nothing    no file at all
#   converted  only the lyrics file, the half page converted
#   page       only the lyrics file, holding the small page as it came
# status: the last status; {song} and {path} stand for the song and the
# lyrics file's Windows path.
FAULT_ROWS = [
    # fault            older  message box   last status                        result left
    ("reset_half",     True,  BOX_READING, b"Reading: {song}",                 b"0", "older"),
    ("reset_half",     False, BOX_READING, b"Reading: {song}",                 b"0", "nothing"),
    ("reset_at_once",  True,  BOX_READING, b"Reading: {song}",                 b"0", "older"),
    ("close_half",     True,  None,        b"Page cut short: {song}",          b"0", "older"),
    ("close_half",     False, None,        b"Reading: {song}",                 b"0", "converted"),
    ("stall_half",     True,  BOX_TIMEOUT, b"Reading: {song}",                 b"0", "older"),
    ("stall_half",     False, BOX_TIMEOUT, b"Reading: {song}",                 b"0", "nothing"),
    ("disk_full",      True,  None,        b"Lyrics file not written: {path}", b"0", "older"),
    ("disk_full_small", True, None,        b"Lyrics file not written: {path}", b"0", "older"),
    ("little_room",    False, None,        b"Reading: {song}",                 b"0", "page"),
]

PAGE_REPLIES = {
    "reset_half": (HALF_PAGE, "reset"),
    "reset_at_once": (b"", "reset"),
    "close_half": (HALF_PAGE, "close"),
    "stall_half": (HALF_PAGE, "stall"),
    "disk_full": (PAGE, "close"),
    "disk_full_small": (SMALL_PAGE, "close"),
    "little_room": (SMALL_PAGE, "close"),
}

# Pages of the tmpfs left free once it is filled.
TMPFS_ROOM = {"disk_full": 0, "disk_full_small": 0, "little_room": 1}
TMPFS_SIZE = "64k"  # room for the older file and the filler; the page never fits


def full_tmpfs_folder(test, disk, room_pages, put_files=lambda folder: None):
    """A lyrics folder, disk/lyrics, on a tmpfs of TMPFS_SIZE mounted at disk
    (a new folder; unmounted when the test ends): put_files(folder) puts in
    it what must be there, then the rest of the tmpfs is filled from beside
    the folder but for room_pages pages. (None, the reason) where this
    machine refuses to mount one, else (the folder, None)."""
    disk.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={TMPFS_SIZE},mode=0700",
                              "tmpfs", str(disk)], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, check=False)
    if mounted.returncode != 0:
        reason = (mounted.stderr.strip() or f"mount exited {mounted.returncode}")
        print(f"\nfull-disk rows skipped: cannot mount a tmpfs here ({reason}); "
              "the scenario rows cover the failed write", file=sys.stderr)
        return None, reason
    test.addCleanup(unmount, disk)
    folder = disk / "lyrics"
    folder.mkdir()
    put_files(folder)
    try:
        with open(disk / "filler", "wb") as filler:
            while True:
                filler.write(b"\0" * 4096)
                filler.flush()
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
    test.assertEqual(0, os.statvfs(disk).f_bavail, "the tmpfs is not full")
    if room_pages:
        make_room(disk, room_pages)
        test.assertEqual(room_pages, os.statvfs(disk).f_bavail)
    return folder, None


def make_room(disk, pages):
    """Frees pages pages of the tmpfs at disk that full_tmpfs_folder filled."""
    page = os.statvfs(disk).f_frsize
    with open(disk / "filler", "r+b") as filler:
        filler.truncate(max(0, os.path.getsize(disk / "filler") - pages * page))


def unmount(disk):
    if subprocess.run(["umount", str(disk)], stdin=subprocess.DEVNULL,
                      capture_output=True, check=False).returncode != 0:
        subprocess.run(["umount", "-l", str(disk)], stdin=subprocess.DEVNULL,
                       capture_output=True, check=False)


class PageFaults(Fixture):
    """The real library against a server that misbehaves during the page, with
    and without an older lyrics file: what the user is told and what is left."""

    def full_tmpfs_folder(self, name, older, room_pages):
        """A lyrics folder on a full tmpfs of the test's own (see full_tmpfs_folder),
        the older file in it."""
        def put_older(folder):
            if older:
                (folder / LYRICS_NAME).write_bytes(OLDER_LYRICS)
        return full_tmpfs_folder(self, self.work / name, room_pages, put_older)

    def run_row(self, fault, older, box, status, result, left):
        if fault in TMPFS_ROOM:
            folder, reason = self.full_tmpfs_folder(fault, older, TMPFS_ROOM[fault])
            if folder is None:
                self.skipTest(f"cannot mount a tmpfs: {reason}")
        else:
            folder = self.work / f"{fault}-{'older' if older else 'none'}"
            folder.mkdir()
            if older:
                (folder / LYRICS_NAME).write_bytes(OLDER_LYRICS)
        server = ScriptedServer([(SEARCH_REPLY, "close"), PAGE_REPLIES[fault]])
        try:
            run = run_host(folder, "A", "B", "S", port=server.port)
        finally:
            server.stop()
        path = (windows_path(folder) + "\\" + LYRICS_NAME).encode()
        expected_status = status.replace(b"{song}", b"S").replace(b"{path}", path)
        self.assertEqual([box] if box else [], run.messages, (run.statuses, run.stderr))
        self.assertEqual(expected_status, run.statuses[-1] if run.statuses else None,
                         run.statuses)
        self.assertEqual(result, run.fields.get("result"))
        self.assertEqual(0 if result == b"0" else 1, run.exit_status)
        names = sorted(p.name for p in folder.iterdir())
        if left != "page":
            self.assertIsNone(run.fields.get("left"), "no page was left")
        if left == "older":
            self.assertEqual([LYRICS_NAME], names, "only the older file may be left")
            self.assertEqual(OLDER_LYRICS, (folder / LYRICS_NAME).read_bytes(),
                             "the older file changed")
        elif left == "nothing":
            self.assertEqual([], names, "a failed download must leave no file")
        elif left == "page":
            self.assertEqual([LYRICS_NAME], names)
            self.assertEqual(SMALL_PAGE, (folder / LYRICS_NAME).read_bytes(),
                             "a conversion that could not be written must leave the page")
            # The module reports the lookup as it reports a found one; the
            # host sees the page where lyrics should be.
            self.assertEqual(b"not-written", run.fields.get("outcome"))
            self.assertEqual(b"page", run.fields.get("left"), "vghost must say the page was left")
        else:
            self.assertEqual([LYRICS_NAME], names)
            self.assertEqual(HALF_PAGE_LYRICS, (folder / LYRICS_NAME).read_bytes())

    def test_page_faults(self):
        for fault, older, box, status, result, left in FAULT_ROWS:
            with self.subTest(fault=fault, older=older):
                self.run_row(fault, older, box, status, result, left)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    add_lookup_options(parser, wineprefix_help="the project's Wine prefix; VERSEGRAB_WINEPREFIX "
                                               "overrides it, as it does for scripts/wine-run")
    ARGS, rest = parser.parse_known_args()
    ARGS.wineprefix = project_wineprefix(ARGS.wineprefix)
    require_files("e2e", windows_programs(ARGS.windows_bin) + [ARGS.lyricsd, ARGS.catalogue])
    keep_wineserver(wine_env())
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
