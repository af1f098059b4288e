"""The fast forms of quantiles, symbol comparisons and iif give the results of the
plain definitions: quantiles and medians by selection equal numpy's on the sorted
values (every interpolation, nulls skipped, duplicates, infinities); `==`, `!=` and
`in` on SYMBOL vectors equal the same comparisons of the texts; iif blends vectors and
scalars of every fixed-width type with the null rules of the condition; the scalar and
adjacent-element shortcuts of iif, round, head, tail and join give the general results."""
import numpy as np
import pytest

import _corvalithcpp as cv


@pytest.fixture(scope="module")
def session():
    cv.pyobjs_init()
    if not cv.cr_check():
        cv.cr_init([])
    return cv.Session()


def doubles(kind, n, seed=3):
    rng = np.random.default_rng(seed)
    if kind == "uniform":
        x = rng.random(n)
    elif kind == "lognormal":
        x = rng.lognormal(0, 6, n)
    elif kind == "duplicates":
        x = rng.integers(0, 5, n).astype(float)
    elif kind == "outliers":
        x = rng.random(n)
        x[rng.integers(0, n, 5)] = [1e300, -1e300, 1e-300, 5e200, -7e250]
    elif kind == "infinite":
        x = rng.random(n)
        x[[0, n // 2]] = [np.inf, -np.inf]
    elif kind == "constant":
        x = np.full(n, 2.5)
    elif kind == "periodic":  # every 18th value alike: a sample taken at a fixed stride sees only those
        x = rng.random(n)
        x[9::18] = 0.25
    x[rng.random(n) < 0.1] = np.nan  # nulls
    return x


METHODS = ["linear", "lower", "higher", "nearest", "midpoint"]


@pytest.mark.parametrize("n", [1, 2, 7, 1000, 300_001])
@pytest.mark.parametrize("kind", ["uniform", "lognormal", "duplicates", "outliers", "infinite", "constant", "periodic"])
def test_quantiles_equal_numpy_on_the_valid_values(session, kind, n):
    x = doubles(kind, n)
    valid = x[np.isfinite(x)]  # infinities come into the engine as nulls
    session.variable({"x": x})
    for q in [0.0, 0.01, 0.25, 0.5, 0.95, 1.0]:
        for method in METHODS:
            got = session.exec(f'quantile(x, {q}, "{method}")').to_python()
            if valid.size == 0:
                assert got is None or np.isnan(got)
                continue
            with np.errstate(invalid="ignore"):
                want = np.quantile(valid, q, method=method)
            assert got == pytest.approx(want, rel=1e-12, abs=0), (q, method)
    if valid.size:
        assert session.exec("med(x)").to_python() == pytest.approx(np.median(valid), rel=1e-12)
        assert session.exec("percentile(x, 95)").to_python() == pytest.approx(np.percentile(valid, 95), rel=1e-12)


@pytest.mark.parametrize("dtype", ["int32", "int64", "float32"])
def test_quantiles_of_integers_and_floats(session, dtype):
    rng = np.random.default_rng(9)
    x = rng.integers(-1000, 1000, 200_000).astype(dtype)
    session.variable({"x": x})
    for q in [0.1, 0.5, 0.99]:
        assert session.exec(f"quantile(x, {q})").to_python() == pytest.approx(np.quantile(x.astype(float), q), rel=1e-6)
    assert session.exec("med(x)").to_python() == pytest.approx(np.median(x.astype(float)))


def test_quantile_of_nothing_but_nulls_is_null(session):
    session.variable({"x": np.full(100_000, np.nan)})
    assert session.exec("isNull(quantile(x, 0.5))").to_python()
    assert session.exec("isNull(med(x))").to_python()


SYMBOL_CASES = [
    "{s} == `S0010",
    "{s} != `S0010",
    "{s} == \"S0010\"",
    "`S0010 == {s}",
    "{s} == `nothere",
    "{s} != `nothere",
    "{s} == NULL",
    "{s} in `S0001`S0005`S0999`nothere",
    "{s} in [\"S0002\", \"\"]",
    "{s} in set(`S0003`S0004)",
    "{s} in `S0007",
    "{s}[10:1000] in `S0001`S0002",
]


@pytest.mark.parametrize("script", SYMBOL_CASES)
def test_symbol_comparisons_equal_text_comparisons(session, script):
    rng = np.random.default_rng(4)
    names = np.array([f"S{i:04d}" for i in range(1000)] + [""], dtype=object)
    session.variable({"st": names[rng.integers(0, 1001, 300_000)]})
    session.exec("st = string(st); s = symbol(st)")
    by_id = session.exec(script.format(s="s")).to_numpy()
    by_text = session.exec(script.format(s="st")).to_numpy()
    assert by_id.dtype == np.bool_
    assert np.array_equal(by_id, by_text)


# Each case: the script and its two branches as numpy values of the inputs.
IIF_CASES = {
    "iif(c, x, y)": lambda v: (v["x"], v["y"]),
    "iif(c, x, 0.0)": lambda v: (v["x"], 0.0),
    "iif(c, 1.5, y)": lambda v: (1.5, v["y"]),
    "iif(c, i, x)": lambda v: (v["i"].astype(float), v["x"]),  # INT and DOUBLE meet as DOUBLE
    "iif(c, i, 7)": lambda v: (v["i"], 7),
    "iif(c, b, false)": lambda v: (v["b"], False),
    "iif(c, d, d + 1)": lambda v: (v["d"], v["d"] + np.timedelta64(1, "D")),
    "iif(c, l, i)": lambda v: (v["l"], v["i"].astype("int64")),
    "iif(c, f, x)": lambda v: (v["f"].astype(float), v["x"]),
}


@pytest.mark.parametrize("script", sorted(IIF_CASES))
def test_iif_blends_by_the_condition(session, script):
    rng = np.random.default_rng(6)
    n = 300_000
    v = {"x": rng.random(n), "y": rng.random(n), "i": rng.integers(-100, 100, n).astype("int32"),
         "b": rng.random(n) < 0.3, "f": rng.random(n).astype("float32"),
         "d": np.datetime64("2024-01-01") + rng.integers(0, 100, n).astype("timedelta64[D]")}
    v["l"] = v["i"].astype("int64") * 10**10
    session.variable({**v, "cb": rng.random(n) < 0.5})
    session.exec("c = iif(rand(3, size(cb)) == 0, bool(NULL), cb)")  # a third of the conditions null
    null_condition = session.exec("isNull(c)").to_numpy()
    taken = session.exec("nullFill(c, false)").to_numpy().astype(bool)
    got = session.exec(script)
    yes, no = IIF_CASES[script](v)
    want = np.where(taken, yes, no)
    assert np.array_equal(session.exec(f"isNull({script})").to_numpy(), null_condition)
    values = got.to_numpy()
    assert np.array_equal(values[~null_condition].astype(want.dtype), want[~null_condition])


def test_iif_with_a_scalar_condition_gives_a_scalar(session):
    assert session.exec("iif(true, 1, 2.5)").to_python() == 1.0
    assert session.exec("iif(false, 1, 2)").to_python() == 2
    assert session.exec("isNull(iif(bool(NULL), 1, 2))").to_python()
    assert session.exec('iif(true, "a", `b)').to_python() == "a"
    # The chosen scalar is handed back as it is: a variable given it still owns its value.
    assert str(session.exec("x = 1; y = iif(true, x, 2); y += 1; [x, y]")) == "[1,2]"


# head and tail copy adjacent elements at once, join makes room for both operands at
# once, iif hands back the scalar it chooses and round of a scalar needs no vector: each
# gives the values, nulls and type of the general way (shown as the engine prints them,
# or as Python values for scalars).
SHORTCUT_CASES = [
    ('tail(1 NULL 3 4, 3)', '[,3,4]', 'INT VECTOR'),
    ('head(1 NULL 3 4, 2)', '[1,]', 'INT VECTOR'),
    ('tail(1 2 3, 10)', '[1,2,3]', 'INT VECTOR'),
    ('head(1 2 3, 0)', '[]', 'INT VECTOR'),
    ('tail(1:5, 1)', '[5]', 'INT VECTOR'),
    ('head(`a`b`c, 2)', '[a,b]', 'SYMBOL VECTOR'),
    ('tail(["x", "y", "z"], 2)', '[y,z]', 'STRING VECTOR'),
    ('tail(decimal32(1.25 2.5 3.75, 2), 2)', '[2.50,3.75]', 'DECIMAL32 VECTOR'),
    ('tail(uuid(["5d212a78-cc48-e3b1-4235-b4d91473ee87", "5d212a78-cc48-e3b1-4235-b4d91473ee88"]), 1)', '[5d212a78-cc48-e3b1-4235-b4d91473ee88]', 'UUID VECTOR'),
    ('tail((1, "a", 2.5), 2)', '(a,2.5)', 'ANY VECTOR'),
    ('join(1 NULL 3, 4)', '[1,,3,4]', 'INT VECTOR'),
    ('join(1 2, 3.5)', '[1,2,3]', 'INT VECTOR'),
    ('join(1.5 NULL, 2 3)', '[1.5,,2,3]', 'DOUBLE VECTOR'),
    ('join(decimal32(1.25 2.5, 2), 3)', '[1.25,2.50,3.00]', 'DECIMAL32 VECTOR'),
    ('join(`a`b, "c")', '[a,b,c]', 'SYMBOL VECTOR'),
    ('join(1:2, 3)', '[1,2,3]', 'INT PAIR'),
    ('join(2024.01.02 2024.01.03, 2024.01.04)', '[2024.01.02,2024.01.03,2024.01.04]', 'DATE VECTOR'),
    ('iif(true, 1, 2.5)', '1.0', 'DOUBLE'),
    ('iif(false, 1, 2)', '2', 'INT'),
    ('iif(false, "a", `b)', "'b'", 'STRING'),
    ('iif(true, `a, `b)', 'a', 'SYMBOL'),
    ('iif(true, 3l, 2)', '3', 'LONG'),
    ('iif(bool(NULL), 1, 2)', 'None', 'INT'),
    ('iif(false, 2024.01.02, 2024.01.03T10:00:00)', 'datetime.datetime(2024, 1, 3, 10, 0)', 'DATETIME'),
    ('iif(true, decimal32(1.5, 1), decimal32(2.25, 2))', "Decimal('1.50')", 'DECIMAL32'),
    ('round(2.567, 1)', '2.6', 'DOUBLE'),
    ('round(double(NULL))', 'None', 'DOUBLE'),
    ('round(float(2.5))', '3.0', 'DOUBLE'),
    ('round(-2.5)', '-3.0', 'DOUBLE'),
    ('round(1234.5, -2)', '1200.0', 'DOUBLE'),
    ('round(7)', '7', 'INT'),
]


@pytest.mark.parametrize("script,shown,type_name", SHORTCUT_CASES)
def test_shortcuts_give_the_general_results(session, script, shown, type_name):
    result = session.exec(script)
    assert (repr(result.to_python()) if hasattr(result, "to_python") else str(result)) == shown
    assert session.exec(f"typestr({script})").to_python() == type_name


# A cast of one INT, LONG or DOUBLE to another and the read of one element at a scalar
# position take shortcuts: each gives the type, null and value that the same cast of a
# one-element vector, or the read through a one-position index vector, gives.
SCALAR_CAST_CASES = [
    ("long", "2.9"), ("long", "-2.9"), ("long", "double(NULL)"), ("long", "1e19"), ("long", "-1e19"),
    ("long", "0.0 / 0.0"), ("long", "9.2e18"), ("long", "7"), ("long", "int(NULL)"),
    ("int", "3000000000l"), ("int", "-2147483648l"), ("int", "2147483647l"), ("int", "-2147483647l"),
    ("int", "long(NULL)"), ("int", "2.5e9"), ("int", "-7.9"), ("int", "5l"),
    ("double", "9007199254740993l"), ("double", "int(NULL)"), ("double", "-5"), ("double", "long(NULL)"),
    ("time", "2024.01.02T14:57:01.250"), ("time", "1969.12.31T23:59:59.999"), ("time", "timestamp(NULL)"),
    ("time", "date(NULL)"), ("time", "2024.01.02"), ("time", "3600000"), ("time", "14:57:01"),
    ("date", "2024.01.02T14:57:01.250"), ("date", "1969.12.31T23:00:00.000"), ("date", "19000"),
    ("date", "2024.02M"), ("month", "2024.02.29"), ("second", "2024.01.02T14:57:01.250"),
    ("minute", "14:57:59.999"), ("datetime", "2024.01.02T14:57:01.999"), ("timestamp", "2024.01.02"),
    ("timestamp", "1700000000000l"), ("timestamp", "2024.01.02T14:57:01.123456789"),
    ("nanotimestamp", "2024.01.02T14:57:01.250"), ("nanotime", "14:57:01.250"),
    ("datehour", "2024.01.02T14:57:01"), ("long", "2024.01.02T14:57:01.250"), ("int", "14:57:01.250"),
    ("double", "2024.01.02"), ("long", "nanotimestamp(NULL)"),
]


def assert_same_scalars(session, expected_type=None):
    """x and y (session variables) are scalars of one type, both null or equal."""
    types = [session.exec(f"typestr({name})").to_python() for name in ("x", "y")]
    assert types[0] == types[1] and (expected_type is None or types[0] == expected_type)
    assert session.exec("form(x)").to_python() == 0
    assert session.exec("isNull(x)").to_python() == session.exec("isNull(y)").to_python()
    assert session.exec("isNull(x) or x == y").to_python()


@pytest.mark.parametrize("cast,value", SCALAR_CAST_CASES)
def test_scalar_casts_give_the_vector_results(session, cast, value):
    session.exec(f"x = {cast}({value}); y = first({cast}(take({value}, 1)))")
    assert_same_scalars(session, cast.upper())


ELEMENT_READ_CASES = [
    ("1 NULL 3", "0"), ("1 NULL 3", "1"), ("1 NULL 3", "2"), ("1 NULL 3", "3"), ("1 NULL 3", "-1"),
    ("1 2 3", "int(NULL)"), ("1 2 3", "2l"), ("1 2 3", "char(1)"), ("1 2 3", "short(2)"),
    ("1 2 3", "4294967297l"), ("1 2 3", "-4294967295l"),
    ("1.5 2.5", "1"), ("`a`b", "1"), ('["x", "y"]', "0"), ("(1, \"a\", 2.5)", "1"),
    ("2024.01.02 2024.01.03", "1"), ("decimal32(1.25 2.5, 2)", "1"), ("(1..10)[2:6]", "1"),
    ("true false", "1"), ("long([])", "0"),
]


@pytest.mark.parametrize("vector,index", ELEMENT_READ_CASES)
def test_element_reads_give_the_general_results(session, vector, index):
    session.exec(f"v = {vector}; x = v[{index}]; y = first(v[take({index}, 1)])")
    assert_same_scalars(session)


# isVoid and size of one argument are computed by the call itself; through a function
# value the builtin runs: both give the same type and value.
INLINE_CALL_CASES = ["NULL", "00i", "1 2 3", "long([])", "`a", '"text"', "(1, NULL)", "1:3", "matrix(1 2, 3 4)",
                     "dict(`a`b, 1 2)", "set(1 2 2)", "table(1 2 3 as a, 4 5 6 as b)", "2024.01.02"]


@pytest.mark.parametrize("function", ["isVoid", "size"])
@pytest.mark.parametrize("value", INLINE_CALL_CASES)
def test_inline_calls_give_the_builtin_results(session, function, value):
    session.exec(f"v = {value}; x = {function}(v); g = {function}; y = g(v)")
    assert_same_scalars(session, "BOOL" if function == "isVoid" else "INT")
    assert session.exec(f"{function}({value}) == g({value})").to_python()


def assert_same_values(session):
    """x and y (session variables) have one type and form and the same elements."""
    assert session.exec("typestr(x) == typestr(y) and form(x) == form(y) and eqObj(x, y)").to_python()


def outcome(session, script):
    """The value `script` gives as text, or its error without the place."""
    try:
        return str(session.exec(script))
    except RuntimeError as e:
        return "error: " + str(e).split(" (line")[0]


# iif of a boolean scalar between two scalars of one type gives the chosen one itself;
# anything else (nulls, conditions that are vectors, types to widen or refuse) goes to
# the builtin, which a function value naming iif always runs: the same values and errors.
INLINE_IIF_CASES = [
    ("true", "1", "2"), ("false", "1", "2"), ("bool(NULL)", "1", "2"), ("true", "00i", "2"),
    ("false", '":b"', '":a"'), ("true", "`a", "`b"), ("true", "`a", '"b"'), ("false", "1", "2.5"),
    ("true", "NULL", "NULL"), ("false", "NULL", "3"), ("true", "2024.01.02", "2024.01.03T10:00:00"),
    ("true", "decimal32(1.5, 2)", "decimal32(2.5, 1)"), ("1 == 1", "1.5", "00F"),
    ("true false NULL", "1", "2"), ("true false", "1 2", "3 4"),
]


@pytest.mark.parametrize("cond,yes,no", INLINE_IIF_CASES)
def test_inline_iif_gives_the_builtin_results(session, cond, yes, no):
    session.exec(f"c = {cond}; a = {yes}; b = {no}; x = iif(c, a, b); g = iif; y = g(c, a, b)")
    assert_same_values(session)
    assert session.exec(f"eqObj(iif({cond}, {yes}, {no}), g({cond}, {yes}, {no}))").to_python()


@pytest.mark.parametrize("cond,yes,no", [("1", "2", "3"), ("true", "1", "`a"), ("1 2", "1", "2"),
                                         ("true false", "1 2 3", "4"), ("true", "1 2", "3")])
def test_inline_iif_refuses_what_the_builtin_refuses(session, cond, yes, no):
    session.exec("g = iif")
    inline = outcome(session, f"iif({cond}, {yes}, {no})")
    assert inline.startswith("error: ") and inline == outcome(session, f"g({cond}, {yes}, {no})")


# iif reads its branches in place; what it gives is still a value of its own: changing it
# changes neither the variable nor the literal it came from, on this run or the next.
def test_inline_iif_gives_values_of_their_own(session):
    session.exec("def pick(c) { a = 1.5; v = iif(c, a, 2.5); v += 1; w = iif(take(c, 2), 1 2, 3 4); w[1] += 5; return (a, v, w) }")
    assert session.exec("eqObj(pick(true), (1.5, 2.5, 1 7)) and eqObj(pick(true), (1.5, 2.5, 1 7)) and "
                        "eqObj(pick(false), (1.5, 3.5, 3 9)) and eqObj(pick(false), (1.5, 3.5, 3 9))").to_python()


# k = a + b of two texts into a local k that nothing else holds rewrites k's text in place;
# whatever else holds the old value (a tuple, a variable, a caller, a dictionary) keeps
# it, and a parameter, a SYMBOL or other operands take the general way: each body gives
# what it gives with add(a, b), run twice.
JOIN_INTO_CASES = [
    'k = "a"; k = JOIN("b", "c"); return k',
    'out = []; for (x in `a`b`c) { k = JOIN(x, ":b"); out.append!(k) }; return out',
    'k = "a"; t = [k, 1]; k = JOIN("b", "c"); return (k, t)',
    'k = "a"; j = k; k = JOIN(k, "x"); return (k, j)',
    'k = "a"; k = JOIN("x", k); k = JOIN(k, k); return k',
    'd = dict(STRING, ANY); k = "a"; d["k"] = k; k = JOIN(k, "b"); d["j"] = k; k = JOIN("c", ""); return (k, d["k"], d["j"])',
    'k = `a; k = JOIN("b", "c"); return (k, typestr(k))',
    'k = "a"; k = JOIN(1, 2); return k',
    'k = "a"; k = JOIN(1 2, 3); return k',
    'k = "a"; k = JOIN(`s, "t"); return (k, typestr(k))',
    'k = "a"; k = JOIN("", ""); return (k, isNull(k))',
    'k = "a"; k = JOIN("a long text of more than fifteen bytes", k); return k',
]


def render_calls(body, name, form):
    """`body` with each name(a, b) written as form(a, b)."""
    while name + "(" in body:
        start = body.index(name + "(")
        depth, end = 0, start + len(name)
        for end in range(start + len(name), len(body)):
            depth += body[end] in "([{"
            depth -= body[end] in ")]}"
            if depth == 0:
                break
        a, b = split_top(body[start + len(name) + 1:end])
        body = body[:start] + form(a, b) + body[end + 1:]
    return body


@pytest.mark.parametrize("body", JOIN_INTO_CASES)
def test_joined_texts_assigned_in_place_give_the_general_results(session, body):
    joined_in = render_calls(body, "JOIN", lambda a, b: f"{a} + {b}")
    joined_apart = render_calls(body, "JOIN", lambda a, b: f"add({a}, {b})")
    session.exec(f"def joinIn() {{ {joined_in} }}; def joinApart() {{ {joined_apart} }}")
    session.exec("x = [joinIn(), joinIn()]; y = [joinApart(), joinApart()]")
    assert_same_values(session)


# k = v[i] of a DOUBLE vector into a local DOUBLE that nothing else holds rewrites it in
# place; whatever held the old value keeps it, and other targets, vectors and positions
# take the general way: each body gives what it gives with at(v, i), run twice.
READ_INTO_CASES = [
    "k = 0.0; k = READ(v, 1); return k",
    "k = 0.0; t = [k, 1]; k = READ(v, 0); return (k, t)",
    "k = 0.0; j = k; k = READ(v, 2); return (k, j)",
    "out = []; k = 0.0; for (p in 0 1 2 3) { k = READ(v, p); out.append!(k) }; return out",
    'd = dict(STRING, ANY); k = 0.0; d["a"] = k; k = READ(v, 2); d["b"] = k; k = READ(v, 0); return (k, d["a"], d["b"])',
    "k = 0.0; k = READ(v, 5); return (k, isNull(k))",
    "k = 0.0; k = READ(v, int(NULL)); return (k, isNull(k))",
    "k = 1; k = READ(v, 0); return (k, typestr(k))",
    "k = 0.0; k = READ(i, 0); return (k, typestr(k))",
    "k = 0.0; k = READ(f, 0); return (k, typestr(k))",
    "k = 0.0; k = READ(v, 0 1); return k",
    "k = 0.0; w = v; k = READ(w, 2); w[2] = 7.5; return (k, w)",
    "k = v; k = READ(k, 2); return k",
]


@pytest.mark.parametrize("body", READ_INTO_CASES)
def test_element_reads_assigned_in_place_give_the_general_results(session, body):
    setup = "v = 1.5 NULL 3.5; i = 1 2; f = float(1.5 2.5)"
    read_in = render_calls(body, "READ", lambda target, index: f"{target}[{index}]")
    read_apart = render_calls(body, "READ", lambda target, index: f"at({target}, {index})")
    session.exec(f"def readIn() {{ {setup}; {read_in} }}; def readApart() {{ {setup}; {read_apart} }}")
    session.exec("x = [readIn(), readIn()]; y = [readApart(), readApart()]")
    assert_same_values(session)


# x = d[a + b] and d[a + b] = v inside a function make the joined key in a local of the
# statement, reused from run to run: each body gives what it gives with add(a, b), run twice
# (keys that change every round, recursion, keys of vectors, numbers, symbols and columns,
# missing keys, compound assignment, a parameter as the target).
JOINED_KEY_CASES = [
    'd = dict(STRING, ANY); k = "s"; d[JOIN(k, "id")] = 1 2; x = d[JOIN(k, "id")]; d[JOIN(k, "id")] = 3; '
    'return (x, d[JOIN(k, "id")], d.keys())',
    'd = dict(STRING, ANY); out = []; for (s in ["a", "b", "a", "c"]) { d[JOIN(s, ":n")] = size(out); '
    'x = d[JOIN(s, ":n")]; out.append!(x) }; return (out, d.keys(), d.values())',
    'd = dict(STRING, INT); d["ab"] = 1; d["a"] = 2; x = 0; for (i in 0..3) { x = d[JOIN("a", iif(i % 2 == 0, "b", ""))]; '
    'd[JOIN("a", iif(i % 2 == 0, "", "b"))] += x }; return (x, d["a"], d["ab"])',
    'd = dict(SYMBOL, INT); d[JOIN(`a, "b")] = 1; x = d[JOIN("a", `b)]; return (x, typestr(d.keys()))',
    'd = dict(STRING, INT); d["ax"] = 1; d["bx"] = 2; x = d[JOIN(["a", "b"], "x")]; return x',
    'v = 10 20 30; x = v[JOIN(1, 1)]; v[JOIN(0, 1)] = 5; return (x, v)',
    't = table(1 2 as ab, 3 4 as cd); x = t[JOIN("a", "b")]; return x',
    'd = dict(STRING, INT); x = d[JOIN("no", "pe")]; return x',
    'd = dict(STRING, INT); k = JOIN("k", "1"); d[JOIN("k", "1")] = 5; x = d[JOIN("k", "1")]; return (k, x, d)',
    'd = dict(STRING, ANY); d["ab"] = "x"; x = d[JOIN("a", "b")]; d[JOIN(x, "y")] = x; y = d[JOIN(x, "y")]; return (x, y, d)',
    'def par(d, p) { p = d[JOIN(p, "x")]; return p }; d = dict(STRING, INT); d["ax"] = 7; return (par(d, "a"), par(d, "a"))',
]


@pytest.mark.parametrize("body", JOINED_KEY_CASES)
def test_joined_keys_give_the_general_results(session, body):
    joined = render_calls(body, "JOIN", lambda a, b: f"{a} + {b}")
    apart = render_calls(body, "JOIN", lambda a, b: f"add({a}, {b})")
    session.exec(f"def keyIn() {{ {joined} }}; def keyApart() {{ {apart} }}")
    assert outcome(session, "keyIn()") == outcome(session, "keyApart()")
    if not outcome(session, "keyIn()").startswith("error: "):
        session.exec("x = [keyIn(), keyIn()]; y = [keyApart(), keyApart()]")
        assert_same_values(session)


def test_joined_keys_of_recursive_calls_are_their_own(session):
    body = ('(mutable d, n) { d[JOIN("k", string(n))] = n * 10; if (n > 0) NAME(d, n - 1); '
            'x = d[JOIN("k", string(n))]; d[JOIN(string(n), "k")] = x + n; return x }')
    for name, form in (("recIn", lambda a, b: f"{a} + {b}"), ("recApart", lambda a, b: f"add({a}, {b})")):
        session.exec(f"def {name}" + render_calls(body, "JOIN", form).replace("NAME", name))
    session.exec("x = [recIn(dict(STRING, INT), 3), recIn(dict(STRING, INT), 3)]; "
                 "y = [recApart(dict(STRING, INT), 3), recApart(dict(STRING, INT), 3)]")
    assert_same_values(session)
    session.exec("d = dict(STRING, INT); recIn(d, 3); e = dict(STRING, INT); recApart(e, 3)")
    assert session.exec("eqObj(d.keys(), e.keys()) and eqObj(d.values(), e.values())").to_python()


def test_joined_texts_leave_the_callers_value(session):
    session.exec('def addTo(k) { k = k + "x"; return k }; def outer() { k = "a"; j = addTo(k); k = k + "y"; return (k, j) }')
    assert session.exec('eqObj(outer(), ("ay", "ax")) and eqObj(outer(), ("ay", "ax"))').to_python()


# !x of a boolean scalar is computed by the operator itself; not(x) runs the builtin.
@pytest.mark.parametrize("value", ["true", "false", "bool(NULL)", "1 == 2", "0", "3", "00i", "0.0", "NULL",
                                   "true false NULL", "`a"])
def test_not_of_a_boolean_gives_the_builtin_result(session, value):
    inline = outcome(session, f"x = !({value}); x")
    assert inline == outcome(session, f"y = not({value}); y")
    if not inline.startswith("error: "):
        assert_same_values(session)


# Two temporal scalars of one type are compared by the operator itself (a time of day
# against a cut-off); other pairs go the general way, as the named builtin always does.
COMPARED_PAIRS = [("14:57:00.000", "14:56:59.999"), ("14:57:00.000", "14:57:00.000"), ("00t", "14:57:00.000"),
                  ("14:57:00.000", "00t"), ("2024.01.02", "2024.01.03"), ("2024.01M", "2023.12M"),
                  ("2024.01.02T09:30:00.000", "2024.01.02T09:30:00.001"), ("09:30m", "09:31m"),
                  ("09:30:00", "09:30:00"), ("2024.01.02T09:30:00", "2024.01.02T09:29:59"),
                  ("2024.01.02T09:30:00.000000001", "2024.01.02T09:30:00.000000000"),
                  ("datehour(2024.01.02T09:30:00)", "datehour(2024.01.02T10:30:00)"),
                  ("14:57:00.000", "14:57:00"), ("2024.01.02", "2024.01.02T00:00:00"), ("14:57:00.000", "1"),
                  ("true", "false"), ("bool(NULL)", "true")]


@pytest.mark.parametrize("a,b", COMPARED_PAIRS)
@pytest.mark.parametrize("op,name", [("==", "eq"), ("!=", "ne"), ("<", "lt"), ("<=", "le"), (">", "gt"),
                                     (">=", "ge")])
def test_compared_scalars_give_the_builtin_results(session, a, b, op, name):
    inline = outcome(session, f"a = {a}; b = {b}; x = a {op} b; x")
    assert inline == outcome(session, f"y = {name}(a, b); y")
    if not inline.startswith("error: "):
        assert_same_values(session)


# A comparison, !x of one or isVoid(x) standing as a condition (if, while, iif) gives its
# truth without the boolean scalar when the operands are two numbers, booleans or temporal
# values of one type; every other pair gives its value, judged as before. Each body runs
# with the condition as written and with its value computed into a variable first (the
# general way, the named builtin for a comparison): the same choices, the same values and
# the same errors.
CONDITION_BODY = """def f(a, b) {
    out = []
    if (COND) out.append!(1) else out.append!(0)
    out.append!(iif(COND, 1, 0))
    out.append!(iif(COND, 1, 2.5))
    out.append!(iif(COND, `yes, "no"))
    if (!(COND)) out.append!(1) else out.append!(0)
    n = 0
    while (COND) { n += 1; if (n == 3) break }
    out.append!(n)
    do { n += 10 } while (COND and n < 40)
    out.append!(n)
    return out
}"""
CONDITION_OPERANDS = [("1", "2"), ("2", "2"), ("3", "2"), ("int(NULL)", "2"), ("2", "int(NULL)"), ("2", "2l"),
                      ("3l", "2l"), ("long(NULL)", "1l"), ("1.5", "1.5"), ("1.5", "2"), ("2", "1.5"), ("1.5", "1.2"),
                      ("double(NULL)", "1.5"), ("-0.0", "0.0"), ("1.5f", "1.5"), ("true", "1"), ("true", "false"),
                      ("bool(NULL)", "false"), ("2024.01.02", "2024.01.03"), ("14:57:00.000", "14:57:00"),
                      ("00t", "14:57:00.000"), ('"a"', '"b"'), ("`a", "`a"), ("1 2", "1"), ("[2]", "2"), ("2", "NULL")]


@pytest.mark.parametrize("a,b", CONDITION_OPERANDS)
@pytest.mark.parametrize("op,name", [("==", "eq"), ("!=", "ne"), ("<", "lt"), ("<=", "le"), (">", "gt"),
                                     (">=", "ge")])
def test_conditions_known_without_their_value_give_the_general_results(session, a, b, op, name):
    session.exec(CONDITION_BODY.replace("def f", "def known").replace("COND", f"a {op} b"))
    general = CONDITION_BODY.replace("def f", "def general").replace("COND", "c")
    session.exec(general.replace("out = []", f"out = []; c = {name}(a, b)"))
    known = outcome(session, f"known({a}, {b})")
    assert known == outcome(session, f"general({a}, {b})")
    if not known.startswith("error: "):
        assert session.exec(f"eqObj(known({a}, {b}), general({a}, {b}))").to_python()


@pytest.mark.parametrize("value", ["NULL", "1", "int(NULL)", "1 2", "[]", '""', "`a", "dict(`a, 1)", "(NULL, 1)"])
def test_void_tests_as_conditions_give_the_general_results(session, value):
    session.exec(CONDITION_BODY.replace("def f", "def known").replace("COND", "isVoid(a)"))
    general = CONDITION_BODY.replace("def f", "def general").replace("COND", "c")
    session.exec(general.replace("out = []", "out = []; c = isVoid(a)"))
    assert session.exec(f"eqObj(known({value}, 0), general({value}, 0))").to_python()
    assert session.exec(f"x = {value}; eqObj(iif(!isVoid(x), 1, 0), iif(!(isVoid)(x), 1, 0))").to_python()


# for over a vector literal walks the literal itself; the loop variable is a scalar of its
# own: changing it changes neither the literal nor the next run of the code.
@pytest.mark.parametrize("literal", ["1 2 3", "1 NULL 3", "1l 2l", "0 1", "1.5 NULL 2.5", '"a" "b"', "`x`y", "2024.01.02 2024.01.05",
                                     "true false", "[1 2, 3 4]", "(1, `a, 2.5)"])
def test_loop_over_a_literal_gives_each_element_afresh(session, literal):
    body = """{
            out.append!(e)
            if (form(e) == 0 and typestr(e) in ["INT", "DOUBLE"]) e += 10
            else if (form(e) == 1) e.append!(9)
        }
        return out
    }"""
    session.exec(f"def walk() {{ out = []; for (e in {literal}) {body}; "
                 f"def walkOver(v) {{ out = []; for (e in v) {body}")
    session.exec("x = walk(); y = walk()")
    assert_same_values(session)
    session.exec(f"y = walkOver({literal})")
    assert_same_values(session)


# [a, b, ...] of computed elements is built from them at once, moved into a tuple; the
# same list written as constants is built by the general way: the same type and elements.
@pytest.mark.parametrize("elements", ["1, 2", "1, 2l", "1, 2.5", "true, 3", "NULL, 2", "NULL, NULL", "00i, 3", "true, 00b",
                                      "2024.01.02, 00d", "1.5, 00F", "`a, `b",
                                      '`a, "b"', "2024.01.02, 2024.01.03", "decimal32(1.5, 2), decimal32(2.5, 2)",
                                      "decimal32(1.5, 1), decimal32(1.25, 2)", '1, "a"', "1 2, 3", "(1, 2), 3",
                                      "`s, 2024.01.02T09:30:00.000, 5, 10.25, 100, 1", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10"])
def test_built_vectors_give_the_constant_results(session, elements):
    values = [f"e{i} = {e}" for i, e in enumerate(split_top(elements))]
    names = ", ".join(f"e{i}" for i in range(len(values)))
    session.exec("; ".join(values) + f"; x = [{names}]; y = [{elements}]")
    assert_same_values(session)


def split_top(text):
    """The comma-separated parts of `text`, not splitting inside brackets."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += ch in "([{"
        depth -= ch in ")]}"
        if ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    return parts + [text[start:].strip()]


# [x[i], y[j], ...] of element reads takes the elements of DOUBLE vectors without a scalar
# each; any other element (another type, a matrix, a pair, a dictionary, a table, a
# position that is not one whole number) sends the list the general way: either way the list
# equals the one built of the same reads made one by one first.
READ_LIST_SETUP = ("v = 1.5 NULL 3.5; i = 1 2; s = `a`b; m = matrix(1.5 2.5, 3.5 4.5); p = 1.5:2.5; "
                   "d = dict(`a`b, 1.5 2.5); f = float(1.5 2.5); t = table(1.5 2.5 as a); e = double([]); "
                   "z = decimal64(1.5 2.5, 2)")
READ_LIST_CASES = [
    "v[0], v[2]", "v[1], v[0]", "v[5], v[-1]", "v[int(NULL)], v[4294967297l]", "v[char(1)], v[short(2)], v[2l]",
    "v[0]", "e[0], e[1]", "v[0], v[1], v[2], v[0], v[1], v[2], v[0], v[1]",
    "v[0], v[1], v[2], v[0], v[1], v[2], v[0], v[1], v[2]", "v[0], i[1]", "i[0], v[1]", "v[0], s[0]", "v[1], s[0]",
    "m[0], m[1]", "p[0], p[1]", "d[`a], v[0]", "f[0], v[0]", "z[0], v[0]", "t[`a], v[0]",
    "v[0:2], v[0]", "v[0], v[0 1 2 3 4 5 6 7 8 9]", "v[0], d[`zz]", "(v * 2)[0], v[2]", "[v[0], v[1]][0], v[2]", "v[0], true",
]


@pytest.mark.parametrize("elements", READ_LIST_CASES)
def test_built_lists_of_element_reads_give_the_general_results(session, elements):
    parts = split_top(elements)
    apart = "; ".join(f"e{k} = {part}" for k, part in enumerate(parts))
    names = ", ".join(f"e{k}" for k in range(len(parts)))
    session.exec(f"def readIn() {{ {READ_LIST_SETUP}; return [{elements}] }}; "
                 f"def readApart() {{ {READ_LIST_SETUP}; {apart}; return [{names}] }}")
    session.exec("x = readIn(); y = readApart()")
    assert_same_values(session)
    session.exec(f"{READ_LIST_SETUP}; x = [{elements}]")
    assert_same_values(session)


@pytest.mark.parametrize("elements", ["v[0], nothing[0]", "v[0], v[`a]", "v[1.7], v[0]", "v[0], 5[0, 1]"])
def test_built_lists_of_element_reads_refuse_what_the_reads_refuse(session, elements):
    parts = split_top(elements)
    apart = "; ".join(f"e{k} = {part}" for k, part in enumerate(parts))
    session.exec(READ_LIST_SETUP)
    assert outcome(session, f"[{elements}]") == outcome(session, f"{apart}; [{', '.join(f'e{k}' for k in range(len(parts)))}]")


# A read made before a later element changes its vector in place keeps what it read.
def test_built_lists_of_element_reads_read_in_order(session):
    session.exec("def bump(mutable v) { v[0] = 9.5; return 1 }; "
                 "def readIn() { v = 1.5 2.5; return [v[0], v[bump(v)], v[0]] }")
    assert session.exec("eqObj(readIn(), 1.5 2.5 9.5)").to_python()


def test_built_tuples_keep_their_elements_as_they_were(session):
    # The tuple holds the element objects themselves: the variables they came from are
    # still there, and a change of one of them (in place where it can) leaves the tuple.
    session.exec("def f() { p = 1.5; s = `x; t = [s, p, 3]; p += 1; s = `y; return (t, p, s) }; r = f()")
    assert session.exec("eqObj(r[0], (`x, 1.5, 3)) and r[1] == 2.5 and r[2] == `y").to_python()


# An element read out of a container literal comes from the copy the literal gives: changing
# what was read leaves the literal as it is on the next run, alone or in a list of reads.
def test_reads_of_container_literals_leave_the_literal(session):
    session.exec("def lit() { x = (1 2, 3 4)[0]; x[0] = 9; x.append!(5); y = [(5 6, 7)[0], (5 6, 7)[1]]; "
                 "y[0].append!(0); return (x, (1 2, 3 4)[0], y, (5 6, 7)[0]) }")
    for _ in range(2):
        assert session.exec("eqObj(lit(), (9 2 5, 1 2, (5 6 0, 7), 5 6))").to_python()


# One position removed in place (removeHead!(v, 1), erase!(v, i)) moves the rest down at
# once; a list naming the position twice goes the general way: the same vector, or the
# same refusal.
@pytest.mark.parametrize("vector", ["1 NULL 3 4", "1.5 2.5 NULL", "2024.01.02 2024.01.03 2024.01.04",
                                    "decimal32(1.25 2.5 3.75, 2)", "true false true", "long([7])"])
@pytest.mark.parametrize("position", ["0", "1", "size(v) - 1", "size(v)", "-1", "int(NULL)", "1.7"])
def test_one_removed_position_gives_the_general_result(session, vector, position):
    session.exec(f"v = {vector}; a = copy(v); b = copy(v)")
    outcomes = []
    for name, index in (("a", position), ("b", f"[{position}, {position}]")):
        try:
            outcomes.append(str(session.exec(f"erase!({name}, {index}); {name}")))
        except RuntimeError as e:
            outcomes.append(str(e).split(" (line")[0])
    assert outcomes[0] == outcomes[1]
    assert str(session.exec("x = v; x.removeHead!(1); x")) == str(session.exec("v[1:]"))


def test_element_reads_refuse_what_the_general_reads_refuse(session):
    with pytest.raises(RuntimeError, match="A vector can't be indexed by a BOOL SCALAR"):
        session.exec("v = 1 2 3; v[true]")
    with pytest.raises(RuntimeError, match="can't be indexed"):
        session.exec("v = 1 2 3; v[1.0]")


# Chained arithmetic runs its steps block by block in one pass (+, - and * over variables
# and literals, and element-wise functions such as log and abs of one value), or writes
# each step over the intermediate it no longer needs; each case
# must give the same bits as the same steps through named variables (which are never
# overwritten).
CHAINED_CASES = [
    ("x * 2.0 + 1.0", "t = x * 2.0; t + 1.0"),
    ("1.0 - x * 2.0", "t = x * 2.0; 1.0 - t"),  # the intermediate is the right operand
    ("(x - y) * (x + y)", "t = x - y; u = x + y; t * u"),
    ("x * 2.0 + y", "t = x * 2.0; t + y"),
    ("i * 3 - 4", "t = i * 3; t - 4"),  # INT stays INT, nulls stay null
    ("i * 3 + 0.5", "t = i * 3; t + 0.5"),  # the result widens to DOUBLE: a new vector
    ("l * 2 + i", "t = l * 2; t + i"),
    ("(m * 2.0) + 1.0", "t = m * 2.0; t + 1.0"),  # a matrix keeps its shape
    ("(x * 2.0 + 1.0) * x", "t = x * 2.0; u = t + 1.0; u * x"),
    ("2.0 * x - y * 3.0 + x * y", "t = 2.0 * x; u = y * 3.0; v = t - u; w = x * y; v + w"),
    ("(x * 2.0 + 1.0) * (y * 2.0 - 1.0)", "t = x * 2.0; u = t + 1.0; v = y * 2.0; w = v - 1.0; u * w"),
    ("i * 2 + i * 3 - 7", "t = i * 2; u = i * 3; v = t + u; v - 7"),  # INT wraps alike
    ("(x * 2.0) * (i * 3) + 1.0", "t = x * 2.0; u = i * 3; v = t * u; v + 1.0"),  # an INT step meets a DOUBLE one
    ("x * NULL + 1.0", "t = x * NULL; t + 1.0"),
    ("(1.5 * 2 - 3) * x", "t = 1.5 * 2; u = t - 3; u * x"),  # scalars first
    ("(x - y) / y * 100.0", "t = x - y; u = t / y; u * 100.0"),
    ("x \\ y - 1.0 + i \\ 4", "t = x \\ y; u = t - 1.0; v = i \\ 4; u + v"),
    ("i / 3 + i % 7 - i % (i - i)", "t = i / 3; u = i % 7; v = t + u; w = i - i; z = i % w; v - z"),  # zero divisors
    # element-wise functions of one value join the chain around them
    ("log(x) * 2.0 + 1.0", "t = log(x); u = t * 2.0; u + 1.0"),
    ("abs(x - y) / y", "t = x - y; u = abs(t); u / y"),
    ("abs(i - 500) * 2 + i", "t = i - 500; u = abs(t); v = u * 2; v + i"),  # INT stays INT, nulls stay null
    ("sqrt(x) + exp(y) * log10(x + 1.0)", "t = sqrt(x); u = exp(y); v = x + 1.0; w = log10(v); z = u * w; t + z"),
    ("log(i) - log(l)", "t = log(i); u = log(l); t - u"),  # integers to DOUBLE, log of 0 and negatives
    ("1.0 - tanh(abs(x) * 3.0)", "t = abs(x); u = t * 3.0; v = tanh(u); 1.0 - v"),
    ("log(2.0) * x", "t = log(2.0); t * x"),  # a scalar call stays the call alone
    ("sin(m) * 2.0", "t = sin(m); t * 2.0"),  # a matrix keeps its shape
    (" + ".join(["x"] * 40) + " - y",  # more steps than one chain takes
     "; ".join(["t1 = x + x"] + [f"t{k} = t{k - 1} + x" for k in range(2, 40)] + ["t39 - y"])),
]


@pytest.mark.parametrize("script,steps", CHAINED_CASES)
def test_chained_arithmetic_equals_the_steps(session, script, steps):
    rng = np.random.default_rng(8)
    n = 300_001
    x = rng.random(n)
    x[rng.random(n) < 0.1] = np.nan
    i = rng.integers(-1000, 1000, n).astype("int32")
    session.variable({"x": x, "y": rng.random(n), "i": i, "l": i.astype("int64") * 10**9})
    session.exec("i[0 5 9] = NULL; m = matrix(x[0:1000], x[1000:2000])")
    before = [session.exec(name).to_numpy() for name in "xyil"]
    got, want = session.exec(script), session.exec(steps)
    assert (type(got), repr(got.type), repr(got.form)) == (type(want), repr(want.type), repr(want.form))
    assert got.to_numpy().tobytes() == want.to_numpy().tobytes()  # nulls come out as nan
    for name, old in zip("xyil", before):  # no operand changed
        assert np.array_equal(session.exec(name).to_numpy(), old, equal_nan=True)


def test_chained_arithmetic_keeps_the_order_of_errors_and_calls(session):
    rng = np.random.default_rng(9)
    x = rng.random(300_001)
    session.variable({"x": x, "z": rng.random(10)})
    with pytest.raises(RuntimeError, match="must have the same length, but they have 300001 and 10 elements"):
        session.exec("x * 2.0 + z * 3.0")
    with pytest.raises(RuntimeError, match="Variable \\[nowhere\\] is not defined"):
        session.exec("x * 2.0 + nowhere * 3.0")
    # t * 2.0 is computed before the call sorts t in place.
    got = session.exec("t = x * 1.0; t * 2.0 + sort!(t)").to_numpy()
    assert np.array_equal(got, x * 2.0 + np.sort(x))
    # A function that refuses its argument raises its own error, at its place.
    session.exec("texts = string(x)")
    with pytest.raises(RuntimeError) as alone:
        session.exec("log(texts)")
    with pytest.raises(RuntimeError) as chained:
        session.exec("log(texts) * 2.0 + x")
    assert str(chained.value) == str(alone.value)


def test_chained_arithmetic_in_functions_and_queries(session):
    rng = np.random.default_rng(10)
    x, y = rng.random(300_001), rng.random(300_001)
    session.variable({"x": x, "y": y})
    session.exec("def chained(a, b) { return a * 2.0 + b * 3.0 - 1.0 }")
    want = (x * 2.0 + y * 3.0) - 1.0
    # Vectors, then scalars (a script loop's case), then vectors again through one function.
    assert session.exec("chained(x, y)").to_numpy().tobytes() == want.tobytes()
    assert session.exec("chained(1.5, 2.5)").to_python() == 9.5
    assert session.exec("s = 0.0; for (k in 1..100) { s = s + chained(k, 1.0) }; s").to_python() == 10300.0
    assert session.exec("chained(x, y)").to_numpy().tobytes() == want.tobytes()
    got = session.exec("t = table(x, y); select x * 2.0 + y * 3.0 - 1.0 as r from t where x > 0.5").to_pandas()
    assert got["r"].to_numpy().tobytes() == want[x > 0.5].tobytes()


# sum(x), sum(tail(x, n)) and sum(head(x, n)) of a plain INT, LONG or DOUBLE vector are summed
# in place; every other value goes to the builtins, which function values naming them always
# run: the same values, types and errors.
SUMMED_VECTORS = ["1 NULL 3 4", "1l 2l NULL 9223372036854775807", "1.5 NULL 2.5 -0.0", "2147483647 1",
                  "1e308 1e308 -1e308", "int([])", "double([])", "take(int(NULL), 3)", "take(double(NULL), 2)",
                  "1h 2h 3h", "1f 2.5f", "true false true", "2024.01.02 2024.01.03", "`a`b", '"a" "b"',
                  "(1, 2.5, 3)", "[1 2, 3 4]", "matrix(1 2, 3 4)", "decimal64(1.25 NULL 3.5, 2)", "3", "2.5",
                  "int(NULL)", "NULL", "1:3", "dict(`a`b, 1 2)", "subarray(1 2 3 4 5, 1:4)"]
SUMMED_COUNTS = ["0", "2", "10", "-1", "int(NULL)", "2l", "2.5", "true", "1 2", "`a"]


@pytest.mark.parametrize("vector", SUMMED_VECTORS)
def test_sums_of_windows_give_the_builtin_results(session, vector):
    session.exec("""
        def inline(v, n) { return (sum(v), sum(tail(v, n)), sum(head(v, n))) }
        def general(v, n) { return ((sum)(v), (sum)((tail)(v, n)), (sum)((head)(v, n))) }""")
    for count in SUMMED_COUNTS:
        got = outcome(session, f"inline({vector}, {count})")
        assert got == outcome(session, f"general({vector}, {count})"), count
        if not got.startswith("error: "):
            for i in range(3):
                same = f"a = inline({vector}, {count})[{i}]; b = general({vector}, {count})[{i}]; "
                assert session.exec(same + "eqObj(a, b) and typestr(a) == typestr(b)").to_python(), (count, i)
    # At the top level and on literals: read in place, the literal itself unchanged.
    top = outcome(session, f"w = {vector}; [sum(tail(w, 2)), sum(w), sum(tail({vector}, 2))]")
    assert top == outcome(session, f"w = {vector}; [(sum)((tail)(w, 2)), (sum)(w), (sum)((tail)({vector}, 2))]")


def test_sums_of_windows_report_failures_where_the_builtins_do(session):
    for script in ["sum(tail(1 2 3, -1))", "sum(tail(nowhere, 2))", "sum(head(1 2, nowhere))", "sum(tail(`a`b, 1))"]:
        general = script.replace("sum(", "(sum)(").replace("tail(", "(tail)(").replace("head(", "(head)(")
        with pytest.raises(RuntimeError) as inline:
            session.exec(script)
        with pytest.raises(RuntimeError) as builtin:
            session.exec(general)
        # The same message at the same place: the call that failed.
        assert str(inline.value).split(" (line")[0] == str(builtin.value).split(" (line")[0]
        assert ("(line" in str(inline.value)) == ("(line" in str(builtin.value))
    # A window read while its vector grows in place sums what is there at each step.
    assert session.exec("w = 1 2; out = long([]); for (k in 3..6) { w.append!(k); out.append!(sum(tail(w, 3))) }; out").to_numpy().tolist() == [6, 9, 12, 15]


# round(x), int(x), long(x) and double(x) of a number scalar are computed without the call;
# any other value goes to the builtins: the same values, types and errors.
CONVERTED_VALUES = ["2.5", "-2.5", "0.49999999999999994", "1e19", "-1e19", "double(NULL)", "1.0/0", "-0.0", "7", "int(NULL)",
                    "2147483647", "3000000000l", "-9223372036854775807l", "long(NULL)", "1.5f", "3h", "true", "`a", '"12"',
                    "1.5 NULL 2.5", "(1, 2.5)", "2024.01.02", "12:00:00", "decimal32(1.25, 2)", "NULL", "dict(`a, 1.5)"]


@pytest.mark.parametrize("value", CONVERTED_VALUES)
def test_conversions_of_scalars_give_the_builtin_results(session, value):
    for name in ["round", "int", "long", "double"]:
        session.exec(f"def inline(x) {{ return {name}(x) }}; def general(x) {{ return ({name})(x) }}")
        got = outcome(session, f"inline({value})")
        assert got == outcome(session, f"general({value})"), name
        if not got.startswith("error: "):
            same = f"a = inline({value}); b = general({value}); eqObj(a, b) and typestr(a) == typestr(b)"
            assert session.exec(same).to_python(), name
            # The value is the caller's own: changing it leaves the argument as it was.
            assert session.exec(f"x = {value}; y = inline(x); eqObj(x, {value})").to_python(), name
    # Literals read in place: a container literal's result is no part of the code.
    assert outcome(session, "v = long(1.5 2.5); v[0] = 9; long(1.5 2.5)") == outcome(session, "(long)(1.5 2.5)")


NUMBER_SCALARS = ["2.5", "-2.5", "2147483647.9", "2147483648.0", "-2147483648.0", "9.3e18", "9.2233720368547758e18", "-9.3e18",
                  "1e300", "1.0/0", "-1.0/0", "0.0/0", "double(NULL)", "-0.0", "7", "int(NULL)", "-2147483647", "3000000000l",
                  "-3000000000l", "9223372036854775807l", "long(NULL)", "0l"]


@pytest.mark.parametrize("name", ["int", "long", "double"])
def test_casts_of_number_scalars_give_the_element_casts(session, name):
    # The scalar's cast converts as the cast of a vector holding it does, element by element.
    for value in NUMBER_SCALARS:
        same = f"x = {value}; a = {name}(x); b = {name}([x])[0]; eqObj(a, b) and typestr(a) == typestr(b) and isNull(a) == isNull(b)"
        assert session.exec(same).to_python(), value


# removeHead! / removeTail! of one element give a scalar position to the vector's removal;
# every count leaves what drop gives, for each kind of vector.
@pytest.mark.parametrize("vector", ["1 NULL 3 4", "1.5 NULL 2.5", "10l 20l", '["a", "", "c"]', "`x`y`z", "(1, `a, 2.5)",
                                    "2024.01.02 2024.01.05", "[1 2, 3]", "int([])", "true false NULL"])
def test_removed_ends_leave_what_drop_gives(session, vector):
    for count in range(0, 5):
        for fn, dropped in [("removeHead!", f"drop(v, {count})"), ("removeTail!", f"drop(v, -{count})")]:
            session.exec(f"v = {vector}; w = {vector}; r = {fn}(w, {count})")
            assert session.exec(f"eqObj(w, {dropped}) and typestr(w) == typestr({dropped}) and eqObj(r, w)").to_python(), (fn, count)
    with pytest.raises(RuntimeError, match="removeHead!: n must not be negative"):
        session.exec(f"w = {vector}; removeHead!(w, -1)")


# a and b / a or b as a condition: two truths known without their booleans combine as the
# booleans would; anything else (nulls, vectors, numbers, texts) goes through the operator
# with the same values, in the same order, with the same errors.
LOGIC_OPERANDS = ["a < b", "a == b", "isVoid(a)", "!isVoid(b)", "a", "b", "true", "bool(NULL)", "a > 1 2", "nowhere < 1"]


@pytest.mark.parametrize("op", ["and", "or"])
@pytest.mark.parametrize("left", LOGIC_OPERANDS)
def test_logic_conditions_give_the_general_results(session, op, left):
    for right in LOGIC_OPERANDS:
        cond = f"(({left}) {op} ({right}))"
        session.exec(CONDITION_BODY.replace("def f", "def known").replace("COND", cond))
        general = CONDITION_BODY.replace("def f", "def general").replace("COND", "c")
        session.exec(general.replace("out = []", f"out = []; c = {cond}"))
        for a, b in [("1", "2"), ("2", "1"), ("2", "2"), ("int(NULL)", "2"), ("true", "false"), ("NULL", "1.5"), ('"x"', '"y"')]:
            known = outcome(session, f"known({a}, {b})")
            assert known == outcome(session, f"general({a}, {b})"), (cond, a, b)
            if not known.startswith("error: "):
                assert session.exec(f"eqObj(known({a}, {b}), general({a}, {b}))").to_python(), (cond, a, b)


# Repeated reads of a plain dictionary by one STRING key give the object the dictionary
# holds, through any change between them; the reference reads by a SYMBOL key, which
# finds the same text key the general way.
KEYED_CHANGES = ["d[k].append!(9)", 'd[k] = 5 6', 'd["z"] = 1', "d.erase!(k)", "d.clear!()", "d = other", 'k = "y"',
                 'k = "x" + ""', "x = d[k]; x.append!(1)", "d[k] = d[k]", "other[k].append!(3)", 'd["y"] = 7; d.erase!("y")',
                 "d = dict(STRING, ANY)", "d[k] = NULL"]


@pytest.mark.parametrize("change", KEYED_CHANGES)
def test_repeated_keyed_reads_follow_the_dictionary(session, change):
    body = """def f(mutable d, k, mutable other) {
        out = []
        out.append!(isVoid(READ)); out.append!(READ); out.append!(size(READ))
        CHANGE
        out.append!(isVoid(READ)); out.append!(READ)
        d["new"] = 1
        out.append!(READ)
        return out
    }"""
    session.exec(body.replace("def f", "def keyed").replace("READ", "d[k]").replace("CHANGE", change))
    session.exec(body.replace("def f", "def general").replace("READ", "d[symbol(k)]").replace("CHANGE", change))
    make = 'd = dict(STRING, ANY); d["x"] = 1 2 3; d["y"] = `a`b; o = dict(STRING, ANY); o["x"] = 4 5; o["y"] = 6 7 8 9; '
    keyed = outcome(session, make + 'keyed(d, "x", o)')
    assert keyed == outcome(session, make + 'general(d, "x", o)')
    # The dictionaries end alike too.
    assert outcome(session, make + 'keyed(d, "x", o); [d, o]') == outcome(session, make + 'general(d, "x", o); [d, o]')


def test_keyed_reads_stay_right_once_a_read_stops_keeping_them(session):
    # Each key read once and then set (the kept read never used): after enough such rounds
    # the read goes the general way; before and after, every read gives the dictionary's value.
    body = """def f(mutable d) {
        out = []
        for (i in 0..299) {
            k = "k" + string(i % 7)
            out.append!(READ)
            d[k] = i
            if (i % 50 == 0) { out.append!(READ); out.append!(READ) }
        }
        return out
    }"""
    session.exec(body.replace("def f", "def keyed").replace("READ", "d[k]"))
    session.exec(body.replace("def f", "def general").replace("READ", "d[symbol(k)]"))
    both = "d = dict(STRING, ANY); d2 = dict(STRING, ANY); eqObj(keyed(d), general(d2)) and eqObj(d, d2)"
    assert session.exec(both).to_python()
    assert session.exec(both).to_python()  # the code again, its read now going the general way
