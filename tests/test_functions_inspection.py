"""Inspection of engine functions: get_function_info, check_aggregate_function,
check_builtin_function and check_is_nothing."""
import pytest

import _corvalithcpp as cv
from conftest import run_python


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


@pytest.mark.parametrize("name,info", [
    ("abs", dict(is_agg=False, is_seq=False, min_param=1, max_param=1, agg_count=0)),
    ("sum", dict(is_agg=True, is_seq=False, min_param=1, max_param=1, agg_count=0)),
    ("corr", dict(is_agg=True, is_seq=False, min_param=2, max_param=2, agg_count=0)),
    ("mavg", dict(is_agg=False, is_seq=True, min_param=2, max_param=3, agg_count=0)),
])
def test_function_info(name, info):
    result = cv.get_function_info(name)
    assert list(result) == ["is_agg", "is_seq", "min_param", "max_param", "agg_count"]
    assert result == info
    assert [type(v) for v in result.values()] == [bool, bool, int, int, int]


def test_function_info_of_names_given_as_bytes_and_of_unknown_names():
    assert cv.get_function_info(b"sum") == cv.get_function_info("sum")
    assert cv.get_function_info(bytearray(b"sum")) == cv.get_function_info("sum")
    assert cv.get_function_info("noSuchFunctionAnywhere") is None
    assert cv.get_function_info("") is None
    for name in (1, None, 1.5):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            cv.get_function_info(name)


def test_function_info_does_not_see_the_callers_own_functions():
    cv._global_exec("def myOwnHelper(x) { return x }")
    assert cv.get_function_info("myOwnHelper") is None


def test_function_info_needs_the_runtime():
    out = run_python("""
        import _corvalithcpp as cv
        try:
            cv.get_function_info("sum")
        except cv.InterfaceError as e:
            print(e)
    """)
    assert out.strip() == "Please initialize Velmora runtime first"


@pytest.mark.parametrize("func,arg_nums,expected", [
    ("_sum", -1, True), ("_sum", 0, True), ("_sum", 1, True), ("_sum", 3, True),
    ("_corr", 2, True),
    ("_abs", -1, False), ("_abs", 0, False), ("_abs", 1, False),
    ("_mavg", -1, False),
])
def test_check_aggregate_function(func, arg_nums, expected):
    assert cv.check_aggregate_function(getattr(cv, func), arg_nums) is expected


def test_check_aggregate_function_default_and_user_functions():
    assert cv.check_aggregate_function(cv._sum) is True
    assert cv.check_aggregate_function(cv._abs) is False
    assert cv.check_aggregate_function(cv.FunctionDef(lambda x: x, aggregation=True)) is True
    assert cv.check_aggregate_function(cv.FunctionDef(lambda x: x)) is False


@pytest.mark.parametrize("check", [cv.check_aggregate_function, cv.check_builtin_function])
@pytest.mark.parametrize("obj", [1.5, None, "sum", cv.Int(1)])
def test_function_checks_take_only_function_objects(check, obj):
    with pytest.raises(cv.ProgrammingError) as e:
        check(obj)
    assert str(e.value) == "Except FunctionDef."


def test_check_aggregate_function_argument_count_must_be_an_int():
    for arg_nums in (1.5, "2", 2 ** 31):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            cv.check_aggregate_function(cv._sum, arg_nums)


def test_builtin_flag_belongs_to_the_module_builtins_only():
    assert cv.check_builtin_function(cv._abs) is True
    # Function values made any other way are not builtin objects, even where they
    # name a builtin.
    assert cv.check_builtin_function(cv._global_exec("abs")) is False
    assert cv.check_builtin_function(cv._global_exec("add{1}")) is False
    assert cv.check_builtin_function(cv._global_exec("def (x) { return x }")) is False
    assert cv.check_builtin_function(cv.FunctionDef(lambda x: x)) is False


def test_check_is_nothing():
    assert cv.check_is_nothing(cv.Void.VOID_VALUE) is True
    assert cv.check_is_nothing(cv.Void.NULL_VALUE) is False
    assert cv.check_is_nothing(cv.Void.DFLT_VALUE) is False
    assert cv.check_is_nothing(cv._global_exec("1 2")) is False
    assert cv.check_is_nothing(cv._global_exec("00i")) is False
    for obj in (3, None, [1]):
        with pytest.raises(cv.ProgrammingError) as e:
            cv.check_is_nothing(obj)
        assert str(e.value) == "Except Constant."
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        cv.check_is_nothing(cv.Constant())
