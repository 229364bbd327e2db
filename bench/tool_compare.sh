#!/usr/bin/env bash
# Whole-file wall time of the keldc command next to the standard tools, measured side by side
# in one run on the same files (best of REPS runs each), as a Markdown table. The threaded rows
# (-T THREADS, default one per processor) also give the whole process's CPU time, the cores it
# kept busy (CPU time / wall time) and its peak memory, as the medians of their runs (peak: the
# largest), for both sides. Every pair of runs is interleaved (ours, theirs, ours, ...), so
# that both see the same load.
# Usage: bench/tool_compare.sh KELDC [CORPUS_DIR] [REPS] [THREADS]
# THREADS may list several counts ("15 8"): the threaded rows then come for each.
# Environment: TREPS runs of each threaded row (default 9); MIXED_MB size of the joined file
# (0: none); ONLY_MIXED=1 measures the joined file alone; ONLY_THREADED=1 runs only the
# threaded rows; CUTS_KB lists sizes in kB ("8000 2000 900") of cuts from the front of the
# joined file that get the threaded bzip2 rows against lbzip2 too (small inputs, few blocks).
set -uo pipefail
keldc=$1
corpus=${2:-$(dirname "$0")/../../shared/corpus}
reps=${3:-3}
thread_list=${4:-$(nproc)}
treps=${TREPS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
formats=$("$keldc" --list-formats)

run_time() { # command...: prints the wall time in seconds of one run, or "failed"
  local s e
  s=$(date +%s.%N)
  bash -c "$*" >/dev/null 2>&1 || { echo failed; return; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

best_pair() { # ours-cmd theirs-cmd: the best wall times of both, runs interleaved (A B A B ..)
  local bo=999999 bt=999999 t
  for _ in $(seq "$reps"); do
    t=$(run_time "$1"); [ "$t" = failed ] && { echo "failed failed"; return; }
    bo=$(echo "if ($t < $bo) $t else $bo" | bc -l)
    t=$(run_time "$2"); [ "$t" = failed ] && { echo "failed failed"; return; }
    bt=$(echo "if ($t < $bt) $t else $bt" | bc -l)
  done
  printf '%.3f %.3f\n' "$bo" "$bt"
}

row() { # file, job, ours-cmd, ours-out, theirs-name, theirs-cmd, theirs-out
  local f=$1 job=$2 ours=$3 oo=$4 name=$5 theirs=$6 to=$7
  local size to_s tt_s
  [ -n "${ONLY_THREADED:-}" ] && return
  size=$(stat -c %s "$f")
  read -r to_s tt_s <<<"$(best_pair "$ours" "$theirs")"
  [ "$to_s" = failed ] && { echo "| $current | $job | failed | | $name | | | |"; return; }
  local r1 r2
  r1=$( [ -n "$oo" ] && echo "scale=3; $size / $(stat -c %s "$oo")" | bc -l || echo "")
  r2=$( [ -n "$to" ] && echo "scale=3; $size / $(stat -c %s "$to")" | bc -l || echo "")
  printf '| %s | %s | %.1f | %s | %s | %.1f | %s | %.2f |\n' "$current" "$job" \
    "$(echo "$size / 1000000 / $to_s" | bc -l)" "$r1" "$name" "$(echo "$size / 1000000 / $tt_s" | bc -l)" "$r2" \
    "$(echo "$tt_s / $to_s" | bc -l)"
}

measure_once() { # command...: one run as "wall cpu peak-MB", or "failed"
  # The wall time from the clock around the run (GNU time's is in hundredths), CPU time and
  # peak memory from GNU time.
  local s e u y m
  s=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$work/time" bash -c "$*" >/dev/null 2>&1 || { echo failed; return; }
  e=$(date +%s.%N)
  read -r u y m <"$work/time"
  echo "$(echo "$e - $s" | bc -l) $(echo "$u + $y" | bc -l) $((m / 1024))"
}

median() { # numbers...: their median
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

threaded_rows=()
trow() { # file, job, ours-cmd, peer-name, peer-cmd: a row of the threaded table
  # Both sides run interleaved (A B A B ..), TREPS times each; the medians of each side's runs
  # give its wall time and CPU time, and its peak memory is the largest of all its runs.
  local f=$1 job=$2 ours=$3 name=$4 theirs=$5 o t ow oc om=0 tw tc tm=0 w c m
  local ows=() ocs=() tws=() tcs=()
  for _ in $(seq "$treps"); do
    o=$(measure_once "$ours")
    t=$(measure_once "$theirs")
    [ "$o" = failed ] || [ "$t" = failed ] && { threaded_rows+=("| $current | $job | failed | | | | $name | | | | | |"); return; }
    read -r w c m <<<"$o"
    ows+=("$w"); ocs+=("$c")
    [ "$m" -gt "$om" ] && om=$m
    read -r w c m <<<"$t"
    tws+=("$w"); tcs+=("$c")
    [ "$m" -gt "$tm" ] && tm=$m
  done
  ow=$(median "${ows[@]}"); oc=$(median "${ocs[@]}")
  tw=$(median "${tws[@]}"); tc=$(median "${tcs[@]}")
  threaded_rows+=("$(printf '| %s | %s | %.3f | %.2f | %.1f | %d | %s | %.3f | %.2f | %.1f | %d | %.2f |' "$current" "$job" \
    "$ow" "$oc" "$(echo "$oc / $ow" | bc -l)" "$om" "$name" "$tw" "$tc" "$(echo "$tc / $tw" | bc -l)" "$tm" \
    "$(echo "$tw / $ow" | bc -l)")")
}

# The corpus files one by one, and then all of them (floats aside) joined and cut to MIXED_MB
# megabytes (default 46), the whole-process case of the threaded rows.
files=()
for f in "$corpus"/*; do
  case "$f" in *.md|*.py|*SHA256SUMS|*.f32) continue ;; esac
  files+=("$f")
done
if [ "${MIXED_MB:-46}" -gt 0 ] && [ ${#files[@]} -gt 0 ]; then
  cat "${files[@]}" | head -c "$(( ${MIXED_MB:-46} * 1000000 ))" >"$work/mixed-${MIXED_MB:-46}MB"
  files+=("$work/mixed-${MIXED_MB:-46}MB")
fi
[ -n "${ONLY_MIXED:-}" ] && files=("${files[@]: -1}")
cuts=()
if [ -n "${CUTS_KB:-}" ] && [ "${MIXED_MB:-46}" -gt 0 ]; then
  for kb in $CUTS_KB; do
    head -c "$((kb * 1000))" "$work/mixed-${MIXED_MB:-46}MB" >"$work/cut-${kb}kB"
    cuts+=("$work/cut-${kb}kB")
  done
fi

echo "| file | job | keldc MB/s | keldc ratio | peer | peer MB/s | peer ratio | speed keldc/peer |"
echo "|---|---|---:|---:|---|---:|---:|---:|"
for f in "${files[@]}"; do
  cp "$f" "$work/in"
  current=$(basename "$f")
  if echo "$formats" | grep -qx gzip; then
    "$keldc" -q -c -T1 -F gzip -6 "$work/in" >"$work/k.gz"; gzip -6 -c "$work/in" >"$work/g.gz"
    row "$work/in" "gzip -6" "'$keldc' -q -c -T1 -F gzip -6 '$work/in' > '$work/k.gz'" "$work/k.gz" "gzip -6" "gzip -6 -c '$work/in' > '$work/g.gz'" "$work/g.gz"
    row "$work/in" "gunzip" "'$keldc' -q -d -c -T1 '$work/g.gz'" "" "gzip -d" "gzip -d -c '$work/g.gz'" ""
    for threads in $thread_list; do
      row "$work/in" "gzip -6 -T$threads" "'$keldc' -q -c -F gzip -6 -T$threads '$work/in' > '$work/kt.gz'" "$work/kt.gz" "pigz -p $threads" "pigz -6 -p $threads -c '$work/in' > '$work/p.gz'" "$work/p.gz"
      trow "$work/in" "gzip -6 -T$threads" "'$keldc' -q -c -F gzip -6 -T$threads '$work/in' > '$work/kt.gz'" "pigz -p $threads" "pigz -6 -p $threads -c '$work/in' > '$work/p.gz'"
    done
  fi
  if echo "$formats" | grep -qx bzip2; then
    "$keldc" -q -c -T1 -F bzip2 -9 "$work/in" >"$work/k.bz2"; bzip2 -9 -c "$work/in" >"$work/b.bz2"
    row "$work/in" "bzip2 -9" "'$keldc' -q -c -T1 -F bzip2 -9 '$work/in' > '$work/k.bz2'" "$work/k.bz2" "bzip2 -9" "bzip2 -9 -c '$work/in' > '$work/b.bz2'" "$work/b.bz2"
    row "$work/in" "bunzip2" "'$keldc' -q -d -c -T1 '$work/b.bz2'" "" "bzip2 -d" "bzip2 -d -c '$work/b.bz2'" ""
    for threads in $thread_list; do
      row "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "$work/kt.bz2" "pbzip2 -p$threads" "pbzip2 -9 -p$threads -c '$work/in' > '$work/pb.bz2'" "$work/pb.bz2"
      trow "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "pbzip2 -p$threads" "pbzip2 -9 -p$threads -c '$work/in' > '$work/pb.bz2'"
      if command -v lbzip2 >/dev/null; then
        lbzip2 -9 -n "$threads" -c "$work/in" >"$work/lb.bz2"
        row "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "$work/kt.bz2" "lbzip2 -n $threads" "lbzip2 -9 -n $threads -c '$work/in' > '$work/lb.bz2'" "$work/lb.bz2"
        trow "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "lbzip2 -n $threads" "lbzip2 -9 -n $threads -c '$work/in' > '$work/lb.bz2'"
        row "$work/in" "bunzip2 -T$threads" "'$keldc' -q -d -c -T$threads '$work/k.bz2'" "" "lbzip2 -d -n $threads" "lbzip2 -d -n $threads -c '$work/lb.bz2'" ""
      fi
    done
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

if command -v lbzip2 >/dev/null && echo "$formats" | grep -qx bzip2; then
  for f in "${cuts[@]}"; do
    cp "$f" "$work/in"
    current=$(basename "$f")
    for threads in $thread_list; do
      trow "$work/in" "bzip2 -9 -T$threads" "'$keldc' -q -c -F bzip2 -9 -T$threads '$work/in' > '$work/kt.bz2'" "lbzip2 -n $threads" "lbzip2 -9 -n $threads -c '$work/in' > '$work/lb.bz2'"
    done
  done
fi

echo
echo "Threaded rows, whole process (medians of $treps interleaved runs; peak MB the largest): wall s, CPU s, cores busy, peak MB."
echo
echo "| file | job | keldc wall | keldc CPU | keldc cores | keldc MB | peer | peer wall | peer CPU | peer cores | peer MB | speed keldc/peer |"
echo "|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|"
for r in "${threaded_rows[@]}"; do echo "$r"; done
