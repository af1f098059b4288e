"""A finite float beyond the FLOAT range is refused with DataError on every way Python
data reaches a FLOAT, as a scalar is; NaN and the infinities stay nulls there."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
FLT_MAX = float(np.finfo(np.float32).max)


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def flat(value):
    """The elements of a vector, a one-column table or matrix, or a one-row array vector."""
    if isinstance(value, cv.Table):
        return value["f"].to_list()
    if isinstance(value, (cv.ArrayVector, cv.Matrix)):
        return value.to_list()[0]
    return value.to_list()


# Each way builds a FLOAT from the Python floats it is given; the text is part of what
# it refuses a value beyond the range with.
WAYS = {
    "list": (lambda v: cv.Vector.from_list(v, type="FLOAT"), "(at index 1) must be of FLOAT type."),
    "tuple": (lambda v: cv.Vector.from_tuple(tuple(v), type="FLOAT"), "(at index 1) must be of FLOAT type."),
    "numpy float64": (lambda v: cv.Vector.from_numpy(np.array(v), type="FLOAT"),
                      "float64 cannot be converted because it exceeds the range of FLOAT."),
    "numpy objects": (lambda v: cv.Vector.from_numpy(np.array(v, dtype=object), type="FLOAT"),
                      "(at index 1) must be of FLOAT type."),
    "numpy matrix": (lambda v: cv.convert_matrix(np.array([v]).T, "FLOAT"),
                     "float64 cannot be converted because it exceeds the range of FLOAT."),
    "pandas float64": (lambda v: cv.convert_vector(pd.Series(v), 0, "FLOAT"),
                       "float64 cannot be converted because it exceeds the range of FLOAT."),
    "pandas Float64": (lambda v: cv.convert_vector(pd.Series(v, dtype="Float64"), 0, "FLOAT"),
                       "Float64 cannot be converted because it exceeds the range of FLOAT."),
    "arrow": (lambda v: cv.convert_vector(pa.array(v), 0, "FLOAT"),
              "double cannot be converted because it exceeds the range of FLOAT."),
    "arrow chunks": (lambda v: cv.convert_vector(pa.chunked_array([v[:1], v[1:]]), 0, "FLOAT"),
                     "double cannot be converted because it exceeds the range of FLOAT."),
    "dict column": (lambda v: cv.convert_table({"f": np.array(v)}, {"f": "FLOAT"}),
                    'Column "f": float64 cannot be converted because it exceeds the range of FLOAT.'),
    "DataFrame column": (lambda v: cv.convert_table(pd.DataFrame({"f": v}), {"f": "FLOAT"}),
                         'Column "f": float64 cannot be converted because it exceeds the range of FLOAT.'),
    "array vector row": (lambda v: cv.convert_vector([v], 2, "FLOAT[]"), "must be of FLOAT[] type."),
}


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("beyond", [1e300, -3.5e38, np.nextafter(FLT_MAX, np.inf)])
def test_a_finite_float_beyond_the_float_range_is_refused(way, beyond):
    convert, message = WAYS[way]
    with pytest.raises(cv.DataError) as info:
        convert([0.5, beyond])
    assert message in str(info.value)


@pytest.mark.parametrize("way", WAYS)
def test_infinities_and_nan_are_nulls_and_the_largest_float_fits(way):
    convert, _ = WAYS[way]
    values = flat(convert([np.inf, -np.inf, np.nan, FLT_MAX, 0.5]))
    # A pandas Float64 column holds NaN as its missing value.
    assert values == [None, None, None, FLT_MAX, 0.5]

