"""The backtester's books against the same bookkeeping in Python, in the same run:

- stock FIFO lots: a stock book holding 10,000 lots opens one lot and closes a quantity
  from the front, 1,000,000 times; the peer is a `collections.deque` of lots with the
  same counters. Goal: at least 50 times faster (ratio at most 0.02).
- futures account in decimal128: 200,000 opening fills and 200,000 closing fills of one
  contract (margin at the mark price, fees at the taker or maker rate, average price,
  lots, the account totals); the peer does the same with Python's `decimal` at 8 places,
  each product and quotient cut toward zero. Goal: at least 30 times faster (ratio at
  most 1/30).

Both sides' results are compared before the times are reported; both sides are timed in
CPU time of their thread, so other load on the machine does not skew the ratio. Run with
`python -m bench.backtest_books_bench` (or `make bench`) after `make build`.
"""
import decimal
import json
import subprocess
from collections import deque
from decimal import ROUND_DOWN, Decimal

from bench.support import best_cpu_ms, program, report

LOTS = 10_000
FIFO_OPS = 1_000_000
FUTURES_OPS = 200_000
RUNS = 3


def qty(i):
    return 100 + (i % 5) * 20


def price(i):
    return 10.0 + (i % 97) * 0.01


class StockSide:
    """A long side of a stock book: counters and FIFO lots [price, qty]."""

    def __init__(self):
        self.qty = self.today_open_qty = self.cum_open_qty = self.today_close_qty = 0
        self.today_open_amount = self.cum_open_amount = self.today_close_amount = 0.0
        self.lots = deque()

    def open_lots(self, q, p):
        self.qty += q
        self.today_open_qty += q
        self.cum_open_qty += q
        self.today_open_amount += q * p
        self.cum_open_amount += q * p
        self.lots.append([p, q])

    def close_lots(self, q, p):
        self.today_close_amount += q * p
        self.qty -= q
        self.today_close_qty += q
        lots = self.lots
        cost = 0.0
        while lots and q > 0:
            lot = lots[0]
            part = lot[1] if lot[1] < q else q
            cost += part * lot[0]
            q -= part
            if part == lot[1]:
                lots.popleft()
            else:
                lot[1] -= part
        if q > 0:
            raise RuntimeError("Close position failed.")
        return cost


def fresh_stock_side():
    side = StockSide()
    for i in range(LOTS):
        side.open_lots(qty(i), price(i))
    return side


def run_stock_fifo():
    best = float("inf")
    costs = 0.0
    for _ in range(RUNS):
        side = fresh_stock_side()

        def ops():
            nonlocal costs
            costs = 0.0
            for i in range(FIFO_OPS):
                side.open_lots(qty(i), price(i))
                costs += side.close_lots(qty(i + 2), 11.0)

        best = min(best, best_cpu_ms(ops, 1))
    return best, repr(costs)


E8 = Decimal("1e-8")
ZERO = Decimal(0)


def mul(a, b):
    return (a * b).quantize(E8, rounding=ROUND_DOWN)


def div(a, b):
    return (a / b).quantize(E8, rounding=ROUND_DOWN)


def fee(s, rate, q, p):
    return mul(mul(q, s["perContract"]), rate) + mul(mul(mul(p, q), s["perNotional"]), rate)


class FuturesAccount:
    """The futures account's bookkeeping of opening and closing fills, in decimal."""

    def __init__(self):
        self.cash = Decimal(1_000_000_000)
        self.total_fee = self.floating = self.realized = self.margin = ZERO
        multiplier = Decimal(1)
        self.s = {"multiplier": multiplier, "marginFactor": mul(multiplier, Decimal("0.1")),
                  "taker": Decimal("0.001"), "maker": Decimal("0.0005"), "perContract": ZERO,
                  "perNotional": multiplier, "mark": futures_price(0), "floating": ZERO, "realized": ZERO}
        self.s["maxFee"] = self.s["taker"]
        self.side = {"position": ZERO, "avg": ZERO, "available": ZERO, "openQty": ZERO, "openValue": ZERO,
                     "lots": deque(), "tradeQty": ZERO, "tradeValue": ZERO}
        open_qty, open_price = Decimal(1_000_000), futures_price(150)
        self.open_order = {"qty": open_qty, "price": open_price, "filledQty": ZERO, "filledValue": ZERO,
                           "frozenFee": ZERO - fee(self.s, self.s["maxFee"], open_qty, open_price),
                           "frozenMargin": ZERO - mul(mul(open_qty, open_price), self.s["marginFactor"])}
        self.cash = self.cash + (self.open_order["frozenMargin"] + self.open_order["frozenFee"])
        self.close_order = {"qty": ZERO, "price": futures_price(0), "filledQty": ZERO, "filledValue": ZERO}

    def apply(self, cash, fee_delta, floating, realized, margin):
        self.cash += cash
        self.total_fee += fee_delta
        self.floating += floating
        self.realized += realized
        self.margin += margin

    def open_position(self, q, p, taker):
        s, o, side = self.s, self.open_order, self.side
        at_mark = mul(mul(s["mark"], q), s["marginFactor"])
        at_order = mul(mul(o["price"], q), s["marginFactor"])
        margin_back = at_order - at_mark if at_order != at_mark else ZERO
        side["lots"].append([q, p])
        if q > 0:
            side["openQty"] += q
            side["openValue"] += mul(mul(p, q), s["multiplier"])
        n = side["position"] + q
        side["avg"] = div(mul(side["avg"], side["position"]) + mul(p, q), n) if n != 0 else ZERO
        side["position"] = n
        side["tradeQty"] += q
        side["tradeValue"] += mul(mul(q, p), s["multiplier"])
        u = mul(mul(s["mark"] - p, q), s["multiplier"])
        s["floating"] += u
        frozen_part = fee(s, s["maxFee"], q, o["price"])
        no_fee = ZERO - fee(s, s["taker"] if taker else s["maker"], q, p)
        o["filledQty"] += q
        o["filledValue"] += mul(q, p)
        o["frozenFee"] -= ZERO - frozen_part
        o["frozenMargin"] += at_order
        side["available"] += q
        self.apply(margin_back + (frozen_part + no_fee), no_fee, u, no_fee, ZERO - at_mark)

    def close_position(self, q, p, taker):
        s, o, side = self.s, self.close_order, self.side
        if q > side["position"]:
            raise RuntimeError("Close position failed.")
        v = mul(q, p)
        unrealized = realized = margin = consumed = ZERO
        lots = side["lots"]
        while q > consumed:
            lot = lots[0]
            part = q - consumed if q - consumed < lot[0] else lot[0]
            lot_price = lot[1]
            unrealized += mul(mul(part, s["mark"] - lot_price), s["multiplier"])
            realized += mul(mul(part, p - lot_price), s["multiplier"])
            v -= mul(part, lot_price)
            margin += mul(mul(s["marginFactor"], s["mark"]), part)
            if part == lot[0]:
                lots.popleft()
            else:
                lot[0] -= part
            held = side["position"]
            side["position"] = held - part
            side["avg"] = ZERO if side["position"] == 0 else div(mul(side["avg"], held) - mul(lot_price, part),
                                                                  side["position"])
            consumed += part
        s["floating"] -= unrealized
        s["realized"] += realized
        no_fee = ZERO - fee(s, s["taker"] if taker else s["maker"], q, p)
        o["filledQty"] += q
        o["filledValue"] += mul(q, p)
        self.apply(mul(v, s["multiplier"]) + margin + no_fee, no_fee, ZERO - unrealized, realized + no_fee, margin)


def futures_price(i):
    return Decimal(10_000_000_000 + (i % 200) * 37_000_000).scaleb(-8)


def run_futures():
    decimal.getcontext().prec = 60
    decimal.getcontext().rounding = ROUND_DOWN
    q = Decimal("1.5")
    best = float("inf")
    account = None
    for _ in range(RUNS):
        account = FuturesAccount()

        def ops():
            for i in range(FUTURES_OPS):
                account.open_position(q, futures_price(i), i % 2 == 0)
                account.close_position(q, futures_price(i + 7), i % 3 == 0)

        best = min(best, best_cpu_ms(ops, 1))
    places = [x.quantize(E8) for x in (account.cash, account.realized, account.margin, account.total_fee)]
    return best, " ".join(f"{x:f}" for x in places)


def main():
    exe = program("backtest_books_bench")
    if exe is None:
        return 1
    out = subprocess.run([exe, str(FIFO_OPS), str(FUTURES_OPS), str(RUNS)], check=True, capture_output=True,
                         text=True).stdout
    rows = {row["name"]: row for row in map(json.loads, out.splitlines())}
    status = 0
    peers = {"stock_fifo": run_stock_fifo(), "futures_open_close": run_futures()}
    for name, (_, check) in peers.items():
        if check != rows[name]["check"]:
            print(f"{name}: results differ (engine {rows[name]['check']}, Python {check})")
            status = 1
    if status:
        return status
    goals = {"stock_fifo": ("stock FIFO lots (10,000 held)", "deque", 50),
             "futures_open_close": ("futures account open/close", "decimal", 30)}
    for name, (title, peer, speedup) in goals.items():
        engine_ms, peer_ms = rows[name]["ms"], peers[name][0]
        report(title, {name: engine_ms}, {name: peer_ms}, goal=round(1 / speedup, 4), peer=peer)
        print(f"speed-up {peer_ms / engine_ms:.1f}x (goal: at least {speedup}x)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
