#!/usr/bin/python3
"""Runs the R and Python code blocks of Markdown files as written.

Which blocks run
  A fenced block whose info string starts with `python` (or `py`) runs with
  the given Python; one that starts with `r` (or `R`) runs with Rscript.
  Blocks of any other language (sh, c, text, output...) never run, except the
  shell blocks marked `install` (below).
  A python or r block that is not meant to run (illustrative, needs data or a
  cluster the reader has and CI does not, shows output) carries the word
  `no-run` after the language:

      ```python no-run
      kernels = talvo.kernels_by_region(my_regions)
      ```

  Renderers use only the first word for highlighting, so the marker does not
  show.

How they run
  The Python blocks of one file run as one script file, `python FILE.md.py`,
  as a reader who saves the page's code as a script would run it: the
  blocks in order, each at its own line of the Markdown file (tracebacks
  name the page's lines), so a later block may use what an earlier one
  defined, and code that starts processes (multiprocessing, a Dask
  LocalCluster) meets the same re-import of the main script that it meets
  there. The R blocks of one file run in order in one R session. Each file
  starts afresh. The working folder is a scratch folder holding links to the
  project's top-level entries, so paths such as data/... and build/src/talvo.so
  read as they do from the top of a checkout, while files a snippet writes
  land in the scratch folder; `build` links to the build folder given, and
  --link out=DIR makes out/ the main job's output (doc-snippets.sh runs the
  main job for the snippets that read it).

  A block fails the run when it raises (Python) or signals an error (R);
  warnings are shown, not failures. A file that has not finished after
  TIMEOUT seconds fails, and every process it started is ended.

Install blocks
  A `sh` block marked `install` holds install lines as a reader types them.
  `--install-in FOLDER FILE.md` runs each such block of FILE, as written,
  with bash -e in FOLDER (made afresh, laid out as the scratch folders, and
  the reader's home: ~/ is FOLDER/), so that the Python blocks can then run
  with the interpreter those lines installed (doc-snippets.sh runs README.md's, then every page's Python
  blocks with the virtual environment it made).

  scripts/ci/run_snippets.py [--python PY] [--rscript RSCRIPT] [--build DIR]
                             [--link NAME=PATH] [--language python|r] FILE.md...
  scripts/ci/run_snippets.py --install-in FOLDER [--build DIR] FILE.md...
  scripts/ci/run_snippets.py --self-test     (the runner on files of known outcome)
  (scripts/ci/doc-snippets.sh runs it on README.md and docs/ with the Python
  package installed by README.md's install lines and the R package as
  R CMD check installed it.)
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LANGUAGES = {"python": "python", "py": "python", "r": "r"}
SHELLS = {"sh", "bash", "shell", "console"}
FENCE = re.compile(r"^(?P<indent> {0,3})(?P<fence>`{3,}|~{3,})\s*(?P<info>.*)$")
NO_RUN = "no-run"
INSTALL = "install"
TIMEOUT = 900   # seconds per file and language


@dataclass
class Block:
    path: Path
    line: int          # 1-based line of the first code line
    language: str      # "python", "r", or another info word
    marks: tuple       # the words after the language
    code: str

    @property
    def run(self):
        return self.language in LANGUAGES.values() and NO_RUN not in self.marks

    @property
    def install(self):
        return self.language in SHELLS and INSTALL in self.marks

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
        found.append(Block(Path(path), first, language, tuple(words[1:]),
                           textwrap.dedent("\n".join(body)) + "\n"))
        k += 1
    return found


def lay_out(folder, links):
    """Makes folder look like the top of a checkout: links to the project's
    top-level entries (not its hidden ones: .git, a reader's own .venv), and
    to `links` (name -> path) in their stead."""
    for entry in ROOT.iterdir():
        if not entry.name.startswith(".") and entry.name not in links:
            (folder / entry.name).symlink_to(entry)
    for name, target in links.items():
        (folder / name).symlink_to(Path(target).resolve())
    return folder


def scratch_folder(parent, links):
    """A fresh folder under parent, laid out as the top of a checkout."""
    parent.mkdir(parents=True, exist_ok=True)
    return lay_out(Path(tempfile.mkdtemp(prefix="run-", dir=parent)).resolve(), links)


def run_bounded(cmd, folder, env, stdin=None):
    """Runs cmd in folder, its output passed on line by line; ends it and
    every process it started once TIMEOUT has passed. Returns the exit code
    (None after a timeout) and the output."""
    with subprocess.Popen(cmd, cwd=folder, env=env, text=True, errors="replace",
                          stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True) as child:
        output = []

        def copy():
            for line in child.stdout:
                output.append(line)
                sys.stdout.write(line)
                sys.stdout.flush()

        copier = threading.Thread(target=copy, daemon=True)
        copier.start()
        if stdin is not None:
            child.stdin.write(stdin)
            child.stdin.close()
        try:
            code = child.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            code = None
            print(f"not finished after {TIMEOUT} s: ended", flush=True)
        # The whole session: worker processes a snippet started, even when
        # the snippet itself has finished.
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        copier.join(timeout=10)
    return code, "".join(output)


def python_script(chosen):
    """The Python blocks of one file as one script: every code line at its
    line in the Markdown file, and on each block's opening fence line a line
    that names the block in the output."""
    lines = [""] * max(b.line + b.code.count("\n") for b in chosen)
    for b in chosen:
        lines[b.line - 2] = f"print({'--- ' + b.where!r}, flush=True)"
        for k, text in enumerate(b.code.splitlines()):
            lines[b.line - 1 + k] = text
    return "\n".join(lines) + "\n"


def failing_line(chosen, script, output):
    """The innermost line of the script that a traceback names and the
    block holding it, or None."""
    lines = [int(n) for n in re.findall(rf'File "{re.escape(str(script))}", line (\d+)', output)]
    for line in reversed(lines):
        for b in chosen:
            if b.line <= line < b.line + b.code.count("\n"):
                return b, line
    return None


def run_python(python, chosen, folder, env):
    script = folder / (chosen[0].path.name + ".py")
    script.write_text(python_script(chosen), encoding="utf-8")
    code, output = run_bounded([python, str(script)], folder, env)
    if code is None:
        print(f"FAILED: the python blocks of {chosen[0].path} did not finish", file=sys.stderr)
    elif code != 0:
        found = failing_line(chosen, script, output)
        print(f"FAILED: the python block at {found[0].where}, at {found[0].path}:{found[1]}"
              if found else f"FAILED: the python blocks of {chosen[0].path} (script {script})",
              file=sys.stderr)
    return code


R_DRIVER = r"""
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
"""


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
    return run_bounded([rscript, "--no-save", "--no-restore", "--no-init-file", str(driver),
                        str(rds)], folder, env)[0]


def run_install(folder, files, links, env):
    """Runs the install blocks of files, as written, in folder (made afresh),
    which is also the reader's home: what they put under ~ lands there."""
    folder = folder.resolve()
    env = {**env, "HOME": str(folder)}
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    lay_out(folder, links)
    chosen = [b for path in files for b in blocks(path) if b.install]
    if not chosen:
        print(f"no `sh {INSTALL}` block in {', '.join(map(str, files))}", file=sys.stderr)
        return 1
    for b in chosen:
        print(f"--- {b.where}", flush=True)
        code, _ = run_bounded(["bash", "-e", "-x"], folder, env, stdin=b.code)
        if code != 0:
            print(f"FAILED: the install block at {b.where}", file=sys.stderr)
            return 1
    print(f"ran {len(chosen)} install block(s) in {folder}")
    return 0


def r_string(text):
    """An R raw string holding text exactly."""
    dashes = "-"
    while f"]{dashes}\"" in text:
        dashes += "-"
    return f'r"{dashes}[{text}]{dashes}"'


SPAWN = ("import multiprocessing\n"
         "child = multiprocessing.get_context('spawn').Process(target=print)\n"
         "child.start()\nchild.join()\nassert child.exitcode == 0\n")
GUARDED_SPAWN = "if __name__ == '__main__':\n" + textwrap.indent(SPAWN, "    ")

# file name -> (content, further arguments, the exit code the run must give,
# a text its output must hold). {folder} is the self-test's folder.
SELF_TEST = {
    "pass.md": ("```python\nx = 41\n```\n\ntext\n\n```python\nassert x == 41\n```\n\n"
                "```r\ny <- 2\n```\n```r\nstopifnot(y == 2)\n```\n\n"
                "```python no-run\nraise SystemExit(3)\n```\n```r no-run\nstop('no')\n```\n"
                "```sh\nexit 1\n```\n```sh install\nexit 1\n```\n"
                "````\n```python\nraise SystemExit(3)\n```\n````\n", [], 0,
                "ran 2 python and 2 r blocks; 2 marked no-run"),
    # A failure is named by the block and the line it is on in the page.
    "python-fails.md": ("```python\nx = 1\n```\n\n```python\n\nassert x == 2\n```\n", [], 1,
                        "python-fails.md:7"),
    "r-fails.md": ("```r\nx <- 1\n```\n```r\nstopifnot(x == 2)\n```\n", [], 1,
                   "FAILED: the r block at"),
    "r-warns.md": ("```r\nwarning('only a warning')\n```\n", [], 0, "only a warning"),
    "fresh-session.md": ("```python\nassert 'x' not in dir()\n```\n", [], 0, ""),
    # The blocks run as a script file: a process started with spawn runs
    # that file again, so code that is not behind the __main__ guard fails,
    # as it does for a reader who saves the page as a script.
    "spawn-unguarded.md": ("```python\n" + SPAWN + "```\n", [], 1,
                           "finished its bootstrapping phase"),
    "spawn-guarded.md": ("```python\n" + GUARDED_SPAWN + "```\n", [], 0, ""),
    "hangs.md": ("```python\nimport subprocess, time\nsubprocess.Popen(['sleep', '600'])\n"
                 "time.sleep(600)\n```\n", ["--timeout", "3"], 1, "not finished after 3 s"),
    # Install blocks run as written, in the folder named, and stop at the
    # first failing line.
    "install.md": ("```sh install\ntest -d data && test -d python\necho made > ~/here\n```\n"
                   "```python\nraise SystemExit(1)\n```\n",
                   ["--install-in", "{folder}/installed"], 0, "ran 1 install block(s)"),
    "install-fails.md": ("```sh install\nfalse\necho never\n```\n",
                         ["--install-in", "{folder}/installed-not"], 1,
                         "FAILED: the install block at"),
}


def self_test(args):
    """The runner on small files whose outcome is known: blocks that must
    pass, fail, or never run."""
    folder = Path(tempfile.mkdtemp(prefix="self-test-", dir=args.build))
    wrong = []
    for name, (text, further, want, said) in SELF_TEST.items():
        (folder / name).write_text(text, encoding="utf-8")
        run = subprocess.run([sys.executable, __file__, "--python", args.python,
                              "--rscript", args.rscript, "--build", args.build,
                              *[a.format(folder=folder) for a in further], str(folder / name)],
                             capture_output=True, text=True)
        if run.returncode != want:
            wrong.append(f"{name}: exit {run.returncode}, expected {want}")
        elif said not in run.stdout + run.stderr:
            wrong.append(f"{name}: the output does not say {said!r}")
    if (folder / "installed" / "here").read_text() != "made\n":
        wrong.append("install.md: the install block did not run in the folder named")
    if (folder / "installed-not" / "never").exists():
        wrong.append("install-fails.md: the install block went on after a failing line")
    if wrong:
        print("the snippet runner's self-test failed: " + "; ".join(wrong), file=sys.stderr)
        return 1
    shutil.rmtree(folder)
    print(f"snippet runner self-test: {len(SELF_TEST)} cases as expected")
    return 0


def main():
    global TIMEOUT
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
    parser.add_argument("--install-in", type=Path, metavar="FOLDER",
                        help="run the files' install blocks in FOLDER, and nothing else")
    parser.add_argument("--timeout", type=int, default=TIMEOUT,
                        help=f"seconds for each file and language (default {TIMEOUT})")
    args = parser.parse_args()
    TIMEOUT = args.timeout
    if args.self_test:
        return self_test(args)
    languages = args.language or ["python", "r"]
    links = {"build": args.build, **dict(item.split("=", 1) for item in args.link)}
    scratch = args.scratch or Path(args.build) / "doc-snippets"
    env = dict(os.environ)
    env.pop("TALVO_LIBRARY", None)    # the installed packages use their own library
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    if args.install_in:
        return run_install(args.install_in, args.files, links, env)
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
