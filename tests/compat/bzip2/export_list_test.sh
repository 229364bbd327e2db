#!/usr/bin/env bash
# The names a drop-in library exports equal those of the system library of the same file name
# (with their kinds: function or data object), and nothing of kelDC leaks.
# Usage: export_list_test.sh OURS SYSTEM [NAMES-LEFT-OUT-FILE]
set -euo pipefail
ours=$1 sys=$2 left=${3:-}
[ -f "$sys" ] || { echo "no $sys: skipped"; exit 0; }
names() { objdump -T "$1" | awk '$2 == "g" && $0 !~ /\*UND\*/ {print $NF, ($0 ~ / DF /) ? "function" : "object"}' | sort -u; }
names "$ours" >ours.names
names "$sys" >sys.names
if [ -n "$left" ]; then
  awk 'NR==FNR {sub(/#.*/, ""); if ($1 != "") skip[$1] = 1; next} !($1 in skip)' "$left" sys.names >sys.kept
  mv sys.kept sys.names
  echo "left out of $(basename "$sys"): $(sed 's/#.*//; /^$/d' "$left" | wc -l) names (listed in $(basename "$left"))"
fi
if grep -E -i '^(kel|own|_ZN3kel)' ours.names; then echo "kelDC names leak"; exit 1; fi
diff sys.names ours.names && echo "$(wc -l <ours.names) names, as $(basename "$sys")"
