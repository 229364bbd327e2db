#!/usr/bin/env bash
# Programs nobody here wrote, on the drop-in libz.so.1 of a build, against the system zlib:
#   - Python's own test modules that use zlib: the same tests run, pass and skip with both
#     libraries, with ours verified loaded;
#   - pigz at -p 1 and -p 4 at every level, its output checked by gzip -t (which does not load
#     zlib) and decoded by the system's pigz; pigz -d on our library decoding every output.
# Usage: tests/compat/zlib/clients.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
lib=$build/compat/lib
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3.11
[ -e "$lib/libz.so.1" ] || { echo "zlib clients: $lib/libz.so.1 missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# --- Python ---------------------------------------------------------------------------------------
modules=(test_zlib test_gzip test_zipfile test_tarfile test_zipimport test_binascii test_shutil
         test_codecs test_zipapp test_importlib)
if [ -x "$py" ] && "$py" -c 'import test.libregrtest' 2>/dev/null; then
  summary() { # per module: "name ran=N result"
    awk '/^0:[0-9:]+ .*\[ *[0-9]+\/[0-9]+\] test_/ {m=$NF}
         /^Ran [0-9]+ tests?/ {ran[m]=$2}
         /^(OK|FAILED)/ {res[m]=$0; gsub(/ /,"",res[m])}
         END {for (k in ran) print k, "ran=" ran[k], res[k]}' "$1" | sort
  }
  for side in system ours; do
    start=$(date +%s)
    if [ $side = system ]; then
      (cd "$work" && "$py" "$here/pyrun.py" system -v "${modules[@]}" >"$work/py_$side.out" 2>"$work/py_$side.err") || true
    else
      (cd "$work" && LD_LIBRARY_PATH=$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
        "$py" "$here/pyrun.py" "$lib" -v "${modules[@]}" >"$work/py_$side.out" 2>"$work/py_$side.err") || true
    fi
    cat "$work/py_$side.err" >>"$work/py_$side.out"
    echo "python ($side zlib): $(( $(date +%s) - start )) s"
    summary "$work/py_$side.out" >"$work/py_$side.sum"
  done
  head -1 "$work/py_ours.out"
  if ! grep -q "^pyrun: zlib .* from $lib" "$work/py_ours.out"; then
    echo "FAIL python: our libz.so.1 was not loaded"; tail -5 "$work/py_ours.out"; fail=1
  fi
  if [ "$(wc -l <"$work/py_system.sum")" -ne ${#modules[@]} ]; then
    echo "FAIL python: the system run did not report every module"; cat "$work/py_system.sum"; fail=1
  fi
  if ! diff "$work/py_system.sum" "$work/py_ours.sum"; then
    echo "FAIL python: the counts differ (left system, right ours)"
    grep -E '^(FAIL|ERROR):' -A 12 "$work/py_ours.out" | head -80
    fail=1
  else
    sed 's/^/python /' "$work/py_ours.sum"
  fi
  if ! grep -q '^== Tests result: SUCCESS ==' "$work/py_ours.out"; then
    echo "FAIL python: the test run did not succeed on our library"; fail=1
  fi
else
  echo "FAIL python: $py with its test suite (libpython3.11-testsuite) is not installed"; fail=1
fi

# --- pigz -----------------------------------------------------------------------------------------
if command -v pigz >/dev/null && command -v gzip >/dev/null; then
  src=$(cd "$here/../../.." && pwd)
  # Text, code, a binary, incompressible bytes and a long run.
  { cat "$src"/samples/* "$src"/src/*/*.cpp "$src"/include/keldc/*.h; cat "$lib/libz.so.1";
    head -c 300000 /dev/urandom; head -c 1000000 /dev/zero; cat "$src"/samples/*; } >"$work/in"
  ours() { LD_LIBRARY_PATH=$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$@"; }
  n=0
  for p in 1 4; do
    for level in 0 1 2 3 4 5 6 7 8 9; do
      out=$work/p$p-$level.gz
      if ! ours pigz -p $p -b 128 -$level -c "$work/in" >"$out"; then
        echo "FAIL pigz -p $p -$level: compression failed"; fail=1; continue
      fi
      gzip -t "$out" || { echo "FAIL pigz -p $p -$level: gzip -t refuses the output"; fail=1; continue; }
      pigz -d -c "$out" | cmp -s - "$work/in" || { echo "FAIL pigz -p $p -$level: system pigz -d differs"; fail=1; }
      ours pigz -d -c "$out" | cmp -s - "$work/in" || { echo "FAIL pigz -p $p -$level: pigz -d on ours differs"; fail=1; }
      n=$((n + 1))
    done
  done
  # Streams written by the system library, and a concatenation, decoded on ours.
  pigz -p 1 -6 -c "$work/in" >"$work/sys.gz"
  cat "$work/sys.gz" "$work/p1-1.gz" >"$work/cat.gz"
  cat "$work/in" "$work/in" >"$work/in2"
  ours pigz -d -c "$work/sys.gz" | cmp -s - "$work/in" || { echo "FAIL pigz -d (ours) of a system stream"; fail=1; }
  ours pigz -d -c "$work/cat.gz" | cmp -s - "$work/in2" || { echo "FAIL pigz -d (ours) of two members"; fail=1; }
  ours pigz -t "$work/cat.gz" || { echo "FAIL pigz -t (ours)"; fail=1; }
  # A damaged stream is refused, not decoded into wrong data.
  cp "$work/p1-6.gz" "$work/bad.gz"
  printf '\xff\xff\xff\xff' | dd of="$work/bad.gz" bs=1 seek=5000 conv=notrunc status=none
  if ours pigz -d -c "$work/bad.gz" >/dev/null 2>&1; then echo "FAIL pigz -d accepted a damaged stream"; fail=1; fi
  echo "pigz: $n level/thread combinations checked"
else
  echo "FAIL pigz: pigz or gzip is not installed"; fail=1
fi

[ $fail -eq 0 ] && echo "zlib clients: OK" || { echo "zlib clients: FAILED"; exit 1; }
