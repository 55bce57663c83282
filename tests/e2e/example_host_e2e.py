#!/usr/bin/env python3
"""The example host of examples/ (minimal_host.exe) with the real versegrab.dll
and gensck32.dll under Wine, against lyricsd, tinyproxy and a server that
fails during the page: every status it prints in order, its message boxes,
the outcome names of the header it prints, its exit status, a lookup with a
null dialog, the loads a failed connection leaves, a missing socket library,
the code page of its texts, and a fresh prefix made as docs/host-guide.md
tells. The servers are run_e2e's, stopped by id."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import run_e2e
from run_e2e import (PAGE_HEAD, PAGE_LINE, ScriptedServer, Tinyproxy, catalogue_file,  # noqa: E402
                     expected_lyrics, free_port, read_catalogue_song, run_wine, to_cp1252,
                     windows_path)

# What each message box of the module looks like to the host's CBT hook under
# Wine 8: its text is in the control 0xFFFF, and it has no owner.
BOX = b"text control 65535, no owner"
CONNECTING = b"Connecting to server localhost"


class ExampleRun:
    """One run of minimal_host.exe: exit status; the status and message lines
    in the order they came, as (key, text); the box lines; the other
    "key: value" lines; and the text after them (the lyrics file)."""

    def __init__(self, completed):
        self.exit_status = completed.returncode
        self.stderr = completed.stderr
        self.events, self.boxes, self.fields = [], [], {}
        rest = completed.stdout
        while rest:
            line, _, after = rest.partition(b"\n")
            key, colon, value = line.partition(b": ")
            if not colon or key not in (b"status", b"message", b"box", b"result", b"outcome",
                                        b"lyrics", b"library loads"):
                break
            if key in (b"status", b"message"):
                self.events.append((key.decode(), value))
            elif key == b"box":
                self.boxes.append(value)
            else:
                self.fields[key.decode()] = value
            rest = after
        self.text = rest

    @property
    def statuses(self):
        return [text for key, text in self.events if key == "status"]


def run_example(folder, artist, album, song, port=None, proxy=None, dialog=True, env=None,
                bin_folder=None):
    program = (bin_folder or run_e2e.ARGS.windows_bin) / "minimal_host.exe"
    args = [str(run_e2e.ARGS.wine_run), str(program)]
    if not dialog:
        args.append("--no-dialog")
    if port is not None:
        args += ["--server-port", str(port)]
    if proxy:
        args += ["--proxy", proxy["host"], str(proxy["port"]), proxy["user"]]
    # Typed as UTF-8; the host takes them from the wide command line.
    args += [windows_path(folder) + "\\", artist, album, song]
    return ExampleRun(run_wine(args, env))


def lyrics_name(artist, album, song, code_page="cp1252"):
    """The lyrics file's name as Linux sees it: the module names it with the
    Windows-1252 bytes of the texts, which Wine reads in the process's ANSI
    code page and shows in UTF-8."""
    name = b"_".join(to_cp1252(t) for t in (artist, album, song)) + b".txt"
    return name.decode(code_page)


class ExampleHost(run_e2e.Fixture):
    def found_song(self, title_part=""):
        fields, verses = read_catalogue_song(catalogue_file(title_part))
        return fields["Artist"], fields["Album"], fields["Title"], expected_lyrics(fields, verses)

    def assert_found(self, run, artist, album, song, lyrics, code_page="cp1252", folder=None):
        self.assertEqual(0, run.exit_status, (run.fields, run.stderr))
        self.assertEqual([("status", CONNECTING), ("status", b"Querying: " + to_cp1252(song)),
                          ("status", b"Reading: " + to_cp1252(song))], run.events)
        self.assertEqual(b"0", run.fields["result"])
        self.assertEqual(b"found", run.fields["outcome"])
        self.assertEqual(b"0", run.fields["library loads"])
        path = (folder or self.work) / lyrics_name(artist, album, song, code_page)
        self.assertEqual(lyrics, path.read_bytes())
        self.assertEqual(lyrics, run.text, "the example prints the lyrics file")

    def test_found_directly_and_through_tinyproxy(self):
        server = self.start_lyricsd()
        artist, album, song, lyrics = self.found_song()
        with self.subTest(route="direct"):
            run = run_example(self.work, artist, album, song, port=server.port)
            self.assert_found(run, artist, album, song, lyrics)
        with self.subTest(route="tinyproxy with credentials"):
            # The first status names the lyrics server (localhost), although
            # both connections go to the proxy at 127.0.0.1.
            proxy = Tinyproxy(server.port, self.work, "vgtest", "pa55word")
            self.addCleanup(proxy.stop)
            for stale in self.work.glob("*.txt"):
                stale.unlink()
            run = run_example(self.work, artist, album, song,
                              proxy={"host": "127.0.0.1", "port": proxy.port, "user": "vgtest"},
                              env={"VERSEGRAB_PROXY_PASSWORD": "pa55word"})
            self.assert_found(run, artist, album, song, lyrics)

    def test_outcomes(self):
        # Every status and message box in the order the host saw them.
        server = self.start_lyricsd()
        half_page = PAGE_HEAD + PAGE_LINE * 300
        reset_page = ScriptedServer([(b'<A HREF="/query/get?s=k1">S</A>\n', "close"),
                                     (half_page, "reset")])
        self.addCleanup(reset_page.stop)
        refused_port = free_port()
        # The example host and the module without gensck32.dll beside them
        # (nor anywhere else the module looks).
        no_library = self.work / "no_library"
        no_library.mkdir()
        for name in ("minimal_host.exe", "versegrab.dll"):
            shutil.copy(run_e2e.ARGS.windows_bin / name, no_library / name)
        cannot_resolve = [("status", CONNECTING),
                          ("message", b"TRAXOR: Error: Can't resolve service.")]
        # (name, bin folder, server port, song, events, result, outcome,
        # library loads, exit)
        rows = [
            ("not_found", None, server.port, "No Such Song",
             [("status", CONNECTING), ("status", b"Querying: No Such Song"),
              ("status", b"Song not found: No Such Song")], b"0", b"not-found", b"0", 1),
            ("refused_by_limit", None, server.port, "s" * 244,
             [("status", b"Song title too long (at most 243 characters)")], b"0", b"refused",
             b"0", 1),
            # The box comes while "Reading: S" is shown, and that status stays.
            ("download_failed", None, reset_page.port, "S",
             [("status", CONNECTING), ("status", b"Querying: S"), ("status", b"Reading: S"),
              ("message", b"TRAXOR: Error: Error reading socket.")], b"0", b"download-failed",
             b"0", 1),
            # The failed connection leaves one load of gensck32.dll, which
            # outlives freeing versegrab.dll; the host frees it.
            ("connection_failed", None, refused_port, "S",
             [("status", CONNECTING), ("message", b"TRAXOR: Error: Server refused connection.")],
             b"-1", b"connection-failed", b"1", 1),
            # No library: nothing can report an error, so no box, and no load.
            ("socket_library_missing", no_library, server.port, "S", [("status", CONNECTING)],
             b"-1", b"connection-failed", b"0", 1),
            # Ports whose text passes the module's count of 9 characters but
            # that are no port: the library cannot resolve the service.
            ("port_65536", None, 65536, "S", cannot_resolve, b"-1", b"connection-failed", b"1", 1),
            ("port_minus_1", None, -1, "S", cannot_resolve, b"-1", b"connection-failed", b"1", 1),
            ("port_123456789", None, 123456789, "S", cannot_resolve, b"-1", b"connection-failed",
             b"1", 1),
        ]
        for name, bin_folder, port, song, events, result, outcome, loads, exit_status in rows:
            with self.subTest(row=name):
                folder = self.work / name
                folder.mkdir()
                run = run_example(folder, "A", "B", song, port=port, bin_folder=bin_folder)
                self.assertEqual(events, run.events, (run.fields, run.stderr))
                boxes = sum(1 for key, _ in events if key == "message")
                self.assertEqual([BOX] * boxes, run.boxes)
                self.assertEqual(result, run.fields.get("result"))
                self.assertEqual(outcome, run.fields.get("outcome"))
                self.assertEqual(loads, run.fields.get("library loads"))
                self.assertEqual(exit_status, run.exit_status)
                self.assertEqual([], list(folder.iterdir()), "nothing may be left")

    def test_null_dialog(self):
        # SetDlgItemTextA on a null window fails quietly, so no status comes;
        # the result still tells a failed connection, and the message box
        # still comes (it has no owner either way) and is dismissed by the
        # hook, without which the call would wait.
        server = self.start_lyricsd()
        artist, album, song, lyrics = self.found_song()
        with self.subTest(row="found"):
            run = run_example(self.work, artist, album, song, port=server.port, dialog=False)
            self.assertEqual([], run.events, run.stderr)
            self.assertEqual(b"0", run.fields["result"])
            self.assertEqual(b"unknown", run.fields["outcome"])
            self.assertEqual(1, run.exit_status)
            self.assertEqual(lyrics, run.text)
        with self.subTest(row="connection_failed"):
            run = run_example(self.work, "A", "B", "S", port=free_port(), dialog=False)
            self.assertEqual([("message", b"TRAXOR: Error: Server refused connection.")],
                             run.events, run.stderr)
            self.assertEqual([BOX], run.boxes)
            self.assertEqual(b"-1", run.fields["result"])
            self.assertEqual(b"connection-failed", run.fields["outcome"])
            self.assertEqual(b"1", run.fields["library loads"])

    def test_texts_in_windows_1252_whatever_the_code_page(self):
        # Under a Russian locale Wine's ANSI code page is 1251, where main's
        # argv would give "Cafe Noir" (a best fit) and find nothing; from the
        # wide command line the host still sends "Caf\xe9 Noir". The file's
        # name, made through the ANSI file functions, is read in 1251, so
        # Linux shows its 0xE9 as "й". Under C.UTF-8 (1252) it is "é".
        locales = self.work / "locales"
        locales.mkdir()
        if shutil.which("localedef"):
            subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                            str(locales / "ru_RU.UTF-8")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        if not (locales / "ru_RU.UTF-8").is_dir():
            self.skipTest("localedef cannot make ru_RU.UTF-8 (package locales)")
        server = self.start_lyricsd()
        artist, album, song, lyrics = self.found_song("Café")
        for locale, code_page, env in (
                ("C.UTF-8", "cp1252", {}),
                ("ru_RU.UTF-8", "cp1251",
                 {"LOCPATH": str(locales), "LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8"})):
            with self.subTest(locale=locale):
                folder = self.work / locale
                folder.mkdir()
                run = run_example(folder, artist, album, song, port=server.port, env=env)
                self.assert_found(run, artist, album, song, lyrics, code_page, folder)
                self.assertEqual([lyrics_name(artist, album, song, code_page)],
                                 [p.name for p in folder.iterdir()])
        with self.subTest(locale="not installed"):
            # A locale glibc does not have leaves Wine no Unix character set
            # for the accented letters: they do not reach the program at all.
            run = run_example(self.work, artist, album, song, port=server.port,
                              env={"LANG": "xx_XX.UTF-8", "LC_ALL": "xx_XX.UTF-8"})
            self.assertEqual(b"not-found", run.fields.get("outcome"), (run.events, run.stderr))

    def test_bad_arguments(self):
        # (what, arguments after the program, password, exit, stderr part)
        rows = [
            ("too_few", ["x"], None, 2, b"usage: minimal_host"),
            # The password's field in the smallest record holds 170
            # characters; the host copies with that size and refuses more.
            ("password_171", ["--proxy", "p", "1", "u", "C:\\", "A", "B", "S"], "p" * 171, 2,
             b"VERSEGRAB_PROXY_PASSWORD does not fit its field"),
            ("song_not_in_1252", ["C:\\", "A", "B", "S\u0436"], None, 2,
             b"SONG does not fit its field or is not Windows-1252"),
        ]
        for name, args, password, exit_status, said in rows:
            with self.subTest(row=name):
                env = {"VERSEGRAB_PROXY_PASSWORD": password} if password else None
                run = ExampleRun(run_wine([str(run_e2e.ARGS.wine_run),
                                           str(run_e2e.ARGS.windows_bin / "minimal_host.exe")]
                                          + args, env))
                self.assertEqual(exit_status, run.exit_status)
                self.assertIn(said, run.stderr)
        with self.subTest(row="password_170_refused_by_the_module"):
            # 170 fits the field; with the user the module refuses it itself.
            run = run_example(self.work, "A", "B", "S",
                              proxy={"host": "proxy.invalid", "port": 1, "user": "u"},
                              env={"VERSEGRAB_PROXY_PASSWORD": "p" * 170})
            self.assertEqual(
                [("status", b"Proxy user and password too long (at most 170 characters together)")],
                run.events, run.stderr)
            self.assertEqual(b"refused", run.fields["outcome"])


class FreshPrefix(run_e2e.Fixture):
    """A Wine prefix made as docs/host-guide.md's "Running a host under Wine" tells,
    in a folder of this test's own: wineboot alone gives a prefix in which,
    without a display, no window can be made; with the null graphics driver
    set, the host runs and its message boxes come. The prefix's wineserver
    is stopped with WINEPREFIX set to that prefix alone."""

    def wine(self, env, *args):
        return subprocess.run(list(args), env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=240, check=False)

    def test_host_runs_once_the_graphics_driver_is_null(self):
        prefix = pathlib.Path(tempfile.mkdtemp(prefix="vg-prefix-"))
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEARCH="win64")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        self.addCleanup(self.wine, env, "wineserver", "-k")
        self.wine(dict(env, WINEDLLOVERRIDES="mscoree,mshtml="), "wineboot", "-i")
        self.wine(env, "wineserver", "-w")
        host_env = {"VERSEGRAB_WINEPREFIX": str(prefix), "DISPLAY": "", "WAYLAND_DISPLAY": ""}
        port = free_port()

        before = run_example(self.work, "A", "B", "S", port=port, env=host_env)
        self.assertEqual(3, before.exit_status, before.stderr)
        self.assertIn(b"cannot create a window (error 1400)", before.stderr)

        self.wine(env, "wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics",
                  "/t", "REG_SZ", "/d", "null", "/f")
        self.wine(env, "wineserver", "-w")
        after = run_example(self.work, "A", "B", "S", port=port, env=host_env)
        self.assertEqual([("status", CONNECTING),
                          ("message", b"TRAXOR: Error: Server refused connection.")],
                         after.events, after.stderr)
        self.assertEqual([BOX], after.boxes)
        self.assertEqual(b"-1", after.fields["result"])


if __name__ == "__main__":
    run_e2e.main()
