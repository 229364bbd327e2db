#!/usr/bin/env bash
# keldc as an ordinary user where the system says no: in a sticky folder (like /tmp) the input of
# another user cannot be removed after compressing it, and in a read-only folder no output can be
# created. Both are reported, with the warning or error status, and nothing is lost. Needs root to
# switch to the user nobody (setpriv or runuser); skips (status 77) elsewhere.
# Usage: unprivileged.sh KELDC
set -uo pipefail
keldc=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "not root: cannot switch to an unprivileged user; skipped"; exit 77; }
user=nobody
getent passwd "$user" >/dev/null || { echo "no user $user; skipped"; exit 77; }
if command -v setpriv >/dev/null; then
  as_user() { setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- "$@"; }
elif command -v runuser >/dev/null; then
  as_user() { runuser -u "$user" -- "$@"; }
else
  echo "neither setpriv nor runuser: skipped"; exit 77
fi
as_user "$keldc" --version >/dev/null 2>&1 || { echo "$user cannot run $keldc (folder permissions); skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail=0
pass=0
expect() { local what=$1; shift; if eval "$@"; then pass=$((pass + 1)); else echo "FAIL: $what"; fail=$((fail + 1)); fi; }
for i in $(seq 1 500); do echo "a line the other user owns $i"; done >"$work/ref"

# Sticky folder: the output is written, the input (root's) cannot be removed.
mkdir "$work/sticky" && chmod 1777 "$work/sticky"
cp "$work/ref" "$work/sticky/theirs.txt" && chmod 644 "$work/sticky/theirs.txt"
as_user "$keldc" "$work/sticky/theirs.txt" 2>"$work/err"; r=$?
expect "sticky folder: warning status 2" '[ "$r" -eq 2 ]'
expect "sticky folder: the failure is reported with its reason" 'grep -q "theirs.txt" "$work/err" && grep -qi "not permitted" "$work/err"'
expect "sticky folder: the input is kept" 'cmp -s "$work/sticky/theirs.txt" "$work/ref"'
expect "sticky folder: the output is complete and the user's" 'gzip -dc "$work/sticky/theirs.txt.gz" | cmp -s - "$work/ref" && [ "$(stat -c %U "$work/sticky/theirs.txt.gz")" = "$user" ]'
expect "sticky folder: no temporary left" '[ -z "$(ls -A "$work/sticky" | grep keldc-)" ]'
# Its own file in the same folder is replaced as usual.
as_user sh -c "cat '$work/ref' > '$work/sticky/mine.txt'"
as_user "$keldc" -q "$work/sticky/mine.txt"; r=$?
expect "sticky folder, own file: compressed and removed" '[ "$r" -eq 0 ] && [ ! -e "$work/sticky/mine.txt" ] && gzip -dc "$work/sticky/mine.txt.gz" | cmp -s - "$work/ref"'

# Read-only folder: nothing can be created; an error that names the folder, input intact.
mkdir "$work/ro" && cp "$work/ref" "$work/ro/f.txt" && chown -R "$user" "$work/ro" && chmod 555 "$work/ro"
as_user "$keldc" "$work/ro/f.txt" 2>"$work/err"; r=$?
expect "read-only folder: error status 1" '[ "$r" -eq 1 ]'
expect "read-only folder: the message names the folder and the reason" 'grep -q "$work/ro" "$work/err" && grep -qi "permission denied" "$work/err"'
expect "read-only folder: input intact, nothing created" 'cmp -s "$work/ro/f.txt" "$work/ref" && [ "$(ls -A "$work/ro")" = f.txt ]'
# Decompression in a folder where the input can be read but not removed.
chmod 755 "$work/ro"; as_user "$keldc" -q -k "$work/ro/f.txt"; chmod 555 "$work/ro"
mkdir "$work/out" && chmod 777 "$work/out"
as_user "$keldc" -q -d -o "$work/out/f.txt" "$work/ro/f.txt.gz"; r=$?
expect "read-only folder: -d -o elsewhere works and keeps the input" '[ "$r" -eq 0 ] && cmp -s "$work/out/f.txt" "$work/ref" && [ -e "$work/ro/f.txt.gz" ]'
chmod 755 "$work/ro"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
