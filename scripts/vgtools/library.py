"""Lyrics where players look for them: what scripts/lookup --beside and
--embed hand to `vgtags write`, and what they make of its answer.

- the music folder's track list (vgtags list) read back: each
  track's tag names as bytes, its audio file's path, its duration;
- the lyrics of a track from the server's /api/get (plain text and LRC
  timings), over one connection kept for the whole run;
- the module's lyrics file decoded when the API cannot tell (the file is
  Windows-1252 text with tag lines and paragraph marks);
- the LRC stamps parsed into the millisecond lines of an ID3v2 SYLT frame;
- the job files and the JOBS file, and the merge of vgtags write's JSON
  lines into the batch's summary.

Apart from scripts/lookup so that each of these is a pure function the
tests call without a build, a server or Wine."""

import dataclasses
import http.client
import json
import os
import pathlib
import re
import urllib.parse
from collections.abc import Iterable, Sequence
from typing import Any

# The outcomes of a track that ends with its lyrics file.
WITH_LYRICS = ("found", "present", "repaired")


# --- the music folder's track list -------------------------------------------

@dataclasses.dataclass(frozen=True)
class ListedTrack:
    """One track line of vgtags list: the tag names as the
    list holds them (UTF-8 bytes), the audio file's path as a Linux path
    (os.fsdecode of the raw bytes) and the duration in seconds, None when
    the tags could not tell it."""

    artist: bytes
    album: bytes
    song: bytes
    audio: str
    seconds: int | None


def listed_tracks(data: bytes) -> list[ListedTrack]:
    """The track lines of a music folder's list, in order: the N-th is the
    batch's track N. Comment lines and blank lines are not tracks; a line
    without the audio and duration fields gives an empty path."""
    tracks = []
    for line in data.split(b"\n"):
        if not line or line.startswith(b"#"):
            continue
        fields = line.split(b"\t") + [b""] * 5
        seconds = int(fields[4]) if fields[4].isdigit() else None
        tracks.append(ListedTrack(fields[0], fields[1], fields[2], os.fsdecode(fields[3]),
                                  seconds))
    return tracks


def json_string(text: str) -> str:
    """text as a JSON string the way vghost and vgtags write one: \\" \\\\
    \\n \\t, other control characters and DEL as \\u00xx, the rest as it
    is (UTF-8 once written)."""
    out = ['"']
    for character in text:
        if character in '"\\':
            out.append("\\" + character)
        elif character == "\n":
            out.append("\\n")
        elif character == "\t":
            out.append("\\t")
        elif character < " " or character == "\x7f":
            out.append(f"\\u{ord(character):04x}")
        else:
            out.append(character)
    return "".join(out) + '"'


def json_text(value: Any) -> str:
    """A JSON value on one line as vghost writes its summary: no spaces,
    keys in their order, strings by json_string, so a summary read and
    written again differs only where a value was changed."""
    if isinstance(value, dict):
        return "{" + ",".join(json_string(str(key)) + ":" + json_text(item)
                              for key, item in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(json_text(item) for item in value) + "]"
    if isinstance(value, str):
        return json_string(value)
    return json.dumps(value)


def json_path(path: str) -> str:
    """A Linux path as JSON text: its bytes as UTF-8, a byte that is not
    UTF-8 as U+FFFD (the JSON stays valid; the table keeps the raw bytes)."""
    return os.fsencode(path).decode("utf-8", "replace")


# --- the texts ----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class TrackLyrics:
    """What a track's sidecars and tags get: the text (LF line ends, one
    final LF), the LRC file's text or "" without timings, and the timed
    lines (milliseconds, text) for SYLT."""

    text: str
    lrc: str = ""
    timed: tuple[tuple[int, str], ...] = ()
    source: str = "api"  # "api", or "file": the module's lyrics file


def with_lf(text: str) -> str:
    """text with LF line ends (CR LF and a lone CR at a line's end become
    LF), no blank lines at either end, and one final LF; "" stays ""."""
    lines = text.replace("\r\n", "\n").split("\n")
    lines = [line.rstrip("\r") for line in lines]
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    return "\n".join(lines) + "\n" if lines else ""


MODULE_TAGS = ("@ARTIST: ", "@ALBUM: ", "@SONG: ")
# The module marks the first line of every verse after the first: the page's
# one leading space becomes a full stop and seven spaces. Further spaces
# were the line's own.
PARAGRAPH_MARK = "." + " " * 7


def decode_module_lyrics(data: bytes) -> str:
    """The lyrics text of the module's lyrics file: Windows-1252 (a byte it
    leaves undefined as U+FFFD), CR LF to LF, the tag lines dropped, the
    paragraph mark taken off the first line after a blank line, blank
    lines at both ends dropped; "" when no text is left."""
    text = data.decode("cp1252", "replace")
    lines = [line.rstrip("\r") for line in text.replace("\r\n", "\n").split("\n")]
    kept: list[str] = []
    after_blank = False
    for line in lines:
        if line.startswith(MODULE_TAGS):
            continue
        if after_blank and line.startswith(PARAGRAPH_MARK):
            line = line[len(PARAGRAPH_MARK):]
        kept.append(line)
        after_blank = not line.strip()
    return with_lf("\n".join(kept))


# [mm:ss], [mm:ss.x], [mm:ss.xx] or [mm:ss.xxx] at a line's start, several
# in a row for a line sung more than once.
LRC_STAMP = re.compile(r"\[(\d{1,3}):([0-5]\d)(?:[.:](\d{1,3}))?\]")


def lrc_lines(lrc: str) -> list[tuple[int, str]]:
    """The timed lines of an LRC text, by time (lines of the same time in
    their order): one (milliseconds, text) per stamp, the text without its
    stamps and the spaces around it. Tags such as [ar:...], [offset:...] or
    [length:...], lines without a stamp at their start and stamps out of
    range are left out; the offset is not applied (players apply it)."""
    timed: list[tuple[int, str]] = []
    for line in lrc.replace("\r\n", "\n").split("\n"):
        stamps = []
        position = 0
        while (stamp := LRC_STAMP.match(line, position)) is not None:
            minutes, seconds, fraction = stamp.groups()
            milliseconds = int((fraction or "0").ljust(3, "0"))
            stamps.append((int(minutes) * 60 + int(seconds)) * 1000 + milliseconds)
            position = stamp.end()
        text = line[position:].strip()
        timed += [(stamp_ms, text) for stamp_ms in stamps]
    return sorted(timed, key=lambda entry: entry[0])


def api_lyrics(reply: dict[str, Any]) -> TrackLyrics | None:
    """A track's lyrics from the JSON of /api/get's 200 reply, None when it
    holds no plain text (an instrumental, or a song with timings only that
    hold no line)."""
    plain = reply.get("plainLyrics")
    synced = reply.get("syncedLyrics")
    synced = synced if isinstance(synced, str) else ""
    timed = tuple(lrc_lines(synced))
    if not isinstance(plain, str) or not with_lf(plain):
        plain = "\n".join(text for _, text in timed)
    text = with_lf(plain)
    if not text:
        return None
    return TrackLyrics(text, with_lf(synced) if timed else "", timed)


def timed_file_text(timed: Iterable[tuple[int, str]]) -> str:
    """The TIMED file of a job: MILLISECONDS<TAB>TEXT lines. A tab in a
    line's text would end its field, so it becomes a space."""
    return "".join(f"{ms}\t{text.replace(chr(9), ' ')}\n" for ms, text in timed)


# --- /api/get -----------------------------------------------------------------

API_SECONDS = 10  # the connection, the request and the reply of one track


class LyricsApi:
    """The server's /api/get over one HTTP/1.1 connection kept open while
    the server keeps it (http.client opens the next one when the server
    closed it). Once the server cannot be reached or does not answer in
    time, the rest of the run asks it nothing more: every other track
    would wait as long."""

    def __init__(self, host: str, port: int, seconds: float = API_SECONDS) -> None:
        self.connection = http.client.HTTPConnection(host, port, timeout=seconds)
        self.unreachable = ""  # why, once it could not be reached

    def close(self) -> None:
        self.connection.close()

    def get(self, track: ListedTrack) -> dict[str, Any] | None:
        """The JSON of the 200 reply for the track's tag names and duration,
        None for any other reply or when the server is unreachable."""
        if self.unreachable:
            return None
        query = [(b"artist_name", track.artist), (b"track_name", track.song),
                 (b"album_name", track.album)]
        if track.seconds is not None:
            query.append((b"duration", str(track.seconds).encode()))
        target = "/api/get?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote)
        try:
            self.connection.request("GET", target, headers={"Accept": "application/json"})
            response = self.connection.getresponse()
            body = response.read()
        except (OSError, http.client.HTTPException) as failure:
            self.connection.close()
            self.unreachable = str(failure) or type(failure).__name__
            return None
        if response.status != 200:
            return None
        try:
            reply = json.loads(body)
        except ValueError:
            return None
        return reply if isinstance(reply, dict) else None


def track_lyrics(api: LyricsApi, track: ListedTrack, lyrics_file: str) -> TrackLyrics | None:
    """A track's lyrics: the API's, else the module's lyrics file decoded
    (no timings then); None when neither holds a text."""
    reply = api.get(track)
    if reply is not None:
        found = api_lyrics(reply)
        if found is not None:
            return found
    try:
        data = pathlib.Path(lyrics_file).read_bytes() if lyrics_file else b""
    except OSError:
        return None
    text = decode_module_lyrics(data)
    return TrackLyrics(text, source="file") if text else None


# --- the jobs -----------------------------------------------------------------

def job_line(folder: pathlib.Path, job: int, audio: str, lyrics: TrackLyrics) -> bytes:
    """Writes the job's files into folder (N.txt, and N.lrc and N.timed
    with timings) and returns its JOBS line, raw bytes with its LF."""
    text_file = folder / f"{job}.txt"
    text_file.write_bytes(lyrics.text.encode("utf-8", "surrogateescape"))
    fields = [os.fsencode(audio), os.fsencode(text_file), b"", b""]
    if lyrics.lrc:
        lrc_file, timed_file = folder / f"{job}.lrc", folder / f"{job}.timed"
        lrc_file.write_bytes(lyrics.lrc.encode("utf-8", "surrogateescape"))
        timed_file.write_bytes(timed_file_text(lyrics.timed).encode("utf-8", "surrogateescape"))
        fields[2:] = [os.fsencode(lrc_file), os.fsencode(timed_file)]
    return b"\t".join(fields) + b"\n"


# --- the merge ----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Asked:
    """What was asked of vgtags write: --beside, --embed."""

    beside: bool
    embed: bool


def not_written(track: dict[str, Any], asked: Asked, reason: str) -> None:
    """Marks a track whose lyrics went nowhere, saying why."""
    if asked.beside:
        track.update(beside=False, sidecars=[], beside_reason=reason)
    if asked.embed:
        track.update(embedded=False, embedded_reason=reason)


NO_RESULT = "vgtags write gave no result for it"


def merge_written(summary: dict[str, Any], jobs: dict[int, int], results: Sequence[dict[str, Any]],
                  asked: Asked, reasons: dict[int, str], unfinished: str = NO_RESULT) -> None:
    """Puts what vgtags write did into the summary's tracks: jobs maps a
    track number to its job number, results are vgtags write's JSON lines,
    reasons says why a track without a job has none. A track with lyrics
    whose job has no result, or that has neither a job nor a reason (the
    run ended first), says unfinished. The counts gain "beside" and
    "embedded" (tracks written), for what was asked."""
    by_job = {result.get("job"): result for result in results}
    for track in summary["tracks"]:
        number = track.get("track")
        job = jobs.get(number) if isinstance(number, int) else None
        result = by_job.get(job) if job is not None else None
        if result is None:
            if number in reasons:
                not_written(track, asked, reasons[number])
            elif job is not None or track.get("outcome") in WITH_LYRICS:
                not_written(track, asked, unfinished)
            else:
                not_written(track, asked, "no lyrics to write")
            continue
        if asked.beside:
            track.update(beside=bool(result.get("beside")),
                         sidecars=list(result.get("sidecars") or []),
                         beside_reason=str(result.get("beside_reason", "")))
        if asked.embed:
            track.update(embedded=bool(result.get("embedded")),
                         embedded_reason=str(result.get("embedded_reason", "")))
    counts = summary["counts"]
    if asked.beside:
        counts["beside"] = sum(1 for track in summary["tracks"] if track.get("beside"))
    if asked.embed:
        counts["embedded"] = sum(1 for track in summary["tracks"] if track.get("embedded"))


def written_fields(track: dict[str, Any], asked: Asked) -> list[str]:
    """The table's fields of what was written for a track: "beside: PATH,
    PATH" or "beside: not written (REASON)", "embedded" or "not embedded
    (REASON)"."""
    fields = []
    if asked.beside:
        if track.get("beside"):
            fields.append("beside: " + ", ".join(track.get("sidecars") or []))
        else:
            fields.append(f"beside: not written ({track.get('beside_reason', '')})")
    if asked.embed:
        fields.append("embedded" if track.get("embedded")
                      else f"not embedded ({track.get('embedded_reason', '')})")
    return fields
