#!/usr/bin/env python3
"""The file browser's commands through the dispatcher (build/release/bin/browser_command, one
process per call), side by side with the tools that do the same work, in one run: wall time (the
median of several alternating runs) and peak memory (maximum resident set) of each, and our ratio
to each peer.

- `list_directory` of a folder of 100,000 and of 1,000,000 empty files, beside `ls -f` (the
  readdir floor) and `find DIR -maxdepth 1 -printf '%s %T@ %y %p\\n'` (one lstat per entry, as the
  listing does). Goal: within 2 times find.
- `batch_copy` of a 4 GiB file beside `cp --reflink=never`, and of a tree of 100,000 small files
  beside `cp -r`. Goal: within 1.2 times cp, with memory flat (not growing with the bytes copied).
- A `batch_move` across volumes (a tree of 20,000 small files and a 256 MiB file from /dev/shm to
  the disk) beside `mv`. Goal: within 1.2 times mv.

The fixtures are made once under WORK (default /tmp/vorpane-browser-bench, on the disk) and kept;
copies and moved trees are removed after each run. Figures are reported only while the 1-minute
load average stays at or below 2 (making the fixtures raises it for a minute or two:
--make-only makes them and stops).

Run: python3 bench/browser_vs_peers.py [--work DIR] [--runs N] [--no-big] [--make-only]
     (after a release build: cmake --preset release && cmake --build --preset release)"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

from peer_timing import OtherWork, measure, quiet_enough

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
ap.add_argument("--work", default="/tmp/vorpane-browser-bench")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--no-big", action="store_true", help="leave out the 4 GiB copy")
ap.add_argument("--make-only", action="store_true", help="make the fixtures and stop")
ap.add_argument("--command", default=os.path.join(repo, "build/release/bin/browser_command"))
opts = ap.parse_args()
shm = "/dev/shm"

if not os.path.exists(opts.command):
    sys.exit("%s is missing: build the release preset first" % opts.command)
if not os.path.isdir(shm):
    sys.exit("the cross-volume move needs a tmpfs at /dev/shm")


def ours(command, args):
    return [opts.command, command, json.dumps(args)]


def make_flat(path, count):
    """A folder of count empty files, made once (a marker names its count)."""
    marker = path + ".made"
    if os.path.exists(marker):
        return
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for i in range(count):
        os.close(os.open("%s/f%07d" % (path, i), os.O_CREAT | os.O_WRONLY, 0o644))
    open(marker, "w").close()


def make_small_tree(path, count, big_mib=0):
    """count files of 100 bytes in folders of 1,000, plus one file of big_mib MiB when asked."""
    marker = path + ".made"
    if os.path.exists(marker):
        return
    shutil.rmtree(path, ignore_errors=True)
    body = b"x" * 100
    for i in range(count):
        folder = "%s/d%03d" % (path, i // 1000)
        if i % 1000 == 0:
            os.makedirs(folder)
        with open("%s/f%06d" % (folder, i), "wb") as f:
            f.write(body)
    if big_mib:
        write_random(path + "/big.bin", big_mib)
    open(marker, "w").close()


def write_random(path, mib):
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def compare(title, goal, runners, prepare=None, clean=None):
    """runners: [(label, argv)], the first ours. Alternates them run by run; prints the median
    wall time and the highest peak memory of each and our ratio to each peer."""
    times = {label: [] for label, _ in runners}
    peaks = {label: 0.0 for label, _ in runners}
    for run in range(opts.runs):
        order = runners if run % 2 == 0 else list(reversed(runners))
        for label, argv in order:
            if prepare:
                prepare(label)
            wall, peak = measure(argv)
            times[label].append(wall)
            peaks[label] = max(peaks[label], peak)
            if clean:
                clean(label)
    print("\n%s (median of %d runs; %s)" % (title, opts.runs, goal))
    ours_label = runners[0][0]
    ours_time = statistics.median(times[ours_label])
    for label, _ in runners:
        t = statistics.median(times[label])
        ratio = "" if label == ours_label else "   ours / this: %.2fx" % (ours_time / t)
        print("  %-34s %8.3f s  %8.1f MiB%s" % (label, t, peaks[label], ratio))


work = opts.work
os.makedirs(work, exist_ok=True)
print("making the fixtures under %s (once)" % work, flush=True)
make_flat(work + "/list-100k", 100_000)
make_flat(work + "/list-1m", 1_000_000)
make_small_tree(work + "/small-100k", 100_000)
make_small_tree(work + "/move-template", 20_000, big_mib=256)
if not opts.no_big and not os.path.exists(work + "/big-4g.bin"):
    write_random(work + "/big-4g.bin.partial", 4096)
    os.rename(work + "/big-4g.bin.partial", work + "/big-4g.bin")
if opts.make_only or not quiet_enough("before"):
    sys.exit(0)
others = OtherWork()

for name in ("list-100k", "list-1m"):
    folder = "%s/%s" % (work, name)
    find_format = "%s %T@ %y %p\\n"
    compare("list a folder of %s files" % name[5:], "goal: within 2x find", [
        ("list_directory", ours("list_directory", {"path": folder, "includeHidden": True})),
        ("ls -f", ["ls", "-f", folder]),
        ("find -maxdepth 1 -printf", ["find", folder, "-maxdepth", "1", "-printf", find_format]),
    ])

copies = work + "/copies"
os.makedirs(copies, exist_ok=True)


def clean_copies(_label):
    for entry in os.listdir(copies):
        remove(os.path.join(copies, entry))


if not opts.no_big:
    src = work + "/big-4g.bin"
    compare("copy a 4 GiB file", "goal: within 1.2x cp, memory flat", [
        ("batch_copy", ours("batch_copy", {"operations": [[src, copies + "/big-4g.bin"]]})),
        ("cp --reflink=never", ["cp", "--reflink=never", src, copies + "/big-4g.bin"]),
    ], clean=clean_copies)

src = work + "/small-100k"
compare("copy a tree of 100,000 small files", "goal: within 1.2x cp -r", [
    ("batch_copy", ours("batch_copy", {"operations": [[src, copies + "/small"]]})),
    ("cp -r", ["cp", "-r", src, copies + "/small"]),
], clean=clean_copies)

moved_from = "%s/vorpane-browser-bench-move" % shm
moved_to = copies + "/moved"


def fill_shm(_label):
    remove(moved_from)
    subprocess.run(["cp", "-r", work + "/move-template", moved_from], check=True)


compare("move 20,000 small files and a 256 MiB file from /dev/shm to the disk",
        "goal: within 1.2x mv", [
            ("batch_move", ours("batch_move", {"operations": [[moved_from, moved_to]]})),
            ("mv", ["mv", moved_from, moved_to]),
        ], prepare=fill_shm, clean=clean_copies)
remove(moved_from)

others.quiet()
