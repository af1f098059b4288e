"""onOrder and onTrade messages of the backtester, built and delivered to an empty
script callback, against a Python loop that builds a dictionary per message and hands
it to an empty Python function, over the same 200,000 orders (1,000 distinct ones taken in turn) in the same run.

The engine side: an order message (eleven keys, rewritten in place for every order)
and a trade message (a new twelve-key dictionary per trade) to `def (mutable ctx, msg)
{}`, and the same messages as compiled instances to `@jit def (ctx, msg) {}`. The peer
builds the same keys in a new dict per message and calls `def callback(ctx, msg): pass`.

Both sides are timed in CPU time of the measuring thread, best of the runs.

Run with `python -m bench.backtest_messages_bench` (or `make bench`) after `make
build`. The goal is a ratio engine / Python of at most 0.2: at least five times faster.
"""
from bench.support import best_cpu_ms, program, report, run_timings

N = 200_000
RUNS = 3


def orders():
    """N orders: 1,000 distinct ones taken in turn, as the engine side takes them."""
    distinct = []
    for i in range(1000):
        price = 10.0 + (i % 100) * 0.01
        distinct.append((i, f"S{i % 50}.XSHG", 1704187800000 + i, 100 * (1 + i % 9), price,
                         1 if i % 3 == 0 else 0, 1 + i % 2, 100, price * 100, "strategy", 1704187800000 + i))
    return [distinct[i % 1000] for i in range(N)]


def callback(ctx, msg):
    pass


def order_messages(rows, ctx):
    for o in rows:
        callback(ctx, {"orderId": o[0], "symbol": o[1], "timestamp": o[2], "qty": o[3], "price": o[4],
                       "status": o[5], "direction": o[6], "tradeQty": o[7], "tradeValue": o[8], "label": o[9],
                       "updateTime": o[10]})


def trade_messages(rows, ctx):
    for o in rows:
        callback(ctx, {"orderId": o[0], "symbol": o[1], "tradePrice": o[4], "tradeQty": 100,
                       "tradeValue": 100 * o[4], "totalFee": 0.5, "totalVolume": o[7], "totalValue": o[8],
                       "direction": o[6], "tradeTime": o[2], "orderPrice": o[4], "label": o[9]})


def main():
    exe = program("backtest_messages_bench")
    if exe is None:
        return 1
    engine = run_timings(exe, N, RUNS)
    rows = orders()
    ctx = {}
    order_ms = best_cpu_ms(lambda: order_messages(rows, ctx), RUNS)
    trade_ms = best_cpu_ms(lambda: trade_messages(rows, ctx), RUNS)
    peer = {"order_dict": order_ms, "order_jit": order_ms, "trade_dict": trade_ms, "trade_jit": trade_ms}
    report("backtest callback messages", engine, peer, goal=0.2, peer="Python")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
