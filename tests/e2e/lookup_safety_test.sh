#!/usr/bin/env bash
# scripts/lookup beside other runs and stopped half-way: two runs at once both
# find their songs, two of one song leave a whole file, and a Wine program of
# someone else outlives a run; SIGINT at several moments stops everything the
# run started, removes its temporary folder and exits 130 without hanging; a
# proxy password tinyproxy cannot hold, a tinyproxy that does not start, an
# unusable folder and an unusable VERSEGRAB_LOOKUP_TMPDIR are refused before
# any lookup; --list builds nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lookup_script="$root/scripts/lookup"
work=$(mktemp -d)
helpers=()
finish() {
  local pid
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${helpers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
# shellcheck source=lookup_common.sh
source "$root/tests/e2e/lookup_common.sh"

# The runs' temporary folders go here, so one left behind shows. TMPDIR stays
# as it is: Debian's Wine keeps the wineserver's socket under it, and another
# one would start a second wineserver on the shared prefix.
export VERSEGRAB_LOOKUP_TMPDIR="$work/tmp"
mkdir -p "$VERSEGRAB_LOOKUP_TMPDIR"
tmp_left() { find "$VERSEGRAB_LOOKUP_TMPDIR" -mindepth 1 -maxdepth 1 -name 'versegrab-lookup.*'; }
check_clean() {
  local name=$1 left
  left=$(leftovers)
  [ -z "$left" ] || fail "$name: processes left running: $left"
  left=$(tmp_left)
  [ -z "$left" ] || fail "$name: temporary folder left: $left"
}

lookup() { run_lookup "$@"; }

album=("Juniper Vale" "Tin Roof Almanac")
file_of() { echo "$1/Juniper Vale_Tin Roof Almanac_$2.txt"; }

# A reference copy of one song's lyrics file, made alone.
lookup reference --folder "$work/reference" "${album[@]}" "Paper Kites"
expect_status reference 0
check_clean reference
reference=$(file_of "$work/reference" "Paper Kites")

# --- Runs at the same time -------------------------------------------------

# Two songs and one song twice, all four at once; each run ends with its
# lyrics, and the song fetched twice is whole.
declare -A concurrent=([one]="Orchard Lane" [two]="Small Hours" [same1]="Paper Kites" [same2]="Paper Kites")
run_pids=()
for name in "${!concurrent[@]}"; do
  (cd "$work" && exec env "$marker" "$lookup_script" --folder "$work/together" "${album[@]}" \
    "${concurrent[$name]}" >"$work/$name.out" 2>"$work/$name.err") &
  run_pids+=("$!:$name")
done
for entry in "${run_pids[@]}"; do
  status=0
  wait "${entry%%:*}" || status=$?
  expect_status "concurrent ${entry#*:}" 0
  grep -qx "@SONG: ${concurrent[${entry#*:}]}" "$work/${entry#*:}.out" ||
    fail "concurrent ${entry#*:}: no lyrics printed"
done
for song in "Orchard Lane" "Small Hours"; do
  grep -q "^@SONG: $song" "$(file_of "$work/together" "$song")" || fail "concurrent: no lyrics file for $song"
done
cmp -s "$reference" "$(file_of "$work/together" "Paper Kites")" ||
  fail "concurrent: the song fetched twice at once differs from one fetched alone"
[ -z "$(find "$work/together" -name 'vg*' -type f)" ] || fail "concurrent: temporary files left in the folder"
check_clean concurrent

# Someone else's Wine program, waiting on a server that never answers, is
# still running after a whole lookup has come and gone.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
held = []
while True: held.append(s.accept())' >"$work/silent.port" &
helpers+=("$!")
for _ in $(seq 50); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
windows_bin="${VERSEGRAB_WINDOWS_BUILD:-$root/build/windows}/bin"
GENSOCK_READ_TIMEOUT_MS=60000 "$root/scripts/wine-run" "$windows_bin/vghost.exe" --no-gui \
  --folder 'C:\' --artist a --album b --song c --server-port "$(cat "$work/silent.port")" \
  >"$work/bystander.out" 2>&1 &
bystander=$!
helpers+=("$bystander")
# A Wine start on a loaded two-core machine can take tens of seconds.
for _ in $(seq 1200); do grep -q '^status: Querying' "$work/bystander.out" && break; sleep 0.1; done
grep -q '^status: Querying' "$work/bystander.out" || fail "bystander: the other program never got to wait"
lookup beside --folder "$work/beside" "${album[@]}" "Weathervane"
expect_status beside 0
sleep 1  # what a wineserver -k would do takes a moment to land
kill -0 "$bystander" 2>/dev/null || fail "beside: another Wine program was ended by the run ($(cat "$work/bystander.out"))"
kill "$bystander" 2>/dev/null || true
check_clean beside

# --- Interrupted -----------------------------------------------------------

# Waits until a process of the run matches PATTERN (at most 120 s: a loaded
# machine may take a minute to check the build).
await_process() {
  local pattern=$1 pid
  for _ in $(seq 2400); do
    for pid in $(pgrep -f -- "$pattern" || true); do
      if grep -qzx -- "$marker" "/proc/$pid/environ" 2>/dev/null; then return 0; fi
    done
    sleep 0.05
  done
  return 1
}

# NAME WHEN [ARGS...]: SIGINT to a run (of one song unless ARGS) once WHEN
# holds: a number of seconds after its start, or a process of the run
# matching a pattern. The run ends within 15 s with status 130, and nothing
# of it is left.
interrupt_case() {
  local name=$1 when=$2 run ended=false
  shift 2
  (($#)) || set -- "${album[@]}" "Hollow Pine Waltz"
  (cd "$work" && exec env "$marker" "$lookup_script" --folder "$work/interrupted" "$@" \
    >"$work/$name.out" 2>"$work/$name.err") &
  run=$!
  if [[ $when =~ ^[0-9.]+$ ]]; then
    sleep "$when"
  elif ! await_process "$when"; then
    fail "$name: the run never reached '$when'"
  fi
  # The run's folder (it holds the run's logs) is its user's alone.
  local folder
  for folder in $(tmp_left); do
    [ "$(stat -c %a "$folder")" = 700 ] || fail "$name: $folder has mode $(stat -c %a "$folder")"
  done
  kill -INT "$run" 2>/dev/null || true
  for _ in $(seq 150); do
    if ! kill -0 "$run" 2>/dev/null; then ended=true; break; fi
    sleep 0.1
  done
  if ! $ended; then
    fail "$name: still running 15 s after SIGINT"
    kill -KILL "$run" 2>/dev/null || true
  fi
  status=0
  wait "$run" || status=$?
  expect_status "$name" 130
  check_clean "$name"
}
interrupt_case right_after_start 0.02
interrupt_case during_setup 'scripts/setup|cmake --build'
interrupt_case while_lyricsd_runs 'lyricsd serve'
VERSEGRAB_PROXY_PASSWORD=interrupted interrupt_case while_tinyproxy_runs 'tinyproxy -d' \
  --proxy "${album[@]}" "Small Hours"
interrupt_case during_lookup 'vghost\.exe'
# The album's twelve tracks take vghost.exe a fraction of a second; a list
# of them twenty times over keeps it running for seconds, so the SIGINT
# lands while the batch runs however slowly the wait above sees it start.
"$lookup_script" --list |
  awk -F '\t' -v artist="${album[0]}" -v title="${album[1]}" \
    '$2 == artist && $3 == title { print $2 "\t" $3 "\t" $4 }' >"$work/album.tsv"
[ "$(wc -l <"$work/album.tsv")" -eq 12 ] || fail "during_batch: the album's list has not 12 tracks"
for _ in $(seq 20); do cat "$work/album.tsv"; done >"$work/long.tsv"
interrupt_case during_batch 'vghost\.exe' --tracks "$work/long.tsv" --force

# NAME PATTERN [ARGS...]: SIGKILL to a run once a process of it matches
# PATTERN. What it started ends by itself within 15 s (it is told when its
# parent dies); the run's folder, with its logs, is left, and the next run
# removes it.
killed_case() {
  local name=$1 when=$2 run left
  shift 2
  (cd "$work" && exec env "$marker" "$lookup_script" --folder "$work/killed" "$@" \
    >"$work/$name.out" 2>"$work/$name.err") &
  run=$!
  await_process "$when" || fail "$name: the run never reached '$when'"
  kill -KILL "$run" 2>/dev/null || true
  wait "$run" 2>/dev/null || true
  for _ in $(seq 150); do
    left=$(leftovers)
    [ -n "$left" ] || break
    sleep 0.1
  done
  [ -z "$left" ] || fail "$name: processes left running 15 s after the run was killed: $left"
  [ -n "$(tmp_left)" ] || fail "$name: the killed run left no folder (the case shows nothing)"
  lookup "$name-next" --folder "$work/killed" "${album[@]}" "Paper Kites"
  expect_status "$name-next" 0
  grep -q "run folder that killed lookups left" "$work/$name-next.err" ||
    fail "$name-next: no word of the folder it removed"
  check_clean "$name-next"
}
VERSEGRAB_PROXY_PASSWORD=killed killed_case killed_with_tinyproxy 'tinyproxy -d' \
  --proxy "${album[@]}" "Small Hours"
killed_case killed_during_batch 'vghost\.exe' --tracks "$work/long.tsv" --force

# --- Refused before anything starts ----------------------------------------

# NAME STATUS ARGS...: refused with STATUS and a reason, before the build is
# even checked (so before any server).
check_refused_early() {
  local name=$1 want=$2; shift 2
  lookup "$name" "$@"
  expect_status "$name" "$want"
  if grep -q -e 'checking the build' -e 'lyricsd serves' "$work/$name.err"; then
    fail "$name: the run went on before refusing"
  fi
  [ -s "$work/$name.err" ] || fail "$name: refused without a reason"
  check_clean "$name"
}

# Passwords tinyproxy's configuration cannot hold as they are.
bad_passwords=('pass word' 'pass#word' 'pass"word' $'pass\nPort 1' $'password\n' 'pässword' "pass'word" 'pass\word')
for password in "${bad_passwords[@]}"; do
  VERSEGRAB_PROXY_PASSWORD=$password check_refused_early "password $(printf '%q' "$password")" 2 \
    --proxy "${album[@]}" "Paper Kites"
done

# The characters it reads make a password that works.
VERSEGRAB_PROXY_PASSWORD='Good_pass-1.0' lookup good_password --proxy --folder "$work/proxied" \
  "${album[@]}" "Paper Kites"
expect_status good_password 0
cmp -s "$reference" "$(file_of "$work/proxied" "Paper Kites")" || fail "good_password: lyrics differ"
check_clean good_password

# A tinyproxy that never comes up is reported, and no lookup is tried.
mkdir -p "$work/fakebin"
printf '#!/bin/sh\necho "tinyproxy: cannot start" >&2\nexit 1\n' >"$work/fakebin/tinyproxy"
chmod +x "$work/fakebin/tinyproxy"
PATH="$work/fakebin:$PATH" lookup no_tinyproxy --proxy --folder "$work/proxied" "${album[@]}" "Paper Kites"
expect_status no_tinyproxy 1
grep -q 'tinyproxy did not start' "$work/no_tinyproxy.err" || fail "no_tinyproxy: not said"
if grep -q '^Connecting' "$work/no_tinyproxy.out"; then fail "no_tinyproxy: the lookup ran anyway"; fi
check_clean no_tinyproxy

# A file where the folder should be; a folder without write permission
# (root may write anyway, so only for other users).
echo "not a folder" >"$work/a-file"
check_refused_early folder_is_file 2 --folder "$work/a-file" "${album[@]}" "Paper Kites"
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$work/locked" && chmod 500 "$work/locked"
  check_refused_early folder_locked 2 --folder "$work/locked" "${album[@]}" "Paper Kites"
fi

# A VERSEGRAB_LOOKUP_TMPDIR the run cannot make its folder in: refused with
# its reason and no traceback before anything starts (a folder without write
# permission only for other users than root, who may write anyway).
bad_tmpdirs=("missing|$work/no-such-tmp|does not exist" "file|$work/a-file|is not a folder")
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$work/tmp-locked" && chmod 500 "$work/tmp-locked"
  bad_tmpdirs+=("locked|$work/tmp-locked|this user cannot write in")
fi
for row in "${bad_tmpdirs[@]}"; do
  IFS='|' read -r kind path reason <<<"$row"
  VERSEGRAB_LOOKUP_TMPDIR=$path lookup "tmpdir_$kind" "${album[@]}" "Paper Kites"
  expect_status "tmpdir_$kind" 2
  grep -qx "lookup: VERSEGRAB_LOOKUP_TMPDIR names $path, which $reason" "$work/tmpdir_$kind.err" ||
    fail "tmpdir_$kind: not said why ($(cat "$work/tmpdir_$kind.err"))"
  if grep -q -e 'Traceback' -e 'checking the build' "$work/tmpdir_$kind.err"; then
    fail "tmpdir_$kind: not refused at once ($(tail -n 3 "$work/tmpdir_$kind.err"))"
  fi
  check_clean "tmpdir_$kind"
done

# Folder names no Windows program can use (a quote, a tab, a newline, a
# character Windows-1252 cannot spell, a colon, a trailing dot that Windows
# drops), and a track list named so: refused before anything starts, and
# nothing is made.
bad_names=('with"quote' $'with\ttab' $'with\nnewline' 'with日' 'with:colon' 'ends in a dot.')
for i in "${!bad_names[@]}"; do
  check_refused_early "bad_folder_$i" 2 --folder "$work/bad/${bad_names[$i]}" "${album[@]}" "Paper Kites"
  [ ! -e "$work/bad/${bad_names[$i]}" ] || fail "bad_folder_$i: the folder was made"
  grep -q 'cannot be used by vghost.exe' "$work/bad_folder_$i.err" || fail "bad_folder_$i: not said why"
done
printf 'Juniper Vale\tTin Roof Almanac\tPaper Kites\n' >"$work/list"$'\t'"name.tsv"
check_refused_early bad_list_name 2 --tracks "$work/list"$'\t'"name.tsv" --folder "$work/listed"
grep -q 'the track list .* cannot be used by vghost.exe' "$work/bad_list_name.err" ||
  fail "bad_list_name: not said why"

# Temporary files of the module that a killed lookup left are removed by the
# next run in that folder; a recent one (a running lookup may hold it) and
# files of similar names stay.
mkdir -p "$work/leftovers"
for name in vg0a3f vgffff vg1b2c vgnotes.txt vg12345 vg0a3f.bak vg0A3F; do
  : >"$work/leftovers/$name"
done
touch -d '2 hours ago' "$work/leftovers/"{vg0a3f,vgffff,vgnotes.txt,vg12345,vg0a3f.bak,vg0A3F}
lookup leftovers --folder "$work/leftovers" "${album[@]}" "Paper Kites"
expect_status leftovers 0
left=$(cd "$work/leftovers" && ls | grep '^vg' | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "vg0A3F vg0a3f.bak vg12345 vg1b2c vgnotes.txt " ] || fail "leftovers: left $left"
check_clean leftovers

# --list with the lyricsd build in place sets up and builds nothing: with a
# Windows build and a Wine prefix that do not exist, it lists all the same
# and makes neither.
VERSEGRAB_WINDOWS_BUILD="$work/no-windows-build" VERSEGRAB_WINEPREFIX="$work/no-prefix" \
  lookup list --list
expect_status list 0
grep -q $'\tJuniper Vale\tTin Roof Almanac\tPaper Kites$' "$work/list.out" || fail "list: the album is not listed"
[ ! -e "$work/no-windows-build" ] && [ ! -e "$work/no-prefix" ] || fail "list: it built or set up"
check_clean list

echo "lookup_safety_test: $failures failures"
[ "$failures" -eq 0 ]
