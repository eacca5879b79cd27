"""Runs every case of the *.cases tables in this directory through the shell.

OLM_CASE_FILE names one table to run alone (ctest runs one table per test);
OLM_CASE, a text that the ids of the cases to run contain.  Each case runs
with a private /tmp where the machine allows it (see isolation.py).
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import casefile  # noqa: E402
import isolation  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.environ.get("OLM_CASE_FILE")
CASES = casefile.parse_file(os.path.join(HERE, TABLE)) if TABLE else casefile.collect(HERE)
SELECT = os.environ.get("OLM_CASE")
KEEP = (casefile.REPO, os.path.dirname(casefile.OLM))  # to stay visible in a private /tmp
PRIVATE_TMP = isolation.private_tmp_possible(KEEP)
SELECTED = [c for c in CASES if not SELECT or SELECT in c.id]


@pytest.fixture(scope="session", autouse=True)
def no_temporary_file_left():
    """Sharing the real /tmp, the suites take turns, and this one leaves nothing there."""
    if PRIVATE_TMP:
        yield
        return
    isolation.take_turns()
    before = isolation.temp_names()
    yield
    left = isolation.settled_leftovers(before)
    assert not left, "temporary files left in /tmp: %s" % sorted(left)


@pytest.mark.parametrize("case", SELECTED, ids=[c.id for c in SELECTED])
def test_case(case):
    if case.text("unsanitized") is not None and casefile.SANITIZED:
        pytest.skip("cannot run under the sanitizers")
    unmet = casefile.unmet_requirement(case)
    if unmet:
        pytest.skip("this machine does not allow it: %s" % unmet)
    if case.value("user") and os.geteuid() == 0:
        isolation.reachable_copies(casefile.OLM, casefile.HARNESS)  # once, for every case of the run
    if PRIVATE_TMP:
        problems, left = isolation.run_in_private_tmp(lambda: casefile.run(case), KEEP)
    else:
        before = isolation.temp_names()
        problems = casefile.run(case)
        left = isolation.settled_leftovers(before)
    if left:
        problems.append("temporary files left in /tmp: %s" % sorted(left))
    if problems:
        pytest.fail("%s (%s line %d)\n%s" % (case.name, os.path.basename(case.path), case.line,
                                             "\n".join(problems)), pytrace=False)
