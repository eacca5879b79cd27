"""A private /tmp for the behaviour suites, and copies an unprivileged user can reach.

The shell keeps here-document files in /tmp (/tmp/sh-*), and the suites check
that none is left behind.  Run as root, each behaviour case runs in a child
process with a private mount namespace that has its own empty tmpfs on /tmp:
the files found there once the case's processes have ended are exactly those
the case left, whatever else runs on the machine.  The interactive suite
moves its whole process into one such namespace.  Folders the tests need
that lie under /tmp (a checkout there, say) are bound into the private /tmp
at their own paths.  Where the machine refuses a namespace (not root, or
unshare not allowed), the suites use the real /tmp and take turns through a
lock file, so that no suite sees another's files.

A case or session run as an unprivileged user cannot enter a checkout kept
in a private folder (a clone under /root, or in a mktemp -d folder), so it
runs copies of the binary and of the harness's helper scripts, kept in a
folder every user can enter, made once per process and removed at its end.
"""

import atexit
import ctypes
import fcntl
import json
import os
import shutil
import tempfile
import time
import traceback

CLONE_NEWNS = 0x00020000
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000

SETTLE = 5  # seconds a case's processes get to end after the case
LOCK = "/tmp/olm-suites.lock"

_libc = ctypes.CDLL(None, use_errno=True)
_libc.unshare.argtypes = [ctypes.c_int]
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
_copies = None  # the folder of reachable copies, once made
_lock = None  # the descriptor holding LOCK, once taken


def _call(what, result):
    if result != 0:
        number = ctypes.get_errno()
        raise OSError(number, "%s: %s" % (what, os.strerror(number)))


def enter_private_tmp(keep=()):
    """Moves this process into a new mount namespace with an empty tmpfs on
    /tmp; the folders in `keep`, and the reachable copies if made, stay
    visible at their paths.  Raises OSError when the machine does not allow
    it."""
    _call("unshare", _libc.unshare(CLONE_NEWNS))
    # Private first, so that nothing mounted here reaches the real /tmp.
    _call("mount", _libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None))
    # Opened in the new namespace, where the binds below may take them from;
    # a parent folder first, so that its children come along with it.
    folders = sorted({os.path.realpath(f) for f in list(keep) + ([_copies] if _copies else [])})
    kept = [(f, os.open(f, os.O_PATH | os.O_DIRECTORY)) for f in folders if f.startswith("/tmp/")]
    _call("mount tmpfs", _libc.mount(b"tmpfs", b"/tmp", b"tmpfs", 0, b"mode=1777"))
    for folder, fd in kept:
        if not os.path.isdir(folder):
            os.makedirs(folder)
            source = ("/proc/self/fd/%d" % fd).encode()
            _call("bind " + folder, _libc.mount(source, folder.encode(), None, MS_BIND, None))
        os.close(fd)


def private_tmp_possible(keep=()):
    """Whether this machine lets a child process have a private /tmp that
    keeps the folders in `keep`."""
    if os.geteuid() != 0:
        return False
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            enter_private_tmp(keep)
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0


def isolate_process(keep=()):
    """Gives this whole process a private /tmp that keeps the folders in
    `keep`, or else takes the lock that makes suites sharing the real /tmp
    take turns.  Returns True for the private /tmp."""
    if os.geteuid() == 0 and private_tmp_possible(keep):
        try:
            enter_private_tmp(keep)
            return True
        except OSError:
            pass
    take_turns()
    return False


def take_turns():
    """Waits until no other suite that shares the real /tmp runs, and holds
    that until this process ends."""
    global _lock
    if _lock is not None:
        return
    try:
        fd = os.open(LOCK, os.O_RDWR | os.O_CREAT, 0o666)
    except PermissionError:
        fd = os.open(LOCK, os.O_RDONLY)  # made by another user; flock needs no write access
    fcntl.flock(fd, fcntl.LOCK_EX)
    _lock = fd


def temp_names():
    """The names of the here-document files in /tmp."""
    return {n for n in os.listdir("/tmp") if n.startswith("sh-")}


def settled_leftovers(before):
    """Files in /tmp, not in `before`, that are still there after a moment:
    background processes of a case may still be on their way out."""
    for _ in range(20):
        left = temp_names() - before
        if not left:
            return left
        time.sleep(0.1)
    return left


def _namespace_members():
    """The other processes in this process's mount namespace."""
    mine = os.readlink("/proc/self/ns/mnt")
    me = os.getpid()
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != me:
            try:
                if os.readlink("/proc/%s/ns/mnt" % entry) == mine:
                    members.append(int(entry))
            except OSError:
                pass  # gone, or a zombie
    return members


def _wait_alone(seconds):
    deadline = time.monotonic() + seconds
    while _namespace_members() and time.monotonic() < deadline:
        time.sleep(0.02)


def run_in_private_tmp(work, keep=()):
    """Runs work() in a child process that has a private /tmp keeping the
    folders in `keep`; once every other process in that namespace has ended
    (or SETTLE seconds have passed), looks at its /tmp.  Returns work()'s
    result, which json must be able to carry, and the set of here-document
    files left there.  An exception in the child is raised again here as
    RuntimeError, with the child's traceback."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(reader)
            try:
                enter_private_tmp(keep)
                result = work()
                _wait_alone(SETTLE)
                message = {"result": result, "left": sorted(temp_names())}
            except BaseException:
                message = {"error": traceback.format_exc()}
            with os.fdopen(writer, "w") as f:
                json.dump(message, f)
        finally:
            os._exit(0)
    os.close(writer)
    with os.fdopen(reader) as f:
        text = f.read()
    os.waitpid(pid, 0)
    message = json.loads(text) if text else {"error": "the child process ended without an answer"}
    if "error" in message:
        raise RuntimeError(message["error"])
    return message["result"], set(message["left"])


def reachable_copies(binary, helpers=None):
    """A folder that every user can enter, holding a copy of `binary` named
    olm and, when `helpers` names a folder, a copy of the helper scripts in
    it (not its Python modules) in harness/.  Made on the first call; later
    calls return the same folder."""
    global _copies
    if _copies is None:
        folder = tempfile.mkdtemp(prefix="olm-run-")
        atexit.register(shutil.rmtree, folder, True)
        shutil.copy(binary, os.path.join(folder, "olm"))
        if helpers:
            shutil.copytree(helpers, os.path.join(folder, "harness"),
                            ignore=shutil.ignore_patterns("*.py", "__pycache__"))
        for root, _, files in os.walk(folder):
            for path in [root] + [os.path.join(root, n) for n in files]:
                mode = os.stat(path).st_mode
                os.chmod(path, mode | (0o555 if mode & 0o111 else 0o444))
        _copies = folder
    return _copies
