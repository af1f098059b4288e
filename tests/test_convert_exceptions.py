"""The DB-API exception family and the translation of the module's native exceptions."""
import builtins

import pytest

import _corvalithcpp as cv

T = cv._convert_testing

HIERARCHY = [
    # (Python class, its direct base)
    ("Warning", Exception),
    ("Error", Exception),
    ("InterfaceError", "Error"),
    ("DatabaseError", "Error"),
    ("DataError", "DatabaseError"),
    ("OperationalError", "DatabaseError"),
    ("IntegrityError", "DatabaseError"),
    ("InternalError", "DatabaseError"),
    ("ProgrammingError", "DatabaseError"),
    ("NotSupportedError", "DatabaseError"),
]


@pytest.mark.parametrize("name,base", HIERARCHY)
def test_each_class_derives_from_its_db_api_base(name, base):
    cls = getattr(cv, name)
    base_cls = getattr(cv, base) if isinstance(base, str) else base
    assert cls.__bases__ == (base_cls,)
    assert cls.__module__ == "_corvalithcpp"


def test_module_warning_is_not_the_builtin_warning():
    assert issubclass(cv.Warning, Exception)
    assert not issubclass(cv.Warning, builtins.Warning)
    assert cv.Warning is not builtins.Warning


NATIVE_TO_PYTHON = [
    ("BindWarning", "Warning"),
    ("BindException", "Error"),
    ("BindInterfaceException", "InterfaceError"),
    ("BindDatabaseException", "DatabaseError"),
    ("BindDataException", "DataError"),
    ("BindOperationalException", "OperationalError"),
    ("BindIntegrityException", "IntegrityError"),
    ("BindInternalException", "InternalError"),
    ("BindProgrammingException", "ProgrammingError"),
    ("BindNotSupportedException", "NotSupportedError"),
]


@pytest.mark.parametrize("native,python", NATIVE_TO_PYTHON)
def test_native_class_reaches_its_own_python_class_with_the_exact_text(native, python):
    # A derived class must not be caught by its base's translator.
    with pytest.raises(getattr(cv, python)) as info:
        T.raise_bind_exception(native, "Invalid Reference of Object.")
    assert type(info.value) is getattr(cv, python)
    assert str(info.value) == "Invalid Reference of Object."


def test_db_api_bases_catch_derived_errors():
    with pytest.raises(cv.DatabaseError):
        T.raise_bind_exception("BindProgrammingException", "x")
    with pytest.raises(cv.Error):
        T.raise_bind_exception("BindProgrammingException", "x")
    with pytest.raises(cv.Error):
        T.raise_bind_exception("BindInterfaceException", "x")


def test_engine_exceptions_outside_the_family_become_runtime_error():
    with pytest.raises(RuntimeError, match="^engine failure$") as info:
        T.raise_bind_exception("RuntimeException", "engine failure")
    assert not isinstance(info.value, cv.Error)
