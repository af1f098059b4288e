"""The module core's text and naming helpers."""
import re

import pytest

import _corvalithcpp as cv

T = cv._runtime_testing


@pytest.mark.parametrize("raw,escaped", [
    (b"plain ascii", b"plain ascii"),
    (b"", b""),
    (b"\xff", b"\\xFF"),
    ("\u20ac".encode(), "\u20ac".encode()),                  # a valid 3-byte sequence
    ("\U0001F600x".encode(), "\U0001F600x".encode()),        # a valid 4-byte sequence
    (b"a\xe2\x82", b"a\\xE2\\x82"),                          # truncated at the end
    (b"\xe2\x28\xa1", b"\\xE2(\\xA1"),                       # lead byte without continuation
    (b"\x80abc", b"\\x80abc"),                               # stray continuation byte
    (b"\xc0\xaf", b"\xc0\xaf"),                              # overlong forms are copied
])
def test_escape_invalid_utf8(raw, escaped):
    assert T.escape_invalid_utf8(raw) == escaped


@pytest.mark.parametrize("parts,joined", [
    ([], ""),
    (["only"], "only"),
    (["a", "", "c"], "a, , c"),
])
def test_join_strings(parts, joined):
    assert T.join_strings(", ", parts) == joined


def test_random_variable_names_are_valid_and_distinct():
    names = {T.make_random_variable_name() for _ in range(1000)}
    assert len(names) == 1000
    assert all(re.fullmatch(r"t[0-9a-f]{16}", n) for n in names)
