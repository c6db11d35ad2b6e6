#!/usr/bin/env bash
# Builds and runs the kernel benchmarks and the machine-limit microbenchmarks, prints the table and the MATLAB boundary model, then times the Octave functions (native and MEX) against vectorised Octave code and against the kernels alone, and the loop tables (calls in a user's loop, native, MEX in Octave and through our host).
#
# Usage: scripts/bench.sh            (BUILD_DIR defaults to build/linux)
#        BENCH_FILTER=regex scripts/bench.sh   to run a subset of the kernels
#        BENCH_OCTAVE=0 scripts/bench.sh       to skip the Octave comparison
#        BENCH_REUSE=1 scripts/bench.sh        to print the table of the last run again
#        BENCH_LOOP=only scripts/bench.sh      to run only the kernels alone (call/) and the loop tables
#        BENCH_LOOP=0 scripts/bench.sh         to skip the loop tables
# Figures are ns per element-direction: the time of one whole call (table
# built, every element, table released) divided by elements * directions.
# The bound of a function is the larger of two AVX2 limits: its square root
# and division (one pair per element-direction, on one shared unit) and its
# multiplications (the count its operation order fixes), each over 4 lanes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build/linux}"
filter="${BENCH_FILTER:-.}"
out="$build/bench-results"
mkdir -p "$out"

loop="${BENCH_LOOP:-1}"
# The machine may be shared: every table is printed with the load beside it.
load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs; one core used for the first table; $(load)"
if [ "$loop" = "only" ]; then
  if [ "${BENCH_REUSE:-0}" = "0" ]; then
    cmake --build "$build" --target shrinkage_bench -j "$(nproc)" >/dev/null
    "$build/bench/shrinkage_bench" --benchmark_filter="^call/" --benchmark_format=csv 2>/dev/null >"$out/calls.csv"
  fi
elif [ "${BENCH_REUSE:-0}" = "0" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$build" --target shrinkage_bench -j "$(nproc)"
  bench="$build/bench/shrinkage_bench"
  "$bench" --benchmark_filter='^limit/' --benchmark_format=csv 2>/dev/null >"$out/limits.csv"
  "$bench" --benchmark_filter="^kernel/.*$filter" --benchmark_format=csv 2>/dev/null >"$out/kernels.csv"
  # One file per group: the CSV form wants the same counters in every row.
  "$bench" --benchmark_filter="^threads/.*$filter" --benchmark_format=csv 2>/dev/null >"$out/threads.csv"
  "$bench" --benchmark_filter="^bandwidth/" --benchmark_format=csv 2>/dev/null >"$out/bandwidth.csv"
  "$bench" --benchmark_filter="^breakeven" --benchmark_format=csv 2>/dev/null >"$out/breakeven.csv"
  "$bench" --benchmark_filter="^fpscope/" --benchmark_format=csv 2>/dev/null >"$out/fpscope.csv"
  # The kernels alone as an Octave call runs them, for the boundary table below.
  "$bench" --benchmark_filter="^call/.*$filter" --benchmark_format=csv 2>/dev/null >"$out/calls.csv"
fi

if [ "$loop" != "only" ]; then
[ -f "$out/limits.csv" ] && [ -f "$out/kernels.csv" ] && awk -F, '
  # Multiplications per element-direction that the operation orders fix
  # (doublings run as additions): response, magnitude, shrunk response,
  # back-projection.
  BEGIN { muls["shrink"] = 12; muls["brevane"] = 28; muls["corbiel"] = 24; muls["tamzolt"] = 54; muls["brevane_Z"] = 28 }
  FNR == 1 { next }
  FILENAME ~ /limits/ {
    name = $1; gsub(/"/, "", name); sub(/\/real_time$/, "", name); sub(/^limit\//, "", name)
    limit[name] = $NF * 1e9
    next
  }
  {
    name = $1; gsub(/"/, "", name)
    if (name ~ /_(mean|median|stddev|cv)$/) next
    sub(/\/(iterations|repeats|real_time).*$/, "", name)
    ns = $NF * 1e9
    if (!(name in best) || ns < best[name]) best[name] = ns
    if (!(name in seen)) { seen[name] = 1; order[++count] = name }
  }
  END {
    printf "machine limits (one core): sqrt ymm %.3f ns, div ymm %.3f ns, sqrt+div pair %.3f ns, mul ymm %.3f ns, add ymm %.3f ns (throughput); add latency %.3f ns\n",
      limit["sqrt_ymm"], limit["div_ymm"], limit["sqrt_div_pair_ymm"], limit["mul_ymm"], limit["add_ymm"], limit["add_latency"]
    printf "bounds per element-direction (AVX2, 4 lanes):\n"
    split("shrink brevane corbiel tamzolt brevane_Z", fs, " ")
    for (i = 1; i <= 5; ++i) {
      f = fs[i]
      pair = limit["sqrt_div_pair_ymm"] / 4; mul = muls[f] * limit["mul_ymm"] / 4
      bound[f] = pair > mul ? pair : mul
      what[f] = pair > mul ? "sqrt+div" : sprintf("%d multiplications", muls[f])
      extra = (f == "brevane" || f == "tamzolt") ? sprintf("; a serial T alone would be %.2f", limit["add_latency"]) : ""
      printf "  %-8s %.2f ns (%s; sqrt+div %.2f, multiplications %.2f%s)\n", f, bound[f], what[f], pair, mul, extra
    }
    printf "\n| function | path | size | n | ns/elem-dir | x scalar | / bound |\n|---|---|---|---|---|---|---|\n"
    for (i = 1; i <= count; ++i) {
      split(order[i], p, "/")
      f = p[2]; path = p[3]; side = p[4]; n = p[5]
      scalar = best["kernel/" f "/scalar/" side "/" n]
      printf "| %s | %s | %sx%s | %s | %.2f | %s | %.2f |\n", f, path, side, side, n, best[order[i]],
        (scalar > 0 ? sprintf("%.1f", scalar / best[order[i]]) : "-"), best[order[i]] / bound[f]
    }
  }' "$out/limits.csv" "$out/kernels.csv" | tee "$out/table.md"
true

# Scaling: each call on 1, 2, 4, 8 and all threads (the best path), the
# speed-up over one thread and the bytes the call moves per second beside the
# machine's copy bandwidth; then the small calls around the break-even.
echo
awk -F, -v cpus="$(nproc)" '
  # Bytes one element moves: complex inputs read, complex outputs written.
  BEGIN { bytes["shrink"] = 64; bytes["brevane"] = 144; bytes["corbiel"] = 144; bytes["tamzolt"] = 192 }
  FNR == 1 { next }
  {
    name = $1; gsub(/"/, "", name)
    if (name ~ /_(mean|median|stddev|cv)$/) next
    sub(/\/(iterations|repeats|real_time).*$/, "", name)
    split(name, p, "/")
    if (p[1] == "bandwidth") { bw[p[3]] = $NF; if (p[3] > top) top = p[3]; next }
    ms = $3
    if (p[1] == "breakeven" || p[1] == "breakeven_parked") {
      key = p[2] "/" p[3] "/" p[4]
      if (!(key in bseen)) { bseen[key] = 1; border[++bcount] = key }
      bt[key "/" p[5] "/" p[1]] = ms; next
    }
    key = p[2] "/" p[3] "/" p[4]
    if (!(key in seen)) { seen[key] = 1; order[++count] = key }
    if (!((key "/" p[5]) in t) || ms < t[key "/" p[5]]) t[key "/" p[5]] = ms
    threads[p[5]] = 1
  }
  END {
    n = 0; for (k in threads) list[++n] = k + 0
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (list[j] < list[i]) { x = list[i]; list[i] = list[j]; list[j] = x }
    printf "threads: %d CPUs here, all = %d threads; copy bandwidth %.1f GB/s on 1 thread, %.1f GB/s on %d\n",
      cpus, list[n], bw[1] / 1e9, bw[top] / 1e9, top
    printf "\n| function | size | n |"
    for (i = 1; i <= n; ++i) printf " %d thr ns |", list[i]
    printf " speed-up all/1 | GB/s all |\n|---|---|---|"
    for (i = 1; i <= n + 2; ++i) printf "---|"
    printf "\n"
    for (i = 1; i <= count; ++i) {
      split(order[i], p, "/"); f = p[1]; side = p[2]; dirs = p[3]
      ed = side * side * dirs
      printf "| %s | %sx%s | %s |", f, side, side, dirs
      for (j = 1; j <= n; ++j) printf " %.3f |", t[order[i] "/" list[j]] * 1e6 / ed
      one = t[order[i] "/1"]; all = t[order[i] "/" list[n]]
      printf " %.1f | %.1f |\n", one / all, side * side * bytes[f] / (all / 1e3) / 1e9
    }
    printf "\nsmall calls (shrink n = 50, brevane n = 16), microseconds per call on 1 / 2 / 4 threads, workers awake / asleep:\n"
    for (i = 1; i <= bcount; ++i) {
      k = border[i]; split(k, p, "/")
      printf "  %s %s elements (%d element-directions): awake %.1f / %.1f / %.1f, asleep %.1f / %.1f / %.1f\n",
        p[1], p[2], p[2] * p[3], bt[k "/1/breakeven"], bt[k "/2/breakeven"], bt[k "/4/breakeven"],
        bt[k "/1/breakeven_parked"], bt[k "/2/breakeven_parked"], bt[k "/4/breakeven_parked"]
    }
  }' "$out/threads.csv" "$out/bandwidth.csv" "$out/breakeven.csv" | tee "$out/threads.md"

# The floating-point scope each entry takes: its own cost, and a 512x512
# brevane call with and without it (medians and spreads of 10 runs).
echo
[ -f "$out/fpscope.csv" ] && awk -F, '
  FNR == 1 { next }
  {
    name = $1; gsub(/"/, "", name)
    if (name ~ /^fpscope\/alone\//) { split(name, p, "/"); alone[p[3]] = $3; next }
    if (name !~ /_(median|stddev)$/) next
    kind = name ~ /_median$/ ? "median" : "stddev"
    sub(/\/repeats.*$/, "", name)
    split(name, p, "/")
    v[p[5] "/" p[6] "/" kind] = $3
    if (!(p[5] in seen)) { seen[p[5]] = 1; order[++count] = p[5] }
  }
  END {
    printf "floating-point scope: %.1f ns per call from the default state, %.1f ns from a thread rounding upward\n",
      alone["default"], alone["upward"]
    for (i = 1; i <= count; ++i) {
      t = order[i]
      printf "  brevane 512x512 n = 50 on %s thread(s): with %.3f ms (sd %.3f), without %.3f ms (sd %.3f)\n", t,
        v[t "/with/median"], v[t "/with/stddev"], v[t "/without/median"], v[t "/without/stddev"]
    }
  }' "$out/fpscope.csv" | tee "$out/fpscope.md"

# MATLAB (not here): what a separate-complex file costs a user of R2018a and
# later per call, the host's conversions of every complex argument and
# output, modelled with copy loops (bench/matlab_model.cpp); an interleaved
# file costs none.
echo
if [ "${BENCH_REUSE:-0}" = "0" ]; then
  cmake --build "$build" --target matlab_model -j "$(nproc)" >/dev/null
  "$build/bench/matlab_model" >"$out/matlab-model.txt"
fi
[ -f "$out/matlab-model.txt" ] && cat "$out/matlab-model.txt"

if [ "${BENCH_REUSE:-0}" != "0" ]; then
  [ -f "$out/octave.txt" ] && { echo; cat "$out/octave.txt"; }
  [ -f "$out/octave-forms.txt" ] && { echo; cat "$out/octave-forms.txt"; }
  [ -f "$out/octave-boundary.txt" ] && { echo; cat "$out/octave-boundary.txt"; }
  [ -f "$out/octave-threads.txt" ] && { echo; cat "$out/octave-threads.txt"; }
elif [ "${BENCH_OCTAVE:-1}" != "0" ] && command -v octave-cli >/dev/null; then
  echo
  # The functions of this tree, built the way users build them: the native
  # functions (build_shrinkage's default in Octave), and the MEX files of
  # both complex forms beside them.
  bash "$root/scripts/build-octave.sh" "$build/bench-octave-native" >/dev/null
  bash "$root/scripts/build-octave.sh" "$build/bench-octave" -mex >/dev/null
  bash "$root/scripts/build-octave.sh" "$build/bench-octave-separate" -separate >/dev/null
  octave-cli --norc --no-history --no-window-system \
    --eval "addpath('$root/bench/octave'); octave_bench('$build/bench-octave-native');" 2>&1 |
    grep -v "ignoring const execution_exception" | tee "$out/octave.txt"
  echo
  octave-cli --norc --no-history --no-window-system \
    --eval "addpath('$root/bench/octave'); forms_bench('$build/bench-octave-separate', '$build/bench-octave');" 2>&1 |
    grep -v "ignoring const execution_exception" | tee "$out/octave-forms.txt"
  echo
  octave-cli --norc --no-history --no-window-system \
    --eval "addpath('$root/bench/octave'); boundary_bench('$build/bench-octave-native', '$build/bench-octave', '$out/calls.csv');" 2>&1 |
    grep -v "ignoring const execution_exception" | tee "$out/octave-boundary.txt"
  echo
  # Twice: with glibc's default malloc, whose fresh pages for every large
  # array (each output Octave copies, each block the call creates) fault in
  # at first use, and with large blocks kept on the heap for reuse (the
  # setting scripts/demo.sh and the README give users).
  {
    echo "native functions, glibc malloc as it comes:"
    octave-cli --norc --no-history --no-window-system \
      --eval "addpath('$root/bench/octave'); threads_bench('$build/bench-octave-native');" 2>&1 |
      grep -v "ignoring const execution_exception"
    echo
    echo "native functions, large blocks kept on the heap (GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4294967296):"
    GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4294967296 \
      octave-cli --norc --no-history --no-window-system \
      --eval "addpath('$root/bench/octave'); threads_bench('$build/bench-octave-native');" 2>&1 |
      grep -v "ignoring const execution_exception"
  } | tee "$out/octave-threads.txt"
fi
fi

# The loop tables: each function called as in a user's loop (each call's
# outputs replace the previous ones) on 512x512 and the 181x217x181 volume,
# against the kernel alone (the call/ rows), split into creating the outputs,
# faulting their pages, computing and freeing the previous ones; native
# functions and MEX files in Octave, the MEX files through our host; default
# threads against one; the 1x1 call; and the MEX file a lab would write
# (bench/lab_mex.c). glibc's malloc as it comes.
if [ "$loop" != "0" ] && [ "${BENCH_REUSE:-0}" = "0" ]; then
  echo
  cmake --build "$build" --target loop_bench -j "$(nproc)" >/dev/null
  {
    echo "MEX files through our host; $(load)"
    "$build/bench/loop_bench" "$build/mex-interleaved" "$out/calls.csv" "$out/touch.csv"
    echo "after: $(load)"
  } | tee "$out/loop-host.md"
  if [ "${BENCH_OCTAVE:-1}" != "0" ] && command -v octave-cli >/dev/null; then
    echo
    [ -f "$build/bench-octave-native/brevane.oct" ] || bash "$root/scripts/build-octave.sh" "$build/bench-octave-native" >/dev/null
    [ -f "$build/bench-octave/brevane.mex" ] || bash "$root/scripts/build-octave.sh" "$build/bench-octave" -mex >/dev/null
    bash "$root/scripts/build-lab-mex.sh" "$build/bench-lab"
    {
      echo "Octave $(octave-cli --version | head -1 | sed 's/.*version //'); $(load)"
      octave-cli --norc --no-history --no-window-system \
        --eval "addpath('$root/bench/octave'); loop_bench('$build/bench-octave-native', '$build/bench-octave', '$build/bench-lab', '$out/calls.csv', '$out/touch.csv');" 2>&1 |
        grep -v "ignoring const execution_exception"
      echo "after: $(load)"
    } | tee "$out/loop-octave.md"
  fi
elif [ "$loop" != "0" ]; then
  [ -f "$out/loop-host.md" ] && { echo; cat "$out/loop-host.md"; }
  [ -f "$out/loop-octave.md" ] && { echo; cat "$out/loop-octave.md"; }
fi
