#!/usr/bin/env python3
"""Duplicate finding on three generated sets and one folder of real data, warm or cold, in one run:
`vorpane-engine report` (default thread count) against jdupes, rdfind, fdupes and rmlint, and the
read floor (bench/read_floor: one process reading with 8 threads exactly the bytes our scan read),
and the read-and-hash floor (the same reads, every byte also hashed with BLAKE3 as the scan must).

Each figure is the median of RUNS alternating runs after one warming run of every tool. Wall time
is taken around the command; peak memory is the maximum resident set and CPU time the user plus
system seconds reported by GNU time (/usr/bin/time -v), a separate measurer. The load average is
sampled before each round; on a loaded machine the CPU seconds are the steadier comparison.

The sets, scaled so that each stays in the page cache next to other work and fits the disk (one
set on disk at a time; a tree is deleted when its set is done unless --keep):
  a  200,000 files in 2,000 folders, a third of them copies; sizes skewed to small files: 1%
     empty, 0.1% of 1 to 10 MiB, 15% of a few common sizes (4 KiB to 100 KB), the rest
     log-uniform up to 128 KiB; 3% of the originals are near copies (same size and beginning,
     another middle or end). About 4 GB.
  b  2,000 files in 20 folders, a third of them copies: 1,988 of 1 to 3 MiB and 12 of 64 to 80
     MiB, every size rounded to 256 KiB so that many files share a size without sharing their
     bytes (different beginning, middle or end). About 4.9 GB.
  c  1,000,000 files of 0 to 4 KiB in 1,000 folders, a third of them copies. About 0.6 GB of
     data.
  r  real data: a system folder as it is (--real, default /usr/share), read and never written:
     nothing is generated in it, and it is never deleted, --keep or not.

Cold (--cold): the page cache, dentries and inodes are emptied (sync, then 3 written to
/proc/sys/vm/drop_caches; root only) before every timed run of every tool and of the read floor,
as after a restart. The warming runs still come first (they find the slow peers and the timeouts)
but take no part in the figures; a slow peer is measured by one cold run.

Run: python3 bench/dupes_sets.py [--sets abcr] [--runs 3] [--peers LIST] [--root DIR] [--keep]
     [--real DIR] [--cold] [--json OUT] [--reference DIR [--save-reference]] [--engine PATH]
     [--settle SECONDS]
(after bash bench/setup.sh). Prints one table per set and the ratios the goals name: our time
against the fastest peer's, and against the read floor for the generated sets. A peer whose warming run
takes more than --slow seconds (default 60) is measured by that run alone; one over --timeout
(default 600) is left out with the bound noted.

Load: figures are taken only on a quiet machine. Before anything runs, the 1-minute load average
must fall to 2 (it waits up to --settle seconds, default 300, for the load an earlier run left to
fade; otherwise it stops with no figures). While a set's tools run, the gate is the processor time
the rest of the machine used, the benchmark's own and its children's taken out (the same gate as
the other benchmarks that run peers): a set during which other processes kept more than one
processor busy on average reports no figures. The load average, which also counts the runs' own
threads, is printed with each set for reference only.

Results: before timing a set, the report of one worker and of one per processor must be byte for
byte the same (the time it was made and the scan's duration left out), and the same as the
reference an earlier build saved (--save-reference with --reference DIR on the build before a
change, --reference DIR on the build after it). A difference stops the benchmark. Peak memory is
also given per entry of the set (files and folders), whole and beyond the paths' bytes."""
import argparse
import json
import math
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from peer_timing import (OtherWork, bytes_per_entry, can_drop_caches, check_reference, drop_caches,
                         load_average, report_key, same_bytes, settled, tree_size)

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
bin_dir = os.path.join(repo, "build", "release", "bin")
ours = os.path.join(bin_dir, "vorpane-engine")
floor_tool = os.path.join(bin_dir, "read_floor")
KiB = 1024
MiB = 1024 * KiB

POOL = None


def pool():
    global POOL
    if POOL is None:
        POOL = random.Random(7).randbytes(96 * MiB)
    return POOL


def content(seed, size, mid=0, end=0):
    """Bytes of a file: a 16-byte stamp, pool bytes chosen by seed, and optional marks in the
    middle and at the end (near copies share the seed and differ by their marks)."""
    if size == 0:
        return b""
    p = pool()
    off = (seed * 2654435761) % (len(p) - size - 1)
    data = bytearray(p[off:off + size])
    stamp = seed.to_bytes(16, "little")
    data[:min(16, size)] = stamp[:min(16, size)]
    if mid and size > 64:
        data[size // 2:size // 2 + 8] = mid.to_bytes(8, "little")
    if end and size > 64:
        data[size - 8:] = end.to_bytes(8, "little")
    return bytes(data)


def log_uniform(rng, lo, hi):
    return min(hi, int(math.exp(rng.uniform(math.log(lo), math.log(hi + 1)))))


def plan_a(rng):
    files = 200_000
    originals = files - files // 3
    common = [4096, 8192, 16384, 65536, 100_000]
    out = []
    for i in range(originals):
        r = rng.random()
        if r < 0.01:
            size = 0
        elif r < 0.011:
            size = 1 * MiB + log_uniform(rng, 1, 9 * MiB)
        elif r < 0.161:
            size = rng.choice(common)
        else:
            size = log_uniform(rng, 1, 128 * KiB)
        spec = (i + 1, size, 0, 0)
        if out and rng.random() < 0.03 and out[-1][1] > 64:
            s, sz, _, _ = out[-1]
            spec = (s, sz, i + 1, 0) if rng.random() < 0.5 else (s, sz, 0, i + 1)
        out.append(spec)
    out += [out[rng.randrange(originals)] for _ in range(files - originals)]
    return out, lambda i: "d%02d/e%02d/f%06d" % (i % 50, (i // 50) % 40, i)


def plan_b(rng):
    files = 2_000
    originals = files - files // 3
    step = 256 * KiB
    big = [64 * MiB + k * 4 * MiB for k in range(5)]  # 64 to 80 MiB
    out = []
    for i in range(originals):
        if i < 8:
            size = big[i % len(big)]
        else:
            size = rng.randrange(1 * MiB, 3 * MiB + 1, step)
        spec = (i + 1, size, 0, 0)
        # Same size and same beginning, another middle or end: only a full read tells them apart.
        if out and rng.random() < 0.4 and out[-1][1] == size or (i < 8 and i % 2 == 1):
            s, sz, _, _ = out[-1]
            spec = (s, sz, i + 1, 0) if rng.random() < 0.5 else (s, sz, 0, i + 1)
        out.append(spec)
    copies = [out[rng.randrange(originals)] for _ in range(files - originals - 4)]
    copies += [out[k] for k in (0, 2, 4, 6)]  # the large ones have copies too
    out += copies
    return out, lambda i: "d%02d/f%05d" % (i % 20, i)


def plan_c(rng):
    files = 1_000_000
    originals = files - files // 3
    common = [0, 1, 16, 100, 512, 1024, 4096]
    out = []
    for i in range(originals):
        size = rng.choice(common) if rng.random() < 0.2 else log_uniform(rng, 1, 4 * KiB)
        out.append((i + 1, size, 0, 0))
    out += [out[rng.randrange(originals)] for _ in range(files - originals)]
    return out, lambda i: "d%03d/f%07d" % (i % 1000, i)


PLANS = {"a": plan_a, "b": plan_b, "c": plan_c}
# The set of real data: a folder the benchmark only reads.
REAL = "r"


def make_set(name, root):
    stamp = os.path.join(root, ".complete")
    if os.path.exists(stamp):
        return
    shutil.rmtree(root, ignore_errors=True)
    specs, path_of = PLANS[name](random.Random(1000 + ord(name)))
    print("generating set %s: %d files under %s" % (name, len(specs), root), flush=True)
    made = set()
    total = 0
    for i, (seed, size, mid, end) in enumerate(specs):
        path = os.path.join(root, path_of(i))
        folder = os.path.dirname(path)
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        with open(path, "wb") as f:
            f.write(content(seed, size, mid, end))
        # Spread modification times so that member order is exercised.
        os.utime(path, (1_600_000_000, 1_600_000_000 + i % 1000))
        total += size
    open(stamp, "w").close()
    print("  %.2f GB" % (total / 1e9), flush=True)


def measure(cmd, timeout, cold=False):
    """(wall seconds, peak MiB, CPU seconds) of one run through GNU time, or None on a timeout;
    cold: with the page cache emptied right before it."""
    if cold:
        drop_caches()
    with tempfile.NamedTemporaryFile(prefix="vorpane-time-", delete=False) as t:
        tfile = t.name
    start = time.perf_counter()
    # A session of its own, so that a timeout ends the measured tool too, not only GNU time.
    proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", tfile] + cmd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    # The wait blocks until the end: Popen.wait with a timeout polls, at intervals growing to
    # 50 ms, which would add up to 50 ms to the wall time of a short run. A timer ends a run that
    # takes too long.
    timed_out = threading.Event()

    def end_run():
        timed_out.set()
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(timeout, end_run)
    timer.start()
    proc.wait()
    wall = time.perf_counter() - start
    timer.cancel()
    if timed_out.is_set():
        os.unlink(tfile)
        return None
    peak, cpu = None, 0.0
    with open(tfile) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.split(":")[1]) / 1024.0
            elif "User time (seconds)" in line or "System time (seconds)" in line:
                cpu += float(line.split(":")[1])
    os.unlink(tfile)
    if proc.returncode not in (0, 1) or (proc.returncode == 1 and cmd[0] == ours):
        sys.exit("%s failed with %d" % (cmd[0], proc.returncode))
    return wall, peak, cpu


def floor_plan(root, plan_file):
    out = subprocess.run([floor_tool, "plan", plan_file, root], check=True, capture_output=True,
                         text=True).stdout
    figures = {}
    for line in out.split("\n"):
        words = line.split()
        for k in range(0, len(words) - 1, 2):
            figures[words[k]] = int(words[k + 1])
    return figures


def floor_read(plan_file, cold=False, mode="read"):
    """The read floor (mode "read") or the read-and-hash floor (mode "hash") in seconds."""
    if cold:
        drop_caches()
    out = subprocess.run([floor_tool, mode, plan_file, "8"], check=True, capture_output=True,
                         text=True).stdout
    words = out.split()
    return float(words[words.index("floor_seconds") + 1])


def our_report(root, threads=None):
    cmd = [ours, "report"] + (["--threads", str(threads)] if threads else []) + [root]
    return report_key(subprocess.run(cmd, check=True, capture_output=True).stdout)


def check_results(name, root, reference, save):
    """Exits when our report differs between worker counts or from the reference."""
    key = our_report(root)
    same = same_bytes("set %s report, one worker vs one per processor" % name, key,
                      our_report(root, 1))
    same = check_reference("set %s report" % name, key, reference, "dupes-%s.json" % name,
                           save) and same
    if not same:
        sys.exit("the reports differ: no figures")


def run_set(name, root, runs, timeout, slow, peers, reference=None, save=False, cold=False):
    if name != REAL:
        make_set(name, root)
    # A set just written is still being flushed to the disk: the flush would count as other work.
    os.sync()
    check_results(name, root, reference, save)
    entries, path_bytes = tree_size(root)
    tmp = tempfile.mkdtemp(prefix="vorpane-sets-")
    tools = {
        "vorpane": [ours, "report", root],
        "jdupes": ["jdupes", "-r", "-q", root],
        "rdfind": ["rdfind", "-dryrun", "true", "-outputname", os.path.join(tmp, "rdfind.txt"),
                   root],
        "fdupes": ["fdupes", "-r", "-q", root],
        "rmlint": ["rmlint", "-T", "df", "-o", "json:" + os.path.join(tmp, "rmlint.json"), root],
    }
    tools = {t: cmd for t, cmd in tools.items() if t == "vorpane" or t in peers}
    plan_file = os.path.join(tmp, "plan.txt")
    plan = floor_plan(root, plan_file)
    others = OtherWork()
    # The warming run of each tool. A peer that takes longer than `slow` seconds is not run again:
    # its warming run (on a tree already in the cache) is its one measurement, or, cold, one cold
    # run in the first round. One that times out is left out with its time noted as a lower bound.
    skip, single, timed_out = set(), {}, {}
    for tool, cmd in tools.items():
        m = measure(cmd, timeout)
        if m is None:
            print("  %s took over %d s: left out" % (tool, timeout), flush=True)
            skip.add(tool)
            timed_out[tool] = timeout
        elif tool != "vorpane" and m[0] > slow:
            single[tool] = m
    floor_read(plan_file)
    floor_read(plan_file, mode="hash")
    rows = {t: [] for t in tools if t not in skip}
    if not cold:
        for tool, m in single.items():
            rows[tool].append(m)
    floors, hash_floors, loads = [], [], []
    for round_ in range(runs):
        loads.append(load_average())
        for tool in rows:
            if tool in single and (not cold or round_ > 0):
                continue
            m = measure(tools[tool], timeout, cold)
            if m is not None:
                rows[tool].append(m)
        floors.append(floor_read(plan_file, cold))
        hash_floors.append(floor_read(plan_file, cold, "hash"))
    loads.append(load_average())
    other_cores = others.cores()
    shutil.rmtree(tmp, ignore_errors=True)
    result = {"cold": cold, "tools": {}, "floor": statistics.median(floors), "floors": floors,
              "hash_floor": statistics.median(hash_floors), "hash_floors": hash_floors,
              "load": loads, "others": other_cores, "plan": plan, "timed_out": timed_out,
              "entries": entries, "path_bytes": path_bytes}
    for tool, ms in rows.items():
        if ms:
            result["tools"][tool] = {"wall": statistics.median(m[0] for m in ms),
                                     "peak": statistics.median(m[1] for m in ms),
                                     "cpu": statistics.median(m[2] for m in ms),
                                     "walls": [m[0] for m in ms]}
    return result


def print_set(name, r):
    t = r["tools"]
    print("\nset %s, %s  (other processes kept %.2f processors busy on average; load average "
          "seen, our runs included: %s)" % (name, "cold" if r.get("cold") else "warm", r["others"],
                                            ", ".join("%.1f" % x for x in r["load"])))
    if r["others"] > OtherWork.MAX_CORES:
        print("  the machine was busy (others above %.1f processors): no figures are reported"
              % OtherWork.MAX_CORES)
        return
    p = r["plan"]
    print("  scan: %d files, %.2f GB; read %.3f GB of %d files" % (
        p.get("files_scanned", 0), p.get("bytes_scanned", 0) / 1e9, p.get("plan_bytes", 0) / 1e9,
        p.get("plan_files", 0)))
    print("  set: %d entries, %.1f MiB of paths" % (r["entries"], r["path_bytes"] / 1048576.0))
    for tool, f in t.items():
        per, beyond = bytes_per_entry(f["peak"], r["entries"], r["path_bytes"])
        print("  %-8s wall %8.3f s  cpu %8.3f s  peak %8.1f MiB (%6.1f bytes/entry, %6.1f beyond "
              "paths)   runs %s" % (tool, f["wall"], f["cpu"], f["peak"], per, beyond,
                                    " ".join("%.3f" % w for w in f["walls"])))
    for tool, secs in r.get("timed_out", {}).items():
        print("  %-8s over %d s: left out" % (tool, secs))
    print("  floor    read %8.3f s (8 threads)        runs %s" % (
        r["floor"], " ".join("%.3f" % w for w in r["floors"])))
    print("  floor    read and BLAKE3 %8.3f s (8 threads)   runs %s" % (
        r["hash_floor"], " ".join("%.3f" % w for w in r["hash_floors"])))
    if "vorpane" not in t:
        return
    peers = {k: v for k, v in t.items() if k != "vorpane"}
    v = t["vorpane"]
    if peers:
        fastest = min(peers, key=lambda k: peers[k]["wall"])
        leanest = min(peers, key=lambda k: peers[k]["peak"])
        print("  fastest peer %s: %.2fx faster (goal 5x)" % (
            fastest, peers[fastest]["wall"] / v["wall"]))
        print("  leanest peer %s: memory %.1f vs %.1f MiB = %.2fx (goal <= 1)" % (
            leanest, v["peak"], peers[leanest]["peak"], v["peak"] / peers[leanest]["peak"]))
    goal = " (goal <= 1.5)" if name in PLANS and not r.get("cold") else ""
    print("  vorpane / floor: %.2f%s" % (v["wall"] / r["floor"] if r["floor"] > 0 else float("inf"),
                                         goal))
    print("  vorpane / read-and-hash floor: %.2f" % (
        v["wall"] / r["hash_floor"] if r["hash_floor"] > 0 else float("inf")))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sets", default="abc" + REAL)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--peers", default="jdupes,rdfind,fdupes,rmlint",
                    help="the peers to run, separated by commas")
    ap.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "vorpane-dupes-sets"))
    ap.add_argument("--keep", action="store_true", help="leave the trees on disk")
    ap.add_argument("--real", default="/usr/share",
                    help="the folder of real data of set %s, only ever read" % REAL)
    ap.add_argument("--cold", action="store_true",
                    help="empty the page cache before every timed run (root only)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds before a run is left out")
    ap.add_argument("--slow", type=int, default=60,
                    help="a peer whose warming run takes longer is measured once")
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--reference", help="folder of the reference reports (see --save-reference)")
    ap.add_argument("--save-reference", action="store_true",
                    help="save this build's reports as the reference instead of comparing")
    ap.add_argument("--settle", type=int, default=300,
                    help="seconds to wait at the start for the load average to fall to 2")
    ap.add_argument("--engine", help="the vorpane-engine to run (another build's, to save its "
                    "reference); default: this tree's release build")
    args = ap.parse_args()
    if args.engine:
        global ours
        ours = args.engine
    for tool in (ours, floor_tool):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: bash bench/setup.sh" % tool)
    unknown = set(args.sets) - set(PLANS) - {REAL}
    if unknown:
        sys.exit("no set %s: the sets are %s" % (", ".join(sorted(unknown)),
                                                 "".join(PLANS) + REAL))
    if REAL in args.sets and not os.path.isdir(args.real):
        sys.exit("%s is not a folder" % args.real)
    if args.cold and not can_drop_caches():
        sys.exit(2)
    if not settled("before the sets", args.settle):
        sys.exit(3)
    results = {}
    for name in args.sets:
        generated = name != REAL
        root = os.path.join(args.root, name) if generated else os.path.abspath(args.real)
        try:
            results[name] = run_set(name, root, args.runs, args.timeout, args.slow,
                                    args.peers.split(","), args.reference, args.save_reference,
                                    args.cold)
        finally:
            # Only a tree this benchmark generated is ever deleted.
            if generated and not args.keep:
                shutil.rmtree(root, ignore_errors=True)
        print_set(name, results[name])
        sys.stdout.flush()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
