"""The strategy context of a backtest engine: a script strategy reading, changing and
reading again the same text keys of its context sees what it would see on a plain
dictionary, step after step, and the engine keeps its own copy of a given context."""
import pytest

import _corvalithcpp as cv
from backtest_support import bars, create, drop_all, fd, stock_config

# Each line reads a key after a change of the pairs or of a value in place: a new key,
# a replaced value, a value changed in place, an erased key, a value replaced and put
# back, a function updating a key, more keys read in a row than a reader might keep, and
# a key text rewritten in place to another symbol's.
STEPS = """def (mutable ctx, msg, ind) {
    for (s in msg.keys()) {
        if (isVoid(ctx["log"])) ctx["log"] = long([])
        k = "h:" + s
        if (isVoid(ctx[k])) ctx[k] = long([])
        ctx[k].append!(size(ctx[k]) + ctx["n"])
        ctx["log"].append!(sum(ctx[k]))
        ctx["n"] = ctx["n"] + 1
        ctx["log"].append!(ctx["n"])
        ctx["log"].append!(sum(ctx[k]))
        ctx["t:" + s] = ctx["n"] * 10
        ctx["log"].append!(ctx["t:" + s])
        erase!(ctx, "t:" + s)
        ctx["log"].append!(iif(isVoid(ctx["t:" + s]), -1, 0))
        ctx["log"].append!(ctx["a"] + ctx["b"] * 3 + ctx["c"] * 5 + ctx["d"] * 7 + ctx["e"] * 11 + ctx["a"])
        ctx["a"] = ctx["a"] + 1
        dictUpdate!(ctx, add, "b", 2)
        ctx["log"].append!(ctx["a"] * 100 + ctx["b"])
        v = ctx[k]
        ctx[k] = long([size(v), 1000])
        ctx["log"].append!(sum(ctx[k]))
        ctx[k] = v
        ctx["log"].append!(sum(ctx[k]))
        k = "h:" + (iif(s == "A", "B", "A"))
        ctx["log"].append!(iif(isVoid(ctx[k]), -1, sum(ctx[k])))
        ctx[k + "x"] = 1
        ctx["log"].append!(ctx[k + "x"])
    }
}"""

# Keys of every length up to past what a reader might keep inline, each read next to one
# of the same length differing in one byte: a read must never answer for the other.
BASE = "abcdefghijklmnopqrstu"
TEXTS = [BASE[:n] for n in range(len(BASE) + 1)] + \
    [BASE[:i] + "Z" + BASE[i + 1:n] for n in range(1, len(BASE) + 1) for i in range(n)]
KEYS = ("""def (mutable ctx, msg, ind) {
    if (isVoid(ctx["log"])) {
        ctx["log"] = long([])
""" + "".join(f'        ctx["{t}"] = {v}\n' for v, t in enumerate(TEXTS)) + "    }\n" +
        "".join(f'    ctx["log"].append!(ctx["{BASE[:n]}"] * 1000 + ctx["{BASE[:i] + "Z" + BASE[i + 1:n]}"])\n'
                f'    ctx["log"].append!(ctx["{BASE[:i] + "Z" + BASE[i + 1:n]}"] * 1000 + ctx["{BASE[:n]}"])\n'
                for n in range(1, len(BASE) + 1) for i in range(n)) + "}")

FIRST = {"n": 0, "a": 1, "b": 2, "c": 3, "d": 4, "e": 5}
ROWS = [(sym, f"09:{31 + m}:00.000", 10.0 + m, 9.8 + m, 10.2 + m, 10.0 + m, 1000)
        for m in range(4) for sym in ("A", "B")]

MAKE_CONTEXT = fd("def () { d = dict(STRING, ANY)\n" +
                  "\n".join(f'd["{k}"] = {v}' for k, v in FIRST.items()) + "\nreturn d }")


@pytest.fixture(autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])
    yield
    drop_all()


def pairs(d):
    return [(str(k), str(v)) for k, v in d.items()]


def plain_run(script):
    """The strategy called step by step on a plain dictionary, as the engine calls it."""
    ctx, steps = MAKE_CONTEXT(), fd(script)
    for m in range(4):
        steps(ctx, {sym: {"close": 10.0 + m} for sym in ("A", "B")}, None)
    return pairs(ctx)


@pytest.mark.parametrize("script,entries", [(STEPS, 8 * 11), (KEYS, 4 * len(BASE) * (len(BASE) + 1))], ids=["state", "keys"])
@pytest.mark.parametrize("given", ["in config", "by initialize"])
def test_script_context_reads_follow_every_change_as_on_a_plain_dictionary(given, script, entries):
    if given == "in config":
        context = MAKE_CONTEXT()
        before = pairs(context)
        config = stock_config(context=context)
        initialize = None
    else:
        config = stock_config()
        initialize = "def (mutable ctx) {\n" + "\n".join(f'ctx["{k}"] = {v}' for k, v in FIRST.items()) + "\n}"
    engine = create(config, onBar=script, **({"initialize": initialize} if initialize else {}))
    cv.plugin_backtest_appendQuotationMsg(engine, bars(*ROWS))
    cv.plugin_backtest_appendEndMarker(engine)  # the last minute waits for what follows
    plain = plain_run(script)
    kept = [(k, v) for k, v in pairs(cv.plugin_backtest_getContextDict(engine)) if k in dict(plain)]
    assert kept == plain
    assert len(dict(kept)["log"].split(",")) == entries  # every step ran
    if given == "in config":
        assert pairs(context) == before  # the engine changed its own copy
