# What the scripts/lookup tests share, sourced after they set $root (the
# source tree) and $work (their scratch folder): failure counting, running
# scripts/lookup with its output in files, and finding processes a run left.

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every process a run starts (lyricsd, tinyproxy, Wine's) inherits this
# variable, so once the run has ended none may still hold it. The wineserver
# and Wine's own helper processes (also the menu builder that a session's
# start may run) are shared with other runs and end by the server's timeout,
# so they are not counted as left behind.
marker="LOOKUP_TEST_RUN=$work"
shared_wine='wineserver|\\(services|explorer|winedevice|plugplay|svchost|rpcss|winemenubuilder)\.exe'
leftovers() {
  local environ command
  for environ in /proc/[0-9]*/environ; do
    grep -qzx -- "$marker" "$environ" 2>/dev/null || continue
    command=$(tr '\0' ' ' <"${environ%/environ}/cmdline" 2>/dev/null) || continue
    [ -n "$command" ] || continue
    grep -qiE -- "$shared_wine" <<<"$command" || echo "$command"
  done
}

# run_lookup NAME ARGS...: runs scripts/lookup ARGS in $work with the marker,
# its output in $work/NAME.out and NAME.err; sets $status.
run_lookup() {
  local name=$1; shift
  status=0
  (cd "$work" && env "$marker" "$root/scripts/lookup" "$@" >"$work/$name.out" 2>"$work/$name.err") ||
    status=$?
}
expect_status() {
  local name=$1 want=$2
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, wanted $want ($(tail -n 3 "$work/$name.err"))"
}
