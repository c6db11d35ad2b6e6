#!/usr/bin/env bash
# Sourced by the build scripts: jobs_slot waits until fewer than JOBS (default: the CPU count) of the script's background jobs run; jobs_wait_all waits for the jobs it is given.
#
# A job that ended while jobs_slot waited keeps its exit status for the
# script's own `wait PID`.
case "${JOBS:-}" in
  '' | *[!0-9]* | 0) jobs_limit="$(nproc)" ;;
  *) jobs_limit="$JOBS" ;;
esac
jobs_slot() {
  while [ "$(jobs -pr | wc -l)" -ge "$jobs_limit" ]; do
    wait -n || true
  done
}

# Waits for every process id given; fails when any of them failed.
jobs_wait_all() {
  local status=0 pid
  for pid in "$@"; do wait "$pid" || status=1; done
  return "$status"
}
