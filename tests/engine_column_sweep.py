"""Every column argument of the stream engines (key, time, group columns) over every
column type, fed by tableInsert, append! and a subscription: the sweep behind
test_stream_engine_column_types.py.

A case is (engine, argument, trigger, column type). The cases run in child processes,
many to a child; a child prints each case's name before it runs it, so that a crash
names its case, and the cases after it run in a new child."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import time

# Values of each column type, three rows of them in ascending order.
TYPE_VALUES = {
    "BOOL": "[false, true, true]", "CHAR": "char(1 2 3)", "SHORT": "short(1 2 3)", "INT": "1 2 3",
    "LONG": "long(1 2 3)", "DATE": "2024.01.01 + 0 1 2", "MONTH": "2024.01M + 0 1 2",
    "TIME": "09:30:00.000 + 0 1 2", "MINUTE": "09:30m + 0 1 2", "SECOND": "09:30:00 + 0 1 2",
    "DATETIME": "2024.01.01T09:30:00 + 0 1 2", "TIMESTAMP": "2024.01.01T09:30:00.000 + 0 1 2",
    "NANOTIME": "09:30:00.000000000 + 0 1 2", "NANOTIMESTAMP": "2024.01.01T09:30:00.000000000 + 0 1 2",
    "DATEHOUR": "datehour(2024.01.01T09:00:00) + 0 1 2", "FLOAT": "float(1 2 3)", "DOUBLE": "1.0 2.0 3.0",
    "SYMBOL": "symbol(`a`b`c)", "STRING": "string(`a`b`c)",
    "UUID": "uuid(['5d212a78-cc48-e3b1-4235-b4d91473ee87', '5d212a78-cc48-e3b1-4235-b4d91473ee88', "
            "'5d212a78-cc48-e3b1-4235-b4d91473ee89'])",
    "IPADDR": "ipaddr(['192.168.1.1', '192.168.1.2', '192.168.1.3'])",
    "INT128": "int128(['e1671797c52e15f763380b45e841ec32', 'e1671797c52e15f763380b45e841ec33', "
              "'e1671797c52e15f763380b45e841ec34'])",
    "BLOB": "blob(string(`a`b`c))", "DECIMAL32(2)": "decimal32(1 2 3, 2)", "DECIMAL64(4)": "decimal64(1 2 3, 4)",
    "DECIMAL128(6)": "decimal128(1 2 3, 6)", "INT[]": "arrayVector(1 2 3, 1 2 3)",
    "DOUBLE[]": "arrayVector(1 3 4, 1.0 2.0 3.0 4.0)",
    "COMPLEX": "complex(1 2 3, 1 2 3)", "POINT": "point(1 2 3, 1 2 3)",
}

# Every engine argument that names a column whose type the engine reads: (engine,
# argument, trigger or None, the script call that makes the engine with the column `c`
# in that argument, the output's columns with {T} for the column's type). The dummy table
# `d` has the columns sym SYMBOL, ts TIMESTAMP, c <type>, v DOUBLE; the engine's name is
# {name} and its output `out` (a filter's handler).
ROLES = [
    ("reactive", "keyColumn", None,
     'createReactiveStateEngine("{name}", <cumsum(v)>, d, out, `c)', "`c`s, [{T}, DOUBLE]"),
    ("timeSeries", "keyColumn", None,
     'createTimeSeriesEngine("{name}", 1000, 1000, <sum(v)>, d, out, `ts, false, `c)', "`t`c`s, [TIMESTAMP, {T}, DOUBLE]"),
    ("timeSeries", "timeColumn", None,
     'createTimeSeriesEngine("{name}", 2, 2, <sum(v)>, d, out, `c, false, `sym)', "`t`sym`s, [{T}, SYMBOL, DOUBLE]"),
    ("crossSectional", "keyColumn", None,
     'createCrossSectionalEngine("{name}", <sum(v)>, d, out, `c, "perBatch", 1, false, `ts)', "`t`s, [TIMESTAMP, DOUBLE]"),
    ("crossSectional", "groupColumn", None,
     'createCrossSectionalEngine("{name}", <sum(v)>, d, out, `sym, "perBatch", 1, false, `ts, false, `c)',
     "`t`c`s, [TIMESTAMP, {T}, DOUBLE]"),
] + [
    ("crossSectional", "timeColumn", trigger,
     f'createCrossSectionalEngine("{{name}}", <sum(v)>, d, out, `sym, "{trigger}", {interval}, false, `c)',
     "`t`s, [{T}, DOUBLE]")
    for trigger, interval in [("perBatch", 1), ("perRow", 1), ("keyCount", 2), ("dataInterval", 2)]
] + [
    ("filter", "keyColumn", None,
     'streamFilter("{name}", d, dict(`condition`handler, [rows.c[0 2], out]), NULL, `c)',
     "`sym`ts`c`v, [SYMBOL, TIMESTAMP, {T}, DOUBLE]"),
    ("filter", "timeColumn", None,
     'streamFilter("{name}", d, dict(`condition`handler`timeRange, [NULL, out, rows.c[1] : rows.c[2]]), `c)',
     "`sym`ts`c`v, [SYMBOL, TIMESTAMP, {T}, DOUBLE]"),
]

FEEDS = ["tableInsert", "append!", "subscription"]


def case_id(engine, argument, trigger, type_name):
    return "-".join(p for p in (engine, argument, trigger, type_name) if p)


# A pair can't be made of array-vector, COMPLEX or POINT rows: the filter's timeRange
# has none.
CASES = [(engine, argument, trigger, type_name)
         for engine, argument, trigger, _, _ in ROLES
         for type_name in TYPE_VALUES
         if not (engine == "filter" and argument == "timeColumn"
                 and (type_name.endswith("[]") or type_name in ("COMPLEX", "POINT")))]


def _type_in_list(type_name):
    return f'"{type_name}"' if "[" in type_name or "(" in type_name else type_name


def _through_subscription(E, t):
    """Appends `rows` to a stream table that `eng` subscribes to; returns what the
    subscription counts as failed (or None)."""
    topic = f"sweepSource_{os.getpid()}"
    E(f"share(streamTable(1:0, `sym`ts`c`v, [SYMBOL, TIMESTAMP, {t}, DOUBLE]), `{topic})")
    try:
        E(f'subscribeTable("", "{topic}", "sweep", 0, eng, true)')
        try:
            E(f"{topic}.append!(rows)")
            stat = f"select * from getStreamingStat().subWorkers where topic like '%/{topic}/sweep'"
            deadline = time.monotonic() + 20
            while True:
                row = E(stat).to_pandas()
                done = len(row) and row["processedMsgCount"][0] + row["failedMsgCount"][0] >= 3
                if done or time.monotonic() > deadline:
                    break
                time.sleep(0.002)
            if not done:
                return "not delivered in 20 s"
            if row["failedMsgCount"][0]:
                return f"{row['failedMsgCount'][0]} rows failed: {row['lastErrMsg'][0]}"
            return None
        finally:
            E(f'unsubscribeTable("", "{topic}", "sweep")')
    finally:
        E(f"undef(`{topic}, SHARED)")


def run_case(E, cv, case):
    """Runs one case in this process; returns its verdict: the refusal at creation, or
    each feed's error and output rows."""
    engine, argument, trigger, type_name = case
    _, _, _, create, out_columns = next(r for r in ROLES if r[:3] == (engine, argument, trigger))
    t = _type_in_list(type_name)
    values = TYPE_VALUES[type_name]
    # Key columns repeat a value, so that a key gets two rows; time columns ascend.
    order = "0 1 2" if argument == "timeColumn" else "0 1 0"
    E(f"d = table(1:0, `sym`ts`c`v, [SYMBOL, TIMESTAMP, {t}, DOUBLE])")
    E(f"rows = table(symbol(`a`b`a) as sym, 2024.01.01T09:30:00.000 + 0 1000 2000 as ts, ({values})[{order}] as c, "
      "1.0 2.0 3.0 as v)")
    verdict = {"refusal": None, "feeds": {}}
    for feed in FEEDS:
        name = f"sweep_{os.getpid()}_{feed.replace('!', '')}"
        E(f"out = table(1:0, {out_columns.format(T=t)})")
        try:
            E(f"eng = {create.format(name=name)}")
        except RuntimeError as e:
            verdict["refusal"] = str(e)
            return verdict
        error = None
        try:
            if feed == "tableInsert":
                cv._tableInsert(E("eng"), E("rows"))
            elif feed == "append!":
                E("append!(eng, rows)")
            else:
                error = _through_subscription(E, t)
        except RuntimeError as e:
            error = str(e)
        # The rows as texts, each value's own (pandas takes no COMPLEX or POINT column).
        texts = [[str(v) for v in E(f"out.{name}")] for name in E("columnNames(out)").to_list()]
        verdict["feeds"][feed] = {"error": error, "out": [list(row) for row in zip(*texts)]}
        E(f'dropStreamEngine("{name}")')
    return verdict


CHILD = """
import json, sys, tempfile
import _corvalithcpp as cv
import engine_column_sweep as sweep
cv.pyobjs_init()
cv.cr_init(["-home", tempfile.mkdtemp()])
E = cv._global_exec
for case in json.loads(sys.argv[1]):
    print("CASE " + json.dumps(case), flush=True)
    print("VERDICT " + json.dumps(sweep.run_case(E, cv, tuple(case))), flush=True)
"""


def sweep(cases, module_dir, tests_dir, timeout=300):
    """Runs `cases` in child processes; returns {case: verdict}, where the verdict of a
    case whose child died is {"crash": "<how>"}."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, tests_dir]))
    verdicts = {}
    todo = [list(c) for c in cases]
    while todo:
        with tempfile.TemporaryDirectory(prefix="sweep-") as scratch:
            out_path = os.path.join(scratch, "out")
            with open(out_path, "w+") as out, open(os.path.join(scratch, "err"), "w+") as err:
                child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD), json.dumps(todo)], cwd=scratch,
                                         env=env, stdout=out, stderr=err)
                try:
                    child.wait(timeout=timeout)
                    how = f"exit code {child.returncode}"
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
                    how = f"no answer in {timeout} s"
                out.seek(0)
                current = None
                for line in out:
                    kind, _, payload = line.rstrip("\n").partition(" ")
                    if kind == "CASE":
                        current = tuple(json.loads(payload))
                    elif kind == "VERDICT" and current is not None:
                        verdicts[current] = json.loads(payload)
                        current = None
                err.seek(0)
                if child.returncode != 0 and current is not None:
                    verdicts[current] = {"crash": how + ": " + err.read()[-2000:]}
                elif child.returncode != 0:
                    raise AssertionError(f"the sweep's child failed outside a case ({how}): {err.read()[-2000:]}")
        todo = [c for c in todo if tuple(c) not in verdicts]
    return verdicts
