#!/usr/bin/env python3
"""A storm of Ctrl-C: scripts/lookup --tracks --force runs, each interrupted
at a random moment of its run (the build check, the server's start, the
lookups, the summary, its end): first two at a time, each into a folder of
its own, until at least INTERRUPTS of them were interrupted; then PAIRS pairs
of runs into one shared folder, each run of a pair interrupted at a moment of
its own. A third of the signals come at a moment while vghost.exe runs, and
a third just after the first lookup began storing a page in the folder, so
that many reach a lookup while it stores or converts its page. The SIGINT
goes to the run's process group, as a terminal's Ctrl-C does. Each
interrupted run must end within END_S of its signal with exit status 130,
leave no process it started running, no temporary folder, and no cut line on
stdout (a summary row is whole or absent). A run that ended before the signal
came must have ended with its summary. After every run (and every pair) each
lyrics file holds the lyrics or the older file that was there before, never a
page, and no other file is left in the folder (no temporary file of the
module). Every process the test starts is stopped by its id, also when it
fails."""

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
PAIRS = 36
END_S = 2.0          # an interrupted run ends within this long of its signal
LOOKUPS_S = 0.05     # about how long the lookups of TRACKS take in vghost.exe
STOP_S = 15          # after this long an interrupted run is stopped and counts as hung
FIRST_RUN_S = 1200   # the first run may have to build what the runs use
SHARED_WINE = ("wineserver", "services.exe", "explorer.exe", "winedevice.exe", "plugplay.exe",
               "svchost.exe", "rpcss.exe", "wineboot.exe")
TRACKS = ("Mira Castell\tRue des \u00c9toiles\tCaf\u00e9 Noir\n"
          "Juniper Vale\tTin Roof Almanac\tAlmanac\n"
          "Juniper Vale\tTin Roof Almanac\tNo Such Song\n"
          "Juniper Vale\tTin Roof Almanac\tOrchard Lane\n")
# The files a run finds before it starts: an older copy of two tracks'
# lyrics, none for the third (and none for the song the catalogue lacks).
OLDER = {"Mira Castell_Rue des \u00c9toiles_Caf\u00e9 Noir.txt":
         b"@ARTIST: Mira Castell\r\n\r\nan older copy\r\n",
         "Juniper Vale_Tin Roof Almanac_Orchard Lane.txt":
         b"@ARTIST: Juniper Vale\r\n\r\nan older copy\r\n"}
STATE_FILES = (".versegrab-missed", ".versegrab-missed.lock")


def processes_of(marker):
    """The command lines of processes that hold marker in their environment."""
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
        if command:
            found.append(command)
    return found


def leftovers(marker):
    """The processes of processes_of(marker) but the wineserver and Wine's
    shared helpers, which outlive every run."""
    return [command for command in processes_of(marker)
            if not any(name in command.lower() for name in SHARED_WINE)]


def host_runs(marker):
    return any("vghost.exe" in command for command in processes_of(marker))


def page_stored(folder):
    """Whether a lookup has begun to store a page in folder: a temporary file
    of the module, or a lyrics file no longer the older one."""
    with os.scandir(folder) as entries:
        for entry in entries:
            if entry.name.startswith("vg") and len(entry.name) == 6:
                return True
            if entry.name in OLDER:
                try:
                    with open(entry.path, "rb") as f:
                        if f.read() != OLDER[entry.name]:
                            return True
                except OSError:
                    return True
            elif entry.name.endswith(".txt"):
                return True
    return False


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
        self.ends = []        # (seconds from the signal to the end, the kind of moment)
        self.files_checked = 0
        self.reference = {}   # the lyrics file names and bytes of a whole run
        self.failures = []

    def start(self, worker, run, folder):
        marker = f"VG_STORM_RUN={self.work}/{worker}/{run}"
        temporary = self.work / f"tmp-{worker}"
        temporary.mkdir(exist_ok=True)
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
        """Checks one run's end; a list of what is wrong with it, and the
        seconds from signalled (a monotonic time, or None) to its end."""
        wrong = []
        try:
            status = process.wait(timeout=STOP_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return [f"{label}: still running {STOP_S} s after SIGINT"], STOP_S
        ended_s = time.monotonic() - signalled if signalled else None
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
            if ended_s > END_S:
                wrong.append(f"{label}: ended {ended_s:.2f} s after SIGINT")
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
        return wrong, ended_s

    def plant(self, folder):
        """The folder as a run finds it: the older files alone."""
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        for name, older in OLDER.items():
            (folder / name).write_bytes(older)

    def check_folder(self, folder, label):
        """What is wrong with the lyrics folder after a run: each track's
        file must hold the lyrics or the older file (or be absent where
        there was none), and no other file may be there."""
        wrong = []
        for path in sorted(folder.iterdir()):
            if path.name not in self.reference and path.name not in STATE_FILES:
                wrong.append(f"{label}: left {path.name} ({path.read_bytes()[:40]!r})")
        for name, lyrics in self.reference.items():
            path = folder / name
            held = path.read_bytes() if path.exists() else None
            if held not in (lyrics, OLDER.get(name)):
                wrong.append(f"{label}: {name} holds {held[:60] if held else held!r}")
        with self.lock:
            self.files_checked += len(self.reference)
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

    def run_once(self, worker, run, folder, chance, windows):
        """One run into folder, interrupted at a moment chance draws: over the
        whole run, while its vghost.exe runs (windows[1] seconds), or within
        LOOKUPS_S after its first page. What is wrong with it."""
        full_run_s, host_s = windows
        started = time.monotonic()
        process, out, marker, temporary = self.start(worker, run, folder)
        moment = chance.choice(("the start", "vghost.exe started", "a page came"))
        delay = chance.uniform(0, {"the start": self.window(full_run_s) * 1.1,
                                   "vghost.exe started": host_s * 1.1,
                                   "a page came": LOOKUPS_S}[moment])
        signalled = None
        try:
            while moment != "the start" and process.poll() is None and not (
                    host_runs(marker) if moment == "vghost.exe started" else page_stored(folder)):
                time.sleep(0.005 if moment == "vghost.exe started" else 0.0005)
            process.wait(timeout=delay)
            with self.lock:
                self.whole_runs.append(time.monotonic() - started)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGINT)
            signalled = time.monotonic()
        label = f"run {worker}.{run} (SIGINT {delay:.3f} s after {moment})"
        if signalled:
            label += f" [then running: {'; '.join(c[:60] for c in leftovers(marker))}]"
        wrong, ended_s = self.finish(process, out, marker, temporary, signalled, label)
        if ended_s is not None:
            with self.lock:
                self.ends.append((ended_s, moment))
        return wrong

    def worker(self, worker, windows):
        chance = random.Random(worker)
        folder = self.work / f"lyrics-{worker}"
        run = 0
        while True:
            with self.lock:
                if self.interrupted >= INTERRUPTS or len(self.failures) > 5:
                    return
            run += 1
            self.plant(folder)
            wrong = self.run_once(worker, run, folder, chance, windows)
            wrong += self.check_folder(folder, f"run {worker}.{run}")
            with self.lock:
                self.failures += wrong

    def pairs(self, windows):
        """PAIRS pairs of runs into one folder, each interrupted on its own."""
        folder = self.work / "lyrics-pair"
        for pair in range(PAIRS):
            if len(self.failures) > 5:
                return
            self.plant(folder)
            wrong = []
            threads = [threading.Thread(target=lambda side=side: wrong.extend(self.run_once(
                f"pair-{side}", pair, folder, random.Random(1000 * pair + side), windows)))
                for side in (0, 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            wrong += self.check_folder(folder, f"pair {pair}")
            with self.lock:
                self.failures += wrong

    def whole_run(self, name, seconds):
        """A run to its end: the seconds it took, and those its vghost.exe
        ran (from its start to the run's end)."""
        folder = self.work / f"lyrics-{name}"
        self.plant(folder)
        started = time.monotonic()
        process, out, marker, temporary = self.start(name, 0, folder)
        host_started = None
        try:
            while process.poll() is None and time.monotonic() - started < seconds:
                if host_started is None and host_runs(marker):
                    host_started = time.monotonic()
                time.sleep(0.005)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        ended = time.monotonic()
        self.assertEqual(self.finish(process, out, marker, temporary, None, name)[0], [])
        return folder, ended - started, ended - (host_started or started)

    def test_interrupts_at_random_moments(self):
        # One whole run first: it builds what the runs need; then a timed
        # one, whose files are the lyrics every later run must leave.
        self.whole_run("first", FIRST_RUN_S)
        folder, full_run_s, host_s = self.whole_run("timed", FIRST_RUN_S)
        self.reference = {p.name: p.read_bytes() for p in folder.iterdir()
                          if p.name not in STATE_FILES}
        self.assertEqual(len(self.reference), 3, sorted(self.reference))
        windows = (full_run_s, host_s)

        storm_started = time.monotonic()
        threads = [threading.Thread(target=self.worker, args=(n, windows))
                   for n in range(WORKERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.pairs(windows)
        ends = sorted(seconds for seconds, _ in self.ends)
        aimed = [seconds for seconds, moment in self.ends if moment != "the start"]
        print(f"storm: {self.interrupted} runs interrupted ({len(aimed)} of the signals aimed "
              f"at vghost.exe or a page), {self.finished} ended before the signal, {PAIRS} pairs "
              f"of runs into one folder, in {time.monotonic() - storm_started:.1f} s (a whole "
              f"run {full_run_s:.1f} s, its vghost.exe {host_s:.2f} s); signal to end: median "
              f"{ends[len(ends) // 2] if ends else 0:.2f} s, longest {max(ends, default=0):.2f} s "
              f"({max(aimed, default=0):.2f} s of the aimed ones); "
              f"{self.files_checked} lyrics files checked")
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
