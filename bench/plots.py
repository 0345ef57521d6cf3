"""PNG plots of time per operation against n, one figure per item type."""

import math
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from items import ITEM_TYPES  # noqa: E402
from workloads import SIZED, STREAMING  # noqa: E402

STYLE = {
    "_korvel": dict(color="#d62728", marker="o", linewidth=2.4, zorder=5),
    "generic": dict(color="#e377c2", marker="o", linestyle="-.", linewidth=1.8, zorder=4),
    "floor": dict(color="black", marker="s", linestyle="--", linewidth=1.6, zorder=4),
    "floor+slice": dict(color="grey", marker="s", linestyle=":", linewidth=1.4),
    "pyheap": dict(color="#1f77b4", marker="^"),
    "SortedList": dict(color="#2ca02c", marker="v"),
    "bisect": dict(color="#9467bd", marker="D"),
    "list.sort": dict(color="#ff7f0e", marker="x"),
}


def _label(name):
    # matplotlib leaves labels that start with "_" out of legends.
    return name.lstrip("_")


def _legend(figure, axes):
    handles = {}
    for ax in axes.flat:
        for handle, label in zip(*ax.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    figure.legend(list(handles.values()), list(handles), loc="lower right", ncol=2,
                  fontsize=9, bbox_to_anchor=(0.98, 0.04))


def _series(results):
    """(item, workload) -> contender -> sorted [(n, median)]."""
    series = defaultdict(lambda: defaultdict(list))
    for r in results:
        series[(r.item, r.workload)][r.contender].append((r.n, r.median))
    for per_contender in series.values():
        for points in per_contender.values():
            points.sort()
    return series


def _item_figure(item, series, names, path):
    workloads = [w for w in SIZED if (item.name, w.name) in series]
    columns = 4
    rows = math.ceil(len(workloads) / columns)
    figure, axes = plt.subplots(rows, columns, figsize=(4.2 * columns, 3.4 * rows),
                                squeeze=False)
    for ax in axes.flat[len(workloads):]:
        ax.set_visible(False)
    for ax, workload in zip(axes.flat, workloads):
        for name in names:
            points = series[(item.name, workload.name)].get(name)
            if points:
                ax.plot([p[0] for p in points], [p[1] for p in points], label=_label(name),
                        **STYLE.get(name, {}))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(workload.name, fontsize=10)
        ax.set_xlabel("n")
        ax.set_ylabel(f"ns per {workload.unit}")
        ax.grid(True, which="major", alpha=0.3)
        ax.minorticks_off()
    _legend(figure, axes)
    figure.suptitle(f"Time per operation, {item.label} (median; lower is better)")
    figure.tight_layout(rect=(0, 0, 1, 0.96))
    figure.savefig(path, dpi=90)
    plt.close(figure)


def _topk_figure(series, names, path):
    items = [i for i in ITEM_TYPES if any((i.name, w.name) in series for w in STREAMING)]
    workloads = [w for w in STREAMING if any((i.name, w.name) in series for i in items)]
    figure, axes = plt.subplots(1, len(workloads), figsize=(4.4 * len(workloads), 3.8),
                                squeeze=False)
    width = 0.8 / len(names)
    for ax, workload in zip(axes.flat, workloads):
        for j, name in enumerate(names):
            heights = []
            for item in items:
                points = series[(item.name, workload.name)].get(name)
                heights.append(points[0][1] if points else 0)
            if any(heights):
                colour = STYLE.get(name, {}).get("color")
                ax.bar([i + j * width for i in range(len(items))], heights, width,
                       label=_label(name), color=colour)
        ax.set_xticks([i + 0.4 - width / 2 for i in range(len(items))])
        ax.set_xticklabels([i.name for i in items], fontsize=8)
        ax.set_yscale("log")
        ax.set_title(workload.name, fontsize=10)
        ax.set_ylabel("ns per stream item")
    handles, labels = axes.flat[0].get_legend_handles_labels()
    figure.legend(handles, labels, loc="upper right", ncol=len(labels), fontsize=8)
    figure.suptitle("Top-k of a stream (median; lower is better)", x=0.2)
    figure.tight_layout(rect=(0, 0, 1, 0.9))
    figure.savefig(path, dpi=90)
    plt.close(figure)


def write_all(results, contenders, out_dir):
    out_dir.mkdir(parents=True, exist_ok=True)
    series = _series(results)
    # The limit's two parts are not heaps of their own; results.md has them.
    names = [c.name for c in contenders if c.name not in ("calls", "boxed")]
    paths = []
    for item in ITEM_TYPES:
        if any((item.name, w.name) in series for w in SIZED):
            path = out_dir / f"time_per_op_{item.name}.png"
            _item_figure(item, series, names, path)
            paths.append(path)
    if any(key[1] in {w.name for w in STREAMING} for key in series):
        path = out_dir / "topk.png"
        _topk_figure(series, names, path)
        paths.append(path)
    return paths
