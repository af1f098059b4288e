"""A Python strategy may keep what its callbacks receive (the message, the bars, rows and
level arrays inside it, the indicator rows, order and trade messages): every kept object
reads after the run what it read during its call, whatever the engine kind, the data
type, the callback and its form (one message per call, messages by symbol, compiled)."""
import copy
import re
import threading
import weakref

import pytest

import _corvalithcpp as cv
import backtest_crypto_support as crypto
import bond_support as bond
import futures_support as futures
import margin_support as margin
import multi_asset_quote_support as multi
import option_support as option
from backtest_support import (SNAPSHOT, TICK_WITH_SNAPSHOTS, bars, create, fd, noop1, noop2, positional, snapshots,
                              stock_config)
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from simulator_support import table_of, ts

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")

SH = "600000.XSHG"
ADDRESS = re.compile(r"(<Instance of \S+) \d+>")


def read(obj):
    """What an object reads: its text, compiled instances without their address."""
    return ADDRESS.sub(r"\1>", str(obj))


def is_compiled(obj):
    return type(obj).__name__ == "Unknown" and str(obj).startswith("<Instance of ")


def walk(obj):
    """The object and every value inside it (dictionary values, list elements, compiled
    attributes, down to the level arrays)."""
    yield obj
    if isinstance(obj, cv.Dictionary):
        inner = [v for _, v in obj.items()]
    elif isinstance(obj, cv.AnyVector):
        inner = [obj[i] for i in range(len(obj))]
    elif is_compiled(obj):
        names = [line.split(":")[0] for line in str(obj).splitlines()[1:] if ":" in line]
        inner = [getattr(obj, name) for name in names]
    else:
        return
    for v in inner:
        yield from walk(v)


class Keeper:
    """Callbacks that keep every object they receive and every value inside it (dictionary
    values, list elements, compiled attributes, down to the level arrays), each with what
    it read during the call."""

    def __init__(self):
        self.kept = []
        self.messages = []

    def keep(self, obj):
        self.kept.extend((v, read(v)) for v in walk(obj))

    def market(self, ctx, msg, ind):
        self.message(ctx, msg)
        self.keep(ind)

    def message(self, ctx, msg):
        self.messages.append(read(msg))
        self.keep(msg)

    def check(self):
        """Every kept object reads what it read at its call; the calls saw messages of
        different values."""
        assert len(set(self.messages)) > 1
        now = [read(obj) for obj, _ in self.kept]
        assert now == [then for _, then in self.kept]


def noop3(ctx, msg, ind):
    pass


def end(engine):
    cv.plugin_backtest_appendEndMarker(engine)


# ---- stock ------------------------------------------------------------------------------------------------------

BARS = bars(*[(s, f"09:3{m}:00.000", 10 + m, 9 + m, 11 + m, 10.5 + m, 100 * m) for m in range(1, 5)
              for s in (SH, "600001.XSHG")])
SNAPSHOT_ROWS = [(s, "XSHG", ts(f"09:30:0{k}.000"), 10.0 + k + d, None, None, 0, 0, [9.9 + k, 9.8 + k], [100 + k, 200],
                  [10.1 + k], [300 + k]) for k in range(5) for d, s in enumerate((SH, "600001.XSHG"))]
SNAPSHOTS = table_of(SNAPSHOT, SNAPSHOT_ROWS)


def snapshots_with_trades():
    """Data type 2: the snapshot rows, each with two trades."""
    return table_of(SNAPSHOT + [("tradePrice", "DOUBLE[]"), ("tradeQty", "LONG[]")],
                    [row + ([row[3], row[3] + 0.01], [100, 200 + k]) for k, row in enumerate(SNAPSHOT_ROWS)])


def subscribing(kind, expression):
    def initialize(ctx):
        cv.plugin_backtest_subscribeIndicator(ctx["engine"], kind, {"m": cv._parseExpr(expression)})
    return initialize


KLINE = subscribing("kline", "mavg(close, 2)")
SNAPSHOT_INDICATOR = subscribing("snapshot", "mavg(lastPrice, 2)")


def stock_bars(form):
    def run(k):
        if form == "positional":
            engine = positional(stock_config(3), onBar=k.market, initialize=KLINE)
        else:
            engine = create(stock_config(3), jit=form == "compiled", onBar=k.market, initialize=KLINE)
        cv.plugin_backtest_appendQuotationMsg(engine, BARS)
        end(engine)
    return run


def stock_snapshots(form, data_type=1):
    def run(k):
        config = stock_config(data_type)
        if form == "positional":
            engine = positional(config, onBar=None, onSnapshot=k.market, initialize=SNAPSHOT_INDICATOR)
        else:
            engine = create(config, jit=form == "compiled", onSnapshot=k.market, initialize=SNAPSHOT_INDICATOR)
        cv.plugin_backtest_appendQuotationMsg(engine, SNAPSHOTS if data_type == 1 else snapshots_with_trades())
        end(engine)
    return run


def tick_rows():
    """Data type 6: entrusts and trades of two symbols, then a snapshot, per second."""
    rows = []
    for k in range(1, 4):
        time = ts(f"09:30:0{k}.000")
        for d, s in enumerate((SH, "600001.XSHG")):
            rows.append((s, 0, time, 0, 2, 10.0 + k + d, 100 * k, k, 0, 1, 1, 10 * k + d, None, None, None, 0, 0,
                         [], [], [], []))
            rows.append((s, 0, time, 1, 0, 10.0 + k + d, 100 * k, k, k + 1, 1, 1, 10 * k + d + 5, None, None, None,
                         0, 0, [], [], [], []))
        rows.append((SH, 0, time, 2, 0, None, 0, 0, 0, 0, 1, 0, 10.0 + k, 11.0, 9.0, 100 * k, 100,
                     [10.0 + k - 0.01], [100 * k], [10.0 + k + 0.01], [100])),
    return table_of(TICK_WITH_SNAPSHOTS, rows)


def stock_ticks(form):
    def run(k):
        config = stock_config(6, enableSubscriptionToTickQuotes=True)
        if form == "positional":
            engine = positional(config, onBar=k.market, onSnapshot=k.market)
        else:
            engine = create(config, jit=form == "compiled", onTick=k.market, onSnapshot=k.market)
        cv.plugin_backtest_appendQuotationMsg(engine, tick_rows())
        end(engine)
    return run


BUY_ROWS = snapshots(*[{"symbol": SH, "time": f"09:3{m}:00.000", "last": 10.0 + m, "bids": [(9.0 + m, 1000)],
                        "offers": [(10.0 + m, 1000)], "totalBid": 1000, "totalOffer": 1000} for m in range(1, 5)])


def stock_orders(form, hook):
    """One buy per snapshot at its offer (a new quantity and label each time), filled at
    once: every snapshot brings order and trade messages of their own."""
    def run(k):
        engine, n = [], [0]

        def buy(ctx, msg, ind):
            n[0] += 1
            order = (SH, cv._global_exec(f"2024.01.02T09:3{n[0]}:00.000"), 5, 10.0 + n[0], 100 * n[0], 1)
            cv.plugin_backtest_submitOrder(engine[0], order, f"buy{n[0]}")

        if form == "positional":
            engine.append(positional(stock_config(1), onBar=None, onSnapshot=buy, **{hook: k.message}))
        else:
            engine.append(create(stock_config(1), jit=form == "compiled", onSnapshot=buy, **{hook: k.message}))
        cv.plugin_backtest_appendQuotationMsg(engine[0], BUY_ROWS)
        end(engine[0])
    return run


# ---- other engines ----------------------------------------------------------------------------------------------

def futures_market(data_type, jit=False):
    def run(k):
        market = "onBar" if data_type == 3 else "onSnapshot"
        initialize = KLINE if data_type == 3 else SNAPSHOT_INDICATOR
        callbacks = {"initialize": fd(initialize, "initialize"), market: fd(k.market, market),
                     "onOrder": fd(noop2, "onOrder"), "onTrade": fd(noop2, "onTrade")}
        engine = cv.plugin_backtest_createBacktester(f"kept_fut_{data_type}_{jit}", futures.futures_config(data_type),
                                                     callbacks, jit, futures.reference())
        if data_type == 3:
            rows = futures.bars(*[futures.bar(s, f"09:3{m}:00.000", 100.0 + m + d) for m in range(1, 4)
                                  for d, s in enumerate(("IF2401", "RB2401"))])
        else:
            rows = futures.snapshots(*[futures.snapshot(s, f"09:30:0{m}.000", 100.0 + m + d) for m in range(4)
                                       for d, s in enumerate(("IF2401", "RB2401"))])
        cv.plugin_backtest_appendQuotationMsg(engine, rows)
        end(engine)
    return run


def futures_snapshot_bars(k):
    """Bars cut from snapshots, to onBar with their indicator."""
    config = futures.futures_config(callbackForSnapshot=cv.Int(1), frequency=cv.Int(60000))
    initialize = subscribing("snapshot_kline", "mavg(close, 2)")
    s = futures.FuturesStrategy(config, onBar=k.market, onSnapshot=noop3, initialize=initialize)
    times = ["09:30:00.000", "09:30:30.000", "09:31:00.000", "09:31:30.000", "09:32:10.000", "09:33:10.000"]
    rows = [futures.snapshot("IF2401", t, 100.0 + m) + (100.0, 100.0 + m, 99.0, 101.0 + m, 10 * (m + 1))
            for m, t in enumerate(times)]
    bar_columns = [("open", "DOUBLE"), ("close", "DOUBLE"), ("low", "DOUBLE"), ("high", "DOUBLE"), ("volume", "LONG")]
    cv.plugin_backtest_appendQuotationMsg(s.engine, table_of(futures.SNAPSHOT + bar_columns, rows))
    end(s.engine)


def option_snapshots(k):
    s = option.OptionStrategy(onSnapshot=k.market)
    s.feed(*[option.snapshot(c, f"09:30:0{m}.000", 1.0 + m, 100.0 + m) for m in range(4) for c in ("FC", "FP")])
    end(s.engine)


def margin_snapshots(k):
    engine = margin.create_margin(margin.margin_config(1), onSnapshot=k.market)
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*[margin.book(8, f"09:3{m}", 10.0 + m, depth=2)
                                                              for m in range(4)]))
    end(engine)


def crypto_market(data_type):
    def run(k):
        recorder = crypto.Recorder()
        if data_type == 1:
            recorder.on_initialize = lambda ctx: cv.plugin_backtest_subscribeIndicator(
                ctx["engine"], "snapshot", {"m": cv._parseExpr("mavg(lastPrice, 2)")}, "perp")
        if data_type == 3:
            recorder.on_bar = k.market
            rows = crypto.bars(*[(s, f"09:3{m}:00.000", 100 + m, 99 + m, 101 + m, 100.5 + m, 10 * m)
                                 for m in range(1, 4) for s in ("BTCUSDT", "BTCPERP")])
        else:
            recorder.on_snapshot = k.market
            rows = crypto.snapshots(*[(s, f"09:30:0{m}.000", 100.0 + m, [(99.0 + m, 1)], [(101.0 + m, 2)])
                                      for m in range(4) for s in ("BTCUSDT", "BTCPERP")])
        engine, _ = crypto.create(crypto.config(data_type), recorder)
        cv.plugin_backtest_appendQuotationMsg(engine, rows)
        end(engine)
    return run


def multi_asset(data_type):
    def run(k):
        def initialize(ctx):
            if data_type == 3:
                for account in ("stock", "futures"):
                    cv.plugin_backtest_subscribeIndicator(ctx["engine"], "kline",
                                                          {"m": cv._parseExpr("mavg(close, 2)")}, account)

        s = multi.Strategy(multi.config(data_type), onBar=k.market, onSnapshot=k.market, initialize=initialize)
        s.feed([multi.Q(a, sym, f"09:3{m}:00.000", 10.0 + m, 10.0 + m) for m in range(1, 4)
                for a, sym in (("stock", SH), ("futures", "IF2401"))])
        end(s.engine)
    return run


# The older quote layout, which engines made by createBacktestEngine read.
OLD_CFETS = [("timestamp", "TIMESTAMP"), ("symbol", "STRING"), ("symbolSource", "STRING"), ("bidYield", "DOUBLE[]"),
             ("askYield", "DOUBLE[]"), ("bidPrice", "DOUBLE[]"), ("askPrice", "DOUBLE[]"), ("bidQty", "LONG[]"),
             ("askQty", "LONG[]"), ("bidSettlType", "LONG[]"), ("askSettlType", "LONG[]"), ("settlType", "LONG[]"),
             ("tradePrice", "DOUBLE[]"), ("yield", "DOUBLE[]"), ("tradeQty", "LONG[]")]


def cfets_quotes(form):
    def run(k):
        rows = bond.cfets_quotes(*[bond.quote(s, f"09:30:0{m}.000", bids=[(100.0 + m, 10 * m, 3.0)],
                                              asks=[(100.5 + m, 20, 2.9), (100.6 + m, 30, 2.8)],
                                              trades=[(100.2 + m, 5 * m, 2.95)])
                                   for m in range(4) for s in (bond.ANNUAL, bond.SEMI)])
        if form == "positional":
            engine = bond.positional_bond(onSnapshot=k.market)
            rows = table_of(OLD_CFETS, [(ts(f"09:30:0{m}.000"), s, "X_BOND", [3.0], [2.9, 2.8], [100.0 + m],
                                         [100.5 + m, 100.6 + m], [10 * m], [20, 30], [1], [1, 1], [1], [100.2 + m],
                                         [2.95], [5 * m]) for m in range(4) for s in (bond.ANNUAL, bond.SEMI)])
        else:
            engine = bond.create_bond(bond.bond_config(), jit=form == "compiled", onSnapshot=k.market)
        cv.plugin_backtest_appendQuotationMsg(engine, rows)
        end(engine)
    return run


def cfets_bars(k):
    engine = bond.create_bond(bond.bond_config(data_type=4, matchingMode=cv.Int(3)), onBar=k.market,
                              initialize=subscribing("kline", "mavg(tradeClean, 2)"))
    cv.plugin_backtest_appendQuotationMsg(engine, bond.cfets_bars(*[bond.bar(s, f"2024.01.0{d}T15:00:00.000",
                                                                             100.0 + d)
                                                                   for d in range(2, 6)
                                                                   for s in (bond.ANNUAL, bond.SEMI)]))
    end(engine)


def shanghai_bonds(jit):
    def run(k):
        rows = [bond.level(bond.ANNUAL, f"09:30:0{m}.000", bid=(m, 100.0 + m, 10 * m), ask=(m + 10, 101.0 + m, 5))
                for m in range(1, 4)]
        rows += [bond.trade(bond.ANNUAL, f"09:31:0{m}.000", 100.0 + m, 10 * m) for m in range(1, 4)]
        engine = bond.create_bond(bond.bond_config("XSHGBond"), jit=jit, onSnapshot=k.market,
                                  onTransaction=k.market,
                                  initialize=subscribing("snapshot", "double(second(timestamp))"))
        cv.plugin_backtest_appendQuotationMsg(engine, bond.xshg_rows(*rows))
        end(engine)
    return run


CASES = {
    "stock bars by symbol": stock_bars("backtester"),
    "stock bars positional": stock_bars("positional"),
    "stock bars compiled": stock_bars("compiled"),
    "stock snapshots per message": stock_snapshots("backtester"),
    "stock snapshots with trades": stock_snapshots("backtester", 2),
    "stock snapshots by symbol": stock_snapshots("positional"),
    "stock snapshots compiled": stock_snapshots("compiled"),
    "stock ticks per message": stock_ticks("backtester"),
    "stock ticks by symbol": stock_ticks("positional"),
    "stock ticks compiled": stock_ticks("compiled"),
    "stock onOrder": stock_orders("backtester", "onOrder"),
    "stock onOrder positional": stock_orders("positional", "onOrder"),
    "stock onOrder compiled": stock_orders("compiled", "onOrder"),
    "stock onTrade": stock_orders("backtester", "onTrade"),
    "stock onTrade positional": stock_orders("positional", "onTrade"),
    "stock onTrade compiled": stock_orders("compiled", "onTrade"),
    "futures snapshots": futures_market(1),
    "futures bars": futures_market(3),
    "futures snapshots compiled": futures_market(1, jit=True),
    "futures bars from snapshots": futures_snapshot_bars,
    "option snapshots": option_snapshots,
    "margin snapshots": margin_snapshots,
    "crypto snapshots": crypto_market(1),
    "crypto bars": crypto_market(3),
    "multi-asset snapshots": multi_asset(1),
    "multi-asset bars": multi_asset(3),
    "bond quotes": cfets_quotes("backtester"),
    "bond quotes positional": cfets_quotes("positional"),
    "bond quotes compiled": cfets_quotes("compiled"),
    "bond bars": cfets_bars,
    "shanghai bond stream": shanghai_bonds(False),
    "shanghai bond stream compiled": shanghai_bonds(True),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_every_kept_object_reads_what_it_read_at_its_call(case):
    k = Keeper()
    case(k)
    k.check()


class IteratorKeeper(Keeper):
    """Keeps two iterators over every vector inside each message (the level arrays of
    snapshots, a list of messages): one read up to its first item during the call, one
    read to its end."""

    def message(self, ctx, msg):
        self.messages.append(read(msg))
        for array in (v for v in walk(msg) if isinstance(v, cv.Vector) and len(v) > 0):
            it, done = iter(array), iter(array)
            next(it)
            assert [read(v) for v in done] == [read(v) for v in array]
            self.kept += [(it, [read(v) for v in array][1:]), (done, [])]

    def market(self, ctx, msg, ind):
        self.message(ctx, msg)

    def check(self):
        assert len(set(self.messages)) > 1 and self.kept
        assert [[read(v) for v in it] for it, _ in self.kept] == [then for _, then in self.kept]


# Messages that hold arrays (bars, orders and trades hold none).
ARRAY_CASES = {name: case for name, case in CASES.items() if not any(w in name for w in ("bars", "onOrder", "onTrade"))}


@pytest.mark.parametrize("case", ARRAY_CASES.values(), ids=ARRAY_CASES.keys())
def test_a_kept_iterator_over_a_message_array_reads_on_what_the_array_held(case):
    k = IteratorKeeper()
    case(k)
    k.check()


def test_messages_stored_into_the_context_keep_their_values():
    """A message and a bar inside it handed on to the engine (context entries) are stored as
    they were."""
    seen = []

    def on_bar(ctx, msg, ind):
        n = len(seen)
        bar = msg[SH]
        ctx[f"msg{n}"], ctx[f"bar{n}"] = msg, bar
        seen.append((read(msg), read(bar)))

    engine = create(stock_config(3), onBar=on_bar)
    cv.plugin_backtest_appendQuotationMsg(engine, BARS)
    end(engine)
    context = cv.plugin_backtest_getContextDict(engine)
    assert len(set(seen)) == len(seen) == 4
    assert [(read(context[f"msg{n}"]), read(context[f"bar{n}"])) for n in range(len(seen))] == seen


def test_a_message_kept_by_a_failing_callback_keeps_its_values():
    kept = []

    def on_snapshot(ctx, msg, ind):
        kept.append((msg, read(msg), msg["bidPrice"], read(msg["bidPrice"])))
        if len(kept) == 2:
            raise ValueError("stop")

    engine = create(stock_config(1), onSnapshot=on_snapshot)
    with pytest.raises(Exception, match="stop"):
        cv.plugin_backtest_appendQuotationMsg(engine, SNAPSHOTS)
    assert [(read(m), read(b)) for m, _, b, _ in kept] == [(m, b) for _, m, _, b in kept]
    assert kept[0][1] != kept[1][1]


# ---- other ways of keeping ---------------------------------------------------------------------------------------

def dictionaries(msg):
    """The dictionaries of a message: itself, or the dictionaries of a list of them."""
    if isinstance(msg, cv.Dictionary):
        return [msg]
    if isinstance(msg, cv.AnyVector):
        return [m for m in (msg[i] for i in range(len(msg))) if isinstance(m, cv.Dictionary)]
    return []


def read_pairs(pairs):
    return [(read(k), read(v)) for k, v in pairs]


# Each way keeps what it keeps of a dictionary during the call and gives a reader of it
# with what the reader reads now.

def keep_view(d):
    view = d.items()
    return lambda: read_pairs(view), read_pairs(view)


def keep_pairs(d):
    pairs = list(d.items())

    def reader():
        return [(read(p[0]), read(p[1])) for p in pairs]
    return reader, reader()


def keep_half_read_iterator(d):
    it = iter(d.items())
    next(it)
    return lambda: read_pairs(it), read_pairs(d.items())[1:]


def keep_half_read_pair_iterator(d):
    pair = next(iter(d.items()))
    then = read(pair[1])
    it = iter(pair)
    next(it)
    return lambda: [read(v) for v in it], [then]


def keep_copy(d):
    kept = copy.copy(d)
    return lambda: read_pairs(kept.items()), read_pairs(kept.items())


def keep_from_another_thread(d):
    values = []
    reader = threading.Thread(target=lambda: values.extend(d[k] for k in d))
    reader.start()
    reader.join()
    return lambda: [read(v) for v in values], [read(v) for v in values]


def keep_weak_reference(d):
    # A weakly referenced object is never given out again over the next message: the
    # reference dies or reads what it read.
    ref, then = weakref.ref(d), read_pairs(d.items())
    return lambda: then if ref() is None else read_pairs(ref().items()), then


WAYS = {"items view": keep_view, "pairs": keep_pairs, "half-read items iterator": keep_half_read_iterator,
        "half-read iterator over a pair": keep_half_read_pair_iterator, "copy.copy": keep_copy, "bars read on another thread": keep_from_another_thread,
        "weak reference": keep_weak_reference}


class WayKeeper(Keeper):
    """Keeps every dictionary of each message one way; each reader reads what it read
    when it was made."""

    def __init__(self, way):
        super().__init__()
        self.way = way
        self.readers = []

    def message(self, ctx, msg):
        self.messages.append(read(msg))
        self.readers.extend(self.way(d) for d in dictionaries(msg))

    def market(self, ctx, msg, ind):
        self.message(ctx, msg)

    def check(self):
        assert len(set(self.messages)) > 1 and self.readers
        assert [reader() for reader, _ in self.readers] == [then for _, then in self.readers]


# Messages that hold dictionaries (compiled messages are instances).
DICTIONARY_CASES = {name: case for name, case in CASES.items() if "compiled" not in name}


@pytest.mark.parametrize("way", WAYS.values(), ids=WAYS.keys())
@pytest.mark.parametrize("case", DICTIONARY_CASES.values(), ids=DICTIONARY_CASES.keys())
def test_every_way_of_keeping_reads_what_it_read_at_its_call(case, way):
    k = WayKeeper(way)
    case(k)
    k.check()
