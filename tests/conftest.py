import contextlib
import os
import sys

import pytest

# The built module lands in the repository root; CORVALITH_MODULE_DIR names another
# build of it (make asan-py runs the tests against a sanitizer build).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULE_DIR = os.environ.get("CORVALITH_MODULE_DIR", ROOT)
if MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def run_pythons(codes, cwd=None):
    """Runs each of `codes` in a fresh interpreter of its own, all at once, where the
    engine runtime starts out stopped, and returns what each printed; fails the test
    with the error output of the first that fails. Each runs in `cwd` or else in a new
    temporary directory of its own (its home, when it starts the runtime without one),
    so that no two of them share files; the test helpers are importable."""
    import subprocess
    import tempfile
    import textwrap

    env = dict(os.environ, PYTHONPATH=os.pathsep.join([MODULE_DIR, TESTS_DIR]))
    with tempfile.TemporaryDirectory(prefix="child-") as scratch:
        children = []
        try:
            for k, code in enumerate(codes):
                where = cwd
                if where is None:
                    where = os.path.join(scratch, str(k))
                    os.mkdir(where)
                # Output goes to files: a child that prints much never waits for another to be read.
                out = open(os.path.join(scratch, f"{k}.out"), "w+")
                err = open(os.path.join(scratch, f"{k}.err"), "w+")
                children.append((subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=where, env=env,
                                                  stdout=out, stderr=err), out, err))
            outputs = []
            for child, out, err in children:
                child.wait(timeout=300)
                out.seek(0)
                err.seek(0)
                assert child.returncode == 0, err.read()
                outputs.append(out.read())
        finally:
            for child, out, err in children:
                if child.poll() is None:
                    child.kill()
                    child.wait()
                out.close()
                err.close()
    return outputs


def run_python(code, cwd=None):
    """Runs `code` in a fresh interpreter (see run_pythons) and returns what it printed."""
    return run_pythons([code], cwd)[0]


@pytest.fixture(scope="session", autouse=True)
def session_home(tmp_path_factory):
    """One home directory for the whole test session, in a temporary directory: a
    runtime started in this process without a -home of its own keeps its databases,
    stream persistence and log there instead of in the working tree. Tests that need a
    home to themselves pass their own -home; everything else uses unique names."""
    import functools

    import _corvalithcpp as cv

    home = str(tmp_path_factory.mktemp("home"))
    start = cv.cr_init

    @functools.wraps(start)
    def cr_init(options=(), *args, **kwargs):
        options = list(options)
        if "-home" not in options:
            options = ["-home", home] + options
        return start(options, *args, **kwargs)

    cv.cr_init = cr_init
    yield home
    cv.cr_init = start


_names = [0]


def unique_name(prefix):
    """A name no other test of this session uses (for databases, shared tables and
    engines, which live as long as the runtime)."""
    _names[0] += 1
    return f"{prefix}{os.getpid()}_{_names[0]}"


def restarted_at_home(tmp_path_factory, prefix):
    """Generator for module fixtures: restarts the engine runtime with a new home of its
    own (databases and catalogs go under <home>/data), yields that home, and afterwards
    restarts the runtime with its defaults."""
    import _corvalithcpp as cv

    path = tmp_path_factory.mktemp(prefix)
    cv.cr_uninit()
    cv.cr_init(["-home", str(path)])
    try:
        yield path
    finally:
        cv.cr_uninit()
        cv.cr_init([])


@contextlib.contextmanager
def flipped(path, offset, bit):
    """The file with one bit changed, restored afterwards."""
    with open(path, "r+b") as f:
        f.seek(offset)
        original = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([original ^ (1 << bit)]))
    try:
        yield
    finally:
        with open(path, "r+b") as f:
            f.seek(offset)
            f.write(bytes([original]))
