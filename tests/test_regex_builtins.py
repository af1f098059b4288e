"""The regular-expression builtins seen from Python: texts in and out, patterns that
would make a backtracking matcher hang answer at once, and refused patterns raise
a RuntimeError naming the function."""
import pytest

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(autouse=True)
def runtime():
    cv.cr_init([])
    cv.pyobjs_init()


@pytest.mark.parametrize("script,expected", [
    ('regexReplace(["2024-01-31", "x"], "(\\\\d+)-(\\\\d+)-(\\\\d+)", "$3/$2/$1")', ["31/01/2024", "x"]),
    ('regexFindStr("px=1.25 qty=300", "[0-9]+", false)', ["1", "25", "300"]),
    ('regexFind(repeat("a", 40), "(a|a)*b")', -1),
    ('regexCount(repeat("x", 100000) + "y", "(x+x+)+y")', 1),
])
def test_regex_builtins_answer(script, expected):
    result = E(script)
    assert (result.to_list() if hasattr(result, "to_list") else result.to_python()) == expected


@pytest.mark.parametrize("script,message", [
    ('regexFind("aa", "(a)\\\\1")', "regexFind: backreferences are not supported."),
    ('regexCount("ab", "a(?=b)")', "regexCount: lookahead assertions are not supported."),
    ('regexReplace("ab", "(a", "")', "regexReplace: invalid regular expression '(a' (missing ')')."),
])
def test_refused_patterns_raise_errors_naming_the_function(script, message):
    with pytest.raises(RuntimeError) as error:
        E(script)
    assert message in str(error.value)
