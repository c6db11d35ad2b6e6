#!/usr/bin/env bash
# Runs the real Makefile's `make test` (and its stage runner and job shares) over stub builds and tests that record how many jobs run at once, and checks that JOBS bounds the whole run and that a failing stage fails it.
#
# usage: check_make_test.sh ROOT
# The stubs stand for every script, cmake --build and ctest that the
# Makefile runs: each runs a few short jobs, as many at once as its -j, its
# JOBS or make's jobserver lets it, and each job counts the jobs running
# beside it. A stage that ignores JOBS (a -j of the CPU count, a stage run
# with the full JOBS beside others) shows up as more jobs at once than JOBS.
set -uo pipefail
root="$(cd "$1" && pwd)"
. "$root/tests/release/common.sh"
pass() { echo "ok: $*"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
bin="$work/bin"
mkdir -p "$tree/scripts" "$bin"
cp "$root/Makefile" "$tree/"
cp "$root/scripts/stages.sh" "$root/scripts/jobs.sh" "$root/scripts/jobserver.py" "$tree/scripts/"

# job: one unit of work; records the most jobs seen at once in $work/max.
cat >"$bin/job" <<STUB
#!/usr/bin/env bash
what="\$*"
count() {
  exec 9>>"$work/lock"
  flock 9
  local n=\$(( \$(cat "$work/running" 2>/dev/null || echo 0) + \$1 ))
  echo "\$n" >"$work/running"
  [ "\$n" -le "\$(cat "$work/max" 2>/dev/null || echo 0)" ] || echo "\$n" >"$work/max"
  echo "\$n \$1 \$what" >>"$work/jobs.log"
  exec 9>&-
}
count 1
sleep 0.2
count -1
STUB
# several N: N jobs, at most JOBS at once (the scripts' own rule).
cat >"$bin/several" <<STUB
#!/usr/bin/env bash
. "$tree/scripts/jobs.sh"
for i in \$(seq "\$1"); do jobs_slot; job "\$2" \$\$ \$JOBS & done
wait
STUB
# cmake: configuring does nothing; --build runs a make of 5 jobs with the
# -j it was given, or in make's jobserver without one.
cat >"$bin/cmake" <<STUB
#!/usr/bin/env bash
case " \$* " in *" --build "*) ;; *) exit 0 ;; esac
jobs=()
while [ \$# -gt 0 ]; do
  case "\$1" in -j) jobs=(-j "\$2"); shift ;; -j*) jobs=("\$1") ;; esac
  shift
done
printf 'all: a b c d e\na b c d e:\n\t@job make\n' >"$work/build.mk.\$\$"
make -s -f "$work/build.mk.\$\$" "\${jobs[@]}"
STUB
# ctest: 6 tests, -j of them at once.
cat >"$bin/ctest" <<STUB
#!/usr/bin/env bash
j=1
while [ \$# -gt 0 ]; do
  case "\$1" in -j) j="\$2"; shift ;; esac
  shift
done
JOBS="\$j" several 6 ctest
STUB
chmod +x "$bin"/*
# Every other script the Makefile runs: 4 jobs, or nothing for the
# dependency and stamp scripts; STUB_FAIL names one that fails.
for script in "$root"/scripts/*.sh; do
  name="$(basename "$script")"
  [ ! -e "$tree/scripts/$name" ] || continue
  case "$name" in
    install-deps.sh | tree-stamp.sh) echo 'exit 0' >"$tree/scripts/$name" ;;
    *) printf 'several 4 %s\n[ "${STUB_FAIL:-}" != %s ] || { echo "%s: planted failure"; exit 1; }\n' \
         "${name%.sh}" "${name%.sh}" "${name%.sh}" >"$tree/scripts/$name" ;;
  esac
done

# run JOBS [VAR=VALUE...]: make test in the stub tree; its output in $work/out.
run() {
  local jobs="$1"
  shift
  rm -f "$work/max" "$work/running" "$work/jobs.log"
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PATH="$bin:$PATH" SHARE_WAIT=1 "$@" \
    make -C "$tree" --no-print-directory test JOBS="$jobs" >"$work/out" 2>&1
}
# What make and scripts/jobserver.py say when a job is kept out of the jobserver.
jobserver_warning="jobserver unavailable|jobserver mode|jobserver is closed"
show() { sed 's/^/    /' "$work/out" | tail -n 40; }

for jobs in 1 3; do
  run "$jobs"
  status=$?
  max="$(cat "$work/max" 2>/dev/null || echo 0)"
  if [ "$status" -ne 0 ]; then
    fail "make test JOBS=$jobs over the stubs failed ($status):"; show
  elif [ "$max" -gt "$jobs" ]; then
    fail "make test JOBS=$jobs ran $max jobs at once"; show
  elif [ "$jobs" -gt 1 ] && [ "$max" -lt 2 ]; then
    fail "make test JOBS=$jobs never ran two jobs at once: the check sees no concurrency"
  elif grep -qsE "$jobserver_warning" "$work/out" "$tree"/build/stages/*.log; then
    fail "make test JOBS=$jobs: a job could not use make's jobserver:"
    grep -hsE "$jobserver_warning" "$work/out" "$tree"/build/stages/*.log | sed 's/^/    /'
  else
    pass "make test JOBS=$jobs: at most $max jobs at once over $(wc -l <"$work/jobs.log") job starts and ends"
  fi
done

# A failing stage: printed FAILED with the end of its log, in the table, the
# stages after it not run, and make test fails.
run 3 STUB_FAIL=release
status=$?
if [ "$status" -eq 0 ]; then
  fail "make test with a failing release stage exited 0"; show
fi
expect() {
  if grep -qE "$1" "$work/out"; then pass "$2"; else fail "$2: no line matching '$1' in:"; show; fi
}
expect '^stage release: FAILED with status 1 ' "the failing stage is reported failed"
expect '^  release\| release: planted failure$' "the end of the failing stage's log is printed"
expect '^release +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+  FAILED$' "the stage table marks the failing stage"
expect '^test-sanitize +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+  passed$' "the stages beside it still run"
if grep -q '^stage test-linux: started' "$work/out"; then
  fail "test-linux, which needs the release, ran after it failed"
else
  pass "the stage that needs the failed one is not run"
fi
# The runner alone: a stage's own exit status, its lines, and the report's
# table and critical path.
stages="$work/runner"
bash "$tree/scripts/stages.sh" run "$stages" first - sh -c 'echo first output' >"$work/out" 2>&1
first=$?
bash "$tree/scripts/stages.sh" run "$stages" second first sh -c 'echo second output; exit 3' >>"$work/out" 2>&1
second=$?
bash "$tree/scripts/stages.sh" report "$stages" >>"$work/out" 2>&1
if [ "$first" -eq 0 ] && [ "$second" -eq 3 ]; then
  pass "the runner exits with each stage's status (0, 3)"
else
  fail "the runner exited $first and $second for stages that exit 0 and 3"
fi
expect '^stage first: passed \([0-9]+ s, [0-9]+ CPU-s\)$' "the passing stage is printed passed"
expect '^stage second: FAILED with status 3 ' "the failing stage is printed failed with its status"
expect '^  second\| second output$' "the failing stage's output follows"
expect '^first .*  passed$' "the report marks the passing stage"
expect '^second .*  FAILED$' "the report marks the failing stage"
expect '^critical path: first -> second ' "the critical path goes through the stage waited for"
finish "JOBS bounds the jobs of the whole test command, and a failing stage fails it"
