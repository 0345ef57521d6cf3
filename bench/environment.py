"""Where the figures came from: machine, interpreter, module build."""

import datetime
import os
import platform
import shutil
import subprocess
import sys
from importlib import metadata
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent


def _run(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return ""
    return done.stdout if done.returncode == 0 else ""


def _lscpu_field(listing, field):
    for line in listing.splitlines():
        name, _, value = line.partition(":")
        if name.strip() == field:
            return value.strip()
    return None


def _installed_version(distribution):
    try:
        return metadata.version(distribution)
    except metadata.PackageNotFoundError:
        return None


def describe(korvel):
    lscpu = _run(["lscpu"]) if shutil.which("lscpu") else ""
    compiler = _run(["c++", "--version"]).splitlines()
    return {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "python": sys.version.split()[0],
        "implementation": platform.python_implementation(),
        "executable": sys.executable,
        "platform": platform.platform(),
        "cpu_model": _lscpu_field(lscpu, "Model name") or platform.processor() or "unknown",
        "cpu_count": _lscpu_field(lscpu, "CPU(s)") or str(os.cpu_count()),
        "cores_per_socket": _lscpu_field(lscpu, "Core(s) per socket"),
        "threads_per_core": _lscpu_field(lscpu, "Thread(s) per core"),
        "compiler": compiler[0] if compiler else "unknown",
        "korvel_file": korvel.__file__,
        "korvel_version": _installed_version("korvel"),
        "sortedcontainers": _installed_version("sortedcontainers"),
        "git_commit": _run(["git", "-C", str(BENCH_DIR), "rev-parse", "--short", "HEAD"]).strip(),
    }


def summary(env):
    return (f"Python {env['python']} ({env['executable']}) on {env['cpu_model']},"
            f" {env['cpu_count']} CPUs; _korvel {env['korvel_version']} from"
            f" {env['korvel_file']}; commit {env['git_commit'] or '?'}")
