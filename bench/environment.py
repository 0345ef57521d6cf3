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


def cpu_list(cpus):
    """[0, 1, 2, 5] -> "0-2,5", as taskset and lscpu write CPU lists."""
    spans = []
    for cpu in sorted(cpus):
        if spans and cpu == spans[-1][1] + 1:
            spans[-1][1] = cpu
        else:
            spans.append([cpu, cpu])
    return ",".join(f"{a}-{b}" if a != b else f"{a}" for a, b in spans)


def _affinity():
    # The CPUs this process may run on, which taskset or a container can
    # narrow far below what the machine has.
    try:
        cpus = os.sched_getaffinity(0)
    except AttributeError:  # not Linux
        return None, None
    return len(cpus), cpu_list(cpus)


def describe(korvel):
    usable, mask = _affinity()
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
        "cpus_usable": usable,
        "cpu_affinity": mask,
        "compiler": compiler[0] if compiler else "unknown",
        "korvel_file": korvel.__file__,
        "korvel_version": _installed_version("korvel"),
        "sortedcontainers": _installed_version("sortedcontainers"),
        "git_commit": _run(["git", "-C", str(BENCH_DIR), "rev-parse", "--short", "HEAD"]).strip(),
    }


def summary(env):
    return (f"Python {env['python']} ({env['executable']}) on {env['cpu_model']},"
            f" {env['cpu_count']} CPUs, {usable_cpus(env)}; _korvel {env['korvel_version']} from"
            f" {env['korvel_file']}; commit {env['git_commit'] or '?'}")


def usable_cpus(env):
    """The run's own share of the machine, e.g. "pinned to 2 (CPUs 0-1)"."""
    if env.get("cpu_affinity") is None:
        return "affinity unknown"
    if str(env["cpus_usable"]) == str(env["cpu_count"]):
        return f"all {env['cpus_usable']} usable"
    return f"pinned to {env['cpus_usable']} (CPUs {env['cpu_affinity']})"
