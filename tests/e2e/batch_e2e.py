#!/usr/bin/env python3
"""A batch of lookups from a track list in one vghost process against a real
lyricsd on loopback: the outcomes, summary and exit status of found, missing
and already present tracks, the skips of a second run, --force, the two code
pages of a list, the sample album as an enhanced CD's UTF-16 sheet with an
untitled track and as CD database entries, and a bad list refused before any
connection, and names Windows-1252 lacks letters of: folded into lyrics files
and lines without a "?", or unspellable, counted and never asked for, in a
batch and in a single lookup; and several processes looking up one song into
one folder at once, which leave the lyrics a lookup alone writes. Runs the
native host, or with --windows-bin the real vghost.exe under Wine. The
server is stopped by its id, also when a test fails."""

import argparse
import contextlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import vgtools.processes
import vgtools.wine
from e2e_support import Lyricsd, add_server_options, require_files
from vgtools.vghost import escape_field, unescape_field
from run_e2e import full_tmpfs_folder, make_room

ARGS = None  # set in main()
HOST_TIMEOUT_S = 120
RACERS = 4         # vghost processes that look up one song into one folder at once
RACE_ROUNDS = 20   # rounds of them, each process looking it up RACE_REPEAT times
RACE_REPEAT = 8

FOUND = ("Mira Castell", "Rue des \u00c9toiles", "Caf\u00e9 Noir")
MISSING = ("Juniper Vale", "Tin Roof Almanac", "No Such Song")
PRESENT = ("Juniper Vale", "Tin Roof Almanac", "Almanac")
HAND_EDITED = b"my own notes, kept\r\n"
ALBUMS = pathlib.Path(__file__).resolve().parents[2] / "data" / "albums"
VALE = ("Juniper Vale", "Tin Roof Almanac")
STALE_S = 2 * 60 * 60  # past the bound after which a module's temporary file is a leftover
# Songs filed under names with letters Windows-1252 lacks, each with the
# names the host sends for it (folded, case kept), or None: no fold spells it.
FOLDED_SONGS = [
    (("Kwiaty", "Wiosna", "\u0141\u0105ki"), ("Kwiaty", "Wiosna", "Laki")),
    (("\u0110or\u0111e", "Naposletku", "Pesma"), ("Dorde", "Naposletku", "Pesma")),
    (("Белые Ночи", "Зима", "Ёлка"), None),
    (("\u0126amrun Band", "Malta", "\u0126amrun"), ("Hamrun Band", "Malta", "Hamrun")),
    (("I\u0131", "K\u0131sa", "\u015eark\u0131"), ("Ii", "Kisa", "Sarki")),
    (("Νεφέλη", "Θάλασσα", "Καλοκαίρι"), None),
    (("\u0166", "\u0166onight", "\u0166"), ("T", "Tonight", "T")),
    (("坂本", "音楽", "東京"), None),
]


def vale_file(folder, song):
    return folder / ("%s_%s_%s.txt" % (VALE + (song,)))


def host_env():
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", ASAN_OPTIONS="detect_leaks=0")
    if ARGS.windows_bin:
        env.update({"WINEPREFIX": ARGS.wineprefix, "WINEDEBUG": "-all"})
    return env


def run_quiet(args):
    done = vgtools.processes.run_quiet(args, env=host_env(), timeout=HOST_TIMEOUT_S)
    return done.returncode, done.stdout, done.stderr


def host_path(path):
    """The path as the host takes it: the Windows form under Wine."""
    return vgtools.wine.windows_path(path, host_env()) if ARGS.windows_bin else str(path)


class BatchRun:
    """One vghost --tracks run: exit status, per-track lines, summary rows."""

    def __init__(self, status, out, err):
        self.exit_status, self.stderr = status, err
        self.tracks, self.rows, self.counts, self.json = {}, {}, {}, None
        current = None
        in_summary = False
        for line in out.split(b"\n"):
            if not line:
                continue
            if line.startswith(b"{"):
                self.json = json.loads(line.decode())
                continue
            if line == b"summary:":
                in_summary = True
                continue
            if in_summary:
                if line.startswith(b"counts: "):
                    self.counts = dict(item.split("=") for item in line.decode()[8:].split())
                else:
                    fields = [unescape_field(f) for f in line.split(b"\t")]
                    self.rows[int(fields[0])] = fields[1:]
                continue
            kind, _, text = line.partition(b": ")
            if kind == b"track":
                current = int(text)
                self.tracks[current] = []
            self.tracks[current].append((kind.decode(), unescape_field(text)))

    def outcome(self, track):
        return self.rows[track][0].decode()

    def lines(self, track, kind):
        return [text for k, text in self.tracks[track] if k == kind]


class BatchTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vg-batch-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.server = Lyricsd(ARGS.lyricsd, ARGS.catalogue, self.work / "lyricsd.log")
        self.addCleanup(self.server.stop)

    def folder(self, name):
        folder = self.work / name
        folder.mkdir()
        return folder

    def write_list(self, name, tracks, encoding, header=b""):
        path = self.work / name
        path.write_bytes(header + b"".join(
            ("\t".join(track) + "\n").encode(encoding) for track in tracks))
        return path

    def host_command(self, folder, *args, escapes=False):
        """vghost's command line for lookups into folder; with escapes the
        texts are --escapes texts, the folder's made here."""
        if ARGS.windows_bin:
            command = [str(ARGS.wine_run), str(ARGS.windows_bin / "vghost.exe")]
            folder_text = host_path(folder) + "\\"
        else:
            command = [str(ARGS.native_bin / "vghost")]
            folder_text = str(folder) + "/"
        if escapes:
            folder_text = escape_field(folder_text.encode("cp1252"))
            args = ("--escapes",) + args
        return command + ["--no-gui", *args, "--folder", folder_text,
                          "--server-port", str(self.server.port)]

    def batch_command(self, track_list, folder, *extra):
        """vghost's command line for a batch of track_list into folder."""
        return self.host_command(folder, "--tracks", host_path(track_list), *extra)

    def run_batch(self, track_list, folder, *extra):
        run = BatchRun(*run_quiet(self.batch_command(track_list, folder, *extra)))
        # A track looked up ends with its outcome, the one its summary row names.
        for track, row in run.rows.items():
            if track not in run.tracks:  # only listed: a track left out is never looked up
                self.assertIn(row[0], (b"untitled", b"unspellable"))
            elif not run.lines(track, "skipped"):
                self.assertEqual([row[0]], run.lines(track, "outcome"), run.tracks[track])
        return run

    def test_found_missing_and_present_then_skipped_then_forced(self):
        folder = self.folder("lyrics")
        present_file = folder / ("%s_%s_%s.txt" % PRESENT)
        present_file.write_bytes(HAND_EDITED)
        track_list = self.write_list("cd.tsv", [FOUND, MISSING, PRESENT], "utf-8")

        first = self.run_batch(track_list, folder)
        self.assertEqual(first.exit_status, 4, first.stderr)
        self.assertEqual([first.outcome(n) for n in (1, 2, 3)],
                         ["found", "not-found", "present"])
        self.assertEqual(first.counts, {"found": "1", "present": "1", "repaired": "0",
                                        "missed-recently": "0", "untitled": "0",
                                        "unspellable": "0", "not-found": "1", "unsuitable": "0",
                                        "refused": "0", "cut-short": "0", "not-written": "0",
                                        "download-failed": "0", "connection-failed": "0"})
        # A fetched track reads as a single lookup; a skipped one has no lookup lines.
        self.assertEqual(first.lines(1, "result"), [b"0"])
        self.assertEqual(first.lines(1, "status")[-1], "Reading: Caf\u00e9 Noir".encode("cp1252"))
        self.assertEqual(first.lines(1, "loads"), [b"0"])
        self.assertEqual(first.lines(2, "status")[-1], b"Song not found: No Such Song")
        self.assertEqual(first.tracks[3], [("track", b"3"), ("skipped", b"present")])
        self.assertEqual(first.rows[1][1:4], [t.encode("cp1252") for t in FOUND])
        self.assertIn(b"progress: track 1 of 3: Caf\xe9 Noir (elapsed ", first.stderr)
        self.assertIn(b"about ? s left)", first.stderr)
        self.assertIn(b"progress: track 2 of 3: No Such Song", first.stderr)
        self.assertNotIn(b"progress: track 3 of 3", first.stderr)
        self.assertEqual(present_file.read_bytes(), HAND_EDITED)
        found_file = [p for p in folder.iterdir() if p.name.startswith("Mira Castell_")]
        self.assertEqual(len(found_file), 1)
        self.assertTrue(found_file[0].read_bytes().startswith(b"@ARTIST: Mira Castell"))
        self.assertEqual(len(self.server.requests()), 3)  # search, page, search

        second = self.run_batch(track_list, folder, "--json")
        self.assertEqual(second.exit_status, 4, second.stderr)
        self.assertEqual([t["outcome"] for t in second.json["tracks"]],
                         ["present", "missed-recently", "present"])
        self.assertEqual(second.json["tracks"][0]["song"], FOUND[2])
        self.assertEqual(second.tracks[2], [("track", b"2"), ("skipped", b"missed recently")])
        self.assertEqual(len(self.server.requests()), 3)  # nothing asked again
        self.assertNotIn(b"progress:", second.stderr)

        # --retry-missed asks the missed song again, and only it; its miss
        # is remembered anew, so the next run skips it again.
        retried = self.run_batch(track_list, folder, "--retry-missed")
        self.assertEqual([retried.outcome(n) for n in (1, 2, 3)],
                         ["present", "not-found", "present"])
        self.assertEqual(len(self.server.requests()), 3 + 1)
        self.assertEqual(self.run_batch(track_list, folder).outcome(2), "missed-recently")

        forced = self.run_batch(track_list, folder, "--force")
        self.assertEqual([forced.outcome(n) for n in (1, 2, 3)],
                         ["found", "not-found", "found"])
        self.assertEqual(forced.exit_status, 4, forced.stderr)
        self.assertTrue(present_file.read_bytes().startswith(b"@ARTIST: Juniper Vale"))
        self.assertEqual(len(self.server.requests()), 4 + 5)

    def test_audio_files_and_seconds_pass_to_the_summary(self):
        # A list as vgtags writes one: UTF-8 names, then the audio file's
        # path (here not UTF-8) and its seconds. The names are looked up
        # as ever; the path and seconds only reach the summary.
        folder = self.folder("lyrics")
        path = self.work / "audio.tsv"
        found = "\t".join(FOUND).encode()
        path.write_bytes(found + b"\t/music/Caf\xe9 Noir.flac\t187\n"
                         + "\t".join(MISSING).encode() + b"\t/music/missing.ogg\t\n"
                         + "\t".join(PRESENT).encode() + b"\n")
        run = self.run_batch(path, folder)
        self.assertEqual(run.rows[1][0], b"found", run.stderr)
        self.assertEqual(run.rows[1][5:], [b"/music/Caf\xe9 Noir.flac", b"187"])
        self.assertEqual(run.rows[2][5:], [b"/music/missing.ogg", b""])
        self.assertEqual(len(run.rows[3]), 5)
        self.assertEqual(run.lines(1, "song"), [FOUND[2].encode("cp1252")])
        as_json = self.run_batch(path, folder, "--json", "--force").json["tracks"]
        self.assertEqual([(t.get("audio"), t.get("duration", "absent")) for t in as_json],
                         [("/music/Caf\ufffd Noir.flac", 187), ("/music/missing.ogg", None),
                          (None, "absent")])

    def test_every_track_with_lyrics_exits_0(self):
        folder = self.folder("lyrics")
        track_list = self.write_list("two.tsv", [FOUND, PRESENT], "utf-8")
        run = self.run_batch(track_list, folder)
        self.assertEqual(run.exit_status, 0, run.stderr)
        self.assertEqual(run.counts["found"], "2")

    def test_pages_and_empty_files_are_fetched_again_as_repaired(self):
        # What an interrupted lookup or a full disk can leave under a lyrics
        # name is fetched again; whatever else a file holds is the user's.
        folder = self.folder("lyrics")
        planted = {
            "Orchard Lane": (b"<HTML><HEAD><TITLE>a raw page</TITLE>", "repaired"),
            "Paper Kites": (b"", "repaired"),
            "Small Hours": (b" \r\n\tHTTP/1.0 200 OK\r\n\r\n<HTML>", "repaired"),
            "Weathervane": (b"\r\n", "repaired"),
            "Almanac": (HAND_EDITED, "present"),
            "Lighthouse Radio": (b"notes: <b>bold</b> HTTP/1.0\r\n", "present"),
        }
        for song, (content, _) in planted.items():
            vale_file(folder, song).write_bytes(content)
        track_list = self.write_list("cd.tsv", [VALE + (song,) for song in planted], "utf-8")

        run = self.run_batch(track_list, folder, "--json")
        self.assertEqual(run.exit_status, 0, run.stderr)
        self.assertEqual([t["outcome"] for t in run.json["tracks"]],
                         [outcome for _, outcome in planted.values()])
        self.assertEqual(run.json["counts"]["repaired"], 4)
        self.assertEqual(run.json["counts"]["present"], 2)
        for song, (content, outcome) in planted.items():
            text = vale_file(folder, song).read_bytes()
            if outcome == "present":
                self.assertEqual(text, content, song)
            else:
                self.assertTrue(text.startswith(b"@ARTIST: Juniper Vale\r\n"), (song, text[:40]))
        self.assertEqual(len(self.server.requests()), 8)  # a search and a page for each of four

        again = self.run_batch(track_list, folder)
        self.assertEqual([again.outcome(n) for n in range(1, 7)], ["present"] * 6)

    def test_a_page_a_full_disk_left_is_not_written_and_repaired_next(self):
        # Room for the page but not for its conversion, and no older file: the
        # page stays under the lyrics name. The batch says not-written, as a
        # single lookup does, in the table and in JSON, and exits 4; once
        # there is room, the next batch fetches it again as repaired.
        track_list = self.write_list("one.tsv", [FOUND], "utf-8")
        for form, extra in (("table", ()), ("json", ("--json",))):
            with self.subTest(form=form):
                disk = self.work / f"disk-{form}"
                folder, reason = full_tmpfs_folder(self, disk, 1)
                if folder is None:
                    self.skipTest(f"cannot mount a tmpfs: {reason}")
                run = self.run_batch(track_list, folder, *extra)
                self.assertEqual(run.exit_status, 4, run.stderr)
                if run.json:
                    outcome, counts = run.json["tracks"][0]["outcome"], run.json["counts"]
                else:
                    outcome, counts = run.outcome(1), {k: int(v) for k, v in run.counts.items()}
                self.assertEqual(outcome, "not-written")
                self.assertEqual((counts["found"], counts["not-written"]), (0, 1), counts)
                lyrics = [p for p in folder.iterdir() if p.name.startswith("Mira Castell_")]
                self.assertEqual(len(lyrics), 1, list(folder.iterdir()))
                self.assertTrue(lyrics[0].read_bytes().startswith(b"<HTML>"),
                                lyrics[0].read_bytes()[:40])
        make_room(disk, 4)
        again = self.run_batch(track_list, folder)
        self.assertEqual(again.exit_status, 0, again.stderr)
        self.assertEqual(again.outcome(1), "repaired")
        self.assertTrue(lyrics[0].read_bytes().startswith(b"@ARTIST: Mira Castell"))

    def test_the_estimate_counts_only_tracks_still_to_fetch(self):
        # Two lookups, then forty tracks already there: before the second
        # lookup one lookup is left, not forty-one tracks.
        folder = self.folder("lyrics")
        present = [VALE + (f"Present {n}",) for n in range(40)]
        for track in present:
            vale_file(folder, track[2]).write_bytes(HAND_EDITED)
        track_list = self.write_list("cd.tsv", [FOUND, PRESENT] + present, "utf-8")
        run = self.run_batch(track_list, folder)
        self.assertEqual(run.exit_status, 0, run.stderr)
        progress = re.search(rb"progress: track 2 of 42: Almanac \(elapsed ([0-9.]+) s, "
                             rb"about ([0-9.]+) s left\)", run.stderr)
        self.assertIsNotNone(progress, run.stderr)
        elapsed, left = float(progress.group(1)), float(progress.group(2))
        # One lookup's mean time is at most the time so far.
        self.assertLessEqual(left, elapsed + 0.05, run.stderr)

    def test_stale_temporary_files_of_the_module_are_removed(self):
        # A batch removes them at its start, and so does a single lookup.
        names = {"vg0a3f": True, "vgffff": True,  # the module's, left by an ended lookup
                 "vg1b2c": False,  # the module's, but recent: a running lookup may hold it
                 "vgnotes.txt": False, "vg12345": False, "vg0a3f.bak": False, "vg0A3F": False,
                 "vg0a3": False, "xvg0a3f": False}
        old = time.time() - STALE_S
        track_list = self.write_list("one.tsv", [PRESENT], "utf-8")
        single = ["--artist", PRESENT[0], "--album", PRESENT[1], "--song", PRESENT[2]]

        def batch(folder):
            run = self.run_batch(track_list, folder)
            return run.exit_status, run.stderr

        def single_lookup(folder):
            status, _, err = run_quiet(self.host_command(folder, *single))
            return status, err

        runs = {"batch": batch, "single_lookup": single_lookup}
        for form, run in runs.items():
            with self.subTest(form):
                folder = self.folder(form)
                for name, _ in names.items():
                    (folder / name).write_bytes(b"")
                    if name != "vg1b2c":
                        os.utime(folder / name, (old, old))
                (folder / "vgdead").mkdir()  # a folder of that form is not the module's file
                os.utime(folder / "vgdead", (old, old))
                vale_file(folder, "Almanac").write_bytes(HAND_EDITED)

                status, err = run(folder)
                self.assertEqual(status, 0, err)
                self.assertIn(b"vghost: removed 2 temporary files left by an ended lookup\n", err)
                left = sorted(p.name for p in folder.iterdir())
                self.assertEqual(left, sorted([n for n, stale in names.items() if not stale]
                                              + ["vgdead", vale_file(folder, "Almanac").name]))

    def test_lookups_of_one_song_at_once_convert_it_once(self):
        # Processes that look up the same song into the same folder at once:
        # each lookup stores the page under the lyrics name and converts it
        # there, so one whose page another's finished file replaced between
        # the two would convert that text again (CR CR LF line ends). Every
        # round must leave one file, the one a lookup alone writes. Under
        # Wine half of them have a TMPDIR of their own, so they talk to
        # another wineserver of the same prefix, as runs from two shells with
        # two TMPDIRs do: the lock must reach across wineservers.
        folder = self.folder("lyrics")
        lyrics = vale_file(folder, "Orchard Lane")
        command = self.host_command(folder, "--artist", VALE[0], "--album", VALE[1],
                                    "--song", "Orchard Lane")
        status, _, err = run_quiet(command)
        self.assertEqual(status, 0, err)
        alone = lyrics.read_bytes()
        self.assertNotIn(b"\r\r\n", alone)
        wrong = []
        # The file is also read all along: a file converted twice may be
        # replaced by a later lookup's before the round ends.
        racing = threading.Event()
        seen_twice = []

        def read_all_along():
            while racing.is_set():
                with contextlib.suppress(OSError):
                    if b"\r\r\n" in lyrics.read_bytes():
                        seen_twice.append(1)

        # Short: Wine's server socket lies below it.
        other_tmp = tempfile.mkdtemp(prefix="vgr")
        self.addCleanup(shutil.rmtree, other_tmp, ignore_errors=True)
        envs = [host_env(), dict(host_env(), TMPDIR=other_tmp)]
        if ARGS.windows_bin:  # the second wineserver is this test's to stop
            self.addCleanup(subprocess.run, ["wineserver", "-k"], env=envs[1],
                            stderr=subprocess.DEVNULL, timeout=HOST_TIMEOUT_S)
        with vgtools.processes.ProcessSet() as processes:
            for round_number in range(RACE_ROUNDS):
                outputs = [tempfile.TemporaryFile() for _ in range(RACERS)]
                racers = [processes.start(command + ["--repeat", str(RACE_REPEAT)],
                                          stdout=subprocess.DEVNULL, stderr=output,
                                          env=envs[i % 2]) for i, output in enumerate(outputs)]
                racing.set()
                reader = threading.Thread(target=read_all_along)
                reader.start()
                try:
                    for racer, output in zip(racers, outputs):
                        status = racer.wait(timeout=HOST_TIMEOUT_S)
                        processes.forget(racer)
                        output.seek(0)
                        if status != 0:
                            wrong.append((round_number, "exit status %d" % status,
                                          output.read()))
                        output.close()
                finally:
                    racing.clear()
                    reader.join()
                if seen_twice:
                    wrong.append((round_number, "converted twice", len(seen_twice)))
                    seen_twice.clear()
                left = sorted(p.name for p in folder.iterdir())
                held = lyrics.read_bytes() if lyrics.exists() else None
                if left != [lyrics.name] or held != alone:
                    wrong.append((round_number, left, held and held.count(b"\r\r\n")))
        rounds = sorted(set(entry[0] for entry in wrong))
        self.assertFalse(wrong, "%d of %d rounds went wrong: %r"
                         % (len(rounds), RACE_ROUNDS, wrong))

    def test_an_interrupted_batch_keeps_its_misses(self):
        # Ctrl-C in the middle of a batch: the misses seen so far are saved
        # before the process ends with 130, although the state is otherwise
        # written only at the end, and the summary names the tracks done.
        folder = self.folder("lyrics")
        track_list = self.write_list(
            "cd.tsv", [VALE + ("Missing %d" % n,) for n in range(1, 301)], "utf-8")
        err = open(self.work / "interrupted.err", "w+b")
        self.addCleanup(err.close)
        process = subprocess.Popen(
            self.batch_command(track_list, folder), stdout=subprocess.PIPE,
            stderr=err, stdin=subprocess.DEVNULL, env=host_env())
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        seen = b""
        deadline = time.time() + HOST_TIMEOUT_S
        while b"track: 3\n" not in seen and time.time() < deadline:
            chunk = process.stdout.read1(4096)
            if not chunk:
                break
            seen += chunk
        self.assertIn(b"track: 3\n", seen)
        process.send_signal(signal.SIGINT)
        seen += process.stdout.read()
        self.assertEqual(process.wait(timeout=60), 130)
        rows = [row.split(b"\t") for row in seen.split(b"summary:\n")[1].split(b"\n")[:-2]]
        self.assertEqual([row[:5] for row in rows],
                         [[b"%d" % n, b"not-found", *(t.encode() for t in VALE),
                           b"Missing %d" % n] for n in range(1, len(rows) + 1)])
        err.seek(0)
        self.assertEqual(err.read().split(b"\n")[-2:],
                         [b"interrupted after %d of 300 tracks; 0 found" % len(rows), b""])
        state = (folder / ".versegrab-missed").read_bytes().decode()
        saved = [line.split("\t")[3] for line in state.splitlines()]
        # A lookup that ended as the signal came may have noted its miss
        # without its row.
        self.assertIn(len(saved), (len(rows), len(rows) + 1), seen[-300:])
        self.assertGreaterEqual(len(saved), 2)
        self.assertEqual(sorted(saved), sorted("Missing %d" % n for n in range(1, len(saved) + 1)))

    def test_windows1252_and_utf8_lists_give_the_same_files(self):
        tracks = [FOUND, ("Mira Castell", "Rue des \u00c9toiles", "\u00c9l"), PRESENT]
        lists = {"utf8": self.write_list("utf8.tsv", tracks, "utf-8"),
                 "bom": self.write_list("bom.tsv", tracks, "utf-8", header=b"\xef\xbb\xbf"),
                 "cp1252": self.write_list("cp1252.tsv", tracks, "cp1252")}
        cue = self.work / "disc.cue"
        cue.write_bytes(("REM GENRE Chanson\r\nPERFORMER \"Mira Castell\"\r\n"
                         "TITLE \"Rue des \u00c9toiles\"\r\nFILE \"disc.wav\" WAVE\r\n"
                         "  TRACK 01 AUDIO\r\n    TITLE \"Caf\u00e9 Noir\"\r\n"
                         "  TRACK 02 AUDIO\r\n    TITLE \u00c9l\r\n"
                         "  TRACK 03 AUDIO\r\n    TITLE \"Almanac\"\r\n"
                         "    PERFORMER \"Juniper Vale\"\r\n").encode("cp1252"))
        files = {}
        for name, path in list(lists.items()) + [("cue", cue)]:
            folder = self.folder(name)
            run = self.run_batch(path, folder)
            self.assertEqual([run.outcome(n) for n in (1, 2, 3)], ["found", "found", "found"],
                             (name, run.stderr))
            files[name] = {p.name: p.read_bytes() for p in folder.iterdir()}
        self.assertEqual(len(files["utf8"]), 3)
        self.assertEqual(files["bom"], files["utf8"])
        self.assertEqual(files["cp1252"], files["utf8"])
        self.assertEqual({k: v for k, v in files["cue"].items() if k.startswith("Mira")},
                         {k: v for k, v in files["utf8"].items() if k.startswith("Mira")})
        # The CUE sheet's disc title is the album of every track, Almanac's
        # too: the song is found filed under its own album and stored under
        # the names asked for (in the host's own code page, hence the prefix).
        self.assertEqual([v for k, v in files["cue"].items() if k.startswith("Juniper Vale_Rue ")],
                         [files["utf8"]["Juniper Vale_Tin Roof Almanac_Almanac.txt"]])

    def sample_album_titles(self):
        """The sample album's twelve titles, from its CUE sheet."""
        sheet = (ALBUMS / "Juniper Vale - Tin Roof Almanac.cue").read_text(encoding="utf-8")
        titles = [line.strip()[len("TITLE "):].strip('"') for line in sheet.splitlines()
                  if line.startswith("    TITLE ")]
        self.assertEqual(len(titles), 12)
        return titles

    def lyrics_files(self, folder):
        return {p.name: p.read_bytes() for p in folder.iterdir() if not p.name.startswith(".")}

    def test_sheet_and_database_shapes_of_the_sample_album(self):
        titles = self.sample_album_titles()
        # As a Windows ripper saves an enhanced CD: UTF-16 LE with its mark and
        # CR LF, a data track at the end, and track 5 without CD-Text.
        sheet = ["PERFORMER \"Juniper Vale\"", "TITLE \"Tin Roof Almanac\"",
                 "FILE \"disc.bin\" BINARY"]
        for number, title in enumerate(titles, 1):
            sheet += ["  TRACK %02d AUDIO" % number]
            sheet += [] if number == 5 else ["    TITLE \"%s\"" % title]
            sheet += ["    INDEX 01 %02d:00:00" % (number * 3)]
        sheet += ["  TRACK 13 MODE1/2352", "    INDEX 01 40:00:00"]
        cue = self.work / "enhanced.cue"
        cue.write_bytes(b"\xff\xfe" + "\r\n".join(sheet + [""]).encode("utf-16-le"))
        enhanced = self.run_batch(cue, self.folder("enhanced"))
        self.assertEqual(enhanced.exit_status, 4, enhanced.stderr)
        self.assertEqual([enhanced.outcome(n) for n in range(1, 12)], ["found"] * 11)
        self.assertEqual([enhanced.rows[n][3].decode("cp1252") for n in range(1, 12)],
                         titles[:4] + titles[5:])
        self.assertIn(b"enhanced.cue: line 16: left out (untitled): TRACK 05 has no TITLE",
                      enhanced.stderr)
        # The untitled track is listed after the others with what the sheet says of it.
        self.assertEqual(enhanced.rows[12], [b"untitled", b"Juniper Vale", b"Tin Roof Almanac",
                                             b"", b""])
        self.assertEqual(enhanced.counts["untitled"], "1")
        self.assertEqual(sorted(enhanced.rows), list(range(1, 13)))
        self.assertNotIn(b"TRACK 13", enhanced.stderr)

        # The same disc as a CD database entry in Latin-1, and as a
        # various-artists entry whose titles carry the artist.
        head = "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 2460 seconds\n#\n"
        one_artist = head + "DISCID=b409990c\nDTITLE=Juniper Vale / Tin Roof Almanac\n" + "".join(
            "TTITLE%d=%s\n" % (i, title) for i, title in enumerate(titles))
        various = head + "DISCID=b409990c\nDTITLE=Various Artists / Tin Roof \nDTITLE=Almanac\n"
        various += "".join(
            "TTITLE%d=Juniper Vale %s %s\n" % (i, "/" if i % 2 else "-", title)
            for i, title in enumerate(titles))
        files = {}
        for name, text in [("latin1", one_artist), ("various", various)]:
            entry = self.work / (name + ".xmcd")
            entry.write_bytes((text + "EXTD=\nPLAYORDER=\n").encode("latin-1"))
            folder = self.folder(name)
            run = self.run_batch(entry, folder)
            self.assertEqual(run.exit_status, 0, (name, run.stderr))
            self.assertEqual([run.outcome(n) for n in range(1, 13)], ["found"] * 12, name)
            files[name] = self.lyrics_files(folder)
        self.assertEqual(len(files["latin1"]), 12)
        self.assertEqual(files["various"], files["latin1"])
        enhanced_files = self.lyrics_files(self.work / "enhanced")
        self.assertEqual(enhanced_files, {k: v for k, v in files["latin1"].items()
                                          if not k.endswith("_%s.txt" % titles[4])})

    def serve_folded_songs(self):
        """Serves a catalogue of FOLDED_SONGS, imported here, instead of the
        bundled one."""
        songs = self.work / "songs"
        songs.mkdir()
        for i, ((artist, album, title), _) in enumerate(FOLDED_SONGS):
            (songs / f"{i}.txt").write_text(f"Artist: {artist}\nAlbum: {album}\nTitle: {title}"
                                            f"\n\nThe verse of {title}\n", encoding="utf-8")
        catalogue = self.work / "folded.sqlite"
        done = vgtools.processes.run_quiet([str(ARGS.lyricsd), "import", "--catalogue",
                                            str(catalogue), str(songs)], timeout=HOST_TIMEOUT_S)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.server.stop()
        self.server = Lyricsd(ARGS.lyricsd, catalogue, self.work / "folded.log")
        self.addCleanup(self.server.stop)

    def assert_folded_lyrics(self, folder, sent):
        """The lyrics file of the folded names sent: named and tagged with
        them, the song's line from the page folded the same, no "?"."""
        lyrics = folder / ("%s_%s_%s.txt" % sent)
        self.assertTrue(lyrics.is_file(), sorted(p.name for p in folder.iterdir()))
        text = lyrics.read_bytes()
        self.assertIn(b"@SONG: %s\r\n" % sent[2].encode("cp1252"), text)
        self.assertIn(b"The verse of %s" % sent[2].encode("cp1252"), text)
        self.assertNotIn(b"?", text)

    def test_folded_names_are_found_and_unspellable_ones_counted(self):
        self.serve_folded_songs()
        folder = self.folder("lyrics")
        track_list = self.write_list("names.tsv", [names for names, _ in FOLDED_SONGS], "utf-8")
        spelled = [sent for _, sent in FOLDED_SONGS if sent]
        unspellable = [names for names, sent in FOLDED_SONGS if not sent]

        run = self.run_batch(track_list, folder)
        self.assertEqual(run.exit_status, 4, run.stderr)
        # The tracks looked up first, by the names sent, then the unspellable
        # ones with the list's own names.
        for number, sent in enumerate(spelled, 1):
            self.assertEqual(run.rows[number][:4], [b"found"] + [t.encode("cp1252") for t in sent])
            self.assert_folded_lyrics(folder, sent)
        for number, names in enumerate(unspellable, len(spelled) + 1):
            self.assertEqual(run.rows[number], [b"unspellable"] + [t.encode() for t in names]
                             + [b""])
            self.assertNotIn(number, run.tracks, "an unspellable track was looked up")
        self.assertEqual(sorted(run.rows), list(range(1, len(FOLDED_SONGS) + 1)))
        self.assertEqual((run.counts["found"], run.counts["unspellable"]), ("5", "3"))
        for line, (names, sent) in enumerate(FOLDED_SONGS, 1):
            said = b"names.tsv: line %d: left out (unspellable): " % line
            self.assertEqual(said in run.stderr, sent is None, run.stderr)
        self.assertEqual(len(self.server.requests()), 2 * len(spelled))

        again = self.run_batch(track_list, folder, "--json")
        self.assertEqual(again.exit_status, 4, again.stderr)
        self.assertEqual([(t["outcome"], t["artist"], t["album"], t["song"])
                          for t in again.json["tracks"]],
                         [("present",) + sent for sent in spelled]
                         + [("unspellable",) + names for names in unspellable])
        self.assertEqual(again.json["counts"]["unspellable"], 3)

    def test_single_lookup_of_a_folded_name(self):
        self.serve_folded_songs()
        folder = self.folder("lyrics")
        for names, sent in FOLDED_SONGS:
            with self.subTest(song=names[2]):
                texts = [escape_field(t.encode()) for t in names]
                status, out, err = run_quiet(self.host_command(
                    folder, "--utf8", "--artist", texts[0], "--album", texts[1], "--song",
                    texts[2], escapes=True))
                if sent is None:
                    self.assertEqual(status, 2, err)
                    self.assertIn(b"vghost: --artist %s: holds a character Windows-1252 cannot "
                                  b"spell" % names[0].encode(), err)
                    self.assertNotIn(b"status:", out)
                    continue
                self.assertEqual(status, 0, err)
                self.assertIn(b"\noutcome: found\n", out)
                self.assertIn(b"\nstatus: Querying: %s\n" % sent[2].encode("cp1252"), out)
                self.assertIn(b"_%s.txt\n" % sent[2].encode("cp1252"), out)
                self.assert_folded_lyrics(folder, sent)
        self.assertEqual(len(self.server.requests()), 2 * 5)

    def test_unusable_lists_are_refused_before_any_connection(self):
        cases = {
            "bad_line.tsv": (b"Mira Castell\tRue des Etoiles\tCafe Noir\n# fine\n"
                             b"Juniper Vale\tAlmanac\n", b"line 3: 2 fields, expected 3"),
            "no_disc_title.cue": (b"PERFORMER \"Mira Castell\"\nTRACK 01 AUDIO\n"
                                  b"  TITLE \"Cafe Noir\"\n",
                                  b"line 2: no disc TITLE before the first TRACK"),
            "only_untitled.cue": (b"PERFORMER \"Mira Castell\"\nTITLE \"Rue\"\nTRACK 01 AUDIO\n"
                                  b"  INDEX 01 00:00:00\nTRACK 02 MODE1/2352\n",
                                  b"line 3: no audio TRACK can be looked up: "
                                  b"TRACK 01 has no TITLE"),
            "no_dtitle.xmcd": (b"# xmcd\n#\nDISCID=01\nTTITLE0=Cafe Noir\n",
                               b"starts as a CD database entry (# xmcd) but has no DTITLE= line"),
        }
        folder = self.folder("lyrics")
        for name, (text, reason) in cases.items():
            with self.subTest(name):
                path = self.work / name
                path.write_bytes(text)
                run = self.run_batch(path, folder)
                self.assertEqual(run.exit_status, 2)
                self.assertIn(name.encode() + b": " + reason, run.stderr)
                self.assertEqual(run.tracks, {})
        self.assertEqual(self.server.requests(), [])
        self.assertEqual(list(folder.iterdir()), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--native-bin", type=pathlib.Path,
                        help="bin folder of a native build (vghost, versegrab.so, gensck32.so)")
    parser.add_argument("--windows-bin", type=pathlib.Path,
                        help="bin folder of the windows build; runs vghost.exe under Wine")
    add_server_options(parser)
    parser.add_argument("--wine-run", type=pathlib.Path)
    parser.add_argument("--wineprefix")
    ARGS, rest = parser.parse_known_args()
    if bool(ARGS.native_bin) == bool(ARGS.windows_bin):
        sys.exit("batch_e2e: give one of --native-bin and --windows-bin")
    if ARGS.windows_bin:
        ARGS.wineprefix = os.path.abspath(os.environ.get("VERSEGRAB_WINEPREFIX",
                                                         ARGS.wineprefix or "build/wine"))
        needed = [ARGS.windows_bin / n for n in ("vghost.exe", "versegrab.dll", "gensck32.dll")]
    else:
        needed = [ARGS.native_bin / n for n in ("vghost", "versegrab.so", "gensck32.so")]
    require_files("batch_e2e", needed + [ARGS.lyricsd, ARGS.catalogue], "build it first")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
