"""What the benchmarks that run peers share: one command's wall time and peak memory."""
import os
import sys
import time
import subprocess


def measure(cmd):
    """Runs cmd to its end: (wall seconds, maximum resident set in MiB); exits when it fails."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed with %d" % (" ".join(cmd), os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_maxrss / 1024.0
