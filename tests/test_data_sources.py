"""Data sources and map-reduce: mr over sqlDS equals the direct query on random data,
sources split by partitions, by a new scheme, by time and by pieces of a text file,
transforms and caching, and iterative map-reduce."""
import numpy as np
import pandas as pd
import pytest

from test_database import error_of, fresh, home, s  # noqa: F401  (fixtures)


@pytest.fixture
def trades(s):
    """A database table of random trades over 12 days (VALUE by date, then HASH by
    symbol), appended in three batches."""
    db = fresh("mrdb")
    s.exec(f"""
        l1 = database("", VALUE, [2024.01.01])
        l2 = database("", HASH, [SYMBOL, 3])
        {db} = database("dfs://{db}", COMPO, [l1, l2])
        setRandomSeed(11)
        def batch(n) {{
            return table(2024.01.01 + rand(12, n) as d, rand(`A`B`C`D`E`F`G, n) as sym,
                         rand(1000, n) as qty, rand(100.0, n) as px,
                         09:30:00.000 + rand(23400000, n) as tm)
        }}
        tr = createPartitionedTable({db}, batch(1), "tr", ["d", "sym"])
        tr.append!(batch(30000)); tr.append!(batch(20000)); tr.append!(batch(10000))
        def agg(t) {{ return select sum(qty) as q, sum(px) as p, count(*) as c from t group by sym }}
        def unite(a, b) {{ return unionAll(a, b) }}
        def total(t) {{ return select sum(q) as q, sum(p) as p, sum(c) as c from t group by sym order by sym }}
        def nrows(t) {{ return t.size() }}
    """)
    return db


def frame(s, script):
    return s.exec(script).to_pandas()


def test_mr_over_sql_ds_equals_the_direct_query(s, trades):
    assert s.exec("size(sqlDS(<select * from tr>))") == 12 * 3
    direct = frame(s, "select sum(qty) as q, sum(px) as p, count(*) as c from tr where qty > 300 group by sym order by sym")
    for parallel in ["true", "false"]:
        via_mr = frame(s, f"mr(sqlDS(<select sym, qty, px from tr where qty > 300>), agg, unite, total, {parallel})")
        pd.testing.assert_frame_equal(via_mr, direct, check_exact=False, rtol=1e-12, check_dtype=False)
    # Without a reduce: one result per source, in partition order (dates ascending).
    firsts = s.exec("x = mr(sqlDS(<select min(d) as d from tr>), def(t) { return t.d[0] }); x").to_list()
    assert firsts == sorted(firsts) and len(firsts) == 36
    # The sources see variables of the session when they run.
    s.exec("lim = 900")
    assert s.exec("x = mr(sqlDS(<select * from tr where qty > lim>), nrows, add); x") == \
        s.exec("exec count(*) from tr where qty > lim")


def test_partition_selects_what_sql_ds_reads(s, trades):
    sources = "sqlDS(<select * from tr where partition(d, 2024.01.03 2024.01.05)>)"
    assert s.exec(f"size({sources})") == 6
    assert s.exec(f"x = mr({sources}, nrows, add); x") == s.exec("exec count(*) from tr where d in 2024.01.03 2024.01.05")
    assert "partition(column, keys) selects partitions in a query given to sqlDS or replayDS." in error_of(
        s, "select * from tr where partition(d, 2024.01.03)")
    assert "takes the first partition column, 'd'" in error_of(s, "sqlDS(<select * from tr where partition(sym, `A)>)")


def test_sources_split_by_a_new_scheme(s, trades):
    expected = s.exec("exec count(*) from tr where qty >= 0 and qty < 500"), s.exec("exec count(*) from tr where qty >= 500")
    sizes = s.exec("x = mr(repartitionDS(<select * from tr>, `qty, RANGE, 0 500 1000), nrows); x").to_list()
    assert sizes == list(expected)
    by_value = s.exec("x = mr(repartitionDS(<select * from tr>, `sym, VALUE, `A`B), nrows); x").to_list()
    assert by_value == [s.exec("exec count(*) from tr where sym = `A"), s.exec("exec count(*) from tr where sym = `B")]
    s.exec("mem = select * from tr where qty < 100")
    pairs = s.exec("""x = mr(multiTableRepartitionDS([<select * from tr>, <select * from mem>], `sym, LIST, [`A`B, `C]),
                               def(pair) { return [pair[0].size(), pair[1].size()] }); x""").to_list()
    assert [list(p) for p in pairs] == [
        [s.exec("exec count(*) from tr where sym in `A`B"), s.exec("exec count(*) from mem where sym in `A`B")],
        [s.exec("exec count(*) from tr where sym = `C"), s.exec("exec count(*) from mem where sym = `C")],
    ]
    assert "repartitionDS takes a VALUE, RANGE or LIST scheme." in error_of(
        s, "repartitionDS(<select * from tr>, `qty, HASH, [INT, 3])")
    assert "RANGE boundaries must be strictly ascending" in error_of(s, "repartitionDS(<select * from tr>, `qty, RANGE, 5 1)")


# RANGE boundaries compared as values of their own type: nanosecond times 100 ns apart,
# LONG values past 2^53, and UUID, IPADDR and INT128 values (which have no double).
RANGE_BOUNDARIES = [
    ("NANOTIMESTAMP", "2024.01.02T09:30:00.000000000 + (0 100 200)"),
    ("LONG", "9007199254740992 + (0 1 2)"),
    ("UUID", 'uuid(["5d212a78-cc48-e3b1-4235-b4d91473ee00", "5d212a78-cc48-e3b1-4235-b4d91473ee01", '
             '"6d212a78-cc48-e3b1-4235-b4d91473ee00"])'),
    ("IPADDR", 'ipaddr(["192.168.1.1", "192.168.1.2", "192.168.1.3"])'),
    ("INT128", 'int128(["e1671797c52e15f763380b45e841ec32", "e1671797c52e15f763380b45e841ec33", '
               '"f1671797c52e15f763380b45e841ec32"])'),
]


@pytest.mark.parametrize("type_, bounds", RANGE_BOUNDARIES)
def test_range_boundaries_of_any_ordered_type_split_the_rows(s, type_, bounds):
    # Rows at and between the boundaries fall in their range; the same boundaries
    # reversed, or repeated, are refused.
    s.exec(f"b = {bounds}; v = table(b[0 0 1 1 2] as c, 1 2 3 4 5 as x)")
    sizes = s.exec("x = mr(repartitionDS(<select * from v>, `c, RANGE, b), def(t) { return t.size() }); x").to_list()
    assert sizes == [2, 2]
    for wrong in ("reverse(b)", "b[0 0 1]"):
        assert "RANGE boundaries must be strictly ascending and not null." in error_of(
            s, f"repartitionDS(<select * from v>, `c, RANGE, {wrong})")


def test_replay_ds_goes_in_date_then_time_order(s, trades):
    sources = "replayDS(<select d, tm from tr>, `d, `tm, 11:00:00.000 13:00:00.000)"
    assert s.exec(f"size({sources})") == 36 * 3
    assert s.exec(f"x = mr({sources}, nrows, add); x") == s.exec("exec count(*) from tr")
    early = s.exec(f"x = mr({sources}, def(t) {{ return exec count(*) from t where tm < 11:00:00.000 }}); x").to_list()
    late = s.exec(f"x = mr({sources}, def(t) {{ return exec count(*) from t where tm >= 13:00:00.000 }}); x").to_list()
    days = s.exec(f"x = mr({sources}, def(t) {{ return exec max(d) from t }}); x").to_list()
    # Each source holds one date and one time range: before 11:00, 11:00 to 13:00, after.
    assert all(c == 0 for k, c in enumerate(early) if k % 3 != 0)
    assert all(c == 0 for k, c in enumerate(late) if k % 3 != 2)
    assert sum(early) == s.exec("exec count(*) from tr where tm < 11:00:00.000")
    seen = [d for d in days if d is not None]
    assert seen == sorted(seen)


def test_text_chunks_read_the_whole_file_once(s, tmp_path):
    rng = np.random.default_rng(3)
    n = 20000
    frame_ = pd.DataFrame({"id": np.arange(n), "x": np.round(rng.random(n), 6),
                           "note": rng.choice(["plain", "with,comma", 'quoted "x"', "line\nbreak"], n)})
    path = tmp_path / "big.csv"
    frame_.to_csv(path, index=False)
    sources = f'textChunkDS("{path}", 0.05)'
    s.exec("def nrows(t) { return t.size() }")
    count = s.exec(f"size({sources})")
    assert count > 5
    assert s.exec(f"x = mr({sources}, nrows, add); x") == n
    assert s.exec(f"x = mr({sources}, def(t) {{ return sum(t.id) }}, add); x") == frame_["id"].sum()
    breaks = s.exec(f"""x = mr({sources}, def(t) {{ return exec count(*) from t where note = "line\\nbreak" }}, add); x""")
    assert breaks == (frame_["note"] == "line\nbreak").sum()
    assert "textChunkDS: chunkSize must be a positive number of MB." in error_of(s, f'textChunkDS("{path}", 0)')


def test_transforms_caching_and_imr(s, trades):
    s.exec("""
        ds = sqlDS(<select qty, px from tr>)
        transDS!(ds, def(t) { return select qty * 2 as qty, px from t })
    """)
    assert s.exec("x = mr(ds, def(t) { return sum(t.qty) }, add); x") == 2 * s.exec("exec sum(qty) from tr")
    assert s.exec("cacheDSNow(ds)") == s.exec("exec count(*) from tr")
    # Cached data stays as read, also after the table changes.
    s.exec("tr.append!(table(2024.01.01 as d, `A as sym, 5 as qty, 1.0 as px, 10:00:00.000 as tm))")
    cached = s.exec("x = mr(ds, nrows, add); x")
    assert cached == s.exec("exec count(*) from tr") - 1
    s.exec("clearDSCacheNow(ds)")
    assert s.exec("x = mr(ds, nrows, add); x") == s.exec("exec count(*) from tr")
    s.exec("clearDSCache!(ds)")
    # imr: the mean of px by a fixed-point iteration over the sources read once.
    mean = s.exec("""
        n = exec count(*) from tr
        def step(t, v) { return sum(t.px - v) \\ n }
        def nextv(s) { return s }
        def near(a, b) { return abs(a - b) < 1e-9 }
        x = imr(sqlDS(<select px from tr>), 0.0, def(t, v) { return sum(t.px) \\ n }, add, nextv, near); x
    """)
    assert mean == pytest.approx(s.exec("exec avg(px) from tr"), rel=1e-12)
    assert s.exec("x = imr(sqlDS(<select px from tr>), 0, def(t, v) { return 1 }, add, NULL, 3); x") == 36
    assert "mr: the data source must be a DATASOURCE or a tuple of them." in error_of(s, "mr(1 2, nrows)")
    assert "imr: terminateFunc must be a function or a positive number of iterations." in error_of(
        s, "imr(sqlDS(<select px from tr>), 0, nrows, add, NULL, 0)")
