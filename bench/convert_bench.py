"""Moving data between numpy, pandas and the engine: numpy int64, float64 and
datetime64 arrays of 10 million elements to engine vectors and back, a numpy masked
int64 array (one element in ten masked) to an engine vector, and a DataFrame
of mixed columns to an engine table and back, against `numpy.copy` of the same data
(the memory-copy floor) and `pyarrow.array` of the same array, measured in the same
run. numpy reading an engine vector directly (`np.asarray` of a 1M-element DOUBLE
vector, through the array protocol) is set against `to_numpy` of the same vector, with
a goal of at most 1.5.

Run with `python -m bench.convert_bench` (or `make bench`) after `make build`. Prints
one line per conversion with its time, the floor's and pyarrow's, and the ratio
conversion / copy floor; the goal is a ratio of at most 1.5 for numeric and temporal
data.
"""
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import _corvalithcpp as cv  # noqa: E402
from bench.support import best_ms  # noqa: E402

N = 10_000_000
ROWS = 2_000_000
RUNS = 7
GOAL = 1.5
PROTOCOL_N = 1_000_000
PROTOCOL_GOAL = 1.5


def arrays():
    rng = np.random.default_rng(7)
    return {
        "int64": rng.integers(-2 ** 40, 2 ** 40, N, dtype="int64"),
        "float64": rng.standard_normal(N),
        "datetime64[ns]": (1_700_000_000_000_000_000 + rng.integers(0, 10 ** 15, N)).astype("datetime64[ns]"),
        "datetime64[ms]": (1_700_000_000_000 + rng.integers(0, 10 ** 9, N)).astype("datetime64[ms]"),
    }


def masked_array():
    rng = np.random.default_rng(5)
    return np.ma.masked_array(rng.integers(-2 ** 40, 2 ** 40, N, dtype="int64"), mask=rng.random(N) < 0.1)


def frame():
    rng = np.random.default_rng(11)
    return pd.DataFrame({
        "id": rng.integers(0, 1000, ROWS, dtype="int32"),
        "qty": rng.integers(1, 10_000, ROWS, dtype="int64"),
        "price": rng.uniform(10, 500, ROWS),
        "ts": (1_700_000_000_000_000_000 + np.arange(ROWS, dtype="int64") * 1_000_000).astype("datetime64[ns]"),
        "buy": rng.random(ROWS) < 0.5,
    })


def line(name, ms, floor_ms, arrow_ms):
    ratio = ms / floor_ms
    arrow = f"{arrow_ms:9.2f}" if arrow_ms is not None else "        -"
    print(f"{name:34}{ms:10.2f}{floor_ms:10.2f}{arrow:>10}{ratio:8.2f}")
    return ratio


def main():
    cv.pyobjs_init()
    print(f"{'conversion':34}{'ms':>10}{'copy ms':>10}{'arrow ms':>10}{'ratio':>8}")
    worst = 0.0
    for name, array in arrays().items():
        floor = best_ms(lambda: np.copy(array), RUNS)
        arrow = best_ms(lambda: pa.array(array), RUNS)
        to_engine = best_ms(lambda: cv.Vector.from_numpy(array), RUNS)
        held = cv.Vector.from_numpy(array)
        back = held.to_numpy()
        assert back.dtype == array.dtype and np.array_equal(back, array)
        from_engine = best_ms(held.to_numpy, RUNS)
        worst = max(worst, line(f"{name} -> vector", to_engine, floor, arrow))
        worst = max(worst, line(f"vector -> {name}", from_engine, floor, None))
    masked = masked_array()
    floor = best_ms(lambda: np.copy(masked.data), RUNS)
    arrow = best_ms(lambda: pa.array(masked), RUNS)
    to_engine = best_ms(lambda: cv.Vector.from_numpy(masked), RUNS)
    back = cv.Vector.from_numpy(masked).to_numpy()
    assert np.array_equal(np.isnan(back), masked.mask) and np.array_equal(back[~masked.mask], masked.compressed())
    worst = max(worst, line("masked int64 -> vector", to_engine, floor, arrow))
    df = frame()
    floor = best_ms(lambda: df.copy(deep=True), RUNS)
    arrow = best_ms(lambda: pa.Table.from_pandas(df, preserve_index=False), RUNS)
    to_engine = best_ms(lambda: cv.Table.from_pandas(df), RUNS)
    table = cv.Table.from_pandas(df)
    pd.testing.assert_frame_equal(table.to_pandas(), df)
    from_engine = best_ms(table.to_pandas, RUNS)
    rows = f"{ROWS // 1_000_000}M rows"
    worst = max(worst, line(f"DataFrame ({rows}) -> table", to_engine, floor, arrow))
    worst = max(worst, line(f"table -> DataFrame ({rows})", from_engine, floor, None))
    print(f"worst ratio {worst:.2f} (goal: at most {GOAL})")
    held = cv.Vector.from_numpy(np.random.default_rng(3).standard_normal(PROTOCOL_N))
    assert np.array_equal(np.asarray(held), held.to_numpy())
    direct = best_ms(held.to_numpy, RUNS * 3)
    protocol = best_ms(lambda: np.asarray(held), RUNS * 3)
    print(f"np.asarray of a {PROTOCOL_N // 1_000_000}M DOUBLE vector: {protocol:.3f} ms, to_numpy {direct:.3f} ms, "
          f"ratio {protocol / direct:.2f} (goal: at most {PROTOCOL_GOAL})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
