#!/usr/bin/env python3
"""Runs generated scripts through the sanitizer build of olm for a fixed time
and fails when one of them makes the shell misbehave.

Usage: fuzz_scripts.py BINARY [SECONDS] [--seed N] [--timeout S] [--keep-going]
       fuzz_scripts.py BINARY --replay FILE     (one saved script, same sandbox)
       fuzz_scripts.py BINARY --print N         (script number N of the seed)

Scripts come from scriptgen.py, a fixed seed numbering them: well-formed
generated scripts, mutations of them, and random bytes (8-bit bytes included).
A script is a fault when, while it runs:
  - the sanitizers report (AddressSanitizer or UndefinedBehaviorSanitizer
    output, collected through their log_path, so the script's own standard
    error cannot fake or hide one);
  - the shell, or a shell process it forked, dies of SIGSEGV, SIGABRT, SIGBUS,
    SIGILL or SIGFPE (no script sends those);
  - the shell hangs: a well-formed script still runs after the timeout (every
    one of them ends by construction).  A mutation can make a loop endless, so
    for mutated and random scripts a time-out counts only when a second run
    under -x stays silent (no command traced) for its last seconds while dash,
    when installed, finishes the same script;
  - a here-document file (/tmp/sh-*) is left once the shell and everything it
    started have ended.
The first fault found is reduced (line-wise, then token-wise delta debugging,
keeping the same kind of fault) and printed, and the reduced script is saved
beside the binary (fuzz-scripts-found/).  Exit status 0 only when nothing
was found; 1 on a fault; 2 when the run could not be set up.

Each script runs in a throw-away directory holding a few fixture files, with
a limited environment, standard input from a file, a time limit, and a file
size limit.  As root (or where user namespaces are allowed) the whole run is
inside private mount, process-id and network namespaces with a tmpfs on /tmp:
nothing outside is visible to the scripts, signals cannot leave the
namespace, and /tmp/sh-* holds only the scripts' files.  Elsewhere the run
takes a lock and compares /tmp/sh-* before and after each script.
"""

import argparse
import ctypes
import errno
import fcntl
import glob
import hashlib
import os
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scriptgen  # noqa: E402

CRASH_SIGNALS = {signal.SIGSEGV: "SIGSEGV", signal.SIGABRT: "SIGABRT", signal.SIGBUS: "SIGBUS",
                 signal.SIGILL: "SIGILL", signal.SIGFPE: "SIGFPE"}
# What olm prints for a child that one of those signals killed.
CRASH_MESSAGES = ["Memory fault", "Abort trap", "Bus error", "Illegal instruction",
                  "Floating point exception"]
INSIDE_FLAG = "--inside-sandbox"
OUTPUT_CAP = 256 * 1024
SILENCE = 1.5  # seconds without trace output that make a time-out a hang


KILL_WRAPPER = """#!/bin/sh
# kill [-SIGNAL] PID...: only processes of the caller's own session.
case $1 in -*) sig=$1; shift ;; *) sig=-TERM ;; esac
me=`ps -o sid= -p $$`
for p do
    case $p in ''|*[!0-9]*) echo "kill: $p: refused" >&2; exit 1 ;; esac
    [ "`ps -o sid= -p $p`" = "$me" ] || { echo "kill: $p: not in this session" >&2; exit 1; }
done
exec /bin/kill "$sig" "$@"
"""


def log(msg):
    print(msg, flush=True)


# --- the sandbox ----------------------------------------------------------

UNSHARE = ["unshare", "--mount", "--pid", "--net", "--fork", "--mount-proc",
           "--propagation", "private"]


def sandbox_prefix():
    """The unshare command line that works here, or None."""
    if shutil.which("unshare") is None:
        return None
    tries = [UNSHARE] if os.geteuid() == 0 else []
    tries.append(UNSHARE[:1] + ["--user", "--map-root-user"] + UNSHARE[1:])
    for prefix in tries:
        probe = subprocess.run(prefix + ["sh", "-c", "mount -t tmpfs t /tmp"],
                               capture_output=True)
        if probe.returncode == 0:
            return prefix
    return None


class Sandbox:
    """Where and how scripts run: a directory under /tmp, the fixture files,
    and the check for left-over here-document files."""

    def __init__(self, private, root=None, temp_pattern="/tmp/sh-*", lock=True):
        self.private = private  # our own /tmp and process-id namespace
        self.root = root or "/tmp/olm-fuzz-scripts"
        self.temp_pattern = temp_pattern
        if not private:
            self.root = root or "/tmp/olm-fuzz-scripts-%d" % os.getpid()
            if lock:
                self.lock = open("/tmp/olm-fuzz-scripts.lock", "w")
                fcntl.flock(self.lock, fcntl.LOCK_EX)
            # Orphans of a script come back to us, so that we can wait for them.
            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        self.work = os.path.join(self.root, "w")
        self.san = os.path.join(self.root, "sanitizer")
        self.script = os.path.join(self.root, "script.sh")
        self.stdin = os.path.join(self.root, "stdin.txt")
        with open(self.stdin, "wb") as f:
            f.write(b"one two three\n  lead  trail  \nback\\slash x\n\xc3\xa9 \xff\n\nlast")
        self.path = "/usr/bin:/bin"
        if not private:
            # Without a process-id namespace of its own, a script must not reach
            # other processes: its kill may only signal its own session.
            bindir = os.path.join(self.root, "bin")
            os.makedirs(bindir)
            with open(os.path.join(bindir, "kill"), "w") as f:
                f.write(KILL_WRAPPER)
            os.chmod(os.path.join(bindir, "kill"), 0o755)
            self.path = bindir + ":" + self.path

    def temp_names(self):
        return set(glob.glob(self.temp_pattern))

    def reset(self):
        shutil.rmtree(self.work, ignore_errors=True)
        if os.path.exists(self.work):  # a script took the write bit away
            subprocess.run(["chmod", "-R", "u+rwx", self.work], capture_output=True)
            shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.san, ignore_errors=True)
        os.makedirs(os.path.join(self.work, "sub"))
        os.makedirs(self.san)
        files = {
            b"input.txt": b"alpha beta\ngamma\n\xc3\xa9t\xc3\xa9 \x80\x81\n",
            b"a.c": b"int a;\n", b"b.c": b"", b"ab.txt": b"ab\n", b"x y": b"xy\n",
            b"f1": b"f1 line\n", b"sub/c.h": b"", b"sub/d.c": b"",
            b"inc.sh": b"echo in inc $# $1\nx=from_inc\n",
            b"\xc3\xa9.txt": b"", b"\xff\xfe": b"", b"*star": b"",
        }
        for name, data in files.items():
            with open(os.path.join(self.work.encode(), name), "wb") as f:
                f.write(data)
        if self.private:
            for name in self.temp_names():
                os.unlink(name)
        return self.temp_names()

    def sanitizer_reports(self):
        out = []
        for name in sorted(glob.glob(os.path.join(self.san, "*"))):
            with open(name, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            if text.strip():
                out.append(text)
        return out


# --- running one script ---------------------------------------------------

class Run:
    def __init__(self):
        self.status = None      # exit status of the shell, or None
        self.signal = None      # signal that ended the shell, or None
        self.timed_out = False
        self.silent_at_end = False  # no standard error output for the last SILENCE seconds
        self.lingering = False  # something the shell started outlived the grace time
        self.stdout = b""
        self.stderr = b""
        self.leftovers = []
        self.reports = []


def kill_all(pid, private):
    try:
        if private and os.getpid() == 1:
            os.kill(-1, signal.SIGKILL)  # as process 1: everything else in the namespace
        else:
            os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_script(box, binary, text, flags=(), timeout=5.0, grace=2.0):
    before = box.reset()
    with open(box.script, "wb") as f:
        f.write(scriptgen.to_bytes(text))
    env = {
        "PATH": box.path, "HOME": box.work, "W": box.work, "LC_ALL": "C",
        "ASAN_OPTIONS": "log_path=%s/asan:detect_leaks=0:abort_on_error=0" % box.san,
        "UBSAN_OPTIONS": "log_path=%s/ubsan:print_stacktrace=1:halt_on_error=1" % box.san,
    }
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    argv = [binary] + list(flags) + [box.script]
    pid = os.fork()
    if pid == 0:  # the child: becomes the shell
        try:
            os.setsid()
            os.chdir(box.work)
            fd = os.open(box.stdin, os.O_RDONLY)
            os.dup2(fd, 0)
            os.dup2(out_w, 1)
            os.dup2(err_w, 2)
            os.closerange(3, 1024)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            for s in (signal.SIGINT, signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(s, signal.SIG_DFL)
            os.execve(binary, argv, env)
        finally:
            os._exit(127)
    os.close(out_w)
    os.close(err_w)
    run = Run()
    outs = {out_r: bytearray(), err_r: bytearray()}
    open_fds = [out_r, err_r]
    start = time.monotonic()
    last_err = start
    main_done_at = None
    while True:
        now = time.monotonic()
        if open_fds:
            ready, _, _ = select.select(open_fds, [], [], 0.02)
            for fd in ready:
                data = os.read(fd, 65536)
                if not data:
                    open_fds.remove(fd)
                    os.close(fd)
                    continue
                if fd == err_r:
                    last_err = time.monotonic()
                if len(outs[fd]) < OUTPUT_CAP:
                    outs[fd] += data[:OUTPUT_CAP - len(outs[fd])]
        else:
            time.sleep(0.01)
        # Reap whatever ended: the shell, or orphans that came to us.
        children_left = True
        while True:
            try:
                p, st = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                children_left = False
                break
            if p == 0:
                break
            if p == pid:
                main_done_at = time.monotonic()
                if os.WIFSIGNALED(st):
                    run.signal = os.WTERMSIG(st)
                else:
                    run.status = os.WEXITSTATUS(st)
        now = time.monotonic()
        if main_done_at is None:
            if now - start > timeout:
                run.timed_out = True
                run.silent_at_end = now - last_err >= min(SILENCE, timeout / 2)
                kill_all(pid, box.private)
                main_done_at = now
        elif not children_left and not open_fds:
            break
        elif now - main_done_at > grace:
            run.lingering = True
            kill_all(pid, box.private)
            main_done_at = now - grace + 1.0  # one more second to reap them
    for fd in open_fds:
        os.close(fd)
    run.stdout = bytes(outs[out_r])
    run.stderr = bytes(outs[err_r])
    run.reports = box.sanitizer_reports()
    if not run.lingering and not run.timed_out:
        run.leftovers = sorted(box.temp_names() - before)
    for name in box.temp_names() - before:
        try:
            os.unlink(name)
        except OSError:
            pass
    return run


def dash_finishes(box, text, timeout):
    """Whether dash ends the script in time; taken as yes when dash is missing,
    and outside a process-id namespace of our own, where dash's builtin kill
    could reach any process (only olm's external kill goes through the
    session-bound wrapper)."""
    dash = shutil.which("dash")
    if dash is None or not box.private:
        return True
    run = run_script(box, dash, text, timeout=timeout)
    return not run.timed_out


# --- judging ----------------------------------------------------------------

def sanitizer_signature(report):
    m = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", report)
    if m:
        return "AddressSanitizer " + m.group(1)
    m = re.search(r"([\w/.+-]+:\d+):\d+: runtime error: ([^\n]*)", report)
    if m:
        return "UndefinedBehaviorSanitizer %s: %s" % (os.path.basename(m.group(1)),
                                                       re.sub(r"0x[0-9a-f]+|-?\d+", "N", m.group(2)))
    m = re.search(r"ERROR: (\w+Sanitizer)[: ]*([^\n]*)", report)
    if m:
        return m.group(1) + " " + re.sub(r"0x[0-9a-f]+|\d+", "N", m.group(2))[:60]
    return "sanitizer output"


def judge(box, binary, text, well_formed, timeout):
    """Runs a script; returns (kind, detail, run) for a fault, else (None, None, run)."""
    run = run_script(box, binary, text, timeout=timeout)
    if run.reports:
        return "sanitizer", sanitizer_signature(run.reports[0]), run
    if run.signal in CRASH_SIGNALS:
        return "crash", "the shell died of " + CRASH_SIGNALS[run.signal], run
    err = run.stderr.decode("latin-1")
    for msg in CRASH_MESSAGES:
        if re.search(r"(^|: |\d )%s" % msg, err, re.M):
            return "crash", "a forked shell died: " + msg, run
    if run.timed_out:
        if well_formed:
            return "hang", "no end after %g s" % timeout, run
        traced = run_script(box, binary, text, flags=["-x"], timeout=timeout)
        if traced.timed_out and traced.silent_at_end and dash_finishes(box, text, timeout):
            return "hang", "no end and nothing traced (dash ends it)", run
    if run.leftovers:
        return "leftover", "here-document file left in /tmp", run
    return None, None, run


# --- reduction ------------------------------------------------------------

def ddmin(items, test, deadline):
    """Delta debugging: a smaller list for which test still holds."""
    n = 2
    while len(items) >= 2 and time.monotonic() < deadline:
        chunk = (len(items) + n - 1) // n
        reduced = False
        for i in range(0, len(items), chunk):
            candidate = items[:i] + items[i + chunk:]
            if candidate and test(candidate):
                items = candidate
                n = max(n - 1, 2)
                reduced = True
                break
            if time.monotonic() >= deadline:
                break
        if not reduced:
            if n >= len(items):
                break
            n = min(len(items), n * 2)
    return items


def reduce_script(box, binary, text, kind, detail, well_formed, timeout, seconds):
    """Line-wise, then token-wise reduction keeping the same kind of fault."""
    deadline = time.monotonic() + seconds
    cache = {}

    def same_fault(candidate):
        key = hashlib.sha1(scriptgen.to_bytes(candidate)).hexdigest()
        if key not in cache:
            k, d, _ = judge(box, binary, candidate, well_formed and kind != "hang", timeout)
            if kind == "hang" and k == "hang" and well_formed:
                # A cut can make a loop endless: insist on the stricter check.
                k, d = ("hang", detail) if d.startswith("no end and nothing") else (None, None)
            cache[key] = (k == kind and (kind != "sanitizer" or d == detail)
                          and (kind != "crash" or d == detail))
        return cache[key]

    if not same_fault(text):
        return None, False
    lines = text.split("\n")
    lines = ddmin(lines, lambda ls: same_fault("\n".join(ls)), deadline)
    text = "\n".join(lines)
    parts = re.split(r"(\s+)", text)
    words = [i for i, p in enumerate(parts) if p and not p.isspace()]

    def build(keep):
        keep = set(keep)
        return "".join(p for i, p in enumerate(parts) if i in keep or not p or p.isspace())

    kept = ddmin(words, lambda ws: same_fault(build(ws)), deadline)
    return build(kept), time.monotonic() >= deadline


# --- the run ----------------------------------------------------------------

def make_script(seed, number):
    rng = random.Random("%d:%d" % (seed, number))
    k = rng.random()
    if k < 0.6:
        return "generated", scriptgen.generate(rng)
    if k < 0.9:
        return "mutated", scriptgen.mutate(rng, scriptgen.generate(rng))
    return "random", scriptgen.random_bytes(rng)


def show(text):
    data = scriptgen.to_bytes(text)
    sys.stdout.flush()
    sys.stdout.buffer.write(data if data.endswith(b"\n") else data + b"\n")
    sys.stdout.flush()
    if any(b >= 0x80 or (b < 0x20 and b not in (9, 10)) for b in data):
        log("--- the same, with the bytes outside printable ASCII escaped")
        for line in data.split(b"\n"):
            log(repr(line)[2:-1])


def report(box, binary, args, number, source, text, kind, detail, run, found_dir):
    log("")
    log("fuzz-scripts: FAULT (%s): %s" % (kind, detail))
    log("  script #%d of seed %d (%s)" % (number, args.seed, source))
    if run.reports:
        log("--- sanitizer report (start)")
        log("\n".join(run.reports[0].splitlines()[:40]))
    elif run.stderr:
        log("--- standard error of the shell (start)")
        log(run.stderr.decode("utf-8", "replace")[:2000])
    log("--- reducing (at most %d s)" % args.reduce_seconds)
    well_formed = source == "generated"
    reduced, out_of_time = reduce_script(box, binary, text, kind, detail, well_formed,
                                         args.reduce_timeout if kind == "hang" else args.timeout,
                                         args.reduce_seconds)
    if reduced is None:
        log("--- not reduced: a second run under the reduction's check did not show the same "
            "fault%s" % (" (for a hang: the shell went on tracing commands, or dash did not end "
                         "the script either)" if kind == "hang" else ""))
        reduced = text
    again = judge(box, binary, reduced, False, args.timeout)
    os.makedirs(found_dir, exist_ok=True)
    stem = os.path.join(found_dir, "%s-seed%d-%d" % (kind, args.seed, number))
    with open(stem + ".sh", "wb") as f:
        f.write(scriptgen.to_bytes(reduced))
    with open(stem + ".orig.sh", "wb") as f:
        f.write(scriptgen.to_bytes(text))
    log("--- reduced script (%d lines%s; saved as %s.sh, the original as %s.orig.sh)"
        % (reduced.count("\n") + 1, ", reduction stopped by its time limit" if out_of_time else "",
           stem, stem))
    show(reduced)
    log("--- end of reduced script")
    if again[0] is not None and again[2].reports:
        log("--- its sanitizer report (start)")
        log("\n".join(again[2].reports[0].splitlines()[:30]))
    elif again[0] is not None and again[2].stderr:
        log("--- its standard error (start)")
        log(again[2].stderr.decode("utf-8", "replace")[:1500])
    log("  run it again: %s %s --replay %s" % (os.path.relpath(__file__), args.binary, stem + ".sh"))


def replay(box, binary, args):
    """Runs one saved script the way the fuzz run did and tells what it saw."""
    text = args.replay_text
    kind, detail, run = judge(box, binary, text, True, args.timeout)
    ending = "signal %d" % run.signal if run.signal else "status %s" % run.status
    log("fuzz-scripts: %s: %s (%s%s)" % (args.replay, "FAULT (%s): %s" % (kind, detail) if kind
                                         else "no fault", ending,
                                         ", timed out" if run.timed_out else ""))
    if run.reports:
        log(run.reports[0])
    elif run.stderr:
        log("--- standard error")
        log(run.stderr.decode("utf-8", "replace")[-4000:])
    shutil.rmtree(box.root, ignore_errors=True)
    return 1 if kind else 0


def fuzz(args):
    binary = os.path.abspath(args.binary)
    box = Sandbox(private=args.inside)
    if not box.private:
        log("fuzz-scripts: no private namespaces here; using a lock and comparing /tmp/sh-*")
    if args.replay:
        return replay(box, binary, args)
    found_dir = os.path.join(os.path.dirname(binary), "fuzz-scripts-found")
    deadline = time.monotonic() + args.seconds
    stats = {"generated": 0, "mutated": 0, "random": 0}
    ended = 0
    statuses = {}
    ignored_timeouts = 0
    syntax_errors = []  # generated scripts the shell would not parse
    lingering = 0
    faults = set()
    number = 0
    while time.monotonic() < deadline:
        number += 1
        source, text = make_script(args.seed, number)
        stats[source] += 1
        kind, detail, run = judge(box, binary, text, source == "generated", args.timeout)
        if run.timed_out and kind is None:
            ignored_timeouts += 1
        lingering += run.lingering
        if source == "generated":
            ended += b"end-of-script" in run.stdout
            key = "signal %d" % run.signal if run.signal else "status %s" % run.status
            statuses[key] = statuses.get(key, 0) + 1
            if run.status == 2 and b"syntax error" in run.stderr:
                syntax_errors.append(number)
        if kind is None:
            continue
        if (kind, detail) in faults:
            continue
        faults.add((kind, detail))
        report(box, binary, args, number, source, text, kind, detail, run, found_dir)
        if not args.keep_going:
            break
    total = sum(stats.values())
    log("")
    log("fuzz-scripts: %d scripts (%d generated, %d mutated, %d random bytes), seed %d"
        % (total, stats["generated"], stats["mutated"], stats["random"], args.seed))
    if stats["generated"]:
        common = sorted(statuses.items(), key=lambda kv: -kv[1])[:6]
        log("  generated scripts that ran to their last line: %d of %d; endings: %s"
            % (ended, stats["generated"], ", ".join("%s x%d" % kv for kv in common)))
    if syntax_errors:
        # Either the generator wrote something the language does not allow, or the
        # parser refused a valid script: worth a look, though not counted as a fault.
        log("  generated scripts refused with a syntax error: %d (numbers %s; print one with "
            "--print N)" % (len(syntax_errors), " ".join(map(str, syntax_errors[:8]))))
    log("  time-outs of mutated scripts not counted (an endless loop of the script): %d; "
        "runs whose background commands outlived the shell: %d" % (ignored_timeouts, lingering))
    shutil.rmtree(box.root, ignore_errors=True)
    if faults:
        log("fuzz-scripts: %d fault(s) found" % len(faults))
        return 1
    if stats["generated"] and ended == 0:
        # Not one script ran through: the shell never ran them (a binary it
        # could not execute ends every one with 127), so nothing was tested.
        log("fuzz-scripts: no generated script ran to its end: the shell did not run them")
        return 2
    log("fuzz-scripts: nothing found")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary", help="the shell to run, normally build-asan/olm")
    ap.add_argument("seconds", nargs="?", type=float, default=60.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=5.0, help="seconds per script")
    ap.add_argument("--reduce-seconds", type=int, default=300)
    ap.add_argument("--reduce-timeout", type=float, default=3.0,
                    help="seconds per script while a hang is reduced")
    ap.add_argument("--keep-going", action="store_true",
                    help="go on after a fault, reporting each kind once")
    ap.add_argument("--no-sandbox", action="store_true",
                    help="do not try namespaces (use the lock instead)")
    ap.add_argument("--replay", metavar="FILE",
                    help="run one saved script (a reduced one, say) and report what it does")
    ap.add_argument("--print", type=int, metavar="N",
                    help="print script number N of the seed and stop")
    ap.add_argument(INSIDE_FLAG, dest="inside", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.replay:
        # Read now: inside the sandbox a tmpfs will cover /tmp.
        with open(args.replay, "rb") as f:
            args.replay_text = f.read().decode("utf-8", "surrogateescape")
    if args.print is not None:
        sys.stdout.buffer.write(scriptgen.to_bytes(make_script(args.seed, args.print)[1]))
        return 0
    if not os.access(args.binary, os.X_OK):
        log("fuzz-scripts: no binary %s (make sanitize builds build-asan/olm)" % args.binary)
        return 2
    if args.inside:
        if os.getpid() != 1:
            # Killing "everything" is only safe as the first process of a namespace.
            log("fuzz-scripts: %s is for the run inside its own namespaces" % INSIDE_FLAG)
            return 2
        # The binary (and what it was built with) may lie under /tmp, which
        # the tmpfs is about to cover: such folders are kept visible by
        # binding them back into the new /tmp at the same paths.
        args.binary = os.path.abspath(args.binary)
        keep = [d for d in (os.path.dirname(args.binary),) if d == "/tmp" or d.startswith("/tmp/")]
        if keep:
            subprocess.run(["mount", "--bind", "/tmp", "/mnt"], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m,mode=1777", "olm-fuzz", "/tmp"],
                       check=True)
        for d in keep:
            os.makedirs(d, exist_ok=True)
            subprocess.run(["mount", "--bind", "/mnt" + d[len("/tmp"):], d], check=True)
        if not os.access(args.binary, os.X_OK):
            log("fuzz-scripts: %s cannot be reached inside the sandbox" % args.binary)
            return 2
        return fuzz(args)
    prefix = None if args.no_sandbox else sandbox_prefix()
    if prefix is not None:
        argv = prefix + [sys.executable, os.path.abspath(__file__), INSIDE_FLAG] + sys.argv[1:]
        return subprocess.run(argv).returncode
    return fuzz(args)


if __name__ == "__main__":
    sys.exit(main())
