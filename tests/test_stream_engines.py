"""Stream engines from Python: the EngineType names, the engine classes and their text,
_create_engine, the registry of engines by name and the statistics of each kind."""
import os

import pandas as pd
import pytest

import _corvalithcpp as cv


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("stream_engine_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


_names = iter(range(1_000_000))


def unique(prefix="eng"):
    return f"{prefix}_{next(_names)}_{os.getpid()}"


def table(schema):
    """An empty engine table with the columns and types of `schema`."""
    names = "`" + "`".join(schema)
    types = "[" + ", ".join(schema.values()) + "]"
    return cv._global_exec(f"table(1:0, {names}, {types})")


def rows(**columns):
    return cv.Table.from_pandas(pd.DataFrame(columns), types={})


def broadcast(outputs, schema=None):
    schema = schema or {"sym": "SYMBOL", "px": "DOUBLE"}
    return cv._create_engine(cv.EngineType.StreamBroadcastEngine, unique("bc"), table(schema), outputs)


@pytest.mark.parametrize("text, kind", [
    ("ReactiveStreamEngine", cv.EngineType.ReactiveStateEngine),
    ("ReactiveStateEngine", cv.EngineType.ReactiveStateEngine),
    ("StreamFilter", cv.EngineType.StreamFilterEngine),
    ("StreamFilterEngine", cv.EngineType.ExtensionEngine),
    ("TimeSeriesEngine", cv.EngineType.TimeSeriesEngine),
    ("timeseriesengine", cv.EngineType.ExtensionEngine),
    ("", cv.EngineType.ExtensionEngine),
])
def test_engine_type_names(text, kind):
    assert cv.EngineType.get_from_str(text) == kind


def test_engine_type_members_and_class_constants():
    assert [m.value for m in (cv.EngineType.StreamBroadcastEngine, cv.EngineType.TimeSeriesEngine,
                              cv.EngineType.CrossSectionalEngine, cv.EngineType.ReactiveStateEngine,
                              cv.EngineType.StreamFilterEngine, cv.EngineType.ExtensionEngine)] == list(range(6))
    assert not hasattr(cv, "TimeSeriesEngine") or cv.TimeSeriesEngine is not cv.EngineType.TimeSeriesEngine
    assert cv.TimeSeriesEngine.engine_type == cv.EngineType.TimeSeriesEngine
    assert cv.StreamFilterEngine.engine_type == cv.EngineType.StreamFilterEngine
    assert issubclass(cv.ReactiveStateEngine, cv.StreamEngine) and issubclass(cv.StreamEngine, cv.Table)


def test_an_engine_is_a_table_of_its_schema_with_its_text_and_class():
    out = table({"sym": "SYMBOL", "px": "DOUBLE"})
    e = broadcast([out])
    assert isinstance(e, cv.StreamBroadcastEngine)
    assert str(e) == repr(e) == f"StreamBroadcastEngine(name={e.name})"
    assert e.engine_type == cv.EngineType.StreamBroadcastEngine
    assert list(e.to_pandas().columns) == ["sym", "px"] and len(e.to_pandas()) == 0
    selected = cv._global_exec("select * from e", {"e": e}).to_pandas()
    assert list(selected.columns) == ["sym", "px"] and len(selected) == 0
    # An engine that comes back from script gets the class of the kind it reports.
    again = cv._global_exec(f'getStreamEngine("{e.name}")')
    assert type(again) is cv.StreamBroadcastEngine and str(again) == str(e)


def test_create_engine_converts_none_to_void_and_refuses_unknown_functions():
    out = table({"sym": "SYMBOL", "px": "DOUBLE"})
    with pytest.raises(cv.ProgrammingError, match=r"^Can't find the engine function createExtensionEngine\.$"):
        cv._create_engine(cv.EngineType.ExtensionEngine, "x", out)
    # None reaches the creation function as VOID, which it refuses as no table.
    with pytest.raises(RuntimeError, match="dummyTable must be a table"):
        cv._create_engine(cv.EngineType.StreamBroadcastEngine, unique(), None, out)
    with pytest.raises(TypeError):
        cv._create_engine(1, "x")


def test_registry_names_and_errors():
    out = table({"sym": "SYMBOL", "px": "DOUBLE"})
    e = broadcast([out])
    with pytest.raises(RuntimeError, match=f"Stream engine '{e.name}' already exists."):
        cv._create_engine(cv.EngineType.StreamBroadcastEngine, e.name, out, [out])
    with pytest.raises(RuntimeError, match="Stream engine 'nope' does not exist."):
        cv._global_exec('dropStreamEngine("nope")')
    with pytest.raises(RuntimeError, match="Invalid stream engine name '1abc'."):
        cv._create_engine(cv.EngineType.StreamBroadcastEngine, "1abc", out, [out])


def test_stat_of_a_dropped_engine_depends_on_its_live_siblings():
    out = table({"sym": "SYMBOL", "px": "DOUBLE"})
    # Other modules' engines may be alive in this process: drop every broadcast engine.
    cv._global_exec("""
        stat = getStreamEngineStat()
        if (stat.keys().find("StreamBroadcastEngine") >= 0) {
            for (n in stat["StreamBroadcastEngine"].name) dropStreamEngine(n)
        }""")
    first, second = broadcast([out]), broadcast([out])
    cv._global_exec(f'dropStreamEngine("{first.name}")')
    with pytest.raises(cv.ProgrammingError, match=r"^Engine has no stat\.$"):
        first.stat
    cv._global_exec(f'dropStreamEngine("{second.name}")')
    with pytest.raises(cv.ProgrammingError, match=r"^Engine is invalid\.$"):
        second.stat


def test_broadcast_reaches_every_output_and_raises_the_first_refusal():
    a = table({"sym": "SYMBOL", "px": "DOUBLE"})
    narrow = table({"sym": "SYMBOL"})  # refuses two columns
    b = table({"sym": "SYMBOL", "px": "DOUBLE"})
    e = broadcast([a, narrow, b])
    with pytest.raises(RuntimeError, match="column count"):
        cv._tableInsert(e, rows(px=[1.5, 2.5], sym=["x", "y"], extra=[1, 2]))
    assert a.to_pandas()["px"].tolist() == [1.5, 2.5]
    assert b.to_pandas()["sym"].tolist() == ["x", "y"]
    stat = e.stat
    assert list(stat) == ["user", "status", "last_err_msg", "num_groups", "num_rows", "num_metrics", "metrics",
                          "snapshot_dir", "snapshot_interval", "snapshot_msg_id", "snapshot_timestamp",
                          "garbage_size", "memory_used"]
    assert stat["status"] == "ERROR" and "column count" in stat["last_err_msg"]
    assert stat["num_rows"] == 2 and stat["num_groups"] is None and stat["snapshot_interval"] is None
    assert isinstance(stat["snapshot_timestamp"], cv.Timestamp)


def test_filter_conditions_route_rows_and_functions_run_without_the_engine_lock():
    E = cv._global_exec
    E("fd = table(1:0, `ts`sym`px, [TIMESTAMP, SYMBOL, DOUBLE])")
    high, keyed, ranged = (table({"ts": "TIMESTAMP", "sym": "SYMBOL", "px": "DOUBLE"}) for _ in range(3))
    seen = []
    holder = {}

    def handler(rows):
        seen.append(rows.to_pandas()["px"].tolist())
        # With the engine's lock still held this append would never return.
        cv._tableInsert(holder["engine"], E("table(2024.01.02T09:30:00.000 as ts, `z as sym, 100.0 as px)"))

    engine = cv._create_engine(cv.EngineType.StreamFilterEngine, unique("flt"), E("fd"), [
        {"condition": E("<px > 10>"), "handler": high},
        {"condition": E("`b`c"), "handler": keyed},
        {"condition": None, "handler": ranged,
         "timeRange": E("2024.01.02T09:30:00.001 : 2024.01.02T09:30:00.002")},
        {"condition": E("<px < 0>"), "handler": cv.FunctionDef(handler, name="h", aggregation=False)},
    ], "ts", "sym")
    holder["engine"] = engine
    cv._tableInsert(engine, E("table(2024.01.02T09:30:00.000 + 0 1 2 3 as ts, `a`b`c`a as sym, "
                              "[1.0, 20.0, -3.0, 30.0] as px)"))
    assert high.to_pandas()["px"].tolist() == [20.0, 30.0, 100.0]
    assert keyed.to_pandas()["sym"].tolist() == ["b", "c"]
    assert ranged.to_pandas()["px"].tolist() == [20.0, -3.0]
    assert seen == [[-3.0]]
    stat = engine.stat
    assert stat["num_rows"] == 5 and stat["filters"] == "px > 10; [b,c]; ; px < 0"
    assert isinstance(engine, cv.StreamFilterEngine)


def test_filter_handlers_all_run_before_the_first_failure_is_raised():
    E = cv._global_exec
    E("fd2 = table(1:0, `sym`px, [SYMBOL, DOUBLE])")
    narrow = table({"sym": "SYMBOL"})
    after = table({"sym": "SYMBOL", "px": "DOUBLE"})
    engine = cv._create_engine(cv.EngineType.StreamFilterEngine, unique("flt"), E("fd2"), [
        {"condition": None, "handler": narrow}, {"condition": None, "handler": after}])
    with pytest.raises(RuntimeError, match="column count"):
        cv._tableInsert(engine, rows(sym=["a"], px=[1.0]))
    assert after.to_pandas()["px"].tolist() == [1.0]
    with pytest.raises(RuntimeError, match="each filter needs a handler"):
        cv._create_engine(cv.EngineType.StreamFilterEngine, unique("flt"), E("fd2"), {"condition": None})


def test_broadcast_reaches_a_table_and_a_reactive_engine():
    E = cv._global_exec
    direct = table({"sym": "SYMBOL", "px": "DOUBLE"})
    E("bo = table(1:0, `sym`c, [SYMBOL, DOUBLE])")
    reactive = cv._create_engine(cv.EngineType.ReactiveStateEngine, unique("rse"), E("<cumsum(px)>"),
                                 table({"sym": "SYMBOL", "px": "DOUBLE"}), E("bo"), "sym")
    e = broadcast([direct, reactive])
    cv._tableInsert(e, rows(sym=["a", "b", "a"], px=[1.0, 2.0, 3.0]))
    cv._tableInsert(e, rows(sym=["a"], px=[10.0]))
    assert direct.to_pandas()["px"].tolist() == [1.0, 2.0, 3.0, 10.0]
    assert E("bo").to_pandas()["c"].tolist() == [1.0, 2.0, 4.0, 14.0]
