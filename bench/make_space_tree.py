#!/usr/bin/env python3
"""Generates the disk-space benchmark tree once: 1,000,000 files (seeded sizes and names with a
mix of extensions, a few hard links) in 10,000 folders three levels deep. Reused when it exists."""
import os
import random
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vorpane-space-bench-1m"
files = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
done_mark = os.path.join(root, ".complete-%d" % files)
if os.path.exists(done_mark):
    sys.exit(0)

rng = random.Random(13)
exts = ["jpg", "mp4", "pdf", "txt", "cc", "h", "py", "json", "zip", "gz", "so", "bin", "", "md"]
dirs = []
for a in range(20):
    for b in range(20):
        for c in range(25):
            dirs.append(os.path.join(root, "d%02d" % a, "sub%02d" % b, "leaf_folder_%02d" % c))
per_dir = files // len(dirs)
payload = bytes(rng.getrandbits(8) for _ in range(16384))
made = 0
for d in dirs:
    os.makedirs(d, exist_ok=True)
    for i in range(per_dir):
        ext = exts[rng.randrange(len(exts))]
        name = "file_%05d_%s" % (i, "x" * rng.randrange(1, 12)) + ("." + ext if ext else "")
        path = os.path.join(d, name)
        size = rng.choice((0, 100, 700, 1500, 3000, 9000, 16384))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        if size:
            os.write(fd, payload[:size])
        os.close(fd)
        made += 1
    if made % 100000 < per_dir:
        print("made %d files" % made, flush=True)
open(done_mark, "w").close()
