"""Text between Python and engine vectors, and the messages that name refused elements."""
import numpy as np
import pytest

import _corvalithcpp as cv

T = cv._convert_testing


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


def needs_vectors_of(*types):
    """Skips while the engine has no vectors of these types."""
    for type in types:
        try:
            T.strings_to_vector([], type, 0)
        except cv.DataError as e:
            if str(e).startswith("Cannot create a Vector with data type"):
                pytest.skip(f"the engine has no {type} vectors yet")
            raise


def test_invalid_utf8_is_dropped_not_raised():
    assert T.decode_utf8(b"a\xffb") == "ab"
    assert T.decode_utf8("é".encode()) == "é"
    assert T.decode_utf8(b"a\x00b") == "a\x00b"


@pytest.mark.parametrize("kind,column,column_index,flag,index,message", [
    (0, "", 0, False, 7, "The value x (at index 7) must be of UUID type."),
    (1, "c", 0, False, 3, 'The value x (column "c", row 3) must be of UUID type.'),
    (2, "", 4, True, 3, "The value x (column 4, row 3) must be of UUID type."),
    (2, "", 4, False, 3, "The value x (column 3, col 4) must be of UUID type."),
    (9, "", 0, False, 2, "The value x (at index 2) must be of UUID type."),
])
def test_element_error_messages(kind, column, column_index, flag, index, message):
    with pytest.raises(cv.DataError) as info:
        T.element_error(kind, column, column_index, flag, index, "x", "UUID")
    assert str(info.value) == message


def test_texts_of_every_kind_to_a_string_vector():
    needs_vectors_of("STRING")
    values = ["a", None, 5, b"raw", float("nan"), "é"]
    assert T.strings_to_vector(values, "STRING", len(values)) == ["a", "", "5", "raw", "", "é"]


@pytest.mark.parametrize("array", [
    np.array(["2024-01-02", "NaT"], dtype="datetime64[D]"),
    np.array([5, "NaT"], dtype="timedelta64[s]"),
    np.array([np.datetime64("2024-01-02"), np.datetime64("NaT")], dtype=object),
])
@pytest.mark.parametrize("type", ["STRING", "SYMBOL"])
def test_nat_becomes_a_null_text_not_the_text_nat(array, type):
    back = cv.Vector.from_numpy(array, type=type).to_list()
    assert back[1] == "" and back[0] != ""


def test_long_lists_cross_batches_in_order():
    needs_vectors_of("STRING", "SYMBOL")
    values = [f"s{i}" for i in range(2500)]
    assert T.strings_to_vector(values, "STRING", 2500) == values
    assert T.strings_to_vector(iter(values), "SYMBOL", 2500) == values


def test_count_and_start_select_the_items():
    needs_vectors_of("STRING")
    assert T.strings_to_vector(["a", "b", "c", "d"], "STRING", 2, 1) == ["b", "c"]


@pytest.mark.parametrize("type,good", [
    ("UUID", "5d212a78-cc48-e3b1-4235-b4d91473ee87"),
    ("INT128", "e1671797c52e15f763380b45e841ec32"),
    ("IPADDR", "192.168.1.1"),
])
def test_binary_texts_parse_and_refuse_by_index(type, good):
    needs_vectors_of(type)
    assert T.strings_to_vector([good, None], type, 2) == [good, T.to_scalar(None, type)[2]]
    values = [good] * 1030
    values[1027] = "bad"
    with pytest.raises(cv.DataError) as info:
        T.strings_to_vector(values, type, len(values))
    assert str(info.value) == f"The value bad (at index 1027) must be of {type} type."


def test_refusals_name_the_column_and_row_in_a_table_context():
    needs_vectors_of("UUID")
    with pytest.raises(cv.DataError) as info:
        T.strings_to_vector(["5d212a78-cc48-e3b1-4235-b4d91473ee87", "x"], "UUID", 2, kind=1, column="id")
    assert str(info.value) == 'The value x (column "id", row 1) must be of UUID type.'


def test_text_that_cannot_be_encoded_is_refused_not_emptied():
    needs_vectors_of("STRING")
    with pytest.raises(cv.DataError) as info:
        T.strings_to_vector(["a", "b\ud800"], "STRING", 2)
    assert str(info.value) == "The value 'b\\ud800' (at index 1) must be of STRING type."


def test_blob_vectors_keep_bytes_and_refuse_other_items():
    needs_vectors_of("BLOB")
    assert T.strings_to_vector([b"a\x00b", "é", None], "BLOB", 3) == [b"a\x00b", "é".encode(), b""]
    with pytest.raises(cv.DataError) as info:
        T.strings_to_vector([b"a", 5], "BLOB", 2)
    assert str(info.value) == "The value 5 (at index 1) must be of BLOB type."
    with pytest.raises(cv.DataError) as info:
        T.strings_to_vector([b"a", b"b", b"c"], "BLOB", 2)
    assert str(info.value) == "The value b'c' (at index 2) must be of BLOB type."
