#!/usr/bin/env python3
"""Duplicate finding on the same warm generated trees, side by side with jdupes, rdfind, fdupes
and rmlint: wall time and peak memory (maximum resident set) of each, the median of several
alternating runs, and our ratios to each peer. Each tree is generated once: FILES files in 100
folders, a third of them copies, sizes from 1 byte to 300 KB, many sharing a size but not their
bytes (some differing only at the end), so every stage of each tool has work.

The peak memory is each tool's own maximum resident set, taken by bench/peak_of (a small C
program that starts the tool, so that this interpreter's own peak is not carried into it). Each
tool is also run once on an empty folder: its peak there is what the process costs before it finds
anything (its program and shared libraries, its first allocations), and the figure beyond it is
what the scan of the tree itself took.

Run: python3 bench/dupes_vs_peers.py [ROOT] [FILES] [RUNS]   (after bash bench/setup.sh)"""
import os
import random
import statistics
import subprocess
import sys
import tempfile

from peer_timing import measure

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vorpane-dupes-bench"
files = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
ours = os.path.join(repo, "build", "release", "bin", "vorpane-engine")


def make_tree(path, count):
    stamp = os.path.join(path, ".complete-%d" % count)
    if os.path.exists(stamp):
        return
    subprocess.run(["rm", "-rf", path], check=True)
    rng = random.Random(11)
    sizes = [1, 100, 4096, 65536, 70000, 300000]
    originals = []
    for i in range(count):
        folder = os.path.join(path, "d%02d" % (i % 100))
        os.makedirs(folder, exist_ok=True)
        if originals and rng.random() < 0.33:
            data = rng.choice(originals)
        else:
            size = rng.choice(sizes) if rng.random() < 0.5 else rng.randint(1, 100000)
            data = bytearray(rng.randbytes(size))
            if originals and rng.random() < 0.2 and len(originals[-1]) == size:
                data = bytearray(originals[-1])
                data[-1] ^= 1  # same size and beginning, different end
            data = bytes(data)
            if len(originals) < 2000:
                originals.append(data)
        with open(os.path.join(folder, "f%06d" % i), "wb") as f:
            f.write(data)
    open(stamp, "w").close()


make_tree(root, files)
tools = {
    "vorpane": [ours, "report", root],
    "jdupes": ["jdupes", "-r", "-q", root],
    "rdfind": ["rdfind", "-dryrun", "true", "-outputname", "/tmp/vorpane-dupes-bench.rdfind",
               root],
    "fdupes": ["fdupes", "-r", "-q", root],
    "rmlint": ["rmlint", "-T", "df", "-o", "json:/tmp/vorpane-dupes-bench.rmlint", root],
}
for cmd in tools.values():  # warm the tree in the cache
    measure(cmd)
empty = tempfile.mkdtemp(prefix="vorpane-dupes-empty-")
base = {name: measure(cmd[:-1] + [empty])[1] for name, cmd in tools.items()}
os.rmdir(empty)
results = {name: [] for name in tools}
for _ in range(runs):
    for name, cmd in tools.items():
        results[name].append(measure(cmd))

summary = {}
for name, rows in results.items():
    wall = statistics.median(r[0] for r in rows)
    peak = statistics.median(r[1] for r in rows)
    summary[name] = (wall, peak)
    print("%-8s wall %7.3f s   peak %8.1f MiB   on an empty folder %6.1f MiB   beyond it %6.1f MiB"
          % (name, wall, peak, base[name], peak - base[name]))
w, m = summary["vorpane"]
for peer in tools:
    if peer == "vorpane":
        continue
    pw, pm = summary[peer]
    # Below a tenth of a MiB the peer's scan took nothing measurable, and no ratio is given.
    beyond = pm - base[peer]
    print("vorpane / %-7s time %.2f   memory %.2f   memory beyond an empty folder's %s" % (
        peer, w / pw, m / pm,
        "%.2f" % ((m - base["vorpane"]) / beyond) if beyond >= 0.1 else "-"))
