#!/usr/bin/env bash
# Checks the thread counts a platform's MEX files would use (harness --threads) under several CPU affinities and settings of SHRINKAGE_NUM_THREADS.
#
# usage: check_thread_counts.sh COMMAND...
# COMMAND... runs a harness in one of its thread modes (e.g. "wine64
# harness.exe --threads", "qemu-aarch64 -L SYSROOT platform_harness --threads",
# "macho_harness --call-threads build/maci64 mexmaci64"); it gets the
# settings appended and runs with no affinity of its own, then
# under `taskset -c` on one CPU and on two, once with the variable unset in the
# environment it inherits and once with each of "", "abc", "0", "-3" and "5".
# Every count must be the affinity's CPU count (at most 64), except where the
# setting is "5"; a line's affinity= (a Linux harness's own reading, taken as
# it looks the count up) stands for the affinity, should something else have
# moved the process to other CPUs meanwhile. Inside each run the setting is then changed in the process
# (5, unset, empty, invalid, 5, unset), so that a count that survives from
# one lookup to the next shows too.
set -uo pipefail

[ $# -ge 1 ] || { echo "usage: check_thread_counts.sh COMMAND..."; exit 2; }
failures=0
runs=0
in_process=(unset =5 unset = =abc =0 =-3 =5 =)

# The first two CPUs this process may use (from a list such as "0-14" or "3,5-7").
mine=()
for range in $(taskset -pc $$ | sed 's/.*: //' | tr ',' ' '); do
  for cpu in $(seq "${range%-*}" "${range#*-}"); do mine+=("$cpu"); done
done
one="${mine[0]}" two="${mine[0]},${mine[1]:-${mine[0]}}"

for cpus in "" "$one" "$two"; do
  pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  allowed=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT "${pin[@]}" nproc)
  for inherited in unset "" abc 0 -3 5; do
    if [ "$inherited" = unset ]; then
      environment=(env -u SHRINKAGE_NUM_THREADS)
    else
      environment=(env "SHRINKAGE_NUM_THREADS=$inherited")
    fi
    what="affinity ${cpus:-none} ($allowed CPUs), SHRINKAGE_NUM_THREADS ${inherited:-empty}"
    if ! output=$("${environment[@]}" "${pin[@]}" "$@" "${in_process[@]}" 2>&1); then
      echo "FAIL: $what: the harness failed:"
      echo "$output" | tail -n 5
      failures=$((failures + 1))
      continue
    fi
    runs=$((runs + 1))
    # One line per lookup: the inherited one, then each in-process setting;
    # "cpus" stands for the affinity's count.
    wants=(cpus)
    [ "$inherited" = 5 ] && wants=(5)
    for setting in "${in_process[@]}"; do
      if [ "$setting" = =5 ]; then wants+=(5); else wants+=(cpus); fi
    done
    mapfile -t lines < <(echo "$output" | grep '^threads ')
    if [ "${#lines[@]}" -ne "${#wants[@]}" ]; then
      echo "FAIL: $what: ${#lines[@]} thread lines, expected ${#wants[@]}:"
      echo "$output" | head -n 12
      failures=$((failures + 1))
      continue
    fi
    # "threads SETTING" then fields: configured= and call= must be the
    # count wanted, cpus= the affinity's CPUs; a mode prints those it has.
    # A harness that runs as a Linux process may add affinity=, its own
    # affinity's CPUs as it looked the count up: when something else moves
    # the process to other CPUs during a run, that is the count wanted.
    for i in "${!wants[@]}"; do
      want="${wants[$i]}"
      line="${lines[$i]}"
      read -r -a fields <<<"${line#threads * }"
      usable="$allowed"
      for field in "${fields[@]}"; do
        case "$field" in
          affinity=*) usable="${field#*=}" ;;
        esac
      done
      if [ "$want" = cpus ]; then
        want="$usable"
        [ "$want" -gt 64 ] && want=64
      fi
      wrong=0
      for field in "${fields[@]}"; do
        case "$field" in
          configured=* | call=*) [ "${field#*=}" = "$want" ] || wrong=1 ;;
          cpus=*) [ "${field#*=}" = "$usable" ] || wrong=1 ;;
          affinity=*) ;;
          *) wrong=1 ;;
        esac
      done
      if [ "${#fields[@]}" -eq 0 ] || [ "$wrong" -ne 0 ]; then
        echo "FAIL: $what: '$line', expected $want threads ($usable CPUs)"
        failures=$((failures + 1))
      fi
    done
  done
done

if [ "$failures" -eq 0 ]; then
  echo "ok: thread counts of $runs runs (3 affinities x 6 inherited settings, ${#in_process[@]} settings in each)"
fi
[ "$failures" -eq 0 ]
