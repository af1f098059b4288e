import os
import sys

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
