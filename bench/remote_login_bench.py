"""A remote login while a flood of idle connections is open: a second process serves
its engine on a loopback port; this one opens 500 connections that never log in, then
times real logins (RemoteConnectionImpl.connect, PBKDF2 of 200,000 iterations, as a
user file made by the documented recipe holds) beside the same logins on a quiet
server, in the same run.

Run with `python -m bench.remote_login_bench` (or `make bench`) after `make build`.
The goal: a login takes at most 2 seconds with 500 idle connections open.
"""
import os
import socket
import sys
import tempfile
import time

from bench.support import ROOT

sys.path.insert(0, os.path.join(ROOT, "tests"))
from serving_process import start_server, stop_server, user_line  # noqa: E402

IDLE = 500
LOGINS = 5
GOAL_S = 2.0
USER, PASSWORD = "bench", "bench password"


def login_seconds(cv, port):
    """The slowest of LOGINS logins, in seconds."""
    worst = 0.0
    for _ in range(LOGINS):
        start = time.perf_counter()
        conn = cv.RemoteConnectionImpl.connect("127.0.0.1", port, USER, PASSWORD)
        worst = max(worst, time.perf_counter() - start)
        assert conn.sql("1 + 1").to_python() == 2
        del conn
    return worst


def main():
    sys.path.insert(0, ROOT)
    import _corvalithcpp as cv
    cv.pyobjs_init()
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, "users.txt"), "w") as f:
            f.write(user_line(USER, PASSWORD, iterations=200_000) + "\n")
        server, port = start_server(home, ["-userFile", "users.txt"])
        try:
            quiet = login_seconds(cv, port)
            idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(IDLE)]
            flooded = login_seconds(cv, port)
            for s in idle:
                s.close()
        finally:
            stop_server(server)
    print(f"slowest of {LOGINS} logins: quiet server {quiet:.3f} s, with {IDLE} idle connections {flooded:.3f} s "
          f"(ratio {flooded / quiet:.2f})")
    print(f"login with {IDLE} idle connections {flooded:.3f} s (goal: at most {GOAL_S} s) "
          f"{'met' if flooded <= GOAL_S else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
