#!/usr/bin/env python3
"""Times scripts/lookup --music over a generated music folder, with --embed
against without, at two sizes (200 and 2,000 files by default), and measures
the peak resident memory of the run's processes. Driven by
scripts/bench-music, which documents its output.

The folder: three small untagged files (MP3, FLAC, Ogg Vorbis, one second
of a tone) made by ffmpeg once, copied with their tags set (ffmpeg -c copy,
no new encoding) into one file per track, artists and albums of ten tracks
each, and a song file per track with twenty lines of lyrics imported into a
catalogue of its own. Each timed run gets a fresh copy of its folder and a
fresh lyrics folder, so every track is looked up and every tag written.

Peak memory: every 20 ms the driver reads VmHWM (the kernel's peak of a
process's resident set) of every process whose environment holds the run's
marker, keeping each process's last reading, and the run's own wait4 gives
ru_maxrss, the largest peak among scripts/lookup and every descendant its
parent waited for; the figure is the larger of the two, with the process
that had it. Each program's own peak is listed too, and the ratio is given
once more without the lyrics server the run starts, whose per-worker caches
fill with the number of distinct requests up to their bounds."""

import argparse
import concurrent.futures
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import threading
import time

FORMATS = (("mp3", ["-c:a", "libmp3lame", "-b:a", "32k"]), ("flac", ["-c:a", "flac"]),
           ("ogg", ["-c:a", "libvorbis", "-q:a", "0"]))
LINES = 20


def names(i: int) -> tuple[str, str, str]:
    return f"Bench Artist {i // 100:02}", f"Bench Album {i // 10:03}", f"Song {i:05}"


def make_folder(work: pathlib.Path, tracks: int) -> pathlib.Path:
    """work/pristine-TRACKS: one tagged file per track, made from the three
    base files; reused when already there."""
    folder = work / f"pristine-{tracks}"
    if folder.is_dir():
        return folder
    base = {}
    for ext, codec in FORMATS:
        base[ext] = work / f"base.{ext}"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=1", "-ac", "1", *codec,
                        str(base[ext])], check=True, stdin=subprocess.DEVNULL)
    making = work / f"making-{tracks}"
    shutil.rmtree(making, ignore_errors=True)

    def tagged(i: int) -> None:
        ext = FORMATS[i % len(FORMATS)][0]
        artist, album, title = names(i)
        target = making / artist / album / f"{i % 10 + 1:02} {title}.{ext}"
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(base[ext]), "-c", "copy",
                        "-metadata", f"artist={artist}", "-metadata", f"album={album}",
                        "-metadata", f"title={title}", "-metadata", f"track={i % 10 + 1}",
                        str(target)], check=True, stdin=subprocess.DEVNULL)

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        list(pool.map(tagged, range(tracks)))
    making.rename(folder)
    return folder


def make_catalogue(work: pathlib.Path, lyricsd: pathlib.Path, tracks: int) -> pathlib.Path:
    """The lyrics of every track, imported once for the larger folder (the
    smaller one's songs are among them)."""
    catalogue = work / f"catalogue-{tracks}.sqlite"
    if catalogue.exists():
        return catalogue
    songs = work / f"songs-{tracks}"
    shutil.rmtree(songs, ignore_errors=True)
    songs.mkdir()
    for i in range(tracks):
        artist, album, title = names(i)
        verses = "".join(f"line {n} of {title}, sung by {artist}\n" + ("\n" if n % 5 == 4 else "")
                         for n in range(LINES))
        (songs / f"{i:05}.txt").write_text(
            f"Artist: {artist}\nAlbum: {album}\nTitle: {title}\n\n{verses}", encoding="utf-8")
    subprocess.run([str(lyricsd), "import", "--catalogue", str(catalogue), str(songs)],
                   check=True, capture_output=True)
    shutil.rmtree(songs)
    return catalogue


class PeakWatch:
    """The largest VmHWM among the processes carrying marker, read every 20 ms."""

    def __init__(self, marker: str) -> None:
        self.marker = marker.encode()
        self.peaks: dict[int, tuple[int, str]] = {}  # pid -> (KiB, command)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)
        self.thread.start()

    def poll(self) -> None:
        while not self.done.wait(0.02):
            for entry in pathlib.Path("/proc").iterdir():
                if entry.name.isdigit():
                    self.read(entry)

    def read(self, entry: pathlib.Path) -> None:
        try:
            if self.marker not in (entry / "environ").read_bytes().split(b"\0"):
                return
            status = (entry / "status").read_text()
            command = (entry / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
        except OSError:
            return
        for line in status.splitlines():
            if line.startswith("VmHWM:"):
                self.peaks[int(entry.name)] = (int(line.split()[1]), os.path.basename(command))

    def stop(self) -> dict[str, int]:
        """Each program's largest peak (KiB), by the name it was started as."""
        self.done.set()
        self.thread.join()
        programs: dict[str, int] = {}
        for kib, name in self.peaks.values():
            programs[name] = max(kib, programs.get(name, 0))
        return programs


def fresh_copy(args: argparse.Namespace, pristine: pathlib.Path, name: str) -> pathlib.Path:
    """A run's folder: a copy of the pristine music folder (its lyrics
    folder is made by the run)."""
    run = args.work / name
    shutil.rmtree(run, ignore_errors=True)
    run.mkdir()
    shutil.copytree(pristine, run / "music")
    return run


def timed_run(args: argparse.Namespace, run: pathlib.Path, catalogue: pathlib.Path,
              tracks: int, embed: bool) -> dict:
    command = [str(args.lookup), "--music", str(run / "music"), "--catalogue", str(catalogue),
               "--json", "--folder", str(run / "lyrics")] + (["--embed"] if embed else [])
    watch = PeakWatch(f"VG_BENCH_MUSIC_RUN={run}")
    start = time.monotonic()
    with (run / "out").open("wb") as out, (run / "err").open("wb") as err:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   env=dict(os.environ, VG_BENCH_MUSIC_RUN=str(run)))
        _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    programs = watch.stop()
    polled, polled_by = max((kib, name) for name, kib in programs.items())
    process.returncode = os.waitstatus_to_exitcode(status)
    summary = next((json.loads(line) for line in (run / "out").read_text().splitlines()
                    if line.startswith("{")), {"counts": {}})
    counts = summary["counts"]
    if process.returncode != 0 or counts.get("found") != tracks or \
            (embed and counts.get("embedded") != tracks):
        sys.exit(f"music_bench: {run.name}: exit status {process.returncode}, counts {counts}: "
                 f"{(run / 'err').read_text(errors='replace')[-800:]}")
    peak, by = (polled, polled_by) if polled >= usage.ru_maxrss else \
        (usage.ru_maxrss, "by wait4")
    own = max(kib for name, kib in programs.items() if name != "lyricsd")
    return {"seconds": seconds, "peak_kib": peak, "peak_by": by, "own_kib": own,
            "programs": programs}


def one_round(args: argparse.Namespace, pristine: dict[int, pathlib.Path], catalogue: pathlib.Path,
              results: dict[tuple[int, bool], list[dict]], number: int) -> None:
    """Each size without and with --embed, their copies made first and an
    untimed run just before, so that no run waits for a copy or starts
    Wine's server (which stays up 5 s after a run) and the others do not."""
    runs = {key: fresh_copy(args, pristine[key[0]], f"run-{key[0]}-{key[1]}") for key in results}
    warm = fresh_copy(args, pristine[args.small], "warm")
    os.sync()  # the copies' writes are not the runs'
    print(f"music_bench: round {number}: an untimed run of {args.small} tracks, "
          "then the timed runs", file=sys.stderr)
    timed_run(args, warm, catalogue, args.small, True)
    for (size, embed), run in runs.items():
        results[size, embed].append(timed_run(args, run, catalogue, size, embed))
    for run in [warm, *runs.values()]:
        shutil.rmtree(run)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--lookup", type=pathlib.Path, required=True)
    parser.add_argument("--lyricsd", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--small", type=int, default=200)
    parser.add_argument("--large", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    sizes = (args.small, args.large)
    catalogue = make_catalogue(args.work, args.lyricsd, max(sizes))
    pristine = {size: make_folder(args.work, size) for size in sizes}
    results: dict[tuple[int, bool], list[dict]] = {(s, e): [] for s in sizes for e in (False, True)}
    for number in range(1, args.rounds + 1):
        one_round(args, pristine, catalogue, results, number)

    print(f"music folder: MP3/FLAC/Ogg mix, {args.rounds} round(s) alternated, "
          f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    per_track = {}
    for (size, embed), runs in results.items():
        seconds = statistics.median(r["seconds"] for r in runs)
        per_track[size, embed] = seconds / size * 1000
        peak = max(runs, key=lambda r: r["peak_kib"])
        label = f"{size} files{' --embed' if embed else ''}"
        print(f"{label:<22} {seconds:8.2f} s  {per_track[size, embed]:7.2f} ms/track  "
              f"peak RSS {peak['peak_kib'] / 1024:7.1f} MiB ({peak['peak_by']})")
        print(" " * 22 + " by program, MiB: " + ", ".join(
            f"{name} {kib / 1024:.1f}" for name, kib in
            sorted(peak["programs"].items(), key=lambda item: -item[1])[:5]))
    for size in sizes:
        ratio = per_track[size, True] / per_track[size, False]
        print(f"--embed / without at {size:<5}      {ratio:6.2f} x  (goal <= 1.5)")
    for embed in (False, True):
        for key, what in (("peak_kib", ""), ("own_kib", ", lyricsd left out")):
            peaks = [max(r[key] for r in results[size, embed]) for size in sizes]
            label = f"peak RSS {sizes[1]} / {sizes[0]}{' --embed' if embed else ''}{what}"
            print(f"{label:<44} {peaks[1] / peaks[0]:6.2f} x  (goal <= 1.10)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
