#!/usr/bin/env python3
"""Runs the code blocks of the README and of docs/*.md as printed.

Fenced blocks are told apart by their info string's first word:

  sh, bash, shell   run with bash -euo pipefail
  python, py        run with python3 (--python)
  r                 run with Rscript
  anything else     not run: text, output, tsv, cmake, ...

A runnable block whose info string has the word `setup` after the language
(```sh setup) is a step that .ci/run takes itself (the build, the tests, the
installs): it is listed, not run again. A block with no info string at all
is an error, so that no block can slip out of the run unnoticed.

Each file gets a fresh scratch directory, shared by its blocks in order:
a copy of examples/ and a link `build` to the build tree, so that the
commands of the pages (build/cecalc -i examples/expression.tsv ...) run as
printed without writing into the checkout. Every Python and R block is a
program of its own (it imports what it uses and reads the table itself).
The run stops at the first block that fails and names its file and line.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHELL = {"sh", "bash", "shell"}
PYTHON = {"python", "py"}
R = {"r"}
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*(.*)$")
TIMEOUT = 300  # seconds a block may take; every block is meant to take seconds


class Block:
    def __init__(self, path, line, info, text):
        self.path, self.line, self.text = path, line, text
        words = info.split()
        self.lang = words[0].lower() if words else ""
        self.setup = "setup" in words[1:]

    @property
    def kind(self):
        if self.lang in SHELL:
            return "shell"
        if self.lang in PYTHON:
            return "python"
        if self.lang in R:
            return "r"
        return None


def blocks_of(path):
    """The fenced blocks of a Markdown file, with the line of each opening
    fence; a block inside a list item loses its indentation."""
    out, current = [], None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            m = FENCE.match(line)
            if current is None:
                if m:
                    current = (number, m.group(1), m.group(2), m.group(3), [])
                continue
            start, indent, fence, info, lines = current
            if m and m.group(2)[0] == fence[0] and len(m.group(2)) >= len(fence) and not m.group(3):
                out.append(Block(path, start, info, "\n".join(lines) + "\n"))
                current = None
                continue
            lines.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
    if current is not None:
        raise SystemExit(f"doc_blocks: {rel(path)}:{current[0]}: the block is never closed")
    return out


def rel(path):
    inside = os.path.commonpath([TOP, path]) == TOP
    return os.path.relpath(path, TOP) if inside else path


def scratch_for(base, path, build):
    work = tempfile.mkdtemp(prefix=os.path.basename(path).replace(".", "_") + ".", dir=base)
    shutil.copytree(os.path.join(TOP, "examples"), os.path.join(work, "examples"))
    os.symlink(build, os.path.join(work, "build"))
    return work


def command_for(block, script, args):
    if block.kind == "shell":
        return ["bash", "-euo", "pipefail", script]
    if block.kind == "python":
        return [args.python, script]
    return ["Rscript", script]


def run_file(path, args, base):
    blocks = blocks_of(path)
    unlabelled = [b for b in blocks if not b.lang]
    if unlabelled:
        print(f"doc_blocks: {rel(path)}:{unlabelled[0].line}: a block without an info string "
              "(give it its language, or text/output when it is not to run)", file=sys.stderr)
        return False
    work = scratch_for(base, path, args.build)
    env = dict(os.environ, MPLBACKEND="Agg")
    ran = 0
    for k, block in enumerate(blocks):
        where = f"{rel(path)}:{block.line}"
        if block.kind is None:
            continue
        if block.setup:
            print(f"== {where} {block.lang} setup: a step of .ci/run, not run here", flush=True)
            continue
        suffix = {"shell": ".sh", "python": ".py", "r": ".R"}[block.kind]
        script = os.path.join(base, f"block{k}{suffix}")
        with open(script, "w", encoding="utf-8") as f:
            f.write(block.text)
        print(f"== {where} {block.lang}", flush=True)
        try:
            done = subprocess.run(command_for(block, script, args), cwd=work, env=env,
                                  timeout=TIMEOUT, stdin=subprocess.DEVNULL)
            status = done.returncode
        except subprocess.TimeoutExpired:
            status = f"a timeout after {TIMEOUT} s"
        except OSError as e:
            status = f"{e.strerror} ({e.filename})"
        if status != 0:
            print(f"doc_blocks: {where}: the {block.lang} block failed (status {status}); "
                  f"its text:\n{block.text}", file=sys.stderr)
            return False
        ran += 1
    print(f"== {rel(path)}: {ran} blocks ran", flush=True)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", help="Markdown files (default: README.md docs/*.md)")
    parser.add_argument("--build", default=os.path.join(TOP, "build"),
                        help="the build tree that `build/` stands for (default: build)")
    parser.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3")
                        else sys.executable, help="the interpreter of the python blocks")
    parser.add_argument("--exclude", action="append", default=[], help="leave out this file")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directories")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.path.isdir(args.build):
        raise SystemExit(f"doc_blocks: no build tree at {args.build}")
    files = args.files or ["README.md"] + sorted(
        os.path.join("docs", f) for f in os.listdir(os.path.join(TOP, "docs")) if f.endswith(".md"))
    files = [os.path.abspath(os.path.join(TOP, f)) if not os.path.isabs(f) else f for f in files]
    excluded = {os.path.abspath(os.path.join(TOP, f)) for f in args.exclude}
    base = tempfile.mkdtemp(prefix="doc_blocks.")
    try:
        for path in files:
            if path in excluded:
                print(f"== {rel(path)}: left out", flush=True)
                continue
            if not run_file(path, args, base):
                return 1
    finally:
        if args.keep:
            print(f"doc_blocks: scratch kept in {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)
    print("doc_blocks: every block ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
