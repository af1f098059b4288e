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


def large_text(rows, quoted, extra_field_at=None):
    """About 60 bytes a row: INT, a column of integers with one fraction near the end
    (DOUBLE), numbers with one word near the end (STRING), a column empty until the end
    (DATE), TIMESTAMP, a symbol text; a blank line and CRLF line ends in the middle. With
    `quoted`, one text field is written in quotes, which the one-pass reader takes."""
    lines = ["junk line one", "junk line two", "id,late_double,late_text,sparse_date,ts,name"]
    for r in range(rows):
        late_double = "2.5" if r == rows - 3 else str(r % 1000)
        late_text = "word" if r == rows - 2 else str(r)
        date = "2024.01.%02d" % (r % 28 + 1) if r > rows - 10 else ""
        name = '"S%04d"' % (r % 1000) if quoted and r == 5 else "S%04d" % (r % 1000)
        fields = [str(r), late_double, late_text, date, "2024.01.02T09:30:00.%03d" % (r % 1000), name]
        if r == extra_field_at:
            fields.append("surplus")
        ending = "\r\n" if rows // 3 < r < rows // 2 else "\n"
        lines.append(",".join(fields) + ending)
        if r == rows // 4:
            lines.append("\n")
    return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + "".join(lines[3:])


def test_large_text_loads_in_chunks_as_in_one_pass(tmp_path):
    rows = 200_000  # about 11 MB: many chunks
    chunked, one_pass = tmp_path / "plain.csv", tmp_path / "quoted.csv"
    chunked.write_text(large_text(rows, False))
    one_pass.write_text(large_text(rows, True))
    a = E(f'loadText("{chunked}", ",", NULL, 2)', {}).to_pandas()
    b = E(f'loadText("{one_pass}", ",", NULL, 2)', {}).to_pandas()
    pd.testing.assert_frame_equal(a, b)
    assert len(a) == rows
    types = E(f'exec type from extractTextSchema("{one_pass}", ",", 2)', {})
    assert list(types) == ["INT", "DOUBLE", "STRING", "DATE", "TIMESTAMP", "STRING"]
    assert [str(t) for t in E(f'loadText("{chunked}", ",", NULL, 2)', {}).types.values()] == list(types)
    assert a["late_double"].iloc[-3] == 2.5 and a["late_text"].iloc[-2] == "word"
    assert a["sparse_date"].isna().sum() == rows - 9


def test_large_text_reports_the_line_of_a_surplus_field(tmp_path):
    rows = 200_000
    texts = {}
    for quoted in (False, True):
        path = tmp_path / f"{quoted}.csv"
        path.write_text(large_text(rows, quoted, extra_field_at=rows - 100))
        with pytest.raises(RuntimeError) as failure:
            E(f'loadText("{path}", ",", NULL, 2)', {})
        texts[quoted] = str(failure.value)
    assert texts[False] == texts[True]
    assert f"line {rows - 100 + 5}" in texts[False]


def test_text_from_a_pipe_loads_as_from_a_file(tmp_path):
    import os
    import threading
    text = "a,b\n1,x\n2,y\n"
    (tmp_path / "plain.csv").write_text(text)
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)

    def write():
        try:
            fifo.write_text(text)
        except BrokenPipeError:  # the reader gave up
            pass

    writer = threading.Thread(target=write)
    writer.start()
    try:
        piped = E(f'loadText("{fifo}")', {}).to_pandas()
    finally:
        if writer.is_alive():  # a reader that never opened the pipe: let the writer go
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        writer.join()
    pd.testing.assert_frame_equal(piped, E(f'loadText("{tmp_path / "plain.csv"}")', {}).to_pandas())


@pytest.mark.parametrize("threads", ["1", "8"])
def test_a_line_too_long_far_into_a_large_file_is_named_by_its_number(tmp_path, threads):
    # A file read in several waves of chunks: the line's number counts the breaks of
    # the waves before it.
    from conftest import run_python
    rows = 2_600_000
    big = tmp_path / "big.csv"
    with open(big, "w") as f:
        f.write("a,b\n" + "1,2\n" * rows + "3," + "9" * 70_000 + "\n4,5\n")
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}, "-maxLineLength", "65536", "-workerNum", "{threads}"])
        s = cv.Session()
        for script in ['loadText("{big}")', 'loadTextEx(database("dfs://longLine", VALUE, 1 2), `t, `a, "{big}")']:
            try:
                s.exec(script)
                print("ran")
            except RuntimeError as e:
                print(str(e).replace({str(big)!r}, "BIG").rsplit(" (line ", 1)[0])  # less the script position
    """)
    assert out.split("\n")[:2] == [
        f"{function}: line {rows + 2} of BIG is longer than 65536 bytes (start-up option -maxLineLength)."
        for function in ["loadText", "loadTextEx"]]


def test_text_that_never_ends_a_line_or_never_ends_fails_and_the_session_goes_on(tmp_path):
    from conftest import run_python
    long_line = tmp_path / "long.csv"
    long_line.write_text("a,b\n1,2\n3," + "9" * 70_000 + "\n4,5\n")
    out = run_python(f"""
        import os, threading
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-home", {str(tmp_path)!r}, "-maxLineLength", "65536", "-maxMemSize", "0.25"])
        s = cv.Session()
        def attempt(script):
            try:
                s.exec(script)
                print("ran")
            except MemoryError:
                print("MemoryError")
            except RuntimeError as e:
                print(str(e).split(" is longer than ")[0].replace({str(tmp_path)!r}, "DIR"))
            print(s.exec("1 + 1").to_python())
        for script in ['loadText("/dev/zero")', 'extractTextSchema("/dev/zero")', 'textChunkDS("/dev/zero", 1)',
                       'loadTextEx(database("dfs://endlessLine", VALUE, 1 2), `t, `a, "/dev/zero")',
                       'loadText("{long_line}")', 'extractTextSchema("{long_line}")']:
            attempt(script)
        # Endless short lines from a pipe meet the memory limit.
        fifo = os.path.join({str(tmp_path)!r}, "endless.csv")
        os.mkfifo(fifo)
        def write():
            try:
                with open(fifo, "w") as f:
                    while True:
                        f.write("1,2\\n" * 65536)
            except BrokenPipeError:
                pass
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        attempt(f'loadText("{{fifo}}")')
        writer.join(30)
        print(writer.is_alive())
    """)
    lines = out.split("\n")
    for function in ["loadText", "extractTextSchema", "textChunkDS", "loadTextEx"]:
        assert f"{function}: line 1 of /dev/zero" in lines
    assert lines.count("loadText: line 3 of DIR/long.csv") == 1
    assert lines.count("extractTextSchema: line 3 of DIR/long.csv") == 1
    assert lines[-4:] == ["MemoryError", "2", "False", ""]
    assert lines.count("2") == 7
