#!/usr/bin/env python3
"""vghost interrupted (SIGINT, which Wine hands vghost.exe as Ctrl-C) while a
lookup waits for a server that stalls: during the search, during the page
(its temporary file half written), in a batch after a track was found,
while a page that came meanwhile lies under the lyrics name (as another
run's page does while that run converts it), and while a batch's lookup
waits for another run's lookup of the same lyrics file to end. Each ends
with exit status 130 (natively 128 + SIGTERM too) within END_S of the
signal, prints what it
printed so far and, a single lookup, an "interrupted:" line last; a batch
the summary of the tracks done (table or JSON) and "interrupted after N of
M tracks; K found" on stderr, also when the signal comes while its summary
is being written (which is then written whole, once). Each leaves the lyrics
folder holding the older file (or the lyrics the other run made), never a
page nor a temporary file of the module. Runs the native host, or with
--windows-bin vghost.exe under Wine. The server is stopped by its id, also
when a test fails."""

import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import require_files
from run_e2e import HALF_PAGE, OLDER_LYRICS, SEARCH_REPLY, SMALL_PAGE, ScriptedServer
from vgtools.vghost import output_lines
from vgtools.wine import windows_path

ARGS = None  # set in main()
END_S = 2.0        # an interrupted lookup ends within this long of the signal
WAIT_S = 60        # for the host to reach the moment of the signal
OTHER_RUN_S = 0.3  # how long the other run's page lies under the lyrics name
OTHER_LYRICS = b"@ARTIST: A\r\n\r\nthe other run's lyrics\r\n"


def host_env():
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", GENSOCK_READ_TIMEOUT_MS="30000")
    if ARGS.windows_bin:
        env.update({"WINEPREFIX": ARGS.wineprefix, "WINEDEBUG": "-all"})
    return env


def module_temporaries(folder):
    return [p.name for p in folder.iterdir() if p.name.startswith("vg") and len(p.name) == 6]


def replace_file(path, content):
    """Puts content under path as a run of the module does: a new file moved over it."""
    beside = path.with_name(path.name + ".new")
    beside.write_bytes(content)
    os.replace(beside, path)


class Interrupted(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vg-interrupt-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def command(self, folder, *lookup):
        if ARGS.windows_bin:
            folder_text = windows_path(folder, host_env()) + "\\"
            args = [str(ARGS.wine_run), str(ARGS.windows_bin / "vghost.exe")]
        else:
            folder_text = str(folder) + "/"
            args = [str(ARGS.native_bin / "vghost")]
        return args + ["--no-gui", "--folder", folder_text, *lookup]

    def interrupt(self, name, replies, lookup, moment, older=None, meanwhile=None,
                  signum=signal.SIGINT):
        """Runs vghost against the scripted replies until moment(server,
        folder) holds, sends signum and, with meanwhile, calls it (the other
        run); returns the folder, the output lines, the exit status and the
        seconds from the signal to the end. The stderr is in self.err."""
        folder = self.work / name
        folder.mkdir()
        if older:
            (folder / "A_B_S.txt").write_bytes(older)
        server = ScriptedServer(replies)
        self.addCleanup(server.stop)
        if "--tracks" in lookup:
            tracks = self.work / f"{name}.tsv"
            tracks.write_bytes(b"A\tB\tFirst\nA\tB\tS\n")
            lookup = [option for option in lookup if option != "--tracks"] + [
                "--force", "--tracks",
                windows_path(tracks, host_env()) if ARGS.windows_bin else str(tracks)]
        out_path, err_path = self.work / f"{name}.out", self.work / f"{name}.err"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            host = subprocess.Popen(self.command(folder, "--server-port", str(server.port),
                                                 *lookup),
                                    stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, env=host_env())
        self.addCleanup(lambda: host.poll() is None and host.kill())
        deadline = time.monotonic() + WAIT_S
        while not moment(server, folder) and host.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the host never got there")
            time.sleep(0.01)
        self.assertIsNone(host.poll(), out_path.read_bytes())
        time.sleep(0.1)  # well into the receive that stalls
        signalled = time.monotonic()
        host.send_signal(signum)
        if meanwhile:
            meanwhile(folder, host)
        status = host.wait(timeout=30)
        ended_s = time.monotonic() - signalled
        self.out, self.err = out_path.read_bytes(), err_path.read_bytes()
        return folder, output_lines(self.out), status, ended_s

    def assert_interrupted(self, lines, status, ended_s, last=b"lookup abandoned"):
        self.assertEqual(status, 130, lines)
        self.assertLess(ended_s, END_S, lines)
        self.assertEqual(lines[-1], (b"interrupted", last), lines)
        self.assertNotIn(b"summary", [kind for kind, _ in lines])

    def test_a_lookup_waiting_for_the_server_is_given_up(self):
        single = ["--artist", "A", "--album", "B", "--song", "S"]
        searching = lambda server, folder: server.connections  # noqa: E731
        reading = lambda server, folder: module_temporaries(folder)  # noqa: E731
        page_stalls = [(SEARCH_REPLY, "close"), (HALF_PAGE, "stall")]
        rows = [
            # name            replies              moment     older         statuses seen
            ("search",       [(b"", "stall")],     searching, OLDER_LYRICS, 2),
            ("page",         page_stalls,          reading,   OLDER_LYRICS, 3),
            ("page_no_file", page_stalls,          reading,   None,         3),
        ]
        for name, replies, moment, older, statuses in rows:
            with self.subTest(name):
                folder, lines, status, ended_s = self.interrupt(name, replies, single, moment,
                                                                older)
                self.assert_interrupted(lines, status, ended_s)
                self.assertEqual([text for kind, text in lines if kind == b"status"],
                                 [b"Connecting to server localhost", b"Querying: S",
                                  b"Reading: S"][:statuses])
                self.assertNotIn(b"result", [kind for kind, _ in lines])
                left = {p.name: p.read_bytes() for p in folder.iterdir()}
                self.assertEqual(left, {"A_B_S.txt": older} if older else {})

    def assert_batch_interrupted(self, status, ended_s, expected_status, done, found):
        """A batch's end: the exit status, the one line on stderr, the
        summary of the tracks done on stdout after every other line."""
        self.assertEqual(status, expected_status, self.err)
        self.assertLess(ended_s, END_S, self.err)
        line = b"interrupted after %d of 2 tracks; %d found\n" % (done, found)
        self.assertEqual(self.err.count(b"interrupted"), 1, self.err)
        self.assertTrue(self.err.endswith(line), self.err)
        self.assertNotIn(b"interrupted", self.out)

    def test_a_batch_keeps_the_track_it_found(self):
        replies = [(SEARCH_REPLY, "close"), (SMALL_PAGE, "close"),
                   (SEARCH_REPLY, "close"), (HALF_PAGE, "stall")]

        def second_track_reading(server, folder):
            first = folder / "A_B_First.txt"
            return (first.exists() and first.read_bytes().startswith(b"@ARTIST")
                    and module_temporaries(folder))

        # Wine hands a Windows program SIGINT alone.
        rows = [("table", signal.SIGINT, []), ("json", signal.SIGINT, ["--json"])]
        if not ARGS.windows_bin:
            rows += [("sigterm", signal.SIGTERM, []), ("sighup", signal.SIGHUP, ["--json"])]
        for name, signum, options in rows:
            with self.subTest(name):
                folder, lines, status, ended_s = self.interrupt(
                    name, replies, ["--tracks", *options], second_track_reading, OLDER_LYRICS,
                    signum=signum)
                self.assert_batch_interrupted(status, ended_s, 128 + signum, 1, 1)
                self.assertEqual([text for kind, text in lines if kind == b"track"],
                                 [b"1", b"2"])
                lyrics = (folder / "A_B_First.txt")
                if options:
                    summary = json.loads(self.out.split(b"\n")[-2])
                    self.assertEqual([(t["track"], t["song"], t["outcome"])
                                      for t in summary["tracks"]], [(1, "First", "found")])
                    self.assertEqual(summary["counts"]["found"], 1)
                else:
                    summary = self.out.split(b"summary:\n")[1].split(b"\n")
                    self.assertEqual(summary[0].split(b"\t")[:5],
                                     [b"1", b"found", b"A", b"B", b"First"])
                    self.assertTrue(summary[1].startswith(b"counts: found=1 "), summary)
                    self.assertEqual(summary[2:], [b""])
                self.assertTrue(lyrics.read_bytes().startswith(b"@ARTIST: A\r\n"))
                self.assertEqual((folder / "A_B_S.txt").read_bytes(), OLDER_LYRICS)
                self.assertEqual(module_temporaries(folder), [])

    def test_an_interrupt_while_the_summary_is_written_lets_it_finish(self):
        # Every track present: the batch reaches its summary at once. Its
        # stdout is a pipe not read until the signal came, so the summary
        # (larger than a pipe holds) is being written when it comes.
        folder = self.work / "summary"
        folder.mkdir()
        count = 1500
        names = [f"Song {n:04d} with a long enough name to fill the pipe" for n in range(count)]
        for song in names:
            (folder / f"A_B_{song}.txt").write_bytes(OLDER_LYRICS)
        tracks = self.work / "summary.tsv"
        tracks.write_bytes("".join(f"A\tB\t{song}\n" for song in names).encode())
        err_path = self.work / "summary.err"
        with open(err_path, "wb") as err:
            host = subprocess.Popen(self.command(folder, "--tracks", windows_path(
                tracks, host_env()) if ARGS.windows_bin else str(tracks)),
                stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL, env=host_env())
        self.addCleanup(lambda: host.poll() is None and host.kill())
        self.addCleanup(host.stdout.close)
        seen = b""
        while b"summary:\n" not in seen:
            chunk = host.stdout.read1(65536)
            self.assertTrue(chunk, seen[-300:])
            seen += chunk
        time.sleep(0.5)  # the pipe fills, and the summary's write waits
        self.assertIsNone(host.poll())
        host.send_signal(signal.SIGINT)
        # Read on once the interrupt's handling waits for the summary: Wine
        # starts a thread for the console's control event, which may take a
        # moment on a loaded machine.
        time.sleep(0.5)
        seen += host.stdout.read()
        self.assertEqual(host.wait(timeout=30), 130)
        summary = seen.split(b"summary:\n")[1].split(b"\n")
        self.assertEqual(len(summary), count + 2, summary[-3:])
        self.assertEqual([row.split(b"\t")[:2] for row in summary[:count]],
                         [[b"%d" % (n + 1), b"present"] for n in range(count)])
        self.assertTrue(summary[count].startswith(b"counts: found=0 present=%d " % count))
        self.assertEqual(err_path.read_bytes().split(b"\n")[-2:],
                         [b"interrupted after %d of %d tracks; 0 found" % (count, count), b""])

    def test_a_lookup_waiting_for_another_runs_lookup_of_its_file_is_given_up(self):
        # Another run looks up the same lyrics file and waits for the server:
        # a batch's lookup of that file waits for the other run's to end, and
        # a signal then ends the batch as promptly as ever, the server never
        # asked by it; the other run's lookup goes on.
        folder = self.work / "behind"
        folder.mkdir()
        (folder / "A_B_S.txt").write_bytes(OLDER_LYRICS)
        server = ScriptedServer([(b"", "stall"), (b"", "stall")])
        self.addCleanup(server.stop)
        port = ["--server-port", str(server.port)]
        tracks = self.work / "behind.tsv"
        tracks.write_bytes(b"A\tB\tS\n")
        batch = ["--force", "--tracks",
                 windows_path(tracks, host_env()) if ARGS.windows_bin else str(tracks)]
        out_path, err_path = self.work / "behind.out", self.work / "behind.err"
        hosts = []
        for lookup, output in ((["--artist", "A", "--album", "B", "--song", "S"], None),
                               (batch, out_path)):
            with open(output or os.devnull, "wb") as out, open(err_path, "ab") as err:
                hosts.append(subprocess.Popen(
                    self.command(folder, *port, *lookup), stdout=out, stderr=err,
                    stdin=subprocess.DEVNULL, env=host_env()))
            self.addCleanup(lambda host=hosts[-1]: host.poll() is None and host.kill())
            deadline = time.monotonic() + WAIT_S
            while not (server.connections if output is None else
                       b"track: 1\n" in out_path.read_bytes()):
                self.assertLess(time.monotonic(), deadline, "the host never got there")
                time.sleep(0.01)
        other, waiting = hosts
        time.sleep(0.5)  # well into the wait
        self.assertIsNone(waiting.poll(), out_path.read_bytes())
        signalled = time.monotonic()
        waiting.send_signal(signal.SIGINT)
        self.assertEqual(waiting.wait(timeout=30), 130)
        self.assertLess(time.monotonic() - signalled, END_S)
        self.assertTrue(err_path.read_bytes().endswith(
            b"interrupted after 0 of 1 tracks; 0 found\n"), err_path.read_bytes())
        self.assertEqual(len(server.connections), 1)
        self.assertIsNone(other.poll())
        other.send_signal(signal.SIGINT)
        self.assertEqual(other.wait(timeout=30), 130)
        self.assertEqual({p.name: p.read_bytes() for p in folder.iterdir()},
                         {"A_B_S.txt": OLDER_LYRICS})

    def test_a_page_that_came_meanwhile_is_waited_for(self):
        # Another run's page lies under the lyrics name when the signal
        # comes: the run waits while it is a page (that run is converting
        # it), up to a bound, and then ends as promptly as ever.
        page = SMALL_PAGE
        for name, lyrics_after in (("converted", OTHER_LYRICS), ("left", None)):
            with self.subTest(name):
                def other_run(folder, host):
                    time.sleep(OTHER_RUN_S)
                    self.assertIsNone(host.poll(), "ended while a page lay under the name")
                    if lyrics_after:
                        replace_file(folder / "A_B_S.txt", lyrics_after)

                def page_in_place(server, folder):
                    if not module_temporaries(folder):
                        return False
                    replace_file(folder / "A_B_S.txt", page)
                    return True

                folder, lines, status, ended_s = self.interrupt(
                    name, [(SEARCH_REPLY, "close"), (HALF_PAGE, "stall")],
                    ["--artist", "A", "--album", "B", "--song", "S"], page_in_place,
                    OLDER_LYRICS, other_run)
                self.assert_interrupted(lines, status, ended_s)
                self.assertGreater(ended_s, OTHER_RUN_S)
                self.assertEqual({p.name: p.read_bytes() for p in folder.iterdir()},
                                 {"A_B_S.txt": lyrics_after or page})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--native-bin", type=pathlib.Path,
                        help="bin folder of a native build (vghost, versegrab.so, gensck32.so)")
    parser.add_argument("--windows-bin", type=pathlib.Path,
                        help="bin folder of the windows build; runs vghost.exe under Wine")
    parser.add_argument("--wine-run", type=pathlib.Path)
    parser.add_argument("--wineprefix")
    ARGS, rest = parser.parse_known_args()
    if bool(ARGS.native_bin) == bool(ARGS.windows_bin):
        sys.exit("interrupt_e2e: give one of --native-bin and --windows-bin")
    if ARGS.windows_bin:
        ARGS.wineprefix = os.path.abspath(os.environ.get("VERSEGRAB_WINEPREFIX",
                                                         ARGS.wineprefix or "build/wine"))
        needed = [ARGS.windows_bin / n for n in ("vghost.exe", "versegrab.dll", "gensck32.dll")]
    else:
        needed = [ARGS.native_bin / n for n in ("vghost", "versegrab.so", "gensck32.so")]
    require_files("interrupt_e2e", needed, "build it first")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
