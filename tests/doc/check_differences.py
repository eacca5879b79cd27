"""README's "For users of today's shells" and the manual's FOR USERS OF
TODAY'S SHELLS show the same differences, and every example they show runs.

An example is a code span of README's section that holds a space (a command,
not a lone word such as `^` or `$HOME`).  Each must be a line of a script in
tests/cases/newcomers.cases, whose cases run it through the built shell and
state what it does, and must stand in the manual's section as man renders it.
Usage: check_differences.py TOP
"""

import os
import re
import subprocess
import sys

TOP = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "harness"))
import casefile  # noqa: E402

README_HEADING = "## For users of today's shells"
MANUAL_HEADING = "FOR USERS OF TODAY'S SHELLS"


def readme_section():
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index(README_HEADING + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def code_spans(text):
    """The code spans of a Markdown text; a span fenced by two back quotes may hold one."""
    spans = []
    for m in re.finditer(r"(`+)(.+?)(?<!`)\1(?!`)", text):
        body = m.group(2)
        if len(m.group(1)) > 1 and body.startswith(" ") and body.endswith(" "):
            body = body[1:-1]
        spans.append(body)
    return spans


def manual_section():
    env = dict(os.environ, MANWIDTH="1000", LC_ALL="C.UTF-8")
    out = subprocess.run(["man", "-l", os.path.join(TOP, "doc", "olm.1")], env=env,
                         capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    start = lines.index(MANUAL_HEADING)
    end = start + 1
    while end < len(lines) and (not lines[end] or lines[end][0] == " "):
        end += 1
    return "\n".join(lines[start + 1:end])


def collapse(text):
    return " ".join(text.split())


def main():
    problems = []
    section = readme_section()
    items = [line for line in section.splitlines() if line.startswith("- ")]
    examples = [s for s in code_spans(section) if " " in s]
    if not examples:
        problems.append("README's section shows no example")
    lines = set()
    for case in casefile.parse_file(os.path.join(TOP, "tests", "cases", "newcomers.cases")):
        lines.update((case.text("script") or "").splitlines())
    manual = manual_section()
    bullets = manual.count("\u2022")
    if bullets != len(items):
        problems.append("README's section has %d lines, the manual's %d" % (len(items), bullets))
    flat = collapse(manual)
    for example in examples:
        if example not in lines:
            problems.append("README's example %r is no script line in tests/cases/newcomers.cases"
                            % example)
        if collapse(example) not in flat:
            problems.append("README's example %r is not in the manual's section as man renders it"
                            % example)
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print("%d differences, %d examples: README, manual and cases agree" % (len(items), len(examples)))


if __name__ == "__main__":
    main()
