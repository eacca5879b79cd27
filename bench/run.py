#!/usr/bin/env python3
"""Times olm against dash (and busybox sh when present) on the scripts in
this folder and prints one table: each shell's median time, olm's ratio to
each other shell (below 1 means olm is faster) and each shell's peak resident
memory.

Usage: bench/run.py [--olm build/olm] [--rounds 3] [--runs 5] [--only NAME,...]

The generated inputs (a 20,000-line and a 100,000-line script, a script of
20,000 assignments to names created in sorted order, a script holding a
10 MiB here-document, a directory of 3,000 files and 3,000 more under a long
path) are made in a
temporary folder that is removed at the end.  Every shell is first run once on
every benchmark and their outputs compared, so that a table never compares
shells doing different work.

Timing: each round is one hyperfine call holding every shell, with warm-up
runs; the rounds alternate the order of the shells, and the median is taken
over the runs of all rounds.  The machine may be shared and noisy: compare the
ratios of one table, not times across tables.  Peak memory comes from one
extra run per shell (the maximum resident set size GNU time reports).
"""

import argparse
import datetime
import json
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

# Deep enough that the shared directory part is most of every name.
NAMES_DIR = "names/a-directory-with-a-long-name/another-level-of-it/glob-dir"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def make_parse_script(path, count=20000):
    """A script of count lines (20,000 by default) of assignments, ifs and
    cases, each line a different command, run by builtins only."""
    lines = [f"# Generated: {count:,} lines of assignments, ifs and cases."]
    for i in range(count):
        kind = i % 4
        if kind == 0:
            lines.append(f"x=v{i}")
        elif kind == 1:
            lines.append(f'if [ "$x" = v{i - 1} ]; then y=yes{i}; else y=no; fi')
        elif kind == 2:
            lines.append(f"case $x in v{i}) z=a ;; v*|w*) z=b ;; *) z=c ;; esac")
        else:
            lines.append(f'w=$x$y; u="${{z}}-{i}"')
    lines.append('echo "$x $y $z $w $u"')
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def make_heredoc_script(path):
    """A script holding one 10 MiB here-document (163,840 lines of 64
    bytes, one substitution in every 64th line), counted by wc."""
    body = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
    lines = ["# Generated: a 10 MiB here-document.", "x=value", "/usr/bin/wc -c <<EOF"]
    for i in range(163840):
        lines.append(body[:54] + " ${x}" + "-..." if i % 64 == 0 else body)
    lines.append("EOF")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def make_names_script(path):
    """20,000 assignments to names created in sorted order."""
    lines = ["# Generated: 20,000 assignments to new names, in sorted order."]
    lines += [f"v{i:05d}={i}" for i in range(20000)]
    lines.append("echo $v00000 $v10000 $v19999")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def make_glob_dir(path):
    """3,000 empty files named a0000.c, b0001.h, c0002.txt, d0003.o, ..."""
    os.mkdir(path)
    suffixes = ["c", "h", "txt", "o"]
    for i in range(3000):
        name = "%s%04d.%s" % ("abcde"[i % 5], i, suffixes[i % 4])
        open(os.path.join(path, name), "w").close()


def make_names_dir(path):
    """3,000 files n0000.txt ... n2999.txt under a long directory path."""
    os.makedirs(path)
    for i in range(3000):
        open(os.path.join(path, "n%04d.txt" % ((i * 7919) % 3000)), "w").close()


def benchmarks(tmp):
    """(name, what it measures, script, arguments, runs per round)."""
    b = lambda f: os.path.join(HERE, f)
    t = lambda f: os.path.join(tmp, f)
    return [
        ("start-up", "an empty script", b("startup.sh"), [], 40),
        ("builtin loop", "200k passes of case, test, assignment", b("builtins.sh"), [], 5),
        ("splitting", "100 splits of a 20,000-word value", b("splitting.sh"), [], 5),
        ("parsing", "a generated 20,000-line script", t("parse.sh"), [], 5),
        ("long script", "a generated 100,000-line script", t("long.sh"), [], 5),
        ("globbing", "60 patterns, 3,000-file directory", b("glob.sh"), [t("files")], 5),
        ("many names", "20 times 3,000 names under a long path", b("names_glob.sh"), [t(NAMES_DIR)], 5),
        ("word list", "for over 20,000 words with case and test", b("wordlist.sh"), [], 5),
        ("programs", "300 programs started", b("programs.sh"), [], 5),
        ("assignments", "300 programs with an assignment prefix", b("assignments.sh"), [], 5),
        ("substitutions", "200 back-quoted programs with $ words", b("substitutions.sh"), [], 5),
        ("literal subst.", "200 back-quoted programs, literal words", b("literal_substitutions.sh"), [], 5),
        ("pipelines", "150 two-program pipelines", b("pipelines.sh"), [], 5),
        ("here-documents", "200 here-documents read by cat", b("heredocs.sh"), [], 5),
        ("big here-doc", "a 10 MiB here-document in a script", t("heredoc.sh"), [], 5),
        ("sorted names", "20,000 new names in sorted order", t("names.sh"), [], 5),
        ("doubling", "v=$v$v up to 32 MiB", b("doubling.sh"), [], 5),
    ]


def find_shells(olm):
    """The shells to compare, as (label, argv prefix); None when a required
    tool is missing."""
    shells = [("olm", [olm])]
    dash = shutil.which("dash")
    if dash is None:
        return None
    shells.append(("dash", [dash]))
    busybox = shutil.which("busybox")
    if busybox is not None:
        probe = subprocess.run([busybox, "sh", "-c", ":"], capture_output=True)
        if probe.returncode == 0:
            shells.append(("busybox sh", [busybox, "sh"]))
    return shells


def run_once(argv, cwd, time_prog):
    """Runs argv once; returns (status, output, peak resident KiB or None).
    The peak comes from GNU time: a launcher as small as it adds little of
    its own, while anything forked from this Python process would report
    Python's size for a shell smaller than that."""
    mem_path = os.path.join(cwd, "peak.txt")
    prefix = [time_prog, "-f", "%M", "-o", mem_path] if time_prog else []
    p = subprocess.run(prefix + argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, cwd=cwd)
    peak = None
    if time_prog:
        with open(mem_path) as f:
            last = f.read().strip().splitlines()[-1:]
        if last and last[0].isdigit():
            peak = int(last[0])
    return p.returncode, p.stdout, peak


def time_round(shells, script, args, runs, warmup, cwd, json_path):
    """One hyperfine call holding every shell; returns {label: [seconds]}."""
    cmd = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup),
           "--runs", str(runs), "--export-json", json_path]
    for label, prefix in shells:
        cmd += ["-n", label, " ".join(shlex.quote(w) for w in prefix + [script] + args)]
    # hyperfine warns about outliers on every noisy run; only a failure is shown.
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.stderr.write(p.stderr)
        raise SystemExit(f"bench: hyperfine failed on {script}")
    with open(json_path) as f:
        data = json.load(f)
    return {r["command"]: r["times"] for r in data["results"]}


def machine_line():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    system = platform.system()
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    system = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return (f"{cpu}, {os.cpu_count()} cores, {system} (kernel {platform.release()}), "
            f"{datetime.date.today().isoformat()}")


def version_of(argv):
    for opt in ("--version", "-V"):
        try:
            p = subprocess.run(argv + [opt], capture_output=True, text=True, timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            continue
        text = (p.stdout or p.stderr).strip().splitlines()
        if p.returncode == 0 and text:
            return text[0]
    return None


def fmt_time(seconds):
    ms = seconds * 1000
    if ms < 10:
        return f"{ms:.2f} ms"
    if ms < 100:
        return f"{ms:.1f} ms"
    return f"{ms:.0f} ms"


def fmt_mem(kib):
    if kib is None:
        return "n/a"
    return f"{kib / 1024:.1f} MiB"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--olm", default=os.path.join(ROOT, "build", "olm"))
    ap.add_argument("--rounds", type=int, default=3, help="hyperfine calls per benchmark")
    ap.add_argument("--runs", type=int, default=0,
                    help="timed runs per shell per round (default: per benchmark)")
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--only", default="", help="comma-separated benchmark names")
    args = ap.parse_args()

    if shutil.which("hyperfine") is None:
        print("bench: hyperfine is not installed (apt-get install hyperfine); nothing timed")
        return 1
    olm = os.path.abspath(args.olm)
    if not os.access(olm, os.X_OK):
        print(f"bench: no olm binary at {olm} (run make first)")
        return 1
    shells = find_shells(olm)
    if shells is None:
        print("bench: dash is not installed (apt-get install dash); nothing to compare with")
        return 1
    time_prog = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
    if time_prog is None:
        print("bench: /usr/bin/time is not installed (apt-get install time); no memory figures")
    labels = [label for label, _ in shells]
    others = labels[1:]

    tmp = tempfile.mkdtemp(prefix="olm-bench-")
    try:
        make_parse_script(os.path.join(tmp, "parse.sh"))
        make_names_script(os.path.join(tmp, "names.sh"))
        make_glob_dir(os.path.join(tmp, "files"))
        make_parse_script(os.path.join(tmp, "long.sh"), 100000)
        make_heredoc_script(os.path.join(tmp, "heredoc.sh"))
        make_names_dir(os.path.join(tmp, NAMES_DIR))
        wanted = [w.strip() for w in args.only.split(",") if w.strip()]
        rows = []
        for name, what, script, extra, runs in benchmarks(tmp):
            if wanted and name not in wanted:
                continue
            print(f"bench: {name} ...", file=sys.stderr, flush=True)
            results = {}
            for label, prefix in shells:
                results[label] = run_once(prefix + [script] + extra, tmp, time_prog)
            reference = results["olm"][:2]
            differ = [label for label in others if results[label][:2] != reference]
            times = {label: [] for label in labels}
            for r in range(args.rounds):
                # Alternate the order so that no shell always runs first.
                order = shells if r % 2 == 0 else list(reversed(shells))
                got = time_round(order, script, extra, args.runs or runs, args.warmup,
                                 tmp, os.path.join(tmp, "times.json"))
                for label in labels:
                    times[label] += got[label]
            medians = {label: statistics.median(times[label]) for label in labels}
            mem = {label: results[label][2] for label in labels}
            rows.append((name, what, medians, mem, differ))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print()
    print(f"Machine: {machine_line()}")
    for label, prefix in shells:
        v = version_of(prefix) if label == "busybox sh" else None
        if v:
            print(f"{label}: {v}")
    print(f"Median of {args.rounds} rounds; ratio = olm time / other shell's time "
          "(below 1: olm is faster); memory = peak resident set size.")
    print()
    head = ["benchmark", "work"] + labels + [f"olm/{o}" for o in others] + \
        [f"{label} memory" for label in labels]
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")
    for name, what, medians, mem, differ in rows:
        cells = [name, what] + [fmt_time(medians[label]) for label in labels]
        cells += [f"{medians['olm'] / medians[o]:.2f}" for o in others]
        cells += [fmt_mem(mem[label]) for label in labels]
        print("| " + " | ".join(cells) + " |")
    bad = [(name, differ) for name, _, _, _, differ in rows if differ]
    for name, differ in bad:
        print(f"bench: {name}: the output or status of {', '.join(differ)} differs from olm's")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
