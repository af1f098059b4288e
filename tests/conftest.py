import os
import sys

import pytest

# The built module lands in the repository root; CORVALITH_MODULE_DIR names another
# build of it (make asan-py runs the tests against a sanitizer build).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULE_DIR = os.environ.get("CORVALITH_MODULE_DIR", ROOT)
if MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)


def run_python(code, cwd=ROOT):
    """Runs `code` in a fresh interpreter, where the engine runtime starts out stopped,
    and returns what it printed; fails the test with its error output when it fails."""
    import subprocess
    import textwrap

    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=env,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return out.stdout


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
