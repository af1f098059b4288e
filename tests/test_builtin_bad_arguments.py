"""Builtins given awkward arguments (empty tuples, values of types no vector holds,
bounds at the ends of the integer range, huge counts of nothing) answer with a clear
error or a sound value instead of crashing or hanging the process.

The engine's sweep (engine/functions/tests/awkward_arguments_test.cpp) calls every
builtin with the families of awkward arguments; the cases below are what it found,
seen from Python."""
import decimal
import sys
import threading

import pytest

import _corvalithcpp as cv
from conftest import run_python

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


REFUSED = [
    ("fixedLengthArrayVector(<x+1>)", "fixedLengthArrayVector can't hold values of type CODE."),
    ("isDuplicated([])", "isDuplicated expects a vector, a table, or a tuple of vectors of one length; it got no column."),
    ("seq(0, 9223372036854775807)", "A range can hold at most 2147483647 values"),
    ("seq(-9223372036854775807, 9223372036854775807)", "A range can hold at most 2147483647 values"),
    ("mask(table(1 2 as a), true)", "mask: X must be a scalar, a typed vector or a matrix."),
    ("mask((1..3, 4..6), true)", "mask: X must be a scalar, a typed vector or a matrix."),
    ("mask(arrayVector(2 3, 1 2 3), true)", "mask: X must be a scalar, a typed vector or a matrix."),
    ("in(NULL, arrayVector(2 3, 1 2 3))", "in doesn't support an array vector as the container"),
    # Shape pairs beyond the reach of the incomplete beta function are refused
    # instead of answered inexactly or searched for ever.
    ("invBeta(1e300, 1e300, 0.5)", "invBeta: alpha and beta must not both exceed 1e13."),
    ("invF(1e30, 1e30, 0.5)", "invF: numeratorDF and denominatorDF must not both exceed 1e13."),
    ("cdfBinomial(1000000000000000, 0.5, 3)", "cdfBinomial: trials must be at most 1e13."),
    ("0..2147483647", "The range is too long"),
    # Random draws check their counts as take does: no wrap to 32 bits.
    ("size(rand(1.0, 4294967301))", "rand would make a vector of more than 2147483647 elements."),
    ("rand(1.0, 3000000000)", "rand would make a vector of more than 2147483647 elements."),
    ("rand(10, 4294967301)", "rand would make a vector of more than 2147483647 elements."),
    ("rand(1 2 3, 4294967301)", "rand would make a vector of more than 2147483647 elements."),
    ("randNormal(0, 1, 4294967301)", "randNormal would make a vector of more than 2147483647 elements."),
    ("randUniform(0, 1, 3000000000)", "randUniform would make a vector of more than 2147483647 elements."),
    ("randPoisson(1, 4294967301)", "randPoisson would make a vector of more than 2147483647 elements."),
    ("randDiscrete(1 2, 0.5 0.5, 4294967301)", "randDiscrete would make a vector of more than 2147483647 elements."),
    ("randMultivariateNormal(0 0, matrix(1.0 0.0, 0.0 1.0), 4294967301)", "randMultivariateNormal would make a vector of more than 2147483647 elements."),
    ("sliceByKey(keyedTable(`k, 1 2 as k, 3 4 as v), sum)", "FUNCTIONDEF"),
    ("repmat(matrix(INT, 0, 2), 3000000000, 4294967301)", "The result would be too large."),
    # A pair holds two values (the script fuzz target grew one to three with <-).
    ("x = 13:7; x <- 5", "append! can't add to a pair: a pair holds two values."),
    ("append!(1:2, 3 4)", "append! can't add to a pair: a pair holds two values."),
    # Every text builder has repeat's cap.
    ("lpad(\"a\", 2000000000)", "lpad would build a text of more than 1e9 bytes."),
    ("rpad(\"a\" \"b\", 1000000001, \"xy\")", "rpad would build a text of more than 1e9 bytes."),
    ("repeat(\"ab\", 600000000)", "repeat would build a text of more than 1e9 bytes."),
    ("pack(\"99999999x99999999x99999999x99999999x99999999x99999999x99999999x99999999x99999999x99999999x99999999x\")",
     "pack would build a text of more than 1e9 bytes."),
]


@pytest.mark.parametrize("script,message", REFUSED)
def test_awkward_arguments_are_refused_with_a_clear_error(script, message):
    with pytest.raises(RuntimeError) as error:
        E(script)
    assert message in str(error.value)


ANSWERED = [
    # The largest window leaves every value of a short series null.
    ("trima(1 2 NULL, 2147483647)", [None, None, None]),
    ("trima(1..10, 4)", [None, None, None, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5]),
    ("trima(1..10, 3)", [None, None, 2, 3, 4, 5, 6, 7, 8, 9]),
    # Repeating an empty text any number of times is the empty text, at once.
    ("repeat(\"\", 9223372036854775807)", ""),
    ("repeat(\"ab\" \"\", 3)", ["ababab", ""]),
    ("seq(2147483646, 2147483647)", [2147483646, 2147483647]),
    # Student's t approaches the normal distribution for huge degrees of freedom.
    ("round(invStudent(1e20, 0.975), 6)", 1.959964),
    ("round(invStudent(1e12, 0.5), 12)", 0.0),
    ("round(cdfStudent(1e8, 1.96), 9)", 0.975002103),
    # The gamma family answers for every shape (invPoisson of a huge mean ends).
    ("invPoisson(1e300, 0.5)", 1e300),
    ("round(cdfChiSquare(1e9, 1e9), 12)", 0.500005947080),
    ("round(cdfGamma(1e9, 1, 1e9), 12)", 0.500004205221),
    ("round(invF(1, 1e300, 0.5), 12)", 0.454936423120),
    # Function values and MetaCode have no vector of their own: shifts give the untyped
    # null, repeats and picks an ANY vector; readers of them work.
    ("typestr(next(sum))", "VOID"),
    ("typestr(prev(x -> x))", "VOID"),
    ("typestr(move(<1 + 2>, 1))", "VOID"),
    ("typestr(take(add, 3))", "ANY VECTOR"),
    ("size(take(5d, 7))", 7),
    ("typestr(at(5d, 0 1))", "DURATION VECTOR"),
    ("isNull(at(5d, 0 1))", [False, False]),
    ("typestr(eachAt(5d, arrayVector(2 3, 1 2 3)))", "ANY VECTOR"),
    ("typestr(last(take(add, 2)))", "FUNCTIONDEF"),
    # The end of nothing is the null of its type, also for types without scalars.
    ("typestr(first(defs(\"zzz\")))", "VOID"),
    ("typestr(last(defs(2)))", "VOID"),
    ("typestr(atImin(take(00i, 3), x -> x))", "VOID"),
    ("isNull(first(arrayVector(2 3, 1 2 3)[0:0]))", True),
    # Decimals keep their width and scale through cross.
    ("typestr(cross(add, 1, decimal64(1.5, 2)))", "DECIMAL64 MATRIX"),
    ("cross(add, 1 2, decimal32(1.5 2.5, 2))", [[decimal.Decimal("2.50"), decimal.Decimal("3.50")],
                                                [decimal.Decimal("3.50"), decimal.Decimal("4.50")]]),
    # A window longer than any vector is the longest window.
    ("trima(1 2 3, 3000000000)", [None, None, None]),
    # The running extremes keep as many candidates as the series has, not a window's worth.
    ("mmax(1 3 2, 2147483647, 1)", [1, 3, 3]),
    ("mmin(3 1 2, 2147483647, 1)", [3, 1, 1]),
    ("mimax(1 3 2, 2147483647, 1)", [0, 1, 1]),
    ("miminLast(3 1 1, 2147483647, 1)", [0, 1, 2]),
    # A mean and the moments about it are of the exact sum, also where a LONG sum wraps.
    ("avg(9000000000000000000l 9000000000000000000l)", 9e18),
    ("mean(9000000000000000000l 7000000000000000000l 00l)", 8e18),
    ("avg(matrix(9000000000000000000l 9000000000000000000l, neg(9000000000000000000l 9000000000000000000l)))", [9e18, -9e18]),
    ("var(9000000000000000000l 9000000000000000000l)", 0.0),
    ("round(std(9000000000000000000l 9000000000000000000l 0l) / 1e18, 6)", 5.196152),
    ("round(skew(9000000000000000000l 9000000000000000000l 1l), 6)", -0.707107),
    ("mavg(9000000000000000000l 9000000000000000000l 1l, 2)", [None, 9e18, 4.5e18]),
    # Window bounds far beyond the rows or the times: an offset that doesn't overflow.
    ("window(sum, 1 2 3, -9223372036854775807l:9223372036854775807l)", [6, 6, 6]),
    ("window(sum, 1 2 3, 2147483647:2147483647)", [None, None, None]),
    ("twindow(sum, 1 2 3, 1 2 3, -9223372036854775807l:9223372036854775807l)", [6, 6, 6]),
    ("twindow(sum, 1 2 3, [-9223372036854775807l, 0l, 9223372036854775807l], 0:1)", [1, 2, 3]),
    ("exec sum_v from wj(table(1 2 as t), table(1 2 as t, 1 2 as v), 0:9223372036854775807l, <sum(v)>, `t)", [3, 2]),
    # The product of two scalars of which one is null is null, as of two vectors.
    ("dot(00i, 5)", None),
    ("dot(3.0, NULL)", None),
    ("dot(2, 1.5)", 3.0),
]


@pytest.mark.parametrize("script,expected", ANSWERED)
def test_awkward_arguments_that_have_an_answer(script, expected):
    result = E(script)
    assert (result.to_list() if hasattr(result, "to_list") else result.to_python()) == expected


def zero_row_array_matrix():
    """A matrix of INT[] with two columns and no rows, as its serialized bytes give it."""
    empty_rows = cv.dumps(E("arrayVector(2 3, 1 2 3)[0:0]"))
    return cv.loads(bytes.fromhex("4403" + "02000000" + "00") + empty_rows[2:])


@pytest.mark.parametrize("script", ["first(x)", "last(x)", "each(first, x)", "typestr(x)", "string(x)"])
def test_a_zero_row_matrix_of_an_array_type_is_usable(script):
    x = zero_row_array_matrix()
    assert "type=INT[]" in repr(x)
    E(script, {"x": x})


def test_script_python_script_recursion_is_refused_before_the_stack_runs_out():
    """Script calling Python that runs script again nests native frames that neither
    Python's recursion limit nor the count of script calls bounds."""
    outcome = []

    def again(n):
        return E("f(n)", {"f": f, "n": n})

    f = cv.FunctionDef(again, name="again")

    def run():
        try:
            f(1)
        except Exception as error:  # the refusal comes back through every level
            outcome.append(str(error))

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(1_000_000)
    try:
        for stack in (0, 512 * 1024):  # the default thread stack, and a small one
            threading.stack_size(stack)
            worker = threading.Thread(target=run)
            worker.start()
            worker.join()
    finally:
        threading.stack_size(0)
        sys.setrecursionlimit(limit)
    assert len(outcome) == 2
    assert all("nests calls between the engine and Python too deeply" in text for text in outcome)


def test_script_recursion_on_a_small_thread_stack_is_refused():
    outcome = []

    def run():
        try:
            E("def r(n) { return r(n) }; r(1)")
        except RuntimeError as error:
            outcome.append(str(error))

    threading.stack_size(256 * 1024)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(0)
    assert outcome and "nests script function calls deeper than" in outcome[0]


@pytest.mark.parametrize("base", ["Constant", "Scalar"])
def test_a_base_class_init_on_a_derived_object_raises_type_error(base):
    with pytest.raises(TypeError, match="can't initialise an object of type"):
        getattr(cv, base).__init__(cv.Int.__new__(cv.Int))


def test_objects_made_without_their_init_raise_instead_of_crashing():
    # cls.__new__(cls) makes an object whose __init__ never ran: it has no C++ object.
    # Its methods, its conversion to an engine value (a function's argument, the value a
    # value class reads from the instance) and its operators must raise, never run on
    # memory that holds no object. Run in a child interpreter, where a crash fails the test.
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        ops = {"str": str, "repr": repr, "add": lambda v: v + 1, "argument": cv._size, "len": len,
               "bool": bool, "to_python": lambda v: v.to_python(), "form": lambda v: v.form}
        for name in ("Constant", "Scalar", "Int", "Double", "String", "Vector", "Dictionary", "Table",
                     "FunctionDef", "DataType", "StreamTable"):
            cls = getattr(cv, name)
            raised = set()
            for op, call in ops.items():
                try:
                    call(cls.__new__(cls))
                except Exception as e:
                    raised.add(type(e).__name__ if op != "argument" else str(e))
            print(name, sorted(raised))
    """)
    lines = dict(line.split(" ", 1) for line in out.splitlines())
    assert len(lines) == 11
    for name, raised in lines.items():
        assert "'Invalid Reference of Object.'" in raised and "InterfaceError" in raised, (name, raised)


def test_window_positions_beyond_one_vector_are_refused():
    # Each window's positions together would fill more than one vector can hold: refused
    # before any is gathered (they were gathered until memory ran out, or their count
    # wrapped). Run in a child interpreter, where running out of memory fails the test.
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        for script in ("movingWindowIndex(1 2 3, 2147483647, true)",
                       "movingTopNIndex(1 2 3, 3, 2147483647, true, true)",
                       "movingWindowIndex(1..70000, 70000)",
                       "movingTopNIndex(double(1..70000), 70000, 70000)"):
            try:
                cv._global_exec(script)
                print("answered", script)
            except RuntimeError as e:
                print(str(e).split(" (line")[0])
        print(cv._global_exec("movingWindowIndex(1 2 3, 2147483647)").to_list())
    """)
    assert out.splitlines() == [
        "movingWindowIndex would make a vector of more than 2147483647 elements.",
        "movingTopNIndex would make a vector of more than 2147483647 elements.",
        "movingWindowIndex would make a vector of more than 2147483647 elements.",
        "movingTopNIndex would make a vector of more than 2147483647 elements.",
        "[[0], [0, 1], [0, 1, 2]]",
    ]


def test_time_windows_at_the_ends_of_the_long_range():
    # A window's start T[i] - window lies beyond the LONG range: the window still holds
    # its row (the start wrapped round and emptied the window, then read past its end).
    # Run in a child interpreter, where a crash fails the test.
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init([])
        far = "-9223372036854775807l 9223372036854775807l"
        for script in (f"tmavg({far}, 1 2, 2)", f"tmsum({far}, 1 2, 2)", f"tmmax({far}, 1 2, 2)",
                       f"tmove({far}, 1 2, 2)", f"tmcount({far}, 1 2, 2)",
                       "tmsum(-9223372036854775807l 0l 9223372036854775807l, 1 2 3, 9223372036854775807l)"):
            print(cv._global_exec(script).to_list())
    """)
    assert out.splitlines() == ["[1.0, 2.0]", "[1.0, 2.0]", "[1, 2]", "[None, 1]", "[1, 1]", "[1.0, 2.0, 3.0]"]


def test_python_subclasses_still_initialise_through_their_base():
    class Mine(cv.Constant):
        def __init__(self):
            super().__init__()

    assert isinstance(Mine(), cv.Constant)


def test_temporal_conversion_of_a_non_temporal_type_raises_type_error():
    with pytest.raises(TypeError, match="INT is not a temporal type"):
        cv._convert_testing.temporal_to_python("INT", 1)


@pytest.mark.parametrize("make", [
    lambda: E("matrix(INT, 0, 100000000)"),
    # an 11-byte serialized value: a zero-row INT matrix of 2147483647 columns
    lambda: cv.loads(bytes.fromhex("0403" + "ffffff7f" + "00" + "00000000")),
    lambda: E("matrix(1..30000, 1..30000)"),
])
def test_text_forms_of_huge_matrices_are_elided(make):
    m = make()
    for text in (repr(m), str(m)):
        assert len(text) < 5000
        assert "..." in text and " columns]" in text


# Inputs the fuzz targets (fuzz/) found, kept as cases: each value loads and its
# readers answer.
FUZZ_FOUND_VALUES = [
    # an empty dictionary of STRING keys and ANY values, from its serialized bytes
    lambda tmp_path: cv.loads(bytes.fromhex("190500120100000000190100000000")),
    # a text table whose only column is a date with an unclosed run of quotes after it
    lambda tmp_path: load_text(tmp_path, b'a2024.01.02""x""",1\n', "\t"),
]


def load_text(tmp_path, content, delimiter):
    path = tmp_path / "found.csv"
    path.write_bytes(content)
    return E("loadText(f, d)", {"f": str(path), "d": delimiter})


@pytest.mark.parametrize("make", FUZZ_FOUND_VALUES)
@pytest.mark.parametrize("reader", ["first", "last", "typestr", "string", "isNull", "flatten"])
def test_values_the_fuzzers_found_are_readable(tmp_path, make, reader):
    try:
        value = make(tmp_path)
    except RuntimeError:
        return  # refusing to load is an answer too
    try:
        E(reader + "(x)", {"x": value})
    except RuntimeError:
        pass
