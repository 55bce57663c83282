#!/usr/bin/env python3
"""vgtags's command line: the track list it prints for vghost --tracks (one
tab-separated line per tagged file, tag texts that would cut a line made
safe), the files it leaves out on stderr and in --untitled's JSON lines, the
tracks whose names Windows-1252 cannot spell in --unspellable's, and its exit
status for folders it cannot use. Fixtures are FLAC files made by
the flac encoder in a scratch folder."""
import json
import os
import subprocess
import sys
import tempfile
import wave


def silence(path):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"\0\0" * 8000)


def flac(wav, path, **tags):
    command = ["flac", "-s", "-f", "-o", path, wav]
    for key, value in tags.items():
        command[1:1] = ["-T", "%s=%s" % (key.upper(), value)]
    subprocess.run(command, check=True)


def run(vgtags, *args):
    done = subprocess.run([vgtags, *args], capture_output=True, timeout=60)
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"))


def main():
    vgtags = sys.argv[1]
    failures = []

    def check(name, got, expected):
        if got != expected:
            failures.append("%s:\n  got      %r\n  expected %r" % (name, got, expected))

    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "silence.wav")
        silence(wav)
        music = os.path.join(work, "music")
        os.makedirs(os.path.join(music, "disc"))
        flac(wav, os.path.join(music, "disc", "02.flac"), artist="Juniper Vale",
             album="Tin Roof Almanac", title="Salt\tRoad\nEnd", tracknumber="2")
        flac(wav, os.path.join(music, "disc", "01.flac"), artist="Juniper Vale",
             album="Tin Roof Almanac", title="Caf\u00e9 Noir", tracknumber="1")
        flac(wav, os.path.join(music, "hash.flac"), artist="#1 Band", album="Numbers",
             title="First")
        flac(wav, os.path.join(music, "untagged.flac"))
        open(os.path.join(music, "empty.mp3"), "wb").close()
        with open(os.path.join(music, "line\nbreak.txt"), "w") as notes:
            notes.write("not audio\n")
        os.symlink("..", os.path.join(music, "disc", "loop"))

        untitled = os.path.join(work, "untitled.jsonl")
        status, out, err = run(vgtags, "list", music, "--untitled", untitled)
        check("list: status", status, 0)
        check("list: stdout", out,
              "# artist\talbum\tsong, from the tags of %s\n" % music +
              "Juniper Vale\tTin Roof Almanac\tCaf\u00e9 Noir\n"
              "Juniper Vale\tTin Roof Almanac\tSalt Road End\n")
        with open(untitled, encoding="utf-8") as lines:
            check("list: --untitled", [json.loads(line) for line in lines], [
                {"path": music + "/empty.mp3", "reason": "holds no byte (an empty audio file)"},
                {"path": music + "/hash.flac",
                 "reason": "its artist starts with '#', which a track list reads as a comment"},
                {"path": music + "/untagged.flac",
                 "reason": "its tags have no title, no artist (nor album artist) and no album"},
            ])
        check("list: stderr", err.splitlines(), [
            "vgtags: %s/empty.mp3: holds no byte (an empty audio file)" % music,
            "vgtags: %s/hash.flac: its artist starts with '#', which a track list reads as "
            "a comment" % music,
            "vgtags: %s/untagged.flac: its tags have no title, no artist (nor album artist) "
            "and no album" % music,
        ])

        # Names with letters Windows-1252 lacks: folded ones stay in the list
        # as the tags spell them (vghost folds them); with --unspellable the
        # others go to FILE instead, and to stderr.
        names = os.path.join(work, "names")
        os.makedirs(names)
        flac(wav, os.path.join(names, "1.flac"), artist="Kwiaty", album="Wiosna",
             title="\u0141\u0105ki", tracknumber="1")
        flac(wav, os.path.join(names, "2.flac"), artist="Белые Ночи", album="Wiosna",
             title="Ёлка", tracknumber="2")
        flac(wav, os.path.join(names, "3.flac"), artist="Kwiaty", album="Wiosna",
             title="東京", tracknumber="3")
        listed = "# artist\talbum\tsong, from the tags of %s\n" % names
        status, out, err = run(vgtags, "list", names)
        check("names: everything listed without --unspellable", (status, out, err), (
            0, listed + "Kwiaty\tWiosna\t\u0141\u0105ki\nБелые Ночи\tWiosna\tЁлка\n"
            "Kwiaty\tWiosna\t東京\n", ""))
        unspellable = os.path.join(work, "unspellable.jsonl")
        status, out, err = run(vgtags, "list", names, "--unspellable", unspellable)
        check("names: status and list", (status, out),
              (0, listed + "Kwiaty\tWiosna\t\u0141\u0105ki\n"))
        with open(unspellable, encoding="utf-8") as lines:
            check("names: --unspellable", [json.loads(line) for line in lines], [
                {"path": names + "/2.flac", "artist": "Белые Ночи", "album": "Wiosna",
                 "song": "Ёлка"},
                {"path": names + "/3.flac", "artist": "Kwiaty", "album": "Wiosna", "song": "東京"},
            ])
        check("names: stderr", err.splitlines(), [
            "vgtags: %s/%d.flac: left out (unspellable): a name in its tags holds a character "
            "Windows-1252 cannot spell, even folded" % (names, n) for n in (2, 3)])

        # Folders that cannot be used: exit 2 and one line saying why.
        os.makedirs(os.path.join(work, "no audio"))
        with open(os.path.join(work, "no audio", "readme.txt"), "w") as notes:
            notes.write("x\n")
        # A name in a message line has its control bytes and backslashes
        # escaped, so it stays on its line and reads back unambiguously.
        os.makedirs(os.path.join(work, "back\\slash\nline"))
        for name, root, message in [
            ("missing", os.path.join(work, "nowhere"), "vgtags: %s/nowhere: does not exist" % work),
            ("a file", wav, "vgtags: %s: is not a folder" % wav),
            ("no audio", os.path.join(work, "no audio"),
             "vgtags: %s/no audio: holds no audio file" % work),
            ("escaped name", os.path.join(work, "back\\slash\nline"),
             "vgtags: %s/back\\x5Cslash\\x0Aline: holds no audio file" % work),
        ]:
            status, out, err = run(vgtags, "list", root)
            check("%s: status" % name, status, 2)
            check("%s: stdout" % name, out, "")
            check("%s: stderr" % name, err, message + "\n")
        # Root reads a folder of mode 000 all the same, so as root the reader
        # runs as nobody (the work folder made passable for that).
        locked = os.path.join(work, "locked")
        os.makedirs(locked, mode=0)
        as_user = []
        if os.geteuid() == 0:
            os.chmod(work, 0o711)
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        done = subprocess.run([*as_user, vgtags, "list", locked], capture_output=True, timeout=60)
        check("unreadable: status", done.returncode, 2)
        check("unreadable: stderr", done.stderr.decode("utf-8", "replace"),
              "vgtags: %s: cannot be read (Permission denied)\n" % locked)
        os.chmod(locked, 0o700)

        status, out, err = run(vgtags, "show", os.path.join(music, "disc", "01.flac"),
                               os.path.join(music, "empty.mp3"))
        check("show: status", status, 4)
        check("show: lines", [json.loads(line) for line in out.splitlines()], [
            {"path": music + "/disc/01.flac", "artist": "Juniper Vale", "album": "Tin Roof Almanac",
             "title": "Caf\u00e9 Noir", "disc": 0, "track": 1, "lyrics": []},
            {"path": music + "/empty.mp3", "problem": "holds no byte (an empty audio file)"},
        ])
        status, out, err = run(vgtags)
        check("no subcommand: status", status, 2)

    for failure in failures:
        print("FAIL " + failure)
    print("vgtags_test: %s" % ("%d failed" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
