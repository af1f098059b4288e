"""Administration of partitioned databases: partitions added and dropped (the other
partitions intact in a new process), retention dropping exactly the partitions past
the limit, renamed tables, column comments, saving in-memory tables, loadTable limited
to partitions, and loadTextEx against loadText."""
import datetime as dt
import os

import numpy as np
import pandas as pd
import pytest

from test_database import error_of, fresh, home, part_files, run_child, s  # noqa: F401  (fixtures)


def data_root(home):
    return os.path.join(str(home), "data")


def expect_errors(s, cases):
    for script, message in cases:
        assert message in error_of(s, script), script


def make_daily(s, db, days, table="pt", per_day=3):
    """A VALUE-by-date database with `per_day` rows on each of `days` (date texts)."""
    dates = ", ".join(days)
    s.exec(f"""
        {db} = database("dfs://{db}", VALUE, [{days[0]}])
        dd = take([{dates}], {len(days) * per_day})
        t = table(dd as d, 1..{len(days) * per_day} as v)
        {table} = createPartitionedTable({db}, t, "{table}", "d")
        {table}.append!(t)
    """)


def test_dropped_partitions_go_and_the_others_survive_a_new_process(s, home):
    db = fresh("adm")
    make_daily(s, db, ["2024.01.01", "2024.01.02", "2024.01.03", "2024.01.04"])
    assert s.exec(f"addValuePartitions({db}, [2024.01.01, 2024.01.05, 2024.01.06])") == 2
    assert s.exec(f"addValuePartitions({db}, 2024.01.05)") == 0
    s.exec("pt.append!(table([2024.01.05, 2024.01.05] as d, [100, 101] as v))")
    # By value, by directory (with or without the leading slash), and nothing for a
    # partition that has no files.
    assert s.exec(f'dropPartition({db}, 2024.01.02, "pt")') == 1
    assert s.exec(f'dropPartition({db}, "/2024-01-05")') == 1
    assert s.exec(f'dropPartition({db}, 2024.01.09, "pt")') == 0
    directory = os.path.join(data_root(home), db, "pt")
    assert sorted(os.listdir(directory)) == ["2024-01-01", "2024-01-03", "2024-01-04", "_log", "_table.meta"]
    expected = s.exec("select * from pt order by v").to_pandas()
    assert set(s.exec("exec string(d) from pt").to_list()) == {"2024.01.01", "2024.01.03", "2024.01.04"}
    out = run_child(home, f"""
        r = s.exec('select * from loadTable("dfs://{db}", "pt") order by v').to_pandas()
        print(list(r["v"]))
        print(s.exec('database("dfs://{db}")') is not None)
    """)
    assert out.splitlines()[0] == str(expected["v"].to_list())


def test_compo_partitions_drop_by_first_level_directory(s, home):
    db = fresh("admc")
    s.exec(f"""
        d1 = database("", VALUE, [2024.01.01])
        d2 = database("", HASH, [INT, 4])
        {db} = database("dfs://{db}", COMPO, [d1, d2])
        t = table(take([2024.01.01, 2024.01.02], 40) as d, 1..40 as k)
        ct = createPartitionedTable({db}, t, "ct", ["d", "k"])
        ct.append!(t)
    """)
    files_before = len(part_files(os.path.join(data_root(home), db, "ct")))
    assert files_before == 4
    assert s.exec(f'dropPartition({db}, "2024-01-01/hash1", "ct")') == 1
    assert s.exec(f'dropPartition({db}, "2024-01-02", "ct")') == 2
    left = s.exec("exec k from ct order by k")
    assert left.to_list() == [k for k in range(1, 41) if k % 4 == 3]


@pytest.mark.parametrize("scheme, column, rows, names", [
    ("VALUE, 2024.01.01..2024.01.03", "DATE", "2024.01.01 2024.01.02", ['"/2024-01-09"', '"2024-01-09"', '"zzz"', '["2024-01-09", "2024-01-08"]']),
    ("VALUE, 1..3", "INT", "1 2", ['"9"', '"/9/"', '"range0"']),
    ("RANGE, 0 10 20", "INT", "1 12", ['"range5"', '"0"']),
    ("HASH, [INT, 2]", "INT", "1 2", ['"hash7"', '"1"']),
])
def test_partition_names_that_match_no_directory_are_skipped(s, scheme, column, rows, names):
    db = fresh("admskip")
    s.exec(f"""
        {db} = database("dfs://{db}", {scheme})
        t = table({rows} as k, 1 2 as v)
        st = createPartitionedTable({db}, table(1:0, `k`v, [{column}, INT]), "st", "k")
        st.append!(t)
    """)
    for name in names:
        assert s.exec(f"dropPartition({db}, {name})") == 0, name
        assert s.exec(f'exec count(*) from loadTable({db}, "st", {name})') == 0, name
    assert s.exec("exec v from st order by v").to_list() == [1, 2]


def test_range_partitions_added_above_the_last_take_appends(s):
    db = fresh("admr")
    s.exec(f"""
        {db} = database("dfs://{db}", RANGE, 0 10 20)
        t = table(1 15 as k, 1.0 2.0 as x)
        rt = createPartitionedTable({db}, t, "rt", "k")
        rt.append!(t)
    """)
    assert "is outside the range partitions" in error_of(s, "rt.append!(table(25 as k, 3.0 as x))")
    assert s.exec(f"addRangePartitions({db}, 20 30 40)") == 2
    s.exec("rt.append!(table(25 35 as k, 3.0 4.0 as x))")
    assert s.exec("exec k from rt order by k").to_list() == [1, 15, 25, 35]
    # By value, a drop names the range holding it.
    assert s.exec(f'dropPartition({db}, 27, "rt")') == 1
    assert s.exec("exec k from rt order by k").to_list() == [1, 15, 35]
    expect_errors(s, [
        (f"addRangePartitions({db}, 50 45)", "New range boundaries must be ascending and above the last boundary."),
        (f"addRangePartitions({db}, 30)", "New range boundaries must be ascending and above the last boundary."),
        (f"addValuePartitions({db}, 1 2)", "addValuePartitions needs a VALUE partition level."),
        (f"addRangePartitions({db}, 50, 1)", "addRangePartitions: level must be between 0 and 0."),
    ])


def test_retention_drops_exactly_the_partitions_past_the_limit(s, home):
    db = fresh("admt")
    today = dt.datetime.now(dt.timezone.utc).date()
    days = [today - dt.timedelta(days=k) for k in range(10, -1, -1)]
    texts = [d.strftime("%Y.%m.%d") for d in days]
    make_daily(s, db, texts, per_day=2)
    # Keep the active partition whatever its age.
    s.exec(f"enableActivePartition({db}, {texts[0]})")
    s.exec(f"setRetentionPolicy({db}, 120)")
    now = dt.datetime.now(dt.timezone.utc)
    cutoff = now - dt.timedelta(hours=120)
    def kept(day):
        end = dt.datetime.combine(day + dt.timedelta(days=1), dt.time(), dt.timezone.utc)
        return end > cutoff or day == days[0]
    expected = sorted(d.strftime("%Y.%m.%d") for d in days if kept(d))
    left = sorted(set(s.exec("exec string(d) from pt").to_list()))
    assert left == expected
    # Appends of old rows are purged as they arrive; recent ones stay.
    old = (today - dt.timedelta(days=30)).strftime("%Y.%m.%d")
    s.exec(f"pt.append!(table([{old}, {texts[-1]}] as d, [1000, 1001] as v))")
    assert 1000 not in s.exec("exec v from pt").to_list()
    assert 1001 in s.exec("exec v from pt").to_list()
    # Without an active partition the oldest goes too.
    s.exec(f"disableActivePartition({db})")
    s.exec(f"setRetentionPolicy({db}, 120)")
    assert texts[0] not in set(s.exec("exec string(d) from pt").to_list())
    out = run_child(home, f"print(s.exec('exec count(*) from loadTable(\"dfs://{db}\", \"pt\")'))")
    assert int(out) == s.exec("exec count(*) from pt")
    assert "setRetentionPolicy needs a database with a VALUE or RANGE level of dates or times." in error_of(
        s, f'dbi = database("dfs://{fresh("admi")}", VALUE, 1 2); setRetentionPolicy(dbi, 5)')


def test_renamed_table_and_comments_survive_a_new_process(s, home):
    db = fresh("admn")
    make_daily(s, db, ["2024.01.01", "2024.01.02"])
    s.exec(f"""
        other = createPartitionedTable({db}, table(2024.01.01 as d, 1 as v), "other", "d")
        setColumnComment(pt, {{"v": "the value", "d": "trade date"}})
        renameTable({db}, "pt", "renamed")
    """)
    assert s.exec(f"getTables({db})").to_list() == ["renamed", "other"]
    assert "Table 'pt' does not exist in database" in error_of(s, "exec count(*) from pt")
    expect_errors(s, [
        (f'renameTable({db}, "renamed", "other")', "Table 'other' already exists in database"),
        (f'renameTable({db}, "nope", "x")', "Table 'nope' does not exist in database"),
        (f'renameTable({db}, "renamed", "../x")', "Invalid table name '../x'."),
        (f'setColumnComment(loadTable({db}, "renamed"), {{"zz": "c"}})', "Column 'zz' does not exist in table 'renamed'."),
    ])
    out = run_child(home, f"""
        r = s.exec('schema(loadTable("dfs://{db}", "renamed")).colDefs').to_pandas()
        print(list(r["comment"]), s.exec('exec count(*) from loadTable("dfs://{db}", "renamed")'))
    """)
    assert out.strip() == "['trade date', 'the value'] 6"


def test_load_table_limited_to_partitions(s):
    db = fresh("adml")
    make_daily(s, db, ["2024.01.01", "2024.01.02", "2024.01.03"])
    limited = s.exec(f'select * from loadTable({db}, "pt", [2024.01.01, "2024-01-03"]) order by v').to_pandas()
    assert limited["v"].to_list() == [1, 3, 4, 6, 7, 9]
    assert s.exec(f'exec count(*) from loadTable({db}, "pt", 2024.02.01)') == 0
    assert s.exec(f'size(loadTable({db}, "pt", 2024.01.02))') == 3
    in_memory = s.exec(f't = loadTable({db}, "pt", 2024.01.02, true); t.append!(table(2024.01.02 as d, 99 as v)); t').to_pandas()
    assert in_memory["v"].to_list() == [2, 5, 8, 99]
    assert s.exec("exec count(*) from pt") == 9  # the database is untouched


def test_save_table_partition_and_dual_partition(s):
    db = fresh("adms")
    s.exec(f'{db} = database("dfs://{db}", VALUE, [2024.01.01])')
    assert s.exec(f'saveTable({db}, table(1 2 as a, `x`y as b), "dim")') == 2
    assert s.exec(f'saveTable({db}, table(3 as a, `z as b), "dim")') == 1
    assert s.exec(f'exec a from loadTable({db}, "dim")').to_list() == [3]
    s.exec(f'saveTable({db}, table(4 as a, `w as b), "dim", true)')
    assert s.exec(f'exec a from loadTable({db}, "dim") order by a').to_list() == [3, 4]
    t = "table([2024.01.01, 2024.01.02] as d, 1 2 as v)"
    assert "give partitionColumns to create it" in error_of(s, f'savePartition({db}, {t}, "sp")')
    s.exec(f'savePartition({db}, {t}, "sp", "d"); savePartition({db}, {t}, "sp")')
    assert s.exec(f'exec count(*) from loadTable({db}, "sp")') == 4
    dual = fresh("admd")
    s.exec(f"""
        l1 = database("", VALUE, [2024.01.01])
        l2 = database("", HASH, [SYMBOL, 3])
        {dual} = database("dfs://{dual}", COMPO, [l1, l2])
        saveDualPartition({dual}, l2, table([2024.01.01, 2024.01.02] as d, `a`b as sym, 1 2 as v), "dp", "d", "sym")
    """)
    assert s.exec(f'exec v from loadTable({dual}, "dp") order by v').to_list() == [1, 2]
    assert "saveDualPartition needs a database of two partition levels" in error_of(
        s, f'saveDualPartition({db}, l2, table(2024.01.01 as d, `a as sym), "dq", "d", "sym")')


def test_load_text_ex_equals_load_text(s, home, tmp_path):
    rng = np.random.default_rng(7)
    n = 5000
    frame = pd.DataFrame({
        "day": pd.to_datetime("2024-01-01") + pd.to_timedelta(rng.integers(0, 5, n), unit="D"),
        "sym": rng.choice(["AA", "BB", "C,C", 'D"D'], n),
        "qty": rng.integers(-1000, 1000, n),
        "px": np.round(rng.random(n) * 100, 4),
    })
    path = tmp_path / "trades.csv"
    frame.to_csv(path, index=False, date_format="%Y.%m.%d")
    db = fresh("admx")
    s.exec(f'{db} = database("dfs://{db}", VALUE, [2024.01.01])')
    s.exec(f'lt = loadTextEx({db}, "trades", "day", "{path}")')
    direct = s.exec(f'select * from loadText("{path}") order by day, sym, qty, px').to_pandas()
    loaded = s.exec("select * from lt order by day, sym, qty, px").to_pandas()
    pd.testing.assert_frame_equal(loaded, direct)
    # A second load appends with the table's own types; a transform sees each piece.
    s.exec(f"""
        def halve(t) {{ return select day, sym, qty / 2 as qty, px from t }}
        loadTextEx({db}, "trades", "day", "{path}", ",", NULL, 0, halve)
    """)
    assert s.exec("exec count(*) from lt") == 2 * n
    assert s.exec("exec sum(qty) from lt") == frame["qty"].sum() + (frame["qty"] // 2).sum()
    assert "loadTextEx: can't read" in error_of(s, f'loadTextEx({db}, "trades", "day", "{tmp_path}/missing.csv")')
