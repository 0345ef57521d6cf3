#!/usr/bin/env python3
"""Standing mutation check for the C++ sources.

Builds every mutant of catalogue.txt in a copy of the tree of its own and
runs the test suite against it: for mutants in reference counting or bounds
against a sanitizer build, and for reference-counting ones that survive
that, the reference-leak loops as well. Prints a report of killed, survived and
equivalent mutants, and exits non-zero when a mutant that is not marked
equivalent survives, when an equivalent one is killed (its reason is then
wrong), or when a mutant fails to build.

    python3 tools/mutation/run.py            # the whole catalogue
    python3 tools/mutation/run.py --quick    # the handful CI runs
    python3 tools/mutation/run.py --only prefetch-one-past push-append-ignored

See tools/mutation/README.md.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CATALOGUE = os.path.join(HERE, "catalogue.txt")

# The suite minus the tests of the installed distribution and its stubs: a
# mutant is loaded by path from its build folder, never installed.
PYTEST_ARGS = ["-x", "-q", "-p", "no:cacheprovider", "--ignore=tests/test_packaging.py",
               "--ignore=tests/test_typing.py"]
STAGE_TIMEOUT = 600  # seconds, unless --timeout: a mutant that hangs a stage is killed by it
SANITIZER_REPORT = re.compile(r"runtime error:|ERROR: AddressSanitizer|SUMMARY: \w+Sanitizer")
# A report's own first line, and its stack's frames by function name.
REPORT_HEAD = re.compile(r"(ERROR: AddressSanitizer: .*|runtime error: .*)")
# "#3 0x7f.. in FUNCTION FILE:LINE[:COLUMN]" or "... in FUNCTION (OBJECT+0x..)";
# a C++ function's name has blanks in it.
REPORT_FRAME = re.compile(
    r"^\s*#\d+ 0x[0-9a-f]+ in (.*?)(?: \S+(?::\d+)+| \(\S+\+0x[0-9a-f]+\))?\s*$", re.M)
FRAMES_PER_SIGNATURE = 6


def report_signature(text):
    """What stays the same of one sanitizer report from run to run: its
    kind, with addresses, sizes and positions left out, and the names of
    its first frames. None when the text holds no report."""
    head = REPORT_HEAD.search(text)
    if head is None:
        return None
    kind = re.sub(r"0x[0-9a-f]+|\d+", "N", head.group(1)).strip()
    kind = re.sub(r"\S+:N:N: ", "", kind)  # a UBSan report's source position
    frames = REPORT_FRAME.findall(text[head.start():])[:FRAMES_PER_SIGNATURE]
    return kind, tuple(frames)


def report_signatures(reports_dir, log_tail):
    """The signatures of the reports a sanitized run left: one per report
    file (every process writes its own), and those printed to the log."""
    found = set()
    for name in sorted(os.listdir(reports_dir)):
        with open(os.path.join(reports_dir, name), encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        found.add(report_signature(text) or ("unreadable report", (name.split(".")[0],)))
    for match in SANITIZER_REPORT.finditer(log_tail):
        signature = report_signature(log_tail[match.start():])
        if signature is not None:
            found.add(signature)
    return found


class Mutant:
    def __init__(self, number, ident, path, pattern, replacement, note):
        self.number = number
        self.ident = ident
        self.path = path
        self.pattern = pattern
        self.replacement = replacement
        self.tags = set()
        self.reason = None
        tags, marker, reason = note.partition("equivalent:")
        self.tags = {t.strip() for t in tags.replace(";", ",").split(",") if t.strip()}
        if marker:
            self.reason = reason.strip()
        self.outcome = None  # (verdict, stage, detail)

    @property
    def equivalent(self):
        return self.reason is not None


def unescape(text):
    return text.replace("\\n", "\n").replace("\\t", "\t")


def read_catalogue(path=CATALOGUE):
    mutants = []
    seen = set()
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = [f.strip() for f in line.rstrip("\n").split("@@")]
            if len(fields) not in (4, 5):
                raise SystemExit(f"{path}:{number}: expected 4 or 5 fields separated by '@@'")
            ident, file, pattern, replacement = fields[:4]
            if ident in seen:
                raise SystemExit(f"{path}:{number}: duplicate id {ident}")
            seen.add(ident)
            mutants.append(Mutant(number, ident, file, unescape(pattern),
                                  unescape(replacement), fields[4] if len(fields) == 5 else ""))
    return mutants


def check_patterns(mutants, source_root):
    problems = []
    for m in mutants:
        full = os.path.join(source_root, m.path)
        if not os.path.exists(full):
            problems.append(f"{m.ident}: no file {m.path}")
            continue
        with open(full, encoding="utf-8") as handle:
            count = handle.read().count(m.pattern)
        if count != 1:
            problems.append(f"{m.ident}: pattern found {count} times in {m.path}")
    return problems


# Left out of a copy of a tree that is no git checkout: what the checkout's
# .gitignore leaves out, as folders.
NOT_COPIED = {".git", "build", "_skbuild", "dist", "__pycache__", ".pytest_cache",
              ".hypothesis", ".mypy_cache", ".nox"}


def tree_files(source_root):
    """The files a mutant's copy holds: those git tracks or would track; in a
    copy of the checkout without git (a Debian root has none), every file
    outside the folders that git ignores."""
    try:
        listed = subprocess.run(
            ["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=source_root,
            check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    except (OSError, subprocess.CalledProcessError):
        return sorted(walked_files(source_root))
    return [f for f in listed.split("\0") if f and os.path.isfile(os.path.join(source_root, f))]


def walked_files(source_root):
    for folder, subfolders, names in os.walk(source_root):
        subfolders[:] = [d for d in subfolders
                         if d not in NOT_COPIED and not d.startswith(".venv")
                         and not d.endswith(".egg-info")]
        for name in names:
            if name not in NOT_COPIED and not name.endswith((".so", ".pyc")):
                yield os.path.relpath(os.path.join(folder, name), source_root)


def copy_tree(source_root, files, target):
    for relative in files:
        destination = os.path.join(target, relative)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(os.path.join(source_root, relative), destination)


def test_files(source, tags):
    """The suite's files, the likely killer first: with -x the run then ends
    at once. Named one by one: given a file and its folder, pytest would
    collect the file alone."""
    first = [t[len("first="):] for t in sorted(tags) if t.startswith("first=")]
    ignored = {a[len("--ignore="):] for a in PYTEST_ARGS if a.startswith("--ignore=")}
    files = sorted(os.path.join("tests", f) for f in os.listdir(os.path.join(source, "tests"))
                   if f.startswith("test_") and f.endswith(".py"))
    for f in first:
        if f not in files:
            raise SystemExit(f"first={f}: no such test file")
    return first + [f for f in files if f not in first and f not in ignored]


def run(command, log, cwd=None, env=None, timeout=None):
    """Runs a command with its output appended to `log`. Returns the exit
    status, or None when it ran out of time."""
    with open(log, "a", encoding="utf-8") as out:
        out.write(f"\n$ {' '.join(command)}\n")
        out.flush()
        timeout = timeout or STAGE_TIMEOUT
        try:
            return subprocess.run(command, cwd=cwd, env=env, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write(f"\n[timed out after {timeout} s]\n")
            return None


def tail(log, lines=15):
    with open(log, encoding="utf-8", errors="replace") as handle:
        return "".join(handle.readlines()[-lines:])


class Runner:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.python = args.python
        self.files = tree_files(ROOT)
        self.leak_lock = threading.Lock()
        self.print_lock = threading.Lock()
        self.venv_python = None
        self.sanitizer_runtimes = None
        # The reports that the unmutated tree's sanitized run produces (the
        # interpreter's own, on some versions): a mutant is killed only by
        # others. Empty when no baseline ran, so that every report counts.
        self.baseline_reports = set()

    def say(self, text):
        with self.print_lock:
            print(text, flush=True)

    # --- set-up shared by all mutants --------------------------------------

    def prepare(self):
        os.makedirs(self.work, exist_ok=True)
        venv = os.path.join(self.work, "venv")
        python = os.path.join(venv, "bin", "python")
        if not os.path.exists(python):
            self.say(f"creating {venv} with {self.python}")
            subprocess.run([self.python, "-m", "venv", venv], check=True)
        subprocess.run([python, "-m", "pip", "install", "-q", "-r",
                        os.path.join(ROOT, "tests", "requirements.txt")], check=True)
        # The mutant must be the only _korvel that the suite can import.
        found = subprocess.run([python, "-c", "import importlib.util as u; "
                                "print(u.find_spec('_korvel') is not None)"],
                               stdout=subprocess.PIPE, universal_newlines=True).stdout
        if found.strip() != "False":
            raise SystemExit(f"{venv} has a _korvel installed; remove it or use another --work")
        self.venv_python = python
        if not self.args.no_sanitizer:
            runtimes = []
            for name in ("libasan.so", "libubsan.so"):
                path = subprocess.run(["gcc", f"-print-file-name={name}"],
                                      stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
                if path == name or not os.path.exists(path):
                    raise SystemExit(f"no {name}: install g++, or pass --no-sanitizer")
                runtimes.append(path)
            self.sanitizer_runtimes = ":".join(runtimes)

    # --- one mutant --------------------------------------------------------

    def build(self, source, build_dir, log, sanitize=False):
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []  # else CMake's default
        configure = ["cmake", "-S", source, "-B", build_dir, *generator,
                     f"-DPython_EXECUTABLE={self.venv_python}", "-DCMAKE_BUILD_TYPE=Release",
                     f"-DKORVEL_SANITIZE={'ON' if sanitize else 'OFF'}"]
        if run(configure, log) != 0:
            return None
        if run(["cmake", "--build", build_dir, "-j", str(self.args.build_jobs)], log) != 0:
            return None
        built = [f for f in os.listdir(build_dir) if f.startswith("_korvel") and f.endswith(".so")]
        return build_dir if len(built) == 1 else None

    def suite(self, source, module_dir, log, tags, sanitized=False, is_baseline=False):
        env = dict(os.environ, PYTHONPATH=module_dir, PYTHONDONTWRITEBYTECODE="1")
        env.pop("PYTHONHOME", None)
        reports = None
        if sanitized:
            reports = os.path.join(os.path.dirname(module_dir), "sanitizer-reports")
            shutil.rmtree(reports, ignore_errors=True)
            os.makedirs(reports)
            env.update(
                KORVEL_SANITIZED="1", LD_PRELOAD=self.sanitizer_runtimes, PYTHONMALLOC="malloc",
                ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:"
                             "detect_stack_use_after_return=1:strict_string_checks=1:"
                             f"check_initialization_order=1:log_path={reports}/asan",
                UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:"
                              f"log_path={reports}/ubsan")
        status = run([self.venv_python, "-m", "pytest", *PYTEST_ARGS,
                      *(["--capture=sys"] if sanitized else []), *test_files(source, tags)],
                     log, cwd=source, env=env)
        if status is None:
            return "killed", "timed out"
        if sanitized:
            found = report_signatures(reports, tail(log, 400))
            if is_baseline:
                self.baseline_reports = found
                self.note_reports(log, "the baseline's reports", found)
            new_reports = found - self.baseline_reports
            if new_reports:
                self.note_reports(log, "reports the baseline does not have", new_reports)
                return "killed", "sanitizer report"
        if status != 0:
            return "killed", "test failure" if status == 1 else f"exit status {status}"
        return "survived", ""

    @staticmethod
    def note_reports(log, title, signatures):
        with open(log, "a", encoding="utf-8") as out:
            out.write(f"\n{title} ({len(signatures)}):\n")
            for kind, frames in sorted(signatures):
                out.write(f"  {kind} in {' < '.join(frames) or '(no frames)'}\n")

    def leak_check(self, source, log):
        # The repository's own leak check, pointed at the mutant's tree. Its
        # virtual environment is shared, so one mutant at a time.
        interpreter = ["--python", self.args.leak_python] if self.args.leak_python else []
        with self.leak_lock:
            status = run(["bash", os.path.join(ROOT, "tools", "ci", "leakcheck.sh"),
                          *interpreter, source], log)
        if status is None:
            return "killed", "timed out"
        if status == 1:
            return "killed", "reference leak"
        if status != 0:
            return "broken", f"leak check could not run (status {status})"
        return "survived", ""

    def mutate(self, mutant, source):
        path = os.path.join(source, mutant.path)
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text.replace(mutant.pattern, mutant.replacement, 1))

    def examine(self, mutant):
        folder = os.path.join(self.work, "mutants", mutant.ident)
        shutil.rmtree(folder, ignore_errors=True)
        source = os.path.join(folder, "src")
        log = os.path.join(folder, "log.txt")
        copy_tree(ROOT, self.files, source)
        if mutant.path:
            self.mutate(mutant, source)
        started = time.time()
        # A mutant in reference counting or bounds meets the sanitizer build
        # at once: that run is the whole suite too, so the plain one would
        # add nothing.
        sanitized = bool(mutant.tags & {"refcount", "bounds"}) and not self.args.no_sanitizer
        stage = "sanitizer" if sanitized else "suite"
        module_dir = self.build(source, os.path.join(folder, "build-asan" if sanitized else "build"),
                                log, sanitize=sanitized)
        if module_dir is None:
            return self.finish(mutant, folder, ("broken", "build", "does not build"), started)
        verdict, detail = self.suite(source, module_dir, log, mutant.tags, sanitized=sanitized,
                                     is_baseline=not mutant.path)
        if verdict == "survived" and "refcount" in mutant.tags and not self.args.no_leakcheck:
            stage = "leak check"
            verdict, detail = self.leak_check(source, log)
        return self.finish(mutant, folder, (verdict, stage, detail), started)

    def finish(self, mutant, folder, outcome, started):
        mutant.outcome = outcome
        verdict, stage, detail = outcome
        expected = "survived" if mutant.equivalent else "killed"
        if not mutant.path:  # the unmutated tree
            expected = "survived"
        mark = "ok " if verdict == expected else "!! "
        self.say(f"{mark}{mutant.ident:32} {verdict:8} {stage:11} {detail:18} "
                 f"{time.time() - started:5.0f} s")
        if verdict == expected and not self.args.keep:
            shutil.rmtree(folder, ignore_errors=True)
        return mutant


def report(mutants, elapsed):
    killed = [m for m in mutants if m.outcome[0] == "killed" and not m.equivalent]
    survived = [m for m in mutants if m.outcome[0] == "survived" and not m.equivalent]
    equivalent = [m for m in mutants if m.equivalent and m.outcome[0] == "survived"]
    wrong_equivalent = [m for m in mutants if m.equivalent and m.outcome[0] == "killed"]
    broken = [m for m in mutants if m.outcome[0] == "broken"]
    by_stage = {}
    for m in killed:
        by_stage[m.outcome[1]] = by_stage.get(m.outcome[1], 0) + 1
    print()
    print(f"{len(mutants)} mutants in {elapsed:.0f} s: {len(killed)} killed "
          f"({', '.join(f'{n} by the {s}' for s, n in sorted(by_stage.items()))}), "
          f"{len(survived)} survived, {len(equivalent)} equivalent"
          + (f", {len(wrong_equivalent)} marked equivalent but killed" if wrong_equivalent else "")
          + (f", {len(broken)} broken" if broken else ""))
    for title, group in (("SURVIVED", survived), ("MARKED EQUIVALENT BUT KILLED", wrong_equivalent),
                         ("BROKEN", broken)):
        for m in group:
            print(f"  {title}: {m.ident} ({m.path}: {m.pattern!r} -> {m.replacement!r}) "
                  f"{m.outcome[2]}")
    if equivalent:
        print("Equivalent mutants (survive by design):")
        for m in equivalent:
            print(f"  {m.ident}: {m.reason}")
    return 0 if not (survived or wrong_equivalent or broken) else 1


def main():
    global STAGE_TIMEOUT
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="only the mutants tagged quick (what CI runs)")
    parser.add_argument("--only", nargs="+", metavar="ID", help="only these mutants")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                        help="mutants examined at once (default: half the cores)")
    parser.add_argument("--build-jobs", type=int, default=2, help="compiler jobs per mutant")
    parser.add_argument("--python", default="python3.8",
                        help="interpreter to build and test with (default python3.8)")
    # In the checkout's own build folder: a folder shared by every checkout
    # (one in /tmp) lets two runs on one machine clear each other's mutants.
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "mutation"),
                        help="folder for the copies, builds and venv (default build/mutation)")
    parser.add_argument("--keep", action="store_true", help="keep every mutant's folder")
    parser.add_argument("--no-sanitizer", action="store_true", help="skip the sanitizer stage")
    parser.add_argument("--no-leakcheck", action="store_true", help="skip the leak-check stage")
    parser.add_argument("--leak-python", metavar="DEBUG_PYTHON",
                        help="the leak check's debug interpreter (default: leakcheck.sh's, "
                             "python3-dbg); python3.14d in the Debian forky root")
    parser.add_argument("--timeout", type=int, default=STAGE_TIMEOUT,
                        help=f"seconds a stage may take (default {STAGE_TIMEOUT})")
    parser.add_argument("--list", action="store_true", help="print the catalogue and exit")
    parser.add_argument("--no-baseline", action="store_true",
                        help="do not first check that the unmutated tree passes")
    args = parser.parse_args()
    STAGE_TIMEOUT = args.timeout

    mutants = read_catalogue()
    problems = check_patterns(mutants, ROOT)
    if problems:
        print("catalogue does not match the sources:\n  " + "\n  ".join(problems))
        return 2
    if args.list:
        for m in mutants:
            print(f"{m.ident:32} {m.path:26} {','.join(sorted(m.tags)) or '-':18} "
                  f"{'equivalent' if m.equivalent else ''}")
        return 0
    if args.only:
        unknown = set(args.only) - {m.ident for m in mutants}
        if unknown:
            print(f"unknown mutant ids: {', '.join(sorted(unknown))}")
            return 2
        mutants = [m for m in mutants if m.ident in args.only]
    elif args.quick:
        mutants = [m for m in mutants if "quick" in m.tags]

    runner = Runner(args)
    runner.prepare()
    started = time.time()
    # In quick mode the equivalent mutant among the chosen few takes the
    # baseline's place: it must come through the whole suite alive.
    if not (args.no_baseline or args.quick):
        # The unmutated tree through the very same stages must come out alive,
        # or every verdict below would mean nothing.
        originals = [Mutant(0, "(original)", "", "", "", ""),
                     Mutant(0, "(original-sanitized)", "", "", "", "refcount")]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            list(pool.map(runner.examine, originals))
        for original in originals:
            if original.outcome[0] != "survived":
                print(f"the unmutated tree does not pass: {original.outcome}; see "
                      f"{os.path.join(runner.work, 'mutants', original.ident, 'log.txt')}")
                return 2
        if runner.baseline_reports:
            print(f"the unmutated tree's sanitized run leaves {len(runner.baseline_reports)} "
                  "kind(s) of report; only others kill a mutant:")
            for kind, frames in sorted(runner.baseline_reports):
                print(f"  {kind} in {' < '.join(frames) or '(no frames)'}")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(runner.examine, mutants))
    return report(mutants, time.time() - started)


if __name__ == "__main__":
    sys.exit(main())
