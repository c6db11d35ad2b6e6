#!/bin/bash
# Two cluster servers of Octave's parallel package (pserver's program) on this machine, standing in for two machines, and netcellfun frames against one process: each server in a network, host-name and mount namespace of its own, all inside a private user and process namespace.
#
# cluster_test.sh OCTAVE_CLI MEX_DIR OCTAVE_TEST_DIR
#
# Layout (every namespace is made here and ends with this test):
#   user + pid + mount + network + host-name namespace "client": this
#     script as root of the user namespace, the bridge br0 (192.0.2.1) and
#     the client Octave; /etc/hosts replaced by the cluster's own names.
#   per server ("alpha" 192.0.2.2, "beta" 192.0.2.3): its own network,
#     host-name and mount namespace, a veth pair to br0, its own /tmp (the
#     server's pid file /tmp/.octave-<host>.pid and error log go there).
# The addresses (TEST-NET-1, never routed) exist only on these namespaces'
# interfaces, which have no link to the machine's network. The servers and
# the client run as uid 1000 of a nested user namespace: the server
# program refuses to run as root. When this process namespace ends, the
# kernel ends every process left in it, and the network namespaces with
# their interfaces go with the processes; the script still checks that
# stopping the servers as their users do leaves nothing running.
#
# Exits 77 (skipped) when the namespaces, the package or its server program
# are not available, saying why.
set -u
threads=3

if [ "${1:-}" = --machine ]; then
  # One server machine: $2 host name, $3 address, $4 its /tmp; run by the
  # client side in fresh network, host-name and mount namespaces.
  name=$2 address=$3 private_tmp=$4 octave=$5
  mount --bind "$private_tmp" /tmp || exit 77
  hostname "$name" || exit 77
  for attempt in $(seq 100); do
    ip link show eth0 > /dev/null 2>&1 && break
    sleep 0.05
  done
  ip link set lo up && ip addr add "$address/24" dev eth0 && ip link set eth0 up || exit 77
  as_user="unshare --user --map-user=1000 --map-group=1000 env HOME=/tmp/home SHRINKAGE_NUM_THREADS=$threads"
  # What pserver.m runs; pserver itself refuses options, and without them
  # asks for TLS, which Debian's build has not (see the README).
  $as_user /usr/libexec/octave-pserver --octave-binary="$octave" --no-auth || exit 1
  touch /tmp/ready
  read -r command < /tmp/control
  # Stopped as a user stops it: pserver('kill') on the server's machine.
  $as_user "$octave" --norc --no-history --no-window-system --eval "pkg load parallel; pserver('kill')"
  exit $?
fi

if [ "${1:-}" = --inside ]; then
  work=$2 octave=$3 mexdir=$4 octave_tests=$5
  here=$(cd "$(dirname "$0")" && pwd)
  printf '127.0.0.1 localhost\n192.0.2.1 client\n192.0.2.2 alpha\n192.0.2.3 beta\n' > "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts || exit 77
  hostname client || exit 77
  ip link set lo up && ip link add br0 type bridge && ip addr add 192.0.2.1/24 dev br0 && ip link set br0 up || {
    echo "cluster_test: skipped: no bridge in a network namespace"; exit 77; }
  self_net=$(readlink /proc/self/ns/net)
  declare -A machine
  declare -A address=([alpha]=192.0.2.2 [beta]=192.0.2.3)
  for name in alpha beta; do
    root="$work/$name"
    mkdir -p "$root/home" "$root/lib"
    cp "$mexdir"/*.mex "$here/frame_step.m" "$root/lib/"
    printf "addpath('/tmp/lib');\n" > "$root/home/.octaverc"
    mkfifo "$root/control"
    unshare --uts --net --mount bash "$0" --machine "$name" "${address[$name]}" "$root" "$octave" &
    machine[$name]=$!
    for attempt in $(seq 100); do
      [ "$(readlink "/proc/${machine[$name]}/ns/net" 2> /dev/null)" != "$self_net" ] && break
      sleep 0.05
    done
    ip link add "v$name" type veth peer name eth0 netns "${machine[$name]}" && \
      ip link set "v$name" master br0 && ip link set "v$name" up || {
      echo "cluster_test: skipped: no veth pair into a network namespace"; exit 77; }
  done
  for name in alpha beta; do
    for attempt in $(seq 200); do
      [ -e "$work/$name/ready" ] && break
      kill -0 "${machine[$name]}" 2> /dev/null || { wait "${machine[$name]}"; exit $?; }
      sleep 0.05
    done
    [ -e "$work/$name/ready" ] || { echo "cluster_test: server $name did not start"; exit 1; }
    echo "cluster_test: server $name started (pid $(cat "$work/$name/.octave-$name.pid"))"
  done

  status=0
  mkdir -p "$work/client"
  unshare --user --map-user=1000 --map-group=1000 env HOME="$work/client" \
    "$octave" --norc --no-history --no-window-system --eval \
    "addpath('$octave_tests'); addpath('$here'); addpath('$mexdir'); cluster_client($threads)" || status=1

  for name in alpha beta; do
    echo stop > "$work/$name/control"
  done
  for name in alpha beta; do
    wait "${machine[$name]}" || { echo "cluster_test: pserver('kill') on $name failed"; status=1; }
  done
  # Everything the servers started must end with them (the last
  # connection's processes may take a moment).
  for attempt in $(seq 100); do
    # The process namespace's own table; the list is taken before the loop
    # starts any command, so only this script is left out.
    left=""
    for entry in /proc/[0-9]*; do
      [ "${entry#/proc/}" = $$ ] && continue
      [ -e "$entry" ] && left+="  ${entry#/proc/} $(tr '\0' ' ' < "$entry/cmdline" 2> /dev/null)"$'\n'
    done
    [ -z "$left" ] && break
    sleep 0.05
  done
  if [ -n "$left" ]; then
    echo "cluster_test: processes left after the servers were stopped:"
    printf '%s' "$left"
    status=1
  fi
  exit $status
fi

octave=$1 mexdir=$2 octave_tests=$3
skip() {
  echo "cluster_test: skipped: $*"
  exit 77
}
[ -x /usr/libexec/octave-pserver ] || skip "the parallel package's server program /usr/libexec/octave-pserver is not installed (Debian octave-parallel)"
"$octave" --norc --no-history --no-window-system --eval "pkg load parallel" > /dev/null 2>&1 || \
  skip "Octave's parallel package does not load"
for tool in unshare ip ps; do
  command -v $tool > /dev/null || skip "$tool is not installed"
done
namespaces="unshare --user --map-root-user --uts --net --mount --pid --fork --mount-proc --kill-child"
why=$($namespaces unshare --user --map-user=1000 --map-group=1000 true 2>&1) || \
  skip "no private user, process, mount and network namespaces here (${why:-unshare failed}); user namespaces may be disabled"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Within CTest's limit of 60 s, so that a hung server or client is ended
# here too: when unshare ends, its child, the process namespace's first
# process, is killed (--kill-child), and with it everything in the namespace.
timeout --kill-after=5 50 $namespaces bash "$0" --inside "$work" "$octave" "$mexdir" "$octave_tests"
status=$?
[ $status = 124 ] && echo "cluster_test: timed out after 50 s"
exit $status
