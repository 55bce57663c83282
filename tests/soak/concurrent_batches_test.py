#!/usr/bin/env python3
"""Four vghost.exe --tracks --force batches at once into one lyrics folder,
against one lyricsd, each list the catalogue's songs many times over (so the
four keep replacing the same files) and fifteen songs of its own that the
server does not have. Every track must end true: found for every song the
server has (also where another run's move of the same file won), not-found
for the others, all sixty misses in the missed-songs state, every file in the
folder a lyrics file and no temporary file left. Every process the test
starts is stopped by its id, also when it fails."""

import argparse
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import (Lyricsd, add_server_options, keep_wineserver,
                         project_wineprefix, require_files, stop, windows_programs)
from vgtools.wine import wine_env as prefix_env, windows_path as prefix_path

ARGS = None  # set in main()

BATCHES = 4
ROUNDS = 64  # each batch asks for every catalogue song this many times
MISSES_PER_BATCH = 15
RUN_TIMEOUT_S = 600


def wine_env():
    return prefix_env(ARGS.wineprefix, {"WINEDLLOVERRIDES": "mscoree,mshtml="})


def windows_path(path):
    return prefix_path(path, wine_env())


def catalogue_songs():
    listed = subprocess.run([str(ARGS.lyricsd), "list", "--catalogue", str(ARGS.catalogue)],
                            capture_output=True, check=True,
                            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    return [line.split("\t")[1:4] for line in listed.stdout.decode().splitlines() if line]


class ConcurrentBatches(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="versegrab-concurrent-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def test_four_batches_into_one_folder(self):
        songs = catalogue_songs()
        folder = self.work / "lyrics"
        folder.mkdir()
        lists, misses = [], set()
        for batch in range(BATCHES):
            own = [("Concurrent Nobody", f"Batch {batch + 1}", f"Absent Song {n + 1}")
                   for n in range(MISSES_PER_BATCH)]
            misses.update(own)
            tracks = [tuple(song) for song in songs] * ROUNDS + own
            random.Random(batch).shuffle(tracks)
            path = self.work / f"batch{batch + 1}.tsv"
            path.write_text("".join("\t".join(t) + "\n" for t in tracks), encoding="utf-8")
            lists.append((path, len(tracks) - len(own)))

        server = Lyricsd(ARGS.lyricsd, ARGS.catalogue)
        self.addCleanup(server.stop)
        keep_wineserver(wine_env())
        runs = []
        started = time.time()
        for path, _ in lists:
            out = tempfile.TemporaryFile()
            self.addCleanup(out.close)
            process = subprocess.Popen(
                ["wine", str(ARGS.windows_bin / "vghost.exe"), "--no-gui",
                 "--folder", windows_path(folder) + "\\", "--server-port", str(server.port),
                 "--tracks", windows_path(path), "--force"],
                env=wine_env(), stdin=subprocess.DEVNULL, stdout=out,
                stderr=out)
            self.addCleanup(stop, process)
            runs.append((process, out))
        for process, _ in runs:
            process.wait(timeout=max(1, RUN_TIMEOUT_S - (time.time() - started)))
        seconds = time.time() - started

        total = 0
        warnings = []
        for (process, out), (path, found) in zip(runs, lists):
            out.seek(0)
            text = out.read()
            warnings += re.findall(rb"^vghost: warning: .*$", text, re.M)
            counts = re.findall(rb"^counts: (.*)$", text, re.M)
            self.assertEqual(len(counts), 1, text[-400:])
            got = {k.decode(): int(v) for k, v in re.findall(rb"([a-z-]+)=(\d+)", counts[0])}
            expected = {name: 0 for name in got}
            expected.update({"found": found, "not-found": MISSES_PER_BATCH})
            self.assertEqual(got, expected, path.name)
            self.assertEqual(process.returncode, 4, path.name)
            total += found + MISSES_PER_BATCH

        state = (folder / ".versegrab-missed").read_text(encoding="cp1252")
        saved = {tuple(line.split("\t")[1:4]) for line in state.splitlines()}
        self.assertEqual(saved, misses, f"every batch's misses must be kept; {warnings}")
        names = sorted(p.name for p in folder.iterdir())
        self.assertEqual([n for n in names if re.fullmatch(r"vg[0-9a-f]{4}", n)], [],
                         "no temporary file may be left")
        lyrics = [n for n in names if n.endswith(".txt")]
        self.assertEqual(len(lyrics), len(songs))
        for name in lyrics:
            self.assertTrue((folder / name).read_bytes().startswith(b"@ARTIST: "), name)
        print(f"{BATCHES} batches at once, {total} tracks in all "
              f"({total - BATCHES * MISSES_PER_BATCH} found, {BATCHES * MISSES_PER_BATCH} "
              f"not found): {seconds:.1f} s")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", type=pathlib.Path, required=True)
    add_server_options(parser)
    parser.add_argument("--wineprefix", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.wineprefix = project_wineprefix(ARGS.wineprefix)
    require_files("concurrent_batches", windows_programs(ARGS.windows_bin)
                  + [ARGS.lyricsd, ARGS.catalogue])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
