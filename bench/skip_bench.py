#!/usr/bin/env python3
"""Skipping present tracks in a long list: vghost.exe --tracks under Wine over
a folder whose every track already has its lyrics file, for a list of LONG
tracks against one of SHORT, in the same run. The time per skipped track is
(T(N) - T(1)) / (N - 1), T the wall time from the start of vghost.exe to its
summary line and T(1) a one-track list (Wine's start, the module's load), so
the figure is what one more skipped track costs. Also each run's peak VmRSS
(VmHWM from /proc) and the bytes one more track costs. Not a test: it prints
the figures and the ratio of the per-track times, which should stay at or
below 1.5.

  PYTHONPATH=scripts bench/skip_bench.py --windows-bin build/windows/bin --wineprefix build/wine
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time

import vgtools.processes
import vgtools.wine

LYRICS = b"@ARTIST: Skip Bench\r\n@ALBUM: Long List\r\n\r\n@SONG: %d\r\n\r\na line\r\n\r\n"
SAMPLE_PAUSE_S = 0.01


def make_folder(work, count):
    """A lyrics folder with count present files and the list naming them."""
    folder = work / f"lyrics-{count}"
    folder.mkdir()
    lines = []
    for n in range(count):
        song = f"Track {n:06d}"
        (folder / f"Skip Bench_Long List_{song}.txt").write_bytes(LYRICS % n)
        lines.append(f"Skip Bench\tLong List\t{song}\n")
    listing = work / f"list-{count}.tsv"
    listing.write_text("".join(lines), encoding="utf-8")
    return folder, listing


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            match = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
        return int(match.group(1)) if match else None
    except OSError:
        return None


def timed_run(args, env, prefix):
    """(seconds to the summary line, peak VmRSS KiB) of one vghost.exe run."""
    started = time.monotonic()
    process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    peak = [0]
    done = threading.Event()

    def sample():
        pid = None
        while not done.is_set():
            pid = pid or vgtools.wine.wine_process_of("vghost.exe", prefix)
            if pid:
                peak[0] = max(peak[0], peak_kib(pid) or 0)
            time.sleep(SAMPLE_PAUSE_S)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    seconds = None
    tail = b""
    skipped = 0
    try:
        for chunk in iter(lambda: process.stdout.read1(1 << 16), b""):
            if seconds is None and b"\nsummary:\n" in tail + chunk:
                seconds = time.monotonic() - started
            skipped += (tail + chunk).count(b"\nskipped: present\n") - tail.count(
                b"\nskipped: present\n")
            tail = (tail + chunk)[-32:]
        process.wait(timeout=60)
    finally:
        done.set()
        sampler.join(timeout=5)
        vgtools.processes.stop(process)
        process.stdout.close()
    if seconds is None:
        raise RuntimeError(f"{args[-1]}: no summary line (exit {process.returncode})")
    return seconds, peak[0], skipped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", type=pathlib.Path,
                        default=pathlib.Path("build/windows/bin"))
    parser.add_argument("--wineprefix",
                        default=os.environ.get("VERSEGRAB_WINEPREFIX", "build/wine"))
    parser.add_argument("--long", type=int, default=200000)
    parser.add_argument("--short", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=7,
                        help="runs of the one-track and the short list; the fastest counts (a "
                             "short list's skips cost about as much as Wine's start varies)")
    parser.add_argument("--long-runs", type=int, default=2, help="runs of the long list")
    parser.add_argument("--work", type=pathlib.Path,
                        help="scratch folder (default: a new one in /tmp)")
    args = parser.parse_args()
    prefix = os.path.abspath(args.wineprefix)
    env = vgtools.wine.wine_env(prefix, {"WINEDLLOVERRIDES": "mscoree,mshtml="})
    vgtools.wine.keep_wineserver(env)
    work = pathlib.Path(tempfile.mkdtemp(prefix="vg-skip-bench-", dir=args.work))
    try:
        results = {}
        for count in (1, args.short, args.long):
            folder, listing = make_folder(work, count)
            command = ["wine", str(args.windows_bin / "vghost.exe"), "--no-gui",
                       "--folder", vgtools.wine.windows_path(folder, env) + "\\",
                       "--tracks", vgtools.wine.windows_path(listing, env)]
            # The fastest of a few runs: the machine's other work only adds.
            runs = []
            for _ in range(args.runs if count < args.long else args.long_runs):
                seconds, kib, skipped = timed_run(command, env, prefix)
                if skipped != count:
                    raise RuntimeError(f"{count} tracks: {skipped} skipped as present")
                runs.append((seconds, kib))
            results[count] = (min(r[0] for r in runs), max(r[1] for r in runs))
            shutil.rmtree(folder, ignore_errors=True)
        base_seconds, base_kib = results[1]
        print("skipped present tracks (vghost.exe --tracks under Wine)")
        print(f"  1 track: {base_seconds:.3f} s to the summary, peak VmRSS {base_kib} KiB")
        per_track = {}
        for count in (args.short, args.long):
            seconds, kib = results[count]
            per_track[count] = (seconds - base_seconds) / (count - 1)
            print(f"  {count} tracks: {seconds:.3f} s, {per_track[count] * 1e6:.1f} us per "
                  f"skipped track, peak VmRSS {kib} KiB")
        grown = (results[args.long][1] - results[args.short][1]) * 1024
        print(f"  ratio of the per-track times, {args.long} to {args.short}: "
              f"{per_track[args.long] / per_track[args.short]:.2f} (at most 1.5)")
        print(f"  memory: {grown / (args.long - args.short):.0f} bytes per track "
              f"(peak VmRSS of {args.long} less that of {args.short}, per track)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
