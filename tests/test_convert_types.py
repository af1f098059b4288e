"""Type strings, type arguments and packed DataType values."""
import pytest

import _corvalithcpp as cv

T = cv._convert_testing

INVALID = "Conversion failed. Specify a valid type."
FIRST = ("Conversion failed. Specify a valid type, the first element of the list must be of type int, "
         "str or DataType.")
SECOND = "Conversion failed. Specify a valid type, the second element of the list must be of type int or None."


@pytest.mark.parametrize("text,expected", [
    ("int", ("INT", None)),
    ("Symbol", ("SYMBOL", None)),
    ("decimal64(4)", ("DECIMAL64", 4)),
    ("DECIMAL32(0)", ("DECIMAL32", 0)),
    ("DECIMAL128(38)", ("DECIMAL128", 38)),
    ("INT[]", ("INT[]", None)),
    ("DECIMAL32(2)[]", ("DECIMAL32[]", 2)),
    ("double[]", ("DOUBLE[]", None)),
    ("object", ("OBJECT", None)),
    ("ip", ("IPADDR", None)),
])
def test_type_strings(text, expected):
    assert T.parse_type_string(text) == expected
    assert T.parse_type(text) == expected


@pytest.mark.parametrize("text,message", [
    ("DECIMAL16(2)", "Invalid type string. Unsupported DECIMAL16."),
    ("decimal0(2)", "Invalid type string. Unsupported DECIMAL0."),
    ("DECIMAL99999999999(2)", "Invalid type string. Unsupported DECIMAL99999999999."),
    ("DECIMAL16(2)[]", "Invalid type string. Unsupported DECIMAL16."),
    ("DECIMAL32(10)", "The scale of DECIMAL32 must be between 0 and 9, not 10."),
    ("DECIMAL64(19)", "The scale of DECIMAL64 must be between 0 and 18, not 19."),
    ("DECIMAL128(39)", "The scale of DECIMAL128 must be between 0 and 38, not 39."),
    ("DECIMAL32(99999999999)", "Invalid type string. The scale 99999999999 of DECIMAL32 is out of range."),
    # Texts that name no type are refused rather than read as OBJECT ("infer the type").
    ("INTT", "Invalid type string: INTT."),
    ("intt[]", "Invalid type string: intt[]."),
    ("", "Invalid type string: ."),
    ("[]", "Invalid type string: []."),
    ("INT[][]", "Invalid type string: INT[][]."),
    ("OBJECT[]", "Invalid type string: OBJECT[]."),
    ("DECIMAL32(2)(3)", "Invalid type string: DECIMAL32(2)(3)."),
])
def test_bad_type_strings(text, message):
    with pytest.raises(cv.DataError) as info:
        T.parse_type_string(text)
    assert str(info.value) == message


class IntLike:
    def __int__(self):
        return 5


@pytest.mark.parametrize("argument,expected", [
    (None, ("unknown", None)),
    (4, ("INT", None)),
    (True, ("BOOL", None)),
    (4.7, ("INT", None)),
    (IntLike(), ("LONG", None)),
    ([4], ("INT", None)),
    ([4, None], ("INT", None)),
    (["DECIMAL64(2)", 6], ("DECIMAL64", 6)),
    (["DECIMAL64(2)", None], ("DECIMAL64", None)),
    (["decimal32(2)"], ("DECIMAL32", 2)),
    ([37, 3], ("DECIMAL32", 3)),
    ([4.2, 1], ("INT", 1)),
])
def test_type_arguments(argument, expected):
    assert T.parse_type(argument) == expected


@pytest.mark.parametrize("argument,message", [
    ([], INVALID),
    ([1, 2, 3], INVALID),
    ((4,), INVALID),
    (object(), INVALID),
    (2 ** 40, INVALID),
    ([object()], FIRST),
    ([2 ** 40], FIRST),
    ([None, 2], FIRST),
    ([4, "x"], SECOND),
    ([4, 2.0], SECOND),
    ([37, 12], "The scale of DECIMAL32 must be between 0 and 9, not 12."),
    ([37, -1], "The scale of DECIMAL32 must be between 0 and 9, not -1."),
    ([38, 2 ** 40], "The scale 1099511627776 of DECIMAL64 is out of range."),
    (["DECIMAL16(2)", 1], "Invalid type string. Unsupported DECIMAL16."),
])
def test_bad_type_arguments(argument, message):
    with pytest.raises(cv.DataError) as info:
        T.parse_type(argument)
    assert str(info.value) == message


@pytest.mark.parametrize("argument,packed", [
    (["DECIMAL32(3)"], -0x80000000 | (3 << 16) | 37),
    (["DECIMAL128(0)"], -0x80000000 | 39),
    ([38, None], -0x80000000 | 38),
    (4, 4),
    ("INT[]", 68),
])
def test_packed_data_type_values_round_trip(argument, packed):
    assert T.packed_data_type_value(argument) == packed
    described = T.parse_type(argument)
    expected = (described[0], described[1] if described[1] is not None or packed >= 0 else 0)
    assert T.unpack_data_type_value(packed) == expected


@pytest.mark.parametrize("packed,expected", [
    (4, ("INT", None)),
    (37, ("DECIMAL32", 0)),
    (101, ("DECIMAL32[]", 0)),
    (-0x80000000 | 4, ("VOID", None)),  # a negative value whose low bits name a type without scale
])
def test_unpack_data_type_value(packed, expected):
    assert T.unpack_data_type_value(packed) == expected
