# Runs a program on a pseudo-terminal of its own, as a user's terminal runs it: `foreground`, the
# program holds the terminal's foreground (as a command typed at a shell does); `background`, it
# runs in a process group of its own beside the terminal's foreground (as `program &` does in an
# interactive shell). What the terminal shows is copied to standard output; SIGTERM ends the
# program's process group. The exit code is the program's.
#
# Usage: python3 pty_run.py foreground|background PROGRAM [ARG...]
import os
import pty
import signal
import sys


def signal_group(group):
    try:
        os.killpg(group, signal.SIGTERM)
    except ProcessLookupError:
        pass


def run_in_background(argv):
    job = os.fork()
    if job == 0:
        os.setpgid(0, 0)
        os.execv(argv[0], argv)
    # Both sides put the job in its group, so that it is there before either goes on; the job may
    # have started the program already (EACCES) or ended (ESRCH), having put itself there first.
    try:
        os.setpgid(job, job)
    except (PermissionError, ProcessLookupError):
        pass
    signal.signal(signal.SIGTERM, lambda *_: signal_group(job))
    while True:
        try:
            _, status = os.waitpid(job, 0)
            break
        except InterruptedError:
            continue
    os._exit(os.waitstatus_to_exitcode(status) & 0xFF)


def main():
    mode, argv = sys.argv[1], sys.argv[2:]
    pid, master = pty.fork()
    if pid == 0:
        if mode == 'background':
            run_in_background(argv)
        os.execv(argv[0], argv)
    signal.signal(signal.SIGTERM, lambda *_: signal_group(pid))
    while True:
        try:
            chunk = os.read(master, 4096)
        except InterruptedError:
            continue
        except OSError:
            break
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


main()
