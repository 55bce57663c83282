#!/usr/bin/env bash
# The main job as a user runs it: a bundled song with an accented title is
# found and printed (directly, through the proxy, typed in another letter
# case than the file already on disk, and with letters Windows-1252 lacks,
# which are sent folded); failed and refused lookups get their own exit
# status and never print an older file as the answer, a name Windows-1252
# cannot spell is refused; and no process of the run is left behind.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=lookup_common.sh
source "$root/tests/e2e/lookup_common.sh"

# Runs scripts/lookup as run_lookup does, then checks that none of its
# processes is left.
lookup() {
  run_lookup "$@"
  local name=$1 left
  left=$(leftovers)
  [ -z "$left" ] || fail "$name: processes left running: $left"
}

lyrics_file="$work/lyrics/Mira Castell_Rue des Étoiles_Café Noir.txt"
stale="stale lyrics from an earlier run"

# NAME READING_LINE ARGS...: found, converted and printed from the file that
# holds them on disk.
check_found() {
  local name=$1 reading=$2; shift 2
  lookup "$name" "$@"
  [ "$status" -eq 0 ] || fail "$name: exit status $status, wanted 0 ($(tail -n 3 "$work/$name.err"))"
  grep -qx "$reading" "$work/$name.out" || fail "$name: no progress text '$reading'"
  grep -qx '@ARTIST: Mira Castell' "$work/$name.out" || fail "$name: no '@ARTIST: ' line"
  grep -qx '@ALBUM: Rue des Étoiles' "$work/$name.out" || fail "$name: no '@ALBUM: ' line"
  grep -qx '@SONG: Café Noir' "$work/$name.out" || fail "$name: no '@SONG: ' line"
  grep -q '^\.       [^ ]' "$work/$name.out" || fail "$name: no paragraph mark"
  grep -qx "Lyrics file: $lyrics_file" "$work/$name.out" || fail "$name: lyrics file not named"
  if grep -q "$stale" "$work/$name.out"; then fail "$name: the stale file was printed"; fi
}

check_found direct 'Reading: Café Noir' "Mira Castell" "Rue des Étoiles" "Café Noir"
VERSEGRAB_PROXY_PASSWORD=lookup-test check_found proxy 'Reading: Café Noir' \
  --proxy "Mira Castell" "Rue des Étoiles" "Café Noir"
# Wine writes into the file that is there in any letter case; its fresh
# lyrics are the answer, under the name it has on disk.
echo "$stale" >"$lyrics_file"
check_found other_case 'Reading: café noir' "mira castell" "rue des étoiles" "café noir"
[ "$(find "$work/lyrics" -iname 'mira castell_*' | wc -l)" -eq 1 ] || fail "other_case: a second lyrics file"
# "ł" and "Ć" have no Windows-1252 byte: sent as "l" and "C", "é" as it is,
# so the lookup asks for the song's own spelling and fills the same file.
echo "$stale" >"$lyrics_file"
check_found folded 'Reading: Café Noir' "Mira Castełl" "Rue des Étoiles" "Ćafé Noir"

# NAME STATUS LINE ARGS...: the lookup fails with STATUS, shows LINE among
# its progress texts, and prints no lyrics, also with a stale file of the
# song's name in the folder.
check_failed() {
  local name=$1 want=$2 line=$3; shift 3
  lookup "$name" "$@"
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, wanted $want ($(tail -n 3 "$work/$name.err"))"
  grep -qxF "$line" "$work/$name.out" || fail "$name: no progress text '$line'"
  if grep -q -e "$stale" -e '^@ARTIST: ' -e '^Lyrics file: ' "$work/$name.out"; then
    fail "$name: lyrics printed for a failed lookup"
  fi
  [ "$(wc -l <"$work/$name.err")" -ge 1 ] || fail "$name: no explanation on stderr"
}

stale_file="$work/lyrics/Nobody_Nothing_No Such Song.txt"
echo "$stale" >"$stale_file"
check_failed missing 3 'Song not found: No Such Song' Nobody Nothing "No Such Song"
[ "$(cat "$stale_file")" = "$stale" ] || fail "missing: the stale file was changed"

long_song=$(printf 'x%.0s' {1..244})
check_failed refused 6 'Song title too long (at most 243 characters)' Nobody Nothing "$long_song"

# A directory where the lyrics file would go: the page is fetched but cannot
# be stored.
mkdir -p "$work/blocked/Mira Castell_Rue des Étoiles_Café Noir.txt"
check_failed not_written 8 'Reading: Café Noir' --folder "$work/blocked" "Mira Castell" "Rue des Étoiles" "Café Noir"

# A name with a character no fold spells: refused before the module is
# called, saying which, and nothing written.
lookup unspellable "Белые Ночи" "Зима" "Ёлка"
[ "$status" -eq 2 ] || fail "unspellable: exit status $status, wanted 2 ($(tail -n 3 "$work/unspellable.err"))"
grep -qF -- "--artist Белые Ночи: holds a character Windows-1252 cannot spell" "$work/unspellable.err" ||
  fail "unspellable: no message naming the name ($(tail -n 3 "$work/unspellable.err"))"
if grep -q -e '^Connecting' -e '^Lyrics file: ' "$work/unspellable.out"; then
  fail "unspellable: the module was called"
fi

lookup usage only-two words
[ "$status" -eq 2 ] || fail "usage: exit status $status, wanted 2"

echo "lookup_test: $failures failures"
[ "$failures" -eq 0 ]
