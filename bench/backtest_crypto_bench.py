"""Snapshot rows per second through a cryptocurrency backtest (the decimal path).

Rows: 10-level snapshots of 50 contracts (10 spot pairs, 30 perpetuals, 10 options, so
every account and its simulator take rows), prices and quantities as DECIMAL128 of scale
8, appended in one table, with an empty script callback (createBacktestEngine). The
cryptocurrency engine calls it once per row by default and once per timestamp with
msgAsPiecesOnSnapshot; both are timed. Peer, in the same run: the futures engine on as
many 10-level snapshot rows of 50 contracts with the same callback, which it calls once
per timestamp with the messages by symbol; a build without the futures engine runs the
stock engine in its place and says so. Goal: with the same number of callbacks
(msgAsPiecesOnSnapshot) the cryptocurrency engine takes at most 2 times the peer's time.

Run with `python -m bench.backtest_crypto_bench` after `make build`; BACKTEST_CRYPTO_ROWS
sets the rows (default 1,000,000).
"""
import datetime as dt
import os

import numpy as np

from bench.support import backtest_append_seconds

ROWS = int(os.environ.get("BACKTEST_CRYPTO_ROWS", "1000000"))
CONTRACTS = 50
LEVELS = 10
DAY_MS = 86_400_000
FIRST_DAY = 19724  # 2024.01.02
EMPTY_SCRIPT = "def (mutable ctx, msg, ind) { }"
# Contract type by symbol position: spot pairs, perpetuals, options.
KINDS = np.array([0] * 10 + [2] * 30 + [3] * 10, dtype=np.int32)


def rows_layout(rows, symbols):
    """Times (one per round of symbols, 3 s apart, 4,800 a day), days, symbol positions
    and prices of `rows` rows."""
    i = np.arange(rows, dtype=np.int64)
    k = i // symbols
    days = FIRST_DAY + k // 4800
    times = days * DAY_MS + 34_200_000 + (k % 4800) * 3000
    return i % symbols, days, times, 100.0 + (i % 100) * 0.2


def crypto_table(cv, rows):
    position, days, times, price = rows_layout(rows, CONTRACTS)
    level = np.arange(LEVELS)
    names = np.array([f"K{s:04d}" for s in range(CONTRACTS)], dtype=object)
    values = {"kind": KINDS[position], "sym": names[position], "ts": times, "day": days.astype(np.int32),
              "lp": price, "up": price * 1.1, "down": price * 0.9, "total": np.full(rows, 10_000.0),
              "ends": (np.arange(1, rows + 1, dtype=np.int64) * LEVELS).astype(np.int32),
              "bp": np.ascontiguousarray(price[:, None] - 0.2 * (level + 1)).ravel(),
              "op": np.ascontiguousarray(price[:, None] + 0.2 * (level + 1)).ravel(),
              "q": np.ascontiguousarray(np.broadcast_to(1.0 + level, (rows, LEVELS)), dtype=np.float64).ravel()}
    return cv._global_exec(
        "table(kind as contractType, sym as symbol, timestamp(ts) as timestamp, date(day) as tradingDay, "
        "decimal128(lp, 8) as lastPrice, decimal128(up, 8) as upLimitPrice, decimal128(down, 8) as downLimitPrice, "
        "decimal128(total, 8) as totalBidQty, decimal128(total, 8) as totalOfferQty, "
        "arrayVector(ends, decimal128(bp, 8)) as bidPrice, arrayVector(ends, decimal128(q, 8)) as bidQty, "
        "arrayVector(ends, decimal128(op, 8)) as offerPrice, arrayVector(ends, decimal128(q, 8)) as offerQty, "
        "decimal128(lp + 1, 8) as highPrice, decimal128(lp - 1, 8) as lowPrice)", values)


def crypto_reference(cv):
    names = [f"K{s:04d}" for s in range(CONTRACTS)]
    one = np.ones(CONTRACTS)
    return cv._global_exec(
        "table(sym as symbol, kind as contractType, decimal128(one, 8) as contractSize, "
        "decimal128(one * 0.1, 8) as marginRatio, decimal128(one, 8) as tradeUnit, "
        "decimal128(one * 0.001, 8) as takerRate, decimal128(one * 0.0005, 8) as makerRate, "
        "take(2, size(sym)) as deliveryCommissionMode)",
        {"sym": np.array(names, dtype=object), "kind": KINDS, "one": one})


def peer_table(cv, rows, futures):
    """The same rows in the futures (or stock) snapshot layout, prices as DOUBLE."""
    position, days, times, price = rows_layout(rows, CONTRACTS)
    level = np.arange(LEVELS)
    names = np.array([f"C{s:04d}" for s in range(CONTRACTS)], dtype=object)
    ends = np.arange(1, rows + 1, dtype=np.int32) * LEVELS
    qty = np.ascontiguousarray(np.broadcast_to(100 + 100 * level, (rows, LEVELS)), dtype=np.int64).ravel()

    def array(values, kind):
        return cv.create_array_vector(ends, np.ascontiguousarray(values).ravel(), kind)

    data = {"symbol": names[position], "symbolSource": np.full(rows, "CFFEX" if futures else "XSHG", dtype=object),
            "timestamp": times.astype("datetime64[ms]")}
    if futures:
        data["tradingDay"] = days.astype("datetime64[D]")
    data.update({"lastPrice": price, "upLimitPrice": price * 1.1, "downLimitPrice": price * 0.9,
                 "totalBidQty": np.full(rows, 10_000, dtype=np.int64),
                 "totalOfferQty": np.full(rows, 10_000, dtype=np.int64),
                 "bidPrice": array(price[:, None] - 0.2 * (level + 1), "DOUBLE"), "bidQty": array(qty, "LONG"),
                 "offerPrice": array(price[:, None] + 0.2 * (level + 1), "DOUBLE"), "offerQty": array(qty, "LONG")})
    if futures:
        data["highPrice"] = price + 1
        data["lowPrice"] = price - 1
    return cv.convert_table(data, {"symbol": "STRING", "symbolSource": "STRING"})


def futures_reference(cv):
    n = CONTRACTS
    return cv.convert_table({"symbol": np.array([f"C{s:04d}" for s in range(n)], dtype=object),
                             "multiplier": np.full(n, 10.0), "marginRatio": np.full(n, 0.125),
                             "tradeUnit": np.full(n, 1.0), "priceUnit": np.full(n, 1.0), "priceTick": np.full(n, 0.2),
                             "commission": np.full(n, 2.0), "deliveryCommissionMode": np.full(n, 1, dtype=np.int32)},
                            {"symbol": "STRING", "deliveryCommissionMode": "INT"})


def create_engine(cv, name, config, reference):
    fd = cv.FunctionDef
    noop1 = fd(lambda ctx: None, name="initialize")
    noop2 = fd(lambda ctx, m: None, name="onOrder")
    return cv.plugin_backtest_createBacktestEngine(name, config, reference, noop1, noop1, None, fd(EMPTY_SCRIPT),
                                                   noop2, noop2, noop1, noop1)


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    pid = os.getpid()
    dates = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2034, 1, 1), "dataType": cv.Int(1)}
    crypto_config = {**dates, "strategyGroup": "cryptocurrency",
                     "cash": {"spot": 1e8, "futures": 1e8, "option": 1e8},
                     "fundingRate": cv._global_exec("table(string(['K0010']) as symbol, "
                                                    "[2024.01.02T23:00:00.000] as settlementTime, "
                                                    "decimal128([0.0001], 8) as lastFundingRate)")}
    rows = crypto_table(cv, ROWS)
    reference = crypto_reference(cv)
    per_row = backtest_append_seconds(cv, create_engine(cv, f"bc_crypto_{pid}", crypto_config, reference), rows)
    pieces_config = {**crypto_config, "msgAsPiecesOnSnapshot": True}
    crypto = backtest_append_seconds(cv, create_engine(cv, f"bc_pieces_{pid}", pieces_config, reference), rows)
    peer_name = "futures"
    try:
        engine = create_engine(cv, f"bc_futures_{pid}", {**dates, "strategyGroup": "futures", "cash": 1e8},
                               futures_reference(cv))
        peer = backtest_append_seconds(cv, engine, peer_table(cv, ROWS, True))
    except Exception as e:
        if "not available" not in str(e):
            raise
        peer_name = "stock (this build has no futures engine)"
        engine = create_engine(cv, f"bc_stock_{pid}", {**dates, "strategyGroup": "stock", "cash": 1e8}, None)
        peer = backtest_append_seconds(cv, engine, peer_table(cv, ROWS, False))
    print(f"cryptocurrency backtest, {ROWS:,} snapshot rows of {CONTRACTS} contracts ({LEVELS} levels), "
          f"empty script callback")
    print(f"{'engine':45}{'rows/s (k)':>12}{'seconds':>10}")
    print(f"{'cryptocurrency, one callback per row':45}{ROWS / per_row / 1e3:12.0f}{per_row:10.2f}")
    print(f"{'cryptocurrency, one callback per timestamp':45}{ROWS / crypto / 1e3:12.0f}{crypto:10.2f}")
    print(f"{peer_name:45}{ROWS / peer / 1e3:12.0f}{peer:10.2f}")
    peer_kind = peer_name.split()[0]
    print(f"cryptocurrency time / {peer_kind} time, one callback per timestamp: {crypto / peer:.2f} (goal: at most "
          f"2); one callback per row: {per_row / peer:.2f}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
