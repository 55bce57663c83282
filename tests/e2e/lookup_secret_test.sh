#!/usr/bin/env bash
# The proxy password of scripts/lookup --proxy is in no file and on no
# command line. A run is killed outright (SIGKILL) at 20 moments spread over
# a whole run, from its first milliseconds to its end; after each kill no
# file under the runs' temporary parent holds the password, in clear, in
# Base64 (alone, and with the user as a request carries it) or in UTF-16 (as
# a Windows program holds it), and nothing of the run is left running. At
# the end neither do Wine's server folders, the files the runs changed in
# the Wine prefix, nor the lyrics folder, and the next run removes the
# killed runs' folders. While a whole run goes no command line holds the
# password, and once it has ended no process's environment does (the Wine
# helpers a run starts are shared and outlive it).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lookup_script="$root/scripts/lookup"
work=$(mktemp -d)
run=""
# shellcheck source=lookup_common.sh
source "$root/tests/e2e/lookup_common.sh"

# The ids of the processes the runs started that still run, but the shared
# Wine ones.
leftover_pids() {
  local environ command
  { grep -lzx -- "$marker" /proc/[0-9]*/environ 2>/dev/null || true; } | while read -r environ; do
    command=$(tr '\0' ' ' 2>/dev/null <"${environ%environ}cmdline" || true)
    [ -z "$command" ] || grep -qiE -- "$shared_wine" <<<"$command" ||
      basename "${environ%/environ}"
  done
}
# Also when the test fails or is stopped: a run in flight, then anything it
# left, each by its id.
finish() {
  local pid
  [ -z "$run" ] || kill -KILL "$run" 2>/dev/null || true
  for pid in $(leftover_pids); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

kills=20
export VERSEGRAB_LOOKUP_TMPDIR="$work/tmp"
mkdir -p "$VERSEGRAB_LOOKUP_TMPDIR"
prefix=${VERSEGRAB_WINEPREFIX:-$root/build/wine}
song=("Juniper Vale" "Tin Roof Almanac" "Small Hours")

# Given to the runs alone, never exported here: the test's own processes
# would hold it. The searches read it from a file, so that no grep holds it
# on its command line either.
password="Kill_$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')"
{
  printf '%s\n' "$password"
  printf '%s' "versegrab:$password" | base64 -w0 && echo
  printf '%s' "$password" | base64 -w0 && echo
  printf '%s' "$password" | iconv -f ASCII -t UTF-16LE && echo
} >"$work/needles"

# search NAME PATH... [TEST...]: every regular file below the paths (that
# passes find's TESTs) is read for the password in each of its forms; counts
# them in searched[NAME without its number], fails NAME on a hit.
declare -A searched=()
search() {
  local name=$1 hits
  shift
  searched[${name%%[0-9]*}]=$((${searched[${name%%[0-9]*}]:-0} + $(find "$@" -type f 2>/dev/null | wc -l)))
  hits=$(find "$@" -type f -print0 2>/dev/null |
    LC_ALL=C xargs -0r grep -laF -f "$work/needles" -- 2>/dev/null || true)
  [ -z "$hits" ] || fail "$name: the proxy password is in $(tr '\n' ' ' <<<"$hits")"
}

# The processes of the running runs whose command line holds the password.
password_on_command_lines() {
  LC_ALL=C grep -laF -f "$work/needles" /proc/[0-9]*/cmdline 2>/dev/null || true
}

# How far the run had come, by the command lines of its processes but the
# shared Wine ones (a wineserver an earlier run started may still linger):
# read at once (one grep for all of /proc), so the kill lands at its moment.
phase_of_run() {
  local pid running=""
  kill -0 "$run" 2>/dev/null || { echo ended; return; }
  for pid in $(leftover_pids); do
    running+="$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" || true);"
  done
  case $running in
    *vghost.exe*) echo vghost ;;
    *tinyproxy*) echo tinyproxy ;;
    *cmd.exe*) echo wine-session ;;
    *"lyricsd serve"*) echo lyricsd ;;
    *setup* | *cmake*) echo set-up-and-build ;;
    *) echo script-alone ;;
  esac
}

# Waits up to 15 s for the processes of a killed run, told by the kernel
# that their parent died or ending by themselves, to end.
await_no_leftovers() {
  local name=$1 left deadline=$((SECONDS + 15))
  while left=$(leftover_pids) && [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  [ -z "$left" ] || fail "$name: processes left running 15 s after the run was killed:" \
    "$(for pid in $left; do tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline"; echo; done)"
}

start_run() {
  local name=$1
  (cd "$work" && VERSEGRAB_PROXY_PASSWORD=$password exec env "$marker" "$lookup_script" \
    --proxy --folder "$work/lyrics" "${song[@]}" >"$work/$name.out" 2>"$work/$name.err") &
  run=$!
}

touch "$work/started"

# A first run builds what is missing; the second is watched while it goes
# (the command lines, and every file under the temporary parent, each
# tenth of a second); the third is timed, unwatched, for the kills to be
# spread over.
VERSEGRAB_PROXY_PASSWORD=$password run_lookup first --proxy --folder "$work/lyrics" "${song[@]}"
expect_status first 0
start_run whole
on_command_line=""
while kill -0 "$run" 2>/dev/null; do
  on_command_line+=$(password_on_command_lines)
  search whole "$VERSEGRAB_LOOKUP_TMPDIR"
  sleep 0.1
done
status=0
wait "$run" || status=$?
expect_status whole 0
grep -qx '@SONG: Small Hours' "$work/whole.out" || fail "whole: no lyrics printed"
[ -z "$on_command_line" ] || fail "whole: the password is on the command line of $on_command_line"
# Wine's desktop process (explorer.exe /desktop) is started by the first
# program that opens a window, at times vghost.exe, whose environment it
# then has; it ends by itself a moment after the last window closed.
in_environment=""
for environ in $(LC_ALL=C grep -laF -f "$work/needles" /proc/[0-9]*/environ 2>/dev/null || true); do
  command=$(tr '\0' ' ' 2>/dev/null <"${environ%environ}cmdline" || true)
  [[ -z $command || $command == *'explorer.exe /desktop'* ]] || in_environment+="$command; "
done
[ -z "$in_environment" ] || fail "whole: after the run the password is in the environment of" \
  "$in_environment"
search whole "$VERSEGRAB_LOOKUP_TMPDIR"
began=$(date +%s.%N)
start_run timed
status=0
wait "$run" || status=$?
run_seconds=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
expect_status timed 0

# The kills, from the run's start on, each at its share of a run as long as
# the timed one; a killed run's folder is searched before the next run
# removes it.
declare -A reached=()
for ((i = 0; i < kills; i++)); do
  moment=$(awk -v t="$run_seconds" -v i="$i" -v n="$kills" 'BEGIN { printf "%.3f", t * i / n }')
  start_run "kill$i"
  sleep "$moment"
  phase=$(phase_of_run)
  kill -KILL "$run" 2>/dev/null || true
  wait "$run" 2>/dev/null || true
  reached[$phase]=$((${reached[$phase]:-0} + 1))
  echo "kill $i at ${moment} s of ${run_seconds} s: the run was at $phase"
  await_no_leftovers "kill$i"
  search "kill$i" "$VERSEGRAB_LOOKUP_TMPDIR"
done
# Kills that all missed the proxy's time would show nothing.
[ "$((${reached[tinyproxy]:-0} + ${reached[vghost]:-0}))" -gt 0 ] ||
  fail "no kill came while tinyproxy ran"

# What Wine keeps of a session: its server folder beside the wineserver's
# socket (named by the prefix's device and inode), the prefix's files the
# runs changed and its registry files (the wineserver, shared, may save
# them only later); and the lyrics folder.
server_folder="server-$(printf '%x' "$(stat -c %d "$prefix")")-$(printf '%x' "$(stat -c %i "$prefix")")"
wine_folders=()
for folder in "${TMPDIR:-/tmp}"/wine-*/"$server_folder" "${TMPDIR:-/tmp}/.wine-$(id -u)/$server_folder"; do
  [ -d "$folder" ] && wine_folders+=("$folder")
done
[ ${#wine_folders[@]} -gt 0 ] || fail "no Wine server folder $server_folder was found"
search wine_server "${wine_folders[@]}"
search wine_prefix "$prefix" "(" -newer "$work/started" -o -name "*.reg" ")"
search lyrics_folder "$work/lyrics"

# The next run removes what the killed runs left.
VERSEGRAB_PROXY_PASSWORD=$password run_lookup after --proxy --folder "$work/lyrics" "${song[@]}"
expect_status after 0
left=$(find "$VERSEGRAB_LOOKUP_TMPDIR" -mindepth 1 -maxdepth 1 -name 'versegrab-lookup.*')
[ -z "$left" ] || fail "after: run folders left: $left"

echo "lookup_secret_test: $kills kills ($(for p in "${!reached[@]}"; do printf '%s %s, ' "$p" "${reached[$p]}"; done)of a ${run_seconds} s run);" \
  "files searched: $(for s in "${!searched[@]}"; do printf '%s %s, ' "$s" "${searched[$s]}"; done)$failures failures"
[ "$failures" -eq 0 ]
