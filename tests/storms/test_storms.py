"""Signal storms, racing appenders and failures that must not leak: the
shell keeps every byte the system delivered, never runs a trap inside
itself, and holds no descriptor an abandoned command opened.

Each storm lasts a few seconds at most; its outcome is exact.
"""

import os
import pwd
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pexpect
import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "harness"))
import isolation  # noqa: E402
OLM = os.path.abspath(os.environ.get("OLM", os.path.join(REPO, "build", "olm")))
SANITIZED = os.environ.get("OLM_SANITIZED") == "1"
ENV = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C"}


class Storm:
    """Sends sig to a child every `every` seconds from a thread until stopped.

    The child must not be reaped before the storm stops: its pid could then
    name another process."""

    def __init__(self, pid, sig, every, ready):
        self.pid, self.sig, self.every, self.ready = pid, sig, every, ready
        self.sent = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        # The shell says when its trap is set, by making the file `ready`.
        while not os.path.exists(self.ready):
            if self.stopping.wait(0.001):
                return
        next_time = time.monotonic()
        while not self.stopping.is_set():
            os.kill(self.pid, self.sig)
            self.sent += 1
            next_time += self.every
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join()


def _read_all(stream, into):
    into.append(stream.read())


def run_under_storm(args, sig, every, cwd, timeout=60):
    """Runs the shell with args while sig rains on it once it has made the
    file "ready"; returns (status, stdout, stderr, signals sent)."""
    p = subprocess.Popen([OLM] + args, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = [], []
    readers = [threading.Thread(target=_read_all, args=(p.stdout, out)),
               threading.Thread(target=_read_all, args=(p.stderr, err))]
    with Storm(p.pid, sig, every, os.path.join(cwd, "ready")) as storm:
        for r in readers:
            r.start()
        deadline = time.monotonic() + timeout
        # Wait for the end without reaping, so the pid stays the shell's.
        while os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is None:
            if time.monotonic() > deadline:
                p.kill()
                break
            time.sleep(0.01)
    for r in readers:
        r.join()
    status = p.wait()
    if status == -signal.SIGKILL:
        pytest.fail("the shell did not finish: %s" % err[0].decode(errors="replace")[-2000:])
    return status, out[0].decode(errors="replace"), err[0].decode(errors="replace"), storm.sent


@pytest.fixture
def work():
    with tempfile.TemporaryDirectory(prefix="olm-storm-") as d:
        yield d


def test_a_trapped_interrupt_storm_loses_no_line_of_a_script(work):
    lines = 20000
    script = os.path.join(work, "vars.sh")
    with open(script, "w") as f:
        f.write("trap : 2\n>ready\nn=0\n")
        for i in range(lines):
            f.write("v%d=%d; n=x$n\n" % (i, i))
        # Every line ran once: the last value, and one x per line.
        f.write('echo "$v%d"\necho "$n" | tr -d 0 | wc -c\n' % (lines - 1))
    status, out, err, sent = run_under_storm([script], signal.SIGINT, 0.0003, work)
    assert err == "", err[-2000:]
    assert status == 0
    assert out.split() == [str(lines - 1), str(lines + 1)], (out, sent)
    assert sent > 100


def test_a_trapped_interrupt_storm_drops_no_directory_entry(work):
    names = 30000 if not SANITIZED else 10000
    big = os.path.join(work, "big")
    os.mkdir(big)
    for i in range(names):
        open(os.path.join(big, "f%05d" % i), "w").close()
    script = os.path.join(work, "glob.sh")
    with open(script, "w") as f:
        f.write("trap : 2\n>ready\nfor i in 1 2 3; do set big/*; echo $#; done\n")
    status, out, err, sent = run_under_storm([script], signal.SIGINT, 0.0003, work)
    assert err == ""
    assert status == 0
    assert out.split() == [str(names)] * 3, (out, sent)


def test_a_trap_never_runs_inside_itself(work):
    # The trap takes longer than the gap between arrivals: arrivals during
    # it are kept for one more run after it, never a nested one.
    script = os.path.join(work, "busy.sh")
    with open(script, "w") as f:
        f.write("depth=0 runs=\n"
                "trap 'depth=x$depth; case $depth in xx*) echo nested;; esac; runs=x$runs; "
                "sleep 0.01; depth=$outer' 10\n"
                "outer=0\n"
                ">ready\n"
                "i=0\n"
                "while [ $i -lt 300 ]; do i=`expr $i + 1`; done\n"
                'echo "end $i"\n'
                'echo "$runs" | tr -d \'\\n\' | wc -c >runs\n')
    status, out, err, sent = run_under_storm([script], signal.SIGUSR1, 0.002, work)
    assert err == "", err[-2000:]
    assert status == 0
    assert out == "end 300\n"
    with open(os.path.join(work, "runs")) as f:
        runs = int(f.read())
    assert 0 < runs <= sent


def test_appenders_racing_to_create_a_file_lose_no_line(work):
    script = os.path.join(work, "append.sh")
    with open(script, "w") as f:
        f.write("for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n"
                "  cat <<E >>out &\nline $i\nE\ndone\nwait\n")
    for attempt in range(15):
        out = os.path.join(work, "out")
        if os.path.exists(out):
            os.unlink(out)
        r = subprocess.run([OLM, script], cwd=work, env=ENV, capture_output=True, timeout=30)
        assert r.returncode == 0 and r.stderr == b""
        with open(out) as f:
            got = sorted(f.read().split("\n"))
        assert got == sorted([""] + ["line %d" % i for i in range(1, 21)]), "attempt %d: %r" % (attempt, got)


@pytest.mark.skipif(SANITIZED, reason="the sanitizers need more memory than the limit leaves")
def test_no_space_while_generating_file_names_leaves_no_directory_open(work):
    # An interactive shell under a small data limit: each failure must close
    # the directory it was reading.  Lines are typed one at a time, since
    # an error discards what was typed ahead.
    d = os.path.join(work, "d")
    os.mkdir(d)
    for i in range(3000):
        open(os.path.join(d, "n%0150d" % i), "w").close()
    child = pexpect.spawn("prlimit", ["--data=%d" % (8 << 20), OLM, "-i"], cwd=work,
                          env=dict(ENV, PS1="P> "), encoding="utf-8", timeout=30, echo=False)
    try:
        child.expect("P> ")

        def descriptors():
            # Not through a pipe: the shell holds a pipe's ends for a while.
            child.sendline("ls /proc/$$/fd >fds; wc -l <fds")
            child.expect(r"(\d+)\r\nP> ")
            return int(child.match.group(1))

        before = descriptors()
        for _ in range(5):
            child.sendline(": " + " ".join(["d/*"] * 30))
            child.expect("no space\r\nP> ")
        assert descriptors() == before
    finally:
        child.close(force=True)


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_the_verbose_echo_writes_a_line_per_call(work):
    # The echo of -v goes out a line at a time, not a byte at a time: a
    # script of 2,000 lines (some 20,000 bytes) costs a write per line, and
    # one more where a line spans two reads of the script.
    script = os.path.join(work, "lines.sh")
    with open(script, "w") as f:
        for i in range(2000):
            f.write("x%d=%d\n" % (i, i))
    trace = os.path.join(work, "trace")
    r = subprocess.run(["strace", "-f", "-e", "trace=write", "-o", trace, OLM, "-v", script],
                       cwd=work, env=ENV, capture_output=True, timeout=60)
    assert r.returncode == 0
    assert r.stderr.decode() == open(script).read()
    with open(trace) as f:
        writes = sum(1 for line in f if "write(" in line)
    size = os.path.getsize(script)
    assert 2000 <= writes <= 2000 + size // 64 + 10, writes


# A here-document whose file cannot be made or written.  Each way runs the
# shell in a mount namespace of its own with a fresh tmpfs on /tmp: read-only,
# full at one page, or writable under a file-size limit of 0 set at the
# prompt.  The body is larger than the reader's first write to the file.
CAPTURE_FAILURES = {
    "read-only /tmp": ("ro", None),
    "full /tmp": ("size=4k", None),
    "ulimit 0": ("size=1m", "ulimit 0"),
}
BODY_LINES = 300
HEREDOC_BODY = "".join("echo BODYLINE-%d\n" % i for i in range(BODY_LINES))
HEREDOC_BODY += ">written\n"  # a body line that would make a file if run
HEREDOC_BODY += "".join("echo BODYLINE-%d\n" % i for i in range(BODY_LINES, BODY_LINES + 20))
# A second here-document on the line, read after the first failed.
HEREDOCS = "cat <<EOF; cat <<END\n" + HEREDOC_BODY + "EOF\necho BODYLINE-second\nEND\n"


def _namespace_with_tmp(options):
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o "$0" tmpfs /tmp && exec "$@"', options]


def _namespaces_possible():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    r = subprocess.run(_namespace_with_tmp("ro") + ["true"], capture_output=True)
    return r.returncode == 0


needs_namespaces = pytest.mark.skipif(not _namespaces_possible(),
                                      reason="needs root and mount namespaces for a private /tmp")


@needs_namespaces
@pytest.mark.parametrize("how", sorted(CAPTURE_FAILURES))
def test_a_failed_capture_on_a_pipe_consumes_the_body(work, how):
    # The body, then (once the failure is reported) the next command: no
    # body line runs, the failure is reported once, no file is left.
    options, first = CAPTURE_FAILURES[how]
    p = subprocess.Popen(_namespace_with_tmp(options) + [OLM, "-i"], cwd=work,
                         env=dict(ENV, PS1="P> ", PS2="C> "), stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = []
    reported = threading.Event()

    def read_errors():
        for line in iter(p.stderr.readline, b""):
            err.append(line.decode(errors="replace"))
            if b"cannot create" in line:
                reported.set()
        reported.set()

    reader = threading.Thread(target=read_errors)
    reader.start()
    try:
        p.stdin.write(((first + "\n") if first else "").encode())
        p.stdin.write(HEREDOCS.encode())
        p.stdin.flush()
        assert reported.wait(30), "no failure reported"
        p.stdin.write(b"echo after $?; ls -A /tmp\n")
        p.stdin.close()
        out = p.stdout.read().decode(errors="replace")
        p.wait(30)
    finally:
        if p.poll() is None:
            p.kill()
        reader.join()
    text = "".join(err)
    assert out == "after 1\n", (out[:2000], text[-2000:])  # nothing left in /tmp
    assert re.fullmatch(r"(P> )+(C> )+/tmp/sh-\d+: cannot create\nP> P> ", text), text[-2000:]
    assert text.count("C> ") == BODY_LINES + 24, text.count("C> ")
    assert not os.path.exists(os.path.join(work, "written"))
    assert p.returncode == 0


@needs_namespaces
@pytest.mark.parametrize("how", sorted(CAPTURE_FAILURES))
def test_a_failed_capture_pasted_into_a_terminal_consumes_the_body(work, how):
    # Pasted at once: the terminal hands the shell a line at a time, and the
    # command after the delimiter runs.
    options, first = CAPTURE_FAILURES[how]
    wrapper = _namespace_with_tmp(options)
    child = pexpect.spawn(wrapper[0], wrapper[1:] + [OLM, "-i"], cwd=work,
                          env=dict(ENV, PS1="P> ", PS2=""), encoding="utf-8", timeout=30, echo=False)
    try:
        child.expect_exact("P> ")
        if first:
            child.send(first + "\n")
            child.expect_exact("P> ")
        child.send(HEREDOCS + "echo after $?; ls -A /tmp\n")
        child.expect(r"/tmp/sh-\d+: cannot create\r\nP> ")
        assert "BODYLINE" not in child.before, child.before[-2000:]
        child.expect_exact("after 1\r\nP> ")
        assert child.before == "", child.before[-2000:]
        assert not os.path.exists(os.path.join(work, "written"))
    finally:
        child.close(force=True)


# The process limit.  It counts every process of a real user id and binds
# no privileged one, so the shell runs under a user id of its own that no
# other process on the machine has, with a copy of the binary it can reach.
PROCESS_LIMIT = 6


def _unused_user_id():
    # Below 65534, so that a container's user-id map has it too.
    uid = 30000 + os.getpid() % 30000
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


def run_under_process_limit(script, work, timeout=20):
    uid = _unused_user_id()
    olm = os.path.join(isolation.reachable_copies(OLM), "olm")
    os.chmod(work, 0o777)

    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
        resource.setrlimit(resource.RLIMIT_NPROC, (PROCESS_LIMIT, PROCESS_LIMIT))

    env = dict(ENV)
    if SANITIZED:
        env["ASAN_OPTIONS"] = "detect_leaks=0"  # the leak check needs a thread of its own
    try:
        r = subprocess.run([olm, "-c", script], cwd=work, env=env, capture_output=True,
                           preexec_fn=drop, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("the shell did not finish within %d s" % timeout, pytrace=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run under a user id of its own")


@needs_root
def test_the_fork_retry_collects_ended_background_children(work):
    # Sixty short background commands, five processes at a time, and no
    # wait between them: each fork that fails collects the ones that have
    # ended and goes on at once.
    words = " ".join(str(i) for i in range(60))
    status, out, err = run_under_process_limit(
        "for i in %s; do /bin/echo $i >>lines & done; wait; wc -l <lines" % words, work)
    assert (status, out.split(), err) == (0, ["60"], "")


@needs_root
def test_the_fork_retry_keeps_a_collected_left_sides_status(work):
    # Four sleeps and the left side fill the slots; the fork of the right
    # side collects the left side, whose status is still the pipeline's.
    status, out, err = run_under_process_limit(
        "sleep 1 & sleep 1 & sleep 1 & sleep 1 & (exit 3) | cat; echo $?; wait", work)
    assert (status, out, err) == (0, "3\n", "")


@needs_root
def test_the_fork_retry_reports_a_collected_child_killed_by_a_signal(work):
    # Collected by a fork retry or by the final wait, the child killed by a
    # signal is reported once, with its process id.
    status, out, err = run_under_process_limit(
        "sleep 1 & sleep 1 & sleep 1 & /bin/sh -c 'kill $$' & "
        "for i in 1 2 3 4 5 6; do /bin/true & done; echo ran; wait", work)
    assert (status, out) == (0, "ran\n")
    assert re.fullmatch(r"\S*olm: \d+ Terminated\n", err), err


def test_no_left_side_of_a_long_pipeline_is_forgotten(work):
    # The process that runs the pipeline's last command records every left
    # side before it; its wait in the last command collects them, and the
    # first failing one gives $? there: the 400th of 500, far beyond the
    # table's first twenty slots.
    commands = ["true"] * 499 + ["{ sleep 1; echo $?; }"]
    commands[399] = "(exit 6)"
    script = os.path.join(work, "pipe.sh")
    with open(script, "w") as f:
        f.write(" | ".join(commands) + "\n")
    r = subprocess.run([OLM, script], cwd=work, env=ENV, capture_output=True, timeout=60)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"6\n", b"")
