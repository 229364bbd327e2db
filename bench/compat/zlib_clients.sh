#!/usr/bin/env bash
# Times real zlib clients on the system's libz.so.1 and on ours, interleaved, pinned to one
# core, in CPU time (the fastest of several repetitions): Python's zlib.compress at levels 1
# and 6, zlib.decompress, gzip.compress/decompress, pigz -p 1 -6 and pigz -d, over the corpus.
# Usage: bench/compat/zlib_clients.sh BUILD_DIR [CORPUS_DIR] [REPS]
set -euo pipefail
build=$(cd "$1" && pwd)
corpus=${2:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/corpus}
reps=${3:-3}
exec /usr/bin/python3.11 - "$build/compat/lib" "$corpus" "$reps" <<'PY'
import os, resource, subprocess, sys, tempfile

lib, corpus, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus)
               if os.path.getsize(os.path.join(corpus, f)) > 1 << 20)
cpu = str(sorted(os.sched_getaffinity(0))[-1])
envs = {"system": dict(os.environ), "ours": dict(os.environ, LD_LIBRARY_PATH=lib)}
envs["system"].pop("LD_LIBRARY_PATH", None)

# One Python child per measurement: it prints the CPU seconds of the operation over all files
# and the compressed size.
PYOP = r'''
import sys, time, zlib, gzip
op, files = sys.argv[1], sys.argv[2:]
data = [open(f, "rb").read() for f in files]
if op.startswith("compress"):
    lvl = int(op[8:]); t = time.process_time(); out = [zlib.compress(d, lvl) for d in data]
elif op == "decompress":
    comp = [zlib.compress(d, 6) for d in data]; t = time.process_time(); out = [zlib.decompress(c) for c in comp]
elif op == "gzip.compress":
    t = time.process_time(); out = [gzip.compress(d, 6) for d in data]
elif op == "gzip.decompress":
    comp = [gzip.compress(d, 6) for d in data]; t = time.process_time(); out = [gzip.decompress(c) for c in comp]
dt = time.process_time() - t
if "decompress" in op:
    assert out == data
print(dt, sum(map(len, out)), sum(map(len, data)))
'''

def python_op(side, op):
    r = subprocess.run(["taskset", "-c", cpu, "/usr/bin/python3.11", "-c", PYOP, op] + files,
                       env=envs[side], capture_output=True, text=True, check=True)
    t, size, raw = r.stdout.split()
    return float(t), int(size), int(raw)

def child_cpu(cmd, side, stdin, stdout):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["taskset", "-c", cpu] + cmd, env=envs[side], stdin=stdin, stdout=stdout, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

tmp = tempfile.mkdtemp()
cat = os.path.join(tmp, "all")
with open(cat, "wb") as o:
    for f in files:
        o.write(open(f, "rb").read())
raw_all = os.path.getsize(cat)

def pigz_op(side, op):
    gz = os.path.join(tmp, side + ".gz")
    if op == "pigz -p 1 -6":
        with open(cat, "rb") as i, open(gz, "wb") as o:
            t = child_cpu(["pigz", "-p", "1", "-6", "-c"], side, i, o)
        return t, os.path.getsize(gz), raw_all
    src = os.path.join(tmp, "sys6.gz")
    if not os.path.exists(src):
        with open(cat, "rb") as i, open(src, "wb") as o:
            subprocess.run(["pigz", "-p", "1", "-6", "-c"], env=envs["system"], stdin=i, stdout=o, check=True)
    with open(src, "rb") as i, open(os.devnull, "wb") as o:
        t = child_cpu(["pigz", "-d", "-c"], side, i, o)
    return t, raw_all, raw_all

ops = [("zlib.compress level 1", python_op, "compress1"), ("zlib.compress level 6", python_op, "compress6"),
       ("zlib.decompress", python_op, "decompress"), ("gzip.compress", python_op, "gzip.compress"),
       ("gzip.decompress", python_op, "gzip.decompress"), ("pigz -p 1 -6", pigz_op, "pigz -p 1 -6"),
       ("pigz -d", pigz_op, "pigz -d")]
print(f"corpus: {len(files)} files, {raw_all / 1e6:.1f} MB; CPU {cpu}; fastest of {reps} interleaved runs")
print("| client | system zlib CPU s | ours CPU s | speed-up | system ratio | our ratio |")
print("|---|---:|---:|---:|---:|---:|")
for name, fn, op in ops:
    best = {"system": None, "ours": None}
    size = {}
    for _ in range(reps):
        for side in ("system", "ours"):
            t, s, raw = fn(side, op)
            best[side] = t if best[side] is None else min(best[side], t)
            size[side] = (s, raw)
    ratio = lambda side: size[side][1] / size[side][0]
    comp = "decompress" not in op and op != "pigz -d"
    rs = f"{ratio('system'):.4f}" if comp else "-"
    ro = f"{ratio('ours'):.4f}" if comp else "-"
    print(f"| {name} | {best['system']:.3f} | {best['ours']:.3f} | {best['system'] / best['ours']:.2f}x | {rs} | {ro} |",
          flush=True)
PY
