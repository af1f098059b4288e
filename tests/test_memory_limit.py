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
