#!/usr/bin/env python3
"""A storm of Ctrl-C: scripts/lookup --tracks runs, two at a time, each
interrupted at a random moment of its run (the build check, the server's
start, the lookups, the summary, its end), until at least INTERRUPTS of them
were interrupted. The SIGINT goes to the run's process group, as a terminal's
Ctrl-C does. Each interrupted run must end within STOP_S with exit status
130, leave no process it started running, no temporary folder, and no cut
line on stdout (a summary row is whole or absent). A run that ended before
the signal came must have ended with its summary. Every process the test
starts is stopped by its id, also when it fails."""

import argparse
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None  # set in main()

INTERRUPTS = 50
WORKERS = 2
STOP_S = 15          # how long an interrupted run may take to end
FIRST_RUN_S = 1200   # the first run may have to build what the runs use
SHARED_WINE = ("wineserver", "services.exe", "explorer.exe", "winedevice.exe", "plugplay.exe",
               "svchost.exe", "rpcss.exe", "wineboot.exe")
TRACKS = ("Mira Castell\tRue des \u00c9toiles\tCaf\u00e9 Noir\n"
          "Juniper Vale\tTin Roof Almanac\tAlmanac\n"
          "Juniper Vale\tTin Roof Almanac\tNo Such Song\n"
          "Juniper Vale\tTin Roof Almanac\tOrchard Lane\n")


def leftovers(marker):
    """The command lines of processes that hold marker in their environment,
    but the wineserver and Wine's shared helpers, which outlive every run."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if command and not any(name in command.lower() for name in SHARED_WINE):
            found.append(command)
    return found


class Storm(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vg-storm-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.tracks = self.work / "cd.tsv"
        self.tracks.write_text(TRACKS, encoding="utf-8")
        self.lock = threading.Lock()
        self.interrupted = 0
        self.finished = 0
        self.whole_runs = []  # seconds of the runs that ended before their signal
        self.failures = []

    def start(self, worker, run):
        marker = f"VG_STORM_RUN={self.work}/{worker}/{run}"
        temporary = self.work / f"tmp-{worker}"
        temporary.mkdir(exist_ok=True)
        folder = self.work / f"lyrics-{worker}"
        out = open(self.work / f"{worker}.out", "w+b")
        err = open(self.work / f"{worker}.err", "w+b")
        env = dict(os.environ, TMPDIR=str(temporary), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env[marker.split("=", 1)[0]] = marker.split("=", 1)[1]
        process = subprocess.Popen(
            [str(ARGS.lookup), "--tracks", str(self.tracks), "--folder", str(folder), "--force"],
            env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
            start_new_session=True)
        process.err = err
        return process, out, marker.encode(), temporary

    def finish(self, process, out, marker, temporary, signalled, label):
        """Checks one run's end; a list of what is wrong with it."""
        wrong = []
        try:
            status = process.wait(timeout=STOP_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return [f"{label}: still running {STOP_S} s after SIGINT"]
        out.seek(0)
        text = out.read()
        out.close()
        process.err.seek(0)
        err_text = process.err.read()
        process.err.close()
        if text and not text.endswith(b"\n"):
            wrong.append(f"{label}: stdout ends in a cut line {text[-60:]!r}")
        for line in text.split(b"\n"):
            if line[:1].isdigit() and line.count(b"\t") != 5:
                wrong.append(f"{label}: a cut summary row {line!r}")
        # A SIGINT in the interpreter's first milliseconds, before the script
        # runs a line, ends it by the signal itself, which a shell reports as
        # 130 too; by then it has started nothing and written nothing.
        if status == 130 or (status == -signal.SIGINT and signalled and not text and not err_text):
            with self.lock:
                self.interrupted += 1
        elif status in (0, 4) and (not signalled or b"counts: " in text):
            with self.lock:
                self.finished += 1
        else:
            wrong.append(f"{label}: exit status {status}{' after SIGINT' if signalled else ''}: "
                         f"{err_text[-300:]!r}")
        deadline = time.monotonic() + 5
        while leftovers(marker) and time.monotonic() < deadline:
            time.sleep(0.1)  # a killed Wine program takes a moment to go
        left = leftovers(marker)
        if left:
            wrong.append(f"{label}: left running: {left}")
        # Only the run's own folder counts; Wine keeps files of its own there.
        left = [p.name for p in temporary.iterdir() if p.name.startswith("versegrab-lookup.")]
        if left:
            wrong.append(f"{label}: left {left}")
            for name in left:
                shutil.rmtree(temporary / name, ignore_errors=True)
        return wrong

    def window(self, full_run_s):
        """How long a run takes, for drawing the signal's moment: the timed
        run, or the median of the runs that ended before their signal when
        that is shorter (a first session on a fresh prefix times long)."""
        with self.lock:
            runs = sorted(self.whole_runs)
        if len(runs) < 3:
            return full_run_s
        return min(full_run_s, runs[len(runs) // 2])

    def worker(self, worker, full_run_s):
        chance = random.Random(worker)
        run = 0
        while True:
            with self.lock:
                if self.interrupted >= INTERRUPTS or len(self.failures) > 5:
                    return
            run += 1
            started = time.monotonic()
            process, out, marker, temporary = self.start(worker, run)
            delay = chance.uniform(0, self.window(full_run_s) * 1.1)
            signalled = False
            try:
                process.wait(timeout=delay)
                with self.lock:
                    self.whole_runs.append(time.monotonic() - started)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGINT)
                signalled = True
            wrong = self.finish(process, out, marker, temporary, signalled,
                                f"run {worker}.{run} (SIGINT at {delay:.2f} s)")
            with self.lock:
                self.failures += wrong

    def test_interrupts_at_random_moments(self):
        # One whole run first: it builds what the runs need, and times a run.
        started = time.monotonic()
        process, out, marker, temporary = self.start("first", 0)
        try:
            process.wait(timeout=FIRST_RUN_S)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.assertEqual(self.finish(process, out, marker, temporary, False, "first run"), [])
        started = time.monotonic()
        process, out, marker, temporary = self.start("timed", 0)
        process.wait(timeout=FIRST_RUN_S)
        full_run_s = time.monotonic() - started
        self.assertEqual(self.finish(process, out, marker, temporary, False, "timed run"), [])

        storm_started = time.monotonic()
        threads = [threading.Thread(target=self.worker, args=(n, full_run_s))
                   for n in range(WORKERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(f"storm: {self.interrupted} runs interrupted, {self.finished} ended before the "
              f"signal, in {time.monotonic() - storm_started:.1f} s (a whole run "
              f"{full_run_s:.1f} s, {WORKERS} at a time)")
        self.maxDiff = None
        self.assertEqual(self.failures, [])
        self.assertGreaterEqual(self.interrupted, INTERRUPTS)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--lookup", type=pathlib.Path, required=True, help="scripts/lookup")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
