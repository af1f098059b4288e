"""A reactive state engine checked bit for bit against the bulk `context by` query over
the same rows, for the tests of stateful functions."""
import os

import numpy as np
import pandas as pd

import _corvalithcpp as cv

E = cv._global_exec
_names = iter(range(1_000_000))


def same_bits(expected: pd.DataFrame, actual: pd.DataFrame):
    assert list(expected.columns) == list(actual.columns)
    assert len(expected) == len(actual)
    for c in expected.columns:
        a, b = expected[c].to_numpy(), actual[c].to_numpy()
        if a.dtype.kind == "f":
            assert a.dtype == b.dtype, c
            assert np.array_equal(np.isnan(a), np.isnan(b)), c
            assert np.array_equal(a[~np.isnan(a)].view(np.int64), b[~np.isnan(b)].view(np.int64)), c
        else:
            assert a.tolist() == b.tolist(), c


def assert_engine_equals_bulk(metrics, rows, piece):
    """Feeds `src` to a reactive state engine of `metrics` keyed on symbol, `piece` rows
    at a time (all at once for None), and checks its output bit for bit against the bulk
    context by query over `src`."""
    columns = ", ".join(f"{m} as m{i}" for i, m in enumerate(metrics))
    expected = E(f"select symbol, {columns} from src context by symbol").to_pandas()
    E(f"out = select symbol, {columns} from src where 1 = 0")
    name = f"bulkCheck_{next(_names)}_{os.getpid()}"
    E(f'engine = createReactiveStateEngine("{name}", [{", ".join(f"<{m}>" for m in metrics)}], src, out, "symbol")')
    try:
        step = piece or rows
        for start in range(0, rows, step):
            E(f"tableInsert(engine, src[{start}:{min(start + step, rows)}])")
        # The engine gives rows in input order; the bulk query key by key in row order.
        actual = E("select * from out").to_pandas().sort_values("symbol", kind="stable").reset_index(drop=True)
        same_bits(expected.sort_values("symbol", kind="stable").reset_index(drop=True), actual)
    finally:
        E(f'dropStreamEngine("{name}")')
