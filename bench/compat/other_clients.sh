#!/usr/bin/env bash
# Speed of the drop-in libbz2.so.1.0, liblzo2.so.2 and liblz4.so.1 under their client programs,
# against the system libraries in the same run: bzip2 -9 and -d, Python's bz2, lzop -3 and -d,
# Python's lz4.frame. Every measurement is CPU time (user + system) of the client on one core
# (taskset), ours and the system's interleaved, the fastest of REPS repetitions.
# Usage: bench/compat/other_clients.sh BUILD_DIR [CORPUS_FILE] [REPS]
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
file=${2:-$root/../shared/corpus/prose-python-docs.txt}
reps=${3:-3}
lib=$build/compat/lib
py=/usr/bin/python3.11
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpu=$(( $(nproc) - 1 ))

# CPU seconds of one command (its stdout to $work/out).
cpu_time() {
  /usr/bin/time -f '%U %S' -o "$work/t" "$@" >"$work/out"
  awk '{printf "%.3f", $1 + $2}' "$work/t"
}
best() { sort -n | head -1; }

bench() { # name, then the command (run with and without our libraries)
  local name=$1; shift
  local s o
  : >"$work/s.list"; : >"$work/o.list"
  for _ in $(seq "$reps"); do
    cpu_time env -u LD_LIBRARY_PATH taskset -c "$cpu" "$@" >>"$work/s.list"; echo >>"$work/s.list"
    cpu_time env LD_LIBRARY_PATH="$lib" taskset -c "$cpu" "$@" >>"$work/o.list"; echo >>"$work/o.list"
  done
  s=$(best <"$work/s.list"); o=$(best <"$work/o.list")
  printf '| %-28s | %8s | %8s | %6s |\n' "$name" "$s" "$o" "$(awk -v s="$s" -v o="$o" 'BEGIN {printf "%.2fx", (o > 0 ? s / o : 0)}')"
}

# In-process timings for the Python modules (the interpreter's start-up is left out).
cat >"$work/py.py" <<'PYEOF'
import sys, time
what, path, blob_path, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(path, 'rb').read()
blob = open(blob_path, 'rb').read()  # written by the system library, the same for both runs
if what.startswith('bz2'):
    import bz2 as m
    comp = lambda d: m.compress(d, 9)
else:
    import lz4.frame as m
    comp = m.compress
t = time.process_time()
for _ in range(rounds):
    if what.endswith('-compress'):
        comp(data)
    else:
        assert m.decompress(blob) == data
print('%.3f' % (time.process_time() - t))
PYEOF
pybench() { # name, mode, compressed input, rounds
  local name=$1 mode=$2 blob=$3 rounds=$4 s o
  : >"$work/s.list"; : >"$work/o.list"
  for _ in $(seq "$reps"); do
    env -u LD_LIBRARY_PATH taskset -c "$cpu" "$py" "$work/py.py" "$mode" "$file" "$blob" "$rounds" >>"$work/s.list"
    env LD_LIBRARY_PATH="$lib" taskset -c "$cpu" "$py" "$work/py.py" "$mode" "$file" "$blob" "$rounds" >>"$work/o.list"
  done
  s=$(best <"$work/s.list"); o=$(best <"$work/o.list")
  printf '| %-28s | %8s | %8s | %6s |\n' "$name" "$s" "$o" "$(awk -v s="$s" -v o="$o" 'BEGIN {printf "%.2fx", (o > 0 ? s / o : 0)}')"
}

bzip2 -9 -c "$file" >"$work/f.bz2"
# lzop is fast: a larger input so that the CPU time is well above the clock's resolution.
for _ in 1 2 3 4 5 6 7 8; do cat "$file"; done >"$work/big"
lzop -3 -c "$work/big" >"$work/f.lzo"
"$py" -c 'import sys, lz4.frame; sys.stdout.buffer.write(lz4.frame.compress(open(sys.argv[1], "rb").read()))' "$file" >"$work/f.lz4"
echo "input: $(basename "$file"), $(stat -c %s "$file") bytes; CPU seconds, fastest of $reps; speed-up = system / ours"
echo
echo "| client                       |   system |     ours | speed-up |"
echo "|------------------------------|----------|----------|--------|"
bench "bzip2 -9" bzip2 -9 -c "$file"
bench "bzip2 -d" bzip2 -d -c "$work/f.bz2"
pybench "python bz2.compress (9)" bz2-compress "$work/f.bz2" 1
pybench "python bz2.decompress" bz2-decompress "$work/f.bz2" 1
bench "lzop -3 (8 x input)" lzop -3 -c "$work/big"
bench "lzop -d (8 x input)" lzop -d -c "$work/f.lzo"
pybench "python lz4.frame.compress x20" lz4-compress "$work/f.lz4" 20
pybench "python lz4.frame.decompress x20" lz4-decompress "$work/f.lz4" 20
