"""Helpers of the margin-trading backtest tests: a credit-account reference table of three
symbols (the last a fund) over the holiday-free week 2024.01.08 to 2024.01.12, margin
configurations, generated level-1 and level-3 snapshots, and a strategy that runs steps
at given minutes and records what onOrder and onTrade receive."""
import datetime as dt

import _corvalithcpp as cv
from backtest_support import RecordingStrategy, bars, fd, noop1, noop2, noop3, snapshots, unique, value

STOCK_A, STOCK_B, FUND = "600000.XSHG", "600010.XSHG", "510050.XSHG"
SYMBOLS = (STOCK_A, STOCK_B, FUND)
WEEK = ["2024.01.08", "2024.01.09", "2024.01.10", "2024.01.11", "2024.01.12"]
REFERENCE_COLUMNS = ["symbol", "tradeDate", "symbolSource", "securityRating", "marginable", "conversionRatio",
                     "tradingMargin", "lendingMargin", "eligibleForMarginTrading", "eligibleForLending"]


def _vector(values, kind):
    if kind == "STRING":
        return "string([" + ",".join(f'"{v}"' for v in values) + "])"
    if kind == "DATE":
        return "[" + ",".join(values) + "]"
    if kind == "BOOL":
        return "[" + ",".join("true" if v else ("00b" if v is None else "false") for v in values) + "]"
    if kind == "INT":
        return "int([" + ",".join(str(int(v)) for v in values) + "])"
    return "double([" + ",".join(repr(float(v)) for v in values) + "])"


def reference(symbols=SYMBOLS, days=WEEK, conversion=0.8, margin=0.5, order=None, overrides=None):
    """The reference table: every symbol on every day, all rights granted unless
    `overrides` maps (symbol, day) to a dict of replaced values; `order` reorders the
    columns; a value of None is null. Column kinds may be overridden as
    {column: kind} under the key "kinds"."""
    overrides = dict(overrides or {})
    kinds = {"symbol": "STRING", "tradeDate": "DATE", "symbolSource": "STRING", "securityRating": "STRING",
             "marginable": "BOOL", "conversionRatio": "DOUBLE", "tradingMargin": "DOUBLE", "lendingMargin": "DOUBLE",
             "eligibleForMarginTrading": "BOOL", "eligibleForLending": "BOOL"}
    kinds.update(overrides.pop("kinds", {}))
    rows = []
    for s in symbols:
        for d in days:
            row = {"symbol": s, "tradeDate": d, "symbolSource": "XSHG", "securityRating": "A", "marginable": True,
                   "conversionRatio": conversion, "tradingMargin": margin, "lendingMargin": margin,
                   "eligibleForMarginTrading": True, "eligibleForLending": True}
            row.update(overrides.get((s, d), {}))
            rows.append(row)
    columns = order or REFERENCE_COLUMNS
    return cv._global_exec("table(" + ", ".join(
        f"{_vector([r[c] for r in rows], kinds[c])} as {c}" for c in columns) + ")")


def margin_config(data_type=3, **extra):
    """A credit account over the week with 100,000 of cash, a line of credit of 1,000,000,
    commission 0.0003 and tax 0.001; `extra` keys are added as given."""
    config = {"startDate": dt.date(2024, 1, 8), "endDate": dt.date(2024, 1, 12),
              "strategyGroup": "securityCreditAccount", "dataType": cv.Int(data_type), "cash": 100000.0,
              "commission": 0.0003, "tax": 0.001, "lineOfCredit": 1000000.0, "marginTradingInterestRate": 0.0,
              "secuLendingInterestRate": 0.0, "maintenanceMargin": [1.5, 1.3, 1.1], "outputOrderInfo": True}
    config.update(extra)
    return config


def create_margin(config=None, reference_table=None, jit=None, name=None, **given):
    """A margin engine made by createBacktester; the market data callback of the data type
    is a no-op unless given."""
    config = margin_config() if config is None else config
    market = "onBar" if int(config["dataType"]) in (3, 4) else "onSnapshot"
    named = {"initialize": noop1, "onOrder": noop2, "onTrade": noop2, market: noop3}
    named.update(given)
    callbacks = {key: fd(f, key) for key, f in named.items() if f is not None}
    return cv.plugin_backtest_createBacktester(name or unique("margin"), config, callbacks,
                                               False if jit is None else jit,
                                               reference() if reference_table is None else reference_table)


def book(day, hhmm, last, depth=1, symbol=STOCK_A, tick=0.01, qty=1000):
    """A snapshot of `symbol` at "D HH:MM" of January 2024 with `depth` bid levels from
    `last` down and offer levels from `last` + tick up."""
    return {"symbol": symbol, "time": f"{day} {hhmm}:00.000", "last": last,
            "bids": [(round(last - i * tick, 4), qty) for i in range(depth)],
            "offers": [(round(last + (i + 1) * tick, 4), qty) for i in range(depth)]}


def minute(day, hhmm, close, symbol=STOCK_A, volume=100_000):
    return (symbol, f"{day} {hhmm}:00.000", close, close, close, close, volume)


class MarginStrategy(RecordingStrategy):
    """A strategy whose market data callback runs the steps given by minute ("D HH:MM", D
    the day of January) and records onOrder and onTrade as plain dicts."""

    def __init__(self, steps=None, config=None, reference_table=None, **callbacks):
        super().__init__()
        self.steps = dict(steps or {})
        config = margin_config() if config is None else config
        market = "onBar" if int(config["dataType"]) in (3, 4) else "onSnapshot"
        callbacks.setdefault(market, self.on_market)
        self.engine = create_margin(config, reference_table, onOrder=self.on_order, onTrade=self.on_trade,
                                    **callbacks)

    def on_market(self, ctx, msg, ind):
        self.now = ctx["tradeTime"]
        text = str(self.now)
        step = self.steps.pop(f"{int(text[8:10])} {text[11:16]}", None)
        if step:
            step(self, ctx, msg)

    def bars(self, *rows):
        cv.plugin_backtest_appendQuotationMsg(self.engine, bars(*rows))

    def snapshots(self, *rows):
        cv.plugin_backtest_appendQuotationMsg(self.engine, snapshots(*rows))

    def end(self):
        cv.plugin_backtest_appendEndMarker(self.engine)

    def refusal(self, order_id):
        """The reason the trade details give for a refused order; None when accepted."""
        rows = cv.plugin_backtest_getTradeDetails(self.engine).to_pandas()
        refused = rows[(rows.orderId == order_id) & (rows.orderStatus == -1)]
        return None if refused.empty else refused.orderInfo.iloc[-1]

    def portfolio(self):
        return {value(k): value(v) for k, v in cv.plugin_backtest_getTotalPortfolios(self.engine).items()}

    def position(self, kind, symbol=STOCK_A):
        getter = {"secu": cv.plugin_backtest_getMarginSecuPosition,
                  "trading": cv.plugin_backtest_getMarginTradingPosition,
                  "lending": cv.plugin_backtest_getSecuLendingPosition}[kind]
        return {value(k): value(v) for k, v in getter(self.engine, [symbol]).items()}
