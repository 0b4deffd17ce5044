"""Runs the examples of sections of a documentation page as written, one
shell script per run, so that the page keeps showing commands that work.

    python3 page_examples.py [--needs PROGRAM=PACKAGE]... PAGE MODULE WORK_DIR SECTION...

The sections (their "## " headings) run in page order, in one shell, from a
folder that stands for the repository root: it holds the module at
build/release/module/libtessik-mock-module.so, where `./tessik-dev demo`
builds it, as a link to MODULE. HOME and TMPDIR are folders of WORK_DIR.

In a section, every fenced block is one of these, told by the comment on
the line before it:
  ```sh                 no comment: commands, run in order;
  <!-- output -->       what the commands of the block before print on
                        standard output: compared line by line, with runs
                        of white space as one space, `...` in a line for any
                        text, and a line of `...` alone for any lines;
  <!-- file: PATH -->   a file the reader saves as PATH, relative to the
                        folder the commands before it are in;
  <!-- not run -->      shown only.
Any other block fails the run, so that no example goes unchecked.

Exit status 0 when every block runs and prints what the page shows, 1 when
one does not, 77 (skipped) when a program of --needs is missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

MODULE_PATH = "build/release/module/libtessik-mock-module.so"
MARKER = re.compile(r"^<!-- (output|not run|file: (\S+)) -->$")


def sections_of(page, wanted):
    """The blocks of the wanted sections, in page order, as
    (section, kind, path, text, line number) tuples."""
    with open(page, encoding="utf-8") as text:
        lines = text.read().split("\n")
    blocks, found, section, marker, i = [], set(), None, None, 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            section, marker = line[3:], None
            if section in wanted:
                found.add(section)
        elif line.startswith("```"):
            start, language = i + 1, line[3:].strip()
            end = lines.index("```", start)
            if section in wanted:
                kind, path = "run", None
                if marker:
                    kind = {"output": "output", "not run": "shown"}.get(marker.group(1), "file")
                    path = marker.group(2)
                elif language != "sh":
                    sys.exit("%s:%d: a %s block of \"%s\" is neither run, a file, an output "
                             "nor marked not run" % (page, start, language or "plain", section))
                blocks.append((section, kind, path, "\n".join(lines[start:end]), start))
            i, marker = end, None
        elif line.strip():
            marker = MARKER.match(line)
        i += 1
    missing = [name for name in wanted if name not in found]
    if missing:
        sys.exit("%s: no section %s" % (page, ", ".join('"%s"' % name for name in missing)))
    return blocks


def script_of(blocks):
    """One shell script for the blocks; each command block's standard output
    starts with a line of its own marker."""
    parts = ["set -e"]
    for n, (_, kind, path, text, _) in enumerate(blocks):
        if kind == "run":
            parts.append("echo '@@block %d@@'\n%s" % (n, text))
        elif kind == "file":
            parts.append("mkdir -p \"$(dirname '%s')\"\ncat >'%s' <<'@@END-OF-FILE@@'\n%s\n"
                         "@@END-OF-FILE@@" % (path, path, text))
    return "\n".join(parts) + "\n"


def normal(text):
    lines = [" ".join(line.split()) for line in text.split("\n")]
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    return lines


def pattern_of(shown):
    parts = []
    for line in normal(shown):
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(".*?".join(re.escape(piece) for piece in line.split("...")) + r"\n")
    return re.compile("".join(parts), re.S)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--needs", action="append", default=[], metavar="PROGRAM=PACKAGE")
    parser.add_argument("page")
    parser.add_argument("module")
    parser.add_argument("work")
    parser.add_argument("sections", nargs="+")
    args = parser.parse_args()

    lacking = []
    for need in args.needs:
        program, package = need.split("=", 1)
        if not shutil.which(program) and not os.path.exists(program):
            lacking.append((program, package))
    if lacking:
        packages = " ".join(dict.fromkeys(package for _, package in lacking))
        print("SKIP: %s not found; install %s (Debian: apt-get install %s)"
              % (", ".join(program for program, _ in lacking), packages, packages))
        return 77

    blocks = sections_of(args.page, args.sections)
    if not any(kind == "run" for _, kind, _, _, _ in blocks):
        sys.exit("%s: no commands in %s" % (args.page, ", ".join(args.sections)))

    shutil.rmtree(args.work, ignore_errors=True)
    root = os.path.join(args.work, "root")
    os.makedirs(os.path.dirname(os.path.join(root, MODULE_PATH)))
    os.symlink(os.path.abspath(args.module), os.path.join(root, MODULE_PATH))
    env = dict(os.environ)
    for name in ("home", "tmp"):
        os.makedirs(os.path.join(args.work, name))
    env.update(HOME=os.path.join(args.work, "home"), TMPDIR=os.path.join(args.work, "tmp"))
    script = script_of(blocks)
    with open(os.path.join(args.work, "examples.sh"), "w") as saved:
        saved.write(script)
    done = subprocess.run(["sh", "-c", script], cwd=root, env=env, stdout=subprocess.PIPE,
                          text=True, timeout=240)

    outputs = dict(re.findall(r"^@@block (\d+)@@\n(.*?)(?=^@@block \d+@@\n|\Z)",
                              done.stdout, re.S | re.M))
    failures = 0
    for n, (section, kind, _, text, line) in enumerate(blocks):
        if kind != "run":
            continue
        where = "%s:%d (%s)" % (args.page, line, section)
        if str(n) not in outputs:
            print("not ok - %s did not run" % where)
            failures += 1
            continue
        shown = blocks[n + 1][3] if n + 1 < len(blocks) and blocks[n + 1][1] == "output" else None
        got = "\n".join(normal(outputs[str(n)]))
        got = got + "\n" if got else ""
        if shown is not None and not pattern_of(shown).fullmatch(got):
            print("not ok - %s prints what the page shows" % where)
            print("# commands:\n" + re.sub("(?m)^", "#   ", text))
            print("# the page shows:\n" + re.sub("(?m)^", "#   ", shown))
            print("# it printed:\n" + re.sub("(?m)^", "#   ", got))
            failures += 1
        else:
            print("ok - %s" % where)
    if done.returncode != 0:
        print("not ok - the commands exited with status %d (the script: %s)"
              % (done.returncode, os.path.join(args.work, "examples.sh")))
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
