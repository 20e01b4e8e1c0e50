"""What the benchmarks that run peers share: one command's wall time and peak memory, the load
gate (figures are never taken on a busy machine), the size of a tree in entries and path bytes,
and the byte-for-byte comparison of our outputs between runs and against a saved reference."""
import json
import os
import shutil
import sys
import subprocess
import time

# The highest 1-minute load average at which figures are reported.
MAX_LOAD = 2.0


# Starts each measured command (bench/peak_of.c, built with the release preset).
PEAK_OF = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "build/release/bin/peak_of")


def measure(cmd):
    """Runs cmd to its end: (wall seconds, its own maximum resident set in MiB); exits when it
    fails. The kernel carries a process's peak across exec, so a child of this Python process
    would report Python's own peak (some 15 MiB) as its floor: cmd is started by peak_of, a small
    C program, and the floor is peak_of's resident set, about 1 MiB."""
    if not os.path.exists(PEAK_OF):
        sys.exit("%s is missing: build the release preset first" % PEAK_OF)
    proc = subprocess.run([PEAK_OF] + list(cmd), stdout=subprocess.PIPE, text=True)
    figures = proc.stdout.split()
    if proc.returncode != 0 or len(figures) != 2:
        sys.exit("%s failed with %d" % (" ".join(cmd), proc.returncode))
    return float(figures[0]), int(figures[1]) / 1024.0


def load_average():
    return os.getloadavg()[0]


def quiet_enough(when):
    """Prints the 1-minute load average; False (with the reason printed) when it is above
    MAX_LOAD, so that the caller reports no figures."""
    load = load_average()
    print("load average (1 minute) %s: %.2f" % (when, load), flush=True)
    if load > MAX_LOAD:
        print("the machine is busy (load above %.0f): no figures are reported" % MAX_LOAD,
              flush=True)
        return False
    return True


def settled(when, wait):
    """Waits up to `wait` seconds for the 1-minute load average to fall to MAX_LOAD (the load a
    previous run left behind fades within a few minutes), printing it; answers whether it did."""
    deadline = time.monotonic() + wait
    load = load_average()
    while load > MAX_LOAD and time.monotonic() < deadline:
        print("load average (1 minute) %s: %.2f, waiting for it to fall to %.0f" % (
            when, load, MAX_LOAD), flush=True)
        time.sleep(min(15.0, max(0.0, deadline - time.monotonic())))
        load = load_average()
    return quiet_enough(when)


def _machine_busy_seconds():
    """CPU seconds the whole machine has spent busy since boot (every processor summed)."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal ...: everything but idle and iowait.
    busy = sum(fields[:3]) + sum(fields[5:8])
    return busy / os.sysconf("SC_CLK_TCK")


def _own_cpu_seconds():
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


class OtherWork:
    """Watches how busy the rest of the machine is while the runs go on: the processors' busy
    time less our own and our children's. The 1-minute load average cannot tell that apart from
    the runs' own threads, which push it above the gate on their own."""

    # The most processors that other processes may keep busy, on average, during the runs.
    MAX_CORES = 1.0

    def __init__(self):
        self.start = (_machine_busy_seconds(), _own_cpu_seconds(), time.monotonic())

    def cores(self):
        """The processors other processes kept busy on average since this watch began."""
        busy, own, now = _machine_busy_seconds(), _own_cpu_seconds(), time.monotonic()
        return max(0.0, (busy - self.start[0]) - (own - self.start[1])) / max(now - self.start[2], 1e-9)

    def quiet(self):
        """Prints the others' average use; False (with the reason) when it is above MAX_CORES."""
        others = self.cores()
        print("other processes kept %.2f processors busy on average during the runs" % others,
              flush=True)
        if others > self.MAX_CORES:
            print("the machine is busy (others above %.1f processors): no figures are reported"
                  % self.MAX_CORES, flush=True)
            return False
        return True


def tree_size(root):
    """(entries, path bytes) of a tree: every file, link and folder below root, and the sum of
    their full paths' lengths in bytes (the root itself counted once). A folder that cannot be
    listed counts as empty."""
    entries, path_bytes = 1, len(os.fsencode(root))
    stack = [os.fsencode(root)]
    while stack:
        folder = stack.pop()
        try:
            with os.scandir(folder) as it:
                for e in it:
                    entries += 1
                    path_bytes += len(e.path)
                    if e.is_dir(follow_symlinks=False):
                        stack.append(e.path)
        except OSError:
            pass
    return entries, path_bytes


DROP_CACHES = "/proc/sys/vm/drop_caches"


def can_drop_caches():
    """Whether this process may empty the page cache (root only); prints why not."""
    if os.access(DROP_CACHES, os.W_OK):
        return True
    print("cold runs empty the page cache through %s, which needs root" % DROP_CACHES, flush=True)
    return False


def drop_caches():
    """Writes dirty pages out and empties the page cache, the dentries and the inodes, as after a
    restart: the next run reads every folder and file from the disk."""
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


def bytes_per_entry(peak_mib, entries, path_bytes):
    """(peak bytes per entry, peak bytes per entry beyond the paths' bytes)."""
    peak = peak_mib * 1024 * 1024
    return peak / entries, (peak - path_bytes) / entries


# Fields of a results file that differ between two runs over the same tree: the time it was
# written and the scan's duration in the header, the volume's free and available bytes in the
# disk-space section.
_HEADER_TIMES = ((32, 8), (80, 8))
_SPACE_AT = 240
_SPACE_VOLUME_FREE = ((168, 16),)


def results_file_key(path):
    """The results file's bytes with the fields that change from run to run zeroed."""
    data = bytearray(open(path, "rb").read())
    for off, n in _HEADER_TIMES:
        data[off:off + n] = bytes(n)
    if len(data) >= _SPACE_AT + 16:
        space = int.from_bytes(data[_SPACE_AT:_SPACE_AT + 8], "little")
        if space:
            for off, n in _SPACE_VOLUME_FREE:
                data[space + off:space + off + n] = bytes(n)
    return bytes(data)


def report_key(text):
    """A duplicates report with the time it was made and the scan's duration taken out."""
    report = json.loads(text)
    report.pop("generated_at", None)
    report.pop("scan_duration_ms", None)
    return json.dumps(report, sort_keys=True, indent=1).encode()


def same_bytes(label, a, b):
    """Prints whether two outputs are byte for byte the same; answers it."""
    if a == b:
        print("%s: byte for byte the same (%d bytes)" % (label, len(a)), flush=True)
        return True
    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    print("%s: DIFFERENT (%d and %d bytes, first difference at byte %d)" % (
        label, len(a), len(b), first), flush=True)
    return False


def check_reference(label, key, reference_dir, name, save):
    """Compares an output's key with the one saved under reference_dir/name, or saves it there
    when save is set. Answers False only for a difference."""
    if reference_dir is None:
        return True
    path = os.path.join(reference_dir, name)
    if save:
        os.makedirs(reference_dir, exist_ok=True)
        with open(path, "wb") as f:
            f.write(key)
        print("%s: saved as the reference %s" % (label, path), flush=True)
        return True
    if not os.path.exists(path):
        sys.exit("no reference %s: make it first with --save-reference" % path)
    return same_bytes("%s against the reference" % label, key, open(path, "rb").read())


def peer_available(cmd):
    return shutil.which(cmd[0]) is not None
