#!/usr/bin/env python3
"""Writes a generated catalogue as song files in lyricsd's import format
(Artist, Album, Title, a blank line, verses), for benchmarks at catalogue
scale. Song i's fields come from song_fields(i), so a benchmark can build
searches that hit without reading the files back."""

import argparse
import pathlib
import sys

LINES_PER_VERSE = 4
VERSES = 3  # twelve lyric lines per song
SONGS_PER_ALBUM = 10
ALBUMS_PER_ARTIST = 10
WORDS = ["night", "river", "Étoile", "signal", "café", "orchard", "wire", "lantern",
         "harbour", "static", "garden", "echo", "winter", "copper", "radio", "silver"]


def word(n):
    return WORDS[n % len(WORDS)]


def song_fields(i):
    """(artist, album, title) of song i; unique for every i."""
    album = i // SONGS_PER_ALBUM
    artist = album // ALBUMS_PER_ARTIST
    return (f"Artist {artist} {word(artist).capitalize()}",
            f"Album {album} {word(album * 7).capitalize()}",
            f"Song {i} {word(i * 3).capitalize()} {word(i * 5)}")


def song_text(i):
    artist, album, title = song_fields(i)
    verses = []
    for v in range(VERSES):
        verses.append("\n".join(
            f"Line {v * LINES_PER_VERSE + n + 1} of song {i}, "
            f"{word(i + v + n)} and {word(i * (n + 2))}"
            for n in range(LINES_PER_VERSE)))
    return f"Artist: {artist}\nAlbum: {album}\nTitle: {title}\n\n" + "\n\n".join(verses) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--songs", type=int, required=True, help="number of songs")
    parser.add_argument("--out", type=pathlib.Path, required=True,
                        help="folder for the song files (created; must be empty)")
    args = parser.parse_args()
    if args.songs < 1:
        parser.error("--songs must be at least 1")
    args.out.mkdir(parents=True, exist_ok=True)
    if any(args.out.iterdir()):
        parser.error(f"{args.out} is not empty")
    digits = len(str(args.songs - 1))
    for i in range(args.songs):
        (args.out / f"song-{i:0{digits}d}.txt").write_text(song_text(i), encoding="utf-8")
        if (i + 1) % 100000 == 0:
            print(f"gen_catalogue: {i + 1} songs written", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
