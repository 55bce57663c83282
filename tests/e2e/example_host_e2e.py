#!/usr/bin/env python3
"""The example host of examples/ (minimal_host.exe) with the real versegrab.dll
and gensck32.dll under Wine, against lyricsd, tinyproxy and a server that
fails during the page: what it prints for each outcome, its exit status, and
a lookup with a null dialog. The servers are run_e2e's, stopped by id."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402
from run_e2e import (PAGE_HEAD, PAGE_LINE, ScriptedServer, Tinyproxy, catalogue_file,  # noqa: E402
                     expected_lyrics, free_port, read_catalogue_song, run_wine, to_cp1252,
                     windows_path)


class ExampleRun:
    """One run of minimal_host.exe: exit status, its "key: value" lines up to
    the lyrics file's text, message lines in order, and the text after them."""

    def __init__(self, completed):
        self.exit_status = completed.returncode
        self.stderr = completed.stderr
        self.fields, self.messages = {}, []
        rest = completed.stdout
        while rest:
            line, newline, after = rest.partition(b"\n")
            key, colon, value = line.partition(b": ")
            if not colon or key not in (b"status", b"message", b"result", b"outcome",
                                        b"lyrics", b"library loaded"):
                break
            if key == b"message":
                self.messages.append(value)
            else:
                self.fields[key.decode()] = value
            rest = after
        self.text = rest


def run_example(folder, artist, album, song, port=None, proxy=None, dialog=True, env=None):
    args = [str(run_e2e.ARGS.wine_run), str(run_e2e.ARGS.windows_bin / "minimal_host.exe")]
    if not dialog:
        args.append("--no-dialog")
    if port is not None:
        args += ["--server-port", str(port)]
    if proxy:
        args += ["--proxy", proxy["host"], str(proxy["port"]), proxy["user"]]
    # Typed as UTF-8; Wine hands them to the program in Windows-1252.
    args += [windows_path(folder) + "\\", artist, album, song]
    return ExampleRun(run_wine(args, env))


class ExampleHost(run_e2e.Fixture):
    def found_song(self):
        path = catalogue_file("")
        fields, verses = read_catalogue_song(path)
        return fields["Artist"], fields["Album"], fields["Title"], expected_lyrics(fields, verses)

    def assert_found(self, run, artist, album, song, lyrics):
        self.assertEqual(0, run.exit_status, (run.fields, run.stderr))
        self.assertEqual(b"Reading: " + to_cp1252(song), run.fields["status"])
        self.assertEqual(b"0", run.fields["result"])
        self.assertEqual(b"found", run.fields["outcome"])
        self.assertEqual([], run.messages)
        name = b"_".join(to_cp1252(t) for t in (artist, album, song)) + b".txt"
        self.assertEqual((self.work / name.decode("cp1252")).read_bytes(), lyrics)
        self.assertEqual(lyrics, run.text, "the example prints the lyrics file")

    def test_found_directly_and_through_tinyproxy(self):
        server = self.start_lyricsd()
        artist, album, song, lyrics = self.found_song()
        with self.subTest(route="direct"):
            run = run_example(self.work, artist, album, song, port=server.port)
            self.assert_found(run, artist, album, song, lyrics)
            self.assertEqual(b"no", run.fields["library loaded"])
        with self.subTest(route="tinyproxy with credentials"):
            proxy = Tinyproxy(server.port, self.work, "vgtest", "pa55word")
            self.addCleanup(proxy.stop)
            for stale in self.work.glob("*.txt"):
                stale.unlink()
            run = run_example(self.work, artist, album, song,
                              proxy={"host": "127.0.0.1", "port": proxy.port, "user": "vgtest"},
                              env={"VERSEGRAB_PROXY_PASSWORD": "pa55word"})
            self.assert_found(run, artist, album, song, lyrics)

    def test_null_dialog(self):
        # SetDlgItemTextA on a null window fails quietly (Wine's user32 as
        # Windows'): the lookup runs to its end and writes the file, but the
        # host cannot read a status, so it cannot tell the outcome.
        server = self.start_lyricsd()
        artist, album, song, lyrics = self.found_song()
        run = run_example(self.work, artist, album, song, port=server.port, dialog=False)
        self.assertEqual(b"0", run.fields["result"], run.stderr)
        self.assertEqual(b"", run.fields["status"])
        self.assertEqual(b"unknown (no dialog)", run.fields["outcome"])
        self.assertEqual(1, run.exit_status)
        self.assertEqual(lyrics, run.text)

    def test_outcomes(self):
        # (what happens, the server, last status, result, outcome, message boxes, exit)
        server = self.start_lyricsd()
        half_page = PAGE_HEAD + PAGE_LINE * 300
        reset_page = ScriptedServer([(b'<A HREF="/query/get?s=k1">S</A>\n', "close"),
                                     (half_page, "reset")])
        self.addCleanup(reset_page.stop)
        refused_port = free_port()
        rows = [
            ("not_found", server.port, "No Such Song", b"Song not found: No Such Song", b"0",
             b"not found", [], 1),
            ("refused_by_limit", server.port, "s" * 244,
             b"Song title too long (at most 243 characters)", b"0", b"refused", [], 1),
            ("download_failed", reset_page.port, "S", b"Reading: S", b"0", b"download failed",
             [b"TRAXOR: Error: Error reading socket."], 1),
            ("connection_failed", refused_port, "S", b"Connecting to server localhost", b"-1",
             b"connection failed", [b"TRAXOR: Error: Server refused connection."], 1),
        ]
        for name, port, song, status, result, outcome, messages, exit_status in rows:
            with self.subTest(row=name):
                folder = self.work / name
                folder.mkdir()
                run = run_example(folder, "A", "B", song, port=port)
                self.assertEqual(status, run.fields.get("status"), (run.fields, run.stderr))
                self.assertEqual(result, run.fields.get("result"))
                self.assertEqual(outcome, run.fields.get("outcome"))
                self.assertEqual(messages, run.messages)
                self.assertEqual(exit_status, run.exit_status)
                if name == "connection_failed":
                    # The library whose connect failed is not released.
                    self.assertEqual(b"yes", run.fields["library loaded"])
                self.assertEqual([], list(folder.iterdir()), "nothing may be left")

    def test_usage(self):
        usage = ExampleRun(run_wine([str(run_e2e.ARGS.wine_run),
                                     str(run_e2e.ARGS.windows_bin / "minimal_host.exe"), "x"]))
        self.assertEqual(2, usage.exit_status)
        self.assertIn(b"usage: minimal_host", usage.stderr)


if __name__ == "__main__":
    run_e2e.main()
