"""The fuzz driver finds and reduces each kind of fault: it is run here on a
stand-in shell that misbehaves when its script holds a trigger word, since
olm itself should give it nothing to find."""

import os
import signal
import stat
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_scripts  # noqa: E402

FAKE_SHELL = r'''#!%(python)s
import os, signal, sys, time
text = open(sys.argv[-1], "rb").read()
if b"CRASH" in text:
    os.kill(os.getpid(), signal.SIGSEGV)
if b"SANITIZE" in text:
    opts = dict(o.split("=", 1) for o in os.environ["ASAN_OPTIONS"].split(":"))
    with open("%%s.%%d" %% (opts["log_path"], os.getpid()), "w") as f:
        f.write("==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1\n")
    sys.exit(1)
if b"CHILD" in text:
    sys.stderr.write("script: 1234 Memory fault\n")
if b"LEAVE" in text:
    open(os.path.join(%(tmp)r, "sh-1"), "w").close()
if b"HANG" in text:
    time.sleep(60)
'''

FILLER = ["echo one", "x=1; y=2", "if true; then echo two; fi", "for i in a b; do :; done"]


@pytest.fixture
def shell(tmp_path):
    temps = tmp_path / "tmp"
    temps.mkdir()
    path = tmp_path / "fake-shell"
    path.write_text(FAKE_SHELL % {"python": sys.executable, "tmp": str(temps)})
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    box = fuzz_scripts.Sandbox(private=False, root=str(tmp_path / "box"),
                               temp_pattern=str(temps / "sh-*"), lock=False)
    return box, str(path)


def script_with(line):
    return "\n".join(FILLER[:2] + [line] + FILLER[2:]) + "\n"


@pytest.mark.parametrize("trigger,kind,detail", [
    ("CRASH", "crash", "the shell died of SIGSEGV"),
    ("SANITIZE", "sanitizer", "AddressSanitizer heap-buffer-overflow"),
    ("CHILD", "crash", "a forked shell died: Memory fault"),
    ("LEAVE", "leftover", "here-document file left in /tmp"),
])
def test_fault_is_found_and_reduced_to_its_trigger(shell, trigger, kind, detail):
    box, binary = shell
    text = script_with("a=1 %s b c" % trigger)
    got_kind, got_detail, _ = fuzz_scripts.judge(box, binary, text, True, 10)
    assert (got_kind, got_detail) == (kind, detail)
    reduced, out_of_time = fuzz_scripts.reduce_script(box, binary, text, kind, detail,
                                                      True, 10, 120)
    assert not out_of_time
    assert reduced.split() == [trigger], "reduced to %r" % reduced


def test_hang_of_a_well_formed_script_is_found(shell):
    box, binary = shell
    kind, _, run = fuzz_scripts.judge(box, binary, "echo one\nHANG\n", True, 1.0)
    assert kind == "hang" and run.timed_out


def test_hang_is_reduced_only_while_the_shell_stays_silent(shell):
    box, binary = shell
    reduced, _ = fuzz_scripts.reduce_script(box, binary, "echo one\nHANG\n", "hang",
                                            "no end after 1 s", True, 1.0, 60)
    assert reduced is not None and reduced.split() == ["HANG"]


def test_well_behaved_script_is_no_fault(shell):
    box, binary = shell
    kind, detail, run = fuzz_scripts.judge(box, binary, script_with("echo fine"), False, 10)
    assert kind is None, detail
    assert run.status == 0 and not run.timed_out and not run.leftovers
