"""Life cycle of the Python type cache: built once by pyobjs_init, released by the
runtime's shutdown, required by every conversion."""
import sys

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

T = cv._convert_testing

NO_CACHE = "The Python type cache is not initialized: call pyobjs_init() before converting values."


@pytest.fixture
def fresh_cache():
    """Starts without a cache and leaves a normally built one behind."""
    T.release_type_cache()
    yield
    T.release_type_cache()
    cv.pyobjs_init()


@pytest.mark.parametrize("conversion", [
    lambda: T.dtype_to_type(np.dtype("int32")),
    lambda: T.infer_element_type(1),
    lambda: T.infer_sequence_type([1, 2]),
    lambda: T.decimal_scale(1),
    lambda: T.to_vector([1, 2]),
    lambda: T.to_set({1}),
    lambda: T.to_dictionary({"a": 1}),
    lambda: T.to_matrix([[1]]),
    lambda: T.to_table({"a": [1]}),
    lambda: T.to_constant(np.array([1])),
    lambda: T.to_constant(pd.Series([1])),
])
def test_conversions_refuse_to_run_without_the_cache(fresh_cache, conversion):
    with pytest.raises(cv.InterfaceError) as info:
        conversion()
    assert str(info.value) == NO_CACHE


def test_engine_values_do_not_reach_numpy_or_pandas_without_the_cache():
    vector = T.hold([1, 2])
    table = T.hold_table({"a": [1]})
    T.release_type_cache()
    try:
        for conversion in (vector.to_numpy, table.to_pandas):
            with pytest.raises(cv.InterfaceError) as info:
                conversion()
            assert str(info.value) == NO_CACHE
    finally:
        cv.pyobjs_init()


def test_pyobjs_init_builds_once_and_again_after_release(fresh_cache):
    assert T.type_cache_flags() is None
    assert cv.pyobjs_init() is None
    first = T.type_cache_identity()
    cv.pyobjs_init()
    assert T.type_cache_identity() == first
    T.release_type_cache()
    assert T.type_cache_flags() is None
    cv.pyobjs_init()
    assert T.type_cache_flags() is not None


def test_installed_versions_set_every_flag(fresh_cache):
    cv.pyobjs_init()
    assert T.type_cache_flags() == {
        "numpyIs120OrLater": True, "pandasIs20OrLater": True, "pandasIs12OrLater": True,
        "pyarrowImported": True, "pyarrowFound": True,
    }
    assert T.type_cache_member("paTableType") is not None
    assert T.type_cache_member("ndarrayType") is np.ndarray


@pytest.mark.parametrize("numpy_version,expected", [
    ("1.19.5", False), ("1.20.0", True), ("1.9.0", False), ("2.4.6", True),
])
def test_numpy_version_flag_compares_release_numbers(fresh_cache, monkeypatch, numpy_version, expected):
    monkeypatch.setattr(np, "__version__", numpy_version)
    cv.pyobjs_init()
    assert T.type_cache_flags()["numpyIs120OrLater"] is expected


@pytest.mark.parametrize("pandas_version,is12,is20", [
    ("1.1.5", False, False), ("1.5.3", True, False), ("2.0.0", True, True), ("2.0.0rc1", True, False),
])
def test_pandas_version_flags_decide_the_optional_members(fresh_cache, monkeypatch, pandas_version, is12, is20):
    monkeypatch.setattr(pd, "__version__", pandas_version)
    cv.pyobjs_init()
    flags = T.type_cache_flags()
    assert (flags["pandasIs12OrLater"], flags["pandasIs20OrLater"]) == (is12, is20)
    assert (T.type_cache_member("float32Dtype") is not None) == is12
    assert (T.type_cache_member("float64Dtype") is not None) == is12
    # pyarrow is installed: its members are there, ArrowDtype only with pandas 2.0.
    assert T.type_cache_member("paBool") is not None
    assert (T.type_cache_member("arrowDtypeType") is not None) == is20


def test_a_missing_pyarrow_leaves_the_pyarrow_members_empty(fresh_cache, monkeypatch):
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    cv.pyobjs_init()
    flags = T.type_cache_flags()
    assert flags["pyarrowFound"] is False and flags["pyarrowImported"] is False
    for member in ("pyarrowModule", "paBool", "paTableType", "arrowDtypeType"):
        assert T.type_cache_member(member) is None
    # A pyarrow-backed dtype cannot be recognised, and nothing touches the empty members.
    with pytest.raises(cv.DataError, match="^Cannot convert from numpy dtype uint8.$"):
        T.dtype_to_type(np.dtype("uint8"), True)


def test_a_failed_build_leaves_no_cache_and_can_be_retried(fresh_cache, monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError):
        cv.pyobjs_init()
    assert T.type_cache_flags() is None
    monkeypatch.undo()
    cv.pyobjs_init()
    assert T.type_cache_flags()["numpyIs120OrLater"] is True


def test_an_invalid_version_text_propagates_the_python_error(fresh_cache, monkeypatch):
    monkeypatch.setattr(pd, "__version__", "not a version")
    with pytest.raises(Exception) as info:
        cv.pyobjs_init()
    assert type(info.value).__name__ == "InvalidVersion"
    assert T.type_cache_flags() is None
