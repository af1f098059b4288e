"""Row builders of the crypto simulator tests: decimal prices and quantities at the
simulator's scale, snapshot levels as array vectors."""
from decimal import Decimal

from simulator_support import (CRYPTO_BAR_ORDER, CRYPTO_BAR_QUOTE, CRYPTO_SNAPSHOT_ORDER, CRYPTO_SNAPSHOT_QUOTE,
                               table_of, ts)


def snapshot_rows(*rows):
    """Snapshots as (symbol, "HH:MM:SS.mmm", last, bids [(p, q)], offers [(p, q)][, dict of
    totalBidQty, totalOfferQty, upLimitPrice, downLimitPrice, highPrice, lowPrice])."""
    out = []
    for r in rows:
        symbol, t, last, bids, offers = r[:5]
        extra = r[5] if len(r) > 5 else {}
        g = lambda k, d=0: extra.get(k, d)  # noqa: E731
        out.append((symbol, "BINANCE", ts(t), last, g("upLimitPrice"), g("downLimitPrice"),
                    g("totalBidQty", sum(q for _, q in bids)), g("totalOfferQty", sum(q for _, q in offers)),
                    [p for p, _ in bids], [q for _, q in bids], [p for p, _ in offers], [q for _, q in offers],
                    g("highPrice", last), g("lowPrice", last)))
    return out


def insert_snapshots(s, *rows, scale=8):
    s.sim.insert_market(table_of(CRYPTO_SNAPSHOT_QUOTE, snapshot_rows(*rows), scale))


def insert_bars(s, *rows, scale=8):
    """Bars as (symbol, "HH:MM:SS.mmm", open, low, high, close, volume[, up, down])."""
    full = [(r[0], "BINANCE", ts(r[1]), *r[2:7], 0, *(r[7:9] if len(r) > 7 else (0, 0))) for r in rows]
    s.sim.insert_market(table_of(CRYPTO_BAR_QUOTE, full, scale))


def insert_orders(s, *rows, scale=8):
    """Orders as (symbol, "HH:MM:SS.mmm", orderType, price, qty, direction[, orderId[, timeInForce]]);
    returns the ids."""
    snapshot = s.data_type == 13
    schema = CRYPTO_SNAPSHOT_ORDER if snapshot else CRYPTO_BAR_ORDER
    full = []
    for r in rows:
        row = (r[0], "BINANCE", ts(r[1]), r[2], r[3], r[4], r[5], r[6] if len(r) > 6 else 0)
        full.append(row + ((r[7] if len(r) > 7 else 0),) if snapshot else row)
    return [int(i) for i in s.sim.insert_order(table_of(schema, full, scale))]


def rows_of(s, order_id, *extra):
    df = s.results()
    df = df[df["OrderSysID"] == order_id]
    cols = ["OrderStatus", "VolumeTraded", "TradePrice", *extra]
    return [tuple(Decimal(str(v)) if isinstance(v, Decimal) else v for v in r)
            for r in df[cols].itertuples(index=False)]


def D(text):
    return Decimal(text)
