"""A grammar-based generator of olm scripts, and mutations of them.

`generate(rng)` writes a well-formed script that mixes the whole command
language: simple commands with assignments and redirections (descriptor
digits, duplication, closing, here-documents with quoted and unquoted
delimiters, tab stripping and substitutions in their bodies), pipelines with
both pipe symbols, && and ||, ; and &, ( ) and { }, if/elif/else,
while/until, for with and without in (and the brace forms), case with
alternatives and patterns, every ${...} form, the special parameters,
back-quoted commands, the three kinds of quoting, break/continue, traps on
exit and on signals the script sends itself, the builtins, file name
generation, 8-bit bytes (UTF-8 and arbitrary 0x80-0xff), and commands at
the limits (huge and malformed numbers, long values, deep nesting).

Every generated script ends: each while/until loop counts up a counter of its
own at the top of its body, so that no break, continue or assignment in the
body can keep it going; nothing sleeps; traps only print and assign; no
command reads a terminal.  It touches only its own directory and the files
the shell makes in /tmp: it writes to relative names from a fixed pool, reads
the fixture files the driver puts beside it, changes directory only to "$W"
and "$W/sub" (W is the directory, given in the environment), runs only a few
harmless programs, and sends signals only to its own shell ($$) or its own
background command ($!).

`mutate(rng, text)` deletes, duplicates and swaps lines and tokens, inserts
operators and 8-bit bytes, and truncates; `random_bytes(rng)` makes noise with
shell-ish bytes.  Mutations only rearrange what the generator wrote plus
operators and bytes, so they introduce no new programs, paths or process ids.

Scripts are str; a byte 0x80-0xff that is not part of UTF-8 text is held as
the surrogate U+DC80+byte, so `to_bytes` (surrogateescape) gives the exact
bytes to run.
"""

import random

# Variables the script may assign, read, export, make read-only and read into.
VARS = ["a", "b", "c", "x", "y", "z", "v1", "v2", "long_name_1"]
# Files the script may write (relative to its directory).
OUT_FILES = ["f1", "f2", "out.txt", "sub/g", "'o u t'"]
# Files that exist before the script starts (the driver makes them).
IN_FILES = ["input.txt", "a.c", "b.c", "ab.txt", "sub/c.h", "'x y'", "f1", "inc.sh"]
PATTERNS = ["*", "*.c", "?.c", "[ab]*", "[!a]*.c", "sub/*", "*/c.h", "*.txt", "[a-c].[ch]",
            "x*", "*y", "\\*", "'*'", "nomatch*", "s?b/*.?"]
CASE_PATTERNS = ["*", "a", "b*", "?", "[abc]", "[!a]*", "*.c", "x|y", "'*'", "\"$a\"", "$b",
                 "[a-z]?", "\\?", "foo|bar|baz", "é*", "1"]
UTF8_WORDS = ["café", "日本", "über", "ŝ", "€5", "naïve", "Ω"]
LITERALS = ["foo", "bar", "baz", "a", "b", "1", "2", "42", "0", "x-y", "a.c", "hello", "=",
            "a=b", "-", "--", "+", "%", "@", ":", ",", "."]
SIGNALS = [("USR1", 10), ("USR2", 12), ("HUP", 1), ("TERM", 15)]
PROGRAMS_SIMPLE = ["echo", "echo", "echo", "printf", "cat", "true", "false"]


def raw_byte(b):
    """A single arbitrary byte 0x80-0xff as a surrogate-escaped character."""
    return chr(0xDC00 + b)


def to_bytes(text):
    return text.encode("utf-8", "surrogateescape")


class Generator:
    def __init__(self, rng):
        self.r = rng
        self.lines = []
        self.cur = []
        self.pending = []  # here-documents (body lines, delimiter, <<- or not) of the line
        self.counter = 0
        self.loop_depth = 0
        self.have_bg = False
        self.readonly_done = False
        self.trapped = set()  # signals given a trap command at the top level

    # --- output -------------------------------------------------------
    def w(self, s):
        self.cur.append(s)

    def nl(self):
        self.lines.append("".join(self.cur))
        self.cur = []
        for body, end, strip in self.pending:
            tabs = lambda: "\t" if strip and self.chance(0.6) else ""
            self.lines.extend(tabs() + line for line in body)
            self.lines.append(tabs() + end)
        self.pending = []

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    # --- words --------------------------------------------------------
    def eight_bit(self):
        if self.chance(0.5):
            return self.pick(UTF8_WORDS)
        return "".join(raw_byte(self.r.randint(0x80, 0xFF)) for _ in range(self.r.randint(1, 3)))

    def param(self, in_dquote=False):
        """A parameter substitution; with in_dquote its ${...} word holds no double
        quote, which would close the outer ones."""
        k = self.r.random()
        if k < 0.35:
            v = self.pick(VARS)
            return "$" + v if self.chance(0.6) else "${" + v + "}"
        if k < 0.6:
            return "$" + self.pick(["1", "2", "#", "?", "$", "!", "*", "@", "-", "0"])
        v = self.pick(VARS + ["1", "unset_var"])
        op = self.pick(["-", ":-", "=", ":=", "+", ":+", "?", "-", "+", "-"])
        if op in ("=", ":=") and v[0].isdigit():
            op = "-"
        if op == "?" and self.chance(0.7):
            op = "-"  # a missing value ends the script: keep it rare
        return "${" + v + op + self.inner_word(in_dquote) + "}"

    def inner_word(self, in_dquote=False):
        """The word of a ${...} form: no unquoted blank, no unquoted }."""
        k = self.r.random()
        if k < 0.4:
            return self.pick(LITERALS + [""])
        if k < 0.55:
            return "$" + self.pick(VARS)
        if k < 0.7 and not in_dquote:
            return '"' + self.pick(["a b", "", "x}y", "$a"]) + '"'
        if k < 0.8:
            return "`echo in`"
        if k < 0.9:
            return self.eight_bit()
        return "'" + self.pick(["q w", "}", "$a"]) + "'"

    def dquoted(self):
        parts = []
        for _ in range(self.r.randint(0, 3)):
            k = self.r.random()
            if k < 0.3:
                parts.append(self.pick(LITERALS + [" ", "  x  ", "'", "#", "*", "a\tb"]))
            elif k < 0.55:
                parts.append(self.param(in_dquote=True))
            elif k < 0.65:
                parts.append(self.backquote(inside_dquote=True))
            elif k < 0.8:
                parts.append(self.pick(["\\$", "\\\\", '\\"', "\\`", "\\a", "\\n"]))
            elif k < 0.9:
                parts.append(self.eight_bit())
            else:
                parts.append("$@" if self.chance(0.5) else "$*")
        return '"' + "".join(parts) + '"'

    def squoted(self):
        body = self.pick(["a b", "$a", "`x`", '"', "\\", "*", "", "x\ty", "; & |", "é"])
        if self.chance(0.2):
            body += self.eight_bit()
        return "'" + body + "'"

    def backquote(self, inside_dquote=False):
        inner = self.inline_command()
        if not inside_dquote and self.chance(0.1):
            inner = "echo \\`echo in\\`" + self.pick(["", " \\`echo $a\\`"])  # nested
        if inside_dquote:
            inner = inner.replace('"', "'")
        return "`" + inner + "`"

    def word(self, glob_ok=True):
        pieces = []
        for _ in range(self.r.randint(1, 3) if self.chance(0.4) else 1):
            k = self.r.random()
            if k < 0.3:
                pieces.append(self.pick(LITERALS))
            elif k < 0.5:
                pieces.append(self.param())
            elif k < 0.6:
                pieces.append(self.dquoted())
            elif k < 0.67:
                pieces.append(self.squoted())
            elif k < 0.72:
                pieces.append(self.backquote())
            elif k < 0.77:
                pieces.append(self.pick(["\\*", "\\$x", "\\;", "\\ ", "\\\\", "\\'", "\\a"]))
            elif k < 0.84:
                pieces.append(self.eight_bit())
            elif glob_ok and k < 0.94:
                pieces.append(self.pick(PATTERNS))
            else:
                pieces.append(self.pick(LITERALS))
        return "".join(pieces)

    def words(self, lo, hi, glob_ok=True):
        return [self.word(glob_ok) for _ in range(self.r.randint(lo, hi))]

    # --- commands used inside back quotes, eval and traps ---------------
    def inline_command(self):
        """A short command without here-documents, newlines or back quotes."""
        k = self.r.random()
        if k < 0.4:
            return "echo " + " ".join(self.pick(LITERALS + ["$a", "$1", "\\$b", "$#"])
                                       for _ in range(self.r.randint(0, 2)))
        if k < 0.55:
            return "cat " + self.pick(["input.txt", "a.c", "nofile 2>/dev/null", "<f1"])
        if k < 0.65:
            return self.pick(VARS) + "=" + self.pick(LITERALS) + "; echo $" + self.pick(VARS)
        if k < 0.75:
            return "printf '%s-' " + self.pick(["a b", "$a", "*.c", "1 2 3"])
        if k < 0.85:
            return "set -- " + self.pick(["a b c", "x", ""]) + "; echo $#"
        if k < 0.92:
            return "echo " + self.pick(PATTERNS)
        return self.pick(["true", "false", ":", "umask", "trap", "exit 3", "echo a | cat"])

    # --- redirections -------------------------------------------------
    def redirection(self, allow_heredoc=True):
        k = self.r.random()
        if allow_heredoc and k < 0.2:
            return self.heredoc()
        if k < 0.35:
            return self.pick(["", "1", "2"]) + ">" + self.pick(OUT_FILES)
        if k < 0.45:
            return self.pick(["", "1", "2"]) + ">>" + self.pick(OUT_FILES)
        if k < 0.58:
            return self.pick(["", "0", "3"]) + "<" + self.pick(IN_FILES)
        if k < 0.7:
            return self.pick(["2>&1", ">&2", "1>&2", "3>&1", "0<&3", "2>&3", "4>&1"])
        if k < 0.78:
            return self.pick(["<&-", ">&-", "2>&-", "3<&-", "0<&-"])
        if k < 0.86:
            return self.pick(["2>/dev/null", ">/dev/null", "</dev/null"])
        if k < 0.93:
            return self.pick(["3>", "4>", "5<", "9>"]) + self.pick(OUT_FILES[:3])
        return "<>" + self.pick(OUT_FILES[:2])

    def heredoc(self):
        delim = self.pick(["EOF", "END", "E1", "x", "!"])
        quoted = self.chance(0.35)
        strip = self.chance(0.3)
        if quoted:
            written = self.pick(["'%s'", '"%s"', "\\%s", "%s"])
            if written == "%s":
                written = delim[0] + "\\" + delim[1:] if len(delim) > 1 else "\\" + delim
            else:
                written = written % delim
        else:
            written = delim
        body = [self.body_line() for _ in range(self.r.randint(0, 4))]
        self.pending.append((body, delim, strip))
        return ("<<-" if strip else "<<") + written

    def body_line(self):
        parts = []
        for _ in range(self.r.randint(0, 4)):
            k = self.r.random()
            if k < 0.3:
                parts.append(self.pick(LITERALS + [" ", "'", '"', "#", "*", "{", "}"]))
            elif k < 0.55:
                parts.append(self.param())
            elif k < 0.65:
                parts.append(self.backquote())
            elif k < 0.8:
                parts.append(self.pick(["\\$x", "\\\\", "\\`", "\\n", "\\", "$", "\\E"]))
            else:
                parts.append(self.eight_bit())
        line = "".join(parts)
        if line.endswith("\\"):
            line += "."  # a backslash-newline would join the delimiter line to it
        if line.strip() in ("EOF", "END", "E1", "x", "!"):
            line += " ."
        return line

    # --- simple commands ----------------------------------------------
    def assignment(self):
        name = self.pick(VARS)
        if self.chance(0.05):
            name = "IFS"
            return name + "=" + self.pick(["' '", ":", "''", "' :'", "\"$IFS\""])
        return name + "=" + (self.word(glob_ok=False) if self.chance(0.85) else "")

    def simple(self):
        r = self.r
        out = []
        if self.chance(0.15):
            out += [self.assignment() for _ in range(r.randint(1, 2))]
        k = r.random()
        args = []
        if k < 0.12:
            if not out:
                out.append(self.assignment())
        elif k < 0.4:
            args = [self.pick(PROGRAMS_SIMPLE)]
            if args[0] == "printf":
                args.append(self.pick(["'%s\\n'", "'[%s]'", "'%s %s\\n'", "x"]))
            args += self.words(0, 3)
        elif k < 0.45:
            args = ["cat"]
            if self.chance(0.5):
                args.append(self.heredoc())
            else:
                args += [self.pick(IN_FILES)]
        elif k < 0.52:
            args = self.test_words()
        elif k < 0.56:
            args = ["set"] + self.pick([["--"] + self.words(0, 4), ["-x"], ["+x"], ["-u"], ["+u"],
                                        ["-e"], ["+e"], ["-k"], ["-v"], ["+v"], ["-"],
                                        self.words(1, 3), ["-x", "a", "b"]])
            if args[1] == "-e" and self.chance(0.7):
                args[1] = "+e"
        elif k < 0.575:
            args = ["shift"] + self.pick([[], [], ["2"], ["0"]])
        elif k < 0.61:
            args = ["export"] + [self.pick(VARS) for _ in range(r.randint(0, 2))]
        elif k < 0.625:
            if self.readonly_done or self.chance(0.5):
                args = ["readonly"]
            else:
                self.readonly_done = True
                args = ["readonly", self.pick(VARS)]
        elif k < 0.65:
            # Single quotes: a value with ; or & in it would change the parse.
            args = ["eval", "'" + self.inline_command().replace("'", "").replace('"', "") + "'"]
            # Further words are joined to the text and parsed with it.
            args += self.pick([[], [], ["x"], ["';'", "echo"]])
        elif k < 0.665:
            args = [".", "./inc.sh"]
        elif k < 0.69:
            args = ["read"] + [self.pick(VARS) for _ in range(r.randint(1, 3))]
        elif k < 0.7:
            args = ["wait"] + (["$!"] if self.have_bg and self.chance(0.5) else [])
        elif k < 0.715:
            args = ["cd"] + self.pick([['"$W"'], ['"$W/sub"'], ['"$W"'], []])
        elif k < 0.725:
            args = ["umask"] + self.pick([[], ["022"], ["077"], ["0"], ["7"]])
        elif k < 0.73:
            args = ["exit"] + self.pick([[], ["0"], ["1"], ["3"]])
        elif k < 0.75:
            args = ["exec"]
            redirs = [self.pick(["3>f1", "3<&-", "4<input.txt", "4<&-", ">>f2", "3>&2",
                                 "5>out.txt", "5>&-", "<input.txt"]) for _ in range(r.randint(1, 2))]
            return " ".join(out + args + redirs)
        elif k < 0.8:
            return self.trap_command()
        elif k < 0.83:
            # Mostly a signal with a trap; one without ends the script.
            ready = [s for s in SIGNALS if s[1] in self.trapped]
            if not ready and self.chance(0.8):
                return self.trap_command()
            name, _ = self.pick(ready if ready and self.chance(0.95) else SIGNALS)
            target = "$!" if self.have_bg and self.chance(0.2) else "$$"
            if self.chance(0.3):
                # From the background: the signal arrives while the shell is busy.
                return "{ kill -%s %s & }" % (name, target)
            args = ["kill", "-" + name, target]
        elif k < 0.85 and self.loop_depth:
            args = [self.pick(["break", "continue"])] + self.pick([[], [], ["1"], ["2"], ["3"]])
        elif k < 0.86:
            args = [self.pick(["times", ":", "trap", "export", "readonly"])]
        elif k < 0.88:
            return self.edge_command()
        elif k < 0.9:
            args = ["echo"] + self.words(1, 3)
            if self.chance(0.3):
                args = args + ["|", self.pick(["cat", "wc -l", "tr a b", "sort", "head -n 1"])]
                return " ".join(out + args)
        else:
            args = [self.pick(["echo", "printf", "cat", ":"])] + self.words(0, 2)
            if args[0] == "printf":
                args.insert(1, "'%s.'")
        redirs = []
        # A builtin other than : fails with "illegal io" when redirected: keep that rare.
        builtin = args and args[0] not in ("echo", "printf", "cat", "true", "false", ":")
        if self.chance(0.03 if builtin else 0.3):
            redirs = [self.redirection() for _ in range(r.randint(1, 2))]
        items = out + args
        # Redirections may come anywhere after the assignments, but here-documents
        # stay in the order their bodies are written in.
        for red in redirs:
            pos = r.randint(len(out), len(items))
            if red.startswith("<<"):
                pos = len(items)
            items.insert(pos, red)
        return " ".join(items)

    def operand(self):
        """A test operand: mostly one field whatever the values are."""
        if self.chance(0.25):
            return self.word(glob_ok=False)
        inner = self.pick([self.param(in_dquote=True), self.pick(LITERALS), self.eight_bit(),
                           self.backquote(inside_dquote=True), ""])
        return '"' + inner + '"'

    def edge_command(self):
        """Limits: large numbers, long values, many fields, odd descriptors,
        deep nesting, odd separators; braced, so that it stays one command
        wherever it lands (a doubling loop cut off from its start by && would
        double an already long value again)."""
        return "{ " + self.edge_text() + "; }"

    def edge_text(self):
        big = self.pick(["99999999999", "2147483647", "2147483648", "4294967296",
                         "9223372036854775807", "99999999999999999999", "-1", "007", "12abc", ""])
        k = self.r.random()
        if k < 0.25:
            return self.pick(["[ %s -eq 1 ]", "[ %s -lt %s ]", "test -l %s -gt %s",
                              "shift %s", "umask %s", "ulimit %s", "wait %s", "trap : %s",
                              "exit %s", "break %s", "continue %s", "[ -t %s ]"]) \
                .replace("%s", '"%s"' % big if big in ("", "-1") else big)
        if k < 0.4:
            base = self.pick(["x", "ab ", "é", "* ", "$a", "' '", raw_byte(0xE9)])
            n = self.r.randint(6, 14)
            return ("d=%s; for i in %s; do d=$d$d; done; set -- $d; v1=\"$d\"; echo $#"
                    % (base, " ".join(str(i) for i in range(n))))
        if k < 0.55:
            fd = self.pick(["8", "9", "0", "1", "2"])
            return self.pick(["exec %s>&-; echo closed %s; exec %s>&2",
                              "{ echo a; echo b >&%s; } %s>&1 | cat",
                              "cat <&%s %s<input.txt", "echo x %s>&%s"]).replace("%s", fd)
        if k < 0.7:
            d = self.r.randint(20, 120)
            kind = self.pick(["(", "{ ", "if true; then ", "for q in 1; do ",
                              "while [ \"$q\" != q ]; do q=q; "])
            close = {"(": ")", "{ ": "; }", "if true; then ": "; fi",
                     "for q in 1; do ": "; done", "while [ \"$q\" != q ]; do q=q; ": "; done"}
            inner = "q=; " if kind.startswith("while") else ""
            return inner + kind * d + "echo deep" + close[kind] * d
        if k < 0.8:
            return "IFS=%s; x=%s; set -- $x; echo $# \"$*\"; IFS=' \t\n'" % (
                self.pick(["é", "'" + raw_byte(0xFF) + "'", ":x", "'*'", "''", "\\\\"]),
                self.pick(["aébéc", "a:b::c", "a" + raw_byte(0xFF) + "b", "'a x b'", "'a*b'"]))
        if k < 0.9:
            return "eval \"eval 'echo nested; eval \\\"echo \\\\$a\\\"'\""
        return self.pick(["set -- `echo a b c d e f g h i j k`; shift 3; echo $# $1 $9 ${9}x",
                          "set -u; echo ${a-unset} $#; set +u",
                          "x=`cat input.txt input.txt input.txt`; echo \"$x\" | wc -c",
                          "read a b c d e f g h i j <input.txt; echo $j",
                          "a=1 b=2 c=3 x=4 y=5 z=6 v1=7 v2=8 export a b c x y z v1 v2; export"])

    def test_words(self):
        r = self.r
        form = self.pick(["test", "["])
        k = r.random()
        if k < 0.25:
            expr = [self.operand(), self.pick(["=", "!="]), self.operand()]
        elif k < 0.45:
            expr = [self.pick(["-f", "-d", "-r", "-w", "-x", "-s", "-c", "-b", "-u", "-g", "-k"]),
                    self.pick(IN_FILES + ["sub", "nofile", "$W", "/dev/null", '"$a"'])]
        elif k < 0.6:
            expr = [self.pick(["-n", "-z"]), self.operand()]
        elif k < 0.75:
            expr = [self.pick(["1", "2", "$#", "$?", "abc", "-3", '"$a"']),
                    self.pick(["-eq", "-ne", "-lt", "-gt", "-le", "-ge"]),
                    self.pick(["1", "0", "$#", "10"])]
        elif k < 0.82:
            expr = ["-l", self.pick(["abc", '"$a"']), "-eq", "3"]
        elif k < 0.9:
            expr = ["!", "-n", '"$a"', self.pick(["-a", "-o"]), "-z", '"$b"']
        elif k < 0.95:
            expr = ["\\(", "-n", self.pick(["x", '"$a"']), "')'"]
        else:
            expr = self.pick([[], ["-t"], ["-t", "1"], ['"$x"']])
        return [form] + expr + (["]"] if form == "[" else [])

    def trap_command(self):
        r = self.r
        k = r.random()
        action = self.pick(["echo trapped $?", "x=trap", "echo exit-trap", "",
                            "echo got; y=1", "a=`echo t`"])
        quoted = "'" + action + "'"
        if k < 0.3:
            return "trap " + quoted + " 0"
        name, num = self.pick(SIGNALS[:2])
        if k < 0.75:
            cmd = "trap " + quoted + " " + str(num)
            if self.chance(0.7):
                cmd += "; kill -" + name + " $$"
            return cmd
        if k < 0.85:
            return "trap " + str(num)  # back to the default: a later kill ends the script
        return "trap " + quoted + " " + str(num) + " " + str(self.pick(SIGNALS[:2])[1])

    # --- compound commands ----------------------------------------------
    def counter_name(self):
        self.counter += 1
        return "n_%d" % self.counter

    def compound(self, depth):
        k = self.r.random()
        if k < 0.14:
            self.w("( ")
            self.cmd_list(depth + 1, self.r.randint(1, 3))
            self.w(" )")
        elif k < 0.26:
            self.w("{ ")
            self.cmd_list(depth + 1, self.r.randint(1, 3))
            self.w("; }")
        elif k < 0.46:
            self.if_command(depth)
        elif k < 0.6:
            self.while_command(depth)
        elif k < 0.78:
            self.for_command(depth)
        else:
            self.case_command(depth)
        if self.chance(0.2):
            self.w(" " + self.redirection())

    def sep_nl_or_semi(self):
        if self.chance(0.5):
            self.nl()
        else:
            self.w("; ")

    def if_command(self, depth):
        self.w("if ")
        self.cmd_list(depth + 1, 1, cond=True)
        self.w("; then")
        self.nl()
        self.cmd_list(depth + 1, self.r.randint(1, 3))
        self.nl()
        for _ in range(self.r.randint(0, 2) if self.chance(0.4) else 0):
            self.w("elif ")
            self.cmd_list(depth + 1, 1, cond=True)
            self.w("; then ")
            self.cmd_list(depth + 1, self.r.randint(1, 2))
            self.nl()
        if self.chance(0.5):
            self.w("else ")
            self.cmd_list(depth + 1, self.r.randint(1, 2))
            self.nl()
        self.w("fi")

    def while_command(self, depth):
        n = self.counter_name()
        limit = "x" * self.r.randint(1, 3)
        kw = self.pick(["while", "until"])
        self.w(n + "=")
        self.nl()
        op = "!=" if kw == "while" else "="
        self.w('%s [ "$%s" %s %s ]' % (kw, n, op, limit))
        if self.chance(0.3):
            # Another condition may only end the loop sooner.
            self.w(" && " if kw == "while" else " || ")
            self.w(" ".join(self.test_words()))
        self.w("; do %s=x$%s" % (n, n))
        self.nl()
        self.loop_depth += 1
        self.cmd_list(depth + 1, self.r.randint(1, 3))
        self.loop_depth -= 1
        self.nl()
        self.w("done")

    def for_command(self, depth):
        var = self.pick(["i", "j", "k"] + VARS[:3])
        self.w("for " + var)
        brace = self.chance(0.1)
        if self.chance(0.75):
            items = self.words(1, 4)
            if self.chance(0.3):
                items.append(self.pick(['"$@"', "$*", "$@", "*", "sub/*"]))
            self.w(" in " + " ".join(items))
            self.w("; ")
        elif brace or self.chance(0.7):
            self.w(" ")  # no ; between the name and do
        else:
            self.nl()
        self.w("{ " if brace else "do ")
        self.loop_depth += 1
        self.cmd_list(depth + 1, self.r.randint(1, 3))
        self.loop_depth -= 1
        self.w("; }" if brace else "; done")

    def case_command(self, depth):
        brace = self.chance(0.1)
        self.w("case " + self.word() + (" {" if brace else " in"))
        self.nl()
        for _ in range(self.r.randint(1, 4)):
            pats = [self.pick(CASE_PATTERNS) for _ in range(self.r.randint(1, 3))]
            self.w("|".join(pats) + ") ")
            if self.chance(0.85):
                self.cmd_list(depth + 1, self.r.randint(1, 2))
            self.w(" ;;")
            self.nl()
        self.w("}" if brace else "esac")

    # --- lists ----------------------------------------------------------
    def command(self, depth, cond=False):
        if depth < 3 and self.chance(0.25 if depth == 0 else 0.15) and not cond:
            self.compound(depth)
        elif cond and self.chance(0.7):
            self.w(" ".join(self.test_words()))
        else:
            self.w(self.simple())

    def pipeline(self, depth, cond=False):
        self.command(depth, cond)
        for _ in range(self.r.randint(1, 2) if self.chance(0.15) else 0):
            self.w(self.pick([" | ", " | ", " ^ ", "|"]))
            if self.chance(0.7):
                self.w(self.pick(["cat", "wc -c", "tr a-z A-Z", "sort -r", "cat -n", "head -n 2",
                                  "read a b"]))
            else:
                self.command(depth, cond)

    def and_or(self, depth, cond=False):
        self.pipeline(depth, cond)
        for _ in range(self.r.randint(1, 2) if self.chance(0.2) else 0):
            self.w(self.pick([" && ", " || "]))
            if self.chance(0.2):
                self.nl()  # a newline after the operator; here-document bodies come first
            self.pipeline(depth, cond)

    def cmd_list(self, depth, count, cond=False):
        for i in range(count):
            self.and_or(depth, cond)
            if i + 1 < count:
                k = self.r.random()
                if k < 0.45:
                    self.w("; ")
                elif k < 0.85:
                    self.nl()
                else:
                    self.w(" & ")
                    self.have_bg = True

    def script(self):
        if self.chance(0.3):
            self.w("# generated script")
            self.nl()
        if self.chance(0.7):
            self.w("set -- " + " ".join(self.words(1, 4, glob_ok=False)))
            self.nl()
        if self.chance(0.6):
            self.trapped = {10, 12}
            self.w("trap 'echo usr1 $?' 10; trap 'x=usr2' 12")
            self.nl()
        for _ in range(self.r.randint(3, 14)):
            self.cmd_list(0, self.r.randint(1, 2))
            background = self.chance(0.1)
            if background:
                self.w(" &")
                self.have_bg = True
            if self.chance(0.05):
                self.w(" # comment é")
            elif self.chance(0.05) and not self.pending and not background:
                self.w(" \\")  # a continued line
                self.nl()
                self.w("  ; :")
            self.nl()
        if self.have_bg and self.chance(0.5):
            self.w("wait")
            self.nl()
        self.w("echo end-of-script")
        self.nl()
        return "\n".join(self.lines) + "\n"


def generate(rng):
    """A well-formed script (str, surrogate-escaped bytes)."""
    return Generator(rng).script()


# --- mutations ------------------------------------------------------------

INSERTS = [";", "&", "|", "^", "&&", "||", ";;", "(", ")", "{", "}", "if", "then", "fi", "do",
           "done", "esac", "in", "<<", "<<-", "<", ">", ">&", "<&", "2>", "'", '"', "`", "$",
           "${", "}", "\\", "*", "[", "]", "=", "#", "\n", "\t", "${a", "${1=", "$@", '"$@"',
           "EOF", "case", "for", "while", "break", "continue 9", "shift 5", "eval", "\\\n",
           "é", "\u65e5", raw_byte(0x80), raw_byte(0xFF), raw_byte(0xC3), raw_byte(0xA9)]


def _tokens(text):
    """Splits text into alternating runs of blanks and non-blanks."""
    out = []
    cur = ""
    for ch in text:
        if cur and (ch in " \t") != (cur[-1] in " \t"):
            out.append(cur)
            cur = ""
        cur += ch
    if cur:
        out.append(cur)
    return out


def mutate(rng, text, rounds=None):
    """Applies a few random mutations to a script."""
    for _ in range(rounds or rng.randint(1, 4)):
        lines = text.split("\n")
        k = rng.random()
        if k < 0.12 and len(lines) > 1:
            del lines[rng.randrange(len(lines))]
        elif k < 0.22:
            i = rng.randrange(len(lines))
            lines.insert(i, lines[i])
        elif k < 0.32 and len(lines) > 1:
            i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        else:
            toks = _tokens(text)
            words = [i for i, t in enumerate(toks) if t.strip(" \t")]
            if not words:
                return text + rng.choice(INSERTS)
            i = rng.choice(words)
            if k < 0.5:
                del toks[i]
            elif k < 0.6:
                toks.insert(i, toks[i] + " ")
            elif k < 0.7:
                j = rng.choice(words)
                toks[i], toks[j] = toks[j], toks[i]
            elif k < 0.82:
                toks.insert(i, rng.choice(INSERTS) + rng.choice(["", " "]))
            elif k < 0.92:
                t = toks[i]
                p = rng.randrange(len(t) + 1)
                b = raw_byte(rng.randint(0x80, 0xFF)) if rng.random() < 0.6 else \
                    rng.choice(UTF8_WORDS)
                toks[i] = t[:p] + b + t[p:]
            else:
                t = toks[i]
                p = rng.randrange(len(t))
                toks[i] = t[:p] + t[p + 1:]
            text = "".join(toks)
            continue
        text = "\n".join(lines)
    if rng.random() < 0.05:
        text = text[:rng.randrange(len(text) + 1)]
    return text


SHELLISH = " \t\n\n;&|^()<>{}$`'\"\\*?[]!#=-abcxyz01239EOF"


def random_bytes(rng):
    """Noise: mostly shell punctuation and letters, some 8-bit bytes."""
    out = []
    for _ in range(rng.randint(1, 300)):
        k = rng.random()
        if k < 0.8:
            out.append(rng.choice(SHELLISH))
        elif k < 0.9:
            out.append(raw_byte(rng.randint(0x80, 0xFF)))
        elif k < 0.95:
            out.append(rng.choice(UTF8_WORDS))
        else:
            out.append(chr(rng.randint(1, 0x7F)))
    return "".join(out)


if __name__ == "__main__":
    import sys
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    sys.stdout.buffer.write(to_bytes(generate(random.Random(seed))))
