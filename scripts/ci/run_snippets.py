#!/usr/bin/python3
"""Runs the R and Python code blocks of Markdown files as written.

Which blocks run
  A fenced block whose info string starts with `python` (or `py`) runs with
  the given Python; one that starts with `r` (or `R`) runs with Rscript.
  Blocks of any other language (sh, c, text, output...) never run.
  A python or r block that is not meant to run (illustrative, needs data or a
  cluster the reader has and CI does not, shows output) carries the word
  `no-run` after the language:

      ```python no-run
      kernels = talvo.kernels_by_region(my_regions)
      ```

  Renderers use only the first word for highlighting, so the marker does not
  show.

How they run
  The blocks of one file and one language run in order in one session (one
  Python process, one R process), as a reader following the page would run
  them: a later block may use what an earlier one defined. Each file starts
  afresh. The working folder is a scratch folder holding links to the
  project's top-level entries, so paths such as data/... and build/src/talvo.so
  read as they do from the top of a checkout, while files a snippet writes
  land in the scratch folder; `build` links to the build folder given, and
  --link out=DIR makes out/ the main job's output (doc-snippets.sh runs the
  main job for the snippets that read it).

  A block fails the run when it raises (Python) or signals an error (R);
  warnings are shown, not failures.

  scripts/ci/run_snippets.py [--python PY] [--rscript RSCRIPT] [--build DIR]
                             [--link NAME=PATH] [--language python|r] FILE.md...
  scripts/ci/run_snippets.py --self-test     (the runner on files of known outcome)
  (scripts/ci/doc-snippets.sh runs it on README.md and docs/ with the Python
  package installed from the wheel and the R package as R CMD check installed it.)
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LANGUAGES = {"python": "python", "py": "python", "r": "r"}
FENCE = re.compile(r"^(?P<indent> {0,3})(?P<fence>`{3,}|~{3,})\s*(?P<info>.*)$")
NO_RUN = "no-run"
TIMEOUT = 900   # seconds per file and language


@dataclass
class Block:
    path: Path
    line: int          # 1-based line of the first code line
    language: str      # "python", "r", or another info word
    run: bool
    code: str

    @property
    def where(self):
        return f"{self.path}:{self.line}"


def blocks(path):
    """Every fenced block of a Markdown file."""
    lines = Path(path).read_text(encoding="utf-8").splitlines()
    found, k = [], 0
    while k < len(lines):
        start = FENCE.match(lines[k])
        if not start or (start["fence"][0] == "`" and "`" in start["info"]):
            k += 1
            continue
        fence, words = start["fence"], start["info"].split()
        body, k = [], k + 1
        first = k + 1
        while k < len(lines):
            end = FENCE.match(lines[k])
            if end and end["fence"][0] == fence[0] and len(end["fence"]) >= len(fence) \
                    and not end["info"].strip():
                break
            body.append(lines[k])
            k += 1
        else:
            raise SystemExit(f"{path}:{first - 1}: code block is never closed")
        language = LANGUAGES.get(words[0].lower(), words[0].lower()) if words else ""
        found.append(Block(Path(path), first, language, NO_RUN not in words[1:],
                           textwrap.dedent("\n".join(body)) + "\n"))
        k += 1
    return found


def scratch_folder(parent, links):
    """A fresh folder under parent that looks like the top of a checkout:
    links to the project's top-level entries, and to `links` (name -> path)
    in their stead."""
    parent.mkdir(parents=True, exist_ok=True)
    folder = Path(tempfile.mkdtemp(prefix="run-", dir=parent))
    for entry in ROOT.iterdir():
        if entry.name != ".git" and entry.name not in links:
            (folder / entry.name).symlink_to(entry)
    for name, target in links.items():
        (folder / name).symlink_to(Path(target).resolve())
    return folder


PYTHON_DRIVER = r'''
import sys, traceback
blocks = eval(sys.stdin.read())
scope = {"__name__": "__main__"}
for where, line, code in blocks:
    print(f"--- {where}", flush=True)
    try:
        exec(compile("\n" * (line - 1) + code, where.rsplit(":", 1)[0], "exec"), scope)
    except BaseException:
        traceback.print_exc()
        print(f"FAILED: the python block at {where}", file=sys.stderr)
        sys.exit(1)
'''

R_DRIVER = r'''
.talvo_blocks <- readRDS(commandArgs(trailingOnly = TRUE)[1])
for (.talvo_b in .talvo_blocks) {
  cat("---", .talvo_b$where, "\n")
  .talvo_ok <- tryCatch({
    exprs <- parse(text = .talvo_b$code, keep.source = FALSE)
    for (e in exprs) withVisible(eval(e, globalenv()))
    TRUE
  }, error = function(e) {
    message("Error: ", conditionMessage(e))
    FALSE
  })
  if (!.talvo_ok) {
    message("FAILED: the r block at ", .talvo_b$where)
    quit(status = 1)
  }
}
'''


def run_python(python, chosen, folder, env):
    payload = repr([(b.where, b.line, b.code) for b in chosen])
    return subprocess.run([python, "-c", PYTHON_DRIVER], input=payload, text=True,
                          cwd=folder, env=env, timeout=TIMEOUT).returncode


def run_r(rscript, chosen, folder, env):
    # The blocks travel as an R list written by R itself, so no quoting of
    # code inside R source is needed.
    listing = folder / ".snippets.R"
    listing.write_text("saveRDS(list(" + ",\n".join(
        f"list(where = {r_string(b.where)}, code = {r_string(b.code)})" for b in chosen)
        + "), commandArgs(trailingOnly = TRUE)[1])\n", encoding="utf-8")
    rds = folder / ".snippets.rds"
    subprocess.run([rscript, "--vanilla", str(listing), str(rds)], check=True, cwd=folder)
    driver = folder / ".driver.R"
    driver.write_text(R_DRIVER, encoding="utf-8")
    return subprocess.run([rscript, "--no-save", "--no-restore", "--no-init-file", str(driver), str(rds)],
                          cwd=folder, env=env, timeout=TIMEOUT).returncode


def r_string(text):
    """An R raw string holding text exactly."""
    dashes = "-"
    while f"]{dashes}\"" in text:
        dashes += "-"
    return f'r"{dashes}[{text}]{dashes}"'


SELF_TEST = {
    # file content -> the exit code the run must give
    "pass.md": ("```python\nx = 41\n```\n\ntext\n\n```python\nassert x == 41\n```\n\n"
                "```r\ny <- 2\n```\n```r\nstopifnot(y == 2)\n```\n\n"
                "```python no-run\nraise SystemExit(3)\n```\n```r no-run\nstop('no')\n```\n"
                "```sh\nexit 1\n```\n````\n```python\nraise SystemExit(3)\n```\n````\n", 0),
    "python-fails.md": ("```python\nassert 1 + 1 == 3\n```\n", 1),
    "r-fails.md": ("```r\nx <- 1\n```\n```r\nstopifnot(x == 2)\n```\n", 1),
    "r-warns.md": ("```r\nwarning('only a warning')\n```\n", 0),
    "fresh-session.md": ("```python\nassert 'x' not in dir()\n```\n", 0),
}


def self_test(args):
    """The runner on small files whose outcome is known: blocks that must
    pass, fail, or never run."""
    folder = Path(tempfile.mkdtemp(prefix="self-test-", dir=args.build))
    wrong = []
    for name, (text, want) in SELF_TEST.items():
        (folder / name).write_text(text, encoding="utf-8")
        got = subprocess.run([sys.executable, __file__, "--python", args.python,
                              "--rscript", args.rscript, "--build", args.build,
                              str(folder / name)],
                             capture_output=True, text=True).returncode
        if got != want:
            wrong.append(f"{name}: exit {got}, expected {want}")
    if wrong:
        print("the snippet runner's self-test failed: " + "; ".join(wrong), file=sys.stderr)
        return 1
    shutil.rmtree(folder)
    print(f"snippet runner self-test: {len(SELF_TEST)} cases as expected")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*", type=Path)
    parser.add_argument("--self-test", action="store_true",
                        help="check the runner itself on small files of known outcome")
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--rscript", default="Rscript")
    parser.add_argument("--build", default=str(ROOT / "build"),
                        help="the build folder that `build` stands for in snippets")
    parser.add_argument("--link", action="append", default=[], metavar="NAME=PATH",
                        help="a further top-level name the snippets see, e.g. out=DIR")
    parser.add_argument("--scratch", type=Path,
                        help="where the scratch folders go (default: BUILD/doc-snippets)")
    parser.add_argument("--language", choices=["python", "r"], action="append",
                        help="run only these languages (default: both)")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args)
    languages = args.language or ["python", "r"]
    links = {"build": args.build, **dict(item.split("=", 1) for item in args.link)}
    scratch = args.scratch or Path(args.build) / "doc-snippets"
    env = dict(os.environ)
    env.pop("TALVO_LIBRARY", None)    # the installed packages use their own library
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    failed, counts = [], {"python": 0, "r": 0, "skipped": 0}
    for path in args.files:
        found = blocks(path)
        counts["skipped"] += sum(1 for b in found if b.language in LANGUAGES.values()
                                 and not b.run)
        for language in languages:
            chosen = [b for b in found if b.language == language and b.run]
            if not chosen:
                continue
            counts[language] += len(chosen)
            folder = scratch_folder(scratch, links)
            print(f"=== {path}: {len(chosen)} {language} block(s)", flush=True)
            runner = run_python if language == "python" else run_r
            tool = args.python if language == "python" else args.rscript
            if runner(tool, chosen, folder, env) != 0:
                failed.append(f"{path} ({language}; scratch folder kept: {folder})")
            else:
                shutil.rmtree(folder)
    print(f"ran {counts['python']} python and {counts['r']} r blocks; "
          f"{counts['skipped']} marked {NO_RUN}")
    if failed:
        print("snippets failed in: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
