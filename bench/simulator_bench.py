"""Orders per second through one stock minute-bar simulator, from C++ (insertMsg) and
from Python (insert_order / insert_market), against a minimal C++ book (std::map from
price to a deque of orders) making the same fills, measured in the same run.

The workload: 10,000 orders resting far from the price, then 240 minute bars, each
preceded by an order table of its share of 100,000 orders that fill at that bar. The
results go to a plain table and to a stream table. Also reported: creating 1,000
simulators and listing them, from C++ and from Python.

Times are the thread's CPU time (what the machine's other processes leave out), medians
over several rounds; the C++ program runs the reference and the simulator in the same
rounds and reports the median of the rounds' ratios. The machine load is printed with the
results. Run with `python -m bench.simulator_bench` (or `make bench`) after `make build`.
The goal is a ratio simulator / reference of at most 2.
With BENCH_DIGEST set in the environment the C++ program also prints, on stderr, a digest
of every result column of each run (clock columns left out), so that the results of two
builds can be compared.
"""
import json
import os
import subprocess
import sys
import tempfile

from bench.support import best_ms, load_line, median_cpu_ms, program

GOAL = 2.0
BARS = 240
RESTING = 10_000
ORDERS = 100_000
FIRST_BAR = 1704153600000 + 34_260_000  # 2024.01.02T09:31:00.000
MINUTE = 60_000
# Runs of each Python path (and rounds of the C++ program), of which the median counts.
RUNS = 15

DETAILS = ("`OrderSysID`Symbol`Direction`SendingTime`LimitPrice`VolumeTotalOriginal`TradeTime`TradePrice"
           "`VolumeTraded`OrderStatus`OrderReceiveTime",
           "[LONG,STRING,INT,TIMESTAMP,DOUBLE,LONG,TIMESTAMP,DOUBLE,LONG,INT,NANOTIMESTAMP]")
BAR_COLUMNS = ["symbol", "tradeTime", "open", "low", "high", "close", "volume", "amount", "upLimitPrice",
               "downLimitPrice"]
ORDER_COLUMNS = ["symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"]


def order_table(cv, n, time, price_expr, buy_expr):
    return cv._global_exec(
        f'n={n}; table(take("000001", n) as symbol, timestamp(take({time}, n)) as timestamp, int(take(5, n)) as '
        f'orderType, {price_expr} as price, long(take(100, n)) as orderQty, int(iif({buy_expr}, 1, 2)) as direction, '
        f'long(til(n)) as orderId)')


def workload(cv):
    resting = order_table(cv, RESTING, FIRST_BAR - MINUTE, "iif(til(n) % 2 == 0, 9.0, 11.0)", "til(n) % 2 == 0")
    steps = []
    per_bar = [ORDERS // BARS + (1 if b < ORDERS % BARS else 0) for b in range(BARS)]
    for b in range(BARS):
        t = FIRST_BAR + b * MINUTE
        orders = order_table(cv, per_bar[b], t - 30_000, "take(10.0, n)", "til(n) % 4 < 2")
        bar = cv._global_exec(
            f'table(["000001"] as symbol, [timestamp({t})] as tradeTime, [10.0] as open, [9.95] as low, '
            f'[10.05] as high, [10.0] as close, [1000000] as volume, [0.0] as amount, [11.0] as upLimitPrice, '
            f'[9.0] as downLimitPrice)')
        steps.append((orders, bar))
    return resting, steps


def simulator(cv, name, details, resting, steps):
    bar0 = steps[0][1]
    sim = cv.createMatchingEngineSimulator(name, "XSHE", {"dataType": 4.0, "registerStreamEngine": 0.0}, bar0,
                                           {c: c for c in BAR_COLUMNS}, resting, {c: c for c in ORDER_COLUMNS},
                                           details)
    return sim


def run_python(cv, make_details, resting, steps):
    rows = []

    def once():
        details = make_details()
        sim = simulator(cv, "bench_py", details, resting, steps)
        sim.insert_order(resting)
        for orders, bar in steps:
            sim.insert_order(orders)
            sim.insert_market(bar)
        sim.drop()
        rows.append(len(details))

    ms = median_cpu_ms(once, RUNS)
    return ms, rows[-1]


def main():
    exe = program("simulator_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
    native = {row["name"]: (row["ms"], row["peer_ms"], row["ratio"]) for row in map(json.loads, out.splitlines())}

    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init(["-home", tempfile.mkdtemp(prefix="simulator_bench_")])
    resting, steps = workload(cv)
    # Both result tables have room for every row, as the C++ run's have.
    plain_ms, plain_rows = run_python(cv, lambda: cv._global_exec(f"table({ORDERS}:0, {DETAILS[0]}, {DETAILS[1]})"),
                                      resting, steps)
    names = DETAILS[0].strip("`").split("`")
    types = DETAILS[1].strip("[]").split(",")
    stream_ms, stream_rows = run_python(cv, lambda: cv.create_stream_table(dict(zip(names, types)), 0, ORDERS),
                                        resting, steps)
    if plain_rows != ORDERS or stream_rows != ORDERS:
        print(f"unexpected result rows: {plain_rows}, {stream_rows} (expected {ORDERS})", file=sys.stderr)
        return 1

    details = lambda: cv._global_exec(f"table(1:0, {DETAILS[0]}, {DETAILS[1]})")  # noqa: E731
    sims = []
    create_ms = best_ms(lambda: sims.extend(simulator(cv, f"many_py_{i}_{os.getpid()}", details(), resting, steps)
                                            for i in range(1000)), 1)
    list_ms = best_ms(cv.MatchingEngineSimulator.list, 5)
    for sim in sims:
        sim.drop()

    peer = native["bars_plain_table"][1]
    print(f"{ORDERS:,} orders, {RESTING:,} resting, {BARS} minute bars; reference book {peer:.1f} ms (median CPU time)")
    print(load_line())
    print(f"{'path':28}{'ms':>10}{'orders/s':>14}{'ratio':>8}")
    worst = 0.0
    for label, ms, ratio in [("C++ insertMsg, plain table", *native["bars_plain_table"][::2]),
                             ("C++ insertMsg, stream table", *native["bars_stream_table"][::2]),
                             ("Python, plain table", plain_ms, plain_ms / peer),
                             ("Python, stream table", stream_ms, stream_ms / peer)]:
        worst = max(worst, ratio)
        print(f"{label:28}{ms:10.1f}{ORDERS / ms * 1000:14,.0f}{ratio:8.2f}")
    print(f"worst ratio {worst:.2f} (goal: at most {GOAL}): {'met' if worst <= GOAL else 'NOT met'}")
    print(f"1,000 simulators: create {native['create_1000'][0]:.1f} ms (C++), {create_ms:.1f} ms (Python); "
          f"list {native['list_1000'][0]:.2f} ms (C++), {list_ms:.2f} ms (Python)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
