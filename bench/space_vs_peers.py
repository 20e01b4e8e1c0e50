#!/usr/bin/env python3
"""Disk-space scan of a 1,000,000-file tree (`vorpane-engine save --space`, one worker per
processor and one worker), side by side with the walk floor (bench/walk_floor: every folder listed
and every entry's size read on every processor, nothing kept), `gdu -n`, `fdfind -u -t f` and
`ncdu -o`: wall time and peak memory (maximum resident set) of each, the median of several
alternating runs, our ratios to the floor and to each peer, and our peak memory per entry of the
tree (also beyond the paths' bytes). Generates the tree once (bench/make_space_tree.py).

Warm by default (every tool has run once before the timed runs). Cold (--cold): the page cache,
dentries and inodes are emptied (sync, then 3 written to /proc/sys/vm/drop_caches; root only)
before every timed run of every tool, the floor included, as after a restart; the warming runs
take no part in the figures.

Before any figure it checks the results: the file saved with one worker and with one per
processor must be byte for byte the same (the time of the run and the volume's free space left
out), and the same as a reference saved by an earlier build (--save-reference DIR on the build
before a change, --reference DIR on the build after it). Figures are reported only while the
1-minute load average stays at or below 2.

Run: python3 bench/space_vs_peers.py [ROOT] [RUNS] [--cold] [--reference DIR [--save-reference]]
     [--engine PATH]
     (after bash bench/setup.sh)"""
import argparse
import os
import statistics
import subprocess
import sys

from peer_timing import (OtherWork, bytes_per_entry, can_drop_caches, check_reference, drop_caches,
                         load_average, measure, peer_available, results_file_key, settled,
                         same_bytes, tree_size)

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
ap.add_argument("root", nargs="?", default="/tmp/vorpane-space-bench-1m")
ap.add_argument("runs", nargs="?", type=int, default=5)
ap.add_argument("--reference", help="folder of the reference results (see --save-reference)")
ap.add_argument("--save-reference", action="store_true",
                help="save this build's results as the reference instead of comparing")
ap.add_argument("--engine", default=os.path.join(repo, "build", "release", "bin", "vorpane-engine"),
                help="the vorpane-engine to run (another build's, to save its reference)")
ap.add_argument("--cold", action="store_true",
                help="empty the page cache before every timed run (root only)")
args = ap.parse_args()
if args.cold and not can_drop_caches():
    sys.exit(2)
root = args.root
subprocess.run([sys.executable, os.path.join(here, "make_space_tree.py"), root], check=True)

engine = args.engine
floor = os.path.join(repo, "build", "release", "bin", "walk_floor")
for tool in (engine, floor):
    if not os.access(tool, os.X_OK):
        sys.exit("%s is missing: bash bench/setup.sh" % tool)
out = {t: "/tmp/vorpane-space-bench-%s.vps" % t for t in ("all", "one")}
tools = {
    "vorpane": [engine, "save", "--space", "--out", out["all"], root],
    "vorpane 1 thread": [engine, "save", "--space", "--threads", "1", "--out", out["one"], root],
    "walk floor": [floor, root],
    "gdu -n": ["gdu", "-n", "-p", root],
    "fd -u -t f": ["fdfind", "-u", "-t", "f", ".", root],
    "ncdu -o": ["ncdu", "-q", "-o", "/tmp/vorpane-space-bench.ncdu", root],
}
for name, cmd in list(tools.items()):
    if not peer_available(cmd):
        print("%s is not installed: left out (bash bench/setup.sh)" % cmd[0])
        del tools[name]

for cmd in tools.values():  # warm the tree's metadata in the cache; writes both results files
    measure(cmd)
key = results_file_key(out["all"])
same = same_bytes("results file, one worker vs one per processor", key,
                  results_file_key(out["one"]))
same = check_reference("results file", key, args.reference, "space.vps",
                       args.save_reference) and same
if not same:
    sys.exit("the results differ: no figures")
entries, path_bytes = tree_size(root)
print("tree: %d entries, %.1f MiB of paths" % (entries, path_bytes / 1048576.0))

# The warming runs above raise the load average themselves; it falls within a few minutes.
if not settled("before the runs", 300):
    sys.exit(3)
others = OtherWork()
results = {name: [] for name in tools}
loads = []
for _ in range(args.runs):
    loads.append(load_average())
    for name, cmd in tools.items():
        if args.cold:
            drop_caches()
        results[name].append(measure(cmd))
loads.append(load_average())
print("%s runs; load average (1 minute) seen, our runs included: %s" % (
    "cold" if args.cold else "warm", ", ".join("%.1f" % x for x in loads)))
if not others.quiet():
    sys.exit(3)

summary = {}
for name, rows in results.items():
    wall = statistics.median(r[0] for r in rows)
    peak = statistics.median(r[1] for r in rows)
    summary[name] = (wall, peak)
    per, beyond = bytes_per_entry(peak, entries, path_bytes)
    print("%-16s wall %7.3f s   peak %8.1f MiB   %6.1f bytes/entry (%6.1f beyond paths)" % (
        name, wall, peak, per, beyond))
w, m = summary["vorpane"]
print("vorpane / walk floor  time %.2f (goal <= 1.25)" % (w / summary["walk floor"][0]))
if "gdu -n" in summary:
    print("vorpane / gdu -n      time %.2f%s" % (w / summary["gdu -n"][0],
                                                 " (goal <= 0.6)" if args.cold else ""))
for peer in ("gdu -n", "fd -u -t f", "ncdu -o"):
    if peer in summary:
        pw, pm = summary[peer]
        print("vorpane / %-10s time %.2f   memory %.2f" % (peer, w / pw, m / pm))
