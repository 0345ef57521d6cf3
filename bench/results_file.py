"""bench/results.json: the figures the documents quote, with what each set
was measured on. bench/instructions.py and bench/run.py write their sections
(--write-results); tools/docs/render.py puts them into the documents.

The file holds one section per kind of figure ("instructions", "time"), and
in each one entry per interpreter ("3.8", "3.12"): the entry's provenance
(commit, interpreter, command, date) and its rows, keyed "workload/item".
Writing an entry replaces that interpreter's entry and leaves the rest.
"""

import datetime
import fcntl
import json
import subprocess
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
RESULTS_FILE = BENCH_DIR / "results.json"


def _git(source, *arguments):
    done = subprocess.run(["git", "-C", str(source), *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    # Only the end is stripped: a status line starts with a space when the
    # change is not staged, and its path starts at the fourth character.
    return done.stdout.rstrip() if done.returncode == 0 else None


def provenance(source, command):
    """The commit measured (with any uncommitted change to anything but the
    documents and this file), the interpreter, the date and the command."""
    changed = _git(source, "status", "--porcelain", "--untracked-files=no")
    code_changed = None
    if changed is not None:
        paths = [line[3:] for line in changed.splitlines()]
        code_changed = sorted(p for p in paths
                              if not p.endswith(".md") and p != "bench/results.json")
    return {
        "commit": _git(source, "rev-parse", "--short=7", "HEAD"),
        "uncommitted_code_changes": code_changed,
        "interpreter": f"{sys.implementation.name} {sys.version.split()[0]}",
        "measured": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "command": f"python{sys.version_info[0]}.{sys.version_info[1]} {command}",
    }


def version_key():
    return f"{sys.version_info[0]}.{sys.version_info[1]}"


def store(section, entry, path=RESULTS_FILE):
    """Replaces this interpreter's entry of `section`; returns the path."""
    with open(path.with_suffix(".lock"), "w") as lock:
        # Two interpreters may finish at once: one read-modify-write at a time.
        fcntl.flock(lock, fcntl.LOCK_EX)
        results = json.loads(path.read_text()) if path.exists() else {}
        entries = results.setdefault(section, {})
        entries[version_key()] = entry
        results[section] = dict(sorted(entries.items(),
                                       key=lambda kv: tuple(map(int, kv[0].split(".")))))
        path.write_text(json.dumps(results, indent=1, ensure_ascii=False) + "\n")
    return path
