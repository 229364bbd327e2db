#!/usr/bin/env bash
# Whole-file wall time of the keldc command next to the standard tools, measured side by side
# in one run on the same files (best of REPS runs each), as a Markdown table. The threaded rows
# (-T THREADS, default one per processor) also give the whole process's CPU time, the cores it
# kept busy (CPU time / wall time) and its peak memory, from the fastest run, for both sides.
# Usage: bench/tool_compare.sh KELDC [CORPUS_DIR] [REPS] [THREADS]
set -uo pipefail
keldc=$1
corpus=${2:-$(dirname "$0")/../../shared/corpus}
reps=${3:-3}
threads=${4:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
formats=$("$keldc" --list-formats)

best() { # command...: prints the best wall time in seconds
  local b=999999 t
  for _ in $(seq "$reps"); do
    local s e
    s=$(date +%s.%N)
    bash -c "$*" >/dev/null 2>&1 || { echo "failed"; return; }
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    b=$(echo "if ($t < $b) $t else $b" | bc -l)
  done
  printf '%.3f' "$b"
}

row() { # file, job, ours-cmd, ours-out, theirs-name, theirs-cmd, theirs-out
  local f=$1 job=$2 ours=$3 oo=$4 name=$5 theirs=$6 to=$7
  local size to_s tt_s
  size=$(stat -c %s "$f")
  to_s=$(best "$ours")
  tt_s=$(best "$theirs")
  local r1 r2
  r1=$( [ -n "$oo" ] && echo "scale=3; $size / $(stat -c %s "$oo")" | bc -l || echo "")
  r2=$( [ -n "$to" ] && echo "scale=3; $size / $(stat -c %s "$to")" | bc -l || echo "")
  printf '| %s | %s | %.1f | %s | %s | %.1f | %s | %.2f |\n' "$current" "$job" \
    "$(echo "$size / 1000000 / $to_s" | bc -l)" "$r1" "$name" "$(echo "$size / 1000000 / $tt_s" | bc -l)" "$r2" \
    "$(echo "$tt_s / $to_s" | bc -l)"
}

measure() { # command...: the fastest of REPS runs as "wall cpu peak-MB" (GNU time)
  local best_w=999999 line=""
  for _ in $(seq "$reps"); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" bash -c "$*" >/dev/null 2>&1 || { echo "failed"; return; }
    local w u s m
    read -r w u s m <"$work/time"
    if [ "$(echo "$w < $best_w" | bc -l)" = 1 ]; then
      best_w=$w
      line="$w $(echo "$u + $s" | bc -l) $((m / 1024))"
    fi
  done
  echo "$line"
}

threaded_rows=()
trow() { # file, job, ours-cmd, peer-name, peer-cmd: a row of the threaded table
  local f=$1 job=$2 ours=$3 name=$4 theirs=$5 o t
  o=$(measure "$ours")
  t=$(measure "$theirs")
  [ "$o" = failed ] || [ "$t" = failed ] && { threaded_rows+=("| $current | $job | failed | | | | $name | | | | | |"); return; }
  read -r ow oc om <<<"$o"
  read -r tw tc tm <<<"$t"
  threaded_rows+=("$(printf '| %s | %s | %.3f | %.2f | %.1f | %d | %s | %.3f | %.2f | %.1f | %d | %.2f |' "$current" "$job" \
    "$ow" "$oc" "$(echo "$oc / $ow" | bc -l)" "$om" "$name" "$tw" "$tc" "$(echo "$tc / $tw" | bc -l)" "$tm" \
    "$(echo "$tw / $ow" | bc -l)")")
}

echo "| file | job | keldc MB/s | keldc ratio | peer | peer MB/s | peer ratio | speed keldc/peer |"
echo "|---|---|---:|---:|---|---:|---:|---:|"
for f in "$corpus"/*; do
  case "$f" in *.md|*.py|*SHA256SUMS|*.f32) continue ;; esac
  cp "$f" "$work/in"
  current=$(basename "$f")
  if echo "$formats" | grep -qx gzip; then
    "$keldc" -q -c -T1 -F gzip -6 "$work/in" >"$work/k.gz"; gzip -6 -c "$work/in" >"$work/g.gz"
    row "$work/in" "gzip -6" "'$keldc' -q -c -T1 -F gzip -6 '$work/in' > '$work/k.gz'" "$work/k.gz" "gzip -6" "gzip -6 -c '$work/in' > '$work/g.gz'" "$work/g.gz"
    row "$work/in" "gunzip" "'$keldc' -q -d -c -T1 '$work/g.gz'" "" "gzip -d" "gzip -d -c '$work/g.gz'" ""
    row "$work/in" "gzip -6 -T$threads" "'$keldc' -q -c -F gzip -6 -T$threads '$work/in' > '$work/kt.gz'" "$work/kt.gz" "pigz -p $threads" "pigz -6 -p $threads -c '$work/in' > '$work/p.gz'" "$work/p.gz"
    trow "$work/in" "gzip -6 -T$threads" "'$keldc' -q -c -F gzip -6 -T$threads '$work/in' > '$work/kt.gz'" "pigz -p $threads" "pigz -6 -p $threads -c '$work/in' > '$work/p.gz'"
  fi
  if echo "$formats" | grep -qx bzip2; then
    "$keldc" -q -c -T1 -F bzip2 -9 "$work/in" >"$work/k.bz2"; bzip2 -9 -c "$work/in" >"$work/b.bz2"
    row "$work/in" "bzip2 -9" "'$keldc' -q -c -T1 -F bzip2 -9 '$work/in' > '$work/k.bz2'" "$work/k.bz2" "bzip2 -9" "bzip2 -9 -c '$work/in' > '$work/b.bz2'" "$work/b.bz2"
    row "$work/in" "bunzip2" "'$keldc' -q -d -c -T1 '$work/b.bz2'" "" "bzip2 -d" "bzip2 -d -c '$work/b.bz2'" ""
    row "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "$work/kt.bz2" "pbzip2 -p$threads" "pbzip2 -9 -p$threads -c '$work/in' > '$work/pb.bz2'" "$work/pb.bz2"
    trow "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "pbzip2 -p$threads" "pbzip2 -9 -p$threads -c '$work/in' > '$work/pb.bz2'"
    if command -v lbzip2 >/dev/null; then
      lbzip2 -9 -n "$threads" -c "$work/in" >"$work/lb.bz2"
      row "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "$work/kt.bz2" "lbzip2 -n $threads" "lbzip2 -9 -n $threads -c '$work/in' > '$work/lb.bz2'" "$work/lb.bz2"
      trow "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "lbzip2 -n $threads" "lbzip2 -9 -n $threads -c '$work/in' > '$work/lb.bz2'"
      row "$work/in" "bunzip2 -T$threads" "'$keldc' -q -d -c -T$threads '$work/k.bz2'" "" "lbzip2 -d -n $threads" "lbzip2 -d -n $threads -c '$work/lb.bz2'" ""
    fi
  fi
  if echo "$formats" | grep -qx lz4; then
    "$keldc" -q -c -T1 -F lz4 -1 "$work/in" >"$work/k.lz4"; lz4 -1 -c "$work/in" >"$work/l.lz4"
    row "$work/in" "lz4 -1" "'$keldc' -q -c -T1 -F lz4 -1 '$work/in' > '$work/k.lz4'" "$work/k.lz4" "lz4 -1" "lz4 -q -1 -c '$work/in' > '$work/l.lz4'" "$work/l.lz4"
    row "$work/in" "lz4 -d" "'$keldc' -q -d -c -T1 '$work/l.lz4'" "" "lz4 -d" "lz4 -q -d -c '$work/l.lz4'" ""
  fi
  if echo "$formats" | grep -qx lzo; then
    "$keldc" -q -c -T1 -F lzo -3 "$work/in" >"$work/k.lzo"; lzop -3 -c "$work/in" >"$work/l.lzo"
    row "$work/in" "lzo -3" "'$keldc' -q -c -T1 -F lzo -3 '$work/in' > '$work/k.lzo'" "$work/k.lzo" "lzop -3" "lzop -3 -c '$work/in' > '$work/l.lzo'" "$work/l.lzo"
    row "$work/in" "lzo -d" "'$keldc' -q -d -c -T1 '$work/l.lzo'" "" "lzop -d" "lzop -d -c '$work/l.lzo'" ""
  fi
done

echo
echo "Threaded rows, whole process (fastest run of $reps): wall s, CPU s, cores busy, peak MB."
echo
echo "| file | job | keldc wall | keldc CPU | keldc cores | keldc MB | peer | peer wall | peer CPU | peer cores | peer MB | speed keldc/peer |"
echo "|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|"
for r in "${threaded_rows[@]}"; do echo "$r"; done
