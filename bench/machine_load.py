"""How busy the machine was beside a timed run, and whether to keep its figures.

The machine-wide load average counts every engineer's builds, so on a shared
machine it would refuse every run. What disturbs a run pinned with taskset
is other work on the cores it is pinned to, so the judgement reads those
cores' busy time from /proc/stat over the whole run and takes away the run's
own CPU time (its process and the builds it waits for, which inherit its
pinning). What is left, divided by the run's wall time, is how many of the
run's cores other work kept busy on average: `others_busy_cores`.

A run whose others_busy_cores exceeds OTHERS_BUSY_LIMIT is refused: its
figures are not written unless the run was told --allow-loaded, and then the
figures say so. The limit is a tenth of a core. On the idle cores 12-14 of
this machine the kernel's own work is under a hundredth of a core; a single
other process scheduled onto a pinned core, even one that sleeps most of the
time, shows as a tenth or more, and that is the work that takes time slices
and cache from the measured loop. The same check runs on a one-second sample
before the run starts, so that a loaded machine is refused at once rather
than after the run's minutes.

The machine-wide load average is recorded beside it, at the start and the end,
as a fact about the machine, not a verdict.
"""

import os
import resource
import time

from environment import cpu_list

OTHERS_BUSY_LIMIT = 0.1  # cores' worth of other work on the run's cores
PRECHECK_SECONDS = 1.0

# /proc/stat's per-CPU fields after the name: user nice system idle iowait irq
# softirq steal guest guest_nice. Guest time is already inside user and nice;
# idle and iowait are the time the CPU had nothing to run.
_BUSY_FIELDS = (0, 1, 2, 5, 6, 7)


def _cpus():
    try:
        return sorted(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return None


def _busy_seconds(cpus):
    """Busy time in seconds summed over `cpus`, since boot (None off Linux)."""
    if cpus is None:
        return None
    wanted = {f"cpu{cpu}" for cpu in cpus}
    ticks = 0
    try:
        with open("/proc/stat") as stat:
            for line in stat:
                name, *fields = line.split()
                if name in wanted:
                    ticks += sum(int(fields[i]) for i in _BUSY_FIELDS)
    except OSError:
        return None
    return ticks / os.sysconf("SC_CLK_TCK")


def _own_cpu_seconds():
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def _load_average():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


class Watch:
    """Readings taken at one moment; `since` compares a later one with it."""

    def __init__(self):
        self.cpus = _cpus()
        self.wall = time.monotonic()
        self.busy = _busy_seconds(self.cpus)
        self.own = _own_cpu_seconds()
        self.load_average = _load_average()

    def others_busy_cores(self, later):
        """Cores' worth of work other than this process's on its cores."""
        if self.busy is None or later.busy is None or later.wall <= self.wall:
            return None
        others = (later.busy - self.busy) - (later.own - self.own)
        return max(0.0, others) / (later.wall - self.wall)


def start(will_write, allow_loaded, log=print):
    """The Watch that starts a run. A run that will write results is first
    refused (SystemExit) when its cores are busy already, unless
    `allow_loaded`; a run that writes none is never refused."""
    if not will_write:
        return Watch()
    before = Watch()
    time.sleep(PRECHECK_SECONDS)
    now = Watch()
    busy = before.others_busy_cores(now)
    if busy is not None and busy > OTHERS_BUSY_LIMIT:
        message = (f"the run's CPUs {cpu_list(now.cpus)} are busy with other work before"
                   f" it starts: {busy:.2f} cores' worth (limit {OTHERS_BUSY_LIMIT});"
                   f" load average {now.load_average}")
        if not allow_loaded:
            raise SystemExit(f"refused: {message}; --allow-loaded runs it anyway")
        log(f"--allow-loaded: {message}")
    return now


def record(watch, allow_loaded):
    """What the results keep about the run's machine, from `watch` to now."""
    end = Watch()
    busy = watch.others_busy_cores(end)
    loaded = busy is not None and busy > OTHERS_BUSY_LIMIT
    return {
        "cpus": cpu_list(watch.cpus) if watch.cpus is not None else None,
        "others_busy_cores": None if busy is None else round(busy, 3),
        "limit": OTHERS_BUSY_LIMIT,
        "load_average": {"start": watch.load_average, "end": end.load_average},
        "loaded": loaded,
        "allowed_loaded": bool(allow_loaded and loaded),
    }


def refuse_if_loaded(load, what):
    """Stops before `what` is written when the run was loaded and not allowed."""
    if load["loaded"] and not load["allowed_loaded"]:
        raise SystemExit(
            f"refused to write {what}: other work kept {load['others_busy_cores']:.2f} of"
            f" the run's CPUs {load['cpus']} busy on average (limit {load['limit']});"
            f" load average {load['load_average']['start']} at the start,"
            f" {load['load_average']['end']} at the end. Measure again on quiet cores,"
            " or pass --allow-loaded, which the results then show.")


def describe(load):
    """One line for a run's log and the documents' list of figure sets."""
    busy = load.get("others_busy_cores")
    text = (f"CPUs {load['cpus']}, other work on them"
            f" {'unknown' if busy is None else f'{busy:.2f} cores'}, load average"
            f" {load['load_average']['start']} at the start, {load['load_average']['end']}"
            " at the end")
    return text + (" (loaded, written with --allow-loaded)" if load.get("allowed_loaded") else "")


def add_argument(parser):
    parser.add_argument("--allow-loaded", action="store_true",
                        help="write results even when other work kept the run's CPUs busy"
                        f" (more than {OTHERS_BUSY_LIMIT} cores' worth); the results say so")
