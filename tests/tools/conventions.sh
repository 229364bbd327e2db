#!/usr/bin/env bash
# The command line as users of gzip and zstd expect it: exit codes, trailing data after .gz,
# -l, -r, -n/-N, -S, --best/--fast, = forms, -q, suffixes, per-format default levels, the same
# bytes for every thread count, usage errors, and refusing a terminal.
# Usage: conventions.sh KELDC
set -uo pipefail
keldc=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
pass=0
expect() { local what=$1; shift; if eval "$@"; then pass=$((pass + 1)); else echo "FAIL: $what"; fail=$((fail + 1)); fi; }
for i in $(seq 1 3000); do echo "conventions line $i $((i % 7))"; done >ref
has() { "$keldc" --list-formats | grep -qx "$1"; }

# Exit codes and trailing data after a .gz.
gzip -c ref >a.gz
cat a.gz a.gz >two.gz
{ cat a.gz; head -c 4096 /dev/zero; } >zeros.gz
{ cat a.gz; echo garbage; } >garbage.gz
"$keldc" -q -d -c two.gz | cmp -s - <(cat ref ref)
expect "two members: both decoded" '[ "${PIPESTATUS[0]}" -eq 0 ]'
"$keldc" -d -c zeros.gz 2>err >out; r=$?
expect "trailing zeros ignored silently, as gzip" '[ "$r" -eq 0 ] && cmp -s out ref && [ ! -s err ]'
"$keldc" -d -c garbage.gz 2>err >out; r=$?
expect "trailing garbage: a warning, status 2, data written" '[ "$r" -eq 2 ] && cmp -s out ref && grep -q garbage err'
"$keldc" -q -d -c garbage.gz 2>err >/dev/null; r=$?
expect "-q silences the warning, keeps the status" '[ "$r" -eq 2 ] && [ ! -s err ]'
"$keldc" --no-such-option ref 2>err; r=$?
expect "usage error: status 1, one line pointing to --help" '[ "$r" -eq 1 ] && [ "$(wc -l <err)" -eq 1 ] && grep -q -- --help err'

# -n/-N: the name and time in the gzip header.
cp ref named.txt && touch -d "2005-06-07 08:09:10" named.txt
"$keldc" -q -k named.txt
hdr() { python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); print(d[3], int.from_bytes(d[4:8],"little"), d[10:d.index(0,10)].decode() if d[3]&8 else "")' "$1"; }
expect "default: name and mtime stored ($(hdr named.txt.gz))" '[ "$(hdr named.txt.gz)" = "8 $(date -d "2005-06-07 08:09:10" +%s) named.txt" ]'
"$keldc" -q -k -f -n named.txt
expect "-n: neither stored ($(hdr named.txt.gz))" '[ "$(hdr named.txt.gz)" = "0 0 " ]'
"$keldc" -q -k -f --fastest named.txt
expect "--fastest: name and mtime stored too" '[ "$(hdr named.txt.gz)" = "8 $(date -d "2005-06-07 08:09:10" +%s) named.txt" ] && gzip -dc named.txt.gz | cmp -s - ref'
"$keldc" -q -f named.txt && mv named.txt.gz other.gz
"$keldc" -q -d -N other.gz
expect "-N: the stored name and time are restored" '[ -e named.txt ] && [ ! -e other ] && cmp -s named.txt ref && [ "$(stat -c %Y named.txt)" = "$(date -d "2005-06-07 08:09:10" +%s)" ]'

# -l, -S, suffixes.
"$keldc" -q -k -S .kz ref
expect "-S: own suffix" '[ -e ref.kz ] && gzip -dc <ref.kz | cmp -s - ref'
cp ref.kz back.kz && "$keldc" -q -d -S .kz back.kz
expect "-S: stripped on decompression" 'cmp -s back ref && [ ! -e back.kz ]'
"$keldc" -l a.gz >out; r=$?
expect "-l: sizes, ratio, format, name" '[ "$r" -eq 0 ] && grep -Eq "^ *$(stat -c %s a.gz) +$(stat -c %s ref) +[0-9.]+% +gzip +a$" out'
for pair in "x.tgz:x.tar" "x.tbz2:x.tar" "x.tbz:x.tar" "x.tlz4:x.tar" "x.GZ:x" "x.z:x"; do
  in=${pair%%:*}; out=${pair#*:}
  case $in in *bz*) c="bzip2 -c";; *lz4) c="lz4 -q -c";; *) c="gzip -c";; esac
  rm -f "$out"; $c <ref >"$in"
  "$keldc" -q -d "$in"; r=$?
  expect "$in decompresses to $out" '[ "$r" -eq 0 ] && cmp -s "$out" ref && [ ! -e "$in" ]'
done
cp ref s.gz
"$keldc" s.gz 2>err; r=$?
expect "compressing a file with the suffix: refused (warning)" '[ "$r" -eq 2 ] && [ ! -e s.gz.gz ] && [ -e s.gz ]'
"$keldc" -q -f -k s.gz
expect "... and done with --force" '[ -e s.gz.gz ]'
cp ref unknown.txt
"$keldc" -d unknown.txt 2>err; r=$?
expect "decompressing an unknown suffix: warning, untouched" '[ "$r" -eq 2 ] && cmp -s unknown.txt ref'

# -r and the file name on several files.
mkdir -p tree/sub && cp ref tree/one && cp ref tree/sub/two && gzip -c ref >tree/sub/done.gz
"$keldc" -q -r tree; r=$?
expect "-r: every file compressed, .gz files left alone" '[ "$r" -eq 0 ] && [ -e tree/one.gz ] && [ -e tree/sub/two.gz ] && [ -e tree/sub/done.gz ] && [ ! -e tree/sub/done.gz.gz ] && [ ! -e tree/one ]'
"$keldc" -q -d -r tree; r=$?
expect "-d -r: every file back" '[ "$r" -eq 0 ] && cmp -s tree/one ref && cmp -s tree/sub/two ref && cmp -s tree/sub/done ref'
"$keldc" tree 2>err; r=$?
expect "a folder without -r: warning" '[ "$r" -eq 2 ]'

# Levels: = forms, --best/--fast, per-format defaults and ranges.
"$keldc" -q -c --level=9 ref >l9 && "$keldc" -q -c -9 ref >m9 && "$keldc" -q -c --best ref >b9
expect "--level=9, -9 and --best agree" 'cmp -s l9 m9 && cmp -s l9 b9'
"$keldc" -q -c --fast ref >f1 && "$keldc" -q -c -1 ref >m1
expect "--fast is -1" 'cmp -s f1 m1'
if has bzip2; then
  "$keldc" -q -c -F bz2 ref | head -c 4 >bzh
  expect "bzip2 default level 9, as bzip2" '[ "$(cat bzh)" = BZh9 ]'
fi
if has lz4; then
  for l in 9 10 11 12; do "$keldc" -q -c -F lz4 -$l ref >lz$l || echo "lz4 -$l failed"; done
  expect "lz4 -10..-12 reachable and readable" 'for l in 10 11 12; do lz4 -dc lz$l | cmp -s - ref || exit 1; done'
  "$keldc" -q -c -F lz4 ref >lzd && "$keldc" -q -c -F lz4 -1 ref >lz1
  expect "lz4 default level is 1" 'cmp -s lzd lz1'
fi
"$keldc" --help >help
expect "--help lists each format's levels" 'grep -q "bzip2 (bz2)  1-9" help && grep -q "lz4 .*2-12" help && grep -q -- "-F, --format" help'

# Threads: the default (one per processor) gives the bytes of -T 1.
{ cat ref ref ref; head -c 2000000 /dev/urandom; cat ref; } >big
for f in gzip bzip2 lz4 lzo; do
  has $f || continue
  "$keldc" -q -c -F $f big >d.out && "$keldc" -q -c -F $f -T1 big >t1.out
  expect "$f: default threads give the bytes of -T 1" 'cmp -s d.out t1.out'
done

# A terminal: no compressed data written to one, none read from one.
if python3 -c 'import pty' 2>/dev/null; then
  python3 - "$keldc" <<'PY' >tty.out 2>&1
import os, pty, subprocess, sys
for args, what in (([sys.argv[1], "-d"], "reads"), ([sys.argv[1], "-c", "/etc/hostname"], "writes")):
    m, s = pty.openpty()
    kw = {"stdin": s} if what == "reads" else {"stdout": s}
    r = subprocess.run(args, stderr=subprocess.PIPE, timeout=10, **kw)
    os.close(m); os.close(s)
    print(what, r.returncode, b"terminal" in r.stderr)
PY
  expect "a terminal: -d refuses to read, compression refuses to write ($(tr '\n' ' ' <tty.out))" '[ "$(cat tty.out)" = "$(printf "reads 1 True\nwrites 1 True")" ]'
fi

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
