"""submitOrder and getAvailableCash through a multi-asset engine beside the same calls on a
stand-alone stock engine, in the same run.

The multi-asset engine has separate stock, futures and option accounts; its orders go to
the stock account as 12-element tuples (the account taken from the symbol), the stock
engine's as its own 6-element tuples. Every order is a limit buy of 100 shares that stays
open (no quotation is appended), so both sides run the same order checks and freeze the
same cash. Goal: the multi-asset engine takes at most 1.2 times the stock engine's time.

Run with `python -m bench.backtest_multi_asset_bench` after `make build`;
BACKTEST_MULTI_ASSET_CALLS sets the calls per case (default 20,000).
"""
import datetime as dt
import os

from bench.support import best_cpu_ms, load_line

CALLS = int(os.environ.get("BACKTEST_MULTI_ASSET_CALLS", "20000"))
GOAL = 1.2
RUNS = 5
TIME = dt.datetime(2024, 1, 2, 9, 30)


def reference(cv):
    script = ("table(string([\"IF2412\", \"IO2412C4000\"]) as symbol, int([1, 2]) as assetType, int([0, 1]) as optType, "
              "[0.0, 4000.0] as strikePrice, take(10.0, 2) as multiplier, take(0.1, 2) as marginRatio, "
              "take(1.0, 2) as tradeUnit, take(1.0, 2) as priceUnit, take(0.2, 2) as priceTick, "
              "take(2.0, 2) as commission, int(take(1, 2)) as deliveryCommissionMode, "
              "take(2024.12.31, 2) as lastTradingDay, take(2024.12.31, 2) as exerciseDate, "
              "take(2024.12.31, 2) as exerciseSettlementDate, string([\"\", \"IF2412\"]) as underlyingCode)")
    return cv._global_exec(script)


def create(cv, name, multi):
    fd = cv.FunctionDef
    config = {"startDate": dt.date(2024, 1, 2), "endDate": dt.date(2024, 12, 31), "dataType": cv.Int(1),
              "commission": 0.0, "tax": 0.0}
    if multi:
        config.update(strategyGroup="multiAsset", cash={"stock": 1e15, "futures": 1e12, "option": 1e12})
    else:
        config.update(strategyGroup="stock", cash=1e15)
    callbacks = {"initialize": fd(lambda ctx: None, name="initialize"), "onOrder": fd(lambda ctx, o: None, name="onOrder"),
                 "onTrade": fd(lambda ctx, t: None, name="onTrade"),
                 "onSnapshot": fd(lambda ctx, m, i: None, name="onSnapshot")}
    args = [name, config, callbacks]
    if multi:
        args += [cv.Void.VOID_VALUE, reference(cv)]
    return cv.plugin_backtest_createBacktester(*args)


def main():
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init([])
    pid = os.getpid()
    stock_order = ("600000.XSHG", TIME, cv.Int(5), 10.0, cv.Int(100), cv.Int(1))
    multi_order = ("600000.XSHG", "XSHG", TIME, cv.Int(5), 10.0, None, None, cv.Int(100), cv.Int(1), None, None, None)
    results = {}
    for case in ("submitOrder", "getAvailableCash"):
        for multi in (False, True):
            name = f"bench_ma_{case}_{int(multi)}_{pid}"
            engine = create(cv, name, multi)
            try:
                if case == "submitOrder":
                    order = multi_order if multi else stock_order

                    def run():
                        for _ in range(CALLS):
                            cv.plugin_backtest_submitOrder(engine, order)
                else:
                    def run():
                        for _ in range(CALLS):
                            cv.plugin_backtest_getAvailableCash(engine)
                results[(case, multi)] = best_cpu_ms(run, RUNS)
            finally:
                cv.plugin_backtest_dropBacktestEngine(engine)
    print(f"multi-asset engine against a stand-alone stock engine, {CALLS:,} calls per run (best of {RUNS}, "
          f"thread CPU ms)")
    print(f"{'operation':18}{'stock ms':>12}{'multi ms':>12}{'ratio':>8}")
    worst = 0.0
    for case in ("submitOrder", "getAvailableCash"):
        stock, multi = results[(case, False)], results[(case, True)]
        worst = max(worst, multi / stock)
        print(f"{case:18}{stock:12.2f}{multi:12.2f}{multi / stock:8.2f}")
    print(f"worst ratio {worst:.2f} (goal: at most {GOAL})")
    print(load_line())
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
