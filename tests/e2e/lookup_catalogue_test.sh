#!/usr/bin/env bash
# Your catalogue and your server through the main job: a catalogue imported
# outside the build serves one song, --album and --list by --catalogue or
# VERSEGRAB_CATALOGUE, and the bundled songs are not in it; files lyricsd
# refuses end the run with lyricsd's reason; --server reaches a running
# scripts/serve-cluster through the module's proxy form, and a port where
# nothing answers is named; a miss against one catalogue is not skipped
# against another, nor after an import into it, nor when the missed file
# does not say what it was made against; and no process is left running.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
cluster_pid=
stop_cluster() {
  [ -n "$cluster_pid" ] || return 0
  kill "$cluster_pid" 2>/dev/null || true
  wait "$cluster_pid" 2>/dev/null || true
  cluster_pid=
}
trap 'stop_cluster; rm -rf "$work"' EXIT
# shellcheck source=lookup_common.sh
source "$root/tests/e2e/lookup_common.sh"

lyricsd="${VERSEGRAB_NATIVE_PLAIN_BUILD:-$root/build/native-plain}/lyricsd/lyricsd"
artist="Own Artist" album="Own Album"
# The summary rows (N, outcome, artist, album, song, file) of NAME.out.
rows() { sed -n '/^summary:$/,/^counts: /p' "$work/$1.out" | sed '1d;$d'; }
outcomes() { rows "$1" | cut -f2 | tr '\n' ' '; }
# NAME TEXT: the last line NAME said on stderr is TEXT.
expect_last_err() {
  [ "$(tail -n 1 "$work/$1.err")" = "$2" ] || fail "$1: last line $(tail -n 1 "$work/$1.err"), wanted $2"
}
# song FOLDER TITLE: a song file of the own album in FOLDER.
song() {
  mkdir -p "$1"
  printf 'Artist: %s\nAlbum: %s\nTitle: %s\n\nmy own words of %s\nsecond line\n' \
    "$artist" "$album" "$2" "$2" >"$1/$2.txt"
}

# The first run builds lyricsd in the native-plain tree, which imports here.
run_lookup bundled_list --list
expect_status bundled_list 0
song "$work/songs" "First Own Song"
song "$work/songs" "Café Propre"
"$lyricsd" import --catalogue "$work/own.sqlite" "$work/songs" >/dev/null 2>&1 ||
  fail "import: the own catalogue was not made"

# One song, the album and the list from the own catalogue.
run_lookup own_song --catalogue "$work/own.sqlite" "$artist" "$album" "Café Propre" --folder "$work/own"
expect_status own_song 0
grep -qx '@SONG: Café Propre' "$work/own_song.out" || fail "own_song: no '@SONG: ' line"
grep -qx 'my own words of Café Propre' "$work/own_song.out" || fail "own_song: not the own lyrics"
grep -q "^lookup: lyricsd serves the catalogue $work/own.sqlite on 127\.0\.0\.1:[0-9]*$" "$work/own_song.err" ||
  fail "own_song: the served catalogue is not named"
run_lookup bundled_song_missing --catalogue "$work/own.sqlite" "Mira Castell" "Rue des Étoiles" "Café Noir" \
  --folder "$work/own"
expect_status bundled_song_missing 3
VERSEGRAB_CATALOGUE="$work/own.sqlite" run_lookup own_album --album "$artist" "$album" --folder "$work/album"
expect_status own_album 0
[ "$(outcomes own_album)" = "found found " ] || fail "own_album: outcomes $(outcomes own_album)"
VERSEGRAB_CATALOGUE="$work/own.sqlite" run_lookup own_list --list
expect_status own_list 0
[ "$(cut -f2- "$work/own_list.out" | sort | tr '\t\n' '|;')" = \
  "$artist|$album|Café Propre;$artist|$album|First Own Song;" ] ||
  fail "own_list: not the own catalogue's songs: $(cat "$work/own_list.out")"

# Files lyricsd refuses: one song, the album and the list end with its reason.
printf 'not a catalogue\n' >"$work/text.sqlite"
python3 - "$work/old.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("CREATE TABLE songs (key TEXT, lyrics TEXT); PRAGMA user_version = 3;")
db.close()
PY
run_lookup refused_text --catalogue "$work/text.sqlite" "$artist" "$album" "Café Propre" --folder "$work/own"
expect_status refused_text 1
expect_last_err refused_text "lookup: lyricsd did not start: not a catalogue: $work/text.sqlite: file is not a database"
run_lookup refused_old --album "$artist" "$album" --catalogue "$work/old.sqlite" --folder "$work/own"
expect_status refused_old 1
tail -n 1 "$work/refused_old.err" |
  grep -qF "lookup: lyricsd could not list the catalogue: catalogue $work/old.sqlite: the catalogue is of an older format (3)" ||
  fail "refused_old: not lyricsd's reason: $(tail -n 1 "$work/refused_old.err")"
run_lookup refused_list --list --catalogue "$work/text.sqlite"
expect_status refused_list 1
grep -qF "not a catalogue: $work/text.sqlite: file is not a database" "$work/refused_list.err" ||
  fail "refused_list: not lyricsd's reason: $(cat "$work/refused_list.err")"

# A running cluster serving the own catalogue, reached by --server.
"$root/scripts/serve-cluster" --catalogue "$work/own.sqlite" --lyricsd "$lyricsd" --dir "$work/cluster" \
  >"$work/cluster.out" 2>"$work/cluster.err" &
cluster_pid=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/cluster.out")
  if [ -n "$port" ] || ! kill -0 "$cluster_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  fail "serve-cluster did not start: $(cat "$work/cluster.err")"
else
  run_lookup server_song --server "127.0.0.1:$port" "$artist" "$album" "First Own Song" --folder "$work/server"
  expect_status server_song 0
  grep -qx 'my own words of First Own Song' "$work/server_song.out" || fail "server_song: not the own lyrics"
  grep -qx "lookup: the lyrics server 127.0.0.1:$port answers; the lookups reach it in the module's proxy form" \
    "$work/server_song.err" || fail "server_song: the check is not said"
  printf '%s\t%s\t%s\n' "$artist" "$album" "Café Propre" "$artist" "$album" "Not On The Server" >"$work/server.tsv"
  run_lookup server_batch --server "localhost:$port" --tracks "$work/server.tsv" --folder "$work/server"
  expect_status server_batch 4
  [ "$(outcomes server_batch)" = "found not-found " ] || fail "server_batch: outcomes $(outcomes server_batch)"
  grep -q $'\tNot On The Server\tserver localhost:'"$port"'$' "$work/server/.versegrab-missed" ||
    fail "server_batch: the miss does not name the server: $(cat "$work/server/.versegrab-missed")"
fi
stop_cluster
if [ -n "$port" ]; then
  run_lookup server_gone --server "127.0.0.1:$port" "$artist" "$album" "First Own Song" --folder "$work/server"
  expect_status server_gone 1
  tail -n 1 "$work/server_gone.err" | grep -q "^lookup: the lyrics server 127.0.0.1:$port does not answer: " ||
    fail "server_gone: HOST:PORT not named: $(tail -n 1 "$work/server_gone.err")"
fi

# A song the own catalogue lacks, and a second catalogue that holds it.
song "$work/more" "Only In The Other"
"$lyricsd" import --catalogue "$work/other.sqlite" "$work/songs" "$work/more" >/dev/null 2>&1 ||
  fail "import: the other catalogue was not made"
printf '%s\t%s\t%s\n' "$artist" "$album" "Only In The Other" >"$work/missed.tsv"
# NAME CATALOGUE FOLDER STATUS OUTCOME: a batch of missed.tsv against
# CATALOGUE into FOLDER ends with STATUS and the track's OUTCOME.
missed_batch() {
  run_lookup "$1" --tracks "$work/missed.tsv" --catalogue "$2" --folder "$3"
  expect_status "$1" "$4"
  [ "$(outcomes "$1")" = "$5 " ] || fail "$1: outcome $(outcomes "$1"), wanted $5"
}
missed_batch miss_own "$work/own.sqlite" "$work/missed" 4 not-found
missed_batch skip_own "$work/own.sqlite" "$work/missed" 4 missed-recently
missed_batch found_other "$work/other.sqlite" "$work/missed" 0 found
# An import into the catalogue gives it another stamp: its misses are
# asked again.
missed_batch miss_again "$work/own.sqlite" "$work/missed-import" 4 not-found
"$lyricsd" import --catalogue "$work/own.sqlite" "$work/more" >/dev/null 2>&1 || fail "import: the song was not added"
missed_batch found_after_import "$work/own.sqlite" "$work/missed-import" 0 found
# A line as older runs wrote it says nothing of what missed the song.
mkdir -p "$work/missed-old"
printf '%s\t%s\t%s\t%s\n' "$(date +%s)" "$artist" "$album" "Only In The Other" >"$work/missed-old/.versegrab-missed"
missed_batch found_over_old_line "$work/other.sqlite" "$work/missed-old" 0 found

left=$(leftovers)
[ -z "$left" ] || fail "processes left running: $left"
echo "lookup_catalogue_test: $failures failures"
[ "$failures" -eq 0 ]
