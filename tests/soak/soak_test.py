#!/usr/bin/env python3
"""Soak test: one vghost.exe runs a list of 1,000 tracks (found and missing
songs mixed) against lyricsd, and its open descriptors and resident memory,
and those of the wineserver, must not grow between a warm point early in the
run and its end. Wine 8 reports Win32 handle and memory counts as 0, so the
figures come from /proc. Before the figures are trusted, the same measuring
code must see a deliberate leak in a small Windows program.

The run gets a Wine prefix of its own, so its wineserver serves no other
program and other Wine runs on the machine cannot move the figures: registry
files copied from the project's prefix and drive_c linked to it (read only
here; the copied update stamp keeps Wine from refreshing the prefix). Every
process the test starts is stopped by its id, also when it fails."""

import argparse
import ctypes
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

import vgtools.wine
from e2e_support import (Lyricsd, add_server_options, project_wineprefix,
                         require_files, stop, windows_programs)

ARGS = None  # set in main()

TRACKS = 1000
MISSING_EVERY = 4  # every fourth track asks for a song the server does not have
LEAK_ROUNDS = 300
# The early point: the first tracks load code and fill caches; after these the
# process is warm. Figures are the lowest seen over WINDOW tracks, so that a
# lookup in flight (its socket, its temporary file) does not count.
WARM_AFTER = 50
WINDOW = 20
SAMPLE_PAUSE_S = 0.003
# What the process may grow by between the two points and still count as not
# leaking: a leak of one descriptor per track, or of a few KiB per track, is
# far beyond these after 900 tracks. (The host keeps each track's outcome for
# its summary, 4 bytes a track, and a miss until the state is saved.)
DESCRIPTOR_SLACK = 3
RSS_SLACK_KIB = 2 * 1024
RSS_SLACK_FRACTION = 0.10
RUN_TIMEOUT_S = 600
WINE_START_TIMEOUT_S = 60
SERVER_LINGER_S = 10

PR_SET_PDEATHSIG = 1  # from <linux/prctl.h>
PROGRESS = re.compile(rb"^progress: track (\d+) of (\d+)")


def ends_with_test():
    """For Popen's preexec_fn: the child is killed when the test's process
    ends, so even a test that is itself killed (a ctest time-out) leaves no
    server or Wine program running. Wine keeps the setting across its exec
    chain, which never runs a set-user-ID file."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class OwnPrefix:
    """A Wine prefix for this test alone and its wineserver, started in the
    foreground so its id is the one to measure and to stop."""

    def __init__(self, shared, folder):
        if not (shared / ".versegrab-ready").exists():
            raise RuntimeError(f"{shared} is not set up; run scripts/setup")
        self.path = folder
        (folder / "dosdevices").mkdir(parents=True)
        os.symlink(shared / "drive_c", folder / "drive_c")
        for name in ["system.reg", "user.reg", "userdef.reg", ".update-timestamp"]:
            shutil.copy2(shared / name, folder / name)
        os.symlink("../drive_c", folder / "dosdevices" / "c:")
        os.symlink("/", folder / "dosdevices" / "z:")
        # Persistent between the test's runs, yet gone by itself shortly
        # after the last one even if the test is killed before it stops it
        # (killed with the test instead, it would leave Wine's helpers behind).
        self.server = subprocess.Popen(["wineserver", "-f", f"-p{SERVER_LINGER_S}"],
                                       env=self.env(),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        # Wine's own helpers (services.exe and the rest) start with the first
        # program and keep its output; this one writes nowhere, so the pipes
        # of the measured runs close when their program ends.
        try:
            subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env(), check=False,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WINE_START_TIMEOUT_S)
        except Exception:
            self.stop()
            raise

    def env(self, extra=None):
        # What scripts/wine-run sets, for this prefix.
        env = vgtools.wine.wine_env(self.path, {"WINEDLLOVERRIDES": "mscoree,mshtml="})
        env.update(extra or {})
        return env

    def stop(self):
        if self.server.poll() is None:
            subprocess.run(["wineserver", "-k"], env=self.env(), check=False,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                stop(self.server)


def read_figures(pid):
    """(open descriptors, VmRSS in KiB) of a process, or None once it is gone."""
    try:
        descriptors = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/status") as f:
            status = f.read()
    except OSError:
        return None
    match = re.search(r"^VmRSS:\s+(\d+) kB", status, re.M)
    return (descriptors, int(match.group(1))) if match else None


class MeasuredRun:
    """Runs a Wine program that prints "progress: track N of M" lines on
    stderr and samples it and the wineserver while the early window (tracks
    WARM_AFTER+1 to WARM_AFTER+WINDOW) and the late one (the WINDOW tracks
    before the last WINDOW) are under way. The late window ends WINDOW tracks
    before the end, so a sample can never fall into the program's exit, which
    closes its handles and would hide a leak."""

    def __init__(self, prefix, program, args, timeout=RUN_TIMEOUT_S, env=None):
        self.prefix = prefix
        self.samples = {"early": [], "late": []}
        self.stderr_lines = []
        self.track, self.total = 0, 0
        with tempfile.TemporaryFile() as out:
            self.process = subprocess.Popen(
                ["wine", str(program)] + args, env=prefix.env(env), preexec_fn=ends_with_test,
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
            try:
                reader = threading.Thread(target=self._read_progress, daemon=True)
                reader.start()
                self._sample(pathlib.Path(program).name, time.time() + timeout)
                self.exit_status = self.process.wait(timeout=30)
                reader.join(timeout=10)
            finally:
                stop(self.process)
                self.process.stderr.close()
            out.seek(0)
            self.stdout = out.read()

    def _read_progress(self):
        for line in self.process.stderr:
            self.stderr_lines.append(line)
            match = PROGRESS.match(line)
            if match:
                self.track, self.total = int(match.group(1)), int(match.group(2))

    def _window(self):
        if WARM_AFTER < self.track <= WARM_AFTER + WINDOW:
            return "early"
        if self.total - 2 * WINDOW < self.track <= self.total - WINDOW:
            return "late"
        return None

    def _sample(self, program, deadline):
        pid = None
        while self.process.poll() is None:
            if time.time() > deadline:
                raise AssertionError(f"{program} still ran after {RUN_TIMEOUT_S} s")
            window = self._window()
            if window:
                pid = pid or vgtools.wine.wine_process_of(program, self.prefix.path)
                host = read_figures(pid) if pid else None
                server = read_figures(self.prefix.server.pid)
                if host and server:
                    self.samples[window].append(host + server)
            time.sleep(SAMPLE_PAUSE_S)

    def figures(self):
        """{"early"/"late": (host fds, host KiB, server fds, server KiB)},
        each the lowest seen in its window."""
        for window, rows in self.samples.items():
            if not rows:
                raise AssertionError(f"no sample in the {window} window; stderr ends "
                                     f"{self.stderr_lines[-5:]!r}")
        return {w: tuple(min(column) for column in zip(*rows)) for w, rows in self.samples.items()}


MEASURES = ["program descriptors", "program VmRSS KiB", "wineserver descriptors",
            "wineserver VmRSS KiB"]


def growth_beyond_bounds(figures):
    """The measures that grew past their bound from the early to the late
    window, each with its two figures."""
    grown = {}
    for i, name in enumerate(MEASURES):
        early, late = figures["early"][i], figures["late"][i]
        if "descriptors" in name:
            bound = DESCRIPTOR_SLACK
        else:
            bound = max(RSS_SLACK_KIB, early * RSS_SLACK_FRACTION)
        if late - early > bound:
            grown[name] = (early, late)
    return grown


def show(label, run, seconds):
    figures = run.figures()
    print(f"{label}: {seconds:.1f} s, {len(run.samples['early'])} and "
          f"{len(run.samples['late'])} samples")
    for i, name in enumerate(MEASURES):
        early, late = figures["early"][i], figures["late"][i]
        print(f"  {name:24} early {early:8}  late {late:8}  ({late - early:+})")


def catalogue_songs():
    listed = subprocess.run([str(ARGS.lyricsd), "list", "--catalogue", str(ARGS.catalogue)],
                            capture_output=True, check=True,
                            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    rows = [line.split("\t")[1:4] for line in listed.stdout.decode().splitlines() if line]
    if not rows:
        raise RuntimeError("the catalogue lists no songs")
    return rows


def track_list(songs):
    """TRACKS lines of artist, album and song: the catalogue's songs in turn,
    with a song the server does not have in every MISSING_EVERY-th line."""
    lines, missing = [], 0
    for n in range(TRACKS):
        if n % MISSING_EVERY == MISSING_EVERY - 1:
            missing += 1
            lines.append(f"Soak Nobody\tNo Such Album\tAbsent Song {n + 1}")
        else:
            lines.append("\t".join(songs[n % len(songs)]))
    return "\n".join(lines) + "\n", TRACKS - missing, missing


class Soak(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="versegrab-soak-"))
        try:
            cls.prefix = OwnPrefix(ARGS.wineprefix, cls.work / "wine")
        except Exception:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.prefix.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_1_measure_sees_deliberate_leaks(self):
        # The same measuring code over a program that leaks on purpose: a
        # file handle per round shows in both descriptor counts, a 64 KiB
        # block per round in the program's resident memory.
        cases = [("handles", {"program descriptors", "wineserver descriptors"}),
                 ("memory", {"program VmRSS KiB"})]
        for kind, expected in cases:
            with self.subTest(kind=kind):
                started = time.time()
                run = MeasuredRun(self.prefix, ARGS.leak_program, [str(LEAK_ROUNDS), kind])
                self.assertEqual(run.exit_status, 0, b"".join(run.stderr_lines[-5:]))
                figures = run.figures()
                show(f"deliberate {kind} leak, {LEAK_ROUNDS} rounds", run, time.time() - started)
                grown = growth_beyond_bounds(figures)
                self.assertTrue(expected <= set(grown), f"leak of {kind} not seen: {figures}")

    def test_2_thousand_tracks_leave_nothing_behind(self):
        text, found, missing = track_list(catalogue_songs())
        tracks = self.work / "tracks.txt"
        tracks.write_text(text, encoding="utf-8")
        folder = self.work / "lyrics"
        folder.mkdir()
        server = Lyricsd(ARGS.lyricsd, ARGS.catalogue, preexec_fn=ends_with_test)
        try:
            started = time.time()
            folder_windows = vgtools.wine.windows_path(folder, self.prefix.env()) + "\\"
            tracks_windows = vgtools.wine.windows_path(tracks, self.prefix.env())
            run = MeasuredRun(self.prefix, ARGS.windows_bin / "vghost.exe",
                              ["--no-gui", "--folder", folder_windows,
                               "--server-port", str(server.port),
                               "--tracks", tracks_windows, "--force"])
            seconds = time.time() - started
        finally:
            server.stop()
        lines = run.stdout.splitlines()
        tail = b"\n".join(lines[-5:]) + b"\n" + b"".join(run.stderr_lines[-5:])
        # Some tracks end without lyrics, so the batch's status is 4.
        self.assertEqual(run.exit_status, 4, tail)
        self.assertEqual(sum(1 for line in lines if line.startswith(b"track: ")), TRACKS, tail)
        counts = [line for line in lines if line.startswith(b"counts: ")]
        self.assertEqual(len(counts), 1, tail)
        got = {name.decode(): int(value)
               for name, value in re.findall(rb"([a-z-]+)=(\d+)", counts[0])}
        self.assertIn("found", got)
        # Every outcome is counted; all but these two are 0.
        self.assertEqual({name: n for name, n in got.items() if n},
                         {"found": found, "not-found": missing})
        loads = [line for line in lines if line.startswith(b"loads: ")]
        self.assertEqual(loads[-1:], [b"loads: 0"], "gensck32.dll still loaded at the end")
        figures = run.figures()
        show(f"{TRACKS} tracks ({found} found, {missing} not found)", run, seconds)
        self.assertEqual(growth_beyond_bounds(figures), {},
                         f"grew between track {WARM_AFTER} and the end")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", type=pathlib.Path, required=True)
    parser.add_argument("--leak-program", type=pathlib.Path, required=True)
    add_server_options(parser)
    parser.add_argument("--wineprefix", required=True,
                        help="the project's Wine prefix, whose drive_c and registry the test's "
                             "own prefix starts from; VERSEGRAB_WINEPREFIX overrides it")
    ARGS, rest = parser.parse_known_args()
    ARGS.wineprefix = pathlib.Path(project_wineprefix(ARGS.wineprefix))
    require_files("soak", windows_programs(ARGS.windows_bin)
                  + [ARGS.leak_program, ARGS.lyricsd, ARGS.catalogue])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)


if __name__ == "__main__":
    main()
