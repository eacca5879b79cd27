"""The case runner's own checks: a here-document file left in /tmp is laid at
the door of the case that left it, and of no other."""

import os
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casefile  # noqa: E402
import isolation  # noqa: E402

KEEP = (casefile.REPO, os.path.dirname(casefile.OLM))
PRIVATE_TMP = isolation.private_tmp_possible(KEEP)

# Each case's name is the prefix of the files it leaves behind, if any.
CASES = """\
=== sh-left-
--- script
echo >/tmp/sh-left-$$
=== sh-late-
# from a process that outlives the shell
--- script
(sleep 1; echo >/tmp/sh-late-$$) >/dev/null 2>&1 &
=== removed late
# by a process that outlives the shell
--- script
echo >/tmp/sh-gone-$$
(sleep 1; rm /tmp/sh-gone-$$) >/dev/null 2>&1 &
=== leaves nothing
--- script
cat <<E
body
E
--- stdout
body
"""


@pytest.fixture(scope="module")
def cases():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "own.cases")
        with open(path, "w") as f:
            f.write(CASES)
        yield casefile.parse_file(path)


def _expected(case):
    return case.name if case.name.startswith("sh-") else None


def _prefixes(names):
    return {n[:n.rindex("-") + 1] for n in names}


@pytest.mark.skipif(not PRIVATE_TMP, reason="this machine gives no private /tmp")
def test_a_private_tmp_shows_the_case_s_own_files_once_its_processes_end(cases):
    with tempfile.NamedTemporaryFile(dir="/tmp", prefix="sh-"):  # as if left by another run
        for case in cases:
            problems, left = isolation.run_in_private_tmp(lambda: casefile.run(case), KEEP)
            assert problems == []
            assert _prefixes(left) == ({_expected(case)} if _expected(case) else set()), case.name


@pytest.mark.skipif(PRIVATE_TMP, reason="the shared /tmp is used only where no private one can be had")
def test_the_shared_tmp_shows_what_is_left_once_the_files_settle(cases):
    isolation.take_turns()
    for case in cases:
        if case.name == "sh-late-":
            continue  # made after the look: only a private /tmp can tell
        before = isolation.temp_names()
        assert casefile.run(case) == []
        left = isolation.settled_leftovers(before)
        for name in left:
            os.unlink(os.path.join("/tmp", name))
        assert _prefixes(left) == ({_expected(case)} if _expected(case) else set()), case.name
