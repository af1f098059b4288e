"""Quotation rows per second through a multi-asset backtest, and the time of its day end.

Rows: minute bars (data type 3) of 50 stocks, 50 futures contracts and 50 calls on those
contracts, one bar of each per minute, 240 minutes a day, with an empty script onBar:
- the multi-asset engine with one unified table (every row with its account type);
- the multi-asset engine with three tables, one per account, in one message;
- peer, in the same run: the three stand-alone engines (stock, futures, option), each fed
  its own rows; their times are summed.
The sides take turns BACKTEST_MULTI_RUNS times (default 5) and each side's median time counts.
Goal: each multi-asset form takes at most 1.2 times the stand-alone engines' summed time.

Day end: a multi-asset engine with all three accounts holding 1,000 books (500 futures
contracts and 500 calls, bought at the first bar), settled day after day on request; the
time per day end is reported (no goal).

Run with `python -m bench.backtest_multi_asset_quotes_bench` after `make build`;
BACKTEST_MULTI_ROWS sets the rows per case (default 1,000,000).
"""
import datetime as dt
import os
import statistics
import time

import numpy as np

from bench.support import backtest_append_seconds, load_line

ROWS = int(os.environ.get("BACKTEST_MULTI_ROWS", "1000000"))
RUNS = int(os.environ.get("BACKTEST_MULTI_RUNS", "5"))
PER_ACCOUNT = 50
DAY_MS = 86_400_000
FIRST_DAY = 19724  # 2024.01.02
MINUTES_A_DAY = 240
EMPTY_SCRIPT = "def (mutable ctx, msg, ind) { }"
STRINGS = {"symbol": "STRING", "symbolSource": "STRING"}


def names(prefix, n):
    return np.array([f"{prefix}{s:04d}" for s in range(n)], dtype=object)


def bar_rows(rows, per_account):
    """The columns of `rows` minute bars cycling through the stocks, futures and calls of
    `per_account` symbols each (one minute per round of all symbols)."""
    i = np.arange(rows, dtype=np.int64)
    accounts = 3 * per_account
    k = i // accounts
    slot = i % accounts
    account = slot // per_account
    symbol = np.where(account == 0, names("S", per_account)[slot % per_account].astype(str) + ".XSHG",
                      np.where(account == 1, names("F", per_account)[slot % per_account],
                               names("C", per_account)[slot % per_account]))
    days = FIRST_DAY + k // MINUTES_A_DAY
    times = (days * DAY_MS + 34_260_000 + (k % MINUTES_A_DAY) * 60_000).astype("datetime64[ms]")
    futures_price = 3000.0 + (k % 50) * 1.0
    price = np.where(account == 0, 10.0 + (k % 20) * 0.01, np.where(account == 1, futures_price, 50.0 + (k % 10)))
    return {"symbol": symbol.astype(object), "times": times, "days": days.astype("datetime64[D]"), "price": price,
            "account": account.astype(np.int32), "underlying": futures_price}


def bar_table(cv, data, mask, layout):
    """The bars of `mask` in a layout: "stock", "futures", "option" or "unified"."""
    n = int(mask.sum())
    price = data["price"][mask]
    columns = {"symbol": data["symbol"][mask]}
    if layout != "stock":
        columns["symbolSource"] = np.full(n, "X", dtype=object)
    columns["tradeTime"] = data["times"][mask]
    if layout != "stock":
        columns["tradingDay"] = data["days"][mask]
    columns.update({"open": price, "low": price - 0.01, "high": price + 0.01, "close": price,
                    "volume": np.full(n, 10_000, dtype=np.int64), "upLimitPrice": np.zeros(n),
                    "downLimitPrice": np.zeros(n)})
    if layout == "unified":
        columns["assetType"] = data["account"][mask]
    if layout in ("option", "unified"):
        columns["underlyingPrice"] = data["underlying"][mask]
    return cv.convert_table(columns, {k: v for k, v in STRINGS.items() if k in columns})


def reference(cv, per_account, layout):
    """The reference table of the futures contracts and calls: the combined multi-asset
    table, or the futures or the option engine's own."""
    futures, calls = list(names("F", per_account)), list(names("C", per_account))
    n = per_account
    common = {"marginRatio": np.full(n, 0.1), "tradeUnit": np.full(n, 1.0), "priceUnit": np.full(n, 1.0),
              "priceTick": np.full(n, 0.2), "commission": np.full(n, 1.0),
              "deliveryCommissionMode": np.full(n, 1, dtype=np.int32)}
    last = np.full(n, np.datetime64("2034-01-01"), dtype="datetime64[D]")
    if layout == "futures":
        return cv.convert_table({"symbol": np.array(futures, dtype=object), "multiplier": np.full(n, 10.0), **common},
                                {"symbol": "STRING", "deliveryCommissionMode": "INT"})
    dates = {"lastTradingDay": last, "exerciseDate": last, "exerciseSettlementDate": last}
    if layout == "option":
        return cv.convert_table({"symbol": np.array(calls, dtype=object),
                                 "underlyingAssetType": np.full(n, 1, dtype=np.int32), "multiplier": np.full(n, 10.0),
                                 "type": np.full(n, 1, dtype=np.int32), "strikePrice": np.full(n, 3000.0), **common,
                                 **dates, "underlyingCode": np.array(futures, dtype=object)},
                                {"symbol": "STRING", "underlyingCode": "STRING", "deliveryCommissionMode": "INT",
                                 "underlyingAssetType": "INT", "type": "INT"})
    both = {k: np.concatenate([v, v]) for k, v in {**common, **dates}.items()}
    return cv.convert_table({"symbol": np.array(futures + calls, dtype=object),
                             "assetType": np.repeat(np.array([1, 2], dtype=np.int32), n),
                             "optType": np.full(2 * n, 1, dtype=np.int32),
                             "strikePrice": np.concatenate([np.zeros(n), np.full(n, 3000.0)]),
                             "multiplier": np.full(2 * n, 10.0), **both,
                             "underlyingCode": np.array([""] * n + futures, dtype=object)},
                            {"symbol": "STRING", "underlyingCode": "STRING", "deliveryCommissionMode": "INT",
                             "assetType": "INT", "optType": "INT"})


def create(cv, name, group, ref, on_bar=EMPTY_SCRIPT, unified=True, cash=1e9):
    fd = cv.FunctionDef
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2034, 1, 1), "strategyGroup": group,
              "dataType": cv.Int(3), "cash": cash}
    if group == "multiAsset":
        config["cash"] = {"stock": cash, "futures": cash, "option": cash}
        config["multiAssetQuoteUnifiedInput"] = unified
    bar = fd(on_bar, name="onBar") if callable(on_bar) else fd(on_bar)
    noop1 = fd(lambda ctx: None, name="initialize")
    noop2 = fd(lambda ctx, m: None, name="onOrder")
    return cv.plugin_backtest_createBacktestEngine(name, config, ref, noop1, noop1, bar, None, noop2, noop2, noop1,
                                                   noop1)


def rows_per_second(cv):
    data = bar_rows(ROWS, PER_ACCOUNT)
    masks = [data["account"] == a for a in range(3)]
    everything = np.ones(ROWS, dtype=bool)
    stock, futures, option = (bar_table(cv, data, m, layout) for m, layout in zip(masks, ("stock", "futures", "option")))
    unified = bar_table(cv, data, everything, "unified")
    multi_ref = reference(cv, PER_ACCOUNT, "multi")
    futures_ref, option_ref = reference(cv, PER_ACCOUNT, "futures"), reference(cv, PER_ACCOUNT, "option")
    pid = os.getpid()
    peers, ones, threes = [], [], []
    # The sides take turns, run after run; each side's median time is compared.
    for run in range(RUNS):
        name = f"{pid}_{run}"
        peers.append(backtest_append_seconds(cv, create(cv, f"bm_stock_{name}", "stock", None), stock) +
                     backtest_append_seconds(cv, create(cv, f"bm_fut_{name}", "futures", futures_ref), futures) +
                     backtest_append_seconds(cv, create(cv, f"bm_opt_{name}", "option", option_ref), option))
        ones.append(backtest_append_seconds(cv, create(cv, f"bm_unified_{name}", "multiAsset", multi_ref),
                                            {"multiAsset": unified}))
        threes.append(backtest_append_seconds(cv, create(cv, f"bm_separate_{name}", "multiAsset", multi_ref,
                                                         unified=False),
                                              {"stock": stock, "futures": futures, "option": option}))
    peers, one, three = (statistics.median(times) for times in (peers, ones, threes))
    print(f"multi-asset backtest, {ROWS:,} minute bars of {PER_ACCOUNT} stocks, futures and calls, empty script onBar "
          f"(median of {RUNS} runs, thread CPU)")
    print(f"{'':28}{'seconds':>10}{'rows/s (k)':>12}{'ratio':>8}")
    print(f"{'three stand-alone engines':28}{peers:10.3f}{ROWS / peers / 1e3:12.0f}{1.0:8.2f}")
    print(f"{'one unified table':28}{one:10.3f}{ROWS / one / 1e3:12.0f}{one / peers:8.2f}")
    print(f"{'three tables':28}{three:10.3f}{ROWS / three / 1e3:12.0f}{three / peers:8.2f}")
    print(f"worst multi-asset time / stand-alone time {max(one, three) / peers:.2f} (goal: at most 1.2)")


def day_end_time(cv, books=1000, days=20):
    """Seconds per day end of an engine whose futures and option accounts hold `books`
    books between them."""
    per_account = books // 2
    data = bar_rows(3 * per_account * 2, per_account)
    first = data["times"][0]

    def buy_everything(ctx, msg, ind):
        if ctx["tradeTime"] != first:
            return
        for symbol, bar in msg.items():
            if not str(symbol).endswith(".XSHG"):
                order = (str(symbol), "X", ctx["tradeTime"], 5, float(bar["close"]) + 5, None, None, 1, 1, None, None,
                         None)
                cv.plugin_backtest_submitOrder(ctx["engine"], order, "")

    engine = create(cv, f"bm_day_end_{os.getpid()}", "multiAsset", reference(cv, per_account, "multi"),
                    on_bar=buy_everything)
    try:
        cv.plugin_backtest_appendQuotationMsg(engine, {"multiAsset": bar_table(cv, data, np.ones(len(data["price"]),
                                                                                                  dtype=bool), "unified")})
        cv.plugin_backtest_setSimulatorTradingMode(engine, False)
        start = time.thread_time()
        for _ in range(days):
            cv.plugin_backtest_triggerDailySettlement(engine)
        seconds = (time.thread_time() - start) / days
    finally:
        cv.plugin_backtest_dropBacktestEngine(engine)
    print(f"day end with stock, futures and option accounts and {books} books: {seconds * 1e3:.2f} ms per day")


def main():
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    print(load_line())
    rows_per_second(cv)
    day_end_time(cv)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
