#!/usr/bin/env python3
"""scripts/lookup's command line as a table: each row a command line (after
NAME=VALUE words for the environment) and either what it asks for (the song,
the track list, the album, the music folder or the listing, with the options
that change it, the catalogue and the server) or the usage error it is
refused with (exit status 2). The options are parsed by the script's own
function, in this process; a few rows run the script itself for its exit
status and its --help."""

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
from unittest import mock

ROOT = pathlib.Path(__file__).resolve().parents[2]
LOOKUP = ROOT / "scripts" / "lookup"

# (command line, what it asks for); {list} is a readable file, {music} a
# folder, {missing} a path where nothing is, {cat} and {own} catalogue files.
# Only options that differ from the defaults appear in what a line asks for;
# a catalogue as (where it was named, its path), a server as (host, port).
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
    ("--music {music} --beside", {"music": "{music}", "beside": True}),
    ("--embed --music {music} --beside --force --json",
     {"music": "{music}", "beside": True, "embed": True, "force": True, "json": True}),
    ("--music {music} --embed --retry-missed",
     {"music": "{music}", "embed": True, "retry_missed": True}),
    ("--tracks {list} --retry-missed", {"tracks": "{list}", "retry_missed": True}),
    ("--album A B --retry-missed --force", {"album": ("A", "B"), "retry_missed": True,
                                            "force": True}),
    ("--list", {"list": True}),
    ("--list --proxy --folder x", {"list": True, "proxy": True, "folder": "x"}),
    # your catalogue, for every form
    ("A B C --catalogue {cat}", {"song": ("A", "B", "C"), "catalogue": ("--catalogue", "{cat}")}),
    ("--list --catalogue {cat}", {"list": True, "catalogue": ("--catalogue", "{cat}")}),
    ("--album A B --catalogue {cat}",
     {"album": ("A", "B"), "catalogue": ("--catalogue", "{cat}")}),
    ("--catalogue {cat} --music {music} --proxy",
     {"music": "{music}", "proxy": True, "catalogue": ("--catalogue", "{cat}")}),
    ("VERSEGRAB_CATALOGUE={cat} --tracks {list}",
     {"tracks": "{list}", "catalogue": ("VERSEGRAB_CATALOGUE", "{cat}")}),
    ("VERSEGRAB_CATALOGUE={cat} --list", {"list": True,
                                          "catalogue": ("VERSEGRAB_CATALOGUE", "{cat}")}),
    ("VERSEGRAB_CATALOGUE={cat} --catalogue {own} A B C",
     {"song": ("A", "B", "C"), "catalogue": ("--catalogue", "{own}")}),
    ("VERSEGRAB_CATALOGUE= A B C", {"song": ("A", "B", "C")}),
    # your server
    ("--server lyrics.example.org A B C",
     {"song": ("A", "B", "C"), "server": ("lyrics.example.org", 8080)}),
    ("--tracks {list} --server 127.0.0.1:8081", {"tracks": "{list}",
                                                 "server": ("127.0.0.1", 8081)}),
    ("--music {music} --json --server host-1.lan.:65535",
     {"music": "{music}", "json": True, "server": ("host-1.lan.", 65535)}),
    ("VERSEGRAB_CATALOGUE={cat} --server localhost A B C",
     {"song": ("A", "B", "C"), "server": ("localhost", 8080)}),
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
    ("--tracks {music}", "the track list {music} is a folder; the audio files of a folder are "
                         "looked up with --music {music}"),
    ("--music {missing}", "the music folder {missing} does not exist"),
    # what writes to a music folder's files, and what lifts the skip of misses
    ("--tracks {list} --beside", "--beside goes with --music DIR (the lyrics go to a music "
                                 "folder's audio files)"),
    ("--album A B --embed", "--embed goes with --music DIR"),
    ("A B C --beside --embed", "--beside and --embed go with --music DIR"),
    ("--list --embed", "--embed goes with --music DIR"),
    ("A B C --retry-missed", "--retry-missed goes with --tracks, --album or --music"),
    ("--music {missing} --beside", "the music folder {missing} does not exist"),
    ("--music {list}", "the music folder {list} is not a folder"),
    # the catalogue
    ("A B C --catalogue", "--catalogue"),
    ("A B C --catalogue {missing}", "the catalogue {missing} does not exist"),
    ("VERSEGRAB_CATALOGUE={missing} --list",
     "the catalogue {missing} (VERSEGRAB_CATALOGUE) does not exist"),
    ("--album A B --catalogue {music}", "the catalogue {music} is not a file"),
    # the server, and what it does not go with
    ("A B C --server", "--server"),
    ("--server h --catalogue {cat} A B C",
     "give --catalogue FILE or --server HOST[:PORT], not both"),
    ("--list --server h", "--list reads a catalogue file: give --catalogue FILE, not --server"),
    ("--album A B --server h",
     "--album reads a catalogue file: give --catalogue FILE, not --server"),
    ("--server h --proxy A B C", "--server cannot be combined with --proxy"),
    ("--server ::1 A B C", "--server ::1: an IPv6 address cannot be used"),
    ("--server [::1]:80 A B C", "an IPv6 address cannot be used"),
    ("--server h:0 A B C", "--server h:0: the port is not a number from 1 to 65535"),
    ("--server h:65536 A B C", "the port is not a number from 1 to 65535"),
    ("--server h: A B C", "the port is not a number from 1 to 65535"),
    ("--server h:8o A B C", "the port is not a number from 1 to 65535"),
    ("--server 256.1.1.1 A B C", "256.1.1.1 is not an IPv4 address"),
    ("--server 1.2.3 A B C", "1.2.3 is not an IPv4 address"),
    ("--server -h- A B C", "-h- is not a host name or an IPv4 address"),
    ("--server 'a b' A B C", "a b is not a host name or an IPv4 address"),
    ("--server under_score A B C", "under_score is not a host name"),
    ("--server :8080 A B C", "the host is not a host name"),
]

HELP = ["--help", "-h", "A --help", "--help --bogus", "--tracks {list} -h"]


def load_script():
    loader = importlib.machinery.SourceFileLoader("lookup_script", str(LOOKUP))
    spec = importlib.util.spec_from_loader("lookup_script", loader)
    script = importlib.util.module_from_spec(spec)
    loader.exec_module(script)
    return script


SCRIPT = load_script()


def parse(argv, env=None):
    """(exit status or None, the options or None, what it wrote to stdout
    and stderr) of parsing argv with the environment variables of env."""
    out, err = io.BytesIO(), io.BytesIO()
    out_text, err_text = io.TextIOWrapper(out, "utf-8"), io.TextIOWrapper(err, "utf-8")
    status, options = None, None
    environment = {name: value for name, value in os.environ.items()
                   if name != "VERSEGRAB_CATALOGUE"}
    environment.update(env or {})
    with contextlib.redirect_stdout(out_text), contextlib.redirect_stderr(err_text), \
            mock.patch.dict(os.environ, environment, clear=True):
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
    for flag in ("list", "force", "json", "proxy", "beside", "embed", "retry_missed"):
        if getattr(options, flag):
            asked[flag] = True
    if options.folder != "lyrics":
        asked["folder"] = options.folder
    if options.catalogue:
        asked["catalogue"] = (options.catalogue_from, options.catalogue)
    if options.server:
        asked["server"] = (options.server_host, options.server_port)
    return asked


class CommandLine(unittest.TestCase):
    def setUp(self):
        work = pathlib.Path(tempfile.mkdtemp(prefix="lookup-command-line."))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        (work / "list.tsv").write_text("A\tB\tC\n")
        (work / "music").mkdir()
        # lyricsd says what is wrong inside a catalogue file; the command
        # line asks only for a readable file.
        (work / "cat.sqlite").write_bytes(b"")
        (work / "own.sqlite").write_bytes(b"")
        self.places = {"list": str(work / "list.tsv"), "music": str(work / "music"),
                       "missing": str(work / "nowhere"), "cat": str(work / "cat.sqlite"),
                       "own": str(work / "own.sqlite")}
        self.work = work

    def argv_env(self, line):
        """The words of line and the environment its leading NAME=VALUE
        words set."""
        words = [word.format(**self.places) for word in shlex.split(line)]
        env = {}
        while words and "=" in words[0] and words[0].split("=")[0].isupper():
            name, _, value = words.pop(0).partition("=")
            env[name] = value
        return words, env

    def argv(self, line):
        return self.argv_env(line)[0]

    def fill(self, value):
        if isinstance(value, str):
            return value.format(**self.places)
        if isinstance(value, tuple):
            return tuple(self.fill(part) for part in value)
        return value

    def filled(self, expected):
        return {key: self.fill(value) for key, value in expected.items()}

    def test_valid_lines_ask_for_what_they_always_did(self):
        for line, expected in VALID:
            with self.subTest(line=line):
                status, options, _, err = parse(*self.argv_env(line))
                self.assertIsNone(status, err)
                self.assertEqual(self.filled(expected), asked_for(options))

    def test_invalid_lines_are_usage_errors(self):
        for line, named in INVALID:
            with self.subTest(line=line):
                status, _, out, err = parse(*self.argv_env(line))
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
        for argv in (["A", "B"], ["--bogus", "A", "B", "C"], ["--album", "A"],
                     ["--server", "h", "--proxy", "A", "B", "C"], ["--list", "--server", "h"],
                     ["--tracks", "."], ["--catalogue", "nowhere.sqlite", "A", "B", "C"],
                     ["--tracks", "list.tsv", "--embed"], ["--retry-missed", "A", "B", "C"]):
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
                "Looks up lyrics in the bundled catalogue, in a catalogue of your own "
                "(--catalogue) or from a lyrics server that runs already (--server), with the "
                "real versegrab.dll under Wine.",
                "where FROM is --catalogue FILE (default: the bundled catalogue) or --server "
                "HOST[:PORT] (not with --proxy)",
                "a summary of every track's outcome and lyrics file.",
                "(xmcd) entry, in UTF-8, UTF-16 (with its byte order mark) or Windows-1252",
                "--music DIR [--beside] [--embed] [--force] [--retry-missed] [--json]",
                "as BASENAME.txt (UTF-8) and BASENAME.lrc when the catalogue holds timings, "
                "since players look there",
                "written through a checked copy renamed over the file, so it is never left "
                "half-written",
                "look up again the songs the server did not have in the last 24 hours",
                "with --beside and --embed also replace lyrics files and tags' lyrics",
                "as unspellable with their names and path, files that are not audio are skipped",
                "(matched exactly), in the catalogue's order (by title)",
                "the server did not have in the last 24 hours",
                "print the summary as one JSON object instead of the table",
                "any other password is refused at once (exit status 2)",
                "is refused before anything starts (exit status 2)",
                "title); builds nothing once the build is there",
                "which every build replaces, so import your own songs into a file of your own",
                "ends the run with lyricsd's reason (exit status 1)",
                "and PORT (default 8080), instead of a lyricsd of this run",
                "(exit status 1 naming HOST:PORT when not)",
                "the module's proxy form (the absolute URL, no proxy user)",
                "hence it cannot be combined with --proxy.",
                "Not with --list and --album, which read a catalogue file (--catalogue)",
                # the outcome note
                "The outcome is read from the host's report of each lookup",
                "as one line rewriting itself on a terminal.",
                # the names note
                "Names reach the module in Windows-1252: a Latin letter it lacks is folded",
                "counted as unspellable in a batch.",
                # the exit statuses
                "Exit status of one song:", "0 lyrics found and converted; they are printed",
                "8 the lyrics file could not be written",
                "130 interrupted (Ctrl-C); everything the run started is stopped",
                "Exit status of --tracks, --album and --music:",
                "3 --album: the catalogue holds no such album",
                # the environment
                "VERSEGRAB_WINEPREFIX names another Wine prefix;",
                "VERSEGRAB_CATALOGUE names the catalogue when --catalogue is not given",
                "VERSEGRAB_WINDOWS_BUILD and VERSEGRAB_NATIVE_PLAIN_BUILD",
                "VERSEGRAB_LOOKUP_TMPDIR names the folder",
                "starts a second wineserver on the same prefix);",
                "cannot be written in is refused (exit status 2)."]:
            with self.subTest(said=said):
                self.assertIn(said, flat)


if __name__ == "__main__":
    unittest.main(verbosity=2)
