"""Helpers shared by the benchmark scripts of this folder: timing, running a C++
benchmark program on a data file, and the table of ratios engine / numpy."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best_ms(fn, runs):
    """The best wall time in milliseconds of `runs` calls of `fn`."""
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, (time.perf_counter() - start) * 1000)
    return best


def _cpu_times_ms(fn, runs):
    """The calling thread's CPU time in milliseconds of each of `runs` calls of `fn`:
    what the other processes of a loaded machine leave out of a single-threaded
    measurement (the engine side measures its thread the same way)."""
    times = []
    for _ in range(runs):
        start = time.thread_time()
        fn()
        times.append((time.thread_time() - start) * 1000)
    return times


def best_cpu_ms(fn, runs):
    """The best thread CPU time in milliseconds of `runs` calls of `fn`."""
    return min(_cpu_times_ms(fn, runs))


def median_cpu_ms(fn, runs):
    """The median thread CPU time in milliseconds of `runs` calls of `fn`."""
    return statistics.median(_cpu_times_ms(fn, runs))


def backtest_append_seconds(cv, engine, table):
    """The calling thread's CPU seconds of one appendQuotationMsg of `table` to a backtest
    engine, which is dropped afterwards (also when the append fails)."""
    try:
        start = time.thread_time()
        cv.plugin_backtest_appendQuotationMsg(engine, table)
        return time.thread_time() - start
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)


def load_line():
    """The machine's load averages (1, 5, 15 minutes) and its CPU count, for a report."""
    one, five, fifteen = os.getloadavg()
    return f"machine load {one:.1f} / {five:.1f} / {fifteen:.1f} (1 / 5 / 15 min) on {os.cpu_count()} CPUs"


def program(name):
    """The path of a benchmark program built by `make build`, or None (with a message)."""
    build_dir = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
    exe = os.path.join(build_dir, name)
    if not os.path.exists(exe):
        print(f"{name} is not built: run `make build` first ({exe} is missing)", file=sys.stderr)
        return None
    return exe


def run_on_data(exe, data, *args):
    """Runs `exe` on a temporary file of the bytes `data` followed by `args`; returns
    the milliseconds of each JSON line {"name": ..., "ms": ...} it prints, by name."""
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        return run_timings(exe, path, *args)
    finally:
        os.unlink(path)


def run_timings(exe, *args):
    """Runs `exe` with `args`; returns the milliseconds of each JSON line
    {"name": ..., "ms": ...} it prints, by name."""
    out = subprocess.run([exe, *map(str, args)], check=True, capture_output=True, text=True).stdout
    return {row["name"]: row["ms"] for row in map(json.loads, out.splitlines())}


def report(title, engine_ms, numpy_ms, goal=1.5, peer="numpy"):
    """Prints one line per name with both timings and the ratio engine / peer (numpy
    unless named)."""
    print(title)
    print(f"{'operation':12}{'engine ms':>12}{peer + ' ms':>12}{'ratio':>8}")
    worst = 0.0
    for name, ms in engine_ms.items():
        ratio = ms / numpy_ms[name]
        worst = max(worst, ratio)
        print(f"{name:12}{ms:12.2f}{numpy_ms[name]:12.2f}{ratio:8.2f}")
    print(f"worst ratio {worst:.2f} (goal: at most {goal})")
