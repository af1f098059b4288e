"""Ticks per second and time per tick (p50, p99) through one Shenzhen and one Shanghai
stock tick simulator on 1,000,000 generated order and trade ticks over thousands of price
levels, with no user orders and with 10,000 user orders resting in the book, against a
minimal C++ book (std::map from price to quantity) replaying the same ticks in the same
run; the same ticks inserted as one table; and user orders per second through insertMsg
(C++) and insert_order (Python).

Tick passes are timed in the thread's CPU time (what the machine's other processes leave
out), in rounds that run the reference and each pass once; reported are the medians and the
median of the rounds' ratios, with the machine load. The passes hold the engine's lock over
the whole pass, as the backtester holds it over a batch of quotes. Run with
`python -m bench.stock_tick_bench` (or `make bench`) after `make build`. Goals: at least
5,000,000 ticks per second on one book without user orders, and at most 1.5x the
reference's time.
"""
import json
import subprocess
import sys
import tempfile

from bench.support import load_line, median_cpu_ms, program

TICKS = 1_000_000
USER_ORDERS = 100_000
GOAL_RATE = 5_000_000
GOAL_RATIO = 1.5
ORDER_COLUMNS = ["symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"]
TICK_COLUMNS = ["symbol", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo", "direction",
                "seqNum"]
DETAILS = ("`OrderSysID`Symbol`Direction`SendingTime`LimitPrice`VolumeTotalOriginal`TradeTime`TradePrice"
           "`VolumeTraded`OrderStatus`OrderReceiveTime",
           "[LONG,STRING,INT,TIMESTAMP,DOUBLE,LONG,TIMESTAMP,DOUBLE,LONG,INT,NANOTIMESTAMP]")


def python_user_orders(cv, exchange):
    """Milliseconds of insert_order with 100,000 resting limit orders."""
    X = cv._global_exec
    ticks = X('table(["000001"] as symbol, [2024.01.02T09:30:01.000] as timestamp, [0] as sourceType, '
              '[2] as orderType, [100.0] as price, [100l] as qty, [1l] as buyNo, [0l] as sellNo, [1] as direction, '
              '[1l] as seqNum)')
    orders = X(f'n={USER_ORDERS}; table(take("000001", n) as symbol, take(2024.01.02T09:30:01.000, n) as timestamp, '
               f'take(5, n) as orderType, iif(til(n) % 2 == 0, 70.0 - (til(n) / 2) % 2000 * 0.01, '
               f'130.0 + (til(n) / 2) % 2000 * 0.01) as price, take(100l, n) as orderQty, '
               f'iif(til(n) % 2 == 0, 1, 2) as direction, long(til(n)) as orderId)')

    def once():
        details = X(f"table({USER_ORDERS}:0, {DETAILS[0]}, {DETAILS[1]})")
        sim = cv.createMatchingEngineSimulator(f"tick_bench_{exchange}", exchange,
                                               {"dataType": 0.0, "registerStreamEngine": 0.0}, ticks,
                                               {c: c for c in TICK_COLUMNS}, orders, {c: c for c in ORDER_COLUMNS},
                                               details)
        sim.insert_market(ticks)
        sim.insert_order(orders)
        sim.drop()

    return median_cpu_ms(once, 5)


def main():
    exe = program("stock_tick_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
    rows = {row["name"]: row for row in map(json.loads, out.splitlines())}

    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init(["-home", tempfile.mkdtemp(prefix="stock_tick_bench_")])

    ok = True
    for exchange in ("XSHE", "XSHG"):
        reference = rows[f"{exchange}_ticks_resting_0"]["peer_ms"]
        print(f"{exchange}: {TICKS:,} ticks; reference book {reference:.1f} ms "
              f"({TICKS / reference * 1000:,.0f} ticks/s)")
        print(f"  {'path':34}{'ms':>9}{'ticks/s':>13}{'p50 ns':>9}{'p99 ns':>9}{'ratio':>8}")
        for label, name in [("ticks, no user orders", f"{exchange}_ticks_resting_0"),
                            ("ticks, 10,000 resting user orders", f"{exchange}_ticks_resting_10000"),
                            ("tick table through insertMsg", f"{exchange}_tick_table")]:
            row = rows[name]
            rate = TICKS / row["ms"] * 1000
            ratio = row["ratio"]
            p50 = f"{row['p50_ns']:9.0f}" if row["p50_ns"] else f"{'':9}"
            p99 = f"{row['p99_ns']:9.0f}" if row["p99_ns"] else f"{'':9}"
            print(f"  {label:34}{row['ms']:9.1f}{rate:13,.0f}{p50}{p99}{ratio:8.2f}")
            if name.endswith("resting_0") and (rate < GOAL_RATE or ratio > GOAL_RATIO):
                ok = False
        cpp = rows[f"{exchange}_user_orders"]["ms"]
        py = python_user_orders(cv, exchange)
        print(f"  {USER_ORDERS:,} user orders: insertMsg {cpp:.1f} ms ({USER_ORDERS / cpp * 1000:,.0f}/s), "
              f"insert_order {py:.1f} ms ({USER_ORDERS / py * 1000:,.0f}/s)")
    print(load_line())
    print(f"goal (no user orders): at least {GOAL_RATE:,} ticks/s and at most {GOAL_RATIO}x the reference: "
          f"{'met' if ok else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
