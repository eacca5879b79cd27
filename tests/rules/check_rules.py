"""House rules of the shell, checked on its sources and on its binary.

Outside src/platform/, the sources use no C++ library (no std:: name other
than a compile-time trait of <type_traits>, no library header), no new,
delete, throw, try or virtual, no conditional compilation, and include only
the standard C and plain POSIX headers of ALLOWED_HEADERS: whatever knows
that it runs on Linux lives in src/platform/.  The binary's undefined
dynamic symbols are all listed in symbols.allow beside this file, so that a
malloc, qsort, opendir or printf cannot creep in unnoticed.

Usage: check_rules.py REPOSITORY [BINARY]
(without BINARY, as for a sanitizer build, only the sources are checked).
Each broken rule is reported as FILE:LINE: what, and the check fails.
"""

import os
import re
import subprocess
import sys

ALLOWED_HEADERS = {
    # standard C, in their C++ spelling
    "cerrno", "csetjmp", "csignal", "cstddef", "cstdint", "cstdlib", "cstring", "ctime", "climits",
    "cstdarg",
    # compile-time traits only
    "type_traits",
    # plain POSIX
    "unistd.h", "fcntl.h", "signal.h", "sys/stat.h", "sys/types.h", "sys/wait.h", "sys/times.h",
    "sys/resource.h",
}
# The C headers, whose C++ spelling is c + name: not library headers of C++'s own.
C_HEADERS = {"assert", "ctype", "errno", "fenv", "float", "inttypes", "limits", "locale", "math", "setjmp",
             "signal", "stdarg", "stddef", "stdint", "stdio", "stdlib", "string", "time", "uchar", "wchar",
             "wctype"}

# std:: names that cost nothing at run time: the traits of <type_traits>.
TRAIT = re.compile(r"(is|has|remove|add|make)_\w+|underlying_type(_t)?|conditional(_t)?|enable_if(_t)?"
                   r"|decay(_t)?|integral_constant|true_type|false_type")
STD = re.compile(r"\bstd\b(\s*::\s*(\w+))?")
KEYWORD = re.compile(r"\b(new|delete|throw|try|virtual)\b")
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b")
INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]*)>")


def code_only(text):
    """The text with comments and the insides of string and character
    literals turned into blanks, line breaks kept, so that the rules look at
    code alone and line numbers stay right."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == '"' or (c == "'" and not (i and (text[i - 1].isalnum() or text[i - 1] == "_"))):
            # a literal; a ' after a digit or a letter is a digit separator or a prefix's end
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n and text[j] == c else ""))
            i = j + 1 if j < n and text[j] == c else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def line_problems(line):
    """What a line of code (comments and literals blanked) breaks, as texts."""
    problems = []
    include = INCLUDE.match(line)
    if include and include.group(1) not in ALLOWED_HEADERS:
        header = include.group(1)
        if "." not in header and not (header.startswith("c") and header[1:] in C_HEADERS):
            problems.append("<%s> is a C++ library header: the shell uses no C++ library" % header)
        else:
            problems.append("<%s> is not one of the standard C or plain POSIX headers the shell may "
                            "include (Linux-specific ones belong in src/platform/)" % header)
    if CONDITIONAL.match(line):
        problems.append("conditional compilation (#if, #ifdef): only src/platform/ may know the system")
    for m in STD.finditer(line):
        name = m.group(2)
        if not name or not TRAIT.fullmatch(name):
            problems.append("std%s: the shell uses no C++ library (compile-time traits excepted)"
                            % ("::" + name if name else ""))
    for m in KEYWORD.finditer(line):
        problems.append("keyword %s: the shell has no dynamic memory, exceptions or virtual functions"
                        % m.group(1))
    return problems



def source_problems(repository):
    src = os.path.join(repository, "src")
    problems = []
    for root, dirs, files in os.walk(src):
        dirs[:] = sorted(d for d in dirs if os.path.join(root, d) != os.path.join(src, "platform"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for number, line in enumerate(code_only(text).split("\n"), 1):
                for problem in line_problems(line):
                    problems.append("%s:%d: %s" % (os.path.relpath(path, repository), number, problem))
    return problems


def allowed_symbols(path):
    """The names listed in the allow-list file: one a line, # starts a comment."""
    names = set()
    with open(path) as f:
        for line in f:
            names.update(line.split("#", 1)[0].split())
    return names


def symbol_problems(binary, allow_list):
    out = subprocess.run(["nm", "-D", "--undefined-only", binary], capture_output=True, text=True, check=True)
    allowed = allowed_symbols(allow_list)
    problems = []
    for line in out.stdout.splitlines():
        name = line.split()[-1].split("@")[0]
        if name not in allowed:
            problems.append("%s: uses %s, which %s does not list: the shell calls the C library only for "
                            "system call wrappers and a few small routines" % (binary, name, allow_list))
    return problems


# Lines and what the checker must find in them: a checker that finds nothing
# would pass any tree.
SELF_CHECKS = [
    ("#include <vector>", "C++ library header"),
    ("#include <cstdio>", "is not one of the standard C or plain POSIX headers"),
    ("#include <sys/mman.h>", "Linux-specific ones belong in src/platform/"),
    ("#include <cstdint>", None),
    ('#include "storage/storage.h"', None),
    ("#ifdef __linux__", "conditional compilation"),
    ("#if 0", "conditional compilation"),
    ("#pragma once", None),
    ("std::vector<int> v;", "std::vector"),
    ("using namespace std;", "std:"),
    ("static_assert(std::is_trivially_copyable_v<T>);", None),
    ("char* p = new char[8];", "keyword new"),
    ("delete p;", "keyword delete"),
    ("try { f(); } catch (...) {}", "keyword try"),
    ("throw 1;", "keyword throw"),
    ("virtual void f();", "keyword virtual"),
    ("int renew = new_fork_node(0, t);", None),
    ('put_string("try a new std::string");', None),
    ("char c = '\\''; int n = 1'000; // std::map, new", None),
    ("int x; /* delete */ int y;", None),
]


def self_check_problems():
    problems = []
    for line, expected in SELF_CHECKS:
        found = "\n".join(line_problems(code_only(line)))
        if expected is None and found:
            problems.append("the checker wrongly objects to %r: %s" % (line, found))
        elif expected is not None and expected not in found:
            problems.append("the checker misses %r in %r (it found: %s)" % (expected, line, found or "nothing"))
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    repository = argv[1]
    problems = self_check_problems() + source_problems(repository)
    if len(argv) == 3:
        problems += symbol_problems(argv[2], os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "symbols.allow"))
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print("house rules kept")


if __name__ == "__main__":
    main(sys.argv)
