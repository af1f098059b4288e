"""Loading a large text file into a partitioned database, beside pyarrow in the same run:

- load_text_ex: the engine's loadTextEx of a CSV file of about SIZE_GB (quotes: date,
  time, symbol, price, quantity over 40 days) into a date VALUE database, in a child
  process whose peak resident memory up to the end of the load is measured; goal: peak
  memory under 300 MB whatever the file's size (the file is read a piece at a time, and
  the final compaction writes one file of about a million rows at a time). The rows
  are counted afterwards, outside the measurement;
- the peer: pyarrow.csv.open_csv read batch by batch, each batch written with
  pyarrow.parquet.write_to_dataset partitioned by date, in a child process measured
  the same way.

Prints time, rows/s and peak memory of both, and the ratio of the engine's peak memory
to the 500 MB goal. Run with `python -m bench.database_admin_bench` after `make build`
(SIZE_GB=0.2 in the environment for a quick run).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

SIZE_GB = float(os.environ.get("SIZE_GB", "2"))
GOAL_MB = 300
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_csv(path, size_bytes):
    """Quotes until the file holds about size_bytes; the number of rows written."""
    rng = np.random.default_rng(11)
    symbols = np.array([f"S{i:04d}" for i in range(2000)])
    rows = 0
    with open(path, "w") as out:
        out.write("date,time,sym,price,qty\n")
        while out.tell() < size_bytes:
            n = 500_000
            day = rng.integers(1, 41, n)
            dates = np.char.add("2024.", np.char.add(np.where(day > 31, "02.", "01."),
                                                      np.char.zfill(np.where(day > 31, day - 31, day).astype(str), 2)))
            ms = rng.integers(34_200_000, 57_600_000, n)
            times = [f"{m // 3600000:02d}:{m // 60000 % 60:02d}:{m // 1000 % 60:02d}.{m % 1000:03d}" for m in ms]
            price = np.round(rng.random(n) * 500, 3).astype(str)
            qty = rng.integers(1, 10_000, n).astype(str)
            sym = symbols[rng.integers(0, len(symbols), n)]
            out.write("\n".join(",".join(r) for r in zip(dates, times, sym, price, qty)))
            out.write("\n")
            rows += n
    return rows


# Defined first in every measured child: prints the peak resident size of the child's
# own memory (VmHWM; ru_maxrss would also count the parent's memory at the fork).
REPORT_PEAK = """
def report_peak():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                print("peak", line.split()[1], flush=True)
"""


def run_measured(code):
    """Runs code in a child interpreter; (seconds, peak resident MB, stdout). The child
    reports its peak where it calls report_peak(), else at its end."""
    body = textwrap.dedent(code)
    if "report_peak()" not in body:
        body += "\nreport_peak()\n"
    env = dict(os.environ, PYTHONPATH=ROOT)
    start = time.perf_counter()
    proc = subprocess.run([sys.executable, "-c", REPORT_PEAK + body], cwd=ROOT, env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr)
    lines = proc.stdout.splitlines()
    peak = next(int(line.split()[1]) for line in lines if line.startswith("peak ")) / 1024
    return seconds, peak, "\n".join(line for line in lines if not line.startswith("peak "))


def main():
    work = tempfile.mkdtemp(prefix="vlm_admin_bench_")
    try:
        csv = os.path.join(work, "quotes.csv")
        rows = write_csv(csv, int(SIZE_GB * (1 << 30)))
        size_mb = os.path.getsize(csv) / (1 << 20)
        engine_s, engine_mb, out = run_measured(f"""
            import _corvalithcpp as cv
            cv.pyobjs_init(); cv.cr_init(['-home', {work!r}]); s = cv.Session()
            s.exec('db = database("dfs://bench", VALUE, [2024.01.01])')
            s.exec('t = loadTextEx(db, "quotes", "date", "' + {csv!r} + '")')
            report_peak()
            print(int(s.exec('exec count(*) from t')))
        """)
        assert int(out) == rows, (out, rows)
        peer_s, peer_mb, _ = run_measured(f"""
            import pyarrow.csv as pc, pyarrow.parquet as pq
            reader = pc.open_csv({csv!r}, read_options=pc.ReadOptions(block_size=32 << 20))
            import pyarrow as pa
            for batch in reader:
                pq.write_to_dataset(pa.Table.from_batches([batch]), {os.path.join(work, 'peer')!r}, partition_cols=['date'])
        """)
        print(f"file: {size_mb:.0f} MB, {rows} rows")
        print(f"load_text_ex  engine {engine_s:8.1f} s {rows / engine_s / 1e6:6.2f} M rows/s  peak {engine_mb:6.0f} MB")
        print(f"              peer   {peer_s:8.1f} s {rows / peer_s / 1e6:6.2f} M rows/s  peak {peer_mb:6.0f} MB")
        print(f"time ratio engine/peer {engine_s / peer_s:.2f}; peak memory {engine_mb:.0f} MB / goal {GOAL_MB} MB = "
              f"{engine_mb / GOAL_MB:.2f} ({'met' if engine_mb < GOAL_MB else 'missed'})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
