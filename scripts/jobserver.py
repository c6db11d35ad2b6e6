#!/usr/bin/env python3
"""Runs a command with a share of GNU make's job slots, so that JOBS bounds the whole test command and not each stage.

usage: jobserver.py share [--wait SECONDS] COMMAND...

Under a make that runs with -jN (the jobserver named in MAKEFLAGS), this
process already holds one slot, the one make ran it with. It takes more from
the jobserver, up to JOBS in all: the slots that are free, then those that
other jobs give back while they keep coming (at most a second apart), for
at most 10 seconds in all; with --wait, every slot given back for SECONDS
seconds (a long test run, which keeps its share to its end, is worth a
wait). SHARE_WAIT, when set, replaces either time. It then runs COMMAND
with every argument "{jobs}" replaced by the number of slots it holds, JOBS set to it and MAKEFLAGS removed (a make or
cmake --build inside then runs its own -j of that many, within our share),
and gives the slots back when COMMAND ends, also when it is killed.

Outside a jobserver (no -j, or run by hand) the share is JOBS (default: the
CPU count). A recipe that runs this must be marked as recursive ("+" before
it, or $(MAKE) in it), or make closes the jobserver's descriptors; the
script then says so and runs on its one slot.

ctest runs a fixed -j for its whole run and takes no slots of its own, so
its share is fixed when it starts; cmake --build without -j joins the
jobserver directly instead (see the Makefile).
"""
import os
import re
import select
import signal
import subprocess
import sys
import time


def jobs_wanted():
    value = os.environ.get("JOBS", "")
    if value.isdigit() and int(value) > 0:
        return int(value)
    return len(os.sched_getaffinity(0))


def open_jobserver():
    """The jobserver's (read, write) descriptors, or None when there is none."""
    flags = os.environ.get("MAKEFLAGS", "")
    match = re.search(r"--jobserver-(?:auth|fds)=(\S+)", flags)
    if not match:
        return None
    auth = match.group(1)
    if auth.startswith("fifo:"):
        # make 4.4 and later: a named pipe.
        try:
            fd = os.open(auth[len("fifo:"):], os.O_RDWR | os.O_NONBLOCK)
        except OSError:
            fd = -1
        fds = (fd, fd) if fd >= 0 else None
    else:
        read_fd, write_fd = (int(x) for x in auth.split(",", 1))
        try:
            os.fstat(read_fd)
            os.fstat(write_fd)
            fds = (read_fd, write_fd)
        except OSError:
            fds = None
    if fds is None:
        print("jobserver.py: make's jobserver is closed to this command (mark its recipe with +): "
              "running on one slot", file=sys.stderr)
        return ()
    return fds


def take(read_fd, wanted, wait, gap):
    """Up to `wanted` tokens from the jobserver: those free now, then those
    that come back while they keep coming (no more than `gap` seconds apart),
    for at most `wait` seconds in all."""
    tokens = b""
    deadline = time.monotonic() + wait
    os.set_blocking(read_fd, False)
    while len(tokens) < wanted:
        left = min(deadline - time.monotonic(), gap)
        if left <= 0:
            break
        ready, _, _ = select.select([read_fd], [], [], left)
        if not ready:
            break
        try:
            # Other clients read the same pipe: a token seen may be gone.
            tokens += os.read(read_fd, wanted - len(tokens))
        except BlockingIOError:
            pass
    return tokens


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "share":
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    command = sys.argv[2:]
    wait, gap = 10.0, 1.0
    if command[:1] == ["--wait"] and len(command) > 2:
        wait, gap = float(command[1]), float("inf")
        command = command[2:]
    if os.environ.get("SHARE_WAIT"):
        wait = float(os.environ["SHARE_WAIT"])
    wanted = jobs_wanted()
    server = open_jobserver()
    tokens = b""
    if server is None:
        share = wanted
    elif server == ():
        share = 1
    else:
        tokens = take(server[0], wanted - 1, wait, gap)
        share = 1 + len(tokens)

    env = dict(os.environ, JOBS=str(share))
    env.pop("MAKEFLAGS", None)
    env.pop("MFLAGS", None)
    command = [str(share) if arg == "{jobs}" else arg for arg in command]

    def give_back():
        nonlocal tokens
        if tokens:
            os.set_blocking(server[1], True)
            os.write(server[1], tokens)
            tokens = b""

    child = None

    def forward(signum, _frame):
        if child is not None and child.poll() is None:
            child.send_signal(signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    try:
        # The jobserver's descriptors stay closed to the command: its slots are ours.
        child = subprocess.Popen(command, env=env)
        status = child.wait()
    except OSError as error:
        print(f"jobserver.py: {command[0]}: {error.strerror}", file=sys.stderr)
        status = 127
    finally:
        give_back()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
