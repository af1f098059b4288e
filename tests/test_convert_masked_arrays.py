"""numpy masked arrays: a masked element is a null (the empty text of a text type) wherever an array reaches the
engine (vectors of any target type, matrices, table columns, session variables,
array-vector rows, dictionary values), and numpy.ma.masked in a list or on its own is
a null. Masked values are never range-checked or parsed."""
import datetime
import decimal

import numpy as np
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
