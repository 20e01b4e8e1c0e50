#!/usr/bin/env python3
"""Disk-space scan of a warm 1,000,000-file tree, side by side with `gdu -n` and `ncdu -o`:
wall time and peak memory (maximum resident set) of each, the median of several alternating
runs, and our ratios to each peer. Generates the tree once (bench/make_space_tree.py).

Run: python3 bench/space_vs_peers.py [ROOT] [RUNS]   (after bash bench/setup.sh)"""
import os
import statistics
import subprocess
import sys

from peer_timing import measure

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vorpane-space-bench-1m"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
subprocess.run([sys.executable, os.path.join(here, "make_space_tree.py"), root], check=True)

ours = os.path.join(repo, "build", "release", "bin", "space_scan_bench")
tools = {
    "vorpane": [ours, root, "/tmp/vorpane-space-bench.vps"],
    "gdu -n": ["gdu", "-n", "-p", root],
    "ncdu -o": ["ncdu", "-q", "-o", "/tmp/vorpane-space-bench.ncdu", root],
}


for cmd in tools.values():  # warm the tree's metadata in the cache
    measure(cmd)
results = {name: [] for name in tools}
for _ in range(runs):
    for name, cmd in tools.items():
        results[name].append(measure(cmd))

summary = {}
for name, rows in results.items():
    wall = statistics.median(r[0] for r in rows)
    peak = statistics.median(r[1] for r in rows)
    summary[name] = (wall, peak)
    print("%-8s wall %7.3f s   peak %8.1f MiB" % (name, wall, peak))
w, m = summary["vorpane"]
for peer in ("gdu -n", "ncdu -o"):
    pw, pm = summary[peer]
    print("vorpane / %-8s time %.2f   memory %.2f" % (peer, w / pw, m / pm))
