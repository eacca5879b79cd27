"""History and completion of the line editor, in pseudo-terminal sessions."""

import os
import signal
import stat

import pytest

from ptyshell import IS_ROOT
from test_editing import DOWN, Editing, UP



def history_file(place, name=".olm_history"):
    with open(os.path.join(place.home, name)) as f:
        return f.read()


# ---- history ----

def test_up_and_down_walk_the_history(editing):
    e = editing()
    e.run("echo one", "P> echo one", "one")
    e.run("echo two", "P> echo two", "two")
    e.keys("echo typed" + UP)
    e.shows("P> echo two")
    e.keys(UP + UP)  # past the oldest: stays there
    e.shows("P> echo one")
    e.keys(DOWN + DOWN)
    e.shows("P> echo typed")  # the line typed comes back
    e.keys("\x10\x10\x0e")  # ^P ^P ^N
    e.shows("P> echo two")
    e.keys("\x1b<")
    e.shows("P> echo one")
    e.keys("\x1b>\r")
    e.shows("P> echo typed", "typed", "P>")


def test_empty_and_repeated_lines_are_not_added(editing, place):
    e = editing()
    e.run("echo a", "P> echo a", "a")
    e.run("echo a", "P> echo a", "a")
    e.run("", "P>")
    e.run("echo b", "P> echo b", "b")
    assert history_file(place) == "echo a\necho b\n"
    e.keys(UP + UP)
    e.shows("P> echo a")


def test_continuation_lines_are_entries_of_their_own(editing, place):
    e = editing()
    e.keys("if true\r")
    e.shows("P> if true", "C>")
    e.keys("then echo yes\r")
    e.shows("C> then echo yes", "C>")
    e.keys("fi\r")
    e.shows("C> fi", "yes", "P>")
    assert history_file(place) == "if true\nthen echo yes\nfi\n"


def test_file_is_written_at_once_and_read_by_the_next_shell(editing, place):
    e = editing()
    e.run("echo kept", "P> echo kept", "kept")
    path = os.path.join(place.home, ".olm_history")
    assert history_file(place) == "echo kept\n"
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    os.kill(e.session.pid, signal.SIGKILL)
    e.session.close()
    with open(path, "a") as f:
        f.write("echo from another shell\n")
    e = editing()
    e.keys(UP)
    e.shows("P> echo from another shell")
    e.keys(UP + "\r")
    e.shows("P> echo kept", "kept", "P>")
    assert history_file(place) == "echo kept\necho from another shell\necho kept\n"


def test_histfile_names_the_file(editing, place):
    path = os.path.join(place.work, "hist")
    e = editing(env={"HISTFILE": path})
    e.run("echo here", "P> echo here", "here")
    with open(path) as f:
        assert f.read() == "echo here\n"
    assert not os.path.exists(os.path.join(place.home, ".olm_history"))


def test_file_is_trimmed_through_a_new_file(editing, place):
    # Past twice HISTSIZE lines the file is rewritten to the newest HISTSIZE;
    # the history in memory keeps HISTSIZE entries too.
    path = os.path.join(place.home, ".olm_history")
    e = editing(env={"HISTSIZE": "3"})
    for i in range(6):
        e.run("echo %d" % i, "P> echo %d" % i, str(i))
    inode = os.stat(path).st_ino
    assert history_file(place) == "".join("echo %d\n" % i for i in range(6))
    e.run("echo 6", "P> echo 6", "6")
    assert history_file(place) == "echo 4\necho 5\necho 6\n"
    assert os.stat(path).st_ino != inode  # replaced, not cut in place
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert os.listdir(place.home) == [".olm_history"]  # no new file left behind
    e.keys(UP * 5)
    e.shows("P> echo 4")


def test_file_that_cannot_be_written_leaves_history_in_memory(editing, place):
    e = editing(env={"HISTFILE": os.path.join(place.work, "no-such-dir", "hist")})
    e.run("echo one", "P> echo one", "one")
    e.run("echo two", "P> echo two", "two")  # no message
    e.keys(UP + UP)
    e.shows("P> echo one")


def test_restricted_shell_keeps_history_in_memory_only(editing, place):
    e = editing(["-r"], env={"HISTFILE": os.path.join(place.work, "hist")})
    e.run("echo one", "P> echo one", "one")
    e.keys(UP)
    e.shows("P> echo one")
    assert not os.path.exists(os.path.join(place.work, "hist"))
    assert not os.path.exists(os.path.join(place.home, ".olm_history"))


def test_profile_sets_the_history_file(shell, place):
    place.write(".olm_profile", "HISTFILE=$HOME/from-profile\n", where=place.home)
    e = Editing(shell, argv0="-olm")
    e.ready()
    e.run("echo x", "P> echo x", "x")
    assert history_file(place, "from-profile") == "echo x\n"


def test_search_backwards(editing):
    e = editing()
    for word in ("alpha", "beta", "alphabet"):
        e.run("echo " + word, "P> echo " + word, word)
    e.keys("\x12alp")
    e.shows("(search)'alp': echo alphabet")
    e.keys("\x12")  # the next older match
    e.shows("(search)'alp': echo alpha")
    e.keys("\x12")  # none older: the last match stays
    e.shows("(failed search)'alp': echo alpha")
    e.keys("\r")
    e.shows("P> echo alpha", "alpha", "P>")
    e.keys("echo mine\x12bet")
    e.shows("(search)'bet': echo alphabet")
    e.keys("\x07")  # ^G gives the line back
    e.shows("P> echo mine")
    e.keys("\x12bet\x05!\r")  # another key edits the match
    e.shows("P> echo alphabet!", "alphabet!", "P>")


# ---- completion ----

def test_unique_file_name_is_completed_and_quoted(editing, place):
    place.write("some file$", "")
    os.mkdir(os.path.join(place.work, "directory"))
    e = editing()
    e.keys("ls so\t")
    e.shows("P> ls some\\ file\\$")
    e.cursor_at(len("P> ls some\\ file\\$ "))
    e.keys("\x15cd dir\t")
    e.shows("P> cd directory/")
    e.keys("\r")
    e.run("ls .. | cat", "P> ls .. | cat", "directory", "some file$")


def test_several_matches_complete_their_common_part_then_list(editing, place):
    for name in ("abc1", "abc2", "abd", ".abc"):
        place.write(name, "")
    e = editing()
    e.keys("echo abc\x7f\x7f\t")
    e.shows("P> echo ab")
    e.keys("c\t")
    e.shows("P> echo abc")
    e.keys("\t")
    e.shows("P> echo abc", "abc1  abc2", "P> echo abc")
    e.keys("\x15echo .a\t")
    e.shows("P> echo .abc")
    e.cursor_at(len("P> echo .abc "))


def test_commands_along_path_and_builtins(editing, place):
    bin_dir = os.path.join(place.work, "bin")
    os.mkdir(bin_dir)
    for name, mode in (("myprog1", 0o755), ("myprog2", 0o644)):
        path = place.write(name, "#!/bin/sh\necho ran $0\n", where=bin_dir)
        os.chmod(path, mode)
    os.mkdir(os.path.join(bin_dir, "myprogdir"))
    e = editing(env={"PATH": "bin:/usr/bin:/bin"})
    e.keys("myp\t")
    e.shows("P> myprog1")
    e.cursor_at(len("P> myprog1 "))
    e.keys("\r")
    e.shows("P> myprog1", "ran bin/myprog1", "P>")
    e.keys("unam\t")
    e.shows("P> uname")
    e.cursor_at(len("P> uname "))
    e.keys("\x15readon\t")
    e.shows("P> readonly")
    e.cursor_at(len("P> readonly "))
    e.keys("\x15echo; expor\t")
    e.shows("P> echo; export")
    e.cursor_at(len("P> echo; export "))
    e.keys("\x15echo myp\t")  # not a command position: file names
    e.shows("P> echo myp")


def test_variable_names(editing):
    e = editing(env={"MY_LONG_NAME": "v"})
    e.keys("echo $MY_L\t")
    e.shows("P> echo $MY_LONG_NAME")
    e.cursor_at(len("P> echo $MY_LONG_NAME "))
    e.keys("${MY_LO\t\r")
    e.shows("P> echo $MY_LONG_NAME ${MY_LONG_NAME}", "v v", "P>")


def test_nothing_to_complete_rings(editing):
    e = editing()
    e.keys("echo zzz\t")
    e.pump(lambda: "\a" in e.raw, "the bell")
    e.shows("P> echo zzz")


@pytest.mark.skipif(not IS_ROOT, reason="needs the superuser to make an unprivileged session")
def test_editing_as_an_unprivileged_user(shell, place):
    e = Editing(shell, user="nobody")
    e.ready()
    e.run("echo ok", "P> echo ok", "ok")
