"""numpy reads engine vectors and matrices through the array protocol: `np.asarray`,
`np.array` and numpy's functions see exactly what `to_numpy` gives (values, dtype,
shape), and matrices with a zero dimension keep their shape both ways."""
import numpy as np
import pytest

import _corvalithcpp as cv


@pytest.fixture(autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


def engine(script):
    return cv._global_exec(script)


def assert_same_array(got, expected):
    assert isinstance(got, np.ndarray)
    assert got.dtype == expected.dtype
    assert got.shape == expected.shape
    if expected.dtype == object:
        assert [repr(x) for x in got.ravel()] == [repr(x) for x in expected.ravel()]
    else:
        np.testing.assert_array_equal(got, expected)


VECTORS = [
    "[true, false]", "[true, 00b, false]",
    "[1c, 2c]", "[1c, 00c]",
    "[1h, -2h]", "[1h, 00h]",
    "1 2 3", "[1, 00i, 3]",
    "[1l, 2l]", "[1l, 00l]",
    "[1.5f, 2.5f]", "[1.5f, 00f]",
    "1.5 2.5", "[1.5, 00F]",
    "[2024.01.02, 2024.01.03]", "[2024.01.02, 00d]",
    "[2024.01M, 2024.02M]",
    "[09:30:00.000, 00t]", "[09:30m, 09:31m]", "[09:30:00, 09:30:01]",
    "[2024.01.02T09:30:00, 00D]", "[2024.01.02T09:30:00.000, 00T]",
    "[09:30:00.000000001, 09:30:00.000000002]",
    "[2024.01.02T09:30:00.000000001, 00N]",
    "`a`b`a", "[\"x\", \"\", \"z\"]",
    "decimal64([1.25, 2.5], 2)", "decimal32([1.5, NULL], 1)",
    "[1, `a, 2.5]",                       # ANY vector
    "arrayVector(2 3, 1 2 3)",            # array vector
    "array(INT, 0)", "array(DOUBLE, 0)", "array(STRING, 0)",
]


@pytest.mark.parametrize("script", VECTORS)
def test_vectors_read_as_to_numpy_gives(script):
    v = engine(script)
    expected = v.to_numpy()
    assert_same_array(np.asarray(v), expected)
    assert_same_array(np.array(v), expected)


MATRIX_TYPES = ["BOOL", "CHAR", "SHORT", "INT", "LONG", "FLOAT", "DOUBLE"]


@pytest.mark.parametrize("type", MATRIX_TYPES)
@pytest.mark.parametrize("nulls", [False, True])
def test_matrices_read_with_their_shape(type, nulls):
    m = engine(f"m = matrix({type}, 3, 2); m[0] = [1, 0, 1]; m[1] = [0, 1, 1]; "
               + (f"m[1, 1] = 00{'b' if type == 'BOOL' else 'i'}; " if nulls else "") + "m")
    expected = m.to_numpy()
    assert expected.shape == (3, 2)
    assert_same_array(np.asarray(m), expected)


def test_the_matrix_is_not_transposed_or_boxed():
    m = engine("matrix([1, 2, 3], [4, 5, 6])")
    got = np.asarray(m)
    assert got.dtype == np.int32          # INT literals
    np.testing.assert_array_equal(got, [[1, 4], [2, 5], [3, 6]])


def test_numpy_functions_and_dtype_requests():
    v = engine("1.0 2.0 3.0 4.0")
    assert np.mean(v) == 2.5
    assert np.asarray(v, dtype="float32").dtype == np.float32
    np.testing.assert_array_equal(np.add(v, 1), [2, 3, 4, 5])
    np.testing.assert_array_equal(np.asarray(engine("1 2 00i")), [1.0, 2.0, np.nan])
    # the result never shares the engine's memory, so numpy's "no copy" cannot be honoured
    with pytest.raises(ValueError, match="avoid copy"):
        np.asarray(v, copy=False)
    assert np.asarray(v, copy=True).shape == (4,)


def test_a_subclass_to_numpy_is_what_numpy_reads():
    class Scaled(cv.Vector):
        def to_numpy(self):
            return np.array([7.0, 8.0])

    assert_same_array(np.asarray(Scaled()), np.array([7.0, 8.0]))


@pytest.mark.parametrize("shape", [(3, 0), (0, 3), (0, 0), (2, 1)])
def test_matrix_shapes_with_a_zero_dimension_round_trip(shape):
    array = np.zeros(shape)
    m = cv.Matrix.from_numpy(array)
    assert cv._shape(m).to_list() == list(shape)
    assert m.to_numpy().shape == shape
    assert np.asarray(m).shape == shape
    assert cv._rows(m).to_python() == shape[0]
    assert cv._cols(m).to_python() == shape[1]
