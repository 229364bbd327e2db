#!/usr/bin/env bash
# .zfp files against Debian's zfp command: after our 32-byte header comes the bare ZFP stream of
# the array, which `zfp -z` decodes, with the same dimensions and mode, to exactly the floats that
# our own decompression gives, for whole and partial edge blocks in all three coding modes.
set -uo pipefail
keldc=$1
command -v zfp >/dev/null || { echo "zfp command not installed: skipped"; exit 0; }
"$keldc" --list-formats | grep -qx zfp || { echo "zfp not in this build: skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
pass=0
for dims in 32x16x8 30x17x9; do
  IFS=x read -r nx ny nz <<<"$dims"
  python3 - "$nx" "$ny" "$nz" "$work/in.f32" <<'PY'
import math, struct, sys
nx, ny, nz = map(int, sys.argv[1:4])
v = [280 + 10 * math.sin(0.3 * i) + 5 * math.cos(0.2 * j) + 0.01 * k * k
     for k in range(nz) for j in range(ny) for i in range(nx)]
open(sys.argv[4], "wb").write(struct.pack("<%df" % len(v), *v))
PY
  for mode in "rate 8:-r 8" "rate 16:-r 16" "precision 14:-p 14" "accuracy 0.001:-a 0.001"; do
    ours=${mode%%:*}
    theirs=${mode#*:}
    what="$dims --$ours"
    if "$keldc" compress -q -F zfp --dims "$dims" --${ours% *} "${ours#* }" -c "$work/in.f32" >"$work/a.zfp" &&
      tail -c +33 "$work/a.zfp" >"$work/bare.zfp" &&
      zfp -f -3 "$nx" "$ny" "$nz" $theirs -z "$work/bare.zfp" -o "$work/theirs.f32" 2>/dev/null &&
      "$keldc" decompress -q -c "$work/a.zfp" >"$work/ours.f32" &&
      cmp "$work/theirs.f32" "$work/ours.f32"; then
      pass=$((pass + 1))
    else
      echo "FAIL: $what: zfp -z does not decode our stream to our floats"
      fail=$((fail + 1))
    fi
  done
done
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
