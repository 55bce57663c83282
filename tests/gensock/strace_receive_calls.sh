#!/usr/bin/env bash
# Shows under strace that gensck32 receives a 1 MiB page with at most one
# receive call per 4 KiB plus two, not one per byte. Exit 77 (skipped) when
# strace is missing or cannot trace here. Usage: strace_receive_calls.sh FETCH
set -euo pipefail
fetch=$1
page_bytes=$((1024 * 1024))
limit=$((page_bytes / 4096 + 2))
calls=recvfrom,recv,read,recvmsg

if ! command -v strace >/dev/null; then
    echo "strace is not installed: skipped"
    exit 77
fi
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
if ! strace -f -o "$trace" -e trace=$calls true 2>/dev/null; then
    echo "strace cannot trace processes here: skipped"
    exit 77
fi

# -y names each descriptor, so the loader's reads of shared libraries are
# told apart from receives on the connection.
# LeakSanitizer cannot run under ptrace; the sanitized build still checks
# everything else.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -y -o "$trace" -e trace=$calls "$fetch" "$page_bytes"
on_sockets=$(grep -cE "(recvfrom|recv|read|recvmsg)\([0-9]+<(socket|TCP|TCPv6)" "$trace" || true)
in_all=$(grep -cE "(recvfrom|recv|read|recvmsg)\(" "$trace" || true)
echo "page $page_bytes bytes: $on_sockets receive calls on sockets (limit $limit), $in_all traced calls in all"
if [ "$on_sockets" -eq 0 ]; then
    echo "no receive call on a socket was traced; the trace cannot be read"
    exit 1
fi
[ "$on_sockets" -le "$limit" ]
