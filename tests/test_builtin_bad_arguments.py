"""Builtins given awkward arguments (empty tuples, values of types no vector holds,
bounds at the ends of the integer range, huge counts of nothing) answer with a clear
error or a sound value instead of crashing or hanging the process."""
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


REFUSED = [
    ("fixedLengthArrayVector(<x+1>)", "fixedLengthArrayVector can't hold values of type CODE."),
    ("isDuplicated([])", "isDuplicated expects a vector, a table, or a tuple of vectors of one length; it got no column."),
    ("seq(0, 9223372036854775807)", "A range can hold at most 2147483647 values"),
    ("seq(-9223372036854775807, 9223372036854775807)", "A range can hold at most 2147483647 values"),
    ("mask(table(1 2 as a), true)", "mask: X must be a scalar, a typed vector or a matrix."),
    ("mask((1..3, 4..6), true)", "mask: X must be a scalar, a typed vector or a matrix."),
    ("mask(arrayVector(2 3, 1 2 3), true)", "mask: X must be a scalar, a typed vector or a matrix."),
    ("in(NULL, arrayVector(2 3, 1 2 3))", "in doesn't support an array vector as the container"),
    # Shape pairs beyond the reach of the incomplete beta function are refused
    # instead of answered inexactly or searched for ever.
    ("invBeta(1e300, 1e300, 0.5)", "invBeta: alpha and beta must not both exceed 1e13."),
    ("invF(1e30, 1e30, 0.5)", "invF: numeratorDF and denominatorDF must not both exceed 1e13."),
    ("cdfBinomial(1000000000000000, 0.5, 3)", "cdfBinomial: trials must be at most 1e13."),
    ("0..2147483647", "The range is too long"),
]


@pytest.mark.parametrize("script,message", REFUSED)
def test_awkward_arguments_are_refused_with_a_clear_error(script, message):
    with pytest.raises(RuntimeError) as error:
        E(script)
    assert message in str(error.value)


ANSWERED = [
    # The largest window leaves every value of a short series null.
    ("trima(1 2 NULL, 2147483647)", [None, None, None]),
    ("trima(1..10, 4)", [None, None, None, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5]),
    ("trima(1..10, 3)", [None, None, 2, 3, 4, 5, 6, 7, 8, 9]),
    # Repeating an empty text any number of times is the empty text, at once.
    ("repeat(\"\", 9223372036854775807)", ""),
    ("repeat(\"ab\" \"\", 3)", ["ababab", ""]),
    ("seq(2147483646, 2147483647)", [2147483646, 2147483647]),
    # Student's t approaches the normal distribution for huge degrees of freedom.
    ("round(invStudent(1e20, 0.975), 6)", 1.959964),
    ("round(invStudent(1e12, 0.5), 12)", 0.0),
    ("round(cdfStudent(1e8, 1.96), 9)", 0.975002103),
    # The gamma family answers for every shape (invPoisson of a huge mean ends).
    ("invPoisson(1e300, 0.5)", 1e300),
    ("round(cdfChiSquare(1e9, 1e9), 12)", 0.500005947080),
    ("round(cdfGamma(1e9, 1, 1e9), 12)", 0.500004205221),
    ("round(invF(1, 1e300, 0.5), 12)", 0.454936423120),
]


@pytest.mark.parametrize("script,expected", ANSWERED)
def test_awkward_arguments_that_have_an_answer(script, expected):
    result = E(script)
    assert (result.to_list() if hasattr(result, "to_list") else result.to_python()) == expected
