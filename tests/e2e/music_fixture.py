"""A small music library made at test time, for the tests of
scripts/lookup --music with --beside and --embed: a few seconds of a sine
tone in every format whose tags the lookup writes (MP3 with ID3v2.3 and with
ID3v2.4, FLAC, Ogg Vorbis, Opus, M4A), tagged by ffmpeg with names that
Windows-1252 lacks letters of, an album artist alone, a curly apostrophe;
beside them an untagged file and one whose Cyrillic title no lookup can
spell. The lyrics of the tagged songs are written as the files lyricsd
imports (our own song files, and an LRC file for the song with timings),
so a test knows the exact bytes a sidecar and a tag must hold. Also the
checks those tests share: the decoded audio's digest, vgtags show, and the
processes a run left behind."""

import dataclasses
import hashlib
import json
import os
import pathlib
import subprocess

ARTIST = "Zofia Dvořák"
ALBUM = "Łąki i Pola"
SECONDS = 3


@dataclasses.dataclass
class Track:
    name: str          # the file's name in the album folder
    title: str
    codec: list[str]   # ffmpeg's output options for the format
    lyrics: str        # the plain lyrics as imported: lines ended by LF
    timed: list[tuple[int, str]] = dataclasses.field(default_factory=list)  # (ms, line)
    artist: str | None = ARTIST       # None: tagged with the album artist alone
    id3_version: int | None = None    # the ID3v2 version an MP3 is made with

    @property
    def frames(self) -> list[str]:
        """The tag frames its embedded lyrics go to."""
        if self.name.endswith(".mp3"):
            return ["USLT", "SYLT"] if self.timed else ["USLT"]
        return ["\u00a9lyr"] if self.name.endswith(".m4a") else ["LYRICS"]

    def lrc(self) -> str:
        """The timed lines as lyricsd keeps them: one [mm:ss.xx] tag a line,
        a space between it and the line's text, each line ended by LF."""
        return "".join(f"[{ms // 60000:02}:{ms % 60000 / 1000:05.2f}]{' ' + text if text else ''}\n"
                       for ms, text in self.timed)


def tracks(variant: str = "") -> list[Track]:
    """The songs the catalogue holds; variant marks every lyrics line, so
    that two catalogues of the same songs hold different lyrics."""
    mark = f" {variant}" if variant else ""
    timed = [(1000, f"Łąki w słońcu, łąki w deszczu{mark}"), (2500, "wiatr nad trawą śpiewa"),
             (4000, ""), (4750, f"drugi wers — pod niebem{mark}")]
    mp3 = ["-c:a", "libmp3lame", "-b:a", "64k"]
    return [
        Track("01 Łąki.mp3", "Łąki", mp3 + ["-id3v2_version", "3"],
              "".join(text + "\n" for _, text in timed), timed, id3_version=3),
        Track("02 Dvořák’s Night Train.mp3", "Dvořák’s Night Train", mp3 + ["-id3v2_version", "4"],
              f"The night train’s whistle{mark}\nDvořák on the radio\n\n"
              "curly “quotes” and ’apostrophes’\n",
              id3_version=4),
        # Found by the module's search, but its lyrics hold letters its
        # Windows-1252 page cannot: the sidecar and tag must have them all.
        Track("03 Harbour Song.flac", "Harbour Song", ["-c:a", "flac"],
              f"Łódź płynie po Wiśle{mark}\nŻółw, ćma, źdźbło — ğış őű ŀ\nЁлка и ель\n"),
        Track("04 Autumn Fields.ogg", "Autumn Fields", ["-c:a", "libvorbis", "-q:a", "0"],
              f"autumn fields{mark}\nby the album artist alone\n", artist=None),
        Track("05 Small Hours.opus", "Small Hours", ["-c:a", "libopus", "-b:a", "24k"],
              f"small hours{mark}\nin an Opus file\n"),
        Track("06 Harbour Lights.m4a", "Harbour Lights", ["-c:a", "aac", "-b:a", "48k"],
              f"harbour lights{mark}\nin an M4A file\n"),
    ]


def write_lyrics_sources(folder: pathlib.Path, variant: str = "") -> None:
    """The files lyricsd import reads the catalogue's songs from: an LRC
    file for a song with timings, our own song file for the others."""
    folder.mkdir(parents=True, exist_ok=True)
    for track in tracks(variant):
        stem = folder / pathlib.Path(track.name).stem
        if track.timed:
            stem.with_suffix(".lrc").write_text(
                f"[ar:{ARTIST}]\n[al:{ALBUM}]\n[ti:{track.title}]\n" + track.lrc(),
                encoding="utf-8")
        else:
            stem.with_suffix(".txt").write_text(
                f"Artist: {ARTIST}\nAlbum: {ALBUM}\nTitle: {track.title}\n\n{track.lyrics}",
                encoding="utf-8")


def encode(path: pathlib.Path, codec: list[str], metadata: dict[str, str],
           seconds: int = SECONDS) -> None:
    tags = [arg for key, value in metadata.items() for arg in ("-metadata", f"{key}={value}")]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                    "-i", f"sine=frequency=440:duration={seconds}", *codec, *tags, str(path)],
                   check=True, stdin=subprocess.DEVNULL, timeout=120)


def make_library(music: pathlib.Path, seconds: int = SECONDS) -> pathlib.Path:
    """The album folder inside music with every track of tracks(), the
    untagged file and the Cyrillic one, each seconds long; returns the
    album folder."""
    album = music / ARTIST / ALBUM
    album.mkdir(parents=True)
    for number, track in enumerate(tracks(), 1):
        names = {"album": ALBUM, "title": track.title, "track": str(number)}
        names |= {"artist": track.artist} if track.artist else {"album_artist": ARTIST}
        encode(album / track.name, track.codec, names, seconds)
    encode(album / "untagged.ogg", ["-c:a", "libvorbis", "-map_metadata", "-1"], {})
    encode(album / "Ёлка.flac", ["-c:a", "flac"],
           {"artist": ARTIST, "album": ALBUM, "title": "Ёлка"})
    return album


def audio_digest(path: pathlib.Path) -> str:
    """The MD5 of the decoded audio stream, which a tag write must keep."""
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:a",
                           "-f", "md5", "-"],
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"ffmpeg cannot decode {path}: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode().strip()


def show(vgtags: pathlib.Path, path: pathlib.Path) -> dict:
    """vgtags show's JSON of one file; fails when it cannot read the file."""
    done = subprocess.run([str(vgtags), "show", str(path)], capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"vgtags show {path}: exit status {done.returncode}: "
                             + (done.stdout + done.stderr).decode(errors="replace"))
    return json.loads(done.stdout)


def lyrics_frames(vgtags: pathlib.Path, path: pathlib.Path) -> dict[str, object]:
    """Each lyrics frame of the file's tags: its text, and for SYLT its
    (unit, lines) too."""
    frames: dict[str, object] = {}
    for lyrics in show(vgtags, path)["lyrics"]:
        if lyrics["frame"] in frames:
            raise AssertionError(f"{path}: two {lyrics['frame']} frames")
        value = lyrics["text"]
        if lyrics["frame"] == "SYLT":
            value = (lyrics["time_unit"], [tuple(line) for line in lyrics["lines"]])
        frames[lyrics["frame"]] = value
    return frames


def expected_frames(track: Track) -> dict[str, object]:
    """The frames a file holds once this track's lyrics are embedded: the
    plain text without its final LF, and for an MP3 with timings its SYLT
    lines in milliseconds."""
    frames: dict[str, object] = {track.frames[0]: track.lyrics.removesuffix("\n")}
    if "SYLT" in track.frames:
        frames["SYLT"] = ("milliseconds", [(ms, text) for ms, text in track.timed])
    return frames


def sylt_matches(found: object, wanted: object) -> bool:
    """SYLT lines may leave out the empty timed line that ends a verse."""
    if found == wanted:
        return True
    unit, lines = wanted  # type: ignore[misc]
    return found == (unit, [line for line in lines if line[1]])


def frames_match(found: dict[str, object], wanted: dict[str, object]) -> bool:
    return found.keys() == wanted.keys() and all(
        sylt_matches(found[k], wanted[k]) if k == "SYLT" else found[k] == wanted[k] for k in wanted)


def id3_text_encodings(path: pathlib.Path) -> list[tuple[str, int]]:
    """The ID3v2 tag's text frames (T..., USLT, SYLT) at the file's start,
    each with its text encoding byte. ID3v2.3 knows only 0 (Latin-1) and 1
    (UTF-16 with a byte order mark); a UTF-8 frame (3) in it is unreadable
    to players that keep to that version."""
    data = path.read_bytes()
    version = data[3]
    end = 10 + sum((data[6 + i] & 0x7F) << (7 * (3 - i)) for i in range(4))
    found, at = [], 10
    while at + 10 <= end and data[at:at + 1].isalnum():
        size = int.from_bytes(data[at + 4:at + 8], "big") if version == 3 else \
            sum((data[at + 4 + i] & 0x7F) << (7 * (3 - i)) for i in range(4))
        frame = data[at:at + 4].decode("latin-1")
        if frame.startswith("T") or frame in ("USLT", "SYLT"):
            found.append((frame, data[at + 10]))
        at += 10 + size
    return found


def folder_state(folder: pathlib.Path) -> dict[str, tuple[str, int]]:
    """Every file below folder: its bytes' digest and st_mtime_ns."""
    state = {}
    for place, _, files in os.walk(folder):
        for name in files:
            path = pathlib.Path(place, name)
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            state[str(path)] = (digest, path.stat().st_mtime_ns)
    return state


SHARED_WINE = ("wineserver", "services.exe", "explorer.exe", "winedevice.exe", "plugplay.exe",
               "svchost.exe", "rpcss.exe", "winemenubuilder.exe")


def processes_with(marker: str) -> dict[int, str]:
    """Processes whose environment holds marker (NAME=VALUE) and that are
    not Wine's shared helpers, which outlive a run by design: pid -> command."""
    found = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if marker.encode() not in (entry / "environ").read_bytes().split(b"\0"):
                continue
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if command and not any(name in command.lower() for name in SHARED_WINE):
            found[int(entry.name)] = command
    return found
