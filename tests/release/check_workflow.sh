#!/usr/bin/env bash
# Checks the hosted MATLAB workflow without running it: the YAML parses, a Debian job makes the release and uploads it, and a MATLAB job on each of the four runners unpacks it, runs the suite on it, builds both API forms from source and runs the suite on each.
#
# usage: check_workflow.sh PYTHON WORKFLOW   (PYTHON with the yaml module: Debian's python3-yaml)
set -uo pipefail
python="$1" workflow="$2"
exec "$python" - "$workflow" <<'PY'
import sys
import yaml

path = sys.argv[1]
with open(path) as f:
    flow = yaml.safe_load(f)
failures = []
def expect(condition, what):
    if not condition:
        failures.append(what)

jobs = flow.get("jobs", {}) if isinstance(flow, dict) else {}
# YAML reads the key "on" as true.
expect(flow.get(True) or flow.get("on"), "no trigger (on:)")
release = jobs.get("release", {})
steps = release.get("steps", [])
expect(release.get("container", "").startswith("debian:12"), "the release job runs on Debian 12")
expect(any("make release" in s.get("run", "") for s in steps), "the release job runs make release")
expect(any(s.get("uses", "").startswith("actions/upload-artifact@")
           and s.get("with", {}).get("path", "").rstrip("/") == "dist" for s in steps),
       "the release job uploads dist/")

matlab = jobs.get("matlab", {})
expect(matlab.get("needs") == "release", "the MATLAB job needs the release job")
oses = matlab.get("strategy", {}).get("matrix", {}).get("os", [])
expect(sorted(oses) == sorted(["ubuntu-latest", "windows-latest", "macos-13", "macos-14"]),
       f"the MATLAB job runs on Linux, Windows, Intel and Apple-silicon macOS (got {oses})")
steps = matlab.get("steps", [])
uses = [s.get("uses", "") for s in steps]
expect(any(u.startswith("actions/checkout@") for u in uses), "the MATLAB job checks out the repository")
expect(any(u.startswith("actions/download-artifact@") for u in uses), "the MATLAB job downloads the release")
expect(any(u.startswith("matlab-actions/setup-matlab@") for u in uses), "the MATLAB job sets up MATLAB")
commands = [s.get("with", {}).get("command", "") for s in steps if s.get("uses", "").startswith("matlab-actions/run-command@")]
# In order: unpack, suite on it, build, suite, build, suite.
order = [("unzip(", "unpacks the zip"), ("run_function_tests(", "runs the suite on the unpacked zip"),
         ("build_shrinkage(", "builds the default (interleaved) form"), ("run_function_tests(", "runs the suite on it"),
         ("'-separate'", "builds the separate form"), ("run_function_tests(", "runs the suite on it")]
at = 0
for needle, what in order:
    while at < len(commands) and needle not in commands[at]:
        at += 1
    expect(at < len(commands), f"a run-command step {what}")
    at += 1
for c in commands:
    # MATLAB-language commands: no Octave-only syntax, balanced parentheses.
    expect(c.count("(") == c.count(")"), f"unbalanced parentheses: {c}")
    expect('"' not in c and "#" not in c, f"Octave-only syntax: {c}")

for f in failures:
    print("FAIL:", f)
if not failures:
    print(f"ok: {path}: jobs {', '.join(jobs)}; {len(commands)} MATLAB steps on {', '.join(oses)}")
sys.exit(1 if failures else 0)
PY
