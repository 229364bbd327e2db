#!/usr/bin/env bash
# The keldc tool against the standard tools, both ways, on generated and corpus files: every
# file we write is read by gzip/pigz/bzip2/lz4/lzop, and their output is read by us; truncated
# and corrupted files fail with a message and leave no output behind.
set -uo pipefail
keldc=$1
corpus=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
pass=0
check() { # description, command...
  local what=$1; shift
  if "$@" >"$work/log" 2>&1; then pass=$((pass + 1)); else echo "FAIL: $what"; sed 's/^/  /' "$work/log" | head -5; fail=$((fail + 1)); fi
}

# Inputs: empty, 1 byte, text, binary, a multi-block file, a corpus prefix.
: >"$work/empty"
printf 'x' >"$work/one"
for i in $(seq 1 3000); do echo "line $i of some text that repeats with small changes $((i % 17))"; done >"$work/text"
head -c 300000 /dev/urandom >"$work/random"
{ cat "$work/text" "$work/random" "$work/text"; head -c 5000000 /dev/zero; } >"$work/multi"
inputs=(empty one text random multi)
if [ -n "$corpus" ] && [ -f "$corpus/source-libstdcxx.txt" ]; then
  head -c 3000000 "$corpus/source-libstdcxx.txt" >"$work/corpus"
  inputs+=(corpus)
fi

formats=$("$keldc" --list-formats)
has() { echo "$formats" | grep -qx "$1"; }

roundtrip_theirs() { # our format, their decompress command
  local fmt=$1 ext=$2; shift 2
  for f in "${inputs[@]}"; do
    for level in 1 6 9; do
      rm -f "$work/$f.$ext" "$work/theirs"
      check "$fmt -$level $f: ours -> theirs" bash -c "'$keldc' compress -q -k -F $fmt -$level '$work/$f' -o '$work/$f.$ext' && $* < '$work/$f.$ext' > '$work/theirs' && cmp '$work/$f' '$work/theirs'"
    done
  done
}
roundtrip_ours() { # their compress command (reads stdin), extension
  local what=$1 ext=$2
  for f in "${inputs[@]}"; do
    rm -f "$work/t.$ext" "$work/ours"
    check "$what $f: theirs -> ours" bash -c "$what < '$work/$f' > '$work/t.$ext' && '$keldc' decompress -q -c '$work/t.$ext' > '$work/ours' && cmp '$work/$f' '$work/ours' && '$keldc' test -q '$work/t.$ext'"
  done
}
corrupt() { # a file of ours: truncations and a bit flip must fail and leave no output
  local file=$1 ext=$2
  local size
  size=$(stat -c %s "$file")
  [ "$size" -gt 40 ] || return 0
  for cut in 1 10 $((size / 2)) $((size - 1)); do
    head -c "$cut" "$file" >"$work/bad.$ext"
    rm -f "$work/bad"
    check "$ext truncated at $cut fails" bash -c "! '$keldc' decompress -q '$work/bad.$ext' 2>/dev/null && [ ! -e '$work/bad' ]"
  done
  cp "$file" "$work/bad.$ext"
  printf '\xff' | dd of="$work/bad.$ext" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
  rm -f "$work/bad"
  check "$ext bit flip fails" bash -c "! '$keldc' decompress -q -k '$work/bad.$ext' 2>/dev/null && [ ! -e '$work/bad' ]"
}

if has gzip; then
  roundtrip_theirs gzip gz gzip -dc
  command -v pigz >/dev/null && roundtrip_theirs gzip gz pigz -dc
  for l in 1 6 9; do roundtrip_ours "gzip -$l" gz; done
  command -v pigz >/dev/null && roundtrip_ours "pigz -p 4" gz
  check "multi-member gzip" bash -c "cat '$work/text' | gzip > '$work/mm.gz' && gzip -c '$work/random' >> '$work/mm.gz' && '$keldc' decompress -c '$work/mm.gz' | cmp - <(cat '$work/text' '$work/random')"
  for f in "${inputs[@]}"; do
    check "gzip --fastest $f: ours -> gzip" bash -c "'$keldc' compress -q -c --fastest -F gzip '$work/$f' | gzip -dc | cmp - '$work/$f'"
  done
  check "gzip -T4 gives the same bytes as -T1" bash -c "'$keldc' compress -q -c -F gzip -T1 '$work/multi' > '$work/t1' && '$keldc' compress -q -c -F gzip -T4 '$work/multi' > '$work/t4' && cmp '$work/t1' '$work/t4' && gzip -dc '$work/t4' | cmp - '$work/multi'"
  check "gzip --fastest -T4 gives the same bytes as -T1" bash -c "'$keldc' compress -q -c --fastest -F gzip -T1 '$work/multi' > '$work/t1' && '$keldc' compress -q -c --fastest -F gzip -T4 '$work/multi' > '$work/t4' && cmp '$work/t1' '$work/t4'"
  "$keldc" compress -q -k -F gzip "$work/text" -o "$work/c.gz" && corrupt "$work/c.gz" gz
fi
if has zlib; then
  for f in "${inputs[@]}"; do
    check "zlib $f: ours -> python zlib" bash -c "'$keldc' compress -q -k -F zlib '$work/$f' -o '$work/$f.zz' && python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],\"rb\").read()))' '$work/$f.zz' | cmp - '$work/$f'"
  done
fi
if has bzip2; then
  roundtrip_theirs bzip2 bz2 bzip2 -dc
  for l in 1 9; do roundtrip_ours "bzip2 -$l" bz2; done
  check "concatenated bz2" bash -c "bzip2 -c '$work/text' > '$work/cc.bz2' && bzip2 -c '$work/one' >> '$work/cc.bz2' && '$keldc' decompress -c '$work/cc.bz2' | cmp - <(cat '$work/text' '$work/one')"
  check "bzip2 -T4 gives the same bytes as -T1" bash -c "'$keldc' compress -q -c -F bzip2 -1 -T1 '$work/multi' > '$work/t1' && '$keldc' compress -q -c -F bzip2 -1 -T4 '$work/multi' > '$work/t4' && cmp '$work/t1' '$work/t4' && bzip2 -dc '$work/t4' | cmp - '$work/multi'"
  # Blocks of long repeats (the sort needs its large work area) between blocks of noise, in
  # runs of every length, so that workers switch areas mid-stream.
  python3 -c '
import random, sys
r = random.Random(7)
out = bytearray()
for kind in "RRRNRNNRRRRRNRRN":
    if kind == "R":
        chunk = bytes(r.getrandbits(8) for _ in range(5000))
        out += (chunk * 21)[:100000]
    else:
        out += bytes(r.getrandbits(8) for _ in range(100000))
sys.stdout.buffer.write(out)' >"$work/repeats"
  check "bzip2 -T4 of long repeats between noise gives the bytes of -T1" bash -c "'$keldc' compress -q -c -F bzip2 -1 -T1 '$work/repeats' > '$work/t1' && '$keldc' compress -q -c -F bzip2 -1 -T4 '$work/repeats' > '$work/t4' && cmp '$work/t1' '$work/t4' && bzip2 -dc '$work/t4' | cmp - '$work/repeats'"
  # Blocks that are one short string repeated (their rotations are not all distinct, so the
  # primary index depends on how the sort breaks ties) after blocks whose sort runs out of its
  # budget: every worker must pick the same method as one thread.
  python3 -c '
import random, sys
r = random.Random(11)
out = bytearray()
for kind in "RPRQNPRRQP":
    if kind == "R":
        chunk = bytes(r.getrandbits(8) for _ in range(5000))
        out += (chunk * 21)[:100000]
    elif kind == "P":
        out += (b"xyz" * 40000)[:100000]
    elif kind == "Q":
        out += (bytes(r.getrandbits(8) for _ in range(7)) * 20000)[:100000]
    else:
        out += bytes(r.getrandbits(8) for _ in range(100000))
sys.stdout.buffer.write(out)' >"$work/periodic"
  check "bzip2 -T4 of periodic blocks after budget-exhausting ones gives the bytes of -T1" bash -c "'$keldc' compress -q -c -F bzip2 -1 -T1 '$work/periodic' > '$work/t1' && '$keldc' compress -q -c -F bzip2 -1 -T4 '$work/periodic' > '$work/t4' && cmp '$work/t1' '$work/t4' && bzip2 -dc '$work/t4' | cmp - '$work/periodic'"
  # Runs of equal bytes of every length around the run-length stage's limits (4, 259), often
  # of the same byte twice in a row, so that blocks end at every point of a run: before it,
  # at its fourth byte, inside it, at its count. Then runs far longer than a block holds (the
  # reader cuts that block itself), and all of it through a pipe as well (short reads).
  python3 -c '
import random, sys
r = random.Random(5)
short = [1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 9]
long = [254, 255, 258, 259, 260, 263, 517, 518]
out = bytearray()
def runs(n):
    for _ in range(n):
        k = r.choice(long) if r.random() < 0.02 else r.choice(short)
        out.extend(bytes([r.choice(b"aab\0\377")]) * k)
runs(800000)
out += bytes(1500000)
runs(400000)
out += b"q" * 700000
runs(30000)
sys.stdout.buffer.write(out)' >"$work/runs"
  "$keldc" compress -q -c -F bzip2 -1 -T1 "$work/runs" >"$work/r1"
  for t in 2 5 16; do
    check "bzip2 -T$t of runs at every block end gives the bytes of -T1" bash -c "'$keldc' compress -q -c -F bzip2 -1 -T$t '$work/runs' | cmp - '$work/r1'"
  done
  # Large blocks and more workers than blocks: the idle workers code the last blocks' symbols
  # in pieces (on repeats, the pieces start after long runs of one value).
  for f in multi repeats periodic runs "${inputs[@]: -1}"; do
    check "bzip2 -9 -T8 of $f gives the bytes of -T1" bash -c "'$keldc' compress -q -c -F bzip2 -9 -T1 '$work/$f' > '$work/t1' && '$keldc' compress -q -c -F bzip2 -9 -T8 '$work/$f' | cmp - '$work/t1'"
  done
  check "bzip2 -T3 from a pipe gives the bytes of -T1" bash -c "cat '$work/runs' | '$keldc' compress -q -c -F bzip2 -1 -T3 | cmp - '$work/r1'"
  check "bzip2 -1 of runs: bzip2 -d and lbzip2 -d read it" bash -c "bzip2 -dc '$work/r1' | cmp - '$work/runs' && { ! command -v lbzip2 >/dev/null || lbzip2 -dc '$work/r1' | cmp - '$work/runs'; }"
  "$keldc" compress -q -k -F bzip2 "$work/text" -o "$work/c.bz2" && corrupt "$work/c.bz2" bz2
  # Decompression on several threads: blocks are found by their magic at any bit offset.
  bzip2 -1 -c "$work/multi" >"$work/p1.bz2"
  bzip2 -9 -c "$work/multi" >"$work/p9.bz2"
  : | bzip2 -c >"$work/p0.bz2"
  { bzip2 -9 -c "$work/text"; cat "$work/p0.bz2" "$work/p1.bz2"; bzip2 -c "$work/one"; } >"$work/pc.bz2"
  cat "$work/text" "$work/multi" "$work/one" >"$work/pc"
  python3 "$(dirname "$0")/bz2_magic_in_data.py" "$work/pm.bz2" "$work/pm"
  : >"$work/p0"
  cp "$work/multi" "$work/p1"; cp "$work/multi" "$work/p9"
  # Over 4 MB of coded blocks: blocks and magics straddle the reader's 1 MiB input chunks.
  head -c 4000000 /dev/urandom >"$work/pr" && bzip2 -1 -c "$work/pr" >"$work/pr.bz2"
  parallel=(p1 p9 p0 pc pm pr)
  if command -v pbzip2 >/dev/null; then
    pbzip2 -1 -p4 -c "$work/multi" >"$work/pp.bz2" && cp "$work/multi" "$work/pp" && parallel+=(pp)
  fi
  check "bz2 with block magics and a stream header inside coded data is valid for bzip2" bash -c "bzip2 -dc '$work/pm.bz2' | cmp - '$work/pm'"
  for f in "${parallel[@]}"; do
    for t in 2 4; do
      check "bzip2 -d -T$t $f" bash -c "'$keldc' decompress -q -c -T$t '$work/$f.bz2' | cmp - '$work/$f'"
    done
  done
  size=$(stat -c %s "$work/p1.bz2")
  for cut in p1:10 p1:$((size / 3)) p1:$((size - 1)) pr:2500000; do
    head -c "${cut#*:}" "$work/${cut%:*}.bz2" >"$work/bad.bz2"
    rm -f "$work/bad"
    check "bzip2 -d -T4 of ${cut%:*} truncated at ${cut#*:} fails" bash -c "! '$keldc' decompress -q -T4 '$work/bad.bz2' 2>/dev/null && [ ! -e '$work/bad' ]"
  done
  # Bit flips all over a multi-block file: -T4 fails exactly when -T1 does, with its message.
  for pos in 3 4 9 $((size / 5)) $((size / 2)) $((size * 4 / 5)) $((size - 11)) $((size - 7)) $((size - 2)); do
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[int(sys.argv[2])] ^= 0x10; open(sys.argv[3], "wb").write(d)' "$work/p1.bz2" "$pos" "$work/bad.bz2"
    rm -f "$work/bad"
    check "bzip2 -d -T4 with a bit flipped at $pos fails like -T1" bash -c "
      '$keldc' decompress -q -c -T1 '$work/bad.bz2' >/dev/null 2>'$work/e1'; r1=\$?
      '$keldc' decompress -q -k -T4 '$work/bad.bz2' 2>'$work/e4'; r4=\$?
      sed -i 's/^keldc: [^:]*: //' '$work/e1' '$work/e4'
      [ \$r1 -ne 0 ] && [ \$r4 -eq \$r1 ] && cmp '$work/e1' '$work/e4' && [ ! -e '$work/bad' ]"
  done
  check "bzip2 -d -T4 refuses trailing garbage" bash -c "cat '$work/p1.bz2' '$work/one' >'$work/bad.bz2' && ! '$keldc' decompress -q -c -T4 '$work/bad.bz2' >/dev/null 2>&1"
fi
if has lz4; then
  roundtrip_theirs lz4 lz4 lz4 -dc
  for l in 1 9 12; do roundtrip_ours "lz4 -$l" lz4; done
  roundtrip_ours "lz4 -BD --content-size" lz4
  roundtrip_ours "lz4 -BX --no-frame-crc" lz4
  roundtrip_ours "lz4 -l" lz4
  check "lz4 block checksums ours -> theirs" bash -c "'$keldc' compress -q -k -F lz4 --block-checksum '$work/text' -o '$work/bc.lz4' && lz4 -dc '$work/bc.lz4' | cmp - '$work/text'"
  check "lz4 -T4 gives the same bytes as -T1" bash -c "'$keldc' compress -q -c -F lz4 -T1 '$work/multi' > '$work/t1' && '$keldc' compress -q -c -F lz4 -T4 '$work/multi' > '$work/t4' && cmp '$work/t1' '$work/t4'"
  check "lz4 -d -T4 of lz4's independent blocks" bash -c "lz4 -q -B4 -BI -c '$work/multi' > '$work/bi.lz4' && '$keldc' decompress -q -c -T4 '$work/bi.lz4' | cmp - '$work/multi'"
  "$keldc" compress -q -k -F lz4 "$work/text" -o "$work/c.lz4" && corrupt "$work/c.lz4" lz4
fi
if has lzo; then
  roundtrip_theirs lzo lzo lzop -dc
  for l in 1 3 7 9; do roundtrip_ours "lzop -$l" lzo; done
  roundtrip_ours "lzop --crc32" lzo
  check "lzo -T4 gives the same bytes as -T1" bash -c "'$keldc' compress -q -c -F lzo -T1 '$work/multi' > '$work/t1' && '$keldc' compress -q -c -F lzo -T4 '$work/multi' > '$work/t4' && cmp '$work/t1' '$work/t4'"
  "$keldc" compress -q -k -F lzo "$work/text" -o "$work/c.lzo" && corrupt "$work/c.lzo" lzo
fi

# Conventions: refuse to overwrite, keep or remove the input, exit codes.
cp "$work/text" "$work/conv"
fmt=$(echo "$formats" | head -1)
if [ -n "$fmt" ]; then
  check "compress removes the input, decompress restores it" bash -c "'$keldc' compress -q -F $fmt '$work/conv' && [ ! -e '$work/conv' ] && '$keldc' decompress -q '$work/conv'.* && cmp '$work/conv' '$work/text'"
  check "refuses to overwrite" bash -c "'$keldc' compress -q -k -F $fmt '$work/conv' && ! '$keldc' compress -q -k -F $fmt '$work/conv' 2>/dev/null"
  check "missing file exits 1" bash -c "'$keldc' compress -q '$work/nope' 2>/dev/null; [ \$? -eq 1 ]"
fi
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
