"""Kills a worker process at random moments, for the crash tests: each round starts a
fresh Python process that runs the engine at a given home, waits until it reports
"ready", lets it work for a random short while and kills it with SIGKILL; the test
then checks what the worker left on disk against what it reported before dying."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, restarted_at_home

# What every worker runs first: the engine started at HOME (a repr'd path).
PRELUDE = """
import os
import _corvalithcpp as cv
cv.pyobjs_init()
cv.cr_init(["-home", HOME])
"""


def killed_home(tmp_path_factory, prefix):
    """Generator for a module fixture: this process's engine restarted at a new home of
    its own (see conftest.restarted_at_home), with the Python objects registered."""
    for path in restarted_at_home(tmp_path_factory, prefix):
        cv.pyobjs_init()
        yield path


def kill_rounds(rounds, budget_seconds):
    """Round numbers from 1, at most `rounds` of them, until `budget_seconds` have passed."""
    deadline = time.monotonic() + budget_seconds
    done = 0
    while done < rounds and time.monotonic() < deadline:
        done += 1
        yield done


def run_and_kill(body, home, rng):
    """Runs PRELUDE and `body` (a worker that prints a line starting "ready" once it is
    set up, then reports its steps on stdout) at `home`, kills it with SIGKILL after a
    random 0.02-0.4 s and answers what it printed after its "ready" line."""
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(body)
    code = code.replace("HOME", repr(str(home)))
    child = subprocess.Popen([sys.executable, "-c", code], cwd=ROOT, env=dict(os.environ, PYTHONPATH=MODULE_DIR),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().startswith("ready"), child.stderr.read()
        time.sleep(rng.uniform(0.02, 0.4))
    finally:
        child.send_signal(signal.SIGKILL)
    out, _ = child.communicate(timeout=60)
    return out
