import subprocess
import sys

import _corvalithcpp as cv
from conftest import ROOT


def test_version_texts():
    assert cv.get_plugin_info() == "3.00.4.3 2025.10.23"
    assert cv.get_plugin_version() == "3.00.4.3"


def test_module_imports_from_repository_root():
    out = subprocess.run([sys.executable, "-c", "import _corvalithcpp; print(_corvalithcpp.__name__)"],
                         cwd=ROOT, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "_corvalithcpp"
