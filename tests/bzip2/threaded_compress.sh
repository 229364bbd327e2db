#!/usr/bin/env bash
# The keldc tool's threaded .bz2 writer sorts blocks with its own two-stage sort, on several
# threads at once: its bytes must be those of one thread (which takes the library's sorts) on
# blocks that stress that sort. Each input at -1 and -9 on 2, 4 and 15 threads; bzip2 reads it.
# Usage: threaded_compress.sh KELDC
set -uo pipefail
keldc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
/usr/bin/python3.11 - "$work" <<'PY'
import random, sys
w = sys.argv[1]
r = random.Random(21)
def put(name, data):
    open(f"{w}/{name}", "wb").write(bytes(data))
# Rotations that agree for nearly the whole block, so that comparing them runs past the
# block's end: a string, then the same string with its last byte changed.
out = bytearray()
for size in (49990, 450000):
    s = bytes(r.getrandbits(8) for _ in range(size))
    out += s + s[:-1] + bytes([s[-1] ^ 1])
put("wrap", out)
# Two values at random: a few buckets of a quarter of the block each, whose ranges the sort
# hands on to other threads.
put("two", (r.choice(b"ab") for _ in range(1500000)))
# Words and newlines: many buckets of every size.
words = [b"the ", b"a ", b"of ", b"and ", b"\n", b"ab", b"ba", b"tea "]
put("words", b"".join(r.choice(words) for _ in range(400000)))
# Runs of zeros between noise, as in programs: many rotations that start in a run.
prog = bytearray()
while len(prog) < 1200000:
    prog += bytes(r.getrandbits(8) for _ in range(r.randrange(1, 60)))
    prog += bytes(r.choice([1, 2, 3, 8, 40, 300]))
put("zeros", prog)
# A period of 997 bytes with a few bytes changed: the sort's budget runs out early and the
# induced sort takes the block over.
base = bytes(r.getrandbits(8) for _ in range(997))
near = bytearray((base * 1300)[:1200000])
for _ in range(40):
    near[r.randrange(len(near))] ^= 1
put("near", near)
# Rising runs of three: every rotation of a bucket agrees on long stretches.
put("rising", ((i // 3) % 256 for i in range(1000000)))
PY
for f in wrap two words zeros near rising; do
  for level in 1 9; do
    "$keldc" compress -q -c -F bzip2 -$level -T1 "$work/$f" >"$work/t1"
    for t in 2 4 15; do
      if ! "$keldc" compress -q -c -F bzip2 -$level -T$t "$work/$f" | cmp -s - "$work/t1"; then
        echo "FAIL: bzip2 -$level -T$t of $f differs from -T1"
        fails=$((fails + 1))
      fi
    done
    if command -v bzip2 >/dev/null && ! bzip2 -dc "$work/t1" | cmp -s - "$work/$f"; then
      echo "FAIL: bzip2 -d of $f at -$level"
      fails=$((fails + 1))
    fi
  done
done
[ "$fails" -eq 0 ] && echo "all threaded bzip2 checks passed"
exit $((fails > 0))
