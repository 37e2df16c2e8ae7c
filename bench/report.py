#!/usr/bin/env python3
"""Times the command line and prints the table of every figure against its goal.

Each part of the table comes from its own results: a run of only some of the
benchmarks (a filter, or window.json alone) prints the rows of those, and
without --cli the command line is not timed."""
import argparse
import json
import os
import platform
import shutil
import subprocess
import tempfile
import time


def bench_times(path):
    """Benchmark name -> real time in ms (the mean where repetitions were run)."""
    with open(path) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
            continue
        # "BM_Load/0/iterations:4/repeats:3" -> "BM_Load/0"
        name = "/".join(p for p in b.get("run_name", b["name"]).split("/") if ":" not in p)
        factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        times[name] = b["real_time"] * factor
    return times


def best_of(runs, argv):
    """Best wall time in seconds of `runs` runs of argv, output to /dev/null."""
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
        elapsed = time.monotonic() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def peak_rss_mib(argv):
    """Peak resident memory in MiB of one run of argv, output to /dev/null."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise RuntimeError(f"{argv} failed")
    return usage.ru_maxrss / 1024


def million_file(cli, data, variant):
    """A file of a million generated records of `variant`, made once."""
    path = os.path.join(data, f"million-{variant}.fsn")
    if not os.path.exists(path):
        subprocess.run([cli, "sample", "--variant", variant, "--count", "1000000", "--out", path],
                       check=True)
    return path


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{os.cpu_count()} cores, {cpu}, {mem:.0f} GiB, {platform.system()} {platform.release()}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", help="quorlin-cli to time; without it, no command-line rows")
    ap.add_argument("--data", required=True)
    ap.add_argument("--results", required=True)
    args = ap.parse_args()

    rows = []  # figure, goal, measured, ratio, met

    def results(name):
        return os.path.join(args.results, name)

    if os.path.exists(results("core.json")):
        core = bench_times(results("core.json"))
        variants = ["standard", "realtime", "zh", "zx", "wrf"]
        for i, v in enumerate(variants):
            load, read = core[f"BM_Load/{i}"], core[f"BM_PlainRead/{i}"]
            r = load / read
            rows.append((f"load {v}, 1M records", "<= 1.5 x read(2)",
                         f"{load:.0f} ms vs {read:.0f} ms", f"{r:.2f}", r <= 1.5))

    if os.path.exists(results("memory.jsonl")):
        with open(results("memory.jsonl")) as f:
            for line in f:
                m = json.loads(line)
                rows.append((f"peak memory rise, {m['variant']}", "<= 1.2 x file",
                             f"{m['rise_bytes'] / 2**20:.0f} MiB for "
                             f"{m['file_bytes'] / 2**20:.0f} MiB",
                             f"{m['ratio']:.2f}", m["ratio"] <= 1.2))

    window = bench_times(results("window.json")) if os.path.exists(results("window.json")) else {}
    if "BM_Repaint/0" in window:
        top, bottom = window["BM_Repaint/0"], window["BM_Repaint/1"]
        rows.append(("repaint at the first row", "< 8 ms", f"{top:.2f} ms", f"{top / 8:.2f}",
                     top < 8))
        rows.append(("repaint at the last row", "< 8 ms, as at the first", f"{bottom:.2f} ms",
                     f"{bottom / top:.2f} of first", bottom < 8 and bottom <= 1.5 * top))
    if "BM_RepaintNewRows" in window:
        fresh = window["BM_RepaintNewRows"]
        rows.append(("repaint of rows never drawn", "< 8 ms", f"{fresh:.2f} ms",
                     f"{fresh / 8:.2f}", fresh < 8))
    opened = window.get("BM_OpenToFirstPaint/0")
    if opened is not None and "BM_LoadAlone" in window:
        alone = window["BM_LoadAlone"]
        rows.append(("dialog answer to first painted grid", "<= 1.2 x load",
                     f"{opened:.0f} ms vs {alone:.0f} ms", f"{opened / alone:.2f}",
                     opened / alone <= 1.2))
    if opened is not None and "BM_OpenToFirstPaint/1" in window:
        background = window["BM_OpenToFirstPaint/1"]
        rows.append(("first painted grid, load with progress bar", "<= 1.2 x without",
                     f"{background:.0f} ms vs {opened:.0f} ms", f"{background / opened:.2f}",
                     background / opened <= 1.2))
    if "BM_BuildNoteTable" in window:
        built = window["BM_BuildNoteTable"]
        rows.append(("note table of 1M notes, built at first Ctrl+F", "-", f"{built:.0f} ms",
                     "-", True))
    if "BM_MarkWatched" in window:
        marked = window["BM_MarkWatched"]
        rows.append(("mark 1M notes against a 10,000-entry watch list", "< 300 ms",
                     f"{marked:.0f} ms", f"{marked / 300:.2f}", marked < 300))
    if "BM_FilterLastKey" in window:
        typed = window["BM_FilterLastKey"]
        rows.append(("filter 1M notes, last key to painted grid", "< 100 ms", f"{typed:.1f} ms",
                     f"{typed / 100:.2f}", typed < 100))
    if "BM_FilterLastKeyTolerant" in window:
        typed = window["BM_FilterLastKeyTolerant"]
        rows.append(("filter 1M notes with 近似, last key to painted grid", "< 100 ms",
                     f"{typed:.1f} ms", f"{typed / 100:.2f}", typed < 100))
    for column, key in [(4, "serial"), (6, "time")]:
        if f"BM_SortClick/{column}" in window:
            sort = window[f"BM_SortClick/{column}"]
            rows.append((f"sort 1M notes by {key}, click to painted grid", "< 300 ms",
                         f"{sort:.0f} ms", f"{sort / 300:.2f}", sort < 300))

    if args.cli:
        cli_rows(args, rows)

    print(f"Machine: {machine()}\n")
    print("| figure | goal | measured | ratio | met |")
    print("|---|---|---|---|---|")
    for figure, goal, measured, ratio, met in rows:
        print(f"| {figure} | {goal} | {measured} | {ratio} | {'yes' if met else 'no'} |")


def cli_rows(args, rows):
    """The command line's rows: dump and images, timed here."""
    million = os.path.join(args.data, "million-standard.fsn")
    best_of(1, [args.cli, "dump", "--variant", "standard", million])  # warm up
    dump = best_of(3, [args.cli, "dump", "--variant", "standard", million])
    rate = 1e6 / dump
    rows.append(("quorlin-cli dump, 1M records to CSV", ">= 1,000,000 records/s",
                 f"{rate:,.0f} records/s", f"{rate / 1e6:.2f}", rate >= 1e6))

    # Streaming dump against cat of the same file, warm cache, variant recognised.
    for v in ["standard", "nopic", "fsn2018", "fsn2018-nopic"]:
        path = million_file(args.cli, args.data, v)
        best_of(1, ["cat", path])
        cat = best_of(3, ["cat", path])
        dumped = best_of(3, [args.cli, "dump", path])
        r = dumped / cat
        rows.append((f"quorlin-cli dump {v}, 1M records, against cat", "<= 2 x cat",
                     f"{dumped * 1e3:.0f} ms vs {cat * 1e3:.0f} ms", f"{r:.2f}", r <= 2))
    peak = peak_rss_mib([args.cli, "dump", million])
    size = os.path.getsize(million) / 2**20
    rows.append(("quorlin-cli dump peak memory, 1M standard", "<= 64 MiB",
                 f"{peak:.0f} MiB for a {size:.0f} MiB file", f"{peak / 64:.2f}", peak <= 64))

    sample = os.path.join(args.data, "images-100k.fsn")
    if not os.path.exists(sample):
        subprocess.run([args.cli, "sample", "--variant", "standard", "--count", "100000",
                        "--out", sample], check=True)
    out = tempfile.mkdtemp(dir=args.data)
    try:
        images = best_of(2, [args.cli, "images", "--variant", "standard", sample, "--out", out])
    finally:
        shutil.rmtree(out)
    rate = 1e5 / images
    rows.append(("quorlin-cli images, 100k records", ">= 20,000 pictures/s",
                 f"{rate:,.0f} pictures/s", f"{rate / 2e4:.2f}", rate >= 2e4))


if __name__ == "__main__":
    main()
