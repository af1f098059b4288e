"""Stream engines at the memory limit (-maxMemSize): a batch the limit has no room for is
refused up front with MemoryError and changes nothing (no state, no output, no ERROR
status); a batch accepted runs to its end, its output appended whole, even where the
output's columns must grow past what the limit leaves. Each case fills the limit in a
child, then sends its batch again, freeing a little after each refusal, until it is
accepted."""
import pytest

from conftest import run_python

# Each engine's output holds 1,000,000 rows at full capacity, so that the output append
# of the next batch must grow its columns (7.6 MB each).
CASES = {
    "cross sectional": dict(
        kind="CrossSectionalEngine",
        setup="""
            cin = table(1:0, `sym`px, [INT, DOUBLE])
            out = table(1:0, `time`px, [TIMESTAMP, DOUBLE])
            e = createCrossSectionalEngine('cs', <[px]>, cin, out, `sym, 'perBatch')
            tableInsert(e, table(1..1000000 as sym, take(1.0, 1000000) as px))""",
        # Every attempt brings a new key: a refused one must leave no row behind.
        batch="tableInsert(e, table((1000001 + {attempt}) as sym, 100.0 as px))",
        then=None,
        results=["exec count(*) from e", "exec sum(px) from e", "size(out)", "exec sum(px) from out"],
        expected=[1000001, 1000100.0, 2000001, 2000100.0]),
    "reactive state": dict(
        kind="ReactiveStreamEngine",
        setup="""
            rin = table(1:0, `sym`x, [INT, DOUBLE])
            out = table(1:0, `sym`c, [INT, DOUBLE])
            e = createReactiveStateEngine('rs', <[cumsum(x)]>, rin, out, `sym)
            tableInsert(e, table(take(1, 1000000) as sym, take(2.0, 1000000) as x))""",
        batch="tableInsert(e, table(1 as sym, 1.0 as x))",
        then="tableInsert(e, table(1 as sym, 1.0 as x))",
        results=["size(out)", "exec last(c) from out"],
        expected=[1000002, 2000002.0]),
    "time series": dict(
        kind="TimeSeriesEngine",
        setup="""
            tin = table(1:0, `time`sym`x, [TIMESTAMP, INT, DOUBLE])
            out = table(1:0, `time`sym`s, [TIMESTAMP, INT, DOUBLE])
            e = createTimeSeriesEngine('ts', 1000, 1000, <[sum(x)]>, tin, out, `time, false, `sym)
            tableInsert(e, table(1970.01.01T00:00:00.500 + 1000 * (0..3) as time, take(1, 4) as sym, 1.0 2.0 3.0 4.0 as x))
            tableInsert(out, table(take(1970.01.01T00:00:00.000, 999997) as time, take(0, 999997) as sym,
                                   take(0.0, 999997) as s))""",
        # The row at 4.5 s closes the window ending at 4 s; the one at 6.5 s the next.
        batch="tableInsert(e, table(1970.01.01T00:00:04.500 as time, 1 as sym, 5.0 as x))",
        then="tableInsert(e, table(1970.01.01T00:00:06.500 as time, 1 as sym, 7.0 as x))",
        results=["exec string(second(time)) from out where sym = 1", "exec s from out where sym = 1"],
        expected=[["00:00:01", "00:00:02", "00:00:03", "00:00:04", "00:00:05"], [1.0, 2.0, 3.0, 4.0, 5.0]]),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_batch_at_the_limit_is_refused_whole_or_taken_whole(case):
    out = run_python(f"""
        import _corvalithcpp as cv
        from memory_limit_support import fill_to_limit, free_fill
        cv.pyobjs_init()
        cv.cr_init(["-maxMemSize", "0.25"])
        s = cv.Session()
        s.exec({case["setup"]!r})
        held = fill_to_limit(s)
        refusals, attempt = set(), 0
        while True:
            try:
                s.exec({case["batch"]!r}.format(attempt=attempt))
                break
            except Exception as e:
                refusals.add(type(e).__name__ + ("" if isinstance(e, MemoryError) else ": " + str(e)))
            attempt += 1
            assert held, "never accepted"
            free_fill(s, held[-2:])
            del held[-2:]
        free_fill(s, held)
        if {case["then"]!r}:
            s.exec({case["then"]!r})
        print(sorted(refusals) <= ["MemoryError"] or sorted(refusals))
        # No refusal was recorded as the engine's failure.
        print(repr(s.exec("first(exec lastErrMsg from getStreamEngineStat()['{case["kind"]}'])").to_python()))
        for script in {case["results"]!r}:
            v = s.exec(script)
            print(repr(v.to_list() if hasattr(v, "to_list") else v.to_python()))
    """)
    assert out.splitlines() == ["True", "''"] + [repr(v) for v in case["expected"]]
