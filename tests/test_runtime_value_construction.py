"""The module functions that build engine containers of a requested type or convert
Python data into them: what they refuse, and with which message."""
import re

import pytest

import _corvalithcpp as cv
from conftest import run_python



@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


REFUSED = [
    # (call, exception, message)
    (lambda: cv.create_vector(None, 3, 10, None), cv.DataError, "Vector creation requires a specific type."),
    (lambda: cv.create_vector("INT", -1, 10, None), cv.DataError,
     "Vector size must be from 0 to 2147483647, got -1."),
    (lambda: cv.create_vector("INT", 3, -5, None), cv.DataError,
     "Vector capacity must be from 0 to 2147483647, got -5."),
    (lambda: cv.create_vector("INT", 3, 10, 2 ** 40), cv.DataError,
     "int cannot be converted because it exceeds the range of INT."),
    (lambda: cv.create_vector("INT", 3, 10, "abc"), cv.DataError, "Cannot convert str to INT."),
    (lambda: cv.create_any_vector(-2, 2, None), cv.DataError,
     "AnyVector size must be from 0 to 2147483647, got -2."),
    (lambda: cv.create_matrix(None, 2, 3, 0, None), cv.DataError, "Matrix creation requires a specific type."),
    (lambda: cv.create_matrix("DOUBLE", 70000, 70000, 0, None), cv.DataError,
     "A Matrix of 70000 rows and 70000 columns has more than 2147483647 cells."),
    (lambda: cv.create_matrix("DOUBLE", 2, 3, 0, "x"), cv.DataError, "Cannot convert str to DOUBLE."),
    (lambda: cv.create_set("ANY", 2), cv.DataError, "Cannot create a Set with data type ANY."),
    (lambda: cv.create_set("INT", -1), cv.DataError, "Set capacity must be from 0 to 2147483647, got -1."),
    (lambda: cv.create_dictionary("INT", None, False), cv.DataError,
     "Cannot create a Dictionary with keys or values of unknown type."),
    (lambda: cv.create_table({"a": "INT"}, 2 ** 31, 0), cv.DataError,
     "Table size must be from 0 to 2147483647, got 2147483648."),
    (lambda: cv.create_table({}, 0, 2 ** 63), cv.DataError,
     "Table capacity must be from 0 to 2147483647, got 9223372036854775808."),
    (lambda: cv.create_table({1: "INT"}, 2, 2), RuntimeError, "Unable to cast"),
    (lambda: cv.convert_scalar(2 ** 40, "INT"), cv.DataError,
     "int cannot be converted because it exceeds the range of INT."),
    (lambda: cv.convert_scalar(data="x", type="INT"), cv.DataError, "Cannot convert str to INT."),
    (lambda: cv.convert_vector([1, 2], 7), cv.DataError, "convert_vector option must be from 0 to 4, got 7."),
    (lambda: cv.convert_vector([[1, 2], [3]], 0, "INT"), cv.DataError,
     "The value [1, 2] (at index 0) must be of INT type."),
    (lambda: cv.convert_set(set(), None), cv.DataError, "Set keyType can't be ANY."),
    (lambda: cv.convert_set({1}, "ANY"), cv.DataError, "Set keyType can't be ANY."),
    (lambda: cv.convert_set([1], None), cv.DataError, "only support create Set from set."),
    (lambda: cv.convert_set(cv.convert_set({1}, None), None), cv.DataError, "only support create Set from set."),
    (lambda: cv.create_dictionary_with_key_and_val([1, 2, 3], [1, 2], "INT", "INT", False), cv.DataError,
     "Cannot create a Dictionary from 3 keys and 2 values: each key needs one value."),
    (lambda: cv.create_dictionary_with_key_and_val(["a"], [1, "x"], "STRING", "ANY", False), cv.DataError,
     "Cannot create a Dictionary from 1 keys and 2 values: each key needs one value."),
    # A misspelt type name is refused instead of being read as "infer the type".
    (lambda: cv.create_vector("INTT", 3, 10, None), cv.DataError, "Invalid type string: INTT."),
    (lambda: cv.convert_vector([1, 2], 0, "DOUBL"), cv.DataError, "Invalid type string: DOUBL."),
    (lambda: cv.convert_scalar(1, "lnog"), cv.DataError, "Invalid type string: lnog."),
    (lambda: cv.convert_dictionary({1: 2}, "INT", "INTT[]", False), cv.DataError, "Invalid type string: INTT[]."),
    (lambda: cv.create_table({"a": "INT", "b": "DOUBEL"}, 2, 2), cv.DataError, "Invalid type string: DOUBEL."),
    (lambda: cv.convert_table({"a": [1]}, {"a": "SYMBL"}), cv.DataError, "Invalid type string: SYMBL."),
]


@pytest.mark.parametrize("call,error,message", REFUSED)
def test_refusals_name_the_problem(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value).startswith(message)


# Every count is an element count of one vector, whatever int it is given as.
COUNTS_OUT_OF_RANGE = [
    (lambda: cv.create_vector("INT", 2 ** 31, 0, None), "Vector size must be from 0 to 2147483647, got 2147483648."),
    (lambda: cv.create_vector("INT", 0, 2 ** 64, None),
     "Vector capacity must be from 0 to 2147483647, got 18446744073709551616."),
    (lambda: cv.create_any_vector(2 ** 31, 0, None), "AnyVector size must be from 0 to 2147483647, got 2147483648."),
    (lambda: cv.create_any_vector(0, 2 ** 40, 1), "AnyVector capacity must be from 0 to 2147483647, got 1099511627776."),
    (lambda: cv.create_matrix("INT", 2 ** 31, 1, 0, None),
     "Matrix row count must be from 0 to 2147483647, got 2147483648."),
    (lambda: cv.create_matrix("INT", 1, -2 ** 70, 0, None),
     "Matrix column count must be from 0 to 2147483647, got -1180591620717411303424."),
    (lambda: cv.create_set("INT", 2 ** 31), "Set capacity must be from 0 to 2147483647, got 2147483648."),
    (lambda: cv.create_table({"a": "INT"}, 2, 2 ** 64),
     "Table capacity must be from 0 to 2147483647, got 18446744073709551616."),
    (lambda: cv.create_table({"a": "INT"}, -1, 0), "Table size must be from 0 to 2147483647, got -1."),
    (lambda: cv.create_stream_table({"a": "INT"}, -1, 0), "Stream table size must be from 0 to 2147483647, got -1."),
]


@pytest.mark.parametrize("call,message", COUNTS_OUT_OF_RANGE)
def test_counts_out_of_range_are_data_errors(call, message):
    with pytest.raises(cv.DataError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("call", [
    lambda: cv.create_vector("INT", 2.0, 0, None),        # counts are ints
    lambda: cv.create_table({"a": "INT"}, 2, "2"),
    lambda: cv.create_table([("a", "INT")], 2, 2),        # only a dict
    lambda: cv.convert_scalar(1, "INT", 3),
    lambda: cv.create_dictionary("INT", "INT"),
])
def test_arguments_outside_their_kind_do_not_match(call):
    with pytest.raises(TypeError):
        call()


def test_created_values_have_their_type_size_and_fill():
    v = cv.create_vector("INT", 3, 10, None)
    assert len(v) == 3 and all(x is None for x in v.to_list())
    assert cv.create_vector("INT", 3, 10, 7).to_list() == [7, 7, 7]
    assert len(cv.create_any_vector(0, 2, "x")) == 0
    assert cv.create_any_vector(2, 2, "x").to_list() == ["x", "x"]
    m = cv.create_matrix("DOUBLE", 2, 3, 0, 0.5)           # 2 rows, 3 columns
    assert len(m) == 6 and [m[c].to_list() for c in range(3)] == [[0.5, 0.5]] * 3
    t = cv.create_table({"a": "INT", "b": "DOUBLE"}, 4, 8)
    assert len(t) == 4 and t.b.to_list() == [None] * 4
    assert list(t.types) == ["a", "b"]


@pytest.mark.parametrize("reflected", [False, True])
def test_operators_give_not_implemented_for_operands_that_do_not_convert(reflected):
    assert cv._runtime_testing.invoke_add(1, object(), reflected) is NotImplemented


@pytest.mark.parametrize("reflected,message", [
    (False, "Incompatible operand types for add: LONG and STRING"),
    (True, "Incompatible operand types for add: STRING and LONG"),
])
def test_operators_raise_not_implemented_error_for_types_that_cannot_meet(reflected, message):
    with pytest.raises(NotImplementedError) as info:
        cv._runtime_testing.invoke_add(1, "abc", reflected)
    assert str(info.value) == message


@pytest.mark.parametrize("call,cls,text", [
    (lambda: cv.convert_vector([1, 2, 3], 0, "INT"), cv.Vector, "Vector([1,2,3], type=INT)"),
    (lambda: cv.convert_vector(data=[1, 2], option=0), cv.Vector, "Vector([1,2], type=LONG)"),
    (lambda: cv.convert_vector([[1, 2], [3]], 2, "INT"), cv.ArrayVector, "ArrayVector([[1,2],[3]], type=INT[])"),
    (lambda: cv.convert_vector([1, "a"], 1), cv.AnyVector, "AnyVector((1,a))"),
    (lambda: cv.convert_vector([1, 2], 0, "ANY"), cv.AnyVector, "AnyVector((1,2))"),   # ANY whatever the option
    (lambda: cv.convert_set(set(), "INT"), cv.Set, "Set(set(), type=INT)"),
    (lambda: cv.create_array_vector([2, 3], [1, 2, 3], "INT"), cv.ArrayVector,
     "ArrayVector([[1,2],[3]], type=INT[])"),
    (lambda: cv.create_array_vector(cv.convert_vector([1, 3], 0), [1, 2, 3], "DOUBLE"), cv.ArrayVector,
     "ArrayVector([[1],[2,3]], type=DOUBLE[])"),
])
def test_conversions_give_the_requested_container(call, cls, text):
    value = call()
    assert type(value) is cls and repr(value) == text


def test_converted_matrices_dictionaries_and_tables():
    m = cv.convert_matrix([[1, 2], [3, 4]], "DOUBLE")           # a list of columns, cast
    assert str(m.type) == "DOUBLE"
    assert [m[c].to_list() for c in range(2)] == [[1.0, 2.0], [3.0, 4.0]]
    assert isinstance(cv.convert_matrix([1, 2, 3], None), cv.Matrix)  # one column
    d = cv.convert_dictionary({"a": 1}, None, None, True)
    assert d.to_dict() == {"a": 1}
    d = cv.create_dictionary_with_key_and_val(["a", "b"], [1, 2], "STRING", "INT", False)
    assert d.to_dict() == {"a": 1, "b": 2}
    t = cv.convert_table({"a": [1, 2]}, {"a": "INT"})
    assert {name: str(t) for name, t in t.types.items()} == {"a": "INT"}


def test_create_pair_joins_two_value_objects():
    pair = cv.create_pair(cv.Int(1), cv.Int(2))
    assert isinstance(pair, cv.Pair) and pair.to_list() == [1, 2]


@pytest.mark.parametrize("args,error,message", [
    ((1, cv.Int(2)), RuntimeError, "Unable to cast Python instance of type <class 'int'>"),
    ((cv.Int(1), "x"), RuntimeError, "Unable to cast Python instance of type <class 'str'>"),
    ((cv.Vector(), cv.Int(1)), cv.InterfaceError, "Invalid Reference of Object."),
    ((cv.Int(1), None), TypeError, "incompatible function arguments"),
])
def test_create_pair_refuses_anything_but_value_objects(args, error, message):
    with pytest.raises(error, match=re.escape(message)):
        cv.create_pair(*args)


def long_table(columns="abc", rows=3):
    return cv.create_table({name: "LONG" for name in columns}, rows, rows)


def test_fast_convert_shares_the_columns_in_table_order():
    import gc
    table = long_table("cab")
    frame = cv.fast_convert(table)
    assert list(frame.columns) == ["c", "a", "b"]
    assert [str(t) for t in frame.dtypes] == ["int64"] * 3
    frame.loc[0, "a"] = 42                     # written straight into the engine column
    assert table.a.to_list() == [42, None, None]
    del table
    gc.collect()
    assert frame["a"].tolist()[0] == 42        # the arrays keep the columns alive
    assert cv.fast_convert(cv.create_table({}, 0, 0)).empty


@pytest.mark.parametrize("grow", [
    "append!(t, table(long(6..200000) as a))",
    "tableInsert(t, long(6..200000))",
    "t.append!(table(long(6..200000) as a))",
    "for (i in 6..3000) insert into t values(long(i))",
])
def test_a_frame_keeps_its_rows_when_the_table_grows_after_fast_convert(grow):
    # The frame views the column's storage: a table growing it in place used to leave the
    # frame reading (and writing) freed memory. Run in a child: that read is undefined.
    out = run_python(f"""
        import gc
        import _corvalithcpp as cv
        cv.pyobjs_init()
        s = cv.Session()
        s.exec("t = table(long(1..5) as a)")
        frame = cv.fast_convert(s.exec("t"))
        frame.loc[0, "a"] = 42                  # written into the table's column
        s.exec({grow!r})
        gc.collect()
        junk = [s.exec("table(long(100..200) as a)") for _ in range(100)]
        print(frame["a"].tolist(), s.exec("exec a from t").to_list()[:6], s.exec("size(t)"))
    """)
    rows = 200000 if "insert into" not in grow else 3000
    assert out.split() == "[42, 2, 3, 4, 5] [42, 2, 3, 4, 5, 6]".split() + [str(rows)]


@pytest.mark.parametrize("types", [{"a": "LONG", "b": "INT"}, {"b": "INT", "a": "LONG"},
                                   {"a": "DOUBLE"}, {"a": "TIMESTAMP"}])
def test_fast_convert_takes_only_long_columns(types):
    with pytest.raises(RuntimeError, match="only support long."):
        cv.fast_convert(cv.create_table(types, 2, 2))


def test_fast_convert_refuses_shared_tables_and_non_tables():
    table = long_table("a")
    table.share("runtimeFastConvertShared")
    try:
        with pytest.raises(cv.NotSupportedError, match="does not support shared or stream tables"):
            cv.fast_convert(table)
    finally:
        cv._global_exec("undef(`runtimeFastConvertShared, SHARED)")
    with pytest.raises(RuntimeError, match="Unable to cast"):
        cv.fast_convert(cv.Int(1))
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        cv.fast_convert(cv.Table())
