import subprocess
import sys

import pytest

import _corvalithcpp as cv
from conftest import ROOT


def test_version_texts():
    assert cv.get_plugin_info() == "3.00.4.3 2025.10.23"
    assert cv.get_plugin_version() == "3.00.4.3"


def test_module_imports_from_repository_root():
    out = subprocess.run([sys.executable, "-c", "import _corvalithcpp; print(_corvalithcpp.__name__)"],
                         cwd=ROOT, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "_corvalithcpp"


@pytest.mark.parametrize("version,compiled_for,matches", [
    ("3.11.4 (main, Jun  6 2023) [GCC 12.2.0]", "3.11", True),
    ("3.11+ (heads/3.11:abc)", "3.11", True),
    ("3.9.7 (default)", "3.9", True),
    ("3.110.0", "3.11", False),      # a longer minor number
    ("3.1.2", "3.11", False),
    ("3.12.0", "3.11", False),
    ("3.10.0", "3.9", False),
    ("3.8.10", "3.9", False),
])
def test_the_module_loads_only_under_the_interpreter_version_it_was_built_for(version, compiled_for, matches):
    assert cv._runtime_testing.interpreter_version_matches(version, compiled_for) is matches


def test_the_version_refusal_names_both_versions():
    assert cv._runtime_testing.interpreter_mismatch_message("3.12.1 (main)", "3.11") == (
        "Python version mismatch: module was compiled for Python 3.11, but the interpreter version is "
        "incompatible: 3.12.1 (main).")


def test_classes_and_module_functions_carry_their_documentation():
    import inspect
    # bound without docstrings; documented with the store and the catalogs
    own_docs = {"OLTPConnectionImpl", "StorageType", "CatalogConnectionImpl", "SchemaImpl"}
    undocumented = []
    for name, obj in vars(cv).items():
        if name.startswith("__") or name in own_docs or isinstance(obj, cv.FunctionDef):
            continue
        if name.startswith("_") and not name.startswith("_global_"):
            continue
        if inspect.isclass(obj):
            if not obj.__doc__ or "Initialize self" in obj.__doc__:
                undocumented.append(name)
            for member, value in vars(obj).items():
                if not member.startswith("_") and callable(value) and len((value.__doc__ or "").strip().split("\n")) < 3:
                    undocumented.append(f"{name}.{member}")
        elif callable(obj) and len((obj.__doc__ or "").strip().split("\n")) < 3:
            undocumented.append(name)   # a pybind signature line alone
    assert undocumented == []
