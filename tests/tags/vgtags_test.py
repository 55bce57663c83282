#!/usr/bin/env python3
"""vgtags's command line: the track list it prints for vghost --tracks (one
tab-separated line per tagged file, tag texts that would cut a line made
safe), the files it leaves out on stderr and in --untitled's JSON lines, the
tracks whose names Windows-1252 cannot spell in --unspellable's, the paths
and durations it gives unless --names-only, its exit status for folders it cannot use,
and `vgtags write`'s lines, JOBS reader and stop signals. Fixtures are FLAC
files made by the flac encoder in a scratch folder."""
import glob
import json
import os
import random
import shutil
import signal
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


def noise(path, seconds):
    """Stereo 44.1 kHz noise, which FLAC cannot shrink: about 1 MB a second."""
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(random.Random(7).randbytes(44100 * 4 * seconds))


def jobs_file(path, jobs):
    with open(path, "wb") as out:
        for job in jobs:
            out.write(b"\t".join(os.fsencode(field) for field in job) + b"\n")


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
        status, out, err = run(vgtags, "list", music, "--names-only", "--untitled", untitled)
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
        status, out, err = run(vgtags, "list", names, "--names-only")
        check("names: everything listed without --unspellable", (status, out, err), (
            0, listed + "Kwiaty\tWiosna\t\u0141\u0105ki\nБелые Ночи\tWiosna\tЁлка\n"
            "Kwiaty\tWiosna\t東京\n", ""))
        unspellable = os.path.join(work, "unspellable.jsonl")
        status, out, err = run(vgtags, "list", names, "--names-only", "--unspellable", unspellable)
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

        # Without --names-only each line also carries the path as walked and the
        # duration in whole seconds; a path holding a tab or line end cannot
        # be carried, so that file is left out with the reason.
        files = os.path.join(work, "files")
        os.makedirs(files)
        flac(wav, os.path.join(files, "1.flac"), artist="Kwiaty", album="Wiosna", title="One",
             tracknumber="1")
        flac(wav, os.path.join(files, "tab\there.flac"), artist="Kwiaty", album="Wiosna",
             title="Two", tracknumber="2")
        untitled = os.path.join(work, "files.jsonl")
        status, out, err = run(vgtags, "list", files, "--untitled", untitled)
        check("with files: list", (status, out), (
            0, "# artist\talbum\tsong\taudio file\tseconds, from the tags of %s\n" % files +
            "Kwiaty\tWiosna\tOne\t%s/1.flac\t1\n" % files))
        reason = "its path holds a tab or a line end, which a track list line cannot carry"
        with open(untitled, encoding="utf-8") as lines:
            check("with files: --untitled", [json.loads(line) for line in lines],
                  [{"path": files + "/tab\there.flac", "reason": reason}])
        check("with files: stderr", err, "vgtags: %s/tab\\x09here.flac: %s\n" % (files, reason))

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

        check_write(vgtags, work, wav, check)

    for failure in failures:
        print("FAIL " + failure)
    print("vgtags_test: %s" % ("%d failed" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


def check_write(vgtags, work, wav, check):
    """vgtags write: one JSON line per job with the keys of the parts asked
    for, exit 1 when a job failed, a malformed JOBS line refused with its
    number before anything is written, and a stop signal ending the run
    between steps with the lines of the jobs done and no copy left."""
    folder = os.path.join(work, "write")
    os.makedirs(folder)
    text = os.path.join(folder, "lyrics.text")
    with open(text, "w", encoding="utf-8") as out:
        out.write("Caf\u00e9 line\n")
    for name in ("Song.flac", "Other.flac"):
        flac(wav, os.path.join(folder, name))
    shutil.copy(os.path.join(folder, "Song.flac"), os.path.join(folder, "Song.wv"))
    jobs = os.path.join(folder, "jobs")
    jobs_file(jobs, [(folder + "/Song.flac", text, "", ""), (folder + "/Song.wv", text, "", ""),
                     (folder + "/Other.flac", folder + "/missing.text", "", "")])
    status, out, err = run(vgtags, "write", jobs, "--beside", "--embed")
    missing = "TEXT_FILE cannot be read (No such file or directory)"
    check("write: status and lines", (status, [json.loads(line) for line in out.splitlines()]), (
        1, [{"job": 1, "beside": True, "sidecars": [folder + "/Song.txt"], "beside_reason": "",
             "embedded": True, "embedded_reason": ""},
            {"job": 2, "beside": True, "sidecars": [folder + "/Song.txt"],
             "beside_reason": "shared with Song.flac", "embedded": False,
             "embedded_reason": "WavPack files are not written (MP3, FLAC, Ogg, Opus and MP4 "
                                "are)"},
            {"job": 3, "beside": False, "sidecars": [], "beside_reason": missing,
             "embedded": False, "embedded_reason": missing}]))
    jobs_file(jobs, [(folder + "/Other.flac", text, "", "")])
    status, out, err = run(vgtags, "write", jobs, "--embed")
    check("write --embed: line", (status, out),
          (0, '{"job":1,"embedded":true,"embedded_reason":""}\n'))

    good = b"%s\t%s\t\t\n" % (os.fsencode(folder + "/Song.flac"), os.fsencode(text))
    for name, second, message in [
        ("no line end", b"a\tb\t\t", "line 2: does not end in a line end"),
        ("three fields", b"a\tb\t\n", "line 2: expected 4 tab-separated fields (AUDIO, "
         "TEXT_FILE, LRC_FILE, TIMED_FILE), found 3"),
        ("carriage return", b"a\tb\t\t\r\n", "line 2: holds a NUL byte or a carriage return"),
        ("no audio", b"\tb\t\t\n", "line 2: AUDIO is empty"),
    ]:
        with open(jobs, "wb") as out_file:
            out_file.write(good + second)
        status, out, err = run(vgtags, "write", jobs, "--beside", "--force")
        check("JOBS %s" % name, (status, out, err), (2, "", "vgtags: %s: %s\n" % (jobs, message)))

    # A stop signal after the first job's line: the jobs done have their
    # lines, the job under way is finished or given up, no copy is left, and
    # every file is whole (as it was, or with the lyrics).
    noise_wav = os.path.join(folder, "noise.wav")
    noise(noise_wav, 1)
    many = os.path.join(folder, "many")
    os.makedirs(many)
    subprocess.run(["flac", "-s", "-f", "-o", many + "/0.flac", noise_wav], check=True)
    original = open(many + "/0.flac", "rb").read()
    for stop, expected in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        paths = [many + "/%d.flac" % i for i in range(1, 81)]
        for path in paths:
            shutil.copy(many + "/0.flac", path)
        jobs_file(jobs, [(path, text, "", "") for path in paths])
        writer = subprocess.Popen([vgtags, "write", jobs, "--embed"], stdout=subprocess.PIPE)
        try:
            lines = [writer.stdout.readline()]
            writer.send_signal(stop)
            lines += writer.stdout.read().splitlines(keepends=True)
            status = writer.wait(timeout=60)
        finally:
            if writer.poll() is None:
                writer.kill()
                writer.wait()
        numbers = [json.loads(line)["job"] for line in lines]
        check("%s: status" % stop.name, status, expected)
        check("%s: lines of the jobs done" % stop.name,
              (numbers == list(range(1, len(numbers) + 1)), len(numbers) < len(paths)),
              (True, True))
        check("%s: copies left" % stop.name, glob.glob(many + "/*.vgembed-*"), [])
        status, out, err = run(vgtags, "show", *paths)
        embedded = [bool(json.loads(line)["lyrics"]) for line in out.splitlines()]
        check("%s: embedded are the jobs done" % stop.name, embedded,
              [i < len(numbers) for i in range(len(paths))])
        check("%s: the others as they were" % stop.name,
              [open(path, "rb").read() == original for path in paths[len(numbers):]],
              [True] * (len(paths) - len(numbers)))


if __name__ == "__main__":
    sys.exit(main())
