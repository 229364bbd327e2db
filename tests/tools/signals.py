#!/usr/bin/python3.11
"""An interrupted keldc leaves no partial output: for SIGINT, SIGTERM, SIGHUP and SIGPIPE sent in
the middle of writing, the process ends by that signal, the temporary file (created private, mode
0600, while it exists) is gone, an output it was to replace is unchanged, and an input it
compresses in place is intact.

Usage: signals.py KELDC"""
import glob
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import time

keldc = os.path.abspath(sys.argv[1])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def wait_for_new_file(folder, before, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        new = set(os.listdir(folder)) - before
        if new:
            return sorted(new)
        time.sleep(0.01)
    return []


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - keep)


rng = random.Random(7)
with tempfile.TemporaryDirectory() as work:
    os.umask(0o022)
    # Standard input that stays open: the tool writes what it has and waits for more.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        d = os.path.join(work, sig.name)
        os.mkdir(d)
        out = os.path.join(d, "out.gz")
        with open(out, "wb") as f:
            f.write(b"the old output")
        before = set(os.listdir(d))
        p = subprocess.Popen([keldc, "-q", "--force", "-T", "1", "-o", out], stdin=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        p.stdin.write(rng.randbytes(3 << 20))
        p.stdin.flush()
        new = wait_for_new_file(d, before)
        modes = [stat.S_IMODE(os.stat(os.path.join(d, n)).st_mode) for n in new if os.path.exists(os.path.join(d, n))]
        check(new and all(n.startswith(".out.gz.keldc-") for n in new),
              f"{sig.name}: output written to a clearly named temporary, not to the target (saw {new})")
        check(modes and all(m == 0o600 for m in modes), f"{sig.name}: the temporary is private (modes {modes})")
        time.sleep(0.2)
        p.send_signal(sig)
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        p.stdin.close()
        check(p.returncode == -sig, f"{sig.name}: ended by the signal (status {p.returncode})")
        with open(out, "rb") as f:
            check(f.read() == b"the old output", f"{sig.name}: the old output is unchanged")
        check(leftovers(d, before) == [], f"{sig.name}: nothing left behind ({leftovers(d, before)})")

    # In place: the input survives and no output appears.
    d = os.path.join(work, "inplace")
    os.mkdir(d)
    src = os.path.join(d, "big")
    data = rng.randbytes(12 << 20)
    with open(src, "wb") as f:
        f.write(data)
    before = set(os.listdir(d))
    p = subprocess.Popen([keldc, "-q", "-9", "-T", "1", src], stderr=subprocess.PIPE)
    new = wait_for_new_file(d, before)
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=30)
    check(p.returncode == -signal.SIGTERM, f"in place: ended by SIGTERM (status {p.returncode}, saw {new})")
    with open(src, "rb") as f:
        check(f.read() == data, "in place: the input is intact")
    check(leftovers(d, before) == [], f"in place: nothing left behind ({leftovers(d, before)})")

    # A signal that the caller ignores stays ignored: the run completes.
    d = os.path.join(work, "ignored")
    os.mkdir(d)
    src = os.path.join(d, "x")
    with open(src, "wb") as f:
        f.write(b"abc" * 1000)
    p = subprocess.Popen([keldc, "-q", "-k", src], preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    p.wait(timeout=30)
    check(p.returncode == 0 and os.path.exists(src + ".gz"), "a run with SIGHUP ignored completes")

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
