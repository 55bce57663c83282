#!/usr/bin/env bash
# The main job as a user runs it: a bundled song with an accented title is
# found and printed (directly and through the proxy), a song the catalogue
# lacks exits with 3, and no process of the run is left behind.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Processes of this run are the lyricsd, tinyproxy and Wine ones started
# after now; they must all be gone when the job has ended.
leftovers() {
  pgrep -f -a "lyricsd serve|tinyproxy -d -c $work|vghost.exe" | grep -v -e pgrep -e lookup_test || true
}

check_found() {
  local name=$1; shift
  local status=0
  (cd "$work" && "$root/scripts/lookup" "$@" >"$work/$name.out" 2>"$work/$name.err") || status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status, wanted 0 ($(tail -3 "$work/$name.err"))"
  grep -qx 'Reading: Café Noir' "$work/$name.out" || fail "$name: no progress text 'Reading: Café Noir'"
  grep -qx '@ARTIST: Mira Castell' "$work/$name.out" || fail "$name: no '@ARTIST: ' line"
  grep -qx '@ALBUM: Rue des Étoiles' "$work/$name.out" || fail "$name: no '@ALBUM: ' line"
  grep -qx '@SONG: Café Noir' "$work/$name.out" || fail "$name: no '@SONG: ' line"
  grep -q '^\.       [^ ]' "$work/$name.out" || fail "$name: no paragraph mark"
  grep -q "^Lyrics file: $work/lyrics/Mira Castell_Rue des Étoiles_Café Noir.txt\$" "$work/$name.out" ||
    fail "$name: lyrics file not named"
  [ -z "$(leftovers)" ] || fail "$name: processes left running: $(leftovers)"
}

check_found direct "Mira Castell" "Rue des Étoiles" "Café Noir"
VERSEGRAB_PROXY_PASSWORD=lookup-test check_found proxy --proxy "Mira Castell" "Rue des Étoiles" "Café Noir"

status=0
(cd "$work" && "$root/scripts/lookup" "Nobody" "Nothing" "No Such Song" >"$work/missing.out" 2>&1) || status=$?
[ "$status" -eq 3 ] || fail "missing song: exit status $status, wanted 3"
grep -qx 'Song not found: No Such Song' "$work/missing.out" || fail "missing song: no 'Song not found: ' text"

status=0
"$root/scripts/lookup" only-two words >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "usage: exit status $status, wanted 2"

echo "lookup_test: $failures failures"
[ "$failures" -eq 0 ]
