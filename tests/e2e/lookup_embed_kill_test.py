#!/usr/bin/env python3
"""scripts/lookup --music --embed --force killed while it writes tags: the
music library of music_fixture (its album four times over, 20-second
files, so that the writing takes long enough to be hit), two catalogues of the same songs with other
lyrics (A and B), runs taking turns between them at random, each killed by
SIGKILL to its process group at a random moment of the tag writing (the
time from the start of `vgtags write` to its end, measured on two complete
runs first, cut into as many slices as there are runs, one moment drawn in
each). Every other kill also sends SIGKILL to every process of the run by
its id, as a machine that kills the whole tree would; otherwise the run's
children must end by their parent-death signal. After each kill no process
of the run is left, every music file decodes to the audio it had, vgtags
show reads it, and its lyrics are the ones it held before the run or the
ones of the run's catalogue, never a mix. A complete run at the end leaves
no temporary copy or sidecar (*.vgembed-*, *.vgbeside-*) anywhere."""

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

import music_fixture as fx

ROOT = pathlib.Path(__file__).resolve().parents[2]
PLAIN = pathlib.Path(os.environ.get("VERSEGRAB_NATIVE_PLAIN_BUILD")
                     or ROOT / "build" / "native-plain")
LYRICSD, VGTAGS = PLAIN / "lyricsd" / "lyricsd", PLAIN / "bin" / "vgtags"
KILLS = 20
# Copies of the album, and the length of its files: enough tag writing for
# the kills to land on every step of it (copy, tag, check, sync, rename).
ALBUMS = 4
AUDIO_SECONDS = 20
END_S = 10  # the run's children end this long after the kill at the latest
failures: list[str] = []


def fail(text: str) -> None:
    print("FAIL: " + text, flush=True)
    failures.append(text)


def writer_pid(marker: str) -> int | None:
    """The run's `vgtags write`, when it runs (its command line is read
    first: that is cheaper than every process's environment)."""
    wanted = f"{VGTAGS}\0write\0".encode()
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "cmdline").read_bytes().startswith(wanted) and \
                    marker.encode() in (entry / "environ").read_bytes().split(b"\0"):
                return int(entry.name)
        except OSError:
            continue
    return None


class Run:
    """One scripts/lookup --embed --force run in its own process group, and
    when its `vgtags write` was first and last seen (polled every 2 ms)."""

    def __init__(self, work: pathlib.Path, catalogue: pathlib.Path, name: str) -> None:
        self.marker = f"LOOKUP_TEST_RUN={work}"
        self.err = work / f"{name}.err"
        self.process = subprocess.Popen(
            [str(ROOT / "scripts" / "lookup"), "--music", str(work / "music"), "--catalogue",
             str(catalogue), "--embed", "--force", "--folder", str(work / "lyrics")],
            cwd=work, env=dict(os.environ, LOOKUP_TEST_RUN=str(work)), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=self.err.open("wb"), start_new_session=True)
        self.write_start: float | None = None
        self.write_end: float | None = None
        self.watcher = threading.Thread(target=self.watch, daemon=True)
        self.watcher.start()

    def watch(self) -> None:
        while self.process.poll() is None:
            seen = writer_pid(self.marker) is not None
            now = time.monotonic()
            if seen and self.write_start is None:
                self.write_start = now
            if not seen and self.write_start is not None and self.write_end is None:
                self.write_end = now
            time.sleep(0.002)
        if self.write_start is not None and self.write_end is None:
            self.write_end = time.monotonic()

    def kill_at(self, delay: float, whole_tree: bool) -> bool:
        """SIGKILL delay seconds into the tag writing; False when the run
        ended before that moment."""
        while self.write_start is None and self.process.poll() is None:
            time.sleep(0.001)
        if self.write_start is None:
            return False
        time.sleep(max(0.0, self.write_start + delay - time.monotonic()))
        if self.process.poll() is not None:
            return False
        tree = fx.processes_with(self.marker) if whole_tree else {}
        os.killpg(self.process.pid, signal.SIGKILL)
        for pid in tree:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()
        return True

    def finish(self) -> int:
        status = self.process.wait(timeout=600)
        self.watcher.join()
        return status


def wait_for_no_processes(marker: str) -> dict[int, str]:
    """The run's processes still there END_S after its end (killed then)."""
    deadline = time.monotonic() + END_S
    while (left := fx.processes_with(marker)) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left


def make_albums(music: pathlib.Path) -> dict[pathlib.Path, fx.Track]:
    """The library and copies of its album beside it: each song's file."""
    album = fx.make_library(music, AUDIO_SECONDS)
    albums = [album]
    for copy in range(2, ALBUMS + 1):
        albums.append(album.parent / f"{album.name} ({copy})")
        shutil.copytree(album, albums[-1])
    return {folder / track.name: track for folder in albums for track in fx.tracks()}


def check_files(name: str, digests: dict[pathlib.Path, str],
                allowed: dict[pathlib.Path, list[dict]]) -> dict[pathlib.Path, dict]:
    """Each file whole, its lyrics one of those allowed; returns them."""
    states = {}
    for path, digest in digests.items():
        if fx.audio_digest(path) != digest:
            fail(f"{name}: the audio of {path} changed")
        try:
            states[path] = fx.lyrics_frames(VGTAGS, path)
        except AssertionError as error:
            fail(f"{name}: {error}")
            continue
        if not any(fx.frames_match(states[path], state) for state in allowed[path]):
            fail(f"{name}: {path} holds {states[path]}, none of {allowed[path]}")
    return states


def temporary_files(folder: pathlib.Path) -> list[str]:
    return sorted(str(p) for p in folder.rglob("*")
                  if ".vgembed-" in p.name or ".vgbeside-" in p.name)


def complete_run(work: pathlib.Path, catalogue: pathlib.Path, name: str) -> float:
    """Runs to its end; the length of its tag writing (0 when not seen)."""
    run = Run(work, catalogue, name)
    status = run.finish()
    if status != 4:  # the untagged and the unspellable file
        fail(f"{name}: exit status {status}: {run.err.read_text(errors='replace')[-600:]}")
    if run.write_start is None or run.write_end is None:
        fail(f"{name}: no vgtags write was seen")
        return 0.0
    return run.write_end - run.write_start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    seed = parser.parse_args().seed
    print(f"lookup_embed_kill_test: seed {seed}", flush=True)
    rng = random.Random(seed)
    work = pathlib.Path(tempfile.mkdtemp(prefix="vg-embed-kill-"))
    marker = f"LOOKUP_TEST_RUN={work}"
    try:
        build = subprocess.run([str(ROOT / "scripts" / "lookup"), "--list"], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=3600)  # builds lyricsd
        if build.returncode != 0:
            fail(f"scripts/lookup --list: {build.stderr.decode(errors='replace')[-600:]}")
            return 1
        files = make_albums(work / "music")
        digests = {path: fx.audio_digest(path) for path in files}
        catalogues = {}
        for variant in ("A", "B"):
            fx.write_lyrics_sources(work / f"src-{variant}", variant)
            catalogues[variant] = work / f"{variant}.sqlite"
            subprocess.run([str(LYRICSD), "import", "--catalogue", str(catalogues[variant]),
                            str(work / f"src-{variant}")],
                           check=True, capture_output=True, timeout=120)
        # Two complete runs: the tags each catalogue gives, and the time the
        # tag writing takes (the longer of the two).
        lengths = [complete_run(work, catalogues[v], f"complete-{v}") for v in ("A", "B")]
        variants = {v: {t.name: fx.expected_frames(t) for t in fx.tracks(v)} for v in ("A", "B")}
        states = {v: {path: variants[v][t.name] for path, t in files.items()} for v in variants}
        held = check_files("complete", digests, {path: [states["B"][path]] for path in files})
        writing = max(lengths)
        print(f"lookup_embed_kill_test: the tag writing takes {writing:.3f} s", flush=True)
        if failures:
            return 1

        killed = midway = copies_left = 0
        for i in range(KILLS):
            variant = rng.choice("AB")
            delay = writing * (i + rng.random()) / KILLS
            run = Run(work, catalogues[variant], f"kill-{i}")
            name = f"kill {i} ({variant}, {delay:.3f} s into the writing)"
            killed += run.kill_at(delay, whole_tree=i % 2 == 1)
            run.finish()
            left = wait_for_no_processes(marker)
            if left:
                fail(f"{name}: processes left {END_S} s after the kill: {left}")
            allowed = {path: [held.get(path, {}), states[variant][path]] for path in files}
            before = held
            held = check_files(name, digests, allowed)
            # How far the writing had come: some files changed, not all;
            # a temporary copy left for the next run's sweep.
            changed = sum(1 for path in files if held.get(path) != before.get(path))
            needed = sum(1 for path in files if before.get(path) != states[variant][path])
            midway += 0 < changed < needed
            copies_left += bool(temporary_files(work / "music"))
        print(f"lookup_embed_kill_test: {killed} of {KILLS} runs killed while writing; "
              f"{midway} left some files written and others not, {copies_left} left a "
              "temporary copy", flush=True)
        if killed < KILLS // 2:
            fail(f"only {killed} of {KILLS} runs were killed while writing tags")

        complete_run(work, catalogues["A"], "final")
        check_files("final", digests, {path: [states["A"][path]] for path in files})
        if temporary_files(work / "music"):
            fail(f"final: temporary files left: {temporary_files(work / 'music')}")
        left = wait_for_no_processes(marker)
        if left:
            fail(f"processes left running: {left}")
    finally:
        for pid in fx.processes_with(marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(work, ignore_errors=True)
    print(f"lookup_embed_kill_test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
