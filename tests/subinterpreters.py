"""Sub-interpreters, in whatever form this interpreter offers them.

Two kinds are made here:
  legacy    shares the main interpreter's lock; every version 3.8 to 3.11
            (through _xxsubinterpreters), and 3.12 on;
  isolated  has a lock of its own and refuses single-phase extension
            modules; 3.12 on (_xxsubinterpreters on 3.12, _interpreters on
            3.13, concurrent.interpreters from 3.14).

`run_check(kind, check, *args)` creates an interpreter, runs the function
of that name in tests/subinterpreter_checks.py there, destroys the
interpreter and returns the check's result (a repr read back from a file, so
that nothing but text crosses between interpreters); a check that fails
raises CheckFailed with its traceback from inside.

Run as a script, it prints the figures of the create-and-destroy rounds:

    python tests/subinterpreters.py rounds [ROUNDS]
"""
import gc
import importlib
import os
import subprocess
import sys
import tempfile
import threading

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


class CheckFailed(AssertionError):
    """A check inside a sub-interpreter failed; the message is its traceback."""


def _optional(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


# The private module changed its name in 3.13, and its calls their forms.
_LOW_LEVEL = _optional("_interpreters") or _optional("_xxsubinterpreters")
_PUBLIC = _optional("concurrent.interpreters")  # 3.14 on


def kinds():
    """The kinds of interpreter this one can make, legacy first."""
    if _LOW_LEVEL is None:
        return []
    if sys.version_info < (3, 12):
        return ["legacy"]
    return ["legacy", "isolated"]


class Interpreter:
    """One sub-interpreter of `kind`; `run(code)` raises if the code raised."""

    def __init__(self, kind):
        assert kind in kinds(), f"no {kind} sub-interpreters on {sys.version}"
        self.kind = kind
        self.public = None
        if kind == "isolated" and _PUBLIC is not None:
            self.public = _PUBLIC.create()
        elif sys.version_info >= (3, 13):
            self.ident = _LOW_LEVEL.create(kind)
        elif sys.version_info >= (3, 12):
            self.ident = _LOW_LEVEL.create(isolated=kind == "isolated")
        else:
            self.ident = _LOW_LEVEL.create()

    def run(self, code):
        if self.public is not None:
            self.public.exec(code)  # raises ExecutionFailed
        elif sys.version_info >= (3, 13):
            failure = _LOW_LEVEL.run_string(self.ident, code)
            if failure is not None:
                raise RuntimeError(failure.errdisplay)
        else:
            _LOW_LEVEL.run_string(self.ident, code)  # raises RunFailedError

    def close(self):
        if self.public is not None:
            self.public.close()
        else:
            _LOW_LEVEL.destroy(self.ident)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()


def korvel_dir():
    """The folder of the module that the main interpreter imported: the one
    under test, put first on every sub-interpreter's path."""
    import _korvel
    return os.path.dirname(os.path.abspath(_korvel.__file__))


_CHECK_SCRIPT = """
import sys, traceback
sys.path[:0] = [{korvel_dir!r}, {tests_dir!r}]
try:
    import subinterpreter_checks
    outcome = "ok " + repr(subinterpreter_checks.{check}(*{args!r}))
except BaseException:
    outcome = "failed " + traceback.format_exc()
with open({out!r}, "w", encoding="utf-8") as out:
    out.write(outcome)
"""


def run_in(interpreter, check, *args):
    """Runs subinterpreter_checks.<check>(*args) in `interpreter`; returns
    its result's repr."""
    handle, out = tempfile.mkstemp(prefix="korvel-subinterpreter-", suffix=".txt")
    os.close(handle)
    try:
        interpreter.run(_CHECK_SCRIPT.format(korvel_dir=korvel_dir(), tests_dir=TESTS_DIR,
                                             check=check, args=tuple(args), out=out))
        with open(out, encoding="utf-8") as written:
            outcome = written.read()
    finally:
        os.remove(out)
    status, _, detail = outcome.partition(" ")
    if status != "ok":
        raise CheckFailed(f"{check}{tuple(args)} in a {interpreter.kind} interpreter:\n{detail}")
    return detail


def run_check(kind, check, *args):
    with Interpreter(kind) as interpreter:
        return run_in(interpreter, check, *args)


def run_at_once(kind, check, arguments):
    """One interpreter per argument tuple, all running `check` at the same
    time, each on a thread of its own; returns their results in order.
    Isolated interpreters run truly at once, each under its own lock."""
    results = [None] * len(arguments)
    failures = []

    def work(index):
        try:
            results[index] = run_check(kind, check, *arguments[index])
        except BaseException as failure:  # reported below, on the main thread
            failures.append(failure)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(arguments))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]
    return results


# --- rounds of create, import, use, destroy ----------------------------------

# What each round runs; the control is the same without the module, with
# the twin (pure Python) doing the heap's work.
_ROUND_SCRIPTS = {
    "module": "import sys; sys.path[:0] = [{korvel_dir!r}, {tests_dir!r}]\n"
              "import subinterpreter_checks; subinterpreter_checks.heap_of(200)\n",
    "control": "import sys; sys.path[:0] = [{tests_dir!r}]\n"
               "import heap_model, harness\n"
               "heap = []\n"
               "for k in range(200): heap_model.heappush(heap, (k * 7919) % 200)\n"
               "assert [heap_model.heappop(heap) for _ in range(200)] == list(range(200))\n",
}
WARM_UP_ROUNDS = 20


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def total_references():
    """The debug build's count of all references, or None on a release build."""
    counter = getattr(sys, "gettotalrefcount", None)
    return None if counter is None else counter()


def measure_rounds(kind, what, rounds):
    """(growth of resident memory in bytes, growth of the total reference
    count or None) over `rounds` rounds, after a warm-up."""
    script = _ROUND_SCRIPTS[what].format(korvel_dir=korvel_dir(), tests_dir=TESTS_DIR)

    def one_round():
        with Interpreter(kind) as interpreter:
            interpreter.run(script)

    for _ in range(WARM_UP_ROUNDS):
        one_round()
    gc.collect()
    memory, references = resident_bytes(), total_references()
    for _ in range(rounds):
        one_round()
    gc.collect()
    grown_references = None if references is None else total_references() - references
    return resident_bytes() - memory, grown_references


def measure_in_child(kind, what, rounds):
    """measure_rounds in a fresh process of this interpreter, so that no
    earlier test's memory hides or adds to the figure."""
    child = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "measure", kind, what, str(rounds)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        timeout=600, cwd=TESTS_DIR)
    assert child.returncode == 0, child.stdout
    memory, references = child.stdout.split()[-2:]
    return int(memory), None if references == "None" else int(references)


def main(argv):
    if argv[:1] == ["measure"]:
        kind, what, rounds = argv[1], argv[2], int(argv[3])
        print(*measure_rounds(kind, what, rounds))
        return 0
    if argv[:1] == ["rounds"]:
        rounds = int(argv[1]) if len(argv) > 1 else 200
        print(f"Python {sys.version.split()[0]}, {rounds} rounds after {WARM_UP_ROUNDS}")
        print(f"{'kind':9} {'run':8} {'memory (KiB)':>13} {'references':>11}")
        for kind in kinds():
            for what in ("control", "module"):
                memory, references = measure_in_child(kind, what, rounds)
                print(f"{kind:9} {what:8} {memory / 1024:13.0f} {str(references):>11}")
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
