"""The start-up option -maxMemSize caps the engine's memory: work that would pass the cap
fails with MemoryError before it allocates, and the process and its sessions go on.
Each case starts the runtime in its own interpreter."""
from conftest import run_python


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
        def resident_mb():
            return int(open("/proc/self/statm").read().split()[1]) * 4096 >> 20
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
