#!/usr/bin/env bash
# Command lines that must never lose or damage the user's data: outputs that are the input
# (directly, through a hard link or a symbolic link), special files as inputs and outputs, output
# names that are symbolic links, unknown format names, absurd thread counts, metadata of the
# outputs, and numbers that do not parse. Each group prints FAIL lines for what went wrong.
# Usage: safety.sh KELDC
set -uo pipefail
keldc=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
pass=0
ok() { pass=$((pass + 1)); }
bad() { echo "FAIL: $*"; fail=$((fail + 1)); }
expect() { # description, then a shell condition
  local what=$1; shift
  if eval "$@"; then ok; else bad "$what"; fi
}
text() { for i in $(seq 1 2000); do echo "line $i of a file that must survive $((i % 13))"; done; }
fresh() { rm -rf "$work/t" && mkdir "$work/t" && cd "$work/t" || exit 1; }
run() { "$keldc" "$@" >out.log 2>err.log; echo $? >rc; }
rc() { cat rc; }

# 1. An input hard-linked to its output name.
fresh; text >h.txt; cp h.txt ref; ln h.txt h.txt.gz
run --force h.txt
expect "hard link to the output name: the run fails" '[ "$(rc)" -ne 0 ]'
expect "hard link to the output name: input kept intact" 'cmp -s h.txt ref'
expect "hard link to the output name: the link is untouched" 'cmp -s h.txt.gz ref && [ "$(stat -c %i h.txt)" = "$(stat -c %i h.txt.gz)" ]'
run h.txt
expect "hard-linked input without --force: warning, exit 2" '[ "$(rc)" -eq 2 ] && cmp -s h.txt ref'

# 2. The output is the input: by name, through a symbolic link, through another hard link, and
# standard output appended to the input.
fresh; text >q.txt; cp q.txt ref; ln -s q.txt sym; ln q.txt hard
for out in q.txt ./q.txt sym hard; do
  run --force -o "$out" q.txt
  expect "-o $out (the input): the run fails" '[ "$(rc)" -eq 1 ]'
  expect "-o $out (the input): input intact" 'cmp -s q.txt ref'
done
expect "-o through a symbolic link: the link stays" '[ -L sym ]'
timeout 20 "$keldc" -c --force q.txt >>q.txt 2>err.log; r=$?
expect "-c appended to the input: refused" '[ "$r" -eq 1 ] && cmp -s q.txt ref'
run --force -o sym2 q.txt
expect "-o a new name still works" '[ "$(rc)" -eq 0 ] && gzip -dc sym2 | cmp -s - ref'

# 3. Decompressing onto the compressed input.
fresh; text | gzip >s.gz; cp s.gz ref.gz
run -d --force -o s.gz s.gz
expect "-d -o s.gz s.gz: the run fails" '[ "$(rc)" -eq 1 ]'
expect "-d -o s.gz s.gz: the compressed file is intact" 'cmp -s s.gz ref.gz'
ln -s s.gz link.gz
run -d --force -o link.gz s.gz
expect "-d -o through a link to the input: fails, input intact" '[ "$(rc)" -eq 1 ] && cmp -s s.gz ref.gz'

# 4. Special files as inputs are skipped in place (never removed, never waited on), and read
# with -c; special files as outputs are never replaced.
fresh; text >x
mkfifo fifo
timeout 10 "$keldc" fifo 2>err.log; r=$?
expect "FIFO in place: skipped with a warning, without blocking" '[ "$r" -eq 2 ] && [ -p fifo ] && [ ! -e fifo.gz ]'
timeout 10 "$keldc" --force -d fifo.gz 2>/dev/null; : # no such file: must not hang either
( sleep 0.2; cat x >fifo ) &
timeout 10 "$keldc" -c fifo >fifo.out.gz 2>err.log; r=$?
wait
expect "FIFO with -c: read like any input" '[ "$r" -eq 0 ] && gzip -dc fifo.out.gz | cmp -s - x'
if mknod null c 1 3 2>/dev/null; then
  for opts in "" "--force" "-k" "-d --force"; do
    timeout 10 "$keldc" $opts null 2>err.log; r=$?
    expect "device node in place ($opts): skipped with a warning, node kept" '[ "$r" -eq 2 ] && [ -c null ] && [ ! -e null.gz ]'
  done
  gzip -c x >x.gz
  run -d --force -o null x.gz
  expect "device node as the output name: not replaced" '[ "$(rc)" -eq 1 ] && [ -c null ]'
  "$keldc" -c null </dev/null | gzip -dc | cmp -s - /dev/null
  expect "device node with -c: read" '[ "${PIPESTATUS[0]}" -eq 0 ]'
else
  echo "mknod not permitted: device-node cases skipped"
fi
run -c </dev/null
expect "standard input from /dev/null still works" '[ "$(rc)" -eq 0 ] && gzip -dc out.log | cmp -s - /dev/null'

# 5. Format names: -F/--format/--format=, aliases; unknown names touch nothing; -f is force.
fresh; text >f.txt; cp f.txt ref; echo old >f.txt.gz
for opts in "-F bogus" "--format bogus" "--format=bogus" "-Fbogus" "-F" "--format"; do
  run $opts -k f.txt
  expect "$opts: a usage error naming the problem" '[ "$(rc)" -eq 1 ] && [ "$(wc -l <err.log)" -eq 1 ] && grep -q -- "--help" err.log'
  expect "$opts: nothing touched" '[ "$(cat f.txt.gz)" = old ] && cmp -s f.txt ref && [ "$(ls | sort | tr "\n" " ")" = "err.log f.txt f.txt.gz out.log rc ref " ]'
done
for row in "-F bz2:bz2:bzip2" "--format=gz:gz:gzip" "--format bzip2:bz2:bzip2" "-Fgzip:gz:gzip" "-F lz4:lz4:lz4" "--format=lzop:lzo:lzop"; do
  IFS=: read -r opts ext tool <<<"$row"
  rm -f "f.txt.$ext"
  [ "$ext" = gz ] && rm -f f.txt.gz
  run $opts -k f.txt
  expect "$opts writes f.txt.$ext" '[ "$(rc)" -eq 0 ] && $tool -dc "f.txt.$ext" | cmp -s - ref'
done
echo old >f.txt.gz
run -k f.txt
expect "existing output without -f: an error, kept" '[ "$(rc)" -eq 1 ] && [ "$(cat f.txt.gz)" = old ]'
run -k -f f.txt
expect "-f is force" '[ "$(rc)" -eq 0 ] && gzip -dc f.txt.gz | cmp -s - ref'

# 7. An output name that is a symbolic link: the link is replaced, its target untouched.
fresh; text >a.txt; cp a.txt ref; echo precious >target; ln -s target a.txt.gz
run --force -k a.txt
expect "symbolic link as the output: replaced by the file" '[ "$(rc)" -eq 0 ] && [ ! -L a.txt.gz ] && gzip -dc a.txt.gz | cmp -s - ref'
expect "symbolic link as the output: its target untouched" '[ "$(cat target)" = precious ]'
gzip -c ref >b.gz; ln -s target b
run -d --force b.gz
expect "decompressing onto a symbolic link: the link replaced, target untouched" '[ "$(rc)" -eq 0 ] && [ ! -L b ] && cmp -s b ref && [ "$(cat target)" = precious ]'
ln -s target c.txt
run c.txt
expect "symbolic link as the input in place: refused without --force" '[ "$(rc)" -eq 2 ] && [ -L c.txt ] && [ ! -e c.txt.gz ] && [ "$(cat target)" = precious ]'

# 8. Huge thread counts: capped, memory bounded, same bytes as one thread.
fresh; { text; head -c 3000000 /dev/urandom; text; } >big
# A 3 GB address-space limit, where the tool runs under one (sanitizer builds reserve more).
limit="ulimit -v 3000000"
(eval "$limit"; "$keldc" --version) >/dev/null 2>&1 || limit=:
for fmt in gzip bzip2 lz4 lzo; do
  (eval "$limit"; "$keldc" -q -c -F $fmt -T 100000 big >big.t) 2>err.log; r=$?
  "$keldc" -q -c -F $fmt -T 1 big >big.1 2>/dev/null
  expect "-T 100000 -F $fmt: works in bounded memory, same bytes as -T 1" '[ "$r" -eq 0 ] && [ -s big.t ] && cmp -s big.t big.1'
done
(eval "$limit"; "$keldc" -q -d -c -T 100000 big.t >big.back) 2>/dev/null
expect "-d -T 100000: works" 'cmp -s big.back big'

# 9. Metadata: mode (private from the start), owner, group and times of the input, both ways.
fresh; text >p.txt; cp p.txt ref; chmod 600 p.txt; touch -d "2001-02-03 04:05:06" p.txt
umask 022
run p.txt
expect "compressed file takes the input's mode" '[ "$(stat -c %a p.txt.gz)" = 600 ]'
expect "compressed file takes the input's mtime" '[ "$(stat -c %Y p.txt.gz)" = "$(date -d "2001-02-03 04:05:06" +%s)" ]'
chmod 640 p.txt.gz; touch -d "2002-03-04 05:06:07" p.txt.gz
run -d p.txt.gz
expect "decompressed file takes the compressed file's mode and mtime" '[ "$(stat -c %a p.txt)" = 640 ] && [ "$(stat -c %Y p.txt)" = "$(date -d "2002-03-04 05:06:07" +%s)" ] && cmp -s p.txt ref'
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 p.txt
  run p.txt
  expect "as root: owner and group copied" '[ "$(stat -c %u:%g p.txt.gz)" = 65534:65534 ]'
fi
run -c <ref >/dev/null
text >s.txt && "$keldc" -q -c s.txt >/dev/null
expect "no temporary files left behind" '[ -z "$(ls -A | grep keldc-)" ]'

# 11. Numbers are parsed strictly and range-checked; the message names the option.
fresh; text >n.txt; cp n.txt ref
python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<64f", *[i * 0.5 for i in range(64)]))' >v.f32
while IFS='|' read -r opts name file; do
  [ -n "$opts" ] || continue
  rm -f n.txt.* v.f32.*
  run $opts "$file"
  expect "$opts: refused" '[ "$(rc)" -eq 1 ]'
  expect "$opts: the message names $name" 'grep -q -- "$name" err.log'
  expect "$opts: no output, input kept" '[ -z "$(ls n.txt.* v.f32.* 2>/dev/null)" ] && cmp -s n.txt ref && [ -e v.f32 ]'
done <<'EOF'
--level abc|--level|n.txt
--level 99|--level|n.txt
--level=|--level|n.txt
-T abc|-T|n.txt
-T 2x|-T|n.txt
-T 1.5|-T|n.txt
-T -3|-T|n.txt
--threads=|--threads|n.txt
-F lz4 -13|-13|n.txt
-F zfp --dims 4x4x4 --rate abc|--rate|v.f32
-F zfp --dims 4x4x4 --rate 0|--rate|v.f32
-F zfp --dims 4x4x4 --accuracy -1|--accuracy|v.f32
-F zfp --dims 4x4x4 --precision 1e3|--precision|v.f32
-F zfp --dims 4x4x4x|--dims|v.f32
-F zfp --dims 4x0x4 --rate 8|--dims|v.f32
EOF
for opts in "-F lz4 -12" "-F lz4 --level=10" "-9" "--best" "--fast" "-T 0" "-T3" "--threads=2"; do
  rm -f n.txt.*
  run $opts -k n.txt
  expect "$opts: accepted" '[ "$(rc)" -eq 0 ]'
done
run -F zfp --dims 4x4x4 --rate 8 -k v.f32
expect "zfp with good numbers: accepted" '[ "$(rc)" -eq 0 ] && [ -s v.f32.zfp ]'

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
