"""numpy masked arrays: a masked element is a null (the empty text of a text type) wherever an array reaches the
engine (vectors of any target type, matrices, table columns, session variables,
array-vector rows, dictionary values), and a masked element standing alone
(numpy.ma.masked, a zero-dimensional masked array with its mask set) is a null wherever
it stands: on its own, or in a list, tuple, dict or object array. Masked values are never
range-checked or parsed."""
import datetime
import decimal

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
MA = np.ma.masked_array


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.mark.parametrize("array,type,expected", [
    (MA([1, 2, 3], mask=[0, 1, 0]), None, ("LONG", [1, None, 3])),
    (MA([1, 2, 3], mask=[0, 1, 0]), "INT", ("INT", [1, None, 3])),
    (MA([1.5, 2.5], mask=[1, 0], dtype="float32"), None, ("FLOAT", [None, 2.5])),
    (MA([True, False], mask=[0, 1]), None, ("BOOL", [True, None])),
    (MA(["a", "b", "c"], mask=[1, 0, 1]), None, ("STRING", ["", "b", ""])),
    (MA([b"a", b"b"], mask=[0, 1]), None, ("BLOB", [b"a", b""])),
    (MA(["x", "y"], mask=[0, 1]), "SYMBOL", ("SYMBOL", ["x", ""])),
    (MA(np.array(["2024-01-02", "2024-01-03"], dtype="datetime64[D]"), mask=[1, 0]), None,
     ("DATE", [None, datetime.date(2024, 1, 3)])),
    # NaT and masked elements are both nulls
    (MA(np.array(["2024-01-02", "NaT", "2024-01-04"], dtype="datetime64[D]"), mask=[1, 0, 0]), "LONG",
     ("LONG", [None, None, 19726])),
    (MA(np.array([5, "NaT", 7, 8], dtype="timedelta64[s]"), mask=[0, 0, 1, 0]), "SECOND",
     ("SECOND", [datetime.time(0, 0, 5), None, None, datetime.time(0, 0, 8)])),
    (MA(np.array([5, 7, 8], dtype=">i4"), mask=[0, 1, 0]), None, ("INT", [5, None, 8])),
    (MA([1.5, 2.25], mask=[1, 0]), "DECIMAL32(2)", ("DECIMAL32(2)", [None, decimal.Decimal("2.25")])),
    (MA(np.array(["a", 2, None], dtype=object), mask=[0, 1, 0]), None, ("STRING", ["a", "", ""])),
    (MA(np.array([1, "a"], dtype=object), mask=[0, 1]), None, ("LONG", [1, None])),
    # masked values beyond the target's range, or that are no text of its type, are not read
    (MA([1000, 2, -5000], mask=[1, 0, 1]), "CHAR", ("CHAR", [None, 2, None])),
    (MA(np.array([1, 2 ** 64 - 1], dtype="uint64"), mask=[0, 1]), "LONG", ("LONG", [1, None])),
    (MA([0.5, 1e300], mask=[0, 1]), "FLOAT", ("FLOAT", [0.5, None])),
    (MA(["2024.01.02", "garbage"], mask=[0, 1]), "DATE", ("DATE", [datetime.date(2024, 1, 2), None])),
    # every element masked: nulls of the type the data would give
    (MA([1000, 2000], mask=[1, 1]), "CHAR", ("CHAR", [None, None])),
    (MA(["x", "y"], mask=[1, 1]), "INT", ("INT", [None, None])),
    (MA([1, 2], mask=[1, 1], dtype="int16"), None, ("SHORT", [None, None])),
    # nothing masked, no mask at all, a strided view
    (MA([1, 2], mask=[0, 0]), None, ("LONG", [1, 2])),
    (MA([1, 2]), None, ("LONG", [1, 2])),
    (MA(np.arange(10), mask=np.arange(10) % 3 == 0)[::2], None, ("LONG", [None, 2, 4, None, 8])),
])
def test_masked_elements_are_nulls(array, type, expected):
    assert T.to_vector(array, type) == ("VECTOR",) + expected


def test_masked_elements_of_an_any_target_and_of_objects_only_are_nulls():
    assert cv.convert_vector(MA([1, 2], mask=[1, 0]), 1, "ANY").to_list() == [None, 2]
    assert cv.convert_vector(MA(np.array([1, 2], dtype=object), mask=[1, 1]), 1).to_list() == [None, None]


def test_masked_arrays_are_nulls_on_every_way_into_the_engine():
    masked = MA([1, 2, 3], mask=[0, 1, 0])
    assert cv.Vector.from_numpy(masked).to_list() == [1, None, 3]
    assert cv._global_exec("x", {"x": masked}).to_list() == [1, None, 3]
    s = cv.Session()
    s.variable({"v": masked})
    assert s.exec("v").to_list() == [1, None, 3]
    s.exec("t = table(1:0, `a`b, [INT, DOUBLE])")
    s.exec("tableInsert(t, x, y)", {"x": masked, "y": MA([0.5, 1.5, 2.5], mask=[1, 0, 0])})
    assert s.exec("t").to_pandas().astype(object).where(lambda f: f.notna(), None).values.tolist() == [
        [1, None], [None, 1.5], [3, 2.5]]
    table = cv.convert_table({"a": masked}, {"a": "INT"})
    assert table["a"].to_list() == [1, None, 3]
    keyed = cv.create_dictionary_with_key_and_val(["a", "b", "c"], masked, None, None, True)
    assert keyed.to_dict() == {"a": 1, "b": None, "c": 3}
    rows = cv.convert_vector([masked, MA([4.0, 5.0], mask=[1, 0])], 2, "DOUBLE[]")
    assert rows.to_list() == [[1.0, None, 3.0], [None, 5.0]]
    # a matrix keeps the mask of each cell: columns [1, 3] and [masked, 4]
    matrix = cv.convert_matrix(MA([[1, 2], [3, 4]], mask=[[0, 1], [0, 0]]), None)
    assert matrix.to_list() == [[1, 3], [None, 4]]


@pytest.mark.parametrize("items,type,expected", [
    ([1, np.ma.masked, 3], None, ("LONG", [1, None, 3])),
    ([1, np.ma.masked, 3], "INT", ("INT", [1, None, 3])),
    (["a", np.ma.masked], None, ("STRING", ["a", ""])),
    ([np.ma.masked, 1.5], "DECIMAL64(1)", ("DECIMAL64(1)", [None, decimal.Decimal("1.5")])),
    ([MA([1, 2], mask=[0, 1])[1], 2.5], None, ("DOUBLE", [None, 2.5])),
])
def test_the_masked_constant_in_a_list_is_a_null(items, type, expected):
    assert T.to_vector(items, type) == ("VECTOR",) + expected


def test_the_masked_constant_on_its_own_is_a_null():
    assert cv._global_exec("isNull(x)", {"x": np.ma.masked}).to_python() is True
    assert T.to_scalar(np.ma.masked, "INT") == ("INT", None, None)


def objects(*values):
    """A numpy array of the Python objects given, each kept as it is."""
    array = np.empty(len(values), dtype=object)
    for i, value in enumerate(values):
        array[i] = value
    return array


def session_value(m):
    s = cv.Session()
    s.variable({"v": m})
    return [s.exec("isNull(v)").to_python()]


# A masked element standing alone: numpy's masked constant, and zero-dimensional masked
# arrays with the mask set, whose values would be refused or read as a number if the
# conversion looked at them.
MASKED_ELEMENTS = {
    "numpy.ma.masked": np.ma.masked,
    "masked int": MA(5, mask=True),
    "masked wide int": MA(1000, mask=True),
    "masked float": MA(1.5, mask=True),
    "masked text": MA("x", mask=True),
    "masked date": MA(np.datetime64("2024-01-02"), mask=True),
}

# Each way is given the masked element m and answers the values it made of it and of a
# plain value beside it.
WAYS_IN = {
    "convert_scalar": (lambda m: [cv.convert_scalar(m).to_python()], [None]),
    "convert_scalar INT": (lambda m: [cv.convert_scalar(m, "INT").to_python()], [None]),
    "engine value": (lambda m: [cv._global_exec("isNull(x)", {"x": m}).to_python()], [True]),
    "session variable": (session_value, [True]),
    "operand": (lambda m: [(cv.Int(3) + m).to_python()], [None]),
    "Decimal32 class": (lambda m: [cv.Decimal32(m, 2).to_python()], [None]),
    "create_vector default": (lambda m: cv.create_vector("INT", 2, 2, m).to_list(), [None, None]),
    "list": (lambda m: cv.Vector.from_list([m, 1]).to_list(), [None, 1]),
    "list INT": (lambda m: cv.Vector.from_list([m, 1], type="INT").to_list(), [None, 1]),
    "list CHAR": (lambda m: cv.Vector.from_list([m, 1], type="CHAR").to_list(), [None, 1]),
    "list DOUBLE": (lambda m: cv.Vector.from_list([m, 1.5], type="DOUBLE").to_list(), [None, 1.5]),
    "list DATE": (lambda m: cv.Vector.from_list([m, 1], type="DATE").to_list(), [None, datetime.date(1970, 1, 2)]),
    "list DECIMAL32(1)": (lambda m: cv.Vector.from_list([m, 1], type="DECIMAL32(1)").to_list(),
                          [None, decimal.Decimal("1.0")]),
    "list STRING": (lambda m: cv.Vector.from_list([m, "a"], type="STRING").to_list(), ["", "a"]),
    "list SYMBOL": (lambda m: cv.Vector.from_list([m, "a"], type="SYMBOL").to_list(), ["", "a"]),
    "tuple INT": (lambda m: cv.Vector.from_tuple((m, 1), type="INT").to_list(), [None, 1]),
    "objects": (lambda m: cv.Vector.from_numpy(objects(m, 1)).to_list(), [None, 1]),
    "objects INT": (lambda m: cv.Vector.from_numpy(objects(m, 1), type="INT").to_list(), [None, 1]),
    "objects BOOL": (lambda m: cv.Vector.from_numpy(objects(m, True), type="BOOL").to_list(), [None, True]),
    "objects STRING": (lambda m: cv.Vector.from_numpy(objects(m, "a"), type="STRING").to_list(), ["", "a"]),
    "pandas objects": (lambda m: cv.convert_vector(pd.Series(objects(m, 1)), 0).to_list(), [None, 1]),
    "pandas objects INT": (lambda m: cv.convert_vector(pd.Series(objects(m, 1)), 0, "INT").to_list(), [None, 1]),
    "any vector": (lambda m: cv.convert_vector([m, 1], 1).to_list(), [None, 1]),
    "engine list": (lambda m: cv._global_exec("x", {"x": [m, 1]}).to_list(), [None, 1]),
    "dict values": (lambda m: list(cv.convert_dictionary({"a": m, "b": 1}, None, None, True).to_dict().values()),
                    [None, 1]),
    "dict values INT": (lambda m: list(cv.convert_dictionary({"a": m, "b": 1}, "STRING", "INT", True)
                                       .to_dict().values()), [None, 1]),
    "engine dict": (lambda m: list(cv._global_exec("x", {"x": {"a": m, "b": 1}}).to_dict().values()), [None, 1]),
    "matrix of lists": (lambda m: cv.convert_matrix([[m, 1]], "INT").to_list()[0], [None, 1]),
    "array vector rows": (lambda m: cv.convert_vector([[m, 1]], 2).to_list()[0], [None, 1]),
    "array vector rows INT[]": (lambda m: cv.convert_vector([[m, 1]], 2, "INT[]").to_list()[0], [None, 1]),
    "table column INT": (lambda m: cv.convert_table({"a": [m, 1]}, {"a": "INT"})["a"].to_list(), [None, 1]),
    "DataFrame column of objects": (lambda m: cv.convert_table(pd.DataFrame({"a": pd.Series(objects(m, 1))}), {})
                                    ["a"].to_list(), [None, 1]),
}


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("element", MASKED_ELEMENTS)
@pytest.mark.parametrize("way", WAYS_IN)
def test_a_masked_element_is_a_null_wherever_it_stands(way, element):
    convert, expected = WAYS_IN[way]
    assert convert(MASKED_ELEMENTS[element]) == expected


@pytest.mark.parametrize("convert,expected", [
    (lambda m: cv.convert_scalar(m, "INT").to_python(), 5),
    (lambda m: cv.Vector.from_list([m, 1], type="INT").to_list(), [5, 1]),
    (lambda m: cv.Vector.from_numpy(objects(m, 1), type="INT").to_list(), [5, 1]),
])
def test_a_zero_dimensional_masked_array_without_its_mask_set_is_its_value(convert, expected):
    assert convert(MA(5, mask=False)) == expected
