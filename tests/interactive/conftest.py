"""Fixtures of the interactive tests; the session helpers live in ptyshell.py."""

import pytest

from ptyshell import no_temporary_file_left, place, private_tmp, reap, shell  # noqa: F401


@pytest.fixture
def editing(shell):
    """Starts a line-editing session (test_editing.Editing) at its first prompt."""
    from test_editing import Editing

    def start(*args, **kw):
        e = Editing(shell, *args, **kw)
        e.ready()
        return e
    return start
