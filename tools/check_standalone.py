"""Checks that the sources of the given folders build the way a unity build may group them.

The plugin libraries and their tests are compiled in unity batches: several .cpp files
glued into one translation unit, regrouped whenever a file is added. Two faults stay
hidden there until the batches move:

- a file that relies on an include made by an earlier file of its batch;
- file-local helpers of two files with the same name, which collide once a file's
  `using namespace <its own namespace>;` (or an anonymous namespace) makes its helpers
  visible to the files after it.

This script compiles (syntax only, with the build's warnings as errors) every .cpp of the
given folders on its own, which finds the first fault, and then all library sources of a
folder in one translation unit, and its tests in another, in file order and reversed,
which finds the second. The Python bindings (python/ folders) are left out: they build
with the module's own flags.

    python tools/check_standalone.py [--jobs N] [--cxx c++] plugins/backtest ...
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FLAGS = ["-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-Wno-unused-parameter",
         "-pthread", "-I", str(ROOT)]


def sources(folder):
    """The library sources and the test sources under `folder`, each sorted by path."""
    library, tests = [], []
    for path in sorted(Path(folder).resolve().rglob("*.cpp")):
        parts = path.relative_to(ROOT).parts
        if "python" in parts:
            continue
        (tests if "tests" in parts else library).append(path)
    return library, tests


def compile_unit(cxx, source, label):
    """Compiles `source`; returns (label, error output) on failure, None on success."""
    result = subprocess.run([cxx, *FLAGS, str(source)], capture_output=True, text=True, cwd=ROOT)
    if result.returncode != 0:
        return label, result.stderr
    return None


def batch_file(workdir, name, files):
    """A translation unit that includes `files` in order, as a unity batch does."""
    path = Path(workdir) / f"{name}.cpp"
    path.write_text("".join(f'#include "{f}"\n' for f in files))
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--cxx", default=os.environ.get("CXX", "c++"))
    args = parser.parse_args()

    started = time.monotonic()
    units, batches = [], []
    with tempfile.TemporaryDirectory() as workdir:
        for folder in args.folders:
            library, tests = sources(folder)
            units += [(f, str(f.relative_to(ROOT))) for f in library + tests]
            name = Path(folder).name
            for kind, files in (("library", library), ("tests", tests)):
                if len(files) < 2:
                    continue
                for order, ordered in (("in order", files), ("reversed", files[::-1])):
                    label = f"{folder}: all {kind} sources in one batch, {order}"
                    batches.append((batch_file(workdir, f"{name}_{kind}_{order[:2]}", ordered), label))
        # The long batches first, so that the single files fill the other workers meanwhile.
        units = batches + units
        with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            failures = [r for r in pool.map(lambda u: compile_unit(args.cxx, *u), units) if r]

    for label, errors in failures:
        print(f"== {label}\n{errors}", file=sys.stderr)
    elapsed = time.monotonic() - started
    print(f"{len(units) - len(failures)} of {len(units)} translation units compile on their own "
          f"({elapsed:.0f} s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
