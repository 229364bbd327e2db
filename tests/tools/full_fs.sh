#!/usr/bin/env bash
# keldc on a full file system (a 64 KiB tmpfs): every write error names the output and the
# system's reason, exits 1, leaves no temporary file, keeps the input and keeps an existing output
# it was to replace. Needs root to mount the tmpfs (in a private mount namespace where unshare
# works); skips (status 77) elsewhere.
# Usage: full_fs.sh KELDC
set -uo pipefail
keldc=$(realpath "$1")
if [ -z "${KELDC_FULL_FS_NS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
  unshare -m true 2>/dev/null; then
  KELDC_FULL_FS_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
work=$(mktemp -d)
chmod 755 "$work"
mnt=$work/mnt
mkdir "$mnt"
if ! mount -t tmpfs -o size=64k,mode=755 tmpfs "$mnt" 2>/dev/null; then
  rm -rf "$work"
  echo "cannot mount a tmpfs (not root?): skipped"
  exit 77
fi
trap 'umount "$mnt"; rm -rf "$work"' EXIT
fail=0
pass=0
expect() { local what=$1; shift; if eval "$@"; then pass=$((pass + 1)); else echo "FAIL: $what"; fail=$((fail + 1)); fi; }
nospace() { grep -q "$1" "$work/err" && grep -q "No space left on device" "$work/err"; }

# In place: the compressed copy does not fit next to the input.
head -c 40000 /dev/urandom >"$mnt/r.bin"
cp "$mnt/r.bin" "$work/r.ref"
"$keldc" -q "$mnt/r.bin" 2>"$work/err"; r=$?
expect "in place: error status 1" '[ "$r" -eq 1 ]'
expect "in place: the message names the output and the reason" 'nospace "r.bin.gz"'
expect "in place: input intact, nothing else left" 'cmp -s "$mnt/r.bin" "$work/r.ref" && [ "$(ls -A "$mnt")" = r.bin ]'
rm -f "$mnt/r.bin"

# Replacing an existing output with -o --force: the old output survives a failed write.
echo "the old output" >"$mnt/out.gz"
head -c 200000 /dev/urandom >"$work/in"
"$keldc" -q --force -o "$mnt/out.gz" "$work/in" 2>"$work/err"; r=$?
expect "-o --force: error status 1, named" '[ "$r" -eq 1 ] && nospace "out.gz"'
expect "-o --force: the old output is unchanged" '[ "$(cat "$mnt/out.gz")" = "the old output" ] && [ "$(ls -A "$mnt")" = out.gz ]'
rm -f "$mnt/out.gz"

# Decompression that does not fit.
head -c 300000 /dev/zero | gzip -c >"$mnt/z.gz"
cp "$mnt/z.gz" "$work/z.ref"
"$keldc" -q -d "$mnt/z.gz" 2>"$work/err"; r=$?
expect "decompression: error status 1, named" '[ "$r" -eq 1 ] && nospace "$mnt/z"'
expect "decompression: input intact, nothing else left" 'cmp -s "$mnt/z.gz" "$work/z.ref" && [ "$(ls -A "$mnt")" = z.gz ]'

# The same as an unprivileged user, where one can be switched to.
rm -f "$mnt/z.gz"
if command -v setpriv >/dev/null && getent passwd nobody >/dev/null &&
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$keldc" --version >/dev/null 2>&1; then
  mkdir "$mnt/u" && chown nobody "$mnt/u"
  head -c 40000 /dev/urandom >"$mnt/u/r.bin" && chown nobody "$mnt/u/r.bin" && chmod 600 "$mnt/u/r.bin"
  cp "$mnt/u/r.bin" "$work/u.ref"
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$keldc" -q "$mnt/u/r.bin" 2>"$work/err"; r=$?
  expect "unprivileged, in place: error status 1, named" '[ "$r" -eq 1 ] && nospace "r.bin.gz"'
  expect "unprivileged, in place: input intact, nothing else left" 'cmp -s "$mnt/u/r.bin" "$work/u.ref" && [ "$(ls -A "$mnt/u")" = r.bin ]'
else
  echo "no unprivileged user to switch to: that part skipped"
fi

# Standard output on a full device.
if [ -w /dev/full ]; then
  "$keldc" -q -c "$work/in" >/dev/full 2>"$work/err"; r=$?
  expect "-c to /dev/full: error status 1, named" '[ "$r" -eq 1 ] && nospace "stdout"'
  "$keldc" -q -d -c "$work/z.ref" >/dev/full 2>"$work/err"; r=$?
  expect "-d -c to /dev/full: error status 1, named" '[ "$r" -eq 1 ] && nospace "stdout"'
fi

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
