"""Temporal values between Python, numpy and the engine, unit by unit."""
import datetime

import numpy as np
import pandas as pd
import pytest

import _corvalithcpp as cv

T = cv._convert_testing
DT = datetime.datetime(2024, 1, 2, 3, 4, 5, 678901)
EPOCH_NS_2024_01_02 = 1704153600 * 10 ** 9


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


@pytest.mark.parametrize("value,type,expected", [
    # Python datetime values to each engine type, read back
    (DT, None, ("TIMESTAMP", None, datetime.datetime(2024, 1, 2, 3, 4, 5, 678000))),
    (DT, "DATE", ("DATE", None, datetime.date(2024, 1, 2))),
    (DT, "MONTH", ("MONTH", None, datetime.date(2024, 1, 1))),
    (DT, "TIME", ("TIME", None, datetime.time(3, 4, 5, 678000))),
    (DT, "MINUTE", ("MINUTE", None, datetime.time(3, 4))),
    (DT, "SECOND", ("SECOND", None, datetime.time(3, 4, 5))),
    (DT, "DATETIME", ("DATETIME", None, datetime.datetime(2024, 1, 2, 3, 4, 5))),
    (DT, "NANOTIME", ("NANOTIME", None, (3 * 3600 + 4 * 60 + 5) * 10 ** 9 + 678901000)),
    (DT, "NANOTIMESTAMP", ("NANOTIMESTAMP", None, EPOCH_NS_2024_01_02 + (3 * 3600 + 4 * 60 + 5) * 10 ** 9 + 678901000)),
    (DT, "DATEHOUR", ("DATEHOUR", None, datetime.datetime(2024, 1, 2, 3))),
    (datetime.datetime(1969, 12, 31, 23, 59, 59), "TIMESTAMP",
     ("TIMESTAMP", None, datetime.datetime(1969, 12, 31, 23, 59, 59))),
    (datetime.datetime(1, 1, 1), "DATE", ("DATE", None, datetime.date(1, 1, 1))),
    (datetime.date(2024, 1, 2), None, ("DATE", None, datetime.date(2024, 1, 2))),
    (datetime.date(1970, 1, 1), "MONTH", ("MONTH", None, datetime.date(1970, 1, 1))),
    (datetime.date(1970, 1, 1), "DATETIME", ("DATETIME", None, datetime.datetime(1970, 1, 1))),
    (datetime.date(2024, 1, 2), "NANOTIMESTAMP", ("NANOTIMESTAMP", None, EPOCH_NS_2024_01_02)),
    (datetime.time(1, 2, 3, 4000), None, ("NANOTIME", None, 3723004 * 10 ** 6)),
    (datetime.time(1, 2, 3, 4000), "TIME", ("TIME", None, datetime.time(1, 2, 3, 4000))),
    (datetime.time(1, 2, 3, 4000), "MONTH", ("MONTH", None, None)),
    (datetime.time(1, 2, 3), "DATE", ("DATE", None, None)),
    # pandas Timestamps keep their nanoseconds
    (pd.Timestamp("2024-01-02 00:00:00.123456789"), "NANOTIMESTAMP",
     ("NANOTIMESTAMP", None, EPOCH_NS_2024_01_02 + 123456789)),
    (pd.Timestamp("2024-01-02 00:00:00.123456789"), None,
     ("TIMESTAMP", None, datetime.datetime(2024, 1, 2, 0, 0, 0, 123000))),
])
def test_python_temporal_values(value, type, expected):
    assert T.to_scalar(value, type) == expected


@pytest.mark.parametrize("value,type,message", [
    (DT, "INT", "Unsupported conversion from python datetime.datetime to INT"),
    (datetime.date(2024, 1, 2), "STRING", "Unsupported conversion from python datetime.date to STRING"),
    (datetime.time(1, 2), "DOUBLE", "Unsupported conversion from python datetime.time to DOUBLE"),
    (datetime.datetime(2050, 1, 1), "DATETIME",
     "datetime.datetime cannot be converted because it exceeds the range of DATETIME."),
    (datetime.datetime(2300, 1, 1), "NANOTIMESTAMP",
     "datetime.datetime cannot be converted because it exceeds the range of NANOTIMESTAMP."),
    (datetime.date(1600, 1, 1), "NANOTIMESTAMP",
     "datetime.date cannot be converted because it exceeds the range of NANOTIMESTAMP."),
])
def test_refused_python_temporal_values(value, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_scalar(value, type)
    assert str(info.value) == message


@pytest.mark.parametrize("value,type,expected", [
    # numpy datetime64 by unit, to its own type and to other temporal types
    (np.datetime64("2020-01", "M"), None, ("MONTH", None, datetime.date(2020, 1, 1))),
    (np.datetime64("2024-01-02", "D"), None, ("DATE", None, datetime.date(2024, 1, 2))),
    (np.datetime64("2024-01-02T03", "h"), None, ("DATEHOUR", None, datetime.datetime(2024, 1, 2, 3))),
    (np.datetime64("2024-01-02T03:04", "m"), None, ("DATETIME", None, datetime.datetime(2024, 1, 2, 3, 4))),
    (np.datetime64("2024-01-02T03:04:05", "s"), None, ("DATETIME", None, datetime.datetime(2024, 1, 2, 3, 4, 5))),
    (np.datetime64("2024-01-02T03:04:05.123", "ms"), None,
     ("TIMESTAMP", None, datetime.datetime(2024, 1, 2, 3, 4, 5, 123000))),
    (np.datetime64("2024-01-02T00:00:00.000001", "us"), None, ("NANOTIMESTAMP", None, EPOCH_NS_2024_01_02 + 1000)),
    (np.datetime64("2024-01-02", "ns"), None, ("NANOTIMESTAMP", None, EPOCH_NS_2024_01_02)),
    (np.datetime64("NaT"), None, ("NANOTIMESTAMP", None, None)),
    (np.datetime64("NaT", "D"), "TIMESTAMP", ("TIMESTAMP", None, None)),
    # 64-bit targets are computed in 64 bits and in the right unit, also beyond 2038
    (np.datetime64("2100-01-01T00:00:00", "s"), "TIMESTAMP", ("TIMESTAMP", None, datetime.datetime(2100, 1, 1))),
    (np.datetime64("2100-01-01T00:00", "m"), "TIMESTAMP", ("TIMESTAMP", None, datetime.datetime(2100, 1, 1))),
    (np.datetime64("2100-01-01T05", "h"), "TIMESTAMP", ("TIMESTAMP", None, datetime.datetime(2100, 1, 1, 5))),
    (np.datetime64("2024-01-02", "D"), "NANOTIMESTAMP", ("NANOTIMESTAMP", None, EPOCH_NS_2024_01_02)),
    (np.datetime64("2024-03", "M"), "DATE", ("DATE", None, datetime.date(2024, 3, 1))),
    (np.datetime64("1969-12-31T23:59:59.500", "ms"), "DATETIME",
     ("DATETIME", None, datetime.datetime(1969, 12, 31, 23, 59, 59))),
    (np.datetime64("2024-01-02T01:30", "m"), "TIME", ("TIME", None, datetime.time(1, 30))),
    (np.datetime64("2024-01-02T01:30:15.25", "ms"), "SECOND", ("SECOND", None, datetime.time(1, 30, 15))),
    (np.datetime64("2024-05-17", "D"), "MONTH", ("MONTH", None, datetime.date(2024, 5, 1))),
])
def test_numpy_datetime64_by_unit(value, type, expected):
    assert T.to_scalar(value, type) == expected


@pytest.mark.parametrize("value,type,message", [
    (np.datetime64("2100-01-01T00:00:00", "s"), None,
     "datetime64[s] cannot be converted because it exceeds the range of DATETIME."),
    (np.datetime64("2100-01-01", "D"), "DATETIME",
     "datetime64[D] cannot be converted because it exceeds the range of DATETIME."),
    (np.datetime64("2500-01-01", "D"), "NANOTIMESTAMP",
     "datetime64[D] cannot be converted because it exceeds the range of NANOTIMESTAMP."),
])
def test_numpy_datetime64_out_of_range(value, type, message):
    with pytest.raises(cv.DataError) as info:
        T.to_scalar(value, type)
    assert str(info.value) == message


@pytest.mark.parametrize("type,raw,expected", [
    ("MONTH", 5, 5),
    ("MONTH", 23640, datetime.date(1970, 1, 1)),
    ("DATE", -719163, -719163),
    ("DATE", -719162, datetime.date(1, 1, 1)),
    ("DATE", 0, datetime.date(1970, 1, 1)),
    ("TIME", 1000, datetime.time(0, 0, 1)),
    ("MINUTE", 61, datetime.time(1, 1)),
    ("SECOND", 3661, datetime.time(1, 1, 1)),
    ("DATETIME", -1, datetime.datetime(1969, 12, 31, 23, 59, 59)),
    ("TIMESTAMP", -1, datetime.datetime(1969, 12, 31, 23, 59, 59, 999000)),
    ("NANOTIMESTAMP", 123, 123),
    ("NANOTIME", 123, 123),
    ("DATEHOUR", -719162 * 24, -719162 * 24),
    ("DATEHOUR", -719162 * 24 + 1, datetime.datetime(1, 1, 1, 1)),
    ("TIMESTAMP", -2 ** 63, None),
    ("DATE", -2 ** 31, None),
])
def test_engine_temporal_values_to_python(type, raw, expected):
    assert T.temporal_to_python(type, raw) == expected


@pytest.mark.parametrize("type,raw,error", [
    ("TIME", 86400000, ValueError),
    ("DATE", 3000000, ValueError),
])
def test_engine_temporal_values_python_cannot_hold(type, raw, error):
    with pytest.raises(error):
        T.temporal_to_python(type, raw)


@pytest.mark.parametrize("value,type,expected", [
    (datetime.date(1970, 1, 1), "MONTH", np.datetime64("1970-01", "M")),
    (datetime.date(2024, 1, 2), "DATE", np.datetime64("2024-01-02", "D")),
    (datetime.time(0, 0, 1), "TIME", np.datetime64(1000, "ms")),
    (datetime.time(0, 2), "MINUTE", np.datetime64(2, "m")),
    (datetime.datetime(2024, 1, 2, 3), "DATEHOUR", np.datetime64("2024-01-02T03", "h")),
    (datetime.datetime(2024, 1, 2, 3), "NANOTIMESTAMP", np.datetime64("2024-01-02T03", "ns")),
    (None, "DATE", np.datetime64("NaT", "D")),
])
def test_engine_temporal_values_to_numpy(value, type, expected):
    got = T.temporal_to_numpy(value, type)
    if np.isnat(expected):
        assert np.isnat(got) and got.dtype == expected.dtype
    else:
        assert got == expected and got.dtype == expected.dtype


def test_non_temporal_values_have_no_numpy_datetime():
    assert T.temporal_to_numpy(5, "INT") is None
