#!/usr/bin/env python3
"""scripts/lookup's summary as the user sees it, from vghost's lines: the
table rows and the JSON with the lyrics file as a Linux path, a music
folder's rows and tracks with the audio file (its raw bytes in the table),
the files left out after vghost's own, and with --beside/--embed the held
JSON merged with vgtags write's results, printed as the table or the JSON.
The script's own classes, in this process."""

import contextlib
import importlib.machinery
import importlib.util
import io
import json
import pathlib
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def load_script():
    path = str(ROOT / "scripts" / "lookup")
    loader = importlib.machinery.SourceFileLoader("lookup_script", path)
    spec = importlib.util.spec_from_loader("lookup_script", loader)
    script = importlib.util.module_from_spec(spec)
    loader.exec_module(script)
    return script


SCRIPT = load_script()
FOLDER = "/home/u/lyrics"
# The music folder's list: track 2's path is not UTF-8.
MUSIC = SCRIPT.listed_tracks(b"# header\nA\tB\tC\t/m/c.flac\t181\nA\tB\tD\t/m/\xe9.mp3\t\n")
LEFT_OUT = [SCRIPT.LeftOut("untitled", "/m/u.flac"),
            SCRIPT.LeftOut("unspellable", "/m/y.flac", "A", "B", "\u0401")]
TABLE = [b"summary:",
         b"1\tfound\tA\tB\tC\tC:\\\\x\\\\lyrics\\\\A_B_C.txt\t/m/c.flac\t181",
         b"2\tnot-found\tA\tB\tD\t\t/m/\\xE9.mp3\t",
         b"counts: found=1 present=0 not-found=1"]
JSON = json.dumps({"tracks": [
    {"track": 1, "artist": "A", "album": "B", "song": "C", "outcome": "found",
     "lyrics": "C:\\x\\lyrics\\A_B_C.txt", "audio": "/m/c.flac", "duration": 181},
    {"track": 2, "artist": "A", "album": "B", "song": "D", "outcome": "not-found",
     "lyrics": "", "audio": "/m/\ufffd.mp3", "duration": None}],
    "counts": {"found": 1, "present": 0, "not-found": 1}}).encode()


def printed(summary, lines, then=None):
    """What the summary prints for vghost's lines (and then()), as bytes."""
    out = io.BytesIO()
    text = io.TextIOWrapper(out, "utf-8", errors="surrogateescape")
    with contextlib.redirect_stdout(text):
        for line in lines:
            summary.line(line)
        if then:
            then()
        text.flush()
    return out.getvalue()


class Table(unittest.TestCase):
    def test_a_track_list_keeps_its_rows(self):
        summary = SCRIPT.Summary(FOLDER)
        self.assertEqual(b"summary:\n1\tfound\tA\tB\tC\t/home/u/lyrics/A_B_C.txt\n"
                         b"counts: found=1\n",
                         printed(summary, [b"summary:", b"1\tfound\tA\tB\tC\tC:\\\\x\\\\A_B_C.txt",
                                           b"counts: found=1"]))

    def test_a_music_folder_names_each_audio_file(self):
        summary = SCRIPT.Summary(FOLDER, LEFT_OUT, music=MUSIC)
        self.assertEqual(
            b"summary:\n1\tfound\tA\tB\tC\t/home/u/lyrics/A_B_C.txt\t/m/c.flac\n"
            b"2\tnot-found\tA\tB\tD\t\t/m/\xe9.mp3\n"
            b"3\tunspellable\tA\tB\t\xd0\x81\t\t/m/y.flac\n4\tuntitled\t\t\t\t\t/m/u.flac\n"
            b"counts: found=1 present=0 not-found=1 unspellable=1 untitled=1\n",
            printed(summary, TABLE))
        self.assertEqual(" (found 1, not-found 1, unspellable 1, untitled 1)",
                         summary.nonzero_counts())


class Json(unittest.TestCase):
    def test_linux_paths_and_the_files_left_out(self):
        summary = SCRIPT.Summary(FOLDER, LEFT_OUT, as_json=True, music=MUSIC)
        shown = json.loads(printed(summary, [JSON]))
        self.assertEqual([("/home/u/lyrics/A_B_C.txt", "/m/c.flac"), ("", "/m/\ufffd.mp3"),
                          ("", "/m/y.flac"), ("", "/m/u.flac")],
                         [(t["lyrics"], t["audio"]) for t in shown["tracks"]])
        self.assertEqual({"found": 1, "present": 0, "not-found": 1, "unspellable": 1,
                          "untitled": 1}, shown["counts"])

    def test_a_track_list_has_no_audio(self):
        summary = SCRIPT.Summary(FOLDER, as_json=True)
        line = json.dumps({"tracks": [{"track": 1, "outcome": "found",
                                       "lyrics": "C:\\x\\lyrics\\A_B_C.txt"}],
                           "counts": {"found": 1}}).encode()
        shown = json.loads(printed(summary, [line]))
        self.assertEqual("/home/u/lyrics/A_B_C.txt", shown["tracks"][0]["lyrics"])
        self.assertNotIn("audio", shown["tracks"][0])


class Written(unittest.TestCase):
    RESULTS = [{"job": 1, "beside": True, "sidecars": ["/m/c.txt", "/m/c.lrc"],
                "beside_reason": "", "embedded": False,
                "embedded_reason": "its tags hold lyrics already (--force replaces them)"}]
    ASKED = SCRIPT.Asked(True, True)

    def held(self, as_json):
        summary = SCRIPT.Summary(FOLDER, LEFT_OUT[:1], as_json=as_json, music=MUSIC, held=True)
        summary.always_named = ("beside", "embedded")
        self.assertEqual(b"", printed(summary, [JSON]))
        SCRIPT.merge_written(summary.held_json, {1: 1}, self.RESULTS, self.ASKED, {})
        return summary

    def test_table(self):
        summary = self.held(False)
        self.assertEqual(
            b"summary:\n1\tfound\tA\tB\tC\t/home/u/lyrics/A_B_C.txt\t/m/c.flac\t"
            b"beside: /m/c.txt, /m/c.lrc\tnot embedded (its tags hold lyrics already (--force "
            b"replaces them))\n"
            b"2\tnot-found\tA\tB\tD\t\t/m/\xe9.mp3\tbeside: not written (no lyrics to write)\t"
            b"not embedded (no lyrics to write)\n"
            b"3\tuntitled\t\t\t\t\t/m/u.flac\tbeside: not written (no lyrics to write)\t"
            b"not embedded (no lyrics to write)\n"
            b"counts: found=1 present=0 not-found=1 unspellable=0 untitled=1 beside=1 embedded=0\n",
            printed(summary, [], lambda: summary.print_held(self.ASKED)))
        self.assertEqual(" (found 1, not-found 1, untitled 1, beside 1, embedded 0)",
                         summary.nonzero_counts())

    def test_json(self):
        summary = self.held(True)
        shown = json.loads(printed(summary, [], lambda: summary.print_held(self.ASKED)))
        first = shown["tracks"][0]
        self.assertEqual((True, ["/m/c.txt", "/m/c.lrc"], "", False),
                         (first["beside"], first["sidecars"], first["beside_reason"],
                          first["embedded"]))
        self.assertEqual(["track", "artist", "album", "song", "outcome", "lyrics", "audio",
                          "duration", "beside", "sidecars", "beside_reason", "embedded",
                          "embedded_reason"], list(first))
        self.assertEqual((1, 0), (shown["counts"]["beside"], shown["counts"]["embedded"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
