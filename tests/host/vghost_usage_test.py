#!/usr/bin/env python3
"""vghost's command line before any module is loaded: --help names every
option with an example, and a lookup without a folder or a song is refused
as a usage error (exit 2, a message naming the option) instead of running
against port 80 into the current folder."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HOST = []  # the command that starts vghost: [emulator...] vghost


def run(*args, cwd=None):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(HOST + list(args), stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL, cwd=cwd, timeout=60).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode("latin-1"), err.read().decode("latin-1")


class Help(unittest.TestCase):
    def test_every_option_has_an_example(self):
        status, out, _ = run("--help")
        self.assertEqual(0, status)
        options = sorted(set(re.findall(r"^\s+(?:-h,)?(--[a-z0-9-]+)", out, re.M)) - {"--help"})
        self.assertGreaterEqual(len(options), 16, out)
        examples = out.split("Examples:", 1)[1] if "Examples:" in out else ""
        descriptions = out.split("Examples:", 1)[0]
        for option in options:
            with self.subTest(option=option):
                # either an "e.g. --option ..." in its description or a use in
                # one of the example command lines
                shown = ("e.g. " + option) in descriptions or \
                    re.search(r"(^|\s)" + re.escape(option) + r"(\s|$)", examples)
                self.assertTrue(shown, f"{option} has no example in --help")


class UsageErrors(unittest.TestCase):
    # (what is missing, arguments, the text the message must hold)
    ROWS = [
        ("folder", ["--artist", "A", "--album", "B", "--song", "S"], "--folder"),
        ("song", ["--folder", "out/", "--artist", "A", "--album", "B"], "--song"),
        ("folder with a track list", ["--tracks", "list.tsv"], "--folder"),
        ("everything", [], "--folder"),
    ]

    def test_refused_before_anything_runs(self):
        for missing, args, named in self.ROWS:
            with self.subTest(missing=missing), tempfile.TemporaryDirectory() as cwd:
                status, out, err = run("--no-gui", *args, cwd=cwd)
                self.assertEqual(2, status, (out, err))
                self.assertIn(named, err)
                self.assertNotIn("status:", out, "the module was called")
                self.assertEqual([], os.listdir(cwd), "something was written")

    # --utf8 texts that Windows-1252 cannot spell, even folded: (case, song
    # after --escapes, the text the message must hold).
    UNSPELLABLE = [
        ("cyrillic", "\\xD0\\x81\\xD0\\xBB\\xD0\\xBA\\xD0\\xB0", "cannot spell"),
        ("greek", "\\xCE\\xA9", "cannot spell"),
        ("cjk", "\\xE4\\xB8\\xAD", "cannot spell"),
        ("not_utf8", "Caf\\xE9", "is not UTF-8"),
    ]

    def test_unspellable_utf8_text_is_refused_before_the_module(self):
        for case, song, said in self.UNSPELLABLE:
            with self.subTest(case), tempfile.TemporaryDirectory() as cwd:
                status, out, err = run("--no-gui", "--folder", "out/", "--escapes", "--utf8",
                                       "--artist", "A", "--album", "B", "--song", song,
                                       "--module", "no-such-module", cwd=cwd)
                self.assertEqual(2, status, (out, err))
                self.assertIn("--song", err)
                self.assertIn(said, err)
                self.assertEqual([], os.listdir(cwd), "something was written")

    def test_a_folded_utf8_text_passes(self):
        # "\u0141\u0105ki" can be spelled: past the usage check to the module (exit 3).
        with tempfile.TemporaryDirectory() as cwd:
            status, _, err = run("--no-gui", "--folder", "out/", "--escapes", "--utf8",
                                 "--song", "\\xC5\\x81\\xC4\\x85ki", "--module",
                                 "no-such-module", cwd=cwd)
        self.assertEqual(3, status, err)

    def test_empty_song_is_still_a_song(self):
        # An empty --song is given on purpose and reaches the module; only a
        # missing one is refused. A module that cannot be loaded shows it got
        # past the usage check (exit 3).
        with tempfile.TemporaryDirectory() as cwd:
            status, _, err = run("--no-gui", "--folder", "out/", "--song", "",
                                 "--module", "no-such-module", cwd=cwd)
        self.assertEqual(3, status, err)


if __name__ == "__main__":
    HOST[:] = sys.argv[1:]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
