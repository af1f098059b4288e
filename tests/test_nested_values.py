"""Values that nest without end: a container made to hold itself is refused, and every
walk over a value that holds itself through another (or nests deeper than the stack
allows) fails with an error instead of overflowing the stack. Each case runs in its own
interpreter, so that a crash fails the case instead of the test run."""
from conftest import run_python

# x holds y, which holds x.
CYCLE = 'x = (1, "a"); y = [x, 0]; append!(x, [y])'


def test_a_vector_that_would_hold_itself_is_refused_and_left_unchanged():
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        s = cv.Session()
        for script in ['x = (1, "a"); append!(x, [x])', 'x = (1, "a"); x[0 1] = [x, x]']:
            try:
                s.exec(script)
                print("ran")
            except RuntimeError as e:
                print("refused" if "can't hold itself" in str(e) else e)
            print(s.exec("size(x)").to_python(), s.exec("x[1]").to_python())
    """)
    assert out.split() == ["refused", "2", "a"] * 2


def test_walks_over_a_value_that_holds_itself_fail_with_an_error():
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        s = cv.Session()
        s.exec('{CYCLE}')
        x = s.exec("x")
        walks = [lambda: s.exec("x == x"), lambda: s.exec("string(x)"), lambda: s.exec("print(x)"),
                 lambda: s.exec("deepCopy(x)"), lambda: s.exec("toJson(x)"), lambda: str(s.exec("table(1..3 as a, x as b)")),
                 lambda: repr(x), lambda: x == x, lambda: cv.dumps(x)]
        for walk in walks:
            try:
                walk()
                print("ran")
            except (RuntimeError, cv.DataError) as e:
                print("error")
        print(s.exec("1 + 1").to_python())
    """)
    assert out.split() == ["error"] * 9 + ["2"]


def test_deep_nesting_fails_to_print_and_is_freed_without_overflowing_the_stack():
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        s = cv.Session()
        s.exec("y = 1; for (i in 1..300000) y = [y]")
        try:
            s.exec("string(y)")
        except RuntimeError as e:
            print("nested this deeply" in str(e))
        s.exec("y = 0")
        s.exec("class Node { next :: ANY; def Node(n) { next = n } }")
        print(s.exec("p = Node(0); for (i in 1..300000) p = Node(p); p = 0; 'freed'").to_python())
    """)
    assert out.split() == ["True", "freed"]
