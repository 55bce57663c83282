#!/usr/bin/env python3
"""Writes an SQLite file shaped like an LRCLIB database dump (tables tracks
and lyrics with their published columns), for benchmarks of lyricsd's import
at dump scale. Of every 10 tracks, one is a second duration of the song before
it (the dump keeps one track per duration), one is instrumental and one has
synced lyrics only; every track's current lyrics row follows an older one for
one track in 20."""

import argparse
import pathlib
import sqlite3
import sys

WORDS = ["night", "river", "Étoile", "signal", "café", "orchard", "wire", "lantern",
         "harbour", "static", "garden", "echo", "winter", "copper", "radio", "silver"]
BATCH = 10_000


def word(n):
    return WORDS[n % len(WORDS)]


def lines(i, count=12):
    return [f"Line {n + 1} of track {i}, {word(i + n)} and {word(i * (n + 2))}"
            for n in range(count)]


def rows(tracks):
    """(track row, lyrics rows) for every track, in id order."""
    lyrics_id = 0
    for i in range(tracks):
        song = i - 1 if i % 10 == 1 else i  # the second duration of the song before
        artist, album = f"Artist {song // 100} {word(song // 100)}", f"Album {song // 10}"
        title = f"Track {song} {word(song * 3)}"
        texts = []
        if i % 20 == 5:
            texts.append(("an older text\n", None, 0))
        if i % 10 == 3:
            texts.append((None, None, 1))
        elif i % 10 == 7:
            synced = "\n".join(f"[00:{n:02d}.00]{text}" for n, text in enumerate(lines(i)))
            texts.append(("", synced, 0))
        else:
            verse = lines(i, 12 + (i % 10 == 1))
            texts.append(("\n".join(verse[:6]) + "\n\n" + "\n".join(verse[6:]) + "\n", None, 0))
        lyric_rows = []
        for plain, synced, instrumental in texts:
            lyrics_id += 1
            lyric_rows.append((lyrics_id, plain, synced, i + 1, bool(plain), bool(synced),
                               instrumental))
        yield ((i + 1, title, title.lower(), artist, artist.lower(), album, album.lower(),
                180.0 + (i % 10 == 1) * 2, lyrics_id), lyric_rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tracks", type=int, required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True, help="the file (must not exist)")
    args = parser.parse_args()
    if args.out.exists():
        parser.error(f"{args.out} exists")
    db = sqlite3.connect(args.out)
    db.executescript(
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE tracks (id INTEGER PRIMARY KEY, name TEXT, name_lower TEXT, artist_name TEXT,"
        " artist_name_lower TEXT, album_name TEXT, album_name_lower TEXT, duration FLOAT,"
        " last_lyrics_id INTEGER, created_at DATETIME, updated_at DATETIME);"
        "CREATE TABLE lyrics (id INTEGER PRIMARY KEY, plain_lyrics TEXT, synced_lyrics TEXT,"
        " track_id INTEGER, has_plain_lyrics BOOLEAN, has_synced_lyrics BOOLEAN,"
        " instrumental BOOLEAN, source TEXT, created_at DATETIME, updated_at DATETIME);")
    tracks, lyrics = [], []
    for n, (track, lyric_rows) in enumerate(rows(args.tracks), 1):
        tracks.append(track)
        lyrics.extend(lyric_rows)
        if len(tracks) == BATCH or n == args.tracks:
            db.executemany("INSERT INTO tracks VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?,"
                           " '2023-01-01', '2023-01-01')", tracks)
            db.executemany("INSERT INTO lyrics VALUES (?, ?, ?, ?, ?, ?, ?, 'bench',"
                           " '2023-01-01', '2023-01-01')", lyrics)
            db.commit()
            tracks, lyrics = [], []
            if n % 100_000 == 0:
                print(f"gen_lrclib_dump: {n} tracks written", file=sys.stderr)
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
