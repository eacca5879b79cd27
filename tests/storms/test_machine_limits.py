"""Limits that come from the machine, never from fixed counts: text past
2 GiB, nesting as deep as the machine stack holds, an arena as big as an
address-space limit allows.  Past each limit the shell says "no space" and
fails the command; it never crashes or gives a wrong or empty result.
"""

import os
import subprocess
import tempfile

import pexpect
import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OLM = os.path.abspath(os.environ.get("OLM", os.path.join(REPO, "build", "olm")))
SANITIZED = os.environ.get("OLM_SANITIZED") == "1"
ENV = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C"}


@pytest.fixture
def work():
    with tempfile.TemporaryDirectory(prefix="olm-limits-") as d:
        yield d


def run_script(work, text, wrapper=(), timeout=120):
    script = os.path.join(work, "script")
    with open(script, "w") as f:
        f.write(text)
    r = subprocess.run(list(wrapper) + [OLM, script], cwd=work, env=ENV, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def available_memory():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


# A text just past what a 32-bit length holds.
HUGE = 2200000000
needs_huge_memory = pytest.mark.skipif(
    SANITIZED or available_memory() < 6 << 30,
    reason="needs some 5 GiB of memory and a minute (too slow under the sanitizers)")


@needs_huge_memory
def test_a_substitution_past_2_gib_is_whole_as_a_case_word(work):
    status, out, err = run_script(work, (
        'case `head -c %d /dev/zero | tr "\\0" a` in\n'
        '*[!a]*) echo OTHER;; a*a) echo ALL-A;; "") echo EMPTY;; *) echo SHORT;;\n'
        'esac\n') % HUGE, timeout=300)
    assert (status, out, err) == (0, "ALL-A\n", "")


@needs_huge_memory
def test_a_substitution_past_2_gib_is_whole_as_a_value(work):
    # The trace of a builtin writes the value back out: its length shows.
    status, out, err = run_script(work, (
        'x=`head -c %d /dev/zero | tr "\\0" a`\n'
        'case $x in *[!a]*) echo OTHER;; a*a) echo ALL-A;; "") echo EMPTY;; esac\n'
        '( set -x; : "$x" ) 2>&1 | wc -c\n') % HUGE, timeout=300)
    assert (status, out.split(), err) == (0, ["ALL-A", str(HUGE + len("+ : \n") + 1)], "")


# Nesting the default 8 MiB stack holds; the sanitizers' frames are several
# times bigger, so there the depths are smaller.
DOT_DEPTH = 2000 if SANITIZED else 10000
BRACE_DEPTH = 2000 if SANITIZED else 10000
PAREN_DEPTH = 1000 if SANITIZED else 5000


def nested(opening, inside, closing, depth):
    return opening * depth + inside + closing * depth + "\n"


def test_dot_recursion_goes_as_deep_as_the_stack_holds(work):
    with open(os.path.join(work, "again"), "w") as f:
        f.write('case $n in "$deep") echo reached bottom;; *) n=x$n; . ./again;; esac\n')
    status, out, err = run_script(work, "n=\ndeep=%s\n. ./again\necho after\n" % ("x" * DOT_DEPTH))
    assert (status, out, err) == (0, "reached bottom\nafter\n", "")


def test_nested_braces_and_parentheses_go_as_deep_as_the_stack_holds(work):
    status, out, err = run_script(work, nested("{ ", "echo braces", "; }", BRACE_DEPTH)
                                  + nested("(", "echo parentheses", ")", PAREN_DEPTH))
    assert (status, out, err) == (0, "braces\nparentheses\n", "")


@pytest.mark.parametrize("opening,closing", [("{ ", "; }"), ("(", ")"), ("if :; then ", "; fi")])
def test_nesting_past_the_stack_is_no_space_never_a_crash(work, opening, closing):
    status, out, err = run_script(work, nested(opening, "echo inside", closing, 400000) + "echo after\n")
    assert (status, out, err) == (1, "", "%s: no space\n" % os.path.join(work, "script"))


def test_a_bigger_stack_limit_allows_deeper_nesting(work):
    # The bound comes from the stack limit the shell starts with.
    text = nested("{ ", "echo deep", "; }", 100000)
    status, out, err = run_script(work, text, wrapper=["prlimit", "--stack=%d" % (512 << 20)])
    assert (status, out, err) == (0, "deep\n", "")
    status, out, err = run_script(work, text, wrapper=["prlimit", "--stack=%d" % (4 << 20)])
    assert (status, out, err) == (1, "", "%s: no space\n" % os.path.join(work, "script"))


def test_an_exit_trap_still_runs_when_eval_recursion_runs_out_of_stack(work):
    status, out, err = run_script(work, "trap 'echo trap ran' 0\ne='eval \"$e\"'; eval \"$e\"\n")
    assert (status, out, err) == (1, "trap ran\n", "%s: no space\n" % os.path.join(work, "script"))


AS_LIMIT = ["prlimit", "--as=40000000"]
needs_no_sanitizer = pytest.mark.skipif(SANITIZED, reason="the sanitizers need more address space than the limit")


@needs_no_sanitizer
def test_values_of_megabytes_work_under_a_40_mb_address_space_limit(work):
    # A 4 MiB value copied twice and the copies joined: 16 MiB of values.
    status, out, err = run_script(work, (
        "x=aaaaaaaa\n"
        "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do x=$x$x; done\n"
        "y=$x; z=$x\n"
        "case $y$z in *[!a]*) echo OTHER;; a*a) echo 8 MiB;; esac\n"), wrapper=AS_LIMIT)
    assert (status, out, err) == (0, "8 MiB\n", "")


@needs_no_sanitizer
def test_an_interactive_shell_recovers_from_no_space_under_an_address_space_limit(work):
    child = pexpect.spawn(AS_LIMIT[0], AS_LIMIT[1:] + [OLM, "-i"], cwd=work, env=dict(ENV, PS1="P> "),
                          encoding="utf-8", timeout=60, echo=False)
    try:
        child.expect("P> ")
        for _ in range(3):
            child.sendline("x=a; while :; do x=$x$x; done")
            child.expect("no space\r\nP> ")
            child.sendline("y=aaaaaaaa; for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17; do y=$y$y; done;"
                           " case $y in a*a) echo alive;; esac")
            child.expect("alive\r\nP> ")
            child.sendline("x=")
            child.expect("P> ")
    finally:
        child.close(force=True)
