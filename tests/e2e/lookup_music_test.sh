#!/usr/bin/env bash
# A tagged music folder through the main job: the sample album as FLAC, MP3,
# Ogg Vorbis and M4A files made and tagged by the packaged encoders (one by
# its album artist only), beside an untagged file, a text file and cover
# art: every tagged song is found, the untagged file is listed as untitled
# by its path, a file whose title Windows-1252 cannot spell as unspellable
# with its names and path, and the exit status is 4; a second run skips
# every song. Bad
# input: a folder that does not exist, holds no audio or cannot be read,
# an empty audio file and a link loop, each with a clear message and no hang.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=lookup_common.sh
source "$root/tests/e2e/lookup_common.sh"

artist="Juniper Vale" album="Tin Roof Almanac"
cue="$root/data/albums/$artist - $album.cue"
mapfile -t titles < <(sed -n 's/^    TITLE "\(.*\)"\r\{0,1\}$/\1/p' "$cue")
[ "${#titles[@]}" -eq 12 ] || { echo "lookup_music_test: the sample sheet holds ${#titles[@]} titles"; exit 1; }

python3 - "$work/silence.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(8000); out.writeframes(b"\0\0" * 8000)
PY
# encode FILE TITLE NUMBER: one second of silence, tagged, in the format of
# FILE's extension.
encode() {
  local file=$1 title=$2 number=$3
  case "$file" in
    *.flac) flac -s -f -T "ARTIST=$artist" -T "ALBUM=$album" -T "TITLE=$title" -T "TRACKNUMBER=$number" \
              -o "$file" "$work/silence.wav" ;;
    *.mp3) lame --quiet --tt "$title" --ta "$artist" --tl "$album" --tn "$number/12" "$work/silence.wav" "$file" ;;
    *.ogg) oggenc -Q -a "$artist" -l "$album" -t "$title" -N "$number" -o "$file" "$work/silence.wav" ;;
    *.m4a) ffmpeg -loglevel error -y -i "$work/silence.wav" -c:a aac -metadata "album_artist=$artist" \
              -metadata "album=$album" -metadata "title=$title" -metadata "track=$number" "$file" ;;
  esac
}
music="$work/music"
disc="$music/$artist/$album"
mkdir -p "$disc"
extensions=(flac mp3 ogg m4a)
for i in "${!titles[@]}"; do
  # Files named so that their names sort in another order than the tracks.
  encode "$disc/$(printf '%s %02d' "${extensions[i % 4]}" $((12 - i))).${extensions[i % 4]}" "${titles[i]}" $((i + 1))
done
flac -s -f -o "$disc/untagged.flac" "$work/silence.wav"
encode "$disc/cyrillic.flac" "Ёлка" 13
echo "liner notes" >"$disc/notes.txt"
printf '\377\330\377' >"$disc/cover.jpg"

# The summary rows (N, outcome, ...) of NAME.out.
rows() { sed -n '/^summary:$/,/^counts: /p' "$work/$1.out" | sed '1d;$d'; }
outcomes() { rows "$1" | cut -f2 | sort | uniq -c | sed 's/^ *//' | tr '\n' ' '; }

run_lookup first --music "$music" --folder "$work/lyrics"
expect_status first 4
[ "$(outcomes first)" = "12 found 1 unspellable 1 untitled " ] || fail "first: outcomes $(outcomes first)"
rows first | grep $'\tuntitled\t' | grep -qF "$disc/untagged.flac" || fail "first: the untagged file is not listed by its path"
rows first | grep -qF $'\tunspellable\t'"$artist"$'\t'"$album"$'\tЁлка\t\t'"$disc/cyrillic.flac" ||
  fail "first: the unspellable file is not listed by its names and path"
grep -q "^counts: .*\buntitled=1\b" "$work/first.out" || fail "first: counts do not say untitled=1"
grep -q "^counts: .*\bunspellable=1\b" "$work/first.out" || fail "first: counts do not say unspellable=1"
tail -n 1 "$work/first.err" | grep -qF "unspellable 1" || fail "first: the last line does not count it: $(tail -n 1 "$work/first.err")"
# In the album's order, whatever the files are named.
[ "$(rows first | grep $'\tfound\t' | cut -f5 | tr '\n' '|')" = "$(printf '%s|' "${titles[@]}")" ] ||
  fail "first: not in track order: $(rows first | cut -f5 | tr '\n' '|')"
for title in "${titles[@]}"; do
  iconv -f WINDOWS-1252 -t UTF-8 "$work/lyrics/${artist}_${album}_$title.txt" 2>/dev/null | tr -d '\r' |
    grep -qxF "@SONG: $title" || fail "first: no lyrics file for $title"
done

run_lookup second --music "$music" --folder "$work/lyrics" --json
expect_status second 4
python3 - "$work/second.out" "$disc/untagged.flac" "$disc/cyrillic.flac" <<'PY' || fail "second: the JSON summary is not as expected"
import json, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8") if l.startswith("{")]
assert len(lines) == 1, f"{len(lines)} JSON lines"
summary = json.loads(lines[0])
outcomes = [t["outcome"] for t in summary["tracks"]]
assert outcomes.count("present") == 12 and outcomes.count("untitled") == 1, outcomes
untitled = [t for t in summary["tracks"] if t["outcome"] == "untitled"][0]
assert untitled["path"] == sys.argv[2], untitled
unspellable = [t for t in summary["tracks"] if t["outcome"] == "unspellable"]
assert [(t["song"], t["path"]) for t in unspellable] == [("Ёлка", sys.argv[3])], unspellable
assert summary["counts"]["untitled"] == 1 and summary["counts"]["present"] == 12, summary["counts"]
assert summary["counts"]["unspellable"] == 1, summary["counts"]
PY

# Bad input: each a clear message, exit 2 for a folder that cannot be used,
# and nothing hangs (every run is bounded by ctest's timeout).
mkdir -p "$work/no-audio/deeper" "$work/odd/loop-holder"
echo "x" >"$work/no-audio/deeper/readme.txt"
check_refused_folder() {
  local name=$1 folder=$2 message=$3
  run_lookup "$name" --music "$folder" --folder "$work/$name-lyrics"
  expect_status "$name" 2
  grep -qF -- "$message" "$work/$name.err" || fail "$name: no message '$message' ($(tail -n 2 "$work/$name.err"))"
}
check_refused_folder missing "$work/nowhere" "the music folder $work/nowhere does not exist"
check_refused_folder no_audio "$work/no-audio" "$work/no-audio: holds no audio file"
if [ "$(id -u)" -ne 0 ]; then  # root reads a folder of mode 000 all the same
  mkdir -m 000 "$work/locked"
  check_refused_folder locked "$work/locked" "the music folder $work/locked cannot be read"
fi

# An empty audio file and a link back up the tree beside one tagged song.
cp "$disc/flac 12.flac" "$work/odd/"
: >"$work/odd/empty.mp3"
ln -s .. "$work/odd/loop-holder/up"
run_lookup odd --music "$work/odd" --folder "$work/odd-lyrics"
expect_status odd 4
[ "$(outcomes odd)" = "1 found 1 untitled " ] || fail "odd: outcomes $(outcomes odd)"
rows odd | grep $'\tuntitled\t' | grep -qF "$work/odd/empty.mp3" || fail "odd: the empty file is not listed"
grep -qF "$work/odd/empty.mp3: holds no byte" "$work/odd.err" || fail "odd: no message for the empty file"

[ -z "$(leftovers)" ] || fail "processes left running: $(leftovers)"
echo "lookup_music_test: $failures failures"
((failures == 0))
