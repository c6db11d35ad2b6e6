#!/usr/bin/env bash
# Runs a command that must fail: passes when it exits with a non-zero status (or is killed by a signal) and what it prints matches a pattern; for the tests that plant a fault in a test tool and check that the tool reports it.
#
# usage: expect_failure.sh PATTERN COMMAND [ARGUMENT...]
#   PATTERN is an extended regular expression (grep -E) that the command's
#   output, stdout and stderr together, must match.
set -uo pipefail
pattern="$1"
shift
output="$("$@" 2>&1)"
status=$?
printf '%s\n' "$output" | tail -n 20
if [ "$status" -eq 0 ]; then
  echo "expect_failure: the command passed; it should have failed with output matching: $pattern"
  exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$output"; then
  echo "expect_failure: the command failed (status $status), but its output does not match: $pattern"
  exit 1
fi
echo "expect_failure: failed as expected (status $status)"
