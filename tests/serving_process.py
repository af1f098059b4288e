"""A second Python process that serves its engine on a loopback port, for the remote
tests and the remote login benchmark."""
import hashlib
import os
import socket
import subprocess
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The module the server imports: the one in the repository root, or the build that
# CORVALITH_MODULE_DIR names (as in conftest.py).
MODULE_DIR = os.environ.get("CORVALITH_MODULE_DIR", ROOT)

SERVER = textwrap.dedent("""
    import sys
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init(sys.argv[1:])
    print("ready", flush=True)
    sys.stdin.read()            # serves until the caller closes our input
    cv.cr_uninit()
""")


def user_line(name, password, iterations=1000, role=None):
    """A line of a user file (PBKDF2-HMAC-SHA-256 of the password), with its role if given."""
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations)
    return f"{name}:pbkdf2-sha256:{iterations}:{salt.hex()}:{digest.hex()}" + (f":{role}" if role else "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(home, args):
    """Starts a serving process on a free port; returns (process, port)."""
    for _ in range(3):   # another program may take the port between the probe and the start
        port = free_port()
        process = subprocess.Popen([sys.executable, "-c", SERVER, "-home", str(home), "-port", str(port), *args],
                                   cwd=ROOT, env=dict(os.environ, PYTHONPATH=MODULE_DIR), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if process.stdout.readline().strip() == "ready":
            return process, port
        process.wait(timeout=30)
    raise RuntimeError("the serving process did not start: " + process.stderr.read())


def stop_server(process):
    process.stdin.close()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
