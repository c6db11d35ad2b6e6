#!/usr/bin/env bash
# Runs one stage of the test command with its output in a log and its wall and CPU time on record, and reports the stages' times at the end.
#
# Usage: scripts/stages.sh run FOLDER NAME AFTER COMMAND...
#          runs COMMAND with its output in FOLDER/NAME.log, prints one line
#          when it starts and one when it ends (the end of the log when it
#          fails), and writes FOLDER/NAME.time: start and end (seconds since
#          the epoch), user and system CPU seconds of COMMAND and everything
#          it waited for, the exit status, and AFTER (the stages it waited
#          for, separated by + or commas, or -).
#        scripts/stages.sh report FOLDER
#          prints every stage's start and end (seconds from the first start),
#          wall and CPU time, the totals, and the critical path: from the stage
#          that ended last back through the stage it waited for that ended
#          last.
# The CPU time is getrusage's of the waited-for children (bash's time), so a
# stage counts the compilers, tests and emulators it ran, whatever ran beside
# it; on a shared machine the wall times grow with the load, the CPU times
# hardly.
set -uo pipefail

case "${1:-}" in
  run)
    folder="$2" name="$3" after="$4"
    shift 4
    mkdir -p "$folder"
    log="$folder/$name.log"
    echo "stage $name: started (log: $log)"
    start=$(date +%s.%N)
    TIMEFORMAT='%U %S'
    # time's own line goes to the file; the command's output to the log.
    { time "$@" >"$log" 2>&1; } 2>"$folder/$name.cpu"
    status=$?
    end=$(date +%s.%N)
    read -r user system <"$folder/$name.cpu"
    rm -f "$folder/$name.cpu"
    echo "$start $end $user $system $status $after" >"$folder/$name.time"
    wall=$(echo "$end - $start" | bc -l)
    if [ "$status" -eq 0 ]; then
      printf 'stage %s: passed (%.0f s, %.0f CPU-s)\n' "$name" "$wall" "$(echo "$user + $system" | bc -l)"
    else
      printf 'stage %s: FAILED with status %d (%.0f s); the end of %s:\n' "$name" "$status" "$wall" "$log"
      tail -n 200 "$log" | sed "s/^/  $name| /"
    fi
    exit "$status"
    ;;
  report)
    folder="$2"
    shopt -s nullglob
    files=("$folder"/*.time)
    [ "${#files[@]}" -gt 0 ] || { echo "stages: no stage times in $folder"; exit 0; }
    for f in "${files[@]}"; do
      printf '%s %s\n' "$(basename "$f" .time)" "$(cat "$f")"
    done | awk '
      { name[NR] = $1; start[$1] = $2; end[$1] = $3; cpu[$1] = $4 + $5; status[$1] = $6; after[$1] = $7; n = NR }
      END {
        first = start[name[1]]; last = end[name[1]]
        for (i = 1; i <= n; i++) { if (start[name[i]] < first) first = start[name[i]]; if (end[name[i]] > last) last = end[name[i]] }
        # By start time.
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (start[name[j]] < start[name[i]]) { t = name[i]; name[i] = name[j]; name[j] = t }
        printf "\n%-20s %8s %8s %8s %9s  %s\n", "stage", "start s", "end s", "wall s", "CPU s", "status"
        total = 0
        for (i = 1; i <= n; i++) {
          s = name[i]; total += cpu[s]
          printf "%-20s %8.1f %8.1f %8.1f %9.1f  %s\n", s, start[s] - first, end[s] - first, end[s] - start[s], cpu[s], status[s] == 0 ? "passed" : "FAILED"
        }
        # The critical path, from the stage that ended last.
        s = ""
        for (i = 1; i <= n; i++) if (s == "" || end[name[i]] > end[s]) s = name[i]
        path = s; cp_cpu = cpu[s]
        while (after[s] != "-" && after[s] != "") {
          k = split(after[s], deps, /[,+]/); best = ""
          for (d = 1; d <= k; d++) if (deps[d] in end && (best == "" || end[deps[d]] > end[best])) best = deps[d]
          if (best == "") break
          s = best; path = s " -> " path; cp_cpu += cpu[s]
        }
        printf "all stages: %.1f s wall (%.1f min), %.1f CPU-s (%.1f CPU-min)\n", last - first, (last - first) / 60, total, total / 60
        printf "critical path: %s (%.1f s from its first start to its end; %.1f CPU-s)\n", path, last - start[s], cp_cpu
      }'
    ;;
  *)
    echo "usage: scripts/stages.sh run FOLDER NAME AFTER COMMAND... | report FOLDER" >&2
    exit 2
    ;;
esac
