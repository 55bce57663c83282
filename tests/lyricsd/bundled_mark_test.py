#!/usr/bin/env python3
"""The build's mark on its catalogue: the file the build makes carries
"bundled" in catalogue_info; an import that would add songs to a marked file
(to be lost at the next build) is refused with exit status 5 and a message
that says where to import instead, and leaves the file as it was; the
build's own kind of import (--strict --replace) still replaces it, marked
again only with --mark-bundled, which goes with that kind alone. Each row
runs on a fresh copy of the built catalogue."""

import argparse
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ARGS = None  # set in main()
REFUSED = 5
REFUSAL = ("the build replaces this file; import into your own and pass it with "
           "scripts/lookup --catalogue FILE")
SONG = "Artist: Own Artist\nAlbum: Own Album\nTitle: Own Song\n\nmy own words\n"

# (row, import options, exit status, what stderr says, marked after, songs after)
# None as the status: a usage error of the command line (CLI11's own status).
ROWS = [
    ("adds songs", [], REFUSED, REFUSAL, True, "bundled"),
    ("adds strictly", ["--strict"], REFUSED, REFUSAL, True, "bundled"),
    ("replaces loosely", ["--replace"], REFUSED, REFUSAL, True, "bundled"),
    ("the build's import", ["--strict", "--replace", "--mark-bundled"], 0, "", True, "own"),
    ("replaces it whole", ["--strict", "--replace"], 0, "", False, "own"),
    ("marks without replacing", ["--mark-bundled"], None, "--mark-bundled requires --strict",
     True, "bundled"),
    ("marks without --strict", ["--replace", "--mark-bundled"], None,
     "--mark-bundled requires --strict", True, "bundled"),
]


def marked(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return db.execute("SELECT value FROM catalogue_info WHERE name = 'bundled'").fetchall() \
            != []


def titles(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return sorted(row[0] for row in db.execute("SELECT title FROM songs"))


def import_into(catalogue, source, *options):
    return subprocess.run([str(ARGS.lyricsd), "import", *options, "--catalogue", str(catalogue),
                           str(source)], capture_output=True, text=True, timeout=120)


class BundledMark(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vg-bundled-mark."))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.songs = self.work / "songs"
        self.songs.mkdir()
        (self.songs / "own.txt").write_text(SONG)

    def test_the_built_catalogue_is_marked(self):
        self.assertTrue(marked(ARGS.catalogue))

    def test_imports_into_a_marked_file(self):
        bundled_titles = titles(ARGS.catalogue)
        for row, options, status, said, marked_after, songs_after in ROWS:
            with self.subTest(row=row):
                folder = self.work / row.replace(" ", "-")
                folder.mkdir()
                catalogue = folder / "catalogue.sqlite"
                shutil.copyfile(ARGS.catalogue, catalogue)
                before = catalogue.read_bytes()
                done = import_into(catalogue, self.songs, *options)
                if status is None:
                    self.assertNotIn(done.returncode, (0, REFUSED), done.stderr)
                else:
                    self.assertEqual(status, done.returncode, done.stderr)
                self.assertIn(said, done.stderr)
                if said == REFUSAL:
                    self.assertEqual(f"lyricsd: {catalogue}: {REFUSAL}\n", done.stderr)
                self.assertEqual(marked_after, marked(catalogue))
                self.assertEqual(bundled_titles if songs_after == "bundled" else ["Own Song"],
                                 titles(catalogue))
                if done.returncode != 0:
                    self.assertEqual(before, catalogue.read_bytes())
                self.assertEqual(["catalogue.sqlite"], sorted(p.name for p in folder.iterdir()))

    def test_a_file_of_ones_own_takes_every_import(self):
        own = self.work / "own.sqlite"
        self.assertEqual(0, import_into(own, ARGS.catalogue_dir).returncode)
        done = import_into(own, self.songs)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertFalse(marked(own))
        self.assertIn("Own Song", titles(own))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--lyricsd", type=pathlib.Path, required=True)
    parser.add_argument("--catalogue", type=pathlib.Path, required=True,
                        help="the catalogue the build made")
    parser.add_argument("--catalogue-dir", type=pathlib.Path, required=True,
                        help="the song files it was made from")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
