"""Demonstration of the _corvalithcpp module on generated sample data."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import _corvalithcpp as cv  # noqa: E402


def main():
    print("module version:", cv.get_plugin_version())


if __name__ == "__main__":
    main()
