"""The file builtins against the files numpy and pandas write and read: arrays saved
by numpy load with their values, shapes, nulls and times; arrays the engine saves load
in numpy; delimited text written by pandas loads with inferred types."""
import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


ARRAYS = [
    np.array([1.5, np.nan, -2.0]),
    np.arange(12, dtype="<i4").reshape(3, 4),
    np.asfortranarray(np.arange(6, dtype=">i8").reshape(2, 3)),
    np.array([0, 255, 7], dtype=np.uint8),
    np.array([True, False]),
    np.array([1.25, 3.5], dtype=">f4"),
    np.array(["2024-01-02T10:00:00.123456789", "NaT"], dtype="M8[ns]"),
]


def as_numpy(value):
    result = value.to_numpy() if hasattr(value, "to_numpy") else np.asarray(value)
    return np.asarray(result)


@pytest.mark.parametrize("array", ARRAYS, ids=[str(a.dtype) + str(a.shape) for a in ARRAYS])
def test_numpy_arrays_load_with_values_and_shape(tmp_path, array):
    path = tmp_path / "a.npy"
    np.save(path, array)
    loaded = as_numpy(E(f'loadNpy("{path}")', {}))
    assert loaded.shape == array.shape
    if array.dtype.kind == "M":
        np.testing.assert_array_equal(loaded.astype("M8[ns]"), array)  # NaT matches NaT
    else:
        np.testing.assert_array_equal(loaded.astype(float), array.astype(float))


def test_archives_load_stored_and_deflated(tmp_path):
    for save in (np.savez, np.savez_compressed):
        path = tmp_path / f"{save.__name__}.npz"
        save(path, prices=np.linspace(0, 1, 1000), ids=np.arange(500) % 7, grid=np.eye(3))
        loaded = E(f'd = loadNpz("{path}"); [keys(d), d[`prices], d[`ids], d[`grid]]', {})
        names, prices, ids, grid = loaded
        assert list(names) == ["prices", "ids", "grid"]
        np.testing.assert_array_equal(as_numpy(prices), np.linspace(0, 1, 1000))
        np.testing.assert_array_equal(as_numpy(ids), np.arange(500) % 7)
        np.testing.assert_array_equal(as_numpy(grid), np.eye(3))


def test_saved_arrays_load_in_numpy(tmp_path):
    E(f'saveAsNpy(matrix(1.5 NULL 2, 3 4 5), "{tmp_path}/m.npy"); '
      f'saveAsNpy([2024.01.02, NULL], "{tmp_path}/d.npy"); saveAsNpy(1h 2h 3h, "{tmp_path}/s.npy")', {})
    np.testing.assert_array_equal(np.load(tmp_path / "m.npy"), [[1.5, 3], [np.nan, 4], [2, 5]])
    assert np.load(tmp_path / "d.npy").tolist()[1] is None  # NaT
    assert np.load(tmp_path / "d.npy").dtype == np.dtype("M8[D]")
    assert np.load(tmp_path / "s.npy").dtype == np.dtype("<i2")


def test_text_written_by_pandas_loads_with_inferred_types(tmp_path):
    frame = pd.DataFrame({
        "sym": ["AAPL", "MS,FT", 'say "x"'],
        "qty": [10, None, 30],
        "price": [1.5, 2.25, None],
        "day": pd.to_datetime(["2024-01-02", "2024-01-03", None]),
    })
    path = tmp_path / "f.csv"
    frame.to_csv(path, index=False)
    types = E(f'exec type from extractTextSchema("{path}")', {})
    assert list(types) == ["STRING", "DOUBLE", "DOUBLE", "DATE"]  # pandas writes 10.0 for a column with a null
    table = E(f'loadText("{path}")', {}).to_pandas()
    assert list(table["sym"]) == ["AAPL", "MS,FT", 'say "x"']
    assert table["qty"].isna().tolist() == [False, True, False]
    assert table["day"].iloc[1] == pd.Timestamp("2024-01-03")
