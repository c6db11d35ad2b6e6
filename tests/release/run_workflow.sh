#!/usr/bin/env bash
# Runs in GNU Octave every MATLAB command of the hosted MATLAB workflow that Octave can run, read from its YAML, in a copy of the workspace the workflow sees (the checkout with the release zip in dist/), so that a call the repository's functions refuse fails here.
#
# usage: run_workflow.sh PYTHON WORKFLOW DIST OCTAVE_CLI   (PYTHON with the yaml module)
# Each run-command step of the MATLAB job runs in its own octave-cli, in
# order, from the workspace: the checkout's files linked into a private
# temporary folder, dist/ holding a copy of the release zip. `mex -setup`
# (MATLAB's compiler choice) is stubbed; Octave's build_shrinkage compiles
# with mkoctfile itself. Steps Octave cannot run are listed below by name,
# with why; a listed name that the workflow no longer has fails the test.
set -uo pipefail
python="$1" workflow="$2" dist="$3" octave="$4"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/common.sh"
unpack_release "$dist"

declare -A not_in_octave=(
  ["Function-level suite on the pre-built files"]="the zip's MEX files are MATLAB's (.mexa64 and others), not Octave's .mex"
)

workspace="$work/workspace"
mkdir -p "$workspace/dist" "$work/stubs"
for entry in "$root"/* "$root"/.github; do
  case "$(basename "$entry")" in build | dist) continue ;; esac
  ln -s "$entry" "$workspace/$(basename "$entry")"
done
cp "$zip" "$workspace/dist/"
cat >"$work/stubs/mex.m" <<'M'
% Stand-in for MATLAB's mex in the workflow's commands: only `mex -setup` (choosing MATLAB's compiler) is accepted.
function mex(varargin)
  if numel(varargin) >= 1 && strcmp(varargin{1}, '-setup')
    return;
  end
  error('workflow_stub:mex', 'mex %s: only mex -setup is stubbed here', strjoin(varargin, ' '));
end
M

# name NUL command NUL, for every run-command step of the MATLAB job.
steps="$work/steps"
"$python" - "$workflow" >"$steps" <<'PY' || { echo "FAIL: cannot read the MATLAB steps of $workflow"; exit 1; }
import sys
import yaml
with open(sys.argv[1]) as f:
    flow = yaml.safe_load(f)
for step in flow["jobs"]["matlab"]["steps"]:
    if step.get("uses", "").startswith("matlab-actions/run-command@"):
        sys.stdout.write(step.get("name", "(unnamed)") + "\0" + step["with"]["command"] + "\0")
PY

ran=0
declare -A seen=()
while IFS= read -r -d '' name && IFS= read -r -d '' command; do
  seen["$name"]=1
  if [ -n "${not_in_octave[$name]:-}" ]; then
    echo "skipped: $name (${not_in_octave[$name]})"
    continue
  fi
  log="$work/step$ran.log"
  if (cd "$workspace" && "$octave" --norc --no-history --no-window-system --quiet \
      --eval "warning('off', 'Octave:shadowed-function'); addpath('$work/stubs'); $command") >"$log" 2>&1; then
    echo "ran: $name"
  else
    fail "the workflow step '$name' fails in Octave: $command"
    tail -n 20 "$log" | sed 's/^/  /'
  fi
  ran=$((ran + 1))
done <"$steps"
for name in "${!not_in_octave[@]}"; do
  [ -n "${seen[$name]:-}" ] || fail "the workflow has no step '$name' (listed here as not runnable in Octave)"
done
[ "$ran" -gt 0 ] || fail "no MATLAB step of $workflow ran"
finish "$ran MATLAB steps of $workflow ran in Octave"
