#!/usr/bin/env python3
"""Every fenced block of README.md and docs/*.md is checked or marked: a
```sh block followed by a ```text block is a recipe that tests/vcd's
test_recipes.py runs; a block after `<!-- transcript: ... -->` or
`<!-- generated: ... -->` is what tools/docs/make-docs checks; a block after
`<!-- script -->` is a script, run here (it must end with status 0); any
other block must follow `<!-- illustration -->`.

usage: docs_marked.py REPOSITORY PSU_SIM
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

REPO, SIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FENCE = re.compile(r"^( *)```(\w*)\n(.*?)^\1```\n", re.S | re.M)
MARK = re.compile(r"<!-- (illustration|script|transcript|generated)\b[^>]*-->\n *$")


def run_script(body):
    with tempfile.TemporaryDirectory() as work:
        done = subprocess.run([SIM, "--script", "-"], input=body, cwd=work, text=True,
                              capture_output=True)
    return done.returncode, done.stderr


def unmarked(name, text):
    """The problems of one doc's blocks."""
    problems = []
    found = list(FENCE.finditer(text))
    for k, block in enumerate(found):
        lang, body = block.group(2), block.group(3)
        line = text.count("\n", 0, block.start()) + 1
        after_sh = k > 0 and found[k - 1].group(2) == "sh" and \
            text[found[k - 1].end():block.start()].strip() == ""
        before_text = k + 1 < len(found) and found[k + 1].group(2) == "text" and \
            text[block.end():found[k + 1].start()].strip() == ""
        if (lang == "sh" and before_text) or (lang == "text" and after_sh):
            continue  # a recipe, run by tests/vcd/test_recipes.py
        mark = MARK.search(text, 0, block.start())
        if not mark or mark.end() != block.start():
            problems.append(f"{name}:{line}: a ```{lang} block is neither checked nor marked "
                            "<!-- illustration -->")
        elif mark.group(1) == "script":
            status, err = run_script(body)
            if status != 0:
                problems.append(f"{name}:{line}: the script ends with status {status}\n{err}")
    return problems


def main():
    docs = [os.path.join(REPO, "README.md")] + sorted(glob.glob(os.path.join(REPO, "docs", "*.md")))
    problems = []
    for doc in docs:
        with open(doc) as f:
            problems += unmarked(os.path.relpath(doc, REPO), f.read())
    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        print("ok   every block of README.md and docs/*.md is checked or marked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
