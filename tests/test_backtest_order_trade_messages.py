"""What a script strategy of a stock backtest sees of its order and trade messages when it
changes them (a `mutable msg`) or keeps what it read of them: every message holds its own
order or fill, under the layout's keys in their order, and what the strategy keeps does
not change with later messages."""
import pytest

import _corvalithcpp as cv
from backtest_support import backtest_runtime, create, no_engines_left, snapshots, stock_config  # noqa: F401

# One buy a snapshot at the snapshot's offer price (a new price, quantity and label each
# time), filled at once: every snapshot brings order and trade messages of their own.
ROWS = [dict(symbol="600000.XSHG", time=f"09:3{m}:00.000", last=10.0 + m, bids=[(9.0 + m, 1000)],
             offers=[(10.0 + m, 1000)], totalBid=1000, totalOffer=1000) for m in range(1, 6)]
BUY = ("def (mutable ctx, msg, ind) { ctx.n = ctx.n + 1; BacktestPlugin::submitOrder(ctx[\"engine\"], "
       "(msg[\"symbol\"], msg[\"timestamp\"], 5, msg[\"offerPrice\"][0], 100 * ctx.n, 1), \"buy\" + string(ctx.n)) }")
HOOKS = ["onOrder", "onTrade"]


def run(hook, strategy):
    """`strategy` as the `hook` callback; the context's "kept" list at the end."""
    engine = create(stock_config(1, context={"kept": [0, ""], "n": 0, "m": 0, "held": 0}), onSnapshot=BUY,
                    **{hook: strategy})
    cv.plugin_backtest_appendQuotationMsg(engine, snapshots(*ROWS))
    cv.plugin_backtest_appendEndMarker(engine)
    return cv.plugin_backtest_getContextDict(engine)["kept"].to_list()[2:]


def script(body):
    """`body` (over `ctx` and one message `msg`, which it may change; ctx.m is its own
    counter) as a script callback."""
    return f"def (mutable ctx, mutable msg) {{ {body} }}"


def shown(message):
    return [(key, repr(v)) for key, v in message.to_dict().items()]


@pytest.fixture(scope="module")
def plain():
    """The messages each hook hears, as read by a Python callback while it runs."""
    def heard(hook):
        messages = []

        def on_message(ctx, msg):
            messages.append(shown(msg))

        run(hook, on_message)
        return messages

    return {hook: heard(hook) for hook in HOOKS}


@pytest.mark.parametrize("keeping", ["msg", "copy(msg)"])
@pytest.mark.parametrize("hook", HOOKS)
def test_kept_messages_and_their_copies_keep_their_own_values(backtest_runtime, no_engines_left, plain, hook, keeping):
    assert sorted({dict(m)["label"] for m in plain[hook]}) == [f"String(buy{n})" for n in range(1, len(ROWS) + 1)]
    kept = run(hook, script(f"ctx.kept.append!({keeping})"))
    assert [shown(m) for m in kept] == plain[hook]


@pytest.mark.parametrize("mutation", [
    "msg[\"label\"] = \"changed\"",
    "msg[\"orderId\"] = -1",
    "msg[\"seen\"] = true",
    "msg.erase!(\"label\")",
    "msg.erase!([\"symbol\", \"orderId\"])",
    "msg.clear!()",
], ids=["replace a text", "replace a number", "add a key", "erase a key", "erase keys", "clear"])
@pytest.mark.parametrize("hook", HOOKS)
def test_a_changed_message_does_not_change_the_next_ones(backtest_runtime, no_engines_left, plain, hook, mutation):
    # Each message is copied as it comes, then changed: the next one must still hold
    # exactly its own order or fill, its keys in the layout's order.
    kept = run(hook, script(f"ctx.kept.append!(copy(msg)); {mutation}"))
    assert [shown(m) for m in kept] == plain[hook]


@pytest.mark.parametrize("hook", HOOKS)
def test_a_kept_then_changed_message_keeps_its_change_alone(backtest_runtime, no_engines_left, plain, hook):
    # The first message is kept itself and changed: it shows the change, later ones do not.
    kept = run(hook, script("ctx.m = ctx.m + 1; if (ctx.m == 1) { msg[\"seen\"] = true; msg[\"label\"] = \"mine\" }; "
                            "ctx.kept.append!(msg)"))
    first = dict(plain[hook][0])
    first.update({"label": "String(mine)", "seen": "Bool(true)"})
    assert [dict(shown(kept[0]))] == [first]
    assert [shown(m) for m in kept[1:]] == plain[hook][1:]


@pytest.mark.parametrize("keeping, of_message", [
    ("values(msg)", lambda m: [v for _, v in m]),
    ("msg[[\"label\", \"orderId\", \"symbol\"]]", lambda m: [dict(m)[k] for k in ("label", "orderId", "symbol")]),
    ("[msg.label, msg.orderId]", lambda m: [dict(m)[k] for k in ("label", "orderId")]),
], ids=["values", "several keys", "members"])
@pytest.mark.parametrize("hook", HOOKS)
def test_results_made_of_a_message_keep_their_values(backtest_runtime, no_engines_left, plain, hook, keeping,
                                                     of_message):
    # Held in the context until the next message has been written, then appended.
    kept = run(hook, script(f"if (ctx.m > 0) ctx.kept.append!(ctx.held); ctx.held = {keeping}; ctx.m = ctx.m + 1"))
    assert [repr(v) for v in kept] == [v for m in plain[hook][:-1] for v in of_message(m)]


@pytest.mark.parametrize("hook", HOOKS)
def test_a_replaced_value_the_strategy_holds_keeps_its_value(backtest_runtime, no_engines_left, plain, hook):
    # The strategy takes the label out of the message (a new one put in its place) and
    # holds it until the next message has been written.
    kept = run(hook, script("if (ctx.m > 0) ctx.kept.append!(ctx.held); ctx.held = msg.label; "
                            "msg[\"label\"] = \"other\"; ctx.m = ctx.m + 1"))
    assert [repr(v) for v in kept] == [dict(m)["label"] for m in plain[hook][:-1]]


@pytest.mark.parametrize("hook", HOOKS)
def test_a_local_holding_the_message_reads_it_after_the_callback_places_orders(backtest_runtime, no_engines_left,
                                                                               hook):
    # The local keeps the message itself for the call (no copy): orders placed meanwhile
    # bring messages of their own, which leave what the local reads alone.
    kept = run(hook, script("before = msg.label; m = msg; if (ctx.m < 3) { ctx.m = ctx.m + 1; "
                            "BacktestPlugin::submitOrder(ctx[\"engine\"], (\"600000.XSHG\", ctx[\"tradeTime\"], 5, "
                            "20.0, 100, 1), \"again\" + string(ctx.m)) }; ctx.kept.append!(before + \"|\" + m.label)"))
    labels = [str(k).split("|") for k in kept]
    assert len(labels) > len(ROWS) and all(before == now for before, now in labels)
    assert {before for before, _ in labels} >= {"again1", "again2", "again3"}

