#!/usr/bin/env python3
"""Summarises the Markdown table of keldc_corpus_compare per job and peer: the range over the
files of our MB/s, the peer's MB/s, our speed over the peer's, and our compression ratio over
the peer's. Usage: keldc_corpus_compare ... | python3 bench/corpus/summarize.py"""
import sys
from collections import defaultdict

ours = {}                      # (file, job) -> (MB/s, ratio)
peers = defaultdict(list)      # (job, impl) -> [(file, MB/s, ratio, speed)]
for line in sys.stdin:
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) != 6 or cells[0] in ("file", "") or cells[0].startswith("---"):
        continue
    f, job, impl, mbs, ratio, speed = cells
    try:
        mbs = float(mbs)
    except ValueError:
        continue
    ratio = float(ratio) if ratio else None
    if impl == "kelDC":
        ours[(f, job)] = (mbs, ratio)
    else:
        peers[(job, impl)].append((f, mbs, ratio, float(speed) if speed else None))


def span(values, fmt):
    values = [v for v in values if v is not None]
    if not values:
        return ""
    lo, hi = min(values), max(values)
    return fmt.format(lo) if lo == hi else (fmt + " – " + fmt).format(lo, hi)


print("| job | against | kelDC MB/s | peer MB/s | kelDC speed / peer | kelDC ratio / peer ratio |")
print("|---|---|---:|---:|---:|---|")
for (job, impl), rows in sorted(peers.items()):
    mine = [ours.get((f, job), (None, None)) for f, _, _, _ in rows]
    rel = [m[1] / r if m[1] and r else None for m, (_, _, r, _) in zip(mine, rows)]
    print("| {} | {} | {} | {} | {} | {} |".format(
        job, impl, span([m[0] for m in mine], "{:.0f}"), span([r[1] for r in rows], "{:.0f}"),
        span([r[3] for r in rows], "{:.2f}"), span(rel, "{:.3f}")))
