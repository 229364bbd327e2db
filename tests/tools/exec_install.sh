#!/usr/bin/env bash
# `keldc exec` puts the compatibility libraries first on LD_LIBRARY_PATH (from KELDC_COMPAT_DIR,
# the build tree, or an install) and keeps what was there; the build tree's keldc has a RUNPATH
# without empty entries (an empty one means the current folder), and the installed keldc runs
# from its prefix with no LD_LIBRARY_PATH.
# Usage: exec_install.sh KELDC BUILD_DIR
set -uo pipefail
keldc=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
pass=0
expect() { local what=$1; shift; if eval "$@"; then pass=$((pass + 1)); else echo "FAIL: $what"; fail=$((fail + 1)); fi; }
show='echo "$LD_LIBRARY_PATH"'

mkdir "$work/compat"
out=$(KELDC_COMPAT_DIR=$work/compat LD_LIBRARY_PATH=/a:/b "$keldc" exec -- sh -c "$show")
expect "exec: KELDC_COMPAT_DIR first, the old value kept after it ($out)" '[ "$out" = "$work/compat:/a:/b" ]'
out=$(KELDC_COMPAT_DIR=$work/compat env -u LD_LIBRARY_PATH "$keldc" exec sh -c "$show")
expect "exec: without an old value, just the folder ($out)" '[ "$out" = "$work/compat" ]'
if [ -d "$(dirname "$keldc")/compat/lib" ]; then
  out=$(env -u KELDC_COMPAT_DIR "$keldc" exec -- sh -c "$show")
  expect "exec: the build tree's compat/lib first ($out)" '[ "${out%%:*}" = "$(dirname "$keldc")/compat/lib" ]'
fi
KELDC_COMPAT_DIR=$work/none "$keldc" exec -- true 2>"$work/err"; r=$?
expect "exec: a missing folder is an error that says where it looked" '[ "$r" -eq 1 ] && grep -q "$work/none" "$work/err"'
"$keldc" exec 2>"$work/err"; r=$?
expect "exec: no command is a usage error" '[ "$r" -eq 1 ]'
KELDC_COMPAT_DIR=$work/compat "$keldc" exec -- "$work/no-such-program" 2>/dev/null; r=$?
expect "exec: a missing program exits 127" '[ "$r" -eq 127 ]'
"$keldc" --help | grep -q "exec -- COMMAND"
expect "exec is in --help" '[ $? -eq 0 ]'

# RUNPATH of the build tree's binary: no empty entry.
if command -v readelf >/dev/null; then
  rp=$(readelf -d "$keldc" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  expect "build tree RUNPATH has no empty entry ($rp)" '[ -n "$rp" ] && ! echo ":$rp:" | grep -q "::"'
fi
# The installed tool runs from its prefix, and finds an installed compat folder.
if cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1 && [ -x "$work/prefix/bin/keldc" ]; then
  env -u LD_LIBRARY_PATH "$work/prefix/bin/keldc" --version >/dev/null 2>&1
  expect "installed keldc runs without LD_LIBRARY_PATH" '[ $? -eq 0 ]'
  rp=$(readelf -d "$work/prefix/bin/keldc" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  expect "installed RUNPATH is relative to the binary ($rp)" '[ "${rp#\$ORIGIN/}" != "$rp" ] && ! echo "$rp" | grep -q "$build"'
  mv "$work/prefix" "$work/moved"
  env -u LD_LIBRARY_PATH "$work/moved/bin/keldc" --version >/dev/null 2>&1
  expect "installed keldc still runs after the prefix is moved" '[ $? -eq 0 ]'

  rm -rf "$work/moved/lib/keldc/compat" && mkdir -p "$work/moved/lib/keldc/compat"
  out=$(env -u KELDC_COMPAT_DIR "$work/moved/bin/keldc" exec -- sh -c "$show")
  expect "exec: an install's lib/keldc/compat ($out)" '[ "${out%%:*}" = "$work/moved/lib/keldc/compat" ]'

else
  echo "FAIL: cmake --install failed"; sed 's/^/  /' "$work/log" | tail -5; fail=$((fail + 1))
fi
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
