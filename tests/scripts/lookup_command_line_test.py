#!/usr/bin/env python3
"""scripts/lookup's command line as a table: each row a command line and
either what it asks for (the song, the track list, the album, the music
folder or the listing, with the options that change it) or the usage error
it is refused with (exit status 2). The options are parsed by the script's
own function, in this process; a few rows run the script itself for its
exit status and its --help."""

import contextlib
import importlib.machinery
import importlib.util
import io
import os
import pathlib
import shlex
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LOOKUP = ROOT / "scripts" / "lookup"

# (command line, what it asks for); {list} is a readable file, {music} a
# folder, {missing} a path where nothing is. Only options that differ from
# the defaults appear in what a line asks for.
VALID = [
    ("A B C", {"song": ("A", "B", "C")}),
    ("A --folder out B C", {"song": ("A", "B", "C"), "folder": "out"}),
    ("--proxy A B C", {"song": ("A", "B", "C"), "proxy": True}),
    ("A B C --folder x --folder y", {"song": ("A", "B", "C"), "folder": "y"}),
    ("A '' C", {"song": ("A", "", "C")}),
    ("-- -M- B C", {"song": ("-M-", "B", "C")}),
    ("A -- --proxy C", {"song": ("A", "--proxy", "C")}),
    ("--folder --help A B C", {"song": ("A", "B", "C"), "folder": "--help"}),
    ("--folder -x A B C", {"song": ("A", "B", "C"), "folder": "-x"}),
    ("--tracks {list}", {"tracks": "{list}"}),
    ("--force --tracks {list} --json --proxy --folder out",
     {"tracks": "{list}", "force": True, "json": True, "proxy": True, "folder": "out"}),
    ("--album A B --force", {"album": ("A", "B"), "force": True}),
    ("--album -M- 'Qui de nous deux'", {"album": ("-M-", "Qui de nous deux")}),
    ("--album A B --album C D", {"album": ("C", "D")}),
    ("--music {music} --json", {"music": "{music}", "json": True}),
    ("--folder x --music {music}", {"music": "{music}", "folder": "x"}),
    ("--list", {"list": True}),
    ("--list --proxy --folder x", {"list": True, "proxy": True, "folder": "x"}),
]

# (command line, a text the refusal names)
INVALID = [
    ("", "give one song"),
    ("A B", "three texts"),
    ("A B C D", "three texts"),
    ("--bogus A B C", "--bogus"),
    ("A B C -x", "-x"),
    ("- B C", "option -"),
    ("-1 B C", "option -1"),
    ("--fold x A B C", "--fold"),
    ("--Folder x A B C", "--Folder"),
    ("--folder", "--folder"),
    ("A B C --folder", "--folder"),
    ("--tracks", "--tracks"),
    ("--music", "--music"),
    ("--album A", "--album"),
    ("A B C --force", "--force"),
    ("A B C --json", "--json"),
    ("--list --force", "--force"),
    ("--list A B C", "give one song"),
    ("--tracks {list} --album A B", "give one song"),
    ("--music {music} --list", "give one song"),
    ("--tracks {missing}", "the track list {missing} is not a readable file"),
    ("--tracks {music}", "the track list {music} is not a readable file"),
    ("--music {missing}", "the music folder {missing} does not exist"),
    ("--music {list}", "the music folder {list} is not a folder"),
]

HELP = ["--help", "-h", "A --help", "--help --bogus", "--tracks {list} -h"]


def load_script():
    loader = importlib.machinery.SourceFileLoader("lookup_script", str(LOOKUP))
    spec = importlib.util.spec_from_loader("lookup_script", loader)
    script = importlib.util.module_from_spec(spec)
    loader.exec_module(script)
    return script


SCRIPT = load_script()


def parse(argv):
    """(exit status or None, the options or None, what it wrote to stdout
    and stderr) of parsing argv."""
    out, err = io.BytesIO(), io.BytesIO()
    out_text, err_text = io.TextIOWrapper(out, "utf-8"), io.TextIOWrapper(err, "utf-8")
    status, options = None, None
    with contextlib.redirect_stdout(out_text), contextlib.redirect_stderr(err_text):
        try:
            options = SCRIPT.parse_options(argv)
        except SystemExit as end:
            status = end.code
        out_text.flush()
        err_text.flush()
    return status, options, out.getvalue().decode(), err.getvalue().decode()


def asked_for(options):
    """What parsed options ask for, in the form of VALID's rows."""
    asked = {}
    if options.positional:
        asked["song"] = tuple(options.positional)
    if options.tracks:
        asked["tracks"] = options.tracks
    if options.album:
        asked["album"] = (options.album_artist, options.album_title)
    if options.music:
        asked["music"] = options.music
    for flag in ("list", "force", "json", "proxy"):
        if getattr(options, flag):
            asked[flag] = True
    if options.folder != "lyrics":
        asked["folder"] = options.folder
    return asked


class CommandLine(unittest.TestCase):
    def setUp(self):
        work = pathlib.Path(tempfile.mkdtemp(prefix="lookup-command-line."))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        (work / "list.tsv").write_text("A\tB\tC\n")
        (work / "music").mkdir()
        self.places = {"list": str(work / "list.tsv"), "music": str(work / "music"),
                       "missing": str(work / "nowhere")}
        self.work = work

    def argv(self, line):
        return [word.format(**self.places) for word in shlex.split(line)]

    def filled(self, expected):
        return {key: value.format(**self.places) if isinstance(value, str) else value
                for key, value in expected.items()}

    def test_valid_lines_ask_for_what_they_always_did(self):
        for line, expected in VALID:
            with self.subTest(line=line):
                status, options, _, err = parse(self.argv(line))
                self.assertIsNone(status, err)
                self.assertEqual(self.filled(expected), asked_for(options))

    def test_invalid_lines_are_usage_errors(self):
        for line, named in INVALID:
            with self.subTest(line=line):
                status, _, out, err = parse(self.argv(line))
                self.assertEqual(2, status, err)
                self.assertIn(named.format(**self.places), err)
                self.assertEqual("", out)

    def test_help_anywhere_prints_the_help_and_ends(self):
        for line in HELP:
            with self.subTest(line=line):
                status, _, out, err = parse(self.argv(line))
                self.assertEqual((0, ""), (status, err))
                self.assertTrue(out.startswith("usage: scripts/lookup "), out[:80])

    def run_script(self, *argv):
        """The script itself, with its builds and Wine prefix pointed at
        places that do not exist, so a run that went past its command line
        would show."""
        env = dict(os.environ, VERSEGRAB_WINEPREFIX=str(self.work / "no-prefix"),
                   VERSEGRAB_WINDOWS_BUILD=str(self.work / "no-windows"),
                   VERSEGRAB_NATIVE_PLAIN_BUILD=str(self.work / "no-plain"))
        return subprocess.run([str(LOOKUP), *argv], cwd=self.work, env=env, capture_output=True,
                              text=True, timeout=60)

    def test_the_script_exits_2_before_anything_starts(self):
        for argv in (["A", "B"], ["--bogus", "A", "B", "C"], ["--album", "A"]):
            with self.subTest(argv=argv):
                done = self.run_script(*argv)
                self.assertEqual(2, done.returncode, done.stderr)
                self.assertNotIn("checking the build", done.stderr)
                self.assertFalse((self.work / "no-prefix").exists())
                self.assertFalse((self.work / "lyrics").exists())

    def test_help_keeps_every_section(self):
        done = self.run_script("--help")
        self.assertEqual((0, ""), (done.returncode, done.stderr))
        flat = " ".join(done.stdout.split())
        for said in [
                # the usage forms
                "ARTIST ALBUM SONG", "--tracks FILE", "--album ARTIST ALBUM", "--music DIR",
                "--list", "--help",
                # what it does, and each option with what it means
                "Looks up lyrics in the bundled catalogue with the real versegrab.dll under Wine.",
                "a summary of every track's outcome and lyrics file.",
                "(xmcd) entry, in UTF-8, UTF-16 (with its byte order mark) or Windows-1252",
                "with their path, files that are not audio are skipped",
                "(matched exactly), in the catalogue's order (by title)",
                "the server did not have in the last 24 hours",
                "print the summary as one JSON object instead of the table",
                "any other password is refused at once (exit status 2)",
                "is refused before anything starts (exit status 2)",
                "title); builds nothing once the build is there",
                # the outcome note
                "The outcome is read from the host's report of each lookup",
                "as one line rewriting itself on a terminal.",
                # the exit statuses
                "Exit status of one song:", "0 lyrics found and converted; they are printed",
                "8 the lyrics file could not be written",
                "130 interrupted (Ctrl-C); everything the run started is stopped",
                "Exit status of --tracks, --album and --music:",
                "3 --album: the catalogue holds no such album",
                # the environment
                "VERSEGRAB_WINEPREFIX names another Wine prefix;",
                "VERSEGRAB_WINDOWS_BUILD and VERSEGRAB_NATIVE_PLAIN_BUILD",
                "VERSEGRAB_LOOKUP_TMPDIR names the folder",
                "starts a second wineserver on the same prefix);",
                "cannot be written in is refused (exit status 2)."]:
            with self.subTest(said=said):
                self.assertIn(said, flat)


if __name__ == "__main__":
    unittest.main(verbosity=2)
