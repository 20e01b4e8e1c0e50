#!/usr/bin/env python3
"""Disk-space queries on a saved scan of the 1,000,000-file tree (bench/make_space_tree.py), each
as a whole command from its saved scan, side by side with its peers: the overview beside
`duc info`, the root's contents beside `duc ls` and `gdu -n -f` on gdu's export. Wall time and
peak memory (maximum resident set) of each, the median of several alternating runs, and our
ratios to each peer. The tree and the three saved scans are made once and reused.

Run: python3 bench/space_query_vs_peers.py [ROOT] [RUNS]   (after bash bench/setup.sh)"""
import json
import os
import statistics
import subprocess
import sys

from peer_timing import measure

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vorpane-space-bench-1m"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
subprocess.run([sys.executable, os.path.join(here, "make_space_tree.py"), root], check=True)

engine = os.path.join(repo, "build", "release", "bin", "vorpane-engine")
ours = "/tmp/vorpane-space-query-bench.vps"
duc_db = "/tmp/vorpane-space-query-bench.duc"
gdu_export = "/tmp/vorpane-space-query-bench.gdu.json"
if not os.path.exists(ours):
    subprocess.run([engine, "save", "--space", "--out", ours, root], check=True,
                   stdout=subprocess.DEVNULL)
if not os.path.exists(duc_db):
    subprocess.run(["duc", "index", "-q", "-d", duc_db, root], check=True)
if not os.path.exists(gdu_export):
    subprocess.run(["gdu", "-n", "-o", gdu_export, root], check=True, stdout=subprocess.DEVNULL)

tools = {
    "overview": {"vorpane": [engine, "query", ours, "space-overview"],
                 "duc info": ["duc", "info", "-d", duc_db]},
    "root contents": {"vorpane": [engine, "query", ours, "space-children",
                                  json.dumps({"path": root, "limit": 500})],
                      "duc ls": ["duc", "ls", "-d", duc_db, root],
                      "gdu -n -f": ["gdu", "-n", "-f", gdu_export]},
}


for task, cmds in tools.items():
    for cmd in cmds.values():  # warm the page cache
        measure(cmd)
    rows = {name: [] for name in cmds}
    for _ in range(runs):
        for name, cmd in cmds.items():
            rows[name].append(measure(cmd))
    print(task)
    summary = {}
    for name, r in rows.items():
        summary[name] = (statistics.median(x[0] for x in r), statistics.median(x[1] for x in r))
        print("  %-10s wall %8.4f s   peak %8.1f MiB" % ((name,) + summary[name]))
    w, m = summary["vorpane"]
    for peer in cmds:
        if peer != "vorpane":
            pw, pm = summary[peer]
            print("  vorpane / %-10s time %.2f   memory %.2f" % (peer, w / pw, m / pm))
