#!/usr/bin/env bash
# A whole CD through the main job: the sample album by --album shows each
# track's progress and a summary in which every track is found; a second run
# fetches nothing and keeps a file edited by hand; --force fetches all again;
# its CUE sheet and the same list in UTF-8 and Windows-1252 give the same
# files; unusable lists are refused by line with nothing fetched, and a
# quote left open is read to its line's end with a warning; a song the
# server lacks is not asked again until --force.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=lookup_common.sh
source "$root/tests/e2e/lookup_common.sh"

artist="Juniper Vale" album="Tin Roof Almanac"
cue="$root/data/albums/$artist - $album.cue"
tracks=12

lookup() { run_lookup "$@"; }
# The summary rows (N, outcome, artist, album, song, file) of NAME.out.
rows() { sed -n '/^summary:$/,/^counts: /p' "$work/$1.out" | sed '1d;$d'; }
# NAME OUTCOME: every one of the album's tracks has OUTCOME, and the counts
# line says so.
expect_all() {
  local name=$1 outcome=$2
  [ "$(rows "$name" | cut -f2 | grep -cx -- "$outcome")" -eq "$tracks" ] ||
    fail "$name: not every track $outcome: $(rows "$name" | cut -f2 | sort | uniq -c | tr '\n' ' ')"
  grep -q "^counts: .*\b$outcome=$tracks\b" "$work/$name.out" || fail "$name: counts do not say $outcome=$tracks"
}

# First run: progress for each track on stderr (plain lines, as stderr is
# no terminal here), all found, the files named in the summary hold them.
lookup first --album "$artist" "$album" --folder "$work/album"
expect_status first 0
for n in $(seq "$tracks"); do
  grep -q "^lookup: track $n of $tracks: .* (elapsed [0-9.]* s, about [0-9.?]* s left)$" "$work/first.err" ||
    fail "first: no progress line for track $n"
done
expect_all first found
while IFS=$'\t' read -r _ _ _ _ song file; do
  iconv -f WINDOWS-1252 -t UTF-8 "$file" 2>/dev/null | tr -d '\r' | grep -qxF "@SONG: $song" ||
    fail "first: $file does not hold the lyrics of $song"
done < <(rows first)
LC_ALL=C grep -qx $'@SONG: No\xebl on Juniper Street\r' "$work/album/${artist}_${album}_Noël on Juniper Street.txt" ||
  fail "first: the accented title is not stored in Windows-1252"

# A file the user corrected by hand is kept by the second run, which fetches
# nothing; --force fetches every track again and replaces it.
edited="$work/album/${artist}_${album}_Paper Kites.txt"
cp "$edited" "$work/paper-kites.fetched"
echo "my own corrections" >>"$edited"
cp "$edited" "$work/paper-kites.edited"
lookup second --album "$artist" "$album" --folder "$work/album"
expect_status second 0
expect_all second present
cmp -s "$edited" "$work/paper-kites.edited" || fail "second: the file edited by hand was replaced"

lookup forced --album "$artist" "$album" --folder "$work/album" --force --json
expect_status forced 0
python3 - "$work/forced.out" "$tracks" <<'PY' || fail "forced: the JSON summary is not as expected"
import json, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8") if l.startswith("{")]
assert len(lines) == 1, f"{len(lines)} JSON lines"
summary = json.loads(lines[0])
assert [t["outcome"] for t in summary["tracks"]] == ["found"] * int(sys.argv[2]), summary["tracks"]
assert summary["counts"]["found"] == int(sys.argv[2]), summary["counts"]
assert "Noël on Juniper Street" in [t["song"] for t in summary["tracks"]]
PY
cmp -s "$edited" "$work/paper-kites.fetched" || fail "forced: the edited file was not fetched again"

# The CUE sheet, and the album's list as UTF-8 and as Windows-1252 text,
# give the very files of the album run.
lookup list --list
grep -F $'\t'"$artist"$'\t'"$album"$'\t' "$work/list.out" | cut -f2- >"$work/album-utf8.tsv"
iconv -f UTF-8 -t WINDOWS-1252 "$work/album-utf8.tsv" >"$work/album-1252.tsv"
for form in cue utf8 1252; do
  case "$form" in
    cue) list=$cue ;;
    *) list="$work/album-$form.tsv" ;;
  esac
  lookup "list_$form" --tracks "$list" --folder "$work/$form"
  expect_status "list_$form" 0
  expect_all "list_$form" found
  for file in "$work/album"/*.txt; do
    cmp -s "$file" "$work/$form/$(basename "$file")" || fail "list_$form: $(basename "$file") differs"
  done
done

# NAME FILE LINE: the list is refused with exit status 2, naming the file as
# given and the line at fault, and nothing is fetched.
check_refused_list() {
  local name=$1 file=$2 line=$3
  lookup "$name" --tracks "$file" --folder "$work/$name"
  expect_status "$name" 2
  grep -q -- "$file: line $line: " "$work/$name.err" || fail "$name: line $line not named ($(cat "$work/$name.err"))"
  if grep -q 'track [0-9]* of' "$work/$name.err"; then fail "$name: a track was looked up"; fi
  [ -z "$(ls -A "$work/$name")" ] || fail "$name: files were written: $(ls -A "$work/$name")"
}
{ head -n 2 "$work/album-utf8.tsv"; printf '%s\t%s\n' "$artist" "Paper Kites"; } >"$work/bad.tsv"
check_refused_list bad_tsv "$work/bad.tsv" 3
# A sheet without its disc TITLE names no album for any track.
grep -v '^TITLE ' "$cue" >"$work/bad.cue"
check_refused_list bad_cue "$work/bad.cue" "$(grep -n 'TRACK 01' "$work/bad.cue" | cut -d: -f1)"
# A quote left open takes the rest of its line, as players read it, with a
# warning naming the line.
open_line=$(grep -n 'TITLE "Small Hours"' "$cue" | cut -d: -f1)
sed "${open_line}s/\"Small Hours\"/\"Small Hours/" "$cue" >"$work/open-quote.cue"
lookup open_quote --tracks "$work/open-quote.cue" --folder "$work/open_quote"
expect_status open_quote 0
grep -q -- "open-quote.cue: line $open_line: warning: TITLE has a quote that is not closed" "$work/open_quote.err" ||
  fail "open_quote: no warning naming line $open_line ($(cat "$work/open_quote.err"))"
[ -f "$work/open_quote/${artist}_${album}_Small Hours.txt" ] || fail "open_quote: Small Hours was not fetched"

# A song the server lacks: not found, then not asked again, then asked
# again with --force. Exit 4 each time, as a track ended without lyrics.
printf '%s\t%s\t%s\n' "$artist" "$album" "Almanac" "$artist" "$album" "Unwritten Song" >"$work/missing.tsv"
step=0
for row in "not-found:" "missed-recently:" "not-found:--force"; do
  step=$((step + 1)) want=${row%%:*} extra=${row#*:}
  lookup "missing_$step" --tracks "$work/missing.tsv" --folder "$work/missing" ${extra:+"$extra"}
  expect_status "missing_$step" 4
  [ "$(rows "missing_$step" | sed -n 2p | cut -f2)" = "$want" ] ||
    fail "missing_$step: wanted $want: $(rows "missing_$step" | sed -n 2p)"
done

# Names with letters Windows-1252 lacks: "ā" is sent folded and the song
# found under its own spelling; a Cyrillic title is listed as unspellable
# with the list's names and counted, and never looked up.
printf '%s\t%s\t%s\n' "$artist" "$album" "Pāper Kites" "$artist" "$album" "Ёлка" >"$work/names.tsv"
lookup names --tracks "$work/names.tsv" --folder "$work/names"
expect_status names 4
[ "$(rows names | cut -f2-5 | tr '\t\n' '|;')" = "found|$artist|$album|Paper Kites;unspellable|$artist|$album|Ёлка;" ] ||
  fail "names: rows $(rows names | tr '\t\n' '|;')"
[ -f "$work/names/${artist}_${album}_Paper Kites.txt" ] || fail "names: no lyrics file under the folded name"
grep -q "^counts: .*\bunspellable=1\b" "$work/names.out" || fail "names: counts do not say unspellable=1"
tail -n 1 "$work/names.err" | grep -qF "unspellable 1" || fail "names: the last line does not count it"
if grep -q 'track 2 of' "$work/names.err"; then fail "names: the unspellable track was looked up"; fi

lookup no_such_album --album "$artist" "No Such Album" --folder "$work/none"
expect_status no_such_album 3

echo "lookup_album_test: $failures failures"
[ "$failures" -eq 0 ]
