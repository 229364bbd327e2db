#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds the library and the keldc
# tool, measures every format on the bundled sample, and compresses and decompresses a file.
set -euo pipefail
cd "$(dirname "$0")/.."
KELDC_NO_CROSS=1 bash scripts/bootstrap.sh
cmake -S . -B out/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C out/native keldc_tool
keldc=out/native/keldc
"$keldc" --version
echo
"$keldc" bench samples/python-docs-sample.txt
echo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/python-docs-sample.txt "$work/sample.txt"
for fmt in $("$keldc" --list-formats | grep -vx zfp); do
  "$keldc" compress -k -F "$fmt" -9 "$work/sample.txt"
  out=$(ls "$work"/sample.txt.* | head -1)
  "$keldc" decompress -o "$work/back.txt" "$out"
  cmp "$work/sample.txt" "$work/back.txt"
  printf '%-6s %8d -> %8d bytes, round trip ok\n' "$fmt" "$(stat -c %s "$work/sample.txt")" "$(stat -c %s "$out")"
  rm -f "$out" "$work/back.txt"
done
