"""Doubles given FLOAT, on every way Python data reaches a FLOAT. A value converted on its
own (a scalar, an item of a list, tuple, set, dict or object array) becomes an infinite
FLOAT beyond the float range; a numpy, pandas or Arrow buffer converted in bulk makes it
a null there. NaN and the infinities are nulls on both; the Float class rounds its
argument to single precision, infinities included."""
import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import _corvalithcpp as cv

FLT_MAX = float(np.finfo(np.float32).max)
NORMAL = 1.25


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def flat(value):
    """The Python values of a scalar, a vector, a set, a dictionary's values, a one-column
    table, a one-column matrix or a one-row array vector."""
    if isinstance(value, cv.Scalar):
        return [value.to_python()]
    if isinstance(value, cv.Table):
        return value["f"].to_list()
    if isinstance(value, cv.Set):
        return [item.to_python() for item in value]
    if isinstance(value, cv.Dictionary):
        return list(value.to_dict().values())
    if isinstance(value, (cv.ArrayVector, cv.Matrix)):
        return value.to_list()[0]
    return value.to_list()


def items(v):
    """The values a way is given: a normal value and the value under test."""
    return [NORMAL, v]


# Ways that convert each value on its own.
ONE_BY_ONE = {
    "convert_scalar": lambda v: cv.convert_scalar(v, "FLOAT"),
    "convert_scalar numpy float64": lambda v: cv.convert_scalar(np.float64(v), "FLOAT"),
    "create_vector fill": lambda v: cv.create_vector("FLOAT", 1, 1, v),
    "list": lambda v: cv.Vector.from_list(items(v), type="FLOAT"),
    "tuple": lambda v: cv.Vector.from_tuple(tuple(items(v)), type="FLOAT"),
    "list of numpy float64": lambda v: cv.Vector.from_list([np.float64(x) for x in items(v)], type="FLOAT"),
    "set": lambda v: cv.convert_set({v}, "FLOAT"),
    "dictionary values": lambda v: cv.convert_dictionary({"a": NORMAL, "b": v}, "STRING", "FLOAT", True),
    "numpy objects": lambda v: cv.Vector.from_numpy(np.array(items(v), dtype=object), type="FLOAT"),
    "pandas objects": lambda v: cv.convert_vector(pd.Series(items(v), dtype=object), 0, "FLOAT"),
    "matrix of lists": lambda v: cv.convert_matrix([items(v)], "FLOAT"),
    "array vector of list rows": lambda v: cv.convert_vector([items(v)], 2, "FLOAT[]"),
    "table column of a list": lambda v: cv.convert_table({"f": items(v)}, {"f": "FLOAT"}),
    "DataFrame column of objects": lambda v: cv.convert_table(
        pd.DataFrame({"f": pd.Series(items(v), dtype=object)}), {"f": "FLOAT"}),
}

# Ways that convert a numpy, pandas or Arrow buffer in bulk.
IN_BULK = {
    "numpy float64": lambda v: cv.Vector.from_numpy(np.array(items(v)), type="FLOAT"),
    "numpy matrix": lambda v: cv.convert_matrix(np.array([items(v)]).T, "FLOAT"),
    "numpy masked array": lambda v: cv.Vector.from_numpy(np.ma.masked_array(items(v), mask=[0, 0]), type="FLOAT"),
    "array vector of numpy rows": lambda v: cv.convert_vector([np.array(items(v))], 2, "FLOAT[]"),
    "pandas float64": lambda v: cv.convert_vector(pd.Series(items(v)), 0, "FLOAT"),
    "pandas Float64": lambda v: cv.convert_vector(pd.Series(items(v), dtype="Float64"), 0, "FLOAT"),
    "pandas Arrow double": lambda v: cv.convert_vector(pd.Series(items(v), dtype=pd.ArrowDtype(pa.float64())), 0,
                                                       "FLOAT"),
    "pandas Arrow list": lambda v: cv.convert_vector(
        pd.Series([items(v)], dtype=pd.ArrowDtype(pa.list_(pa.float64()))), 2, "FLOAT[]"),
    "arrow": lambda v: cv.convert_vector(pa.array(items(v)), 0, "FLOAT"),
    "arrow chunks": lambda v: cv.convert_vector(pa.chunked_array([[NORMAL], [v]]), 0, "FLOAT"),
    "arrow list": lambda v: cv.convert_vector(pa.array([items(v)]), 2, "FLOAT[]"),
    "DataFrame column": lambda v: cv.convert_table(pd.DataFrame({"f": items(v)}), {"f": "FLOAT"}),
    "table column of an array": lambda v: cv.convert_table({"f": np.array(items(v))}, {"f": "FLOAT"}),
}

FLOAT_CLASS = {"Float class": cv.Float}

# The value given, and what each kind of way makes of it: one by one, in bulk, the
# Float class. None is the null.
VALUES = [
    (1e300, math.inf, None, math.inf),
    (-1e300, -math.inf, None, -math.inf),
    (3.5e38, math.inf, None, math.inf),
    (FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX),
    (-FLT_MAX, None, None, None),  # the most negative float is the FLOAT null
    (math.inf, None, None, math.inf),
    (-math.inf, None, None, -math.inf),
    (math.nan, None, None, None),
    (0.1, float(np.float32(0.1)), float(np.float32(0.1)), float(np.float32(0.1))),
]

CASES = [pytest.param(way, value, expected, id=f"{way}-{value!r}")
         for ways, column in ((ONE_BY_ONE, 1), (IN_BULK, 2), (FLOAT_CLASS, 3))
         for way in ways
         for value, *results in VALUES
         for expected in [results[column - 1]]]
WAYS = {**ONE_BY_ONE, **IN_BULK, **FLOAT_CLASS}


@pytest.mark.parametrize("way,value,expected", CASES)
def test_a_double_given_float(way, value, expected):
    *before, last = flat(WAYS[way](value))
    if expected is None:
        assert last is None
    else:
        assert last == expected
    # The normal value beside it comes through unchanged.
    assert before in ([], [NORMAL])
