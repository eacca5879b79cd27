"""Line editing at the terminal: keys, the interrupt, the terminal's mode,
nothing read ahead, and the shell byte for byte as before where editing is off.

Sessions run with TERM=xterm and the prompts "P> " and "C> "; what the
terminal shows is followed through a small screen model (screen.py), and a
test waits until the screen's last rows are what it expects.
"""

import os
import signal
import termios
import time

import pexpect
import pytest

from ptyshell import TIMEOUT, run_piped, wait_child, wait_reading, wait_zombie
from screen import Screen

EDIT_ENV = {"TERM": "xterm", "PS1": "P> ", "PS2": "C> "}


class Editing:
    """A session with the editor on, and the screen it shows."""

    def __init__(self, shell, args=(), env=None, columns=80, **kw):
        self.session = shell(args, env=dict(EDIT_ENV, **(env or {})), **kw)
        self.child = self.session.child
        self.child.setwinsize(24, columns)
        self.screen = Screen(columns)
        self.raw = ""  # everything the terminal received

    def pump(self, test, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            if test():
                return
            try:
                text = self.child.read_nonblocking(4096, timeout=0.05)
                self.raw += text
                self.screen.feed(text)
            except Exception as e:  # pexpect.TIMEOUT, or the end
                if "EOF" in type(e).__name__ and test():
                    return
                if "EOF" in type(e).__name__:
                    self._fail("the shell ended while waiting for " + what)
            if time.monotonic() > deadline:
                self._fail("timed out waiting for " + what)

    def _fail(self, what):
        pytest.fail("%s\nscreen:\n%s\nraw: %r" % (
            what, "\n".join("  |" + r for r in self.screen.lines()), self.raw[-600:]), pytrace=False)

    def shows(self, *rows):
        """Waits until the last rows of the screen are rows."""
        rows = list(rows)
        self.pump(lambda: self.screen.lines()[-len(rows):] == rows, "the rows %r" % rows)

    def cursor_at(self, column):
        self.pump(lambda: self.screen.column == column, "the cursor at column %d" % column)

    def keys(self, text):
        """Types text once the editor waits for a key."""
        wait_reading(self.session.pid)
        self.child.send(text)

    def key_bytes(self, data):
        wait_reading(self.session.pid)
        os.write(self.child.child_fd, data)

    def run(self, keys, *output):
        """Types a line (keys then Enter) and waits for its output and the next prompt."""
        self.keys(keys + "\r")
        self.shows(*(list(output) + ["P>"]))

    def ready(self):
        self.shows("P>")



LEFT, RIGHT, UP, DOWN = "\x1b[D", "\x1b[C", "\x1b[A", "\x1b[B"
HOME, END, DELETE = "\x1b[H", "\x1b[F", "\x1b[3~"


KEY_CASES = [
    # keys typed, the line they leave, what running it writes
    ("echo ac" + LEFT + "b", "echo abc", "abc"),
    ("echo ac\x02b", "echo abc", "abc"),                             # ^B
    ("echo ac\x02\x02\x06\x06!", "echo ac!", "ac!"),                  # ^F
    ("cho ab" + HOME + "e" + END + "c", "echo abc", "abc"),
    ("cho ab\x01e\x05c", "echo abc", "abc"),                         # ^A ^E
    ("echo one two\x1bbX", "echo one Xtwo", "one Xtwo"),              # Alt-B
    ("echo one two\x1b[1;5DX", "echo one Xtwo", "one Xtwo"),          # Ctrl-Left
    ("echo one two\x01\x1bf\x1bfX", "echo oneX two", "oneX two"),     # Alt-F
    ("echo one two\x01\x1b[1;5C\x1b[1;5CX", "echo oneX two", "oneX two"),  # Ctrl-Right
    ("echo abX\x7f", "echo ab", "ab"),                                # the erase character
    ("echo abX\x08", "echo ab", "ab"),                                # ^H
    ("echo aXb" + LEFT + LEFT + DELETE, "echo ab", "ab"),
    ("echo aXb" + LEFT + LEFT + "\x04", "echo ab", "ab"),             # ^D inside the line
    ("echo ab cd" + LEFT + LEFT + "\x0b", "echo ab", "ab"),           # ^K
    ("ab\x15echo \x19", "echo ab", "ab"),                             # ^U, ^Y
    ("echo one two\x17X \x19", "echo one X two", "one X two"),        # ^W, ^Y
    ("echo one two\x01\x1bf\x1bd", "echo two", "two"),                # Alt-D
    ("echo ab\x14", "echo ba", "ba"),                                 # ^T at the end
    ("echo acb" + LEFT + "\x14", "echo abc", "abc"),                  # ^T inside
    ("echo 日本語" + LEFT + "\x7f", "echo 日語", "日語"),               # whole wide characters
    ("echo ae\u0301" + LEFT + "\x7f", "echo e\u0301", "e\u0301"),     # a combining mark goes with its letter
    ("echo a\u00e9b" + LEFT + LEFT + DELETE, "echo ab", "ab"),
]


@pytest.mark.parametrize("keys,line,output", KEY_CASES)
def test_keys(editing, keys, line, output):
    e = editing()
    e.run(keys, "P> " + line, output)


def test_literal_next_and_bytes_that_are_not_utf8(editing):
    # ^V puts a tab in instead of completing; a byte that is not UTF-8 shows
    # as \xNN and reaches the shell unchanged, as does a control character.
    e = editing()
    e.keys("printf '%s\\n' 'a\x16\tb' | od -An -c\r")
    e.shows("P> printf '%s\\n' 'a^Ib' | od -An -c", "   a  \\t   b  \\n", "P>")
    e.key_bytes(b"printf %s a\xffb\x16\x01 | od -An -tx1")
    e.shows("P> printf %s a\\xffb^A | od -An -tx1")
    e.keys("\r")
    e.shows("P> printf %s a\\xffb^A | od -An -tx1", " 61 ff 62 01", "P>")


def test_cursor_stays_on_character_boundaries(editing):
    e = editing()
    e.keys("echo 日本" + LEFT)
    e.shows("P> echo 日本")
    e.cursor_at(len("P> echo ") + 2)


def test_end_of_input_on_an_empty_line_only(editing):
    # ^D deletes inside a line; on an empty line the shell ends and its
    # exit trap runs.
    e = editing()
    e.run("trap 'echo bye' 0")
    e.keys("x\x01\x04")  # a delete: the line is empty again
    e.keys("\x04")
    e.pump(lambda: e.screen.lines()[-1:] == ["P> bye"], "the exit trap")
    e.child.expect(pexpect.EOF)
    e.child.close()
    assert e.child.exitstatus == 0


def test_clear_screen_redraws_the_line(editing):
    e = editing()
    e.run("echo before", "P> echo before", "before")
    e.keys("echo kept\x0c")
    e.pump(lambda: e.screen.lines() == ["P> echo kept"], "a cleared screen with the line")
    e.keys("\r")
    e.shows("P> echo kept", "kept", "P>")


def test_interrupt_discards_the_line(editing):
    e = editing()
    e.keys("echo partial")
    e.shows("P> echo partial")
    e.keys("\x03")
    e.shows("P> echo partial^C", "P>")
    e.run("echo $?", "P> echo $?", "3")


def test_interrupt_with_a_trap_keeps_todays_rules(editing):
    # The line is discarded and a fresh one begins; the trap runs after the
    # next command, as at a prompt without the editor.
    e = editing()
    e.run("trap 'echo trapped' 2")
    e.keys("echo partial")
    e.shows("P> echo partial")
    e.keys("\x03")
    e.shows("P> echo partial^C", "P>")
    e.run("echo next", "P> echo next", "next", "trapped")


def test_interrupt_at_the_continuation_prompt(editing):
    e = editing()
    e.keys("if true\r")
    e.shows("P> if true", "C>")
    e.keys("then echo no")
    e.shows("C> then echo no")
    e.keys("\x03")
    e.shows("C> then echo no^C", "P>")
    e.run("echo after", "P> echo after", "after")


def test_quit_key_stays_a_signal(editing, reap):
    # ^\ goes to the program running; the shell itself ignores it.
    e = editing()
    e.keys("sleep 30\r")
    pid = wait_child(e.session.pid, "sleep")
    reap.append(pid)
    e.child.send("\x1c")
    wait_zombie(pid)
    e.pump(lambda: e.screen.lines()[-1:] == ["P>"], "the next prompt")
    e.run("echo alive", "P> echo alive", "alive")


def test_program_sees_the_terminal_as_found(editing):
    # A program sees the mode the shell found, even after one that left the
    # terminal raw; the next line still edits.
    e = editing()
    e.run("stty -g >mode1")
    e.run("stty -a | grep -c ' icanon .* -echo '", "P> stty -a | grep -c ' icanon .* -echo '", "1")
    e.run("stty raw -echo -icanon")
    e.keys("stty -g >mode2" + LEFT * 5 + "\x05\r")
    e.shows("P> stty -g >mode2", "P>")
    e.run("cmp mode1 mode2 && echo same", "P> cmp mode1 mode2 && echo same", "same")


def test_read_and_programs_read_what_follows_the_line(editing):
    # The editor takes nothing past the Enter: a pasted block runs line by
    # line, and read and cat get their own lines from the terminal itself.
    e = editing()
    e.keys("read x\rtyped by hand\recho \"[$x]\"\r")
    e.shows("P> read x", "P> echo \"[$x]\"", "[typed by hand]", "P>")
    e.keys("head -n 1\rfor head\r")
    e.shows("P> head -n 1", "for head", "P>")
    e.keys("echo one\recho two\r")
    e.shows("P> echo one", "one", "P> echo two", "two", "P>")


def _rows(text, width):
    return [text[i:i + width] for i in range(0, len(text), width)]


def test_long_line_wraps_and_edits_anywhere(editing):
    e = editing(columns=20)
    text = "echo " + "".join(chr(ord("a") + i % 26) for i in range(40))
    e.keys(text)
    e.shows(*_rows("P> " + text, 20))
    e.keys(HOME + "\x06" * 5 + "_")
    full = "P> echo _" + text[5:]
    e.shows(*_rows(full, 20))
    e.cursor_at(len("P> echo _"))
    e.keys(END + "\x7f" * 6)
    shorter = full[:-6]
    e.shows(*_rows(shorter, 20))
    e.keys("\x01\x1b[1;5C\x1b[1;5C" + LEFT * 3)  # into the second row and back
    e.keys("\x1b[1;5CX\r")
    line = shorter[:len("P> echo _")] + shorter[len("P> echo _"):] + "X"
    e.shows(*(_rows(line, 20) + _rows(line[len("P> echo "):], 20) + ["P>"]))


def test_prompt_of_any_bytes_counts_its_width(shell):
    e = Editing(shell, env={"PS1": "\x1b[1m日本\x1b[0m> "})
    e.shows("日本>")
    e.keys("echo ab" + LEFT + "X")
    e.pump(lambda: e.screen.current() == ("日本> echo aXb", len("日本> echo aX") + 2), "the cursor after X")


def test_window_resize_counts_at_the_next_key(editing):
    e = editing(columns=80)
    e.keys("echo " + "x" * 30)
    e.shows("P> echo " + "x" * 30)
    e.child.setwinsize(24, 20)
    e.screen.columns = 20
    e.keys("\x0c")  # a fresh screen at the new width
    line = "P> echo " + "x" * 30
    e.pump(lambda: e.screen.lines() == [line[:20], line[20:]], "the line wrapped at 20")


@pytest.mark.parametrize("how", ["TERM=dumb", "no TERM", "set +E", "olm +E"])
def test_editing_off_is_byte_for_byte_as_before(shell, how):
    # The terminal shows exactly what the shell without an editor shows:
    # prompts written at once, lines read in the terminal's own mode.
    env = {"TERM": "dumb"} if how == "TERM=dumb" else {"TERM": "xterm"}
    args = ["+E"] if how == "olm +E" else []
    s = shell(args, env=env, unset=["TERM"] if how == "no TERM" else ())
    if how == "set +E":
        # The line that turns editing off is still edited.
        s.child.expect_exact(s.prompt)
        s.child.send("set +E\r")
        s.child.expect_exact("\r\r\n" + s.prompt)
    else:
        s.expect(s.prompt)
    s.run('echo "[$-]"', "[s]\n")
    s.line("if true")
    s.expect("> ")
    s.line("then echo yes; fi")
    s.expect("yes\n" + s.prompt)
    s.child.send("echo a\x1b[Db\n")
    s.expect("a\x1b[Db\n" + s.prompt)


def test_dollar_minus_shows_e_while_editing(editing):
    e = editing()
    e.run('echo "[$-]"', 'P> echo "[$-]"', "[sE]")
    e.run("set +E")
    e.keys('echo "[$-]"\r')
    e.shows("P> [s]", "P>")  # no editor: the terminal (echo off) shows no line


def test_e_option_turns_editing_on_whatever_term_says(shell):
    e = Editing(shell, args=["-E"], env={"TERM": "dumb"})
    e.ready()
    e.keys("echo ac" + LEFT + "b\r")
    e.shows("P> echo abc", "abc", "P>")


def test_e_option_on_a_pipe_does_nothing(place):
    out, err, status = run_piped(place, ["-E"], "echo one\necho two\n", env={"TERM": "xterm"})
    assert (out, err, status) == ("one\ntwo\n", "", 0)
    out, err, status = run_piped(place, ["-i"], "echo one\n", env={"TERM": "xterm"})
    plain = run_piped(place, ["-i"], "echo one\n", env={"TERM": "dumb"})
    assert (out, err, status) == plain


def test_verbose_here_documents_and_mail_work_as_before(editing, place):
    # -v echoes each line entered, a typed here-document gets PS2 for each
    # line of its body, and the mail notice comes before the prompt.
    mail = place.write("mail", "")
    e = editing(env={"MAIL": mail})
    e.run("set -v", "P> set -v")
    e.run("echo v", "P> echo v", "echo v", "v")
    e.run("set +v", "P> set +v", "set +v")
    e.keys("cat <<END\r")
    e.shows("P> cat <<END", "C>")
    e.keys("body $HOME\r")
    e.shows("C> body $HOME", "C>")
    e.keys("END\r")
    e.shows("C> END", "body " + place.home, "P>")
    with open(mail, "w") as f:
        f.write("news\n")
    os.utime(mail, (1, 1))
    e.run(":", "P> :", "you have mail")


def test_descriptor_0_redirected_reads_without_the_editor(editing, place):
    # exec moves a file onto descriptor 0: the shell reads it as it would
    # without the editor, prompts and all, and ends at its end.
    place.write("commands", "echo from the file\n")
    e = editing()
    e.keys("exec 0<commands\r")
    e.pump(lambda: e.screen.lines()[-2:] == ["P> from the file", "P>"], "the file's command")
    e.child.expect(pexpect.EOF)


def test_signal_that_ends_the_shell_restores_the_terminal(editing):
    # A signal at its default disposition ends the shell in the middle of a
    # line: the terminal gets back the mode the shell found first.
    e = editing()
    e.keys("sleep 1\r")
    wait_child(e.session.pid, "sleep")
    found = termios.tcgetattr(e.child.child_fd)  # as a program sees it
    assert found[3] & termios.ICANON
    e.shows("P> sleep 1", "P>")
    e.keys("echo half")
    e.shows("P> echo half")
    assert not termios.tcgetattr(e.child.child_fd)[3] & termios.ICANON  # the editor's own mode
    os.kill(e.session.pid, signal.SIGUSR1)
    e.child.expect(pexpect.EOF)
    assert termios.tcgetattr(e.child.child_fd) == found


def test_output_without_a_newline_stays_in_front_of_the_prompt(editing):
    e = editing()
    e.keys("printf abc\r")
    e.shows("P> printf abc", "abcP>")
    e.keys("echo xz" + LEFT + "y")
    e.shows("abcP> echo xyz")
    e.keys("\r")
    e.shows("abcP> echo xyz", "xyz", "P>")


def test_set_e_turns_editing_on_in_a_shell_made_interactive_by_i(shell):
    # With -i the descriptors are looked at only once editing is wanted.
    s = shell(["-i"], env={"TERM": "dumb", "PS1": "P> "})
    s.prompt = "P> "
    s.expect("P> ")
    s.run('echo "[$-]"', "[is]\n")
    s.line("set -E")
    e = Editing.__new__(Editing)
    e.session, e.child, e.screen, e.raw = s, s.child, Screen(80), ""
    e.shows("P>")  # drawn by the editor
    e.keys("echo ac" + LEFT + "b\r")
    e.shows("P> echo abc", "abc", "P>")
