#!/usr/bin/env bash
# Ctrl-C during a long call of the native functions: SIGINT sent to octave-cli while brevane and tamzolt run calls of about a minute, on two threads and on the calling thread alone; each call must stop as Octave's own interrupt does (nothing printed, no output assigned, no memory kept) and the next calls must give the bits of the same calls made before.
#
# usage: test_interrupt.sh OCTAVE_CLI
# with SHRINKAGE_OCTAVE_MEX_DIR and SHRINKAGE_OCTAVE_TEST_DIR set (the native
# form's folder and tests/octave). Octave reads its commands from a pipe, as
# from a terminal: after an interrupt it carries on with the next command.
# Whether a call stopped is judged by what Octave prints, not by a timer: a
# call that runs to its end prints "returned" and assigns its outputs; the
# waits below only bound a run that has gone wrong.
set -uo pipefail
octave="$1"
work="$(mktemp -d)"
pid=""
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkfifo "$work/commands"
"$octave" --norc --no-history --no-window-system <"$work/commands" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/commands"

send() { printf '%s\n' "$1" >&3; }
fail() {
  echo "FAIL: $*"
  kill -0 "$pid" 2>/dev/null || echo "(octave ended: an error ends a session that reads a pipe, an interrupt does not)"
  echo "--- octave's output:"
  cat "$work/out"
  echo "--- octave's errors:"
  cat "$work/err"
  exit 1
}
# Waits up to $2 seconds for a line of Octave's output that starts with $1.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q "^$1" "$work/out" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The reference calls, made before any interrupt: small ones on the calling
# thread and ones large enough for two threads.
send "addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR')); setup_test(); randn('state', 3);"
send "rc = @(m) complex(randn(m), randn(m)); XS = rc(7); XM = rc(256); XL = rc(1024);"
send "vm = @() sscanf(regexp(fileread('/proc/self/status'), 'VmSize:\s*(\d+)', 'tokens', 'once'){1}, '%d');"
send "same = @(a, b) all(cellfun(@(x, y) strcmp(bits_of(x), bits_of(y)), a, b));"
send "setenv('SHRINKAGE_NUM_THREADS', '2'); [b2{1:7}] = brevane(XM, XM, XM, 0.1, 50); [t2{1:10}] = tamzolt(XM, XM, XM, XM, 0.1, 50);"
send "setenv('SHRINKAGE_NUM_THREADS', '1'); [b1{1:7}] = brevane(XS, XS, XS, 0.1, 9); [t1{1:10}] = tamzolt(XS, XS, XS, XS, 0.1, 9);"
send "printf('ready\n'); fflush(stdout);"
wait_for ready 120 || fail "octave did not get ready"

# Each round: a call of about 5e10 element-directions (about a minute on two
# idle threads), interrupted a second after it started; then the outputs
# are looked for and the reference calls made again on the same pool.
brevane="[Z{1:7}] = brevane(XL, XL, XL, 0.1, 50000);"
tamzolt="[Z{1:10}] = tamzolt(XL, XL, XL, XL, 0.1, 50000);"
rounds=("2 $brevane" "2 $tamzolt" "1 $brevane" "1 $tamzolt" "2 $brevane" "2 $tamzolt")
round=0
for entry in "${rounds[@]}"; do
  round=$((round + 1))
  threads="${entry%% *}" statement="${entry#* }"
  send "clear Z; setenv('SHRINKAGE_NUM_THREADS', '$threads'); printf('calling $round\n'); fflush(stdout); $statement printf('returned $round\n'); fflush(stdout);"
  wait_for "calling $round" 60 || fail "round $round: the call did not start"
  # Long enough for the call to be in its element pass (its outputs take
  # milliseconds to create).
  sleep 1
  sent=$(date +%s.%N)
  kill -INT "$pid"
  send "printf('after $round: %d assigned, vm %d kB\n', exist('Z', 'var'), vm()); fflush(stdout);"
  wait_for "after $round" 60 || fail "round $round ($statement, $threads threads): the call did not stop within 60 s of SIGINT"
  now=$(date +%s.%N)
  grep -q "^returned $round" "$work/out" && fail "round $round ($statement, $threads threads): the call ran to its end"
  grep -q "^after $round: 0 assigned" "$work/out" || fail "round $round ($statement, $threads threads): an output was assigned"
  printf 'round %d (%s threads): %s stopped, next command ran %.2f s after SIGINT\n' "$round" "$threads" "${statement%%(*}" \
    "$(awk -v a="$sent" -v b="$now" 'BEGIN { print b - a }')"
  send "setenv('SHRINKAGE_NUM_THREADS', '2'); [c{1:7}] = brevane(XM, XM, XM, 0.1, 50); [d{1:10}] = tamzolt(XM, XM, XM, XM, 0.1, 50);"
  send "setenv('SHRINKAGE_NUM_THREADS', '1'); [e{1:7}] = brevane(XS, XS, XS, 0.1, 9); [f{1:10}] = tamzolt(XS, XS, XS, XS, 0.1, 9);"
  send "printf('next $round: %d\n', same(c, b2) && same(d, t2) && same(e, b1) && same(f, t1)); fflush(stdout);"
  wait_for "next $round" 120 || fail "round $round: the calls after the interrupt did not return"
  grep -q "^next $round: 1" "$work/out" || fail "round $round: the calls after the interrupt gave other bits"
done

# A direction table or an output kept by an interrupted call would add tens
# of megabytes per round (the table of one call: about 45 MB, its outputs
# 112 MB and more): after the first round of each function, whose blocks
# the allocator may keep for reuse, the process may not grow by the size of
# one table over the four rounds after.
first=$(sed -n 's/^after 2: 0 assigned, vm \([0-9]*\) kB$/\1/p' "$work/out")
last=$(sed -n "s/^after $round: 0 assigned, vm \([0-9]*\) kB$/\1/p" "$work/out")
growth=$(((last - first) / 1024))
echo "virtual memory after round 2: $((first / 1024)) MB, after round $round: $((last / 1024)) MB"
[ "$growth" -lt 30 ] || fail "the process grew by $growth MB over rounds 3 to $round"
# Octave's own interrupt prints nothing; an error raised instead would.
[ -s "$work/err" ] && fail "octave printed errors"

send "exit"
exec 3>&-
wait "$pid"
pid=""
echo "ok: $round interrupted calls stopped, assigned nothing and kept nothing; the next calls gave the same bits"
