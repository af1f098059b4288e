"""Shared helpers of the simulator tests: `make_sim(dataType, exchange, **config)` builds
the dummy quote and user-order tables from the role names the simulator reads (with
identity column maps) and an order-details table of the columns the configuration asks
for, creates the simulator and returns a `Sim` that inserts rows and reads results."""
import itertools
import math
import os
import threading

import _corvalithcpp as cv

X = cv._global_exec

# Role names and column types of the dummy tables, by data type.
BAR_QUOTE = [("symbol", "STRING"), ("tradeTime", "TIMESTAMP"), ("open", "DOUBLE"), ("low", "DOUBLE"),
             ("high", "DOUBLE"), ("close", "DOUBLE"), ("volume", "LONG"), ("amount", "DOUBLE"),
             ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE")]
USER_ORDER = [("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("orderType", "INT"), ("price", "DOUBLE"),
              ("orderQty", "LONG"), ("direction", "INT"), ("orderId", "LONG")]
TICK_QUOTE = [("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("sourceType", "INT"), ("orderType", "INT"),
              ("price", "DOUBLE"), ("qty", "LONG"), ("buyNo", "LONG"), ("sellNo", "LONG"), ("direction", "INT"),
              ("seqNum", "LONG")]
# Crypto tables: "D" stands for DECIMAL128 at the simulator's scale (make_sim's `scale`).
CRYPTO_SNAPSHOT_QUOTE = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"),
                         ("lastPrice", "D"), ("upLimitPrice", "D"), ("downLimitPrice", "D"), ("totalBidQty", "D"),
                         ("totalOfferQty", "D"), ("bidPrice", "D[]"), ("bidQty", "D[]"), ("offerPrice", "D[]"),
                         ("offerQty", "D[]"), ("highPrice", "D"), ("lowPrice", "D")]
CRYPTO_BAR_QUOTE = [("symbol", "STRING"), ("symbolSource", "STRING"), ("tradeTime", "TIMESTAMP"), ("open", "D"),
                    ("low", "D"), ("high", "D"), ("close", "D"), ("volume", "D"), ("amount", "D"),
                    ("upLimitPrice", "D"), ("downLimitPrice", "D")]
CRYPTO_BAR_ORDER = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"),
                    ("orderType", "INT"), ("price", "D"), ("orderQty", "D"), ("direction", "INT"),
                    ("orderId", "LONG")]
CRYPTO_SNAPSHOT_ORDER = CRYPTO_BAR_ORDER + [("timeInForce", "INT")]
# Bond tables (price mode, with the yield column; exchange "CFFEX" adds the parties).
BOND_QUOTE = [("symbol", "STRING"), ("symbolSource", "STRING"), ("timestamp", "TIMESTAMP"),
              ("bidMDEntryPx", "DOUBLE[]"), ("bidMDEntrySize", "LONG[]"), ("bidSettlType", "INT[]"),
              ("askMDEntryPx", "DOUBLE[]"), ("askMDEntrySize", "LONG[]"), ("askSettlType", "INT[]"),
              ("tradePrice", "DOUBLE[]"), ("tradeQty", "LONG[]"), ("settlType", "INT[]"), ("yield", "DOUBLE[]")]
BOND_PARTIES = [("bidParty", "STRING[]"), ("askParty", "STRING[]")]
BOND_ORDER = [("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("orderType", "INT"), ("direction", "INT"),
              ("orderId", "LONG"), ("settlType", "INT"), ("bidPrice", "DOUBLE"), ("bidQty", "LONG"),
              ("askPrice", "DOUBLE"), ("askQty", "LONG"), ("channel", "STRING")]
FUTURES_SNAPSHOT_QUOTE = [("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("lastPrice", "DOUBLE"),
                          ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"), ("totalBidQty", "LONG"),
                          ("totalOfferQty", "LONG"), ("bidPrice", "DOUBLE[]"), ("bidQty", "LONG[]"),
                          ("offerPrice", "DOUBLE[]"), ("offerQty", "LONG[]"), ("highPrice", "DOUBLE"),
                          ("lowPrice", "DOUBLE")]
FUTURES_ORDER = USER_ORDER + [("timeInForce", "INT")]
STOCK_SNAPSHOT_QUOTE = [("symbol", "STRING"), ("timestamp", "TIMESTAMP"), ("lastPrice", "DOUBLE"),
                        ("upLimitPrice", "DOUBLE"), ("downLimitPrice", "DOUBLE"), ("totalBidQty", "LONG"),
                        ("totalOfferQty", "LONG"), ("bidPrice", "DOUBLE[]"), ("bidQty", "LONG[]"),
                        ("offerPrice", "DOUBLE[]"), ("offerQty", "LONG[]"), ("tradePrice", "DOUBLE[]"),
                        ("tradeQty", "LONG[]")]
QUOTE_SCHEMAS = {0: TICK_QUOTE, 1: STOCK_SNAPSHOT_QUOTE, 3: BOND_QUOTE, 4: BAR_QUOTE, 5: BAR_QUOTE, 6: FUTURES_SNAPSHOT_QUOTE,
                 7: BAR_QUOTE, 8: BAR_QUOTE, 13: CRYPTO_SNAPSHOT_QUOTE, 14: CRYPTO_BAR_QUOTE, 15: CRYPTO_BAR_QUOTE}
ORDER_SCHEMAS = {0: USER_ORDER, 1: USER_ORDER, 3: BOND_ORDER, 4: USER_ORDER, 5: USER_ORDER, 6: FUTURES_ORDER, 7: USER_ORDER,
                 8: USER_ORDER, 13: CRYPTO_SNAPSHOT_ORDER, 14: CRYPTO_BAR_ORDER, 15: CRYPTO_BAR_ORDER}

BASE_DETAILS = [("OrderSysID", "LONG"), ("Symbol", "STRING"), ("Direction", "INT"), ("SendingTime", "TIMESTAMP"),
                ("LimitPrice", "DOUBLE"), ("VolumeTotalOriginal", "LONG"), ("TradeTime", "TIMESTAMP"),
                ("TradePrice", "DOUBLE"), ("VolumeTraded", "LONG"), ("OrderStatus", "INT"),
                ("OrderReceiveTime", "NANOTIMESTAMP")]
SNAPSHOT_OUTPUT = [("symbol", "STRING"), ("time", "TIMESTAMP"), ("avgBidPrice", "DOUBLE"), ("avgOfferPrice", "DOUBLE"),
                   ("totalBidQty", "LONG"), ("totalOfferQty", "LONG"), ("bidPrice", "DOUBLE[]"),
                   ("bidQty", "LONG[]"), ("offerPrice", "DOUBLE[]"), ("offerQty", "LONG[]"),
                   ("lastPrice", "DOUBLE"), ("highPrice", "DOUBLE"), ("lowPrice", "DOUBLE")]

_names = itertools.count()


def unique(prefix="sim"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


def with_scale(schema, scale):
    """The schema with "D" kinds as DECIMAL128 of `scale`."""
    return [(name, f"DECIMAL128({scale})" + kind[1:] if kind in ("D", "D[]") else kind) for name, kind in schema]


def empty_table(schema):
    names = "`" + "`".join(name for name, _ in schema)
    types = "[" + ", ".join(f'"{kind}"' if kind.endswith("[]") or "(" in kind else kind for _, kind in schema) + "]"
    return X(f"table(1:0, {names}, {types})")


def identity_map(schema):
    return {name: name for name, _ in schema}


def detail_columns(config, data_type=4, exchange="XSHE", scale=None):
    """The order-details columns a configuration asks for, in the simulator's order (prices
    and quantities DECIMAL128 of `scale` for the crypto data types)."""
    if data_type in (13, 14, 15):
        d = f"DECIMAL128({8 if scale is None else scale})"
        return [(n, d if k in ("DOUBLE", "LONG") and n not in ("OrderSysID", "extraLong", "seqNum") else k)
                for n, k in detail_columns(config, 4, exchange)]
    cols = list(BASE_DETAILS)
    on = lambda key: bool(config.get(key, 0))  # noqa: E731
    if data_type == 3 and config.get("bondYieldColumn", 1):
        cols.append(("yield", "DOUBLE"))
    if exchange == "CFFEX":
        cols.append(("quoteParty", "STRING"))
    if on("outputUserOrderId"):
        cols.append(("extraLong", "LONG"))
    if on("outputRejectDetails"):
        cols.append(("rejectInfo", "STRING"))
    if on("outputQueuePosition"):
        cols += [("openVolumeWithBetterPrice", "LONG"), ("openVolumeWithWorsePrice", "LONG"),
                 ("openVolumeAtOrderPrice", "LONG"), ("priorOpenVolumeAtOrderPrice", "LONG"),
                 ("depthWithBetterPrice", "INT")]
    if on("outputOrderTradeFlag"):
        cols.append(("extraInt", "INT"))
    if on("outputSeqNum"):
        cols.append(("seqNum", "LONG"))
    if on("outputTimeInfo"):
        cols += [("InsertTime", "TIMESTAMP"), ("StartMatchTime", "NANOTIMESTAMP"), ("EndMatchTime", "NANOTIMESTAMP")]
    return cols


def ts(text):
    """A TIMESTAMP literal of the engine from "HH:MM:SS.mmm" (on 2024.01.02), "D HH:MM:SS.mmm" (on
    2024.01.0D) or a full text."""
    if "T" in text:
        return text
    if " " in text:
        day, clock = text.split(" ")
        return f"2024.01.{int(day):02d}T{clock}"
    return f"2024.01.02T{text}"


def literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return value if value[:4].isdigit() and "T" in value else '"' + value + '"'
    if isinstance(value, float):
        if math.isinf(value):
            return "exp(1000.0)" if value > 0 else "-exp(1000.0)"
        return repr(value)
    return str(value)


def rows_table(schema, rows):
    """An engine table of `rows` (tuples in schema order); None is a null of the column's type,
    an array column takes a list per row."""
    return table_of(schema, rows)


def decimals(values, scale):
    return f"decimal128([{', '.join('NULL' if v is None else repr(float(v)) for v in values)}], {scale})"


def table_of(schema, rows, scale=8):
    """An engine table of `rows` (tuples in schema order). "D" columns are DECIMAL128 of
    `scale`; array kinds ("D[]", "DOUBLE[]", "STRING[]" ...) take lists."""
    columns = []
    for i, (name, kind) in enumerate(schema):
        values = [row[i] for row in rows]
        if kind.endswith("[]"):
            ends, flat = [], []
            for v in values:
                flat += list(v)
                ends.append(len(flat))
            element = kind[:-2]
            if element == "D":
                flat_text = decimals(flat, scale)
            elif element == "STRING":
                flat_text = f"string([{', '.join(literal(v) for v in flat)}])"
            else:
                flat_text = f"{element.lower()}([{', '.join(literal(v) for v in flat)}])"
            columns.append(f"arrayVector(int([{', '.join(map(str, ends))}]), {flat_text}) as {name}")
        elif kind == "D":
            columns.append(f"{decimals(values, scale)} as {name}")
        elif kind == "STRING":
            columns.append(f"string([{', '.join(literal(v) for v in values)}]) as {name}")
        else:
            columns.append(f"{kind.lower()}([{', '.join(literal(v) for v in values)}]) as {name}")
    return X("table(" + ", ".join(columns) + ")")


def stock_snapshot_row(r):
    pairs = lambda key: ([p for p, _ in r.get(key, [])], [q for _, q in r.get(key, [])])  # noqa: E731
    return (r["symbol"], ts(r["time"]), r.get("last", 0.0), r.get("up"), r.get("down"), r.get("totalBid", 0),
            r.get("totalOffer", 0), *pairs("bids"), *pairs("offers"), *pairs("trades"))


# Tick rows (symbol, time, sourceType, orderType, price, qty, buyNo, sellNo, direction, seqNum)
# of the exchange's order, trade and cancel ticks.
def tick_order(sym, t, no, price, qty, buy, kind=2):
    return (sym, t, 0, kind, price, qty, no if buy else 0, 0 if buy else no, 1 if buy else 2, no)


def tick_trade(sym, t, price, qty, buy_no, sell_no, seq=0):
    return (sym, t, 1, 0, price, qty, buy_no, sell_no, 0, seq)


def tick_cancel(sym, t, qty, no, buy, seq=0):
    return (sym, t, 1, 1, 0.0, qty, no if buy else 0, 0 if buy else no, 0, seq)


class Sim:
    def __init__(self, sim, details, data_type, name, snapshot=None):
        self.sim = sim
        self.details = details
        self.data_type = data_type
        self.name = name
        self.snapshot = snapshot

    def ticks(self, *rows):
        """Ticks as (symbol, "HH:MM:SS.mmm", sourceType, orderType, price, qty, buyNo, sellNo, direction, seqNum)."""
        self.sim.insert_market(rows_table(TICK_QUOTE, [(r[0], ts(r[1]), *r[2:]) for r in rows]))

    def bars(self, *rows):
        """Bars as (symbol, "HH:MM:SS.mmm", open, low, high, close, volume[, up, down])."""
        full = [(r[0], ts(r[1]), *r[2:7], 0.0, *(r[7:9] if len(r) > 7 else (None, None))) for r in rows]
        self.sim.insert_market(rows_table(BAR_QUOTE, full))

    def orders(self, *rows):
        """Orders as (symbol, "HH:MM:SS.mmm", orderType, price, qty, direction[, orderId[, timeInForce]]);
        returns the ids."""
        schema = ORDER_SCHEMAS[self.data_type]
        full = [(r[0], ts(r[1]), *r[2:6], r[6] if len(r) > 6 else 0) + ((r[7] if len(r) > 7 else 0,)
                                                                       if len(schema) > 7 else ()) for r in rows]
        return [int(i) for i in self.sim.insert_order(rows_table(schema, full))]

    def stock_snapshots(self, *rows):
        """Stock snapshots as dicts with symbol, time, last, bids and offers ([(price, qty)...]) and
        optionally totalBid, totalOffer, up, down and trades ([(price, qty)...])."""
        self.sim.insert_market(rows_table(STOCK_SNAPSHOT_QUOTE, [stock_snapshot_row(r) for r in rows]))

    def futures_snapshots(self, *rows):
        """Futures snapshots as dicts with symbol, time ("HH:MM:SS.mmm" or full), last, bids and offers
        ([(price, qty)...]) and optionally totalBid, totalOffer, high, low, up, down."""
        full = [(r["symbol"], ts(r["time"]), r.get("last", 0.0), r.get("up"), r.get("down"), r.get("totalBid", 0),
                 r.get("totalOffer", 0), [p for p, _ in r.get("bids", [])], [q for _, q in r.get("bids", [])],
                 [p for p, _ in r.get("offers", [])], [q for _, q in r.get("offers", [])], r.get("high", 0.0),
                 r.get("low", 0.0)) for r in rows]
        self.sim.insert_market(rows_table(FUTURES_SNAPSHOT_QUOTE, full))

    def results(self):
        return self.details.to_pandas()

    def statuses(self):
        df = self.results()
        return list(zip(df["OrderSysID"], df["OrderStatus"], df["VolumeTraded"]))


def rows_of(s, order_id, *extra):
    """The (status, traded volume, trade price, *extra columns) of one order's result rows."""
    df = s.results()
    df = df[df["OrderSysID"] == order_id]
    cols = ["OrderStatus", "VolumeTraded", "TradePrice", *extra]
    return [tuple(r) for r in df[cols].itertuples(index=False)]


def open_orders(s):
    return s.sim.get_open_orders().to_pandas()


def make_sim(data_type=4, exchange="XSHE", name=None, details=None, scale=8, composite=None, **config):
    name = name or unique()
    cfg = {"dataType": float(data_type)}
    cfg.update({k: (float(v) if not isinstance(v, bool) else v) for k, v in config.items()})
    quote = with_scale(QUOTE_SCHEMAS[data_type], scale)
    if data_type == 3 and exchange == "CFFEX":
        quote = quote + BOND_PARTIES
    orders = with_scale(ORDER_SCHEMAS[data_type], scale)
    details = details if details is not None else empty_table(detail_columns(cfg, data_type, exchange, scale))
    extra = [composite] if composite is not None else []
    snapshot = None
    if cfg.get("outputOrderBook"):
        snapshot = empty_table(SNAPSHOT_OUTPUT)
        extra = (extra or [None]) + [snapshot]
    sim = cv.createMatchingEngineSimulator(name, exchange, cfg, empty_table(quote), identity_map(quote),
                                           empty_table(orders), identity_map(orders), details, *extra)
    result = Sim(sim, details, data_type, name, snapshot)
    result.quote_schema = quote
    return result


def run_side_by_side(*targets, timeout=120):
    """Runs each target on its own thread and waits for all of them; fails if one is
    still running after `timeout` seconds (a deadlock between them)."""
    threads = [threading.Thread(target=t) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=timeout)
    assert not any(t.is_alive() for t in threads), "deadlock"
