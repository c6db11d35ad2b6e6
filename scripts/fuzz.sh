#!/usr/bin/env bash
# Builds the libFuzzer targets of the functions (functions/list.txt) with clang (build/fuzz) and runs them side by side, for a time or a number of runs each.
#
# Usage: scripts/fuzz.sh [build-folder]
#   FUZZ_SECONDS  seconds each target runs (default 60); all run at once
#   FUZZ_RUNS     when set, a fixed number of inputs per target instead (the
#                 short run of the test command), from a fixed seed so the
#                 run repeats (FUZZ_SEED, default 1)
#   FUZZ_TARGETS  the targets to fuzz (default: every function, each
#                 through the separate-complex frame, <name>, the
#                 interleaved-complex one, <name>_interleaved, and the
#                 threaded comparison, <name>_threads)
#   FUZZ_JOBS     parallel compile jobs (default JOBS, or the CPU count)
#   JOBS          with FUZZ_RUNS, the targets fuzzed at once (default the CPU
#                 count)
# Every target starts from its function's seed corpus
# (tests/fuzz/corpus/<name>) and keeps the inputs it finds in
# <build-folder>/corpus/<target>; a failing input is written to
# <build-folder>/artifacts/<target>/ and fails the script. Add
# such an input to the seed corpus once it is fixed: the replay tests of
# every build run the seed corpus.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/jobs.sh"
build="${1:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-60}"
runs="${FUZZ_RUNS:-}"
functions=($(sed -n 's/^function[[:space:]]\{1,\}//p' "$root/functions/list.txt"))
targets=(${FUZZ_TARGETS:-${functions[*]} ${functions[*]/%/_interleaved} ${functions[*]/%/_threads}})

start=$(date +%s)
mkdir -p "$build"
# Line tables only (-g1): enough for the sanitizers' and libFuzzer's stacks,
# and quicker to compile than full debug information.
# These set only optimisation and debug information: the flags that keep the
# results exact (-ffp-contract=off -fno-fast-math, which clang needs as much
# as GCC) come from CMakeLists.txt's options for every target, and stay.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 1
}
names=()
for name in "${targets[@]}"; do names+=("fuzz_$name"); done
cmake --build "$build" -j "${FUZZ_JOBS:-$jobs_limit}" --target "${names[@]}"
built=$(date +%s)

if [ -n "$runs" ]; then
  limit=(-runs="$runs" -seed="${FUZZ_SEED:-1}")
  what="$runs runs"
else
  limit=(-max_total_time="$seconds")
  what="$seconds s"
fi

# ASan's leak check runs after every input that allocated more than it freed.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

pids=()
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds="${name%_interleaved}"
  seeds="${seeds%_threads}"
  # A fixed number of runs: at most JOBS targets at once; a time: all at once.
  [ -z "$runs" ] || jobs_slot
  "$build/tests/fuzz/fuzz_$name" "$corpus" "$root/tests/fuzz/corpus/$seeds" \
    "${limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$build/$name.log" 2>&1 &
  pids+=($!)
done

status=0
total=0
rates=()
for i in "${!targets[@]}"; do
  name="${targets[$i]}"
  if wait "${pids[$i]}"; then
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$build/$name.log" | tail -n 1 | cut -d' ' -f2)
    echo "fuzz: $name passed: ${done_runs:-?} inputs, coverage ${cov:-?}, corpus $(ls "$build/corpus/$name" | wc -l) files"
    total=$((total + ${done_runs:-0}))
    rates+=("$name $(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$name.log" | tail -n 1)")
  else
    status=1
    echo "fuzz: $name FAILED; log $build/$name.log, inputs in $build/artifacts/$name/" >&2
    tail -n 40 "$build/$name.log" >&2
  fi
done
end=$(date +%s)
echo "fuzz: $total inputs over ${#targets[@]} targets ($what each); build $((built - start)) s, runs $((end - built)) s"
echo "fuzz: inputs per second, all targets running at once:"
for rate in "${rates[@]}"; do printf 'fuzz:   %-22s %s\n' ${rate}; done
exit $status
