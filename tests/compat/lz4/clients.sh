#!/usr/bin/env bash
# liblz4.so.1 under Python's lz4 package: block and frame round trips with dictionaries and HC
# levels, each output checked by the lz4 command (statically linked, so an independent oracle),
# and the system library's run of the same script for comparison of sizes.
# Usage: tests/compat/lz4/clients.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
lib=$build/compat/lib
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3.11
[ -f "$lib/liblz4.so.1" ] || { echo "no $lib/liblz4.so.1"; exit 1; }
if ldd "$(command -v lz4)" | grep -q liblz4; then echo "the lz4 command is not statically linked"; exit 1; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "system liblz4:"
"$py" "$here/lz4_clients.py" "$work" | sed 's/^/  /' | tail -3
echo "ours:"
LD_LIBRARY_PATH=$lib "$py" "$here/lz4_clients.py" "$work" "$lib/liblz4.so.1"
