#!/usr/bin/env bash
# The dynamic symbols of our libz.so.1 equal those of the system's: every function in the same
# version node, the same version nodes, and nothing else exported.
# Usage: symbols.sh OUR_LIBZ SYSTEM_LIBZ
set -euo pipefail
list() { # defined symbols as "version name", and the version definitions with their parents
  objdump -T "$1" | awk '$0 ~ /^[0-9a-f]+ / && $0 !~ /\*UND\*/ {print $(NF-1), $NF}' | sort
  objdump -p "$1" | awk '/^Version definitions/ {d=1; next} /^Version References/ {d=0} d && NF' |
    sed 's/0x[0-9a-f]* //g; s/^[0-9]* //' | tr -s ' \t' ' '
}
ours=$(list "$1")
sys=$(list "$2")
if [ "$ours" != "$sys" ]; then
  diff <(echo "$sys") <(echo "$ours") || true
  echo "symbols differ (left the system's $2, right ours $1)" >&2
  exit 1
fi
n=$(echo "$ours" | grep -c '^\(Base\|ZLIB_[0-9.]*\) [a-z]' || true)
echo "symbols: $n exported functions and their version nodes equal the system's"
