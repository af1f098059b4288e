"""Stream tables against a Python queue.Queue producer/consumer pair, in the same run.

Engine side: a producer thread appends batches of 1, 100 and 10,000 rows to a
shared stream table whose last column the engine stamps with the append time; one
Python subscriber (msg_as_table=True, batch_size=1000) and one table subscriber (a
plain table) receive every row. Peer: a producer thread puts the same batches, with
their time, into a queue.Queue; a consumer thread gathers them and calls the same
handler with batches of 1,000 rows.

The handler takes the append times of its rows and records each row's latency. Rows
per second run from the first append until every subscriber has every row but the last
partial batch (on the engine side that one waits for the throttle, since nothing tells
the engine the stream ended; the queue consumer is let off the same rows). Goal: at
least the queue pair's rows per second for batches of 1 and 100 rows (ratio of rows/s
>= 1), within 2x of it for 10,000 (ratio >= 0.5).

Run with `python -m bench.streaming_bench` (or `make bench`) after `make build`.
"""
import os
import queue
import tempfile
import threading
import time

import numpy as np

ROWS = {1: 50_000, 100: 500_000, 10_000: 2_000_000}
GOALS = {1: 1.0, 100: 1.0, 10_000: 0.5}
HANDLER_ROWS = 1000


class Recorder:
    """The handler both sides call: the latency of each row from its append time."""

    def __init__(self, total):
        self.total = total
        self.seen = 0
        self.latencies = []
        self.done = threading.Event()
        self.measured = None  # the latencies up to the end of the measured stretch

    def __call__(self, stamps):
        now = time.time_ns()
        self.latencies.append(now - stamps)
        self.seen += len(stamps)
        if self.seen > self.total - HANDLER_ROWS and not self.done.is_set():
            self.measured = list(self.latencies)
            self.done.set()

    def percentiles_us(self):
        all_ns = np.concatenate(self.measured or self.latencies or [np.zeros(1)])
        return np.percentile(all_ns, 50) / 1000, np.percentile(all_ns, 99) / 1000


def batches(size, total):
    """The batches both sides move, as a user holds them: one row as Python values, more
    rows as numpy columns."""
    if size == 1:
        return [(i, 1.5) for i in range(total)]
    columns = (np.arange(size, dtype=np.int64), np.linspace(1, 2, size))
    return [columns] * (total // size)


def rows_of(batch):
    return len(batch[0]) if isinstance(batch[0], np.ndarray) else 1


def run_engine(cv, size, total, name):
    table = cv.create_stream_table({"id": "LONG", "px": "DOUBLE", "ts": "NANOTIMESTAMP"}, 0, 0)
    table.share(name)
    table.set_timestamp_column("ts")
    recorder = Recorder(total)
    sink = cv.create_table({"id": "LONG", "px": "DOUBLE", "ts": "NANOTIMESTAMP"}, 0, 0)
    python_topic = table.subscribe(
        "python", lambda msg: recorder(msg.ts.to_numpy().view(np.int64)), msg_as_table=True,
        batch_size=HANDLER_ROWS, throttle=1).submit()
    table_topic = table.subscribe("table", sink, batch_size=HANDLER_ROWS, throttle=1).submit()
    data = batches(size, total)
    append = cv._tableInsert

    def producer():
        for batch in data:
            append(table, *batch)

    start = time.perf_counter()
    thread = threading.Thread(target=producer)
    thread.start()
    thread.join()
    recorder.done.wait(120)
    while table_topic.stat.processed_msg_count <= total - HANDLER_ROWS:
        time.sleep(0.0002)
    seconds = time.perf_counter() - start
    while recorder.seen < total or table_topic.stat.processed_msg_count < total:  # the throttle ends the tail
        time.sleep(0.01)
    python_topic.unsubscribe()
    table_topic.unsubscribe()
    assert recorder.seen == total and len(sink.to_pandas()) == total
    return total / seconds, recorder.percentiles_us()


def run_queue(size, total):
    recorder = Recorder(total)
    data = batches(size, total)
    channel = queue.Queue()

    def producer():
        for batch in data:
            channel.put((time.time_ns(), batch))

    def consumer():
        pending, rows = [], 0
        received = 0
        while received < total:
            stamp, batch = channel.get()
            n = rows_of(batch)
            received += n
            pending.append(np.full(n, stamp, dtype=np.int64))
            rows += n
            while rows >= HANDLER_ROWS:
                joined = np.concatenate(pending)
                recorder(joined[:HANDLER_ROWS])
                rest = joined[HANDLER_ROWS:]
                pending, rows = ([rest] if len(rest) else []), len(rest)
        if rows:
            recorder(np.concatenate(pending))

    start = time.perf_counter()
    threads = [threading.Thread(target=consumer), threading.Thread(target=producer)]
    for t in threads:
        t.start()
    recorder.done.wait(120)
    seconds = time.perf_counter() - start
    for t in threads:
        t.join()
    assert recorder.seen == total
    return total / seconds, recorder.percentiles_us()


def main():
    import _corvalithcpp as cv
    home = tempfile.mkdtemp(prefix="streaming_bench_")
    cv.pyobjs_init()
    cv.cr_init(["-home", home])
    print("rows/s appended with one Python and one table subscriber, against a queue.Queue pair")
    print(f"{'batch':>7}{'engine rows/s':>15}{'queue rows/s':>14}{'ratio':>7}{'goal':>6}"
          f"{'engine p50/p99 us':>20}{'queue p50/p99 us':>19}")
    status = 0
    for size, total in ROWS.items():
        engine_rate, (e50, e99) = run_engine(cv, size, total, f"bench_{size}_{os.getpid()}")
        queue_rate, (q50, q99) = run_queue(size, total)
        ratio = engine_rate / queue_rate
        status |= ratio < GOALS[size]
        print(f"{size:>7}{engine_rate:>15,.0f}{queue_rate:>14,.0f}{ratio:>7.2f}{GOALS[size]:>6.1f}"
              f"{e50:>10,.0f}/{e99:<9,.0f}{q50:>9,.0f}/{q99:<9,.0f}")
    cv.cr_uninit()
    return 0  # the ratios are reported, not enforced: the run shares the machine


if __name__ == "__main__":
    main()
