"""Stream engines fed a batch that fails: what test_stream_engine_failed_batches.py
shares with the child processes it starts (the memory limit and the address space are
a process's own).

An engine `e` is fed the good batch A, a batch that fails, then the good batch B; a
fresh engine `f` of the same definition is fed A and B. A failed batch changes nothing,
so the two end with the same output rows, table face and statistics."""
import os

# Rows t (LONG), k (INT), v (INT) of the good batches.
A = "table(1 2 11 as t, 1 2 1 as k, 100 200 300 as v)"
B = "table(15 22 31 as t, 3 1 1 as k, 8 7 9 as v)"

# The batches refused, by what refuses them. Each brings a new key (3) and rows of a
# known one (1), so that a trace of either would show.
REFUSED = {
    # Key 1 sums (or steps its cumulative sum) past what a SHORT output column holds.
    "output column": "table(12 15 25 as t, 3 1 1 as k, 5 40000 1 as v)",
    # A key the INT key column can't hold.
    "key": "table(12 15 25 as t, [3, 2147483648000, 1] as k, 5 6 1 as v)",
    # The reactive engine's script function refuses 999, after the other metrics stepped.
    "metric": "table(12 15 25 as t, 3 1 1 as k, 5 999 1 as v)",
    # The output is an engine that refuses the rows: its SHORT output column can't hold
    # the sum, though the engine's own LONG column can.
    "output engine": "table(12 15 25 as t, 3 1 1 as k, 5 40000 1 as v)",
}

GUARD = 'def failedBatchGuard(w, x) { if (x == 999.0) throw "the metric refuses 999"; return x }'

# Each engine: its creation (the dummy table {d}, the output {out}), the output's columns
# ({CELL}: the column a sum past a SHORT overflows), the statistics compared, and a batch
# of good rows large enough to meet the memory limit and to need the system's memory.
ENGINES = {
    "reactive state": dict(
        create="createReactiveStateEngine('{name}', <[cumsum(v), mavg(v, 2), "
               "genericStateIterate(double(v), double(v), 1, failedBatchGuard), prev(string(v))]>, {d}, {out}, `k)",
        columns=[("k", "INT"), ("c", "{CELL}"), ("m", "DOUBLE"), ("g", "DOUBLE"), ("p", "STRING")],
        kind="ReactiveStreamEngine", stats=["numGroups", "numRows"],
        large="table(take(12, 20000) as t, take(3 1, 20000) as k, take(0, 20000) as v)"),
    "time series": dict(
        create="createTimeSeriesEngine('{name}', 10, 10, <[sum(v)]>, {d}, {out}, `t, false, `k, 50000, false, "
               "NULL, NULL, 'ffill')",
        columns=[("t", "LONG"), ("k", "INT"), ("s", "{CELL}")],
        kind="TimeSeriesEngine", stats=["numGroups", "numRows"],
        # Key 1's rows close a window every 20 time units, each filled window between.
        large="table(join(12, 12 + 20 * (1..50000)) as t, join(3, take(1, 50000)) as k, take(1, 50001) as v)"),
    "cross sectional": dict(
        create="createCrossSectionalEngine('{name}', <[sum(v)]>, {d}, {out}, `k, 'perRow', 1, false, `t)",
        columns=[("t", "LONG"), ("s", "{CELL}")],
        kind="CrossSectionalEngine", stats=["numRows"],
        large="table(take(12, 5000) as t, take(3 1, 5000) as k, take(1, 5000) as v)"),
}


def columns_text(columns, cell):
    names = "".join(f"`{name}" for name, _ in columns)
    types = ", ".join(t.format(CELL=cell) for _, t in columns)
    return f"{names}, [{types}]"


def make(E, engine, name, through_engine=False):
    """Makes the engine `name` of kind `engine` and its output `{name}_out` (whose cell
    is a SHORT); `through_engine`, a reactive engine `{name}_down` between them passes
    the rows on (the engine's own cell a LONG)."""
    spec = ENGINES[engine]
    E(GUARD)
    E(f"{name}_d = table(1:0, `t`k`v, [LONG, INT, INT])")
    E(f"{name}_out = table(1:0, {columns_text(spec['columns'], 'SHORT')})")
    out = f"{name}_out"
    if through_engine:
        first, *rest = [c for c, _ in spec["columns"]]
        E(f"{name}_mid = table(1:0, {columns_text(spec['columns'], 'LONG')})")
        E(f"{name}_down = createReactiveStateEngine('{name}_down', <[{', '.join(rest)}]>, {name}_mid, {name}_out, "
          f"`{first})")
        out = f"{name}_down"
    E(f"{name} = " + spec["create"].format(name=name, d=f"{name}_d", out=out))


def state(E, engine, name):
    """What the engine shows: its output's rows, its table face and its statistics."""
    spec = ENGINES[engine]
    stat = E(f"select * from getStreamEngineStat()['{spec['kind']}'] where name = '{name}'").to_pandas()
    return {
        "output": E(f"{name}_out").to_pandas().astype(str).values.tolist(),
        "face": E(f"select * from {name}").to_pandas().astype(str).values.tolist(),
        "stat": {s: int(stat[s][0]) for s in spec["stats"]},
    }


def drop(E, name):
    for engine in (name, f"{name}_down"):
        try:
            E(f"dropStreamEngine('{engine}')")
        except RuntimeError as error:
            assert "does not exist" in str(error)


def under_address_sanitizer():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


# A child that feeds `e` the large batch until it is taken: first where nothing is left
# (the memory limit full, or the address space at what the process maps), then with a
# little more room at each try. Each try that fails must leave `e` as it was; once taken,
# `e` and `f` (fed it at once) are fed B and must agree.
CHILD = """
import json, resource
import _corvalithcpp as cv
import engine_failed_batches as fb
from memory_limit_support import fill_to_limit, free_fill
engine, mode = {engine!r}, {mode!r}
cv.pyobjs_init()
cv.cr_init(["-maxMemSize", "0.25"] if mode == "memory limit" else [])
s = cv.Session()
E = s.exec
for name in ("e", "f"):
    fb.make(E, engine, name)
    E(f"tableInsert({{name}}, {{fb.A}})")
E("large = " + fb.ENGINES[engine]["large"])
before = fb.state(E, engine, "e")

def mapped_kb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))

held = fill_to_limit(s) if mode == "memory limit" else []
_, hard = resource.getrlimit(resource.RLIMIT_AS)
failures, errors = 0, set()
for room_kb in range(0, 1 << 20, 256):
    if mode == "allocation":
        resource.setrlimit(resource.RLIMIT_AS, ((mapped_kb() + room_kb) * 1024, hard))
    try:
        E("tableInsert(e, large)")
        taken = True
    except MemoryError:
        taken = False
    except Exception as error:
        errors.add(type(error).__name__ + ": " + str(error))
        taken = False
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    if taken:
        break
    failures += 1
    assert fb.state(E, engine, "e") == before, room_kb
    if held:
        free_fill(s, held[-2:])
        del held[-2:]
free_fill(s, held)
print(taken, failures > 0, sorted(errors))
E("tableInsert(f, large)")
for name in ("e", "f"):
    E(f"tableInsert({{name}}, {{fb.B}})")
print(fb.state(E, engine, "e") == fb.state(E, engine, "f"))
"""
