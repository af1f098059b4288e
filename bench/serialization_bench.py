"""dumps and loads of a 10-million-row table of mixed types against pickle of the
same data as a pandas DataFrame, measured in the same run.

The table holds LONG, INT, DOUBLE, BOOL, TIMESTAMP, DATE, SYMBOL and STRING columns;
the frame holds the same values as int64, int32, float64, bool, datetime64, category
and object (str) columns. The table is built straight from its encoding (made with
numpy), so the benchmark needs nothing but the module and the marshal format.

Run with `python -m bench.serialization_bench` (or `make bench`) after `make build`.
Prints both timings and the ratio engine / pickle for each direction; the goal is a
ratio below 1 (faster than pickle).
"""
import pickle
import struct
import sys

import numpy as np
import pandas as pd

from bench.support import ROOT, best_ms

ROWS = 10_000_000
RUNS = 3
SYMBOLS = [f"S{i:03d}" for i in range(100)]

# Flags of the marshal format: form * 256 + type.
TABLE_FLAG = 6 * 256 + 27
VECTOR = 256
TYPES = {"LONG": 5, "INT": 4, "DOUBLE": 16, "BOOL": 1, "TIMESTAMP": 12, "DATE": 6, "SYMBOL": 17, "STRING": 18}


def text(s):
    data = s.encode()
    return struct.pack("<i", len(data)) + data


def fixed_column(type_name, values):
    return struct.pack("<hi", VECTOR + TYPES[type_name], len(values)) + values.tobytes()


def text_column(type_name, texts, width):
    """A vector of texts that all have `width` bytes: each is its length and its bytes."""
    records = np.empty(len(texts), dtype=[("length", "<i4"), ("text", f"S{width}")])
    records["length"] = width
    records["text"] = texts
    return struct.pack("<hi", VECTOR + TYPES[type_name], len(texts)) + records.tobytes()


def make_data(rows):
    """The encoding of the table and the equivalent pandas DataFrame."""
    rng = np.random.default_rng(7)
    ids = np.arange(rows, dtype=np.int64)
    qty = rng.integers(0, 1000, rows, dtype=np.int32)
    price = rng.random(rows) * 100
    flag = rng.random(rows) < 0.5
    ts = 1_704_067_200_000 + np.arange(rows, dtype=np.int64) * 10  # milliseconds since 1970
    day = (19_723 + np.arange(rows) // 100_000).astype(np.int32)    # days since 1970
    sym_codes = rng.integers(0, len(SYMBOLS), rows)
    symbols = np.array(SYMBOLS, dtype="S4")[sym_codes]
    notes = np.char.add(b"n", np.char.zfill(np.char.mod(b"%d", ids % 10_000_000).astype("S7"), 7))

    columns = [
        ("id", fixed_column("LONG", ids)),
        ("qty", fixed_column("INT", qty)),
        ("price", fixed_column("DOUBLE", price)),
        ("flag", fixed_column("BOOL", flag.astype(np.int8))),
        ("ts", fixed_column("TIMESTAMP", ts)),
        ("day", fixed_column("DATE", day)),
        ("sym", text_column("SYMBOL", symbols, 4)),
        ("note", text_column("STRING", notes, 8)),
    ]
    encoding = b"".join([struct.pack("<h", TABLE_FLAG), text("trades"), struct.pack("<i", len(columns)),
                         *(text(name) for name, _ in columns), *(body for _, body in columns)])
    frame = pd.DataFrame({
        "id": ids,
        "qty": qty,
        "price": price,
        "flag": flag,
        "ts": ts.astype("datetime64[ms]"),
        "day": day.astype("datetime64[D]").astype("datetime64[s]"),
        "sym": pd.Categorical.from_codes(sym_codes, SYMBOLS),
        "note": pd.Series(notes.astype(str), dtype=object),
    })
    return encoding, frame


def main():
    sys.path.insert(0, ROOT)
    import _corvalithcpp as cv

    cv.pyobjs_init()
    cv.cr_init([])
    encoding, frame = make_data(ROWS)
    table = cv.loads(encoding)
    assert cv.dumps(table) == encoding
    pickled = pickle.dumps(frame, protocol=pickle.HIGHEST_PROTOCOL)

    rows = [
        ("dumps", best_ms(lambda: cv.dumps(table), RUNS), best_ms(lambda: pickle.dumps(frame, protocol=5), RUNS)),
        ("loads", best_ms(lambda: cv.loads(encoding), RUNS), best_ms(lambda: pickle.loads(pickled), RUNS)),
    ]
    print(f"{ROWS} rows, 8 columns: engine {len(encoding) / 1e6:.0f} MB, pickle {len(pickled) / 1e6:.0f} MB")
    print(f"{'operation':12}{'engine ms':>12}{'pickle ms':>12}{'ratio':>8}")
    for name, engine_ms, pickle_ms in rows:
        print(f"{name:12}{engine_ms:12.1f}{pickle_ms:12.1f}{engine_ms / pickle_ms:8.2f}")
    print("goal: ratio below 1 (faster than pickle)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
