"""The start-up option -maxMemSize caps the engine's memory: work that would pass the cap
fails with MemoryError before it allocates, and the process and its sessions go on.
Each case starts the runtime in its own interpreter."""
import os

import pytest

from conftest import run_python

# Resident and peak resident memory in a child's code; none under the address sanitizer
# (make asan-py), whose quarantine keeps freed memory resident.
_SANITIZED = "'libasan' in __import__('os').environ.get('LD_PRELOAD', '')"
RESIDENT_MB = ("def resident_mb(): return 0 if " + _SANITIZED +
               " else int(open('/proc/self/statm').read().split()[1]) * 4096 >> 20")
PEAK_BYTES = ("(0 if " + _SANITIZED + " else "
              "int(next(l for l in open('/proc/self/status') if l.startswith('VmHWM')).split()[1]) << 10)")


def test_a_run_past_the_limit_fails_with_memory_error_and_the_session_goes_on():
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-maxMemSize", "0.25"])
        s = cv.Session()
        s.exec("small = 1..1000")
        for script in ["x = rand(1.0, 100000000)",                         # 800 MB at once
                       "a = take(1.0, 10000000); b = a + a; c = b * a; d = c - a",   # 80 MB each, kept
                       "try { rand(1.0, 100000000) } catch (e) { 'caught' }"]:
            try:
                s.exec(script)
                print("ran")
            except MemoryError as e:
                print("MemoryError" if "memory limit of 256.0 MB (start-up option -maxMemSize)" in str(e) else e)
            print(s.exec("sum(small)").to_python())
        cv.cr_uninit()
        print(s.exec("size(rand(1.0, 40000000))").to_python())   # no limit once stopped
    """)
    assert out.split() == ["MemoryError", "500500"] * 3 + ["40000000"]


def test_values_from_python_count_against_the_limit():
    out = run_python("""
        import numpy as np
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-maxMemSize", "0.25"])
        s = cv.Session()
        try:
            s.exec("size(a)", vars={"a": np.zeros(50_000_000)})
        except MemoryError:
            print("MemoryError")
        print(s.exec("size(a)", vars={"a": np.zeros(1_000_000)}).to_python())
    """)
    assert out.split() == ["MemoryError", "1000000"]


def test_long_texts_and_hash_indexes_count_against_the_limit():
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-maxMemSize", "0.25"])
        s = cv.Session()
        s.exec("small = 1..1000")
        cases = [lambda: s.exec('take(lpad("a", 4000), 100000)'),           # 400 MB of text
                 lambda: s.exec("size(a)", vars={"a": ["x" * 1000] * 400000}),  # the same from Python
                 lambda: s.exec("dict(1..8000000, 1..8000000)")]           # an index of ~380 MB
        for case in cases:
            try:
                case()
                print("ran")
            except MemoryError:
                print("MemoryError")
            print(s.exec("sum(small)").to_python())
        print(s.exec('size(take(lpad("a", 4000), 1000))').to_python())
    """)
    assert out.split() == ["MemoryError", "500500"] * 3 + ["1000"]


def test_store_rows_and_indexes_count_against_the_limit(tmp_path):
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}, "-maxMemSize", "0.25"])
        {RESIDENT_MB}
        o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=False,
                 checkpointThreshold=100, checkpointInterval=31536000)
        c = cv.OLTPConnectionImpl.connect({str(tmp_path / "store")!r}, o)
        c.create_table("t", types={{"k": "LONG", "s": "STRING", "v": "DOUBLE"}}, primary="k", secondary=[(False, "s")])
        before, committed = resident_mb(), 0
        batch = "tableInsert(objByName(`t), table(({{0}} + (0..99999)) as k, 'key' + string({{0}} + (0..99999)) as s, " \\
                "rand(1.0, 100000) as v))"
        try:
            for n in range(0, 20_000_000, 100_000):
                c.sql(batch.format(n))
                committed = n + 100_000
        except MemoryError:
            print("MemoryError")
        # The rows and their indexes were counted: the process grew by about the limit.
        print(resident_mb() - before < 400)
        print(c.sql("exec count(*) from t").to_python() == committed)
        c.sql("tableInsert(objByName(`t), table(-1 as k, 'x' as s, 1.0 as v))")
        print(c.sql("exec count(*) from t").to_python() == committed + 1)
        print(c.sql("exec count(*) from t where s = 'key7'").to_python())
    """)
    assert out.split() == ["MemoryError", "True", "True", "True", "1"]


STREAM_ENGINES = {
    "reactive state": "out = table(1:0, `sym`m`x, [INT, DOUBLE, DOUBLE]); "
                      "e = createReactiveStateEngine('keyed', <[mavg(price, 100), mmax(price, 50)]>, tickIn, out, `sym)",
    "time series": "out = table(1:0, `time`sym`m, [TIMESTAMP, INT, DOUBLE]); "
                   "e = createTimeSeriesEngine('keyed', 60000, 60000, <[sum(price)]>, tickIn, out, `time, false, `sym)",
}


@pytest.mark.parametrize("create", STREAM_ENGINES.values(), ids=STREAM_ENGINES.keys())
def test_stream_engine_key_state_counts_against_the_limit(tmp_path, create):
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}, "-maxMemSize", "0.25"])
        {RESIDENT_MB}
        s = cv.Session()
        s.exec("tickIn = table(1:0, `sym`price`time, [INT, DOUBLE, TIMESTAMP]); {create}")
        before = resident_mb()
        # Every batch brings 100,000 new keys.
        batch = "e.append!(table(({{0}} + (0..99999)) as sym, rand(100.0, 100000) as price, " \\
                "take(2024.01.01T00:00:00.000, 100000) as time)); out.clear!()"
        try:
            for n in range(0, 100_000_000, 100_000):
                s.exec(batch.format(n))
        except MemoryError:
            print("MemoryError")
        print(resident_mb() - before < 400)
        # The refused batch changed no state; rows of the keys the engine has go on.
        s.exec("e.append!(table(7 as sym, 1.0 as price, 2024.01.01T00:00:01.000 as time))")
        print(s.exec("size(out)").to_python() <= 1)
        s.exec("dropStreamEngine('keyed'); undef(`e)")
        print(s.exec("size(rand(1.0, 1000000))").to_python())
    """)
    assert out.split() == ["MemoryError", "True", "True", "1000000"]


def test_simulator_books_count_against_the_limit_and_a_reset_gives_them_back(tmp_path):
    out = run_python(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}, "-maxMemSize", "0.25"])
        from simulator_support import X, make_sim
        {RESIDENT_MB}
        s = make_sim(0, "XSHE")
        before = resident_mb()
        # Exchange orders that rest in the book, 100,000 a batch.
        ticks = "no = {{0}} + (0..99999); table(take(`000001, 100000) as symbol, " \\
                "take(2024.01.02T09:30:00.000, 100000) as timestamp, take(0, 100000) as sourceType, " \\
                "take(2, 100000) as orderType, 9.0 + (no % 100) * 0.01 as price, take(100l, 100000) as qty, " \\
                "long(no) as buyNo, take(0l, 100000) as sellNo, take(1, 100000) as direction, long(no) as seqNum)"
        try:
            for n in range(1, 100_000_000, 100_000):
                s.sim.insert_market(X(ticks.format(n)))
        except MemoryError:
            print("MemoryError")
        print(resident_mb() - before < 400)
        s.sim.reset()
        print(s.orders(("000001", "09:30:01.000", 5, 9.5, 100, 1)))
    """)
    assert out.split() == ["MemoryError", "True", "[1]"]


def test_text_columns_count_as_they_are_and_memory_they_free_serves_again(tmp_path):
    home = str(tmp_path)
    run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {home!r}])
        # 1,000 distinct notes of 1,000 characters: the day 2024.01.01 holds 1M rows, about
        # 1 GB in memory; 2024.01.02 holds 240,000 rows, about a quarter of a gigabyte.
        cv.Session().exec('''
            db = database("dfs://r", VALUE, 2024.01.01..2024.01.02)
            pt = db.createPartitionedTable(table(1:0, `date`note, [DATE, STRING]), `pt, `date)
            notes = lpad(string(0..999), 1000, "ab")
            for (i in 0..9) pt.append!(table(take(2024.01.01, 100000) as date, take(notes, 100000) as note))
            pt.append!(table(take(2024.01.02, 240000) as date, take(notes, 240000) as note))
        ''')
    """)
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {home!r}, "-maxMemSize", "0.5"])
        s = cv.Session()
        s.exec("pt = loadTable('dfs://r', `pt)")
        for script in ['select count(*) from pt where date = 2024.01.01, note like "%ab%"',   # twice the limit
                       "exec note from pt where date = 2024.01.01",
                       "exec note from pt",
                       # With the quarter of a gigabyte of texts held, 320 MB more pass the limit;
                       "x = exec note from pt where date = 2024.01.02; size(rand(1.0, 40000000))",
                       # once they are freed, 360 MB fit.
                       "undef(`x); size(rand(1.0, 45000000))"]:
            try:
                s.exec(script)
                print("ran")
            except MemoryError:
                print("MemoryError")
        print(s.exec("exec count(*) from pt where date = 2024.01.02").to_python())
        # Start-up included, the process stayed within 1.25 times the limit.
        print({PEAK_BYTES} <= 1.25 * 0.5 * 2**30)
    """)
    assert out.split() == ["MemoryError"] * 4 + ["ran", "240000", "True"]


def test_a_text_load_is_weighed_by_the_width_of_its_texts(tmp_path):
    # 300,000 rows of a 1,000-character note: about 317 MB in memory.
    path = tmp_path / "notes.csv"
    with open(path, "w") as f:
        f.write("id,note\n")
        for block in range(300):
            f.write("".join(f"{block * 1000 + i},{'ab' * 500}\n" for i in range(1000)))
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}, "-maxMemSize", "0.25"])
        s = cv.Session()
        before = {PEAK_BYTES}
        try:
            s.exec("loadText({str(path)!r})")
            print("ran")
        except MemoryError:
            print("MemoryError")
        # Refused from the widths of the texts of its first lines, before its rows were read.
        print({PEAK_BYTES} - before < 128 << 20)
        print(s.exec("size(rand(1.0, 1000000))").to_python())
    """)
    assert out.split() == ["MemoryError", "True", "1000000"]


def test_a_filtered_read_reads_the_texts_of_the_kept_rows_also_once_the_tested_column_is_cached(tmp_path):
    home = str(tmp_path)
    # 60,000 texts of 1,000 characters: about 60 MB in memory, more than the limit below.
    run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {home!r}])
        cv.Session().exec('''
            db = database("dfs://f", VALUE, 1..2)
            pt = db.createPartitionedTable(table(1:0, `p`id`x`s, [INT, INT, DOUBLE, STRING]), `t, `p)
            for (k in 0..5) {{
                id = k * 10000 + (0..9999)
                pt.append!(table(take(1, 10000) as p, id, iif(id % 1000 == 5, double(NULL), (id * 7919 % 10000) / 10000.0) as x,
                                 lpad(string(id), 1000, "ab") as s))
            }}
        ''')
    """)
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {home!r}, "-maxMemSize", "0.04"])
        s = cv.Session()
        s.exec("t = loadTable('dfs://f', `t)")
        kept = [i for i in range(60000) if i % 1000 != 5 and i * 7919 % 10000 > 9900]
        for query, ids in [("select id, s from t where x > 0.99", kept),
                           ("select id, s from t where x > 0.99, id >= 30000", [i for i in kept if i >= 30000])]:
            # Read first with x from the files, then from the scan cache (a column filtered
            # twice is read whole and kept), then again.
            results = []
            for run in range(3):
                try:
                    results.append(s.exec(query).to_pandas().sort_values("id", ignore_index=True))
                    print("ran")
                except MemoryError:
                    print("MemoryError")
            first = results[0]
            texts = all(len(t) == 1000 and t.endswith(str(i)) for i, t in zip(first["id"], first["s"]))
            print(first["id"].tolist() == ids and texts,
                  all(r.equals(first) for r in results))
    """)
    assert out.split() == (["ran"] * 3 + ["True", "True"]) * 2
