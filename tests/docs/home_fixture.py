"""The home folder the guides' shell blocks run in: what a reader who follows
the quick start has at hand. ~/Downloads/lrclib-db-dump.sqlite3 is a small
dump with the tables and columns of an LRCLIB database dump, ~/Lyrics holds
LRC files, and ~/Music a tagged album made by the packaged encoders (flac,
lame, oggenc, ffmpeg), its lyrics in the tags or in an LRC file beside the
track. A file of its own so the test reads as checks, not as fixture making."""

import pathlib
import sqlite3
import subprocess
import wave

DUMP_ARTIST, DUMP_ALBUM = "Nadia Orlov", "Salt Roads"
LRC_ARTIST, LRC_ALBUM = "Ilse Brandt", "Night Ferry"
MUSIC_ARTIST, MUSIC_ALBUM = "Tomas Reyes", "Paper Lanterns"


def verse(title, lines=4):
    return "\n".join(f"{title}, line {n + 1} of the verse" for n in range(lines)) + "\n"


def write_dump(path):
    """The tables of an LRCLIB dump with all their published columns. Rows:
    plain lyrics; a song in two durations (the longer lyrics win); synced
    lyrics only; an instrumental; a track without a lyrics row."""
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE tracks (id INTEGER PRIMARY KEY, name TEXT, name_lower TEXT, artist_name TEXT,"
        " artist_name_lower TEXT, album_name TEXT, album_name_lower TEXT, duration FLOAT,"
        " last_lyrics_id INTEGER, created_at DATETIME, updated_at DATETIME);"
        "CREATE TABLE lyrics (id INTEGER PRIMARY KEY, plain_lyrics TEXT, synced_lyrics TEXT,"
        " track_id INTEGER, has_plain_lyrics BOOLEAN, has_synced_lyrics BOOLEAN,"
        " instrumental BOOLEAN, source TEXT, created_at DATETIME, updated_at DATETIME);")
    synced = "\n".join(f"[00:{n * 4:02d}.00]Tidewater, timed line {n + 1}" for n in range(4))
    # (title, duration, plain, synced, instrumental); plain None: no lyrics row
    tracks = [
        ("Lighthouse Keeper", 201.0, verse("Lighthouse Keeper") + "\n" + verse("Keeper"), "", 0),
        ("Northern Line", 180.0, verse("Northern Line", 2), "", 0),
        ("Northern Line", 184.0, verse("Northern Line", 6), "", 0),
        ("Tidewater", 175.0, "", synced, 0),
        ("Interlude", 60.0, "", "", 1),
        ("Unsung", 90.0, None, None, 0),
    ]
    for track_id, (title, duration, plain, synced_text, instrumental) in enumerate(tracks, 1):
        lyrics_id = None
        if plain is not None:
            lyrics_id = track_id
            db.execute("INSERT INTO lyrics VALUES (?, ?, ?, ?, ?, ?, ?, 'lrclib', '2023-01-01',"
                       " '2023-01-01')",
                       (lyrics_id, plain, synced_text, track_id, bool(plain), bool(synced_text),
                        instrumental))
        db.execute("INSERT INTO tracks VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '2023-01-01',"
                   " '2023-01-01')",
                   (track_id, title, title.lower(), DUMP_ARTIST, DUMP_ARTIST.lower(), DUMP_ALBUM,
                    DUMP_ALBUM.lower(), duration, lyrics_id))
    db.commit()
    db.close()


def lrc_text(artist, album, title):
    lines = [f"[ar:{artist}]", f"[al:{album}]", f"[ti:{title}]"]
    lines += [f"[00:{n * 3:02d}.00]{title}, sung line {n + 1}" for n in range(4)]
    return "\n".join(lines) + "\n"


def write_lyrics_folder(folder):
    folder.mkdir(parents=True)
    for title in ("Harbour Crossing", "Fog Signal"):
        (folder / f"{LRC_ARTIST} - {title}.lrc").write_text(lrc_text(LRC_ARTIST, LRC_ALBUM, title))


def run(args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   timeout=120)


def write_music_folder(folder, scratch):
    """Four tracks of one album, one per encoder: FLAC and Ogg Vorbis with a
    LYRICS tag, M4A with its lyrics atom, and an MP3 whose lyrics lie in an
    LRC file of the same name beside it."""
    silence = scratch / "silence.wav"
    with wave.open(str(silence), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"\0\0" * 4000)
    disc = folder / MUSIC_ARTIST / MUSIC_ALBUM
    disc.mkdir(parents=True)
    names = {"ARTIST": MUSIC_ARTIST, "ALBUM": MUSIC_ALBUM}
    title = "Paper Lanterns"
    run(["flac", "-s", "-f", *[f"-T{k}={v}" for k, v in names.items()], f"-TTITLE={title}",
         "-TTRACKNUMBER=1", f"-TLYRICS={verse(title)}", "-o", str(disc / f"01 {title}.flac"),
         str(silence)])
    title = "Slow River"
    run(["lame", "--quiet", "--tt", title, "--ta", MUSIC_ARTIST, "--tl", MUSIC_ALBUM, "--tn",
         "2/4", str(silence), str(disc / f"02 {title}.mp3")])
    (disc / f"02 {title}.lrc").write_text(lrc_text(MUSIC_ARTIST, MUSIC_ALBUM, title))
    title = "Lamplight"
    run(["oggenc", "-Q", "-a", MUSIC_ARTIST, "-l", MUSIC_ALBUM, "-t", title, "-N", "3", "-c",
         f"LYRICS={verse(title)}", "-o", str(disc / f"03 {title}.ogg"), str(silence)])
    title = "Morning Tram"
    run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(silence), "-c:a", "aac",
         "-metadata", f"artist={MUSIC_ARTIST}", "-metadata", f"album={MUSIC_ALBUM}",
         "-metadata", f"title={title}", "-metadata", "track=4", "-metadata",
         f"lyrics={verse(title)}", str(disc / f"04 {title}.m4a")])


def make_home(home, scratch):
    """Writes the fixture into the empty folder home; scratch takes the
    encoders' input."""
    home = pathlib.Path(home)
    (home / "Downloads").mkdir(parents=True)
    write_dump(home / "Downloads" / "lrclib-db-dump.sqlite3")
    write_lyrics_folder(home / "Lyrics")
    write_music_folder(home / "Music", pathlib.Path(scratch))
