#!/usr/bin/env python3
"""Lyrics where players look, through the main job: a music folder of every
format the lookup writes tags of (music_fixture), its lyrics imported into a
catalogue of the test's own, then scripts/lookup --music --beside --embed
--json. Each found track's BASENAME.txt and .lrc hold the imported lyrics
byte for byte (UTF-8, LF, letters Windows-1252 lacks, a Cyrillic line), its
tags the same text in the format's own frame (an MP3 keeping its ID3v2
version), its decoded audio is unchanged, and the JSON gives Linux paths and
the counts, with the untagged and the unspellable file in their rows. A
second run changes no byte and no modification time in the folder and says
why each sidecar and tag was left. Then the same through --server against a
running scripts/serve-cluster, stopped by its id at the end, also on a
failure; and no process of a run is left running."""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import music_fixture as fx
from vgtools.processes import ProcessSet

ROOT = pathlib.Path(__file__).resolve().parents[2]
PLAIN = pathlib.Path(os.environ.get("VERSEGRAB_NATIVE_PLAIN_BUILD")
                     or ROOT / "build" / "native-plain")
LYRICSD, VGTAGS = PLAIN / "lyricsd" / "lyricsd", PLAIN / "bin" / "vgtags"
failures: list[str] = []


def fail(text: str) -> None:
    print("FAIL: " + text, flush=True)
    failures.append(text)


class Runs:
    """scripts/lookup runs in work, each marked so its processes can be found."""

    def __init__(self, work: pathlib.Path) -> None:
        self.work = work
        self.marker = f"LOOKUP_TEST_RUN={work}"
        self.env = dict(os.environ, LOOKUP_TEST_RUN=str(work))

    def run(self, name: str, *args: str) -> tuple[int, list[str], str]:
        """Exit status, stdout's lines, stderr."""
        out, err = self.work / f"{name}.out", self.work / f"{name}.err"
        with out.open("wb") as stdout, err.open("wb") as stderr:
            status = subprocess.run([str(ROOT / "scripts" / "lookup"), *args], cwd=self.work,
                                    env=self.env, stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=stderr, timeout=900).returncode
        return status, out.read_text(errors="replace").splitlines(), err.read_text(errors="replace")

    def summary(self, name: str, want_status: int, *args: str) -> dict:
        status, lines, err = self.run(name, *args)
        if status != want_status:
            fail(f"{name}: exit status {status}, wanted {want_status}: {err[-600:]}")
        found = [line for line in lines if line.startswith("{")]
        if len(found) != 1:
            fail(f"{name}: {len(found)} JSON lines in {lines[-5:]}")
            return {"tracks": [], "counts": {}}
        return json.loads(found[0])


def by_audio(summary: dict) -> dict[str, dict]:
    return {track["audio"]: track for track in summary["tracks"] if "audio" in track}


def check_written(name: str, album: pathlib.Path, summary: dict, lyrics_folder: pathlib.Path,
                  tracks: list[fx.Track]) -> None:
    """Every track found, its sidecars and tags holding the imported lyrics."""
    rows = by_audio(summary)
    for track in tracks:
        audio = album / track.name
        row = rows.get(str(audio))
        if row is None:
            fail(f"{name}: no row with the audio path {audio}: {sorted(rows)}")
            continue
        stem = audio.with_suffix("")
        sidecars = [str(stem) + ".txt"] + ([str(stem) + ".lrc"] if track.timed else [])
        wanted = {"outcome": "found", "beside": True, "sidecars": sidecars, "beside_reason": "",
                  "embedded": True, "embedded_reason": ""}
        got = {key: row.get(key) for key in wanted}
        if got != wanted:
            fail(f"{name}: {track.name}: {got}, wanted {wanted}")
        lyrics = pathlib.Path(row.get("lyrics", ""))
        if not (lyrics.is_absolute() and lyrics.parent == lyrics_folder and lyrics.is_file()):
            fail(f"{name}: {track.name}: the lyrics file {lyrics} is not a file in {lyrics_folder}")
        texts = [track.lyrics] + ([track.lrc()] if track.timed else [])
        for path, text in zip(sidecars, texts):
            if not os.path.exists(path) or pathlib.Path(path).read_bytes() != text.encode():
                held = pathlib.Path(path).read_bytes() if os.path.exists(path) else b"(none)"
                fail(f"{name}: {path} holds {held!r}, wanted {text.encode()!r}")
        frames = fx.lyrics_frames(VGTAGS, audio)
        if not fx.frames_match(frames, fx.expected_frames(track)):
            fail(f"{name}: {track.name}: tags hold {frames}, wanted {fx.expected_frames(track)}")
        if track.id3_version and audio.read_bytes()[:4] != b"ID3" + bytes([track.id3_version]):
            fail(f"{name}: {track.name}: starts {audio.read_bytes()[:4]!r}, "
                 f"not ID3v2.{track.id3_version}")
        encodings = fx.id3_text_encodings(audio) if track.id3_version == 3 else []
        if track.id3_version == 3 and (any(encoding not in (0, 1) for _, encoding in encodings)
                                       or "USLT" not in dict(encodings)):
            fail(f"{name}: {track.name}: ID3v2.3 frames with their encodings {encodings}")


def check_first(album: pathlib.Path, summary: dict, lyrics_folder: pathlib.Path,
                digests: dict[str, str], names_before: set[str]) -> None:
    tracks = fx.tracks()
    check_written("first", album, summary, lyrics_folder, tracks)
    counts = summary.get("counts", {})
    for key, wanted in (("found", 6), ("beside", 6), ("embedded", 6), ("untitled", 1),
                        ("unspellable", 1)):
        if counts.get(key) != wanted:
            fail(f"first: counts[{key}] is {counts.get(key)}, wanted {wanted}: {counts}")
    left = {(t["outcome"], t.get("song"), t.get("path")) for t in summary["tracks"]
            if t["outcome"] in ("untitled", "unspellable")}
    wanted_left = {("untitled", "", str(album / "untagged.ogg")),
                   ("unspellable", "Ёлка", str(album / "Ёлка.flac"))}
    if left != wanted_left:
        fail(f"first: the left-out rows are {left}, wanted {wanted_left}")
    for path, digest in digests.items():
        if fx.audio_digest(pathlib.Path(path)) != digest:
            fail(f"first: the audio of {path} changed")
    sidecars = {str((album / t.name).with_suffix(ext)) for t in tracks
                for ext in ([".txt", ".lrc"] if t.timed else [".txt"])}
    names = {str(p) for p in album.iterdir()}
    if names != names_before | sidecars:
        fail(f"first: the album folder holds {sorted(names - names_before - sidecars)} more "
             f"and lacks {sorted((names_before | sidecars) - names)}")


def check_second(album: pathlib.Path, summary: dict, before: dict, after: dict) -> None:
    """Nothing written again, and each row says why."""
    if after != before:
        changed = sorted(p for p in before.keys() | after.keys() if before.get(p) != after.get(p))
        fail(f"second: files changed (bytes or mtime): {changed}")
    rows = by_audio(summary)
    for track in fx.tracks():
        row = rows.get(str(album / track.name), {})
        if (row.get("outcome"), row.get("beside"), row.get("embedded")) != \
                ("present", False, False):
            fail(f"second: {track.name}: {row}")
        reasons = row.get("beside_reason", ""), row.get("embedded_reason", "")
        if "was there before this run" not in reasons[0] or not reasons[1]:
            fail(f"second: {track.name}: reasons {reasons}")
    counts = summary.get("counts", {})
    if (counts.get("beside"), counts.get("embedded"), counts.get("present")) != (0, 0, 6):
        fail(f"second: counts {counts}")


def start_cluster(processes: ProcessSet, work: pathlib.Path, catalogue: pathlib.Path,
                  env: dict) -> int:
    """Starts serve-cluster (stopped by processes, by its id, also when this
    test is killed); its port, 0 when it did not start."""
    with (work / "cluster.out").open("wb") as out, (work / "cluster.err").open("wb") as err:
        cluster = processes.start([str(ROOT / "scripts" / "serve-cluster"), "--catalogue",
                                   str(catalogue), "--lyricsd", str(LYRICSD),
                                   "--dir", str(work / "cluster")], stdout=out, stderr=err,
                                  env=env)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and cluster.poll() is None:
        for line in (work / "cluster.out").read_text().splitlines():
            if line.startswith("listening on 127.0.0.1:"):
                return int(line.rsplit(":", 1)[1])
        time.sleep(0.1)
    return 0


def check_server(runs: Runs, catalogue: pathlib.Path, server_album: pathlib.Path) -> None:
    """Two tracks through a running cluster: the sidecars and tags come from
    its API as they came from lyricsd started by the run."""
    with ProcessSet(die_with_parent=True) as processes:
        port = start_cluster(processes, runs.work, catalogue, runs.env)
        if not port:
            fail(f"serve-cluster did not start: {(runs.work / 'cluster.err').read_text()[-600:]}")
            return
        lyrics = runs.work / "server-lyrics"
        summary = runs.summary("server", 0, "--music", str(server_album.parent.parent),
                               "--server", f"127.0.0.1:{port}", "--beside", "--embed", "--json",
                               "--folder", str(lyrics))
        tracks = [t for t in fx.tracks() if (server_album / t.name).exists()]
        check_written("server", server_album, summary, lyrics, tracks)


def main() -> int:
    argparse.ArgumentParser(description=__doc__).parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="vg-music-lyrics-"))
    runs = Runs(work)
    try:
        status, _, err = runs.run("build", "--list")  # builds lyricsd in the native-plain tree
        if status != 0:
            fail(f"scripts/lookup --list: exit status {status}: {err[-600:]}")
            return 1
        album = fx.make_library(work / "music")
        server_album = work / "server-music" / fx.ARTIST / fx.ALBUM
        server_album.mkdir(parents=True)
        for name in ("01 Łąki.mp3", "03 Harbour Song.flac"):
            shutil.copy2(album / name, server_album / name)
        fx.write_lyrics_sources(work / "lyrics-src")
        catalogue = work / "own.sqlite"
        subprocess.run([str(LYRICSD), "import", "--catalogue", str(catalogue),
                        str(work / "lyrics-src")], check=True, capture_output=True, timeout=120)
        digests = {str(p): fx.audio_digest(p) for p in album.iterdir()}
        names_before = {str(p) for p in album.iterdir()}

        args = ("--music", str(work / "music"), "--catalogue", str(catalogue), "--beside",
                "--embed", "--json", "--folder", str(work / "lyrics"))
        check_first(album, runs.summary("first", 4, *args), work / "lyrics", digests, names_before)
        before = fx.folder_state(work / "music")
        second = runs.summary("second", 4, *args)
        check_second(album, second, before, fx.folder_state(work / "music"))
        check_server(runs, catalogue, server_album)

        left = fx.processes_with(runs.marker)
        if left:
            fail(f"processes left running: {left}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"lookup_music_lyrics_test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
